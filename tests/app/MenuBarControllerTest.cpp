/*
 * Checks what the status item shows: title, picture, dimming and tooltip. The title rule is tested
 * on its own with plain values; the other tests set preferences, health flags or the input source,
 * build a controller through the fixture and read its button. A new controller draws at once,
 * while later changes arrive with the poll, which tick() lets run, unless a test calls a method
 * that redraws directly. Pictures are cached, so several checks compare pointers instead of
 * contents.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/AppHealthState.hpp"
#include "app/LocalClock.hpp"
#include "app/MenuBarController.hpp"
#include "app/MenuBarFixture.hpp"
#include "app/Pause.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using Op = ui::RecordingCanvas::Op;

// Held as a std::string so that the expected titles can be joined with +.
const std::string warn = MenuBarRules::badge;

// Code, badge and call dot are joined by single spaces, and a further space leads when an icon
// stands before them. With all three, the text is " EN " + badge + " " and the flag asks for the
// dot; with the hidden style there is no icon and therefore no leading space.
TEST(MenuBarRulesTest, TitleFromStyleCodeBadgeAndCall) {
    struct Case {
        const char* name;
        const char* style;
        std::string code;
        bool warn, call;
        MenuBarRules::Title title;
    } cases[] = {
        {"brand with the code", "brand", "EN", false, false, {" EN"}},
        {"flag with the badge only", "flag", "", true, false, {" " + warn}},
        {"code and badge", "keyboard", "RU", true, false, {" RU " + warn}},
        {"hidden: no leading space", "hidden", "EN", false, false, {"EN"}},
        {"nothing to say", "brand", "", false, false, {""}},
        {"call beside the code", "brand", "EN", false, true, {" EN ", true}},
        {"call with code and badge", "flag", "EN", true, true, {" EN " + warn + " ", true}},
        {"call alone", "brand", "", false, true, {" ", true}},
        {"call alone, hidden", "hidden", "", false, true, {"", true}},
        {"call, hidden, with the code", "hidden", "EN", false, true, {"EN ", true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarRules::statusTitle(*fromRaw<MenuBarStyle>(c.style), c.code, c.warn, c.call), c.title)
            << c.name;
}

TEST_F(MenuBarTest, TitleExamples) {
    struct Case {
        const char* name;
        const char* style;
        bool showLanguage, russian, down;
        const char* image; // symbol name, "brand", "flag RU", or "" for none
        std::string title;
        bool dimmed;
    } cases[] = {
        {"brand, English", "brand", true, false, false, "brand", " EN", false},
        {"brand without the language", "brand", false, false, false, "brand", "", false},
        {"flag, Russian, language hidden, engine down", "flag", false, true, true, "flag RU", " " + warn,
         true},
        {"keyboard", "keyboard", true, false, false, "keyboard", " EN", false},
        {"hidden: the code alone", "hidden", true, false, false, "", "EN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preferences, health and layout are all in place before make(), since the checks read the
        // first drawing without a tick.
        restart();
        useMark(true);
        c.down ? engineDown() : healthy();
        c.russian ? selectRussian() : selectEnglish();
        settings().setMenuBarStyle(c.style);
        settings().setMenuBarShowLanguage(c.showLanguage);
        make();
        EXPECT_TRUE(item().isVisible());
        EXPECT_EQ(button().title(), c.title);
        EXPECT_EQ(button().appearsDisabled(), c.dimmed);
        // Copied into a std::string so that the comparisons below compare text; two char pointers
        // would compare addresses.
        std::string image = c.image;
        if (image.empty()) {
            EXPECT_EQ(button().image(), nullptr);
            EXPECT_EQ(button().imagePosition(), ui::ImagePosition::noImage);
            continue;
        }
        EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageLeading);
        if (image == "brand") {
            EXPECT_EQ(button().image(), MenuBarController::brandStatusImage());
        } else if (image == "flag RU") {
            // The cache returns the same object for the same code, so equal pointers mean the
            // right flag.
            EXPECT_EQ(button().image(), MenuBarController::flagImage("RU"));
        } else {
            ASSERT_TRUE(button().image());
            EXPECT_EQ(button().image()->symbolName(), image);
        }
    }
}

TEST_F(MenuBarTest, HiddenStyleWithoutTheLanguageHidesTheItem) {
    settings().setMenuBarStyle("hidden");
    settings().setMenuBarShowLanguage(false);
    bool opened = false;
    make().onShowVoiceHistory = [&] { opened = true; };
    // The quick action would set `opened` on a right click, so the flag staying false shows that a
    // hidden item passes no click on.
    settings().setQuickAction("history");
    EXPECT_FALSE(item().isVisible());
    EXPECT_FALSE(item().click(true));
    EXPECT_FALSE(opened);

    settings().setMenuBarShowLanguage(true);
    // Applies the changed preference directly, so no tick is needed before the item is visible
    // again.
    controller->applyIconStyle();
    EXPECT_TRUE(item().isVisible());
    EXPECT_EQ(button().title(), "EN");
}

TEST_F(MenuBarTest, WithoutTheMarkBrandFallsBackToTheKeyboardSymbol) {
    // Also drops the cached pictures; a mark loaded earlier would otherwise hide that the resource
    // is gone.
    useMark(false);
    make();
    EXPECT_EQ(MenuBarController::markImage(), nullptr);
    EXPECT_EQ(MenuBarController::brandStatusImage(), nullptr);
    ASSERT_TRUE(button().image());
    EXPECT_EQ(button().image()->symbolName(), "keyboard");
    EXPECT_EQ(button().image()->accessibilityDescription(), "Quorvel");
    EXPECT_EQ(button().title(), " EN");
}

TEST_F(MenuBarTest, BrandImageKeepsTheMarksProportions) {
    auto mark = MenuBarController::markImage();
    ASSERT_TRUE(mark);
    ASSERT_EQ(mark->size(), (ui::Size{25, 18}));
    auto brand = MenuBarController::brandStatusImage();
    ASSERT_TRUE(brand);
    // The 25 × 18 mark is scaled to 17 points tall, which makes it about 23.61 wide. The image
    // rounds that up to 24 so nothing is cut off, while the drawing keeps the exact width.
    double w = 25.0 / 18.0 * 17.0; // 23.6…
    EXPECT_EQ(brand->size(), (ui::Size{std::ceil(w), 18}));
    EXPECT_TRUE(brand->isTemplate());
    auto ops = drawingOf(*brand);
    ASSERT_EQ(ops.back().kind, Op::Kind::imageFile);
    EXPECT_EQ(ops.back().text, mark->filePath().string());
    // 17 points centred in 18 leave half a point above and below.
    EXPECT_DOUBLE_EQ(ops.back().rect.y, 0.5);
    EXPECT_DOUBLE_EQ(ops.back().rect.width, w);
    EXPECT_DOUBLE_EQ(ops.back().rect.height, 17);
    EXPECT_EQ(MenuBarController::brandStatusImage(), brand); // made once
}

TEST_F(MenuBarTest, FlagImagesAreTwentyPointsTallWithAirAboveAndCached) {
    auto ru = MenuBarController::flagImage("RU");
    ASSERT_TRUE(ru);
    EXPECT_EQ(MenuBarController::flagImage("RU"), ru);
    EXPECT_FALSE(ru->isTemplate());
    EXPECT_EQ(ru->accessibilityDescription(), "RU");
    // The flag at 20 ÷ 0.78 points, its ink brought to 20 points tall, one point of air above.
    const ui::Rect ink = ui::TextMetrics::inkBounds("\U0001F1F7\U0001F1FA", ui::Font::system(20 / 0.78));
    // Guarantees that the scale below is at most 1, so the glyph is only ever shrunk to its 20
    // points.
    ASSERT_GE(ink.height, 20);
    const double scale = 20 / ink.height;
    // The height is 20 points of ink plus the one point of air.
    EXPECT_EQ(ru->size(), (ui::Size{std::ceil(ink.width * scale), 21}));
    auto ops = drawingOf(*ru);
    ASSERT_FALSE(ops.empty());
    const Op& text = ops.back();
    ASSERT_EQ(text.kind, Op::Kind::text);
    EXPECT_EQ(text.text, MenuBarController::flagByLang().at("RU"));
    EXPECT_EQ(text.text, "\U0001F1F7\U0001F1FA");
    EXPECT_NEAR(text.font.pointSize, 20 / 0.78, 1e-9);
    // The ink's bottom (below the baseline) sits on the image's bottom edge.
    EXPECT_LT(ink.y, 0);
    // The ink reaches below the baseline, so ink.y is negative, and the text is raised by that
    // depth times the scale. The tolerance allows for a slightly rounded position.
    EXPECT_NEAR(text.rect.y, -ink.y * scale, 1.0 / 64);

    EXPECT_EQ(MenuBarController::flagByLang().size(), 29u);
    EXPECT_EQ(MenuBarController::flagByLang().at("EN"), "\U0001F1FA\U0001F1F8");
    // A code outside the table gives null and not an empty picture, so callers have to check the
    // result.
    EXPECT_EQ(MenuBarController::flagImage("??"), nullptr);
    EXPECT_EQ(MenuBarController::flagImage("XX"), nullptr);
}

TEST_F(MenuBarTest, MissingPermissionBadgesWithoutDimming) {
    // Only the controller's own flag is set here. The engine still counts as live, which is why
    // the badge appears but the tooltip stays the healthy one.
    make().needsPermission = true;
    tick();
    EXPECT_EQ(button().title(), " EN " + warn);
    EXPECT_FALSE(button().appearsDisabled());
    EXPECT_EQ(button().toolTip(), L10n::t("health.ok"));
}

TEST_F(MenuBarTest, PausedIsDimmedWithTheBadgeAndTheEndTime) {
    // The tooltip prints local time, so both zone and clock are fixed: 14:05 plus 60 minutes must
    // read 15:05 on any machine.
    LocalZone zone("UTC0");
    platform::dispatch::Clock::setWallClock(utcTime(2025, 3, 14, 14, 5));
    make();
    Pause::start(60);
    tick();
    EXPECT_EQ(button().title(), " EN " + warn);
    EXPECT_TRUE(button().appearsDisabled());
    EXPECT_EQ(button().toolTip(), "Not disturbing you until 15:05");
}

// The controller remembers what it last set and writes to the button only when that differs. The
// test plants foreign values to tell "not written" from "written again with the same value".
TEST_F(MenuBarTest, ToolTipDimmingAndFlagAreSetOnlyWhenTheyChange) {
    settings().setMenuBarStyle("flag");
    make();
    EXPECT_EQ(button().toolTip(), "Quorvel is working");
    auto flag = button().image();
    EXPECT_EQ(flag, MenuBarController::flagImage("EN"));

    // Someone else's values survive the poll while nothing changes.
    button().setToolTip("left alone");
    button().setAppearsDisabled(true);
    auto other = ui::Image::systemSymbol("gear");
    button().setImage(other);
    // Two seconds cover more than one poll, so the planted values survive repeated checks and not
    // just the first.
    tick(2);
    EXPECT_EQ(button().toolTip(), "left alone");
    EXPECT_TRUE(button().appearsDisabled());
    EXPECT_EQ(button().image(), other);

    engineDown();
    tick();
    EXPECT_EQ(button().toolTip(), "Accessibility permission not granted");
    EXPECT_TRUE(button().appearsDisabled());

    selectRussian();
    tick();
    EXPECT_EQ(button().image(), MenuBarController::flagImage("RU"));

    button().setToolTip("left alone");
    // Forgets the remembered values, so the next poll writes the tooltip although the health has
    // not changed.
    controller->invalidateIconState();
    tick();
    EXPECT_EQ(button().toolTip(), "Accessibility permission not granted");
}

TEST_F(MenuBarTest, TheSecureInputHolderFoundLaterRedrawsAtOnce) {
    make();
    AppHealth::flags().secureInputOn = true;
    tick();
    std::string tip = button().toolTip();
    // The expected text is the same as before, so a planted one is needed to show that the
    // callback wrote it again.
    button().setToolTip("stale");
    AppHealth::flags().secureInputHolder = "Passwords";
    ASSERT_TRUE(AppHealth::flags().onSecureInputChanged);
    AppHealth::flags().onSecureInputChanged();
    EXPECT_EQ(button().toolTip(), tip) << "set again without waiting for the poll";
    controller.reset();
    // The callback stays set after the controller is gone, so it must remain callable without one.
    AppHealth::flags().onSecureInputChanged(); // no controller: nothing to redraw
}

TEST_F(MenuBarTest, ALanguageChangeSetsTheToolTipAgainInTheNewLanguage) {
    make();
    // Changing the preference alone does not change the health, so the poll leaves the old
    // tooltip. The notification makes the next poll write it again, now in Russian.
    settings().setLanguage("ru");
    tick();
    EXPECT_EQ(button().toolTip(), "Quorvel is working");
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelLanguageChanged);
    tick();
    EXPECT_EQ(button().toolTip(), "Quorvel работает");
}

TEST_F(MenuBarTest, ACallRecordingAddsTheRedDot) {
    make().setCallRecording(true);
    EXPECT_TRUE(controller->callRecording());
    // The dot needs a run of its own because its colour differs from the text. Both runs name the
    // menu bar font, so the dot matches the title.
    auto runs = button().attributedTitle();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, " EN ");
    EXPECT_EQ(runs[0].color, ui::Color::label());
    EXPECT_EQ(runs[0].font, ui::Font::menuBar(0));
    EXPECT_EQ(runs[1].text, "●");
    EXPECT_EQ(runs[1].color, ui::Color::systemRed());
    EXPECT_EQ(runs[1].font, ui::Font::menuBar(0));
    EXPECT_EQ(button().imagePosition(), ui::ImagePosition::imageLeading);
    EXPECT_EQ(button().toolTip(), L10n::t("call.tip"));
    // The call's tip stays on every tick.
    tick(1);
    EXPECT_EQ(button().toolTip(), "Audio recording in progress. ⌥-click the icon to stop");

    controller->setCallRecording(false);
    // The coloured runs must be cleared, and the plain title returns without the space that
    // separated the dot.
    EXPECT_TRUE(button().attributedTitle().empty());
    EXPECT_EQ(button().title(), " EN");
    EXPECT_EQ(button().toolTip(), "Quorvel is working");
}

TEST_F(MenuBarTest, SharedFollowsTheInstance) {
    EXPECT_EQ(MenuBarController::shared(), nullptr);
    make();
    EXPECT_EQ(MenuBarController::shared(), controller.get());
    EXPECT_EQ(ui::StatusBar::system().items().size(), 1u);
    controller.reset();
    EXPECT_EQ(MenuBarController::shared(), nullptr);
    EXPECT_TRUE(ui::StatusBar::system().items().empty());
    // Lets the time of several polls pass after the controller is gone; a poll still holding it
    // would run here.
    tick(2); // the poll outlives nothing
}

} // namespace
} // namespace quorvel::test
