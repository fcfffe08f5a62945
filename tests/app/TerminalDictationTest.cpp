/*
 * Drives dictation through the terminal front end and checks what a user of it would see: the keys
 * that stand for a shortcut, the installed tone models, the call status line, and windows drawn as
 * text panels. In the window tests, bytes become key inputs, each is routed with the dictation
 * hooks, and the simulated clock is moved on before the panel is read back. Keys reach the text
 * editor once no panel is up. The desktop, settings and recorder are shared objects, so each test
 * sets the state it depends on first.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/StartupFixture.hpp"
#include "app/TerminalDictation.hpp"
#include "calls/CallRecorder.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TerminalFrontEnd.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "ui/SettingsPageFixture.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Keys = platform::events::Keys;
namespace Flags = platform::events::Flags;

// The runner binds the terminal front end's machine; so does this test.
struct TerminalDictationTest : AppTest {
    // Runs in the constructor, so the terminal's machine is in place before any SetUp.
    TerminalDictationTest() { platform::sim::installTerminalFrontEnd(); }
};

TEST_F(TerminalDictationTest, CtrlRHoldsTheKeysOfEachKindOfShortcut) {
    struct Case {
        const char* mode;
        std::int64_t keyCode;
        std::uint64_t modifiers;
        std::vector<std::int64_t> keys;
    };
    // The order is fixed by the code, not by how the flags are written: command and shift with D
    // give shift, command, D. A combo has no key of its own, hence -1, and a gesture gives no keys
    // even though a key code is stored.
    const Case cases[] = {
        {"modkey", Keys::rightOption, Flags::alternate, {Keys::rightOption}},
        {"modkey", Keys::rightCommand, Flags::command, {Keys::rightCommand}},
        // The chord's modifiers, as their left keys.
        {"combo", -1, Flags::control | Flags::alternate, {Keys::control, Keys::option}},
        // The modifiers first, then the key.
        {"key", Keys::d, Flags::command | Flags::shift, {Keys::shift, Keys::command, Keys::d}},
        {"key", Keys::space, Flags::secondaryFn, {Keys::function, Keys::space}},
        {"gesture", Keys::rightOption, Flags::alternate, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // All three settings are written for every case, so none keeps a value from the case
        // before.
        settings().setVoiceHotkeyMode(c.mode);
        settings().setVoiceHotkeyKeyCode(c.keyCode);
        settings().setVoiceHotkeyModifiers(c.modifiers);
        EXPECT_EQ(TerminalDictation::shortcutKeys(settings()), c.keys);
    }
}

// A file that cannot be read comes back as "(none)", so a failed comparison prints something
// readable.
std::string contents(const fs::path& p) { return platform::system::readFile(p).value_or("(none)"); }

TEST_F(TerminalDictationTest, TheToneSetGoesIntoAnEmptyModelFolderOnly) {
    const fs::path folder = ParakeetEngine::modelDir();
    const fs::path vocabulary = folder / platform::sim::toneVocabularyFile;

    // Nothing there: the set is installed and the log says where.
    fs::remove_all(folder);
    TerminalDictation::prepareModels();
    EXPECT_TRUE(ParakeetEngine::modelInstalled());
    EXPECT_EQ(logCount("установлен тоновый набор в " + folder.string()), 1) << logText();
    // Private, as the program's other folders and files.
    for (const fs::path& made : {folder, folder / platform::sim::tonePreprocessorBundle})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    // The mask leaves just the nine permission bits: 0700 for the folders above, 0600 for this
    // file.
    EXPECT_EQ(fs::status(vocabulary).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A set there already (a real one would be as well) keeps its own files.
    restart();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // prepareModels looks at the folder.
    std::ofstream(vocabulary) << R"({"0": "mine"})";
    TerminalDictation::prepareModels();
    EXPECT_EQ(contents(vocabulary), R"({"0": "mine"})");
    EXPECT_EQ(logCount("тоновый набор"), 0) << logText();

    // A partial folder (a download cut short) is not written over either.
    restart();
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "partial.bin") << "half";
    TerminalDictation::prepareModels();
    // One stray file is enough to stop the installation, yet it does not count as an installed
    // model.
    EXPECT_FALSE(ParakeetEngine::modelInstalled());
    EXPECT_EQ(contents(folder / "partial.bin"), "half");
    EXPECT_FALSE(fs::exists(folder / platform::sim::tonePreprocessorBundle));
    EXPECT_EQ(logCount("лежит неполная модель Parakeet"), 1) << logText();
    fs::remove_all(folder);
}

TEST_F(TerminalDictationTest, TheCallLineShowsTheRecordedTimeThenTheFinishingUntilTheEntryIsStored) {
    VoiceController::shared();
    TerminalDictation::prepareModels();
    auto& recorder = CallRecorder::shared();
    // Answers at once with a fixed text, so no speech engine takes part in storing the call.
    recorder.transcribeChunk = [](std::vector<float>, auto done) { done(std::string("hello")); };
    auto hooks = TerminalDictation::hooks();
    // Status lines on other subjects are dropped, so an empty list means that no call is shown.
    auto callLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : hooks.statusLines())
            if (line.starts_with("call")) out.push_back(line);
        return out;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(callLines(), Lines{});
    EXPECT_FALSE(hooks.callRecording());

    auto& audio = platform::sim::Desktop::current().audio();
    audio.setFeed(platform::sim::builtInMicrophoneUID, platform::sim::spokenFeed("hello"));
    recorder.start();
    // 83 seconds read as 1:23; the extra 0.05 carries the clock safely past the full second.
    platform::dispatch::Scheduler::advance(83.05);
    EXPECT_TRUE(hooks.callRecording());
    EXPECT_EQ(callLines(), Lines{"call 1:23"});
    recorder.stop(CallRecorder::StopReason::user);
    EXPECT_FALSE(hooks.callRecording());
    // Recording is already over here, but the line stays until the entry has been stored, which
    // the next five seconds allow for.
    EXPECT_EQ(callLines(), Lines{"call finishing"});
    platform::dispatch::Scheduler::advance(5);
    EXPECT_EQ(callLines(), Lines{});
    EXPECT_EQ(logCount("звонок: сохранён"), 1) << logText();
}

// The shell launched with the real settings window and the editor in front; the keys go as the
// terminal sends them.
class TerminalWindowsTest : public StartupTest {
  protected:
    using Lines = std::vector<std::string>;
    void SetUp() override {
        StartupTest::SetUp();
        settings().setDidShowWelcome(true);
        // The welcome flag and the real window factory are set before launch, so the start-up
        // already runs with both.
        UiServices::shared().makeSettingsWindow = [] { return makeSettingsWindow(); };
        launch();
        platform::dispatch::Scheduler::advance(1);
        auto& desktop = platform::sim::Desktop::current();
        // Puts an editor in front, so keys that no panel takes have somewhere visible to land.
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
    }
    // Feeds raw terminal bytes through the key parser. The flush hands over whatever the parser
    // still holds, such as a lone escape byte that could have begun a longer sequence. Time moves
    // after each input so that the work it queued runs before the next one.
    void send(const std::string& bytes) {
        auto inputs = keys.feed(bytes);
        for (const auto& input : keys.flush()) inputs.push_back(input);
        for (const auto& input : inputs) {
            platform::sim::routeTerminalInput(input, hooks);
            platform::dispatch::Scheduler::advance(0.05);
        }
    }
    static std::optional<platform::sim::TerminalView::Panel> panel() {
        return platform::sim::terminalPanel();
    }
    // Text of the line that has the focus. A negative focus means that no control is marked, and
    // gives "(none)", as does having no panel.
    static std::string marked() {
        auto shown = panel();
        return shown && shown->focus >= 0 ? shown->lines.at(static_cast<std::size_t>(shown->focus))
                                          : "(none)";
    }
    static bool shows(const std::string& text) {
        auto shown = panel();
        if (!shown) return false;
        for (const auto& line : shown->lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Needs a focused element on the desktop; the editor activated in SetUp provides it.
    static std::string editorText() { return platform::sim::Desktop::current().focusedElement()->text(); }

    platform::sim::TerminalKeys keys;
    // Taken while the fixture is constructed, before SetUp launches the shell.
    platform::ui::TerminalDictationHooks hooks = TerminalDictation::hooks();
};

TEST_F(TerminalWindowsTest,
       CtrlPOpensTheSettingsWindowWhoseKeysWalkAndMoveItsControlsAndEscapeGivesTheEditorBack) {
    // Byte 0x10 is Ctrl-P, P being the sixteenth letter.
    send("\x10");
    auto shown = panel();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "window");
    // A search from position 0 that must return 0 is a prefix test; the height after the × is left
    // open.
    EXPECT_EQ(shown->lines.at(0).rfind("window \"Quorvel\" 608×", 0), 0u) << shown->lines.at(0);
    EXPECT_TRUE(shows("Fix the layout"));
    EXPECT_EQ(marked(), "(none)");

    // Tab walks the controls, the mark with it, up to the title bar's mode switch; an arrow moves
    // its value, and the window takes the full layout with its sidebar.
    std::string first;
    // The limit of 40 makes a missing switch fail the assertion below instead of looping forever.
    for (int i = 0; i < 40 && marked().find("> segmented ") == std::string::npos; ++i) {
        send("\t");
        if (first.empty()) first = marked();
    }
    EXPECT_NE(first, "(none)");
    ASSERT_NE(marked().find("= Basics"), std::string::npos) << marked();
    // The right arrow, moving the switch from Basics to Everything.
    send("\x1b[C");
    EXPECT_NE(marked().find("= Everything"), std::string::npos) << marked();
    EXPECT_TRUE(shows("row \"Switching\" [selected] [#sidebar.switching]"));
    EXPECT_FALSE(shows("Fix the layout"));

    send("\x1b");
    EXPECT_FALSE(panel());
    // With the panel gone the same route leads to the editor, which must receive exactly these two
    // letters and none of the earlier keys.
    send("ok");
    EXPECT_EQ(editorText(), "ok");
}

TEST_F(TerminalWindowsTest, CtrlMShowsTheStatusItemsMenuAndReturnOnItsSettingsRowOpensTheWindow) {
    // 109 is the code of "m" and 5 is one plus 4 for Control. The plain control byte would be
    // 0x0D, the same as Return.
    send("\x1b[109;5u"); // Ctrl-M, as a terminal reports it apart from Return
    auto shown = panel();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "menu");
    EXPECT_TRUE(shows("Settings…  [⌘,]")) << testing::PrintToString(shown->lines);
    // Steps down one row at a time, at most once per line, so a menu without the row cannot hang
    // the test.
    for (std::size_t i = 0; i < shown->lines.size() && marked().find("Settings…") == std::string::npos; ++i)
        send("\x1b[B");
    ASSERT_EQ(marked().rfind("> Settings…", 0), 0u) << marked();
    send("\r");
    shown = panel();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "window");
    EXPECT_EQ(shown->lines.at(0).rfind("window \"Quorvel\" ", 0), 0u);
    // The arrows and Return were used up by the menu; nothing leaked into the editor.
    EXPECT_EQ(editorText(), "");
}

TEST_F(TerminalWindowsTest, WhileTheShortcutRecorderIsUpTheKeysAreRecordedAndEscapeEndsIt) {
    settings().setSimpleMode(false);
    // A known shortcut, ⌃⌥U, lets the end of the test show that cancelling left the stored one
    // alone.
    settings().setCaseChangeKeyCode(platform::events::Keys::u);
    settings().setCaseChangeModifiers(0xC0000);
    settings().setCaseChangeKeyLabel("⌃⌥U");
    send("\x10");
    auto controller = SettingsWindowController::current();
    ASSERT_TRUE(controller);
    controller->show(SettingsSection::snippets);
    platform::dispatch::Scheduler::advance(0.05);
    // The row of that identifier holds the pop-up.
    std::function<platform::ui::PopUpButton*(platform::ui::View&)> popUpIn = [&](platform::ui::View& v) {
        // Depth-first search: the view itself is tried before its children, and the first pop-up
        // found wins.
        if (auto* own = dynamic_cast<platform::ui::PopUpButton*>(&v)) return own;
        for (const auto& sub : v.subviews())
            if (auto* found = popUpIn(*sub)) return found;
        // The cast keeps every return of the lambda the same type, which its deduced return type
        // requires; a bare nullptr would not compile.
        return static_cast<platform::ui::PopUpButton*>(nullptr);
    };
    auto* row = findView(*controller->detail->view(), "case.assign");
    ASSERT_TRUE(row);
    auto* popUp = popUpIn(*row);
    ASSERT_TRUE(popUp);
    // Choosing this item as a user would is what opens the recorder window.
    ASSERT_TRUE(popUp->userSelectItem("Set your own…"));
    platform::dispatch::Scheduler::advance(0.05);
    ASSERT_TRUE(panel());
    EXPECT_EQ(panel()->lines.at(0).rfind("window \"New shortcut\"", 0), 0u) << panel()->lines.at(0);
    // This flag separates the recorder from an ordinary window, where Tab and Return work the
    // controls instead of being recorded.
    EXPECT_TRUE(panel()->keysWatched);

    // Ctrl-Alt-K arms ⌃⌥K; Tab is a key like any other, bare, so the caps go back to the placeholder.
    send("\x1b\x0b");
    // The escape byte in front stands for Alt, and 0x0B is Ctrl-K, K being the eleventh letter.
    EXPECT_TRUE(shows("text \"⌃\""));
    EXPECT_TRUE(shows("text \"K\""));
    EXPECT_TRUE(shows("button \"Assign\""));
    // No line of the panel may say disabled, so Assign can be pressed once a full chord is armed.
    EXPECT_FALSE(shows("[disabled]"));
    send("\t");
    EXPECT_TRUE(shows("press keys"));
    // A bare key is no valid shortcut, so the chord armed before is dropped and Assign is locked
    // again.
    EXPECT_TRUE(shows("button \"Assign\" [disabled]"));
    // Return with ⌥ is recorded too.
    send("\x1b\r");
    EXPECT_TRUE(shows("text \"⌥\""));
    EXPECT_TRUE(shows("text \"⏎\"")) << testing::PrintToString(panel()->lines);

    // Escape ends it: the settings window has the keys again and nothing was written.
    send("\x1b");
    // Asserted, not just expected, because the lines below dereference the panel.
    ASSERT_TRUE(panel());
    EXPECT_EQ(panel()->lines.at(0).rfind("window \"Quorvel\"", 0), 0u) << panel()->lines.at(0);
    EXPECT_FALSE(panel()->keysWatched);
    // The chords tried above were only armed; without Assign, the stored key and label stay as set
    // at the start.
    EXPECT_EQ(settings().caseChangeKeyCode(), platform::events::Keys::u);
    EXPECT_EQ(settings().caseChangeKeyLabel(), "⌃⌥U");
    EXPECT_EQ(editorText(), "");
}

} // namespace
} // namespace quorvel::test
