// The settings window: its two layouts, the sidebar, the page column, the rows and the root page.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dictation/ModelPaths.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/SplitViewController.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/ModePicker.hpp"
#include "ui/settings/SettingRow.hpp"
#include "ui/settings/SettingsDeveloperViews.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/settings/SidebarVC.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// Opens the settings window through its controller, drives it as a user would, and reads the
// result from the views or from a text outline of the window. open() builds a controller, shows it
// and moves the scheduler on by half a second, so animated and queued work is done before the
// checks begin. The settings, the services and the simulated desktop are shared objects, so a test
// sets the mode, language, height or environment before open(), which reads them. Tests of single
// rows and of page rebuilding make a DetailVC without a window. SetUp() runs the base fixture
// first and then installs its own hooks.
class SettingsWindowTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        auto& services = UiServices::shared();
        // A hold is recorded as "+reason" and a release as "-reason" in one list, so a test can
        // see their order as well as their number.
        services.acquireDockPresence = [this](const std::string& reason) { dock.push_back("+" + reason); };
        services.releaseDockPresence = [this](const std::string& reason) { dock.push_back("-" + reason); };
    }
    // Without a section the layout follows the saved mode. With one, the window opens in the full
    // layout at that page, even when the saved mode is simple.
    std::shared_ptr<SettingsWindowController> open(std::optional<SettingsSection> section = std::nullopt) {
        auto controller = SettingsWindowController::make();
        controller->show(section);
        Scheduler::advance(0.5);
        return controller;
    }
    // Covers the content view and what is in it, as text. Tests look for pieces of it, such as a
    // row's title with its state in brackets.
    static std::string outline(SettingsWindowController& controller) {
        return ui::formatOutline(ui::outlineLines(*controller.window()->contentView()));
    }
    std::vector<std::string> dock;
};

TEST_F(SettingsWindowTest, TheFullWindowIsFixedInWidthAndTheSimpleOneCannotBeResized) {
    auto controller = open();
    auto window = controller->window();
    EXPECT_EQ(window->styleMask(), 0x800Bu);
    EXPECT_EQ(window->title(), "Quorvel");
    EXPECT_TRUE(window->collectionBehavior() & ui::CollectionBehavior::fullScreenNone);
    EXPECT_EQ(window->contentRect().width, 896);
    EXPECT_EQ(window->minSize().height, 504);
    EXPECT_EQ(window->maxSize().height, 100000);
    // The smallest width is the width the window already has, while the height may run from 504 up
    // to 100000. In the simple layout below, the smallest and largest sizes both equal the frame,
    // which rules out resizing in either direction.
    EXPECT_EQ(window->minSize().width, window->frame().width);
    EXPECT_EQ(controller->modePicker->selected(), 1);

    // True chooses the simple layout. It is saved in the settings, and the picker moves from
    // segment 1 to segment 0.
    controller->chooseMode(true);
    Scheduler::advance(1);
    EXPECT_TRUE(AppSettings::shared().simpleMode());
    EXPECT_EQ(window->contentRect().width, 608);
    // The root page keeps room for the brand block above its card.
    EXPECT_EQ(controller->rootVC()->headerRoom,
              std::max(controller->brandBlock->fittingSize().height + 10 + 8 - 24, 4.0));
    EXPECT_EQ(window->minSize(), window->frame().size());
    EXPECT_EQ(window->maxSize(), window->frame().size());
    EXPECT_EQ(controller->modePicker->selected(), 0);
    EXPECT_EQ(controller->bodyChild, controller->rootVC());
}

TEST_F(SettingsWindowTest, TheDumpSwitchesMakeTheWindowWider) {
    // Set before open(), since the width is chosen when the window is made: 1040 here in place of
    // the usual 896.
    platform::foundation::ProcessInfo::setEnvironment("QUORVEL_DUMP", "1");
    EXPECT_EQ(open()->window()->contentRect().width, 1040);
}

TEST_F(SettingsWindowTest, AVisitAtAPageShowsTheFullLayoutUntilTheWindowCloses) {
    AppSettings::shared().setSimpleMode(true);
    auto controller = open();
    EXPECT_TRUE(controller->simpleLayoutInForce());
    // Asking for a page overrides the simple layout for this visit and leaves the saved mode as it
    // was. That is why closing the window is enough to bring the simple layout back.
    controller->show(SettingsSection::general);
    Scheduler::advance(0.5);
    EXPECT_FALSE(controller->simpleLayoutInForce());
    EXPECT_EQ(controller->sidebar->selectedIndex, 5);
    EXPECT_EQ(controller->detail->currentSection, SettingsSection::general);
    EXPECT_EQ(controller->modePicker->selected(), 1);
    controller->window()->performClose();
    Scheduler::advance(0.5);
    EXPECT_TRUE(controller->simpleLayoutInForce());
    controller->show(std::nullopt);
    Scheduler::advance(0.5);
    EXPECT_TRUE(controller->rootVC()->showingRoot);
    EXPECT_EQ(controller->bodyChild, controller->rootVC());
    // The Dock icon was held while the window was open, each show counting once in the set.
    ASSERT_GE(dock.size(), 3u);
    EXPECT_EQ(dock[0], "+settings");
    EXPECT_NE(std::find(dock.begin(), dock.end(), "-settings"), dock.end());
}

