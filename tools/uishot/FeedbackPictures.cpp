/*
 * Renders the feedback window in six scenes, each in light and dark, and hands each picture with
 * its file name to the caller's writer. A scene starts from reset process state and builds a new
 * controller around a client whose answers the scene sets. It then fills, attaches and sends
 * through the controller, and advances the scheduler so that queued answers arrive before the
 * picture is taken. The attached files live in a temporary folder shared by the scenes and removed
 * after the last one.
 */
#include "tools/uishot/FeedbackPictures.hpp"

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PlainTextView.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "tools/uishot/SettingsPictures.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"

namespace quorvel::uishot {

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// Answers at once as the scene wants: the message with a token or not, the upload as told.
class PictureFeedbackClient final : public FeedbackClient {
  public:
    // The answers are copied when a call is made, so a scene must set these fields before it
    // sends.
    bool messageOK = true;
    std::optional<std::string> token;
    bool uploadOK = true;
    void sendMessage(std::string, std::function<void(bool, std::optional<std::string>)> done) override {
        // Queued rather than called directly: sendMessage returns first, and the answer arrives
        // when the main queue next runs.
        platform::dispatch::Queue::main().async([done, ok = messageOK, token = token] { done(ok, token); });
    }
    void upload(FeedbackPendingUpload, std::function<void(bool)> done) override {
        platform::dispatch::Queue::main().async([done, ok = uploadOK] { done(ok); });
    }
};

// The alert as the system lays it out: its title, the accessory view and the buttons on the right.
std::optional<std::vector<std::uint8_t>> feedbackAlertPNG(const ui::Alert& alert, bool dark) {
    auto title = std::make_shared<ui::Label>(alert.messageText);
    title->setFont(ui::Font::system(13, ui::FontWeight::bold));
    std::vector<std::shared_ptr<ui::View>> rows{title};
    if (alert.accessoryView) rows.push_back(alert.accessoryView);
    auto buttons = std::make_shared<ui::StackView>(ui::Axis::horizontal);
    auto spring = std::make_shared<ui::View>();
    // The lowest hugging lets this empty view take the spare width, which pushes the buttons to
    // the right.
    spring->setContentHuggingPriority(1, ui::Axis::horizontal);
    buttons->addArrangedSubview(spring);
    for (const auto& name : alert.buttons()) {
        auto button = ui::Button::push(name);
        // The first button answers to Return. The match is by title, so a later button with the
        // same title would get the key too.
        button->setKeyEquivalent(name == alert.buttons().front() ? "\r" : "");
        buttons->addArrangedSubview(button);
    }
    rows.push_back(buttons);
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical, rows);
    stack->setAlignment(ui::StackAlignment::leading);
    stack->setSpacing(14);
    stack->setEdgeInsets({20, 20, 20, 20});
    // The other rows keep their own width at the leading edge; the button row must span the stack,
    // or the spring has no width to take.
    stack->setFillsAcross(buttons.get(), true);
    const double width = 600;
    stack->setFrame({0, 0, width, stack->heightForWidth(width)});
    stack->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
    stack->layoutSubtree();
    // The stack stands in no window, so the window background is passed in, resolved for the same
    // look as the views.
    return ui::Bitmap::renderViewPNG(*stack, 2, ui::Color::windowBackground().resolved(dark));
}

} // namespace

void drawFeedbackPictures(const FeedbackPictureWriter& write) {
    const fs::path folder =
        fs::temp_directory_path() / ("quorvel-uishot-feedback-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path shot = folder / "screenshot.png";
    platform::system::writeFileAtomically(shot, std::string(1'234'567, 'x'), 0600);
    const fs::path huge = folder / "screen-recording.mov";
    // One byte over 25 MiB: 25 × 1,048,576 = 26,214,400.
    platform::system::writeFileAtomically(huge, std::string(26'214'401, 'x'), 0600);

    enum class Scene { empty, attachedOrange, fileFailed, done, doneFile, diag };
    const std::pair<Scene, const char*> scenes[] = {
        {Scene::empty, "feedback_empty"},
        {Scene::attachedOrange, "feedback_attached"},
        {Scene::fileFailed, "feedback_file_failed"},
        {Scene::done, "feedback_done"},
        {Scene::doneFile, "feedback_done_file"},
        {Scene::diag, "feedback_diagnostics"},
    };
    for (bool dark : {false, true}) {
        for (const auto& [scene, name] : scenes) {
            // Nothing set by the previous scene may show in this one, so the defaults and the
            // language are set again after the reset.
            platform::ProcessContext::current().reset();
            AppSettings::shared().registerDefaults();
            AppSettings::shared().setLanguage("en");
            auto client = std::make_shared<PictureFeedbackClient>();
            FeedbackWindowController::Collaborators parts;
            parts.client = client;
            parts.now = [] { return std::chrono::system_clock::now(); };
            parts.reportFolder = [folder] { return folder; };
            auto c = FeedbackWindowController::make(std::move(parts));
            c->window()->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
            c->show();
            platform::dispatch::Scheduler::advance(0);
            // Joined to the scene's name, for example "feedback_done" with "_dark.png" gives
            // "feedback_done_dark.png".
            const std::string look = dark ? "_dark.png" : "_light.png";
            if (scene != Scene::empty) {
                c->textView->userReplaceText(
                    "The layout switch misses short words like \"yt\" and \"ns\" in Telegram.");
                c->contact->userReplaceText("@me");
            }
            if (scene == Scene::attachedOrange) {
                c->attach(shot);
                c->attach(huge); // refused: the orange status, the earlier file kept
            }
            // These two scenes take the same steps and differ only in whether the upload succeeds.
            if (scene == Scene::fileFailed || scene == Scene::doneFile) {
                c->attach(shot);
                client->token = "picture";
                client->uploadOK = scene == Scene::doneFile;
                c->send();
                // One round delivers the message's answer, the next the upload's, which is queued
                // only once the upload has been asked for.
                platform::dispatch::Scheduler::advance(0);
                platform::dispatch::Scheduler::advance(0);
            }
            if (scene == Scene::done) {
                c->send();
                platform::dispatch::Scheduler::advance(0);
            }
            if (scene == Scene::diag) {
                c->showDiag();
                const auto sheet = c->window()->attachedSheet();
                // Here the picture is the sheet's alert, not the window. Without a sheet the
                // writer gets no data under the same name, so it must accept an empty optional.
                write(name + look, sheet ? feedbackAlertPNG(*sheet, dark) : std::nullopt);
                platform::dispatch::Scheduler::advance(0);
                c->window()->close();
                continue;
            }
            c->window()->contentView()->layoutSubtree();
            write(name + look, renderWindowPNG(*c->window(), 2));
            c->window()->close();
        }
    }
    // The error code overload keeps a failed removal from throwing once the pictures are written.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace quorvel::uishot
