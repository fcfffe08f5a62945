// The about page: the counters in both languages (also on the root page), the version and its
// meow, the buttons, and the release-notes window made once and refilled at every opening.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/RichTextView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;

// Counts the calls of show. The services keep a plain pointer to this object, so it must live as
// long as a click can reach it.
struct AboutPageFeedback final : FeedbackPresenter {
    void show() override { ++shown; }
    int shown = 0;
};

class SettingsAboutPageTest : public SettingsTest {
  protected:
    // The language is set after the base set-up, so nothing there can override it. The tests find
    // most buttons by their English titles.
    void SetUp() override {
        SettingsTest::SetUp();
        settings().setLanguage("en");
    }
    // The feedback pointer and the main bundle are shared by the whole process, so what a test put
    // there is taken back here. The pointer would otherwise still refer to a local object of a
    // finished test.
    void TearDown() override {
        UiServices::shared().feedback = nullptr;
        platform::foundation::Bundle::main().reset();
        SettingsTest::TearDown();
    }
    std::shared_ptr<DetailVC> open() { return openSettingsPage(SettingsSection::about); }

    // The text a value row shows at its end.
    static std::string valueOf(DetailVC& page, const std::string& id) {
        // A missing row gives a marker text with its id, so the comparison in the test fails with
        // a readable message instead of a null access.
        auto* row = findView(*page.contentStack, id);
        if (!row) return "<no row " + id + ">";
        std::string last;
        // Each label or button met overwrites the one before it, so the last in walk order wins:
        // of a title label followed by a value, the value is returned.
        walkViews(*row, [&](const ui::View& v) {
            if (const auto* label = dynamic_cast<const ui::Label*>(&v)) last = label->text();
            if (const auto* button = dynamic_cast<const ui::Button*>(&v)) last = button->shownTitle();
        });
        return last;
    }
    // Release notes long enough to scroll: the newest a beta.
    static std::vector<ReleaseNote> longNotes() {
        std::vector<ReleaseNote> notes{{"2.4", {"Быстрее"}, {"Faster"}, true}};
        // Counts down, so the list runs from newest to oldest as a real one would: 2.4, then
        // 2.3.30 to 2.3.1, 31 notes in all.
        for (int i = 30; i > 0; --i)
            notes.push_back({"2.3." + std::to_string(i),
                             {"Исправление " + std::to_string(i)},
                             {"Fix " + std::to_string(i)},
                             false});
        return notes;
    }
    static ui::RichTextView& notesText(ui::AppWindow& window) {
        // The text view is the document of the scroll view that fills the window. A reference
        // cannot be null, so any other structure ends the test with an exception.
        auto* scroll = dynamic_cast<ui::ScrollView*>(window.contentView().get());
        auto* text = scroll ? dynamic_cast<ui::RichTextView*>(scroll->documentView().get()) : nullptr;
        if (!text) throw std::runtime_error("the notes window holds no text view");
        return *text;
    }
    static bool atTop(ui::AppWindow& window) {
        auto& scroll = dynamic_cast<ui::ScrollView&>(*window.contentView());
        // The y axis points up: the top is shown when the upper edge of the visible part meets the
        // document's height. With a document of 2000 and 500 visible, y is 1500 at the top and 0
        // at the very end.
        const ui::Rect shown = scroll.contentView()->documentVisibleRect();
        return shown.y + shown.height == scroll.documentView()->frame().height;
    }
};

TEST_F(SettingsAboutPageTest, TheCountersReadInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        std::int64_t chars, words, rescued;
        const char* dictated;
        const char* rescuedText;
    };
    // The Russian rows cover the three plural forms and their exceptions. 21 takes the singular
    // and 22 the form for a few, but 11, 111, 114 and 1 000 012 take the form for many, because
    // their last two digits are 11 to 14. Thousands are set apart by spaces, and zero counters
    // give a phrase instead of a number.
    const Case cases[] = {
        {"en", 0, 0, 0, "not a word yet 🎙", "none yet 🥚"},
        {"en", 12345, 1, 1, "12 345 chars · 1 word", "1"},
        {"en", 5, 2, 1234567, "5 chars · 2 words", "1 234 567"},
        {"ru", 0, 0, 0, "пока ни слова 🎙", "пока ни одной 🥚"},
        {"ru", 1, 1, 1, "1 символ · 1 слово", "1"},
        {"ru", 3, 22, 2, "3 символа · 22 слова", "2"},
        {"ru", 11, 111, 11, "11 символов · 111 слов", "11"},
        {"ru", 21, 25, 21, "21 символ · 25 слов", "21"},
        {"ru", 1000012, 114, 5, "1 000 012 символов · 114 слов", "5"},
    };
    // The settings are written before the page is opened, and each case gets a new page, so no
    // text of the case before can remain.
    for (const auto& c : cases) {
        settings().setLanguage(c.language);
        settings().setVoiceChars(c.chars);
        settings().setVoiceWords(c.words);
        settings().setRescuedCount(c.rescued);
        auto page = open();
        EXPECT_EQ(valueOf(*page, "about.dictated"), c.dictated) << c.language << " " << c.chars;
        EXPECT_EQ(valueOf(*page, "about.rescued"), c.rescuedText) << c.language << " " << c.rescued;
    }
}