TEST_F(SettingsWindowTest, TheRememberedHeightSizesANewWindowAndIsWrittenInTheFullLayoutOnly) {
    // Must come before open(): the remembered height is used when the window is created.
    AppSettings::shared().setProWindowHeight(640);
    auto controller = open();
    EXPECT_EQ(controller->window()->contentRect().height, 640);
    // The 800 is a height for the whole frame, while the setting stores the height of the content
    // view, so the check reads that view and does not expect 800.
    controller->window()->liveResize({controller->window()->frame().width, 800});
    EXPECT_EQ(AppSettings::shared().proWindowHeight(), controller->window()->contentView()->frame().height);
    controller->chooseMode(true);
    Scheduler::advance(1);
    // Read after the change to the simple layout. Closing there must not replace the remembered
    // full height with the simple window's own.
    const double written = AppSettings::shared().proWindowHeight();
    controller->window()->performClose();
    EXPECT_EQ(AppSettings::shared().proWindowHeight(), written);
}

TEST_F(SettingsWindowTest, TheVersionShowsInTheSimpleLayoutOnlyAndAQuickReturnKeepsIt) {
    auto controller = open();
    ASSERT_TRUE(controller->brandVer);
    EXPECT_TRUE(controller->brandVer->isHidden());
    controller->chooseMode(true);
    Scheduler::advance(0.5);
    EXPECT_FALSE(controller->brandVer->isHidden());
    // Hidden and shown again before the 0.13 s fade ends: it stays.
    controller->chooseMode(false);
    Scheduler::advance(0.05);
    controller->chooseMode(true);
    // Half a second runs well past the point where the abandoned fade would have ended. Its
    // completion must not hide the label that has been shown again in the meantime.
    Scheduler::advance(0.5);
    EXPECT_FALSE(controller->brandVer->isHidden());
    EXPECT_EQ(controller->brandVer->alphaValue(), 1);
}

TEST_F(SettingsWindowTest, TheSidebarPlacesItsRowsUnderTheBrandAndSelectsBySection) {
    auto controller = open();
    auto& sidebar = *controller->sidebar;
    ASSERT_EQ(sidebar.rows.size(), 9u);
    const ui::Rect first = sidebar.rows[0]->frame();
    const ui::Rect last = sidebar.rows[8]->frame();
    const double top = sidebar.view()->safeAreaInsets().top;
    // Rows keep 9 points free on both sides, are 32 tall and start 70 below the safe area. They
    // are 34 apart, which leaves 2 between neighbours, so the ninth begins 34 * 8 = 272 below the
    // first.
    EXPECT_EQ(first, (ui::Rect{9, top + 70, sidebar.view()->bounds().width - 18, 32}));
    EXPECT_EQ(last.y, top + 70 + 34 * 8);
    const double height = sidebar.view()->bounds().height;
    // The link and the version are placed from the bottom edge, so they follow the window's height
    // and not the list of rows.
    EXPECT_EQ(sidebar.supportLink->frame().y, height - 48);
    EXPECT_EQ(sidebar.verLabel->frame().y, height - 26);
    // Shown or not before, a layout pass hides the back link.
    sidebar.backLink->setHidden(false);
    sidebar.view()->layoutSubtree();
    EXPECT_TRUE(sidebar.backLink->isHidden());
    // So does the pass of a window opened in the full layout, which shows it at creation.
    controller->window()->close();
    settings().setSimpleMode(false);
    auto full = open();
    EXPECT_TRUE(full->sidebar->backLink->isHidden());
    EXPECT_EQ(outline(*full).find("Essentials"), std::string::npos) << outline(*full);
    full->window()->close();

    std::vector<SettingsSection> picked;
    // Replaces the handler that was set when the window was built, so from here on a choice in the
    // sidebar is recorded in picked and not passed to that handler.
    sidebar.onSelect = [&](SettingsSection s) { picked.push_back(s); };
    sidebar.rows[2]->onClick();
    EXPECT_EQ(picked, std::vector<SettingsSection>{SettingsSection::voice});
    // The pill slides there over 0.28 s.
    EXPECT_NE(sidebar.pill->frame(), sidebar.rows[2]->frame());
    Scheduler::advance(0.3);
    EXPECT_EQ(sidebar.pill->frame(), sidebar.rows[2]->frame());
    // Outside the list: no row selected, the pill where it was, no page.
    const ui::Rect pillBefore = sidebar.pill->frame();
    // One index past the nine rows and one before them. Both clear the selection without calling
    // onSelect, so picked still holds just the click above.
    sidebar.select(20, false);
    sidebar.select(-1, true);
    Scheduler::advance(0.3);
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(sidebar.pill->frame(), pillBefore);
    for (const auto& row : sidebar.rows) EXPECT_FALSE(row->isSelected());

    // Five clicks on the version within 1.5 s of each other: one meow.
    auto meows = [] {
        int n = 0;
        // Sounds are recognised by their data, so other cues played meanwhile don't count.
        for (const auto& sound : platform::sim::Desktop::current().playedSounds())
            n += sound.data == CueSynth::meowData();
        return n;
    };
    // The count is checked before every click, so four clicks must stay silent. From the first
    // click to the fifth 4 * 1.4 = 5.6 s pass, which shows that the 1.5 s limit applies between
    // neighbouring clicks and not to the whole run.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(meows(), 0);
        sidebar.verLabel->performClick();
        Scheduler::advance(1.4);
    }
    EXPECT_EQ(meows(), 1);
}

