/*
 * Exercises the terminal front end from raw bytes to their effect on the desktop. Bytes are
 * decoded into inputs, and a plain view value is composed into a frame of fixed height with a
 * caret; these parts need no desktop. The sound options are checked as command-line arguments. The
 * routing tests then join the parts: they decode bytes, flush a held Escape, route each input to
 * the editor, window, menu or alert that has the keys, and read the outcome from the panel's
 * lines, its marked line and the editor's text.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/StatusItem.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/ViewController.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::sim {
namespace {

namespace ui = platform::ui;
using Kind = TerminalInput::Kind;

// A key with ⌃ or ⌥ (held only for the program's own windows).
TerminalInput withControl(std::int64_t keyCode) {
    TerminalInput input{Kind::key, keyCode};
    input.control = true;
    return input;
}
// Takes and returns the input by value, so it can wrap the helper above: Option around Control on
// K gives ⌃⌥K.
TerminalInput withOption(TerminalInput input) {
    input.option = true;
    return input;
}

TEST(TerminalKeys, BytesBecomeKeysOfTheUSKeyboard) {
    struct Case {
        std::string bytes;
        std::vector<TerminalInput> inputs;
    };
    // In the sequences that report modifiers, the number is one more than the sum of Shift 1, Alt
    // 2, Ctrl 4 and Super 8. So "107;7" is k with 6, Alt and Ctrl, and "112;9" is p with Super,
    // which is dropped. Both spellings of such a report, ending in "u" and in "~", must decode
    // alike.
    const Case cases[] = {
        {"g", {{Kind::key, Keys::g}}},
        {"G!", {{Kind::key, Keys::g, true}, {Kind::key, Keys::one, true}}},
        {" ,", {{Kind::key, Keys::space}, {Kind::key, Keys::comma}}},
        {"\r\n", {{Kind::key, Keys::returnKey}, {Kind::key, Keys::returnKey}}},
        {"\x7f\b\t", {{Kind::key, Keys::deleteKey}, {Kind::key, Keys::deleteKey}, {Kind::key, Keys::tab}}},
        {"\x0c", {{Kind::switchSource}}},
        {"\x12"
         "a\x12",
         {{Kind::dictationKey}, {Kind::key, Keys::a}, {Kind::dictationKey}}},
        {"\x11\x03", {{Kind::quit}, {Kind::quit}}},
        {"\x0f", {{Kind::callKey}}},
        // The arrows (in either cursor mode), Shift-Tab, F10 and Ctrl-P.
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOD\x1b[Z",
         {{Kind::key, Keys::upArrow},
          {Kind::key, Keys::downArrow},
          {Kind::key, Keys::rightArrow},
          {Kind::key, Keys::leftArrow},
          {Kind::key, Keys::leftArrow},
          {Kind::key, Keys::tab, true}}},
        {"\x1b[21~\x10", {{Kind::menu}, {Kind::settings}}},
        // Modified arrows and the other function keys type nothing; Alt-x is x with ⌥, Ctrl-Alt-K
        // ⌃⌥K, Alt-Shift-K ⌥⇧K, and Alt on a Ctrl key of the terminal's own is that key.
        {"\x1b[1;5C\x1bOP\x1b[15~z", {{Kind::key, Keys::z}}},
        {"\x1bx", {withOption({Kind::key, Keys::x})}},
        {"\x1b\x0b\x1bK\x1b\x12",
         {withOption(withControl(Keys::k)), withOption({Kind::key, Keys::k, true}), {Kind::dictationKey}}},
        // Keys reported with their modifiers, as terminals do when asked: Ctrl-M comes apart from
        // Return; the other control keys, Escape, Shift and Alt keep their meanings.
        {"\x1b[109;5u\x1b[27;5;109~\r", {{Kind::menu}, {Kind::menu}, {Kind::key, Keys::returnKey}}},
        {"\x1b[112;5u\x1b[27;5;108~\x1b[99;5u", {{Kind::settings}, {Kind::switchSource}, {Kind::quit}}},
        {"\x1b[27u\x1b[9;2u\x1b[49;2u\x1b[120;3u\x1b[107;7u",
         {{Kind::key, Keys::escape},
          {Kind::key, Keys::tab, true},
          {Kind::key, Keys::one, true},
          withOption({Kind::key, Keys::x}),
          withOption(withControl(Keys::k))}},
        // What the terminal reports back, and Super, mean nothing.
        {"\x1b[?1u\x1b[>1;2c\x1b[112;9u", {}},
        // The other Ctrl letters are those letters with ⌃; what is not ASCII is nothing.
        {"\x01\x1a\xd0\xbf", {withControl(Keys::a), withControl(Keys::z)}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case keeps an unfinished sequence from leaking into the next one.
        // Nothing is flushed, so the expected inputs must come from feed alone.
        TerminalKeys keys;
        EXPECT_EQ(keys.feed(c.bytes), c.inputs) << testing::PrintToString(c.bytes);
    }
}

TEST(TerminalKeys, AnEscapeSequenceSplitAcrossReadsStillTypesNothing) {
    // The decoder remembers an unfinished sequence between calls. The three reads join into one
    // modified arrow, which gives no input, and only the "a" after it types.
    TerminalKeys keys;
    EXPECT_TRUE(keys.feed("\x1b").empty());
    EXPECT_TRUE(keys.feed("[1;").empty());
    EXPECT_EQ(keys.feed("5Da"), (std::vector<TerminalInput>{{Kind::key, Keys::a}}));
}

TEST(TerminalKeys, AnEscapeThatNothingFollowsInTimeIsTheEscapeKey) {
    const std::vector<TerminalInput> escape{{Kind::key, Keys::escape}};
    TerminalKeys keys;
    EXPECT_FALSE(keys.waiting());
    EXPECT_TRUE(keys.feed("\x1b").empty());
    // Tells the reader that a held Escape may need flushing if nothing more arrives.
    EXPECT_TRUE(keys.waiting());
    EXPECT_EQ(keys.flush(), escape);
    EXPECT_FALSE(keys.waiting());
    // Two at once: the first is a key at once, the second waits.
    EXPECT_EQ(keys.feed("\x1b\x1b"), escape);
    EXPECT_EQ(keys.flush(), escape);
    // A sequence cut short is dropped, and what follows types.
    EXPECT_TRUE(keys.feed("\x1b[1;").empty());
    // Here the flush gives no Escape key: once "[" has followed, the bytes are a broken sequence
    // and are thrown away. The decoder then starts clean, as the "a" shows.
    EXPECT_TRUE(keys.flush().empty());
    EXPECT_EQ(keys.feed("a"), (std::vector<TerminalInput>{{Kind::key, Keys::a}}));
    EXPECT_TRUE(keys.flush().empty());
}

// Only a bracketed prefix that is closed gets cut off. A line without one, or with a bracket that
// never closes, comes back whole, so no log text is lost.
TEST(TerminalScreen, LogLinesLoseTheirDate) {
    EXPECT_EQ(logMessage("[2025-03-14 09:26:53 +0000] warm: готово"), "warm: готово");
    EXPECT_EQ(logMessage("no date"), "no date");
    EXPECT_EQ(logMessage("[unclosed"), "[unclosed");
}

TEST(TerminalScreen, TheFrameShowsTheEditorTheStatusItemAndTheNewestLog) {
    TerminalView view;
    view.application = "TextEdit";
    view.inputSource = "Russian – PC";
    view.field = "first\nпривет ";
    // Six characters for "first" and its line break and seven for the second line make 13. The
    // caret counts characters; in UTF-8 the same text is 19 bytes.
    view.caret = 13; // the end
    view.statusTitle = " RU";
    view.statusHasImage = true;
    for (int i = 0; i < 30; ++i) view.log.push_back("line " + std::to_string(i));
    auto frame = composeTerminalFrame(view, 40, 16);

    ASSERT_EQ(frame.lines.size(), 16u);
    // The heading is cut to the screen's 40 cells, with the ellipsis as the last of them.
    EXPECT_EQ(frame.lines[0], "Quorvel on a simulated desktop · TextEd…");
    EXPECT_EQ(frame.lines[1], "status item: ⌨ RU");
    EXPECT_EQ(frame.lines[3], "  first");
    EXPECT_EQ(frame.lines[4], "  привет ");
    // The caret after the space, in cells, not bytes.
    EXPECT_EQ(frame.caretRow, 4);
    // Two cells of margin and the seven characters before the caret.
    EXPECT_EQ(frame.caretColumn, 9);
    // The newest log lines fill what is left, the help line closes the screen.
    EXPECT_EQ(frame.lines[5].rfind("── log ", 0), 0u);
    EXPECT_EQ(frame.lines[13], "  line 29");
    EXPECT_EQ(frame.lines[6], "  line 22");
    EXPECT_EQ(frame.lines[15].rfind("Ctrl-P settings · Ctrl-M menu", 0), 0u) << frame.lines[15];
}

TEST(TerminalScreen, APanelTakesTheEditorsPlaceAndKeepsItsFocusedLineInView) {
    TerminalView view;
    view.field = "hidden";
    view.log = {"older", "newest"};
    // The last number is the focused line's index, counted from zero, and decides which part of a
    // long panel is shown.
    view.panel = TerminalView::Panel{"window", {}, 25};
    for (int i = 0; i < 30; ++i) view.panel->lines.push_back("line " + std::to_string(i));
    view.panel->lines[25] = "> switch \"Fix\" on";
    auto frame = composeTerminalFrame(view, 40, 16);
    ASSERT_EQ(frame.lines.size(), 16u);
    // Ten rows left: eight for the panel around its focus, two for the log.
    EXPECT_EQ(frame.lines[2], "── window · lines 22–29 of 30 ──────────");
    EXPECT_EQ(frame.lines[3], "line 21");
    EXPECT_EQ(frame.lines[7], "> switch \"Fix\" on");
    EXPECT_EQ(frame.caretRow, 7);
    EXPECT_EQ(frame.caretColumn, 0);
    EXPECT_EQ(frame.lines[11].rfind("── log ", 0), 0u);
    EXPECT_EQ(frame.lines[13], "  newest");
    EXPECT_EQ(frame.lines[15].rfind("Tab, Shift-Tab move", 0), 0u) << frame.lines[15];
    // While a panel is up, the editor's text must not appear on any row, not even in part.
    for (const auto& line : frame.lines) EXPECT_EQ(line.find("hidden"), std::string::npos);

    // A short panel shows whole, from its top; the menu's keys in the help line.
    view.panel = TerminalView::Panel{"menu", {"> Settings…", "Quit"}, 0};
    frame = composeTerminalFrame(view, 40, 16);
    EXPECT_EQ(frame.lines[2].rfind("── menu ──", 0), 0u) << frame.lines[2];
    EXPECT_EQ(frame.lines[2].find("lines"), std::string::npos);
    EXPECT_EQ(frame.lines[3], "> Settings…");
    EXPECT_EQ(frame.lines[4], "Quit");
    EXPECT_EQ(frame.lines[5].rfind("── log ", 0), 0u);
    EXPECT_EQ(frame.caretRow, 3);
    EXPECT_EQ(frame.lines[15].rfind("↑↓ choose", 0), 0u) << frame.lines[15];
}

TEST(TerminalScreen, LongLinesTabsAndAMissingStatusItem) {
    TerminalView view;
    // The tab counts as one character for the caret but takes four cells on the screen, so the two
    // measures differ in this line.
    view.field = "\tab" + std::string(60, 'x');
    view.caret = 2; // after the a
    auto frame = composeTerminalFrame(view, 30, 10);
    EXPECT_EQ(frame.lines[1], "status item: (none yet)");
    // The tab is four cells; the part of the line around the caret is shown.
    EXPECT_EQ(frame.lines[3], "      ab" + std::string(21, 'x'));
    EXPECT_EQ(frame.caretRow, 3);
    // Margin 2, tab 4 and the "a" put the caret in column 7. The row shows 27 cells of text after
    // the margin: the tab, "ab" and 21 of the 60 letters.
    EXPECT_EQ(frame.caretColumn, 7);

    view.caret = view.field.size(); // the end of the line
    frame = composeTerminalFrame(view, 30, 10);
    // Scrolled to the end, the 27 cells hold 26 letters and the caret's own empty cell after them,
    // which puts the caret in column 28.
    EXPECT_EQ(frame.lines[3], "  " + std::string(26, 'x'));
    EXPECT_EQ(frame.caretColumn, 28);

    view.statusTitle = " EN";
    view.statusVisible = false;
    // The title is set here as well, so "hidden" has to win over it, and it must differ from an
    // item that does not exist yet.
    EXPECT_EQ(composeTerminalFrame(view, 30, 10).lines[1], "status item: (hidden)");
    view.statusVisible = true;
    view.statusDimmed = true;
    EXPECT_EQ(composeTerminalFrame(view, 30, 10).lines[1], "status item:  EN  (dimmed)");
}

TEST(TerminalScreen, TheDictationLinesFollowTheStatusItemAndTheHelpLineSaysWhatCtrlRDoesNext) {
    TerminalView view;
    view.field = "text";
    view.dictation = {"dictation: recording", "indicator: «0:02»"};
    view.dictationKeyHeld = true;
    auto frame = composeTerminalFrame(view, 80, 12);
    ASSERT_EQ(frame.lines.size(), 12u);
    EXPECT_EQ(frame.lines[2], "dictation: recording");
    EXPECT_EQ(frame.lines[3], "indicator: «0:02»");
    EXPECT_EQ(frame.lines[5], "  text");
    // The two dictation lines push the editor down from row 3 to row 5, and the caret has to move
    // with it.
    EXPECT_EQ(frame.caretRow, 5);
    EXPECT_NE(frame.lines[11].find("Ctrl-R release the dictation key"), std::string::npos) << frame.lines[11];
    view.dictationKeyHeld = false;
    EXPECT_NE(composeTerminalFrame(view, 80, 12).lines[11].find("Ctrl-R hold the dictation key"),
              std::string::npos);

    // The smallest screen keeps its height, the editor's line and a log line.
    view.dictation.assign(5, "dictation line");
    view.log = {"newest"};
    frame = composeTerminalFrame(view, 80, 8);
    ASSERT_EQ(frame.lines.size(), 8u);
    // Five dictation lines cannot fit into eight rows. The editor's text stands in row 3, where it
    // is when there are no dictation lines at all.
    EXPECT_EQ(frame.lines[3], "  text");
    EXPECT_EQ(frame.lines[5], "  newest");
}

TEST(TerminalMicrophone, TheFileOfEachSoundOptionIsCheckedBeforeTheStart) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(std::getenv("HOME")) / "terminal-mic";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path words = folder / "words.wav";
    // A real sound for the accepted cases. The next file has the same extension but holds plain
    // text, so a check by name alone would let it through.
    ToneSpeaker().writeWav("hi", words);
    std::ofstream(folder / "notes.wav") << "not a sound\n";

    EXPECT_EQ(terminalMicrophoneFile({"quorvel", "--sim-terminal"}), std::nullopt);
    EXPECT_EQ(terminalMicrophoneFile({"quorvel", "--sim-terminal", "--mic", words.string()}), words);
    // Each option names its own file.
    const std::vector<std::string> both = {"quorvel", "--mic", words.string(), "--system-audio",
                                           (folder / "missing.wav").string()};
    // The other option's file is missing, yet this call succeeds: a lookup checks only the file of
    // the option it was asked about.
    EXPECT_EQ(terminalMicrophoneFile(both), words);
    EXPECT_THROW(terminalSoundFile(both, "--system-audio"), std::invalid_argument);
    // A relative path is the working folder's, made absolute before anything can change it.
    auto relative =
        terminalMicrophoneFile({"quorvel", "--mic", words.lexically_relative(fs::current_path()).string()});
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->is_absolute());
    EXPECT_TRUE(fs::equivalent(*relative, words));

    struct Case {
        std::vector<std::string> arguments; // after the option
        std::string message;                // "OPTION" is the option's name
    };
    // The first two cases differ: in one the option is the last argument, in the other an empty
    // argument follows it. Some entries are only a part of the message, since the test searches
    // for them inside the whole text.
    const Case refused[] = {
        {{}, "OPTION needs a WAV file"},
        {{""}, "OPTION needs a WAV file"},
        {{(folder / "missing.wav").string()}, "OPTION: no file " + (folder / "missing.wav").string()},
        {{folder.string()}, "is a folder"},
        {{(folder / "notes.wav").string()}, "is not a sound file that can be played"},
    };
    for (const std::string option : {"--mic", "--system-audio"}) {
        for (const auto& c : refused) {
            std::vector<std::string> arguments = {"quorvel", option};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            SCOPED_TRACE(testing::PrintToString(arguments));
            try {
                terminalSoundFile(arguments, option);
                // Reached only if nothing was thrown; without it a wrongly accepted file would
                // pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                std::string message = c.message;
                // The placeholder's six letters give way to the option, so "OPTION needs a WAV
                // file" is looked for as "--mic needs a WAV file".
                if (message.starts_with("OPTION")) message.replace(0, 6, option);
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            }
        }
    }
    fs::remove_all(folder);
}

// The terminal's keys on a fresh desktop with the editor in front, sent as the terminal's reader
// sends them; the program's window and menu are made here.
class TerminalRoutingTest : public quorvel::test::PlatformTest {
  protected:
    using Lines = std::vector<std::string>;
    static constexpr std::uint32_t windowStyle = ui::StyleMask::titled | ui::StyleMask::closable;

    void SetUp() override {
        PlatformTest::SetUp();
        auto& desktop = Desktop::current();
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
    }
    // The bytes, then a quiet moment (a lone Escape is the key); each key's events are handled.
    void send(const std::string& bytes) {
        auto inputs = keys.feed(bytes);
        for (const auto& input : keys.flush()) inputs.push_back(input);
        for (const auto& input : inputs) {
            EXPECT_TRUE(routeTerminalInput(input, hooks));
            platform::dispatch::Scheduler::advance(0.05);
        }
    }
    static std::string editorText() { return Desktop::current().focusedElement()->text(); }
    // An empty list stands for no panel, which lets a test compare lines without checking for one
    // first.
    static Lines panelLines() {
        auto panel = terminalPanel();
        return panel ? panel->lines : Lines{};
    }
    static std::string marked() {
        auto panel = terminalPanel();
        // A negative focus means that a panel is shown but none of its lines is marked.
        if (!panel || panel->focus < 0) return "(none)";
        return panel->lines.at(static_cast<std::size_t>(panel->focus));
    }
    static std::shared_ptr<ui::AppWindow> windowTitled(const std::string& title) {
        auto window = ui::AppWindow::make({100, 100, 400, 300}, windowStyle);
        window->setTitle(title);
        window->setContentView(std::make_shared<ui::FlippedView>());
        return window;
    }
    template <typename V> static std::shared_ptr<V> placed(std::shared_ptr<V> view, ui::Rect frame) {
        view->setFrame(frame);
        return view;
    }

    TerminalKeys keys;
    TerminalDictation hooks;
};

// Follows one window from opening to closing. The three controls differ in what the same key does
// to them, and text typed into the editor before and after shows when the keys leave it and when
// they return.
TEST_F(TerminalRoutingTest, CtrlPOpensTheWindowWhoseOutlineTheKeysWalkAndEscapeGivesTheEditorItsKeysBack) {
    auto window = windowTitled("Terminal test");
    auto toggle = placed(std::make_shared<ui::Switch>(), {20, 20, 40, 20});
    toggle->setAccessibilityLabel("Fix the layout");
    toggle->setIdentifier("fix");
    int applied = 0;
    auto apply = placed(ui::Button::push("Apply", [&](ui::Button&) { ++applied; }), {20, 60, 80, 24});
    auto name = placed(std::make_shared<ui::TextField>(), {20, 100, 200, 22});
    name->setPlaceholderString("Name");
    for (const auto& view : std::vector<std::shared_ptr<ui::View>>{toggle, apply, name})
        window->contentView()->addSubview(view);
    int opened = 0;
    // The routing only calls this hook on Ctrl-P; opening a window is up to the hook. It brings
    // the program to the front and makes the window key, so the keys that follow go there and not
    // to the editor.
    hooks.openSettings = [&] {
        ++opened;
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
    };

    send("x");
    EXPECT_EQ(editorText(), "x");
    EXPECT_FALSE(terminalPanel());

    send("\x10"); // Ctrl-P
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(panelLines(), (Lines{"window \"Terminal test\" 400×300", "switch \"Fix the layout\" off [#fix]",
                                   "button \"Apply\"", "field \"Name\""}));
    // A newly opened window has no marked control; the first Tab marks the first one.
    EXPECT_EQ(marked(), "(none)");
    send("\t");
    EXPECT_EQ(marked(), "> switch \"Fix the layout\" off [#fix]");
    send(" ");
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(marked(), "> switch \"Fix the layout\" on [#fix]");
    send("\t\r");
    EXPECT_EQ(marked(), "> button \"Apply\"");
    EXPECT_EQ(applied, 1);
    send("\x1b[Z"); // Shift-Tab
    EXPECT_EQ(marked(), "> switch \"Fix the layout\" on [#fix]");
    // The two Tabs go from the switch past the button to the field. The space in the text is typed
    // there, while on the switch the same key turned it on.
    send("\t\tHi there");
    EXPECT_EQ(name->stringValue(), "Hi there");
    EXPECT_EQ(marked(), "> field \"Name\" = Hi there");
    EXPECT_EQ(editorText(), "x") << "the editor behind gets nothing";

    send("\x1b");
    EXPECT_TRUE(window->isClosed());
    EXPECT_FALSE(terminalPanel());
    // The "x" from before is still in the editor and "y" joins it, so the time in the window
    // neither changed its text nor left it without the keys.
    send("y");
    EXPECT_EQ(editorText(), "xy");
}

TEST_F(TerminalRoutingTest, CtrlAndAltKeysReachTheProgramsWindowHeldAndTheEditorAsBefore) {
    // The editor: Alt types the key alone, another Ctrl letter nothing.
    send("\x1bx\x01\x1b\x0b");
    // Three keys were sent: Alt-x, Ctrl-A and Ctrl-Alt-K. Only the first types, and it types the
    // plain letter.
    EXPECT_EQ(editorText(), "x");

    // The program's window, watching its keys (as the shortcut recorder does): every modifier held.
    auto window = windowTitled("Keys");
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();
    std::vector<std::pair<std::int64_t, events::EventFlags>> seen;
    const auto token = ui::addLocalMonitor(ui::EventMask::keyDown, [&](const ui::KeyboardEvent& e) {
        // The mask keeps bits 17 to 20 of the flags, so other bits an event may carry cannot upset
        // the comparison below.
        seen.emplace_back(e.keyCode, e.modifierFlags & 0x1E0000);
        return std::optional<ui::KeyboardEvent>{};
    });
    send("\x1b\x0b\x1bK\x01\t\r");
    // The monitor's function writes to a local list by reference, so it has to be removed before
    // the test ends.
    ui::removeLocalMonitor(token);
    using Seen = std::vector<std::pair<std::int64_t, events::EventFlags>>;
    EXPECT_EQ(seen, (Seen{{Keys::k, events::Flags::control | events::Flags::alternate},
                          {Keys::k, events::Flags::alternate | events::Flags::shift},
                          {Keys::a, events::Flags::control},
                          {Keys::tab, events::EventFlags{0}},
                          {Keys::returnKey, events::EventFlags{0}}}));
    EXPECT_EQ(editorText(), "x");
}

// Walks the menu by its marked line. The rows are chosen to cover what the mark must handle: a
// submenu, a separator, a disabled item and an item with a shortcut.
TEST_F(TerminalRoutingTest, CtrlMOpensTheStatusItemsMenuWhichTheArrowsReturnAndEscapeDrive) {
    std::vector<std::string> picked;
    auto pick = [&](ui::MenuItem& item) { picked.push_back(item.title()); };
    auto menu = std::make_shared<ui::Menu>();
    auto pause = std::make_shared<ui::MenuItem>("Pause", nullptr);
    auto durations = std::make_shared<ui::Menu>();
    durations->addItem(std::make_shared<ui::MenuItem>("15 minutes", pick));
    durations->addItem(std::make_shared<ui::MenuItem>("1 hour", pick));
    pause->setSubmenu(durations);
    menu->addItem(pause);
    menu->addItem(ui::MenuItem::separator());
    // It has the same action as the others, so choosing it by mistake would show up in the list of
    // picked titles.
    auto unavailable = std::make_shared<ui::MenuItem>("Unavailable", pick);
    unavailable->setEnabled(false);
    menu->addItem(unavailable);
    menu->addItem(std::make_shared<ui::MenuItem>("Settings…", pick, ","));
    ui::StatusBar::system().statusItem(ui::StatusItem::variableLength)->setMenu(menu);

    // Ctrl-M is written in the form that reports modifiers, because its plain byte is the same as
    // Return's.
    const std::string ctrlM = "\x1b[109;5u", up = "\x1b[A", down = "\x1b[B", right = "\x1b[C",
                      left = "\x1b[D";
    send(ctrlM);
    ASSERT_TRUE(menu->isOpen());
    auto panel = terminalPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->name, "menu");
    EXPECT_EQ(panel->lines, (Lines{"> Pause ▸", "---", "Unavailable  (disabled)", "Settings…  [⌘,]"}));
    // Down passes the separator and the disabled row, and comes round to the top.
    send(down);
    EXPECT_EQ(marked(), "> Settings…  [⌘,]");
    send(down);
    EXPECT_EQ(marked(), "> Pause ▸");
    // Keys that mean nothing to a menu type nothing behind it.
    send("q");
    EXPECT_EQ(editorText(), "");

    // The submenu opens below its row; Left and Escape close it, not the menu.
    send(right + down);
    // Right opens the submenu with its first row marked, and Down moves to the second. The parent
    // row stays in the list without a mark, and the submenu's rows are indented by four more
    // cells.
    EXPECT_EQ(panelLines(), (Lines{"Pause ▸", "    15 minutes", ">     1 hour", "---",
                                   "Unavailable  (disabled)", "Settings…  [⌘,]"}));
    send(left);
    EXPECT_EQ(panelLines().size(), 4u);
    EXPECT_EQ(marked(), "> Pause ▸");
    send("\r");
    EXPECT_EQ(marked(), ">     15 minutes");
    send("\x1b");
    EXPECT_TRUE(menu->isOpen());
    EXPECT_EQ(marked(), "> Pause ▸");
    // The first Return opens the submenu from its parent row and the second takes "15 minutes".
    // Picking an item closes the whole menu, not just the submenu.
    send("\r\r");
    EXPECT_EQ(picked, (Lines{"15 minutes"}));
    EXPECT_FALSE(menu->isOpen());
    EXPECT_FALSE(terminalPanel());

    // Escape closes it; so does Ctrl-M again (F10 in the terminals that send Ctrl-M as Return).
    send(ctrlM + "\x1b");
    EXPECT_FALSE(menu->isOpen());
    send("\x1b[21~");
    EXPECT_TRUE(menu->isOpen());
    send(ctrlM);
    EXPECT_FALSE(menu->isOpen());
    // Up from the first row comes round to the last, so "Settings…" is picked without passing the
    // rows between.
    send(ctrlM + up + "\r");
    EXPECT_EQ(picked, (Lines{"15 minutes", "Settings…"}));
    EXPECT_FALSE(menu->isOpen());
}

// Fixes the order of the outline: the title bar's controls come first, then the content, then the
// popover and the sheet, whose parts are indented under a heading of their own. Both are open at
// once, so neither may hide the other or the window's own lines.
TEST_F(TerminalRoutingTest, TheWindowsOutlineHoldsItsTitleBarItsPopoversAndItsSheet) {
    auto window = windowTitled("Parts");
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    accessory->setView(placed(ui::Button::push("Mode"), {0, 0, 60, 22}));
    window->addTitlebarAccessoryViewController(accessory);
    auto body = placed(std::make_shared<ui::Label>("Body text"), {20, 20, 200, 20});
    auto help = placed(ui::Button::push("Help"), {20, 60, 60, 24});
    window->contentView()->addSubview(body);
    window->contentView()->addSubview(help);
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();

    auto tip = std::make_shared<ui::ViewController>();
    tip->setView(placed(std::make_shared<ui::Label>("Popover text"), {0, 0, 160, 40}));
    auto popover = std::make_shared<ui::Popover>();
    popover->setContentViewController(tip);
    popover->setBehavior(ui::PopoverBehavior::transient);
    ASSERT_TRUE(popover->show(help->bounds(), help, ui::RectEdge::maxY));
    ui::Alert alert;
    alert.messageText = "Delete it?";
    alert.informativeText = "It cannot be undone.";
    alert.addButton("Delete");
    alert.addButton("Cancel");
    alert.beginSheetModal(window);

    EXPECT_EQ(panelLines(),
              (Lines{"window \"Parts\" 400×300", "button \"Mode\"", "text \"Body text\"", "button \"Help\"",
                     "popover", "  text \"Popover text\"", "sheet", "  text \"Delete it?\"",
                     "  text \"It cannot be undone.\"", "  button \"Delete\"", "  button \"Cancel\""}));
    // Line for line what `print window` prints.
    std::string printed;
    // The panel gives separate lines and the outline one text, so a line break is put after each,
    // the last included, before they are compared.
    for (const auto& line : panelLines()) printed += line + "\n";
    EXPECT_EQ(printed, ui::windowOutline(*window));
}

// Here a person answers a sheet: it waits, the marked button moves with Tab and the arrows, Return
// takes it and Escape takes the cancel button; a scripted answer still goes first.
TEST_F(TerminalRoutingTest, ASheetWaitsForTheKeysThatAnswerIt) {
    ui::Alert::setAlertsWaitForUser(true);
    auto window = windowTitled("Parts");
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();
    ui::Alert alert;
    alert.messageText = "Delete it?";
    alert.addButton("Delete");
    alert.addButton("Keep");
    alert.addButton("Cancel");
    std::vector<int> answers;
    // The same alert is shown again on each call, so nothing from an earlier answer may remain,
    // such as where the mark stood.
    auto ask = [&] { alert.beginSheetModal(window, [&](int answer) { answers.push_back(answer); }); };

    ask();
    // Five seconds of simulated time pass, so an answer given by a timer or by default would have
    // arrived.
    platform::dispatch::Scheduler::advance(5);
    EXPECT_TRUE(answers.empty()) << "nothing answers it but the user";
    EXPECT_EQ(marked(), ">   button \"Delete\"");
    send("\t");
    EXPECT_EQ(marked(), ">   button \"Keep\"");
    send("\x1b[D");
    send("\x1b[D");
    // From "Keep" the first Left goes to "Delete" and the second comes round to "Cancel". The
    // Right after this returns to "Delete", which is why Return gives the first button's answer.
    EXPECT_EQ(marked(), ">   button \"Cancel\"");
    send("\x1b[C");
    send("\r");
    EXPECT_EQ(answers, std::vector<int>{ui::Alert::firstButtonReturn});
    EXPECT_FALSE(window->attachedSheet());

    ask();
    EXPECT_EQ(marked(), ">   button \"Delete\"") << "each sheet starts at its first button";
    send("\x1b");
    // Answers count up from the first button's value in the order the buttons were added, so
    // "Cancel", the third, is that value plus 2.
    EXPECT_EQ(answers.back(), ui::Alert::firstButtonReturn + 2);
    EXPECT_TRUE(window->isVisible()) << "Escape answered the sheet and left the window";
    EXPECT_FALSE(window->answerSheet(0)) << "no sheet waits";

    // Scripted answers count buttons from zero: 1 is "Keep". It is taken although alerts are set
    // to wait for the user, and no key is sent.
    ui::Alert::scriptAnswers({1});
    ask();
    platform::dispatch::Scheduler::advance(0);
    EXPECT_EQ(answers.back(), ui::Alert::firstButtonReturn + 1);
}

// An app-modal alert waits for a person as a sheet does, drawn in the pane over the key window: the
// mark goes over its field and its buttons, keys type into the field (shown as dots), Return from
// the field takes the first button, Escape the cancel button; the settings and the menu wait.
TEST_F(TerminalRoutingTest, AModalAlertIsDrawnOverTheKeyWindowAndAnsweredFromItsKeys) {
    ui::Alert::setAlertsWaitForUser(true);
    int settingsOpened = 0;
    hooks.openSettings = [&] { ++settingsOpened; };
    auto window = windowTitled("Parts");
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();
    ui::Alert alert;
    alert.messageText = "History is locked";
    alert.informativeText = "Enter the password.";
    alert.addButton("Open");
    alert.addButton("Cancel");
    alert.addButton("Forgot password…");
    auto field = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, 240, 24});
    field->placeholderString = "Password";
    alert.accessoryView = field;
    alert.initialFirstResponder = field;
    // Keys straight to the routing, inside the alert's loop.
    auto press = [&](const std::string& bytes) {
        auto inputs = keys.feed(bytes);
        for (const auto& input : keys.flush()) inputs.push_back(input);
        for (const auto& input : inputs) EXPECT_TRUE(routeTerminalInput(input, hooks));
    };
    auto& main = platform::dispatch::Queue::main();
    // runModal does not return until the alert is answered, so the keys and checks are queued
    // beforehand and run while it waits. The last key of the task has to answer the alert, or
    // runModal would go on waiting.
    main.asyncAfter(1, [&] {
        EXPECT_EQ(panelLines(),
                  (Lines{"window \"Parts\" 400×300", "alert", "  text \"History is locked\"",
                         "  text \"Enter the password.\"", ">   field \"Password\"", "  button \"Open\"",
                         "  button \"Cancel\"", "  button \"Forgot password…\""}));
        auto panel = terminalPanel();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->name, "alert");
        EXPECT_TRUE(panel->answering);
        // Five characters and three deletes leave "se". The space is typed as text here, and the
        // panel shows a dot for each character left, not the password.
        press("se cr\x7f\x7f\x7f");
        EXPECT_EQ(field->stringValue(), "se");
        EXPECT_EQ(marked(), ">   field \"Password\" = ••");
        press("\x10\x1b[21~"); // Ctrl-P and F10
        // While the alert waits, Ctrl-P must not call the hook and F10 must not open a menu.
        EXPECT_EQ(settingsOpened, 0);
        EXPECT_EQ(ui::Menu::openMenu(), nullptr);
        press("\t");
        EXPECT_EQ(marked(), ">   button \"Open\"");
        press("x");
        EXPECT_EQ(field->stringValue(), "se") << "a button takes no typing";
        // Field and buttons form one ring of four. Shift-Tab goes from "Open" back to the field,
        // and Left from the field comes round to the last button; two Rights then pass the field
        // and reach "Open" again.
        press("\x1b[Z\x1b[D");
        EXPECT_EQ(marked(), ">   button \"Forgot password…\"");
        press("\x1b[C\x1b[C");
        EXPECT_EQ(marked(), ">   button \"Open\"");
        press("\x1b[Z");
        EXPECT_EQ(marked(), ">   field \"Password\" = ••");
        EXPECT_EQ(editorText(), "") << "the editor behind gets nothing";
        press("\r");
    });
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn) << "Return from the field takes the first";
    EXPECT_EQ(field->stringValue(), "se");

    // Tab moves the mark to "Open" first, so the result shows that Escape takes "Cancel" whatever
    // is marked.
    main.asyncAfter(1, [&] { press("\t\x1b"); });
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn + 1) << "Escape takes Cancel";
    EXPECT_FALSE(ui::Alert::waitingModal());
    EXPECT_EQ(marked(), "(none)") << "the window has the keys again";
}

// A sheet's field takes the typing too; where every button would destroy, Escape does nothing.
TEST_F(TerminalRoutingTest, ASheetsFieldTakesTheTypingAndEscapeLeavesAnAllDestructiveSheetWaiting) {
    ui::Alert::setAlertsWaitForUser(true);
    auto window = windowTitled("Parts");
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();
    ui::Alert alert;
    alert.messageText = "Erase?";
    // The flag marks a button as destructive. Both have it, which leaves Escape no harmless button
    // to take.
    alert.addButton("Erase", true);
    alert.addButton("Erase and forget", true);
    auto field = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, 240, 24});
    field->placeholderString = "Password";
    alert.accessoryView = field;
    alert.initialFirstResponder = field;
    std::vector<int> answers;
    alert.beginSheetModal(window, [&](int answer) { answers.push_back(answer); });
    send("ab");
    EXPECT_EQ(field->stringValue(), "ab");
    EXPECT_EQ(marked(), ">   field \"Password\" = ••");
    send("\x1b");
    // Escape has to stop at the sheet: it must neither pick a button nor fall through to the
    // window, where it would mean closing.
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(window->attachedSheet());
    EXPECT_TRUE(window->isVisible()) << "nor did Escape close the window";
    // From the field, two Tabs reach the second button, so the answer is the first button's value
    // plus 1. It also shows that the sheet still takes keys after the ignored Escape.
    send("\t\t\r");
    EXPECT_EQ(answers, std::vector<int>{ui::Alert::firstButtonReturn + 1});
}

} // namespace
} // namespace platform::sim