TEST_F(SettingsAboutPageTest, TheRootPageFooterShowsTheSameCounters) {
    // Non-zero dictation beside zero rescues puts both kinds of text, numbers and the phrase for
    // nothing, into one footer line.
    settings().setVoiceChars(5);
    settings().setVoiceWords(2);
    settings().setRescuedCount(0);
    auto page = DetailVC::make(560, false);
    page->view()->setFrame({0, 0, 608, 600});
    page->showRoot();
    // The footer is searched for in the outline of the whole page, so it may move within the tree,
    // but its wording and the order of its two parts may not change.
    const std::string text = ui::formatOutline(ui::outlineLines(*page->contentStack));
    EXPECT_NE(text.find("Unjinxed none yet 🥚 · dictated 5 chars · 2 words"), std::string::npos) << text;
}

TEST_F(SettingsAboutPageTest, TheVersionCarriesItsLinesCodename) {
    UiServices::shared().versionWithName = [](const std::string& version) {
        return version.starts_with("1.2.") ? version + " · codename" : version;
    };
    struct Case {
        std::optional<std::string> bundled;
        const char* shown;
    };
    // Without a version in the bundle the page falls back to 0.0.1.
    const Case cases[] = {{"1.2.3", "1.2.3 · codename"}, {"1.3.0", "1.3.0"}, {std::nullopt, "0.0.1"}};
    for (const auto& c : cases) {
        platform::foundation::Bundle::main().setInfoString("CFBundleShortVersionString", c.bundled);
        auto page = open();
        EXPECT_EQ(valueOf(*page, "about.version"), c.shown);
    }
}

TEST_F(SettingsAboutPageTest, FiveQuickClicksOnTheVersionMeowOnce) {
    struct Case {
        const char* name;
        double pauseBeforeFifth;
        bool allSoundsOff;
        int meows;
    };
    // The pauses of 1.4 and 1.6 seconds lie on either side of the longest gap allowed between
    // clicks. The quick run lasts 4 × 1.4 = 5.6 seconds from first to fifth click and still meows,
    // so the limit holds for each gap and not for the whole run.
    const Case cases[] = {
        {"quick", 1.4, false, 1},
        {"a pause before the fifth", 1.6, false, 0},
        {"all sounds off", 1.4, true, 0},
    };
    // Compares the sound data, so other sounds do not count. The list of played sounds keeps
    // growing over the cases, which is why each case subtracts the number it started with.
    auto meows = [] {
        int n = 0;
        for (const auto& sound : Desktop::current().playedSounds()) n += sound.data == CueSynth::meowData();
        return n;
    };
    for (const auto& c : cases) {
        settings().setSilentMode(c.allSoundsOff);
        // Any run of an earlier case is over.
        Scheduler::advance(5);
        auto page = open();
        auto* version = firstOf<ui::Button>(*findView(*page->contentStack, "about.version"));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->toolTip(), "🐾");
        const int before = meows();
        for (int i = 0; i < 5; ++i) {
            // Time passes before the click, so the fifth one, at i == 4, comes after the pause of
            // the case.
            Scheduler::advance(i == 4 ? c.pauseBeforeFifth : 1.4);
            version->performClick();
        }
        EXPECT_EQ(meows() - before, c.meows) << c.name;
    }
}

TEST_F(SettingsAboutPageTest, TheButtonsOpenTheChannelTheLogAndTheFeedbackForm) {
    auto page = open();
    // The addresses opened so far are the baseline: of the next three clicks two must add one
    // each, in the order of the clicks.
    const auto opened = Desktop::current().openedURLs().size();
    // No feedback form yet: nothing opens.
    buttonTitled(*page->contentStack, "Email the developer")->performClick();
    buttonTitled(*page->contentStack, L10n::t("about.updTg"))->performClick();
    buttonTitled(*page->contentStack, "System log")->performClick();
    const auto urls = Desktop::current().openedURLs();
    ASSERT_EQ(urls.size(), opened + 2);
    EXPECT_EQ(urls[opened], "https://t.me/quorvel");
    // Only the scheme is compared, as the path of the log depends on where the test runs.
    EXPECT_TRUE(urls[opened + 1].starts_with("file://")) << urls[opened + 1];

    AboutPageFeedback feedback;
    // The presenter is set while the page is already open, so the button has to look it up at the
    // click and not when the page is built.
    UiServices::shared().feedback = &feedback;
    buttonTitled(*page->contentStack, "Email the developer")->performClick();
    EXPECT_EQ(feedback.shown, 1);
}

