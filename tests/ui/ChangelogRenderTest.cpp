// The release notes as one styled text: a heading per release with its beta mark in the interface
// language, that language's bullets, and a small gap before the next release.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Font.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace changelog_render_test {

namespace ui = platform::ui;

// Each test first hands over its releases with giveNotes, then calls render once per language and
// compares the runs of the text it gets. The same page serves every render in a test.
class ChangelogRenderTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Made before any notes are given, so the tests also rely on the page asking for the notes
        // when it renders and not when it is built.
        page = DetailVC::make(600, true);
    }
    void TearDown() override {
        page.reset();
        // The services are shared by the whole process, so a source left here would give this
        // test's releases to the next one.
        UiServices::shared().releaseNotes = nullptr;
        SettingsTest::TearDown();
    }
    static void giveNotes(std::vector<ReleaseNote> notes) {
        // The lambda owns a copy of the list, so it outlives the caller's temporary and can be
        // asked repeatedly.
        UiServices::shared().releaseNotes = [notes] { return notes; };
    }
    // Sets the language before asking for the text, and leaves it set afterwards.
    ui::AttributedString render(const std::string& language) {
        settings().setLanguage(language);
        return page->changelogAttributed();
    }
    // The runs' texts alone.
    static std::vector<std::string> runTexts(const ui::AttributedString& text) {
        std::vector<std::string> out;
        for (const auto& run : text) out.push_back(run.text);
        return out;
    }
    std::shared_ptr<DetailVC> page;
};

TEST_F(ChangelogRenderTest, TheHeadingCarriesTheBetaMarkOfTheLanguage) {
    struct Case {
        const char* language;
        bool beta;
        const char* heading;
    };
    // The mark differs by more than its word: English joins it with a space, Russian with a
    // hyphen. Without the beta flag both languages give the same heading.
    for (const Case c : {Case{"en", true, "v2.4 beta\n"}, Case{"ru", true, "v2.4-бета\n"},
                         Case{"en", false, "v2.4\n"}, Case{"ru", false, "v2.4\n"}}) {
        // A note is the version, the Russian bullets, the English bullets and the beta flag, in
        // that order.
        giveNotes({{"2.4", {"Быстрее"}, {"Faster"}, c.beta}});
        const auto text = render(c.language);
        ASSERT_FALSE(text.empty()) << c.language;
        EXPECT_EQ(text.front().text, c.heading) << c.language << " beta " << c.beta;
    }
}

TEST_F(ChangelogRenderTest, ARussianReleaseIsStyledAsAnEnglishOne) {
    giveNotes({{"2.4", {"Быстрее", "Меньше"}, {"Faster"}, true}});
    // One run per line of text: heading, two bullets, then a line break in 6 point type that makes
    // the gap. The Russian list is longer than the English one, so a render that took its count
    // from the wrong language would show.
    const ui::AttributedString expected = {
        {"v2.4-бета\n", ui::Font::boldSystem(14), ui::Color::label(), false},
        {"  •  Быстрее\n", ui::Font::system(13), ui::Color::secondaryLabel(), false},
        {"  •  Меньше\n", ui::Font::system(13), ui::Color::secondaryLabel(), false},
        {"\n", ui::Font::system(6), ui::Color::label(), false},
    };
    EXPECT_EQ(render("ru"), expected);
}

TEST_F(ChangelogRenderTest, AReleaseWithoutBulletsInTheLanguageGivesItsHeadingThenTheGap) {
    giveNotes({{"2.4", {}, {"Faster"}, false}, {"2.3", {"Только по-русски"}, {}, false}});
    // Release 2.3 has no English bullets, and its Russian one must not stand in for them: the
    // heading is followed at once by the gap. In Russian the same happens to 2.4.
    EXPECT_EQ(runTexts(render("en")),
              (std::vector<std::string>{"v2.4\n", "  •  Faster\n", "\n", "v2.3\n", "\n"}));
    EXPECT_EQ(runTexts(render("ru")),
              (std::vector<std::string>{"v2.4\n", "\n", "v2.3\n", "  •  Только по-русски\n", "\n"}));
}

TEST_F(ChangelogRenderTest, AnEmptyListOfReleasesGivesAnEmptyText) {
    giveNotes({});
    EXPECT_TRUE(render("en").empty());
    EXPECT_TRUE(render("ru").empty());
}

TEST_F(ChangelogRenderTest, ALanguageSwitchChangesTheBulletsAndKeepsTheVersions) {
    // The version 2.3.30 has three parts, and must come out whole in both languages.
    giveNotes({{"2.4", {"Быстрее"}, {"Faster"}, false}, {"2.3.30", {"Починено"}, {"Fixed"}, false}});
    const auto english = render("en");
    const auto russian = render("ru");
    EXPECT_EQ(runTexts(english),
              (std::vector<std::string>{"v2.4\n", "  •  Faster\n", "\n", "v2.3.30\n", "  •  Fixed\n", "\n"}));
    EXPECT_EQ(runTexts(russian), (std::vector<std::string>{"v2.4\n", "  •  Быстрее\n", "\n", "v2.3.30\n",
                                                           "  •  Починено\n", "\n"}));
    // Back again: the same text as the first time.
    EXPECT_EQ(render("en"), english);
}

} // namespace changelog_render_test
} // namespace quorvel::test
