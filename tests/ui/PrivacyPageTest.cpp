// The privacy page: its texts in order, the secure-input block that follows the health state as it
// was when the page was built, the guard paragraph of this release, and the Russian texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keyboard/AppHealth.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace privacy_page_test {

namespace ui = platform::ui;

// What the shell derives from the health flags, by the state's name.
enum class PrivacyHealth { secureInput, tapSuspended, engineDown };

// Keeps the raw secure-input flag apart from the derived health state, so a test can set the one
// without the other and see which of them the page obeys.
class PrivacyPageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The tests compare literal English texts, so the language is fixed; the Russian test
        // overrides it before it opens its page.
        settings().setLanguage("en");
    }
    void TearDown() override {
        // The callback captures this fixture but sits in a shared object that outlives it, so it
        // must be cleared before the fixture goes.
        UiServices::shared().secureInputShown = nullptr;
        SettingsTest::TearDown();
    }
    // Secure input is on, held by a named app, and the health state is the one given.
    void holdSecureInput(PrivacyHealth state) {
        // The raw flag and the holder are set whatever state is given; only the callback's answer
        // differs between the states.
        auto& flags = AppHealth::flags();
        flags.secureInputOn = true;
        flags.secureInputHolder = "Keyring";
        health = state;
        // The callback reads health when it is called, not now, so a test may change the member
        // later and the next build of the page sees the new value.
        UiServices::shared().secureInputShown = [this] { return health == PrivacyHealth::secureInput; };
    }
    // Gathers the labels' texts in the order of the walk and skips empty ones, so the result can
    // be compared with a plain list of what the reader sees.
    static std::vector<std::string> textsOf(const ui::View& root) {
        std::vector<std::string> texts;
        walkViews(root, [&](const ui::View& v) {
            if (const auto* label = dynamic_cast<const ui::Label*>(&v); label && !label->text().empty())
                texts.push_back(label->text());
        });
        return texts;
    }
    static bool anyContains(const std::vector<std::string>& texts, const std::string& needle) {
        for (const auto& t : texts)
            if (t.find(needle) != std::string::npos) return true;
        return false;
    }
    PrivacyHealth health = PrivacyHealth::secureInput;
};

TEST_F(PrivacyPageTest, TheSectionShowsTheTextsInOrderWithoutTheBlock) {
    auto page = openSettingsPage(SettingsSection::privacy);
    // The stack is dereferenced from here on, so a missing one must end the test.
    ASSERT_NE(page->contentStack, nullptr);
    const std::vector<std::string> expected = {L10n::t("priv.title"), L10n::t("priv.body"),
                                               L10n::t("priv.body2"), L10n::t("priv.guardNoSlap"),
                                               L10n::t("priv.foot")};
    EXPECT_EQ(textsOf(*page->contentStack), expected);
    // Both sides of the comparison above come from the same text table, so a wrong table would go
    // unnoticed; this literal ties the first key to its real words.
    EXPECT_EQ(expected.front(), "Doesn't phone home");
    // Blocks are found by an identifier made of "block." and the text key, which does not depend
    // on the language.
    EXPECT_NE(findView(*page->contentStack, "block.priv.title"), nullptr);
    EXPECT_EQ(findView(*page->contentStack, "block.health.secureInput"), nullptr);
}

TEST_F(PrivacyPageTest, TheBlockFollowsTheHealthStateNotTheRawFlag) {
    struct Case {
        PrivacyHealth state;
        bool shown;
    };
    // The raw flag is on in all three rows, so a page that looked at it directly would show the
    // block three times instead of once.
    for (const Case c : {Case{PrivacyHealth::secureInput, true}, Case{PrivacyHealth::tapSuspended, false},
                         Case{PrivacyHealth::engineDown, false}}) {
        holdSecureInput(c.state);
        // A fresh page for each row, because the block is decided when the page is built.
        auto page = openSettingsPage(SettingsSection::privacy);
        auto* heading = findView(*page->contentStack, "block.health.secureInput");
        // On failure the state is printed as its number: 0 for secureInput, 1 for tapSuspended, 2
        // for engineDown.
        EXPECT_EQ(heading != nullptr, c.shown) << static_cast<int>(c.state);
        const auto texts = textsOf(*page->contentStack);
        EXPECT_EQ(anyContains(texts, "Another app hid the keyboard"), c.shown) << static_cast<int>(c.state);
        EXPECT_EQ(anyContains(texts, "What is happening."), c.shown) << static_cast<int>(c.state);
        // The holder is known but never named.
        EXPECT_FALSE(anyContains(texts, "Keyring")) << static_cast<int>(c.state);
    }
}

