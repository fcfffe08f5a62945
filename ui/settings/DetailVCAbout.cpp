// The about page: what the program is and can do, feedback, the log, the messenger channel, the
// version and the two counters, the release notes and the first-run tour again; and the
// release-notes window that the page and the window controller open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/RichTextView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"
#include "ui/HotkeyLabels.hpp"
#include "ui/UiServices.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/ScreenClamp.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Used once, when showWhatsNew first makes the window. Later openings do not apply it again, so a
// size the user has dragged to is kept, subject to the screen clamp.
constexpr ui::Size aboutNotesSize{440, 500};

// Picks the language for the few texts written out in this file instead of being looked up through
// L10n. A language other than Russian gets the English wording.
bool aboutInRussian() { return L10n::current() == Lang::ru; }

// The Russian form of a count: one for 1, 21, 101…; few for 2–4, 22–24…; many for the rest and the
// teens.
const char* aboutRussianForm(std::int64_t n, const char* one, const char* few, const char* many) {
    // The teens have to be tested before the units, because 11 ends in 1 and 12 in 2 yet both take
    // the many form. So 111 gives tens 11 and many, 121 gives tens 21, units 1 and one, and 0
    // falls through to many.
    const std::int64_t tens = n % 100;
    const std::int64_t units = n % 10;
    if (tens >= 11 && tens <= 14) return many;
    if (units == 1) return one;
    if (units >= 2 && units <= 4) return few;
    return many;
}

std::string aboutVersionText() {
    // A bundle without a version string still yields a value, so the version row is not left
    // blank.
    const std::string version =
        platform::foundation::Bundle::main().infoString("CFBundleShortVersionString").value_or("0.0.1");
    // The hook is optional. When it is set, its result replaces the bare number; when it is unset,
    // the number is shown as read.
    const auto& named = UiServices::shared().versionWithName;
    return named ? named(version) : version;
}

// The notes' scroll view keeps its text as wide as the clip and as tall as the text there.
class AboutNotesScroll final : public ui::ScrollView {
  public:
    // The first tile settles the clip, so contentSize is current when the text is wrapped to it.
    // Wrapping changes the text's height, and the second tile brings the scroll view in line with
    // that new height.
    void layout() override {
        tile();
        if (auto* text = dynamic_cast<ui::RichTextView*>(documentView().get())) {
            text->sizeToWidth(contentSize().width);
            tile();
        }
    }
};

} // namespace