TEST_F(SettingsWindowTest, TheKeyboardReachesTheSidebarAsOneStopWhoseArrowsChangeThePage) {
    settings().setSimpleMode(false);
    auto controller = open(SettingsSection::snippets);
    auto window = controller->window();
    auto& sidebar = *controller->sidebar;
    auto isRow = [&](ui::View* v) {
        return std::any_of(sidebar.rows.begin(), sidebar.rows.end(),
                           [v](const auto& r) { return r.get() == v; });
    };
    auto order = window->keyViewOrder();
    // Of the nine rows just the selected one is in the tab order. Tab therefore passes the list in
    // one step, and the arrow keys move inside it.
    ASSERT_EQ(std::count_if(order.begin(), order.end(), isRow), 1);
    ui::View* stop = *std::find_if(order.begin(), order.end(), isRow);
    EXPECT_EQ(stop, sidebar.rows[3].get());
    ASSERT_TRUE(window->makeFirstResponder(stop));

    // Down: the next page, the focus with it; Up back twice; nothing past either end.
    const platform::ui::KeyEvent down{platform::events::Keys::downArrow, "", 0, false};
    const platform::ui::KeyEvent up{platform::events::Keys::upArrow, "", 0, false};
    EXPECT_TRUE(window->keyDown(down));
    // The page change and the move of the focus are given time to finish before the index, the
    // first responder and the outline are compared.
    Scheduler::advance(0.5);
    EXPECT_EQ(sidebar.selectedIndex, 4);
    EXPECT_EQ(window->firstResponder(), sidebar.rows[4].get());
    EXPECT_NE(outline(*controller).find("row \"Translate\" [selected]"), std::string::npos);
    // Four presses lead from row 4 to row 0. The other two must leave the selection there and not
    // wrap round to the last row. What keyDown returns at the end of the list is not checked.
    for (int i = 0; i < 6; ++i) window->keyDown(up);
    Scheduler::advance(0.5);
    EXPECT_EQ(sidebar.selectedIndex, 0);
    EXPECT_EQ(window->firstResponder(), sidebar.rows[0].get());
    EXPECT_NE(outline(*controller).find("Layout switching"), std::string::npos);
    window->close();
}

// Climbs from the view through its superviews. The container counts as inside itself, and a null
// view or one from another tree gives false.
bool insideView(const ui::View* view, const ui::View& container) {
    for (; view; view = view->superview())
        if (view == &container) return true;
    return false;
}

// Converts two opposite corners and then sorts them, because a flipped view can swap top and
// bottom on the way to window coordinates. Corners at y 50 and 20 give y 20 and height 30, where a
// plain subtraction would give -30.
ui::Rect windowRect(const ui::View& view) {
    const ui::Rect b = view.bounds();
    const ui::Point a = view.convertToWindow({b.x, b.y}), c = view.convertToWindow({b.maxX(), b.maxY()});
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x), std::abs(c.y - a.y)};
}

