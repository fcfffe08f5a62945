/*
 * Walks the first-run window through a table of scenes, once light and once dark, and hands each
 * result to the caller's writer. Every pass resets the process, prepares the settings and
 * simulated desktop, then builds a controller whose answers about the model, pack and download
 * come from the scene. The window is shown, steered into its state, given scheduler time, laid
 * out, scrolled where the scene asks, rendered and closed. That order matters, since each step
 * relies on the state left by the one before.
 */
#include "tools/uishot/WelcomePictures.hpp"

#include <algorithm>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "settings/AppSettings.hpp"
#include "tools/uishot/SettingsPictures.hpp"
#include "ui/welcome/WelcomeWindowController.hpp"

namespace quorvel::uishot {

namespace ui = platform::ui;

namespace {

// Depth-first, testing a view before its children, so an outer scroll view wins over one nested
// inside it.
ui::ScrollView* welcomePicturesScroll(ui::View& root) {
    if (auto* own = dynamic_cast<ui::ScrollView*>(&root)) return own;
    for (const auto& sub : root.subviews())
        if (auto* found = welcomePicturesScroll(*sub)) return found;
    return nullptr;
}

// Scrolls the page so that the view stands a little below the top.
void welcomePicturesScrollTo(ui::AppWindow& window, const std::string& identifier) {
    auto content = window.contentView();
    auto* target = content->viewWithIdentifier(identifier);
    auto* scroll = welcomePicturesScroll(*content);
    // An unknown identifier leaves the page unscrolled and reports nothing; the picture is still
    // taken.
    if (!target || !scroll || !scroll->documentView()) return;
    const ui::Point inDocument = scroll->documentView()->convertFromWindow(target->convertToWindow({0, 0}));
    // Keeps 260 points above the view: y = 700 scrolls to 440, while y = 200 would give -60 and is
    // held at 0.
    scroll->contentView()->scrollToPoint({0, std::max(inDocument.y - 260, 0.0)});
}

} // namespace

void drawWelcomePictures(const WelcomePictureWriter& write,
                         const std::function<std::shared_ptr<const ui::Image>()>& appIcon,
                         const PictureInspector& inspect) {
    struct Scene {
        const char* name;
        bool granted = false;
        bool modelReady = false;
        int systemMajor = 15;
        bool intro = false;
        bool downloading = false;
        // The view the picture scrolls to; none shows the top of the page.
        const char* scrollTo = nullptr;
    };
    // Rows are positional and several neighbouring fields are bools, so a swapped pair still
    // compiles.
    const Scene scenes[] = {
        {"welcome_intro", false, false, 15, true, false, nullptr},
        {"welcome_page", false, false, 15, false, false, nullptr},
        {"welcome_granted", true, true, 15, false, false, nullptr},
        {"welcome_older_system", false, false, 14, false, false, "voice-download"},
        {"welcome_download", false, false, 15, false, true, "voice-download"},
    };
    for (bool dark : {false, true}) {
        for (const Scene& scene : scenes) {
            // Must precede the setup below, which would otherwise be wiped along with the previous
            // scene's state.
            platform::ProcessContext::current().reset();
            auto& settings = AppSettings::shared();
            settings.registerDefaults();
            settings.setLanguage("en");
            auto& desktop = platform::sim::Desktop::current();
            desktop.setAccessibilityTrusted(scene.granted);
            desktop.audio().setMicrophoneAuthorization(scene.granted ? 3 : 0);
            platform::foundation::ProcessInfo::setOperatingSystemVersion({scene.systemMajor, 0, 0});

            auto parts = WelcomeWindowController::Collaborators::standard();
            parts.appIcon = appIcon;
            // The intro's still logo: the icon, as the logo shows it without its video.
            parts.makeLogo = [appIcon](ui::Rect frame) {
                auto view = std::make_shared<ui::ImageView>(appIcon ? appIcon() : nullptr);
                view->setFrame(frame);
                // The last callback drops the function it receives, so the logo never signals an
                // end; dismissIntro below moves the other scenes on.
                return WelcomeLogo{view, [] {}, [](std::function<void()>) {}};
            };
            parts.modelInstalled = [ready = scene.modelReady] { return ready; };
            parts.hasUsableModel = [ready = scene.modelReady] { return ready; };
            // The picture's own download, held at 42 %.
            parts.downloadModel = [](std::function<void(double)> progress, std::function<void(bool)>) {
                // The completion callback is never called, so the download neither succeeds nor
                // fails.
                progress(0.42);
            };
            parts.packInstalled = [installed = scene.granted](std::function<void(bool)> answer) {
                answer(installed);
            };
            auto c = WelcomeWindowController::make(std::move(parts));
            c->window()->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
            c->show();
            if (!scene.intro) c->dismissIntro();
            if (scene.downloading) c->downloadVoice();
            platform::dispatch::Scheduler::advance(scene.intro ? 0.1 : 0.6);
            // Scrolling converts view positions, so the frames have to be settled first.
            c->window()->contentView()->layoutSubtree();
            if (scene.scrollTo) welcomePicturesScrollTo(*c->window(), scene.scrollTo);
            const std::string name = std::string(scene.name) + (dark ? "_dark.png" : "_light.png");
            const auto png = renderWindowPNG(*c->window(), 2);
            // A failed render skips the inspector but still reaches the writer, which receives the
            // empty optional under the scene's name. The scale passed here must match the one
            // rendered at.
            if (png && inspect) inspect(name, *c->window(), *png, 2);
            write(name, png);
            c->window()->close();
        }
    }
}

} // namespace quorvel::uishot