TEST_F(SettingsAboutPageTest, TheReleaseNotesWindowIsMadeOnceAndRefilledInTheLanguageOfEachOpening) {
    UiServices::shared().releaseNotes = [] { return longNotes(); };
    auto page = open();
    buttonTitled(*page->contentStack, "What’s new")->performClick();
    // Holds the window itself, so the later comparisons show that the same object is reused and
    // not one just like it.
    auto window = page->whatsNewWindow;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->contentRect().width, 440);
    EXPECT_EQ(window->contentRect().height, 500);
    EXPECT_EQ(window->styleMask(),
              ui::StyleMask::titled | ui::StyleMask::closable | ui::StyleMask::resizable);
    auto& text = notesText(*window);
    EXPECT_FALSE(text.isEditable());
    EXPECT_TRUE(text.isSelectable());
    // Taller than the window, so that being at the top means something.
    ASSERT_GT(text.frame().height, window->contentRect().height);
    // Scrolled away, then opened again: the same window, at the top.
    auto& scroll = dynamic_cast<ui::ScrollView&>(*window->contentView());
    // With y pointing up, the origin is the end of the text, the farthest point from where an
    // opening must bring it back.
    scroll.contentView()->scrollToPoint({0, 0});
    ASSERT_FALSE(atTop(*window));
    buttonTitled(*page->contentStack, "What’s new")->performClick();
    EXPECT_EQ(page->whatsNewWindow, window);
    EXPECT_TRUE(atTop(*window));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->title(), "What’s new");
    int shown = 0;
    // Counts windows by title, which would also reveal a second window that the page no longer
    // points to.
    for (const auto& w : ui::AppWindow::visibleWindows()) shown += w->title() == "What’s new";
    EXPECT_EQ(shown, 1);
    const std::string outline = ui::windowOutline(*window);
    EXPECT_NE(outline.find("window \"What’s new\""), std::string::npos) << outline;
    // The gap between two notes does not appear in the outline, so the next heading follows the
    // bullet directly. The paragraphs read further down do contain it, as an empty line.
    EXPECT_NE(outline.find("text \"v2.4 beta\"\ntext \"  •  Faster\"\ntext \"v2.3.30\""), std::string::npos)
        << outline;

    // Closed, the language changed, opened again: the same window in Russian.
    window->performClose();
    ASSERT_FALSE(window->isVisible());
    settings().setLanguage("ru");
    // The page is built again so that its button carries the Russian title by which the next line
    // finds it.
    page->reshow();
    buttonTitled(*page->contentStack, "Что нового")->performClick();
    EXPECT_EQ(page->whatsNewWindow, window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "Что нового");
    const auto lines = notesText(*window).paragraphs();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "v2.4-бета");
    EXPECT_EQ(lines[1], "  •  Быстрее");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "v2.3.30");
}

TEST_F(SettingsAboutPageTest, TheNotesTextStylesHeadingsBulletsAndGaps) {
    UiServices::shared().releaseNotes = [] {
        // The second note has no items in either language: it still gets its heading and its gap,
        // and no bullet.
        return std::vector<ReleaseNote>{{"2.4", {"Быстрее"}, {"Faster", "Smaller"}, true},
                                        {"2.3", {}, {}, false}};
    };
    auto page = open();
    const auto text = page->changelogAttributed();
    const ui::AttributedString expected = {
        {"v2.4 beta\n", ui::Font::boldSystem(14), ui::Color::label(), false},
        {"  •  Faster\n", ui::Font::system(13), ui::Color::secondaryLabel(), false},
        {"  •  Smaller\n", ui::Font::system(13), ui::Color::secondaryLabel(), false},
        {"\n", ui::Font::system(6), ui::Color::label(), false},
        {"v2.3\n", ui::Font::boldSystem(14), ui::Color::label(), false},
        {"\n", ui::Font::system(6), ui::Color::label(), false},
    };
    EXPECT_EQ(text, expected);
    // Without a source of notes the text is empty, and asking for it must not fail.
    UiServices::shared().releaseNotes = nullptr;
    EXPECT_TRUE(page->changelogAttributed().empty());
}

TEST_F(SettingsAboutPageTest, TheNotesWindowIsKeptWithinASmallScreen) {
    Desktop::current().setScreens({{0, 0, 800, 400}});
    auto page = open();
    page->showWhatsNew();
    // The contents ask for a height of 500, more than the whole screen of 400. The frame may take
    // 376 at most and must lie fully between the lower and upper edges.
    const ui::Rect frame = page->whatsNewWindow->frame();
    EXPECT_LE(frame.height, 400 - 24);
    EXPECT_GE(frame.y, 0);
    EXPECT_LE(frame.y + frame.height, 400);
}

} // namespace
} // namespace quorvel::test