// Makes a new page on each call from the current language, shortcut and settings. The counters and
// the version are turned into text here and nothing in the page refreshes them later, so new
// values need a new build.
std::shared_ptr<ui::StackView> DetailVC::buildAbout() {
    QV_ASSERT_MAIN();
    // Takes text that is already translated, because two of the paragraphs have the shortcut
    // filled in first; note below takes a key instead.
    auto text = [this](const std::string& value) {
        return wrappingText(value, 13, ui::Color::secondaryLabel());
    };
    auto note = [this](const char* key) {
        return wrappingText(L10n::t(key), 11, ui::Color::tertiaryLabel());
    };
    // The key serves twice: translated it is the row's title, and raw it goes along with the row,
    // so that it stays the same in either language.
    auto valueRow = [this](const char* key, std::shared_ptr<ui::View> value) {
        // The title gives way first.
        value->setContentHuggingPriority(1000, ui::Axis::horizontal);
        value->setCompressionResistancePriority(1000, ui::Axis::horizontal);
        return settingRow(L10n::t(key), std::nullopt, std::move(value), std::nullopt, std::string(key),
                          false);
    };
    // Read once, so the two paragraphs that mention the shortcut name the same one.
    const std::string shortcut = hotkeyDisplayString();

    auto pageTitle = title(L10n::t("about.title"));
    pageTitle->setIdentifier("block.about.title");
    return vstack({
        pageTitle,
        text(L10n::t("about.tagline")),
        DetailVC::spacer(10),
        eyebrowLabel(L10n::t("about.whatTitle")),
        text(L10n::tf("about.what", {shortcut})),
        DetailVC::spacer(8),
        eyebrowLabel(L10n::t("about.canTitle")),
        text(L10n::tf("about.can", {shortcut})),
        DetailVC::spacer(8),
        eyebrowLabel(L10n::t("about.nuanceTitle")),
        text(L10n::t("about.nuance")),
        DetailVC::spacer(10),
        eyebrowLabel(L10n::t("about.fbTitle")),
        text(L10n::t("about.fbBody")),
        DetailVC::spacer(4),
        card({buttonRow({pushButton("about.fbBtn", &DetailVC::openFeedback),
                         pushButton("voice.log", &DetailVC::openLog)})},
             0),
        DetailVC::spacer(2),
        note("about.logHint"),
        DetailVC::spacer(10),
        eyebrowLabel(L10n::t("about.updTitle")),
        text(L10n::t("about.updBody")),
        DetailVC::spacer(4),
        card({buttonRow({pushButton("about.updTg", &DetailVC::openTelegram)})}, 0),
        DetailVC::spacer(10),
        card({valueRow("about.version", versionValue(aboutVersionText())),
              valueRow("about.license", valueText(L10n::t("about.licenseVal"))),
              valueRow("about.rescued", valueText(rescuedDisplay())),
              valueRow("about.dictated", valueText(dictatedDisplay())),
              buttonRow({pushButton("about.whatsNew", &DetailVC::showWhatsNew),
                         pushButton("about.welcome", &DetailVC::showWelcomeTour)})},
             0),
        DetailVC::spacer(6),
        note("about.foot"),
        DetailVC::spacer(2),
        note("about.credits"),
    });
}

// The version is a borderless button dressed as plain text: its title run sets the 13-point font
// and the secondary colour itself, so it passes for a value while still taking clicks.
std::shared_ptr<ui::Button> DetailVC::versionValue(const std::string& version) {
    auto view = std::make_shared<ui::Button>();
    view->setBordered(false);
    view->setBezelStyle(ui::BezelStyle::inlinePill);
    view->setAttributedTitle(
        {ui::TextRun{version, ui::Font::system(13), ui::Color::secondaryLabel(), false}});
    view->setToolTip("🐾");
    view->setContentHuggingPriority(1000, ui::Axis::horizontal);
    // The handler holds the controller weakly, since the button sits in the controller's own page
    // and a strong hold would tie the two together. If the controller is gone, a click does
    // nothing.
    view->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->meowEasterEgg();
    });
    return view;
}

// Zero, and a negative count should one be stored, gives a phrase in place of a number.
std::string DetailVC::rescuedDisplay() {
    const std::int64_t count = settings.rescuedCount();
    if (count < 1) return aboutInRussian() ? "пока ни одной 🥚" : "none yet 🥚";
    return grouped(count);
}

// The character count alone decides between the phrase and the figures. In Russian each count
// picks its own form: 1204 characters end in 4 and take символа, while 21 words end in 1 and take
// слово.
std::string DetailVC::dictatedDisplay() {
    const std::int64_t chars = settings.voiceChars();
    const std::int64_t words = settings.voiceWords();
    const bool russian = aboutInRussian();
    if (chars < 1) return russian ? "пока ни слова 🎙" : "not a word yet 🎙";
    if (!russian) return grouped(chars) + " chars · " + grouped(words) + (words == 1 ? " word" : " words");
    return grouped(chars) + " " + aboutRussianForm(chars, "символ", "символа", "символов") + " · " +
           grouped(words) + " " + aboutRussianForm(words, "слово", "слова", "слов");
}