TEST_F(SettingsWindowTest, TheTabRingIsTheModeSwitchTheSidebarThenThePageFromItsTop) {
    settings().setSimpleMode(false);
    auto controller = open();
    auto window = controller->window();
    auto& sidebar = *controller->sidebar;
    const auto sections = sidebarCases();
    // The index serves for both lists: sidebarCases() has the sections in the order in which the
    // sidebar has its rows.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(rawValue(sections[i]));
        sidebar.select(static_cast<int>(i), false);
        Scheduler::advance(0.5);
        const auto order = window->keyViewOrder();
        // Checked first because order[0] and order[1] are read next. A page without controls
        // leaves exactly these two.
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], controller->modePicker.get());
        EXPECT_EQ(order[1], sidebar.rows[i].get());
        const ui::View& page = *controller->detail->contentStack;
        for (std::size_t a = 2; a < order.size(); ++a) {
            ASSERT_TRUE(insideView(order[a], page)) << a;
            // Read from the top: no control comes after one that stands wholly below it.
            const ui::Rect later = windowRect(*order[a]);
            for (std::size_t b = 2; b < a; ++b) {
                const ui::Rect earlier = windowRect(*order[b]);
                // Window coordinates grow upwards here, so y is a control's lower edge and maxY
                // its upper one. With the earlier control from 300 to 320, a later one starting at
                // 290 or 310 passes, while one starting at 330 lies wholly above it and fails.
                // Controls side by side in a row may come in either order.
                EXPECT_LE(later.y, earlier.maxY()) << b << " before " << a;
            }
        }
        // Tab from the sidebar goes to the page's first control (round to the switch without one).
        ASSERT_TRUE(window->makeFirstResponder(order[1]));
        ASSERT_TRUE(window->selectNextKeyView());
        EXPECT_EQ(window->firstResponder(), order.size() > 2 ? order[2] : order[0]);
    }
    window->close();
}

// One way of rebuilding a page while a control has the focus. The controls are given as functions
// because the views don't exist until the window is open, and the rebuild replaces them, so they
// have to be looked up again afterwards.
struct KeptFocusCase {
    const char* name;
    SettingsSection section;
    // The control focused before the rebuild, and the one that must have the focus after it.
    std::function<ui::View*(DetailVC&)> before;
    // Receives the focused view too, so a case can act through the control itself, as the language
    // pop-up does.
    std::function<void(SettingsWindowController&, ui::View&)> rebuild;
    std::function<ui::View*(DetailVC&)> after;
};

// The nth key view inside the page's view with that identifier (its own or its row's).
ui::View* controlIn(DetailVC& detail, const std::string& identifier, int nth = 0) {
    auto* holder = detail.contentStack->viewWithIdentifier(identifier);
    // Null when the page has no such view, or when the view is not in a window and so has no tab
    // order to search.
    if (!holder || !holder->window()) return nullptr;
    // The && lets nth go down just for views inside the holder, so other key views aren't counted.
    // With nth 1, the first match lowers it to 0 and the second is returned.
    for (auto* view : holder->window()->keyViewOrder())
        if (insideView(view, *holder) && nth-- == 0) return view;
    return nullptr;
}