TEST_F(PrivacyPageTest, TheBlockSitsBetweenTheGuardTextAndTheFooter) {
    holdSecureInput(PrivacyHealth::secureInput);
    auto page = openSettingsPage(SettingsSection::privacy);
    // The five texts of the plain page with two more, the block's heading and its explanation, at
    // indexes 4 and 5.
    const std::vector<std::string> expected = {
        L10n::t("priv.title"),       L10n::t("priv.body"),          L10n::t("priv.body2"),
        L10n::t("priv.guardNoSlap"), L10n::t("health.secureInput"), L10n::t("health.secureInputWho"),
        L10n::t("priv.foot")};
    EXPECT_EQ(textsOf(*page->contentStack), expected);
}

TEST_F(PrivacyPageTest, TheBlockGoesOnlyAtTheNextRebuild) {
    holdSecureInput(PrivacyHealth::secureInput);
    auto page = openSettingsPage(SettingsSection::privacy);
    ASSERT_NE(findView(*page->contentStack, "block.health.secureInput"), nullptr);

    // Secure input ends: the page built before still shows the block.
    AppHealth::flags().secureInputOn = false;
    // The flag and the derived state both change here, yet the check that follows still finds the
    // block, since nothing has rebuilt the page.
    health = PrivacyHealth::tapSuspended;
    EXPECT_NE(findView(*page->contentStack, "block.health.secureInput"), nullptr);

    // reshow builds the content again and asks the callback anew. The heading is then looked up
    // afresh instead of reusing a view found earlier.
    page->reshow();
    EXPECT_EQ(findView(*page->contentStack, "block.health.secureInput"), nullptr);
    EXPECT_FALSE(anyContains(textsOf(*page->contentStack), "Another app hid the keyboard"));
}

TEST_F(PrivacyPageTest, TheGuardParagraphOfThisReleaseNamesOnlyTheGlobeKey) {
    // The texts expected below hold only for a build without the gesture, so the test stops if the
    // feature is on.
    ASSERT_FALSE(ReleaseFeatures::slap);
    auto page = openSettingsPage(SettingsSection::privacy);
    const auto texts = textsOf(*page->contentStack);
    EXPECT_TRUE(anyContains(texts, "It guards system state by restoring the 🌐 key action"));
    EXPECT_FALSE(anyContains(texts, "slap"));
    // The longer paragraph replaces the short one and is not shown beside it, so its whole text
    // must be absent here.
    EXPECT_FALSE(anyContains(texts, L10n::t("priv.guard")));

    // A build with the gesture names its sensor too.
    page->slapGestureBuilt = true;
    // Setting the member alone does not change a page that is already built; the paragraph is
    // chosen again during the rebuild.
    page->reshow();
    EXPECT_TRUE(anyContains(textsOf(*page->contentStack), L10n::t("priv.guard")));
}

TEST_F(PrivacyPageTest, InRussianTheSameKeysGiveTheRussianTexts) {
    // Set before the page is opened, so its texts are looked up in Russian from the start.
    settings().setLanguage("ru");
    holdSecureInput(PrivacyHealth::secureInput);
    auto page = openSettingsPage(SettingsSection::privacy);
    const auto texts = textsOf(*page->contentStack);
    // Seven texts in the same order as in English with the block shown: 0 is the title, 4 the
    // block's heading and 6 the footer. The assertion also guards these indexes.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "Не стучит домой");
    EXPECT_EQ(texts[4], "Другая программа спрятала клавиатуру");
    EXPECT_EQ(texts[6], "Спокойно. Всё остаётся на твоём Mac.");
    EXPECT_TRUE(anyContains(texts, "вернёт клавише 🌐 её действие, если основное приложение"));
    EXPECT_FALSE(anyContains(texts, "Doesn't phone home"));
    // The identifier is built from the key, so it is the same one the English tests look for.
    EXPECT_NE(findView(*page->contentStack, "block.priv.title"), nullptr);
}

} // namespace privacy_page_test
} // namespace quorvel::test