// Builds the text as a flat list of runs: for each release a heading, its bullet lines, then a
// gap. With no source of notes set, the result is empty and the window opens blank.
ui::AttributedString DetailVC::changelogAttributed() {
    const bool russian = aboutInRussian();
    const auto& notes = UiServices::shared().releaseNotes;
    ui::AttributedString out;
    if (!notes) return out;
    const ui::Font heading = ui::Font::boldSystem(14);
    const ui::Font bullet = ui::Font::system(13);
    // The empty line after a release is set in 6 points, which makes it a narrow gap instead of a
    // full line of text.
    const ui::Font gap = ui::Font::system(6);
    for (const auto& release : notes()) {
        // A beta numbered 1.4 is headed "v1.4-бета" in Russian and "v1.4 beta" otherwise.
        std::string head = "v" + release.version;
        if (release.beta) head += russian ? "-бета" : " beta";
        out.push_back({head + "\n", heading, ui::Color::label(), false});
        for (const auto& line : russian ? release.ru : release.en)
            out.push_back({"  •  " + line + "\n", bullet, ui::Color::secondaryLabel(), false});
        out.push_back({"\n", gap, ui::Color::label(), false});
    }
    return out;
}

// The window is made on the first call and kept in whatsNewWindow; later calls only replace its
// text. Both paths then share the title, clamp, layout, scroll and show steps, in that order.
void DetailVC::showWhatsNew() {
    QV_ASSERT_MAIN();
    if (!whatsNewWindow) {
        auto window =
            ui::AppWindow::make({0, 0, aboutNotesSize.width, aboutNotesSize.height},
                                ui::StyleMask::titled | ui::StyleMask::closable | ui::StyleMask::resizable,
                                ui::BackingStore::buffered, false);
        // Closing must only hide the window, because whatsNewWindow still holds it and the next
        // opening uses it again.
        window->setReleasedWhenClosed(false);
        window->setTitlebarAppearsTransparent(true);
        auto scroll = std::make_shared<AboutNotesScroll>();
        scroll->setHasVerticalScroller(true);
        scroll->setAutohidesScrollers(false);
        // Legacy scrollers take room beside the text instead of lying over it, which is why
        // AboutNotesScroll wraps to contentSize and not to its full width.
        scroll->setScrollerStyle(ui::ScrollerStyle::legacy);
        scroll->setDrawsBackground(false);
        auto text = std::make_shared<ui::RichTextView>();
        text->setSelectable(true);
        text->setDrawsBackground(false);
        text->setTextContainerInset({20, 18});
        text->setAttributedString(changelogAttributed());
        scroll->setDocumentView(text);
        window->setContentView(scroll);
        // Done only at creation, so a reopened window is not pulled back from where the user moved
        // it.
        window->center();
        whatsNewWindow = window;
    } else if (auto* scroll = dynamic_cast<ui::ScrollView*>(whatsNewWindow->contentView().get())) {
        // The notes follow the interface language of this opening.
        if (auto* text = dynamic_cast<ui::RichTextView*>(scroll->documentView().get()))
            text->setAttributedString(changelogAttributed());
    }
    // Set on both paths, so the title follows a change of language just as the notes do.
    whatsNewWindow->setTitle(L10n::t("about.whatsNew"));
    // At every opening: the screen may have changed since the window was made.
    clampToScreen(*whatsNewWindow, DS::contentMargin);
    if (auto content = whatsNewWindow->contentView()) {
        // The text gets its height in AboutNotesScroll's layout, so that has to run before the
        // scroll to the top.
        content->layoutSubtree();
        if (auto* scroll = dynamic_cast<ui::ScrollView*>(content.get())) scroll->scrollToTop();
    }
    // Activated first, so that the window comes up in front of other programs' windows and can
    // take the keyboard.
    ui::activateIgnoringOtherApps();
    whatsNewWindow->makeKeyAndOrderFront();
}

void DetailVC::openFeedback() {
    // With no feedback service registered, the button does nothing.
    if (auto* feedback = UiServices::shared().feedback) feedback->show();
}

void DetailVC::openLog() { Permissions::openDiagnosticLog(); }

void DetailVC::openTelegram() { Permissions::openTelegramChannel(); }

void DetailVC::meowEasterEgg() { CueSynth::versionTap(); }

} // namespace quorvel