TEST_F(SettingsWindowTest, ARebuildKeepsTheFocusOnTheSameControlOrTheOneNowAtItsPlace) {
    settings().setSimpleMode(false);
    const KeptFocusCase cases[] = {
        {"the language changed from its pop-up", SettingsSection::general,
         [](DetailVC& d) { return controlIn(d, "priv.lang"); },
         [](SettingsWindowController&, ui::View& focused) {
             // The cast relies on this case's before function, which returns the first key view of
             // priv.lang, the language pop-up.
             static_cast<ui::PopUpButton&>(focused).userSelectItem(1);
         },
         [](DetailVC& d) { return controlIn(d, "priv.lang"); }},
        {"the page rebuilt with the second control of a row focused", SettingsSection::general,
         [](DetailVC& d) { return controlIn(d, "gen.theme", 1); },
         [](SettingsWindowController& c, ui::View&) { c.detail->reshow(); },
         [](DetailVC& d) { return controlIn(d, "gen.theme", 1); }},
        {"a chip deleted from the keyboard", SettingsSection::exceptions,
         [](DetailVC& d) { return d.contentStack->viewWithIdentifier("bbb"); },
         [](SettingsWindowController& c, ui::View&) {
             // Space presses the focused chip, which removes bbb from the list. After that ccc
             // stands at its place.
             c.window()->keyDown({platform::events::Keys::space, " ", 0, false});
         },
         [](DetailVC& d) { return d.contentStack->viewWithIdentifier("ccc"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same words and language, because the first case changes the
        // language and the last one deletes a word.
        ExceptionStore::shared().setIgnored({"aaa", "bbb", "ccc"});
        AppSettings::shared().setLanguage("en");
        auto controller = open(c.section);
        auto window = controller->window();
        ui::View* focused = c.before(*controller->detail);
        ASSERT_TRUE(focused);
        ASSERT_TRUE(window->makeFirstResponder(focused));
        // Held, so that a control built afresh cannot take its address.
        const auto held = window->firstResponderView();
        const auto order = window->keyViewOrder();
        // The position in the tab order is compared again at the end. In the chip case the focus
        // lands on another word, and this is what shows that it is the one now at the old place.
        const auto place = std::find(order.begin(), order.end(), focused) - order.begin();
        c.rebuild(*controller, *focused);
        Scheduler::advance(0.5);
        ui::View* now = window->firstResponder();
        ASSERT_TRUE(now);
        // Guards the test itself: if the old view still had the focus, no rebuild would have
        // happened and the checks after it would prove nothing.
        EXPECT_NE(now, held.get()) << "the page was not built again";
        EXPECT_EQ(now, c.after(*controller->detail));
        const auto again = window->keyViewOrder();
        EXPECT_EQ(std::find(again.begin(), again.end(), now) - again.begin(), place);
        window->close();
    }
}

TEST_F(SettingsWindowTest, TheFirstFullHeightIsTheRememberedOneOrTheFirstPagesWithinTheScreen) {
    settings().setSimpleMode(false);
    const auto visible = ui::mainScreen()->visibleFrame.height;
    struct Case {
        double remembered, expected; // expected 0: the first page's height h0 + 64
    } cases[] = {
        {0, 0},               // nothing remembered
        {150, 0},             // not above 200: not taken
        {640, 640},           //
        {5000, visible - 40}, // never taller than the screen shows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remembered);
        // A new controller is opened for every height, since a window that already exists would
        // not take it up.
        settings().setProWindowHeight(c.remembered);
        auto controller = open();
        // The first page's height plus 64, kept between 504 and 40 less than the visible screen. A
        // page of 400 gives 464 and is raised to 504; one of 500 gives 564 and is used as it is if
        // the screen has room.
        const double firstPage = std::clamp(
            controller->detail->sectionHeight({SettingsSection::switching}) + 64, 504.0, visible - 40);
        EXPECT_EQ(controller->window()->contentRect().height, c.expected > 0 ? c.expected : firstPage);
        controller->window()->close();
    }
}

TEST_F(SettingsWindowTest, TheOutputSwitchOpensTheVoiceOutputSection) {
    // The state is optional, and one that was not set counts as closed here. The second check
    // compares with an optional holding true, so an unset state would fail it.
    EXPECT_FALSE(open()->detail->voiceOutputExpanded.value_or(false));
    platform::foundation::ProcessInfo::setEnvironment("QUORVEL_OUTOPEN", "1");
    EXPECT_EQ(open()->detail->voiceOutputExpanded, std::optional<bool>(true));
}

TEST_F(SettingsWindowTest, TheRootPageShowsTheThreeShortcutsWithEqualControls) {
    AppSettings::shared().setSimpleMode(true);
    // The hold mode decides the wording of the dictation row: toggle gives the "press again to
    // finish" text looked for below.
    AppSettings::shared().setVoiceHoldMode("toggle");
    auto controller = open();
    const std::string text = outline(*controller);
    EXPECT_NE(text.find("Fix the layout"), std::string::npos) << text;
    EXPECT_NE(text.find("Start dictation"), std::string::npos);
    EXPECT_NE(text.find("Press and talk, press again to finish"), std::string::npos);
    EXPECT_NE(text.find("Translate the selection"), std::string::npos);
    EXPECT_EQ(text.find(L10n::t("wel.trNeedOS")), std::string::npos);

    std::vector<double> widths;
    // A std::function because the lambda calls itself for every subview, and a lambda declared
    // with auto can't be named inside its own body.
    std::function<void(const ui::View&)> find = [&](const ui::View& v) {
        if (const auto* row = dynamic_cast<const SettingRow*>(&v))
            widths.push_back(row->control()->frame().width);
        for (const auto& sub : v.subviews()) find(*sub);
    };
    find(*controller->rootVC()->view());
    // Exactly three rows must be found before the widths are compared. It also protects the
    // indexes below.
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_EQ(widths[0], widths[1]);
    EXPECT_EQ(widths[1], widths[2]);
}

TEST_F(SettingsWindowTest, OnAnOlderSystemTheTranslationRowSitsOut) {
    // Set before the window is built. The translation row then stays on the page, disabled and
    // dimmed, and the notice about the needed system appears, which the test above expects to be
    // absent on its system.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
    AppSettings::shared().setSimpleMode(true);
    auto controller = open();
    const std::string text = outline(*controller);
    EXPECT_NE(text.find(L10n::t("wel.trNeedOS")), std::string::npos) << text;
    EXPECT_NE(text.find("[disabled] [dimmed] [#tr.hotkey]"), std::string::npos) << text;
}

TEST_F(SettingsWindowTest, TheHeaderRoomIsNeverNegative) {
    auto page = DetailVC::make(560, false);
    page->headerRoom = -5;
    page->showRoot();
    ASSERT_TRUE(page->contentStack);
    // The first arranged view is the spacer that headerRoom sizes. The -5 is treated as 0, so the
    // card starts at the top.
    EXPECT_EQ(page->contentStack->arrangedSubviews().front()->fittingSize().height, 0);
}

TEST_F(SettingsWindowTest, SettingRowsReserveRoomForTheirControl) {
    auto page = DetailVC::make(600, true);
    // The room is the width left for the title: the row's 600 less 28 for the sides, the control's
    // allowance and a gap of 10. A switch gives 600 - 28 - 54 - 10 = 508, and a help button takes
    // 32 more, which leaves 476.
    struct Case {
        const char* name;
        std::shared_ptr<ui::View> control;
        bool help;
        bool wraps;
        double room;
    };
    auto popup = std::make_shared<ui::PopUpButton>();
    auto wide = std::make_shared<ui::View>(ui::Rect{0, 0, 180, 20});
    wide->setFixedWidth(180);
    // This control is just 40 wide, yet its case expects 54 to be set aside. A wrapping row uses
    // the control's own width, but not less than 54, and the 180 of the wide control is used as it
    // is.
    auto narrow = std::make_shared<ui::View>(ui::Rect{0, 0, 40, 20});
    narrow->setFixedWidth(40);
    const std::vector<Case> cases = {
        {"switch", std::make_shared<ui::Switch>(), false, false, 508},
        {"switch with help", std::make_shared<ui::Switch>(), true, false, 476},
        {"pop-up", popup, false, false, 600 - 28 - 200 - 10},
        {"wide control, wraps", wide, false, true, 600 - 28 - 180 - 10},
        {"narrow control, wraps", narrow, false, true, 600 - 28 - 54 - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A title just wider than the room gets its whole text as tool tip.
        const std::string wideTitle(static_cast<std::size_t>(c.room / 7) + 10, 'W');
        auto row =
            page->settingRow(wideTitle, std::nullopt, c.control,
                             c.help ? std::optional<std::string>("Help") : std::nullopt, "row.key", c.wraps);
        // The title label is the first subview of a row; the checks on tool tips depend on that
        // order.
        auto* title = dynamic_cast<ui::Label*>(row->subviews().front().get());
        ASSERT_TRUE(title);
        // For a room of 508 the title has 72 + 10 = 82 letters. At 7 points or more for a W that
        // is at least 574, so it can't fit. The short title fits and must have an empty tool tip.
        EXPECT_EQ(title->toolTip(), wideTitle);
        auto shortRow = page->settingRow("Short", std::nullopt, c.control, std::nullopt, "row.key", c.wraps);
        EXPECT_EQ(dynamic_cast<ui::Label*>(shortRow->subviews().front().get())->toolTip(), "");
        // A row is at least 44 tall, even with one short line of text.
        EXPECT_GE(shortRow->heightForWidth(600), 44);
        EXPECT_EQ(row->identifier(), "row.key");
    }
}

TEST_F(SettingsWindowTest, AControlWiderThanItsAllowanceStaysOnTheRowAndTheSubtitleGivesWay) {
    auto page = DetailVC::make(600, true);
    auto wide = std::make_shared<ui::View>(ui::Rect{0, 0, 240, 22});
    wide->setFixedWidth(240);
    // One unbroken run of letters, so the text can't be made narrower by wrapping at a space. It
    // has to give way to the control.
    const std::string subtitle(120, 'x');
    auto row = page->settingRow("Badge", subtitle, wide, std::string("Help"), "row.key", false);
    row->setFrame({0, 0, 600, row->heightForWidth(600)});
    row->layoutSubtree();
    // The right side margin is 14, half of the 28 taken off above. The control must end at 586 or
    // before it and still be its full 240 wide, so neither pushing it out nor squeezing it passes.
    EXPECT_LE(wide->frame().x + wide->frame().width, 600 - 14);
    EXPECT_EQ(wide->frame().width, 240);
}

TEST_F(SettingsWindowTest, AWrappingRowGrowsWithItsSubtitleAndDisablingReachesItsControls) {
    auto page = DetailVC::make(600, true);
    auto toggle = std::make_shared<ui::Switch>();
    const std::string subtitle =
        "A subtitle long enough to wrap over more than one line of the row, and then "
        "some more words so that it needs a third line at this width as well.";
    auto row = page->settingRow("Title", subtitle, toggle, std::string("Help"), "row", true);
    auto* settingRow = dynamic_cast<SettingRow*>(row.get());
    ASSERT_TRUE(settingRow);
    EXPECT_GT(row->heightForWidth(600), 44);
    // Called on the row, it has to reach the switch and the help button nested inside it. The
    // second call shows that the change can be undone.
    DetailVC::setEnabledDeep(*row, false);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(static_cast<ui::Control&>(*settingRow->helpButton()).isEnabled());
    DetailVC::setEnabledDeep(*row, true);
    EXPECT_TRUE(toggle->isEnabled());
    // The row speaks for its parts in the outline: it takes the kind of its control and the title
    // of its label, with the subtitle first and the help button second as details.
    const auto item = row->outlineItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, ui::OutlineRole::switchControl);
    EXPECT_EQ(item->title, std::optional<std::string>("Title"));
    ASSERT_EQ(item->details.size(), 2u);
    EXPECT_EQ(item->details[0].title, std::optional<std::string>(subtitle));
    EXPECT_EQ(item->details[1].kind, ui::OutlineRole::help);
}

TEST_F(SettingsWindowTest, ThePageColumnSwapsOnePageAndRebuildsWhenAskedOnce) {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    page->showRoot();
    // Showing the page a second time must take the first stack out of the column, or the two would
    // be counted below.
    page->showRoot();
    int stacks = 0;
    for (const auto& sub : page->column->subviews())
        if (std::dynamic_pointer_cast<ui::StackView>(sub)) ++stacks;
    EXPECT_EQ(stacks, 1);
    EXPECT_EQ(page->sectionHeight({}), 0);
    EXPECT_EQ(page->overflow(), 0);

    // Three slap notices in one turn while the general page is shown: one rebuild.
    page->currentSection = SettingsSection::general;
    page->observeSlapAvailability();
    // Keeps the old stack, so a rebuilt one shows up as a different object.
    auto before = page->contentStack;
    // The first call sets the pending flag and queues the rebuild, and the next two find the flag
    // set. The stack stays the same until the scheduler gets its turn.
    for (int i = 0; i < 3; ++i) page->scheduleSlapReshow();
    EXPECT_TRUE(page->slapReshowPending);
    EXPECT_EQ(page->contentStack, before);
    // Runs what is queued for now without moving the clock on. The flag is cleared with it, so a
    // later notice can ask again.
    Scheduler::advance(0);
    EXPECT_FALSE(page->slapReshowPending);
    EXPECT_NE(page->contentStack, before);
    // The notice itself asks for the same rebuild.
    before = page->contentStack;
    platform::foundation::NotificationCenter::defaultCenter().post("quorvelSlapAvailabilityChanged");
    Scheduler::advance(0);
    EXPECT_NE(page->contentStack, before);

    // A Caps Lock notice rebuilds the root page only when switching was the last section.
    page->observeCapsRemap();
    page->currentSection = SettingsSection::translate;
    page->showRoot();
    before = page->contentStack;
    platform::foundation::NotificationCenter::defaultCenter().post("capsRemapStatusChanged");
    // Needed although nothing should happen: without running the queue, a rebuild that was wrongly
    // scheduled would go unseen and the check would pass.
    Scheduler::advance(0);
    EXPECT_EQ(page->contentStack, before);
    page->currentSection = SettingsSection::switching;
    platform::foundation::NotificationCenter::defaultCenter().post("capsRemapStatusChanged");
    Scheduler::advance(0);
    EXPECT_NE(page->contentStack, before);
}

TEST_F(SettingsWindowTest, TheModelsSignatureFollowsTheModelFolder) {
    auto page = DetailVC::make(600, true);
    // Called for its effect: the view is created here, before the page is asked to rebuild.
    page->view();
    const auto folder = ModelPaths::modelPath("base")->parent_path();
    std::filesystem::create_directories(folder);
    std::FILE* file = std::fopen((folder / "ggml-base.bin").c_str(), "w");
    // Five bytes and no line end, which is the 5 in the signature below. An entry starts with the
    // file's name and size.
    std::fputs("model", file);
    std::fclose(file);
    const std::string signature = DetailVC::modelsSignature();
    // rfind with position 0 looks at the start of the string alone, so this tests for a prefix.
    // What follows the size changes with the file's time and is not compared.
    EXPECT_EQ(signature.rfind("ggml-base.bin:5:", 0), 0u) << signature;
    // Revalidation concerns the voice page, so the section is set before it is called. The first
    // call stores the signature that the second one is compared with.
    page->currentSection = SettingsSection::voice;
    page->revalidateVoiceIfShown();
    EXPECT_EQ(page->lastModelsSignature, signature);
    // A second later the file is newer: the page is built again.
    const auto when = std::filesystem::last_write_time(folder / "ggml-base.bin");
    // Name and size stay the same here, so a new signature can come from the modification time
    // alone.
    std::filesystem::last_write_time(folder / "ggml-base.bin", when + std::chrono::seconds(1));
    page->revalidateVoiceIfShown();
    EXPECT_NE(page->lastModelsSignature, signature);
}

TEST_F(SettingsWindowTest, ALanguageChangeRelabelsTheSwitchTheSidebarAndThePage) {
    auto controller = open(SettingsSection::voice);
    // Taken now, because after the change t() gives the Russian text, and the English one is
    // needed to show that it has gone from the page.
    const std::string english = L10n::t("voice.title");
    const double englishWidth = controller->modePicker->frame().width;
    AppSettings::shared().setLanguage("ru");
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"ru"});
    // Called directly; it has to pass the change on to the mode switch and the sidebar as well as
    // to its own page.
    controller->detail->onLanguageChanged();
    Scheduler::advance(0.5);
    EXPECT_EQ(controller->modePicker->titles()[0], L10n::t("mode.simple"));
    EXPECT_EQ(controller->sidebar->rows[0]->label()->text(), L10n::t("sec.switching"));
    EXPECT_EQ(ui::plainText(controller->sidebar->supportLink->attributedTitle()),
              "Поддержать проект  ₽");
    // The voice page is rebuilt in Russian; the switch and its container take the new titles' width.
    EXPECT_EQ(controller->detail->currentSection, SettingsSection::voice);
    const std::string text = outline(*controller);
    EXPECT_NE(text.find(L10n::t("voice.title")), std::string::npos);
    EXPECT_EQ(text.find(english), std::string::npos);
    EXPECT_NE(controller->modePicker->frame().width, englishWidth);
    ASSERT_TRUE(controller->modePicker->superview());
    // The container is sized from the switch, with modeInset added. If it kept its old width, the
    // longer or shorter titles would no longer sit in it properly.
    EXPECT_EQ(controller->modePicker->superview()->frame().width,
              controller->modePicker->frame().width + controller->modeInset);
    EXPECT_EQ(controller->modePicker->superview()->frame().height, 32);
}

TEST_F(SettingsWindowTest, ALayoutChosenWhileTheWindowWasClosedShowsAtTheNextOpening) {
    AppSettings::shared().setSimpleMode(true);
    auto controller = open();
    ASSERT_EQ(controller->bodyChild, controller->rootVC());
    controller->window()->performClose();
    AppSettings::shared().setSimpleMode(false);
    // The body is chosen again at each opening and not just when the controller is made. This
    // opening names a page, while the last one below passes none, so there the saved mode alone
    // must bring the split view.
    controller->show(SettingsSection::privacy);
    Scheduler::advance(0.5);
    EXPECT_EQ(controller->bodyChild, controller->split);
    EXPECT_EQ(controller->detail->currentSection, SettingsSection::privacy);
    EXPECT_EQ(controller->window()->frame().width, 896);
    controller->window()->performClose();
    AppSettings::shared().setSimpleMode(true);
    controller->show(std::nullopt);
    Scheduler::advance(0.5);
    EXPECT_EQ(controller->bodyChild, controller->rootVC());
    controller->window()->performClose();
    AppSettings::shared().setSimpleMode(false);
    controller->show(std::nullopt);
    Scheduler::advance(0.5);
    EXPECT_EQ(controller->bodyChild, controller->split);
}

TEST_F(SettingsWindowTest, SectionsAndTheSupportLink) {
    auto controller = open();
    controller->sidebar->openSupport();
    const auto opened = platform::sim::Desktop::current().openedURLs();
    ASSERT_FALSE(opened.empty());
    // Compares the last six characters, the length of "/tips/", so the part of the address before
    // them can differ.
    EXPECT_EQ(opened.back().substr(opened.back().size() - 6), "/tips/");
    // Ambiguous has no row: the selection stays.
    const int selected = controller->sidebar->selectedIndex;
    // The page changes although the sidebar has no row to select for it, so the selected row and
    // the shown section can differ.
    controller->show(SettingsSection::ambiguous);
    EXPECT_EQ(controller->sidebar->selectedIndex, selected);
    EXPECT_EQ(controller->detail->currentSection, SettingsSection::ambiguous);
    // Digits are grouped in threes from the right with spaces between the groups, so a number
    // below a thousand comes out unchanged.
    EXPECT_EQ(DetailVC::grouped(1234567), "1 234 567");
    EXPECT_EQ(DetailVC::grouped(12), "12");
}

TEST_F(SettingsWindowTest, TheDeveloperDumpsDrawEveryPageAndItsOutline) {
    auto controller = open();
    const auto folder = std::filesystem::temp_directory_path() / "settings-dumps";
    // Clears what an earlier run may have left. Old files would satisfy the existence checks even
    // if nothing was written this time.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    SettingsDeveloperViews::shared().dumpSettingsSections(folder.string());
    SettingsDeveloperViews::shared().shootSettingsWindow(folder.string());
    for (const char* name :
         {"section_switching.png", "section_about_narrow.png", "section_voice_diag.txt",
          "section_voice_outline.txt", "settings_window.png", "settings_window_outline.txt"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    // The local name hides the fixture's outline() for the rest of this test; here the text comes
    // from the written file and not from the live window.
    std::ifstream outline(folder / "settings_window_outline.txt");
    // The extra parentheses round the first iterator are needed. Without them the line would be
    // read as the declaration of a function called text.
    const std::string text((std::istreambuf_iterator<char>(outline)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("row \"Switching\" [selected]"), std::string::npos) << text;
    // The checks above are EXPECTs, which don't leave the test when they fail, so the folder is
    // removed in that case too.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quorvel::test
