#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace platform::sim {
namespace {

using Kind = TerminalInput::Kind;

TEST(TerminalKeys, BytesBecomeKeysOfTheUSKeyboard) {
    struct Case {
        std::string bytes;
        std::vector<TerminalInput> inputs;
    };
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
        // Arrows, function keys and Escape type nothing; Alt-x types x.
        {"\x1b[A\x1b[1;5C\x1bOPz", {{Kind::key, Keys::z}}},
        {"\x1bx", {{Kind::key, Keys::x}}},
        // Other control keys and what is not ASCII.
        {"\x01\x1a\xd0\xbf", {}},
    };
    for (const auto& c : cases) {
        TerminalKeys keys;
        EXPECT_EQ(keys.feed(c.bytes), c.inputs) << testing::PrintToString(c.bytes);
    }
}

TEST(TerminalKeys, AnEscapeSequenceSplitAcrossReadsStillTypesNothing) {
    TerminalKeys keys;
    EXPECT_TRUE(keys.feed("\x1b").empty());
    EXPECT_TRUE(keys.feed("[1;").empty());
    EXPECT_EQ(keys.feed("5Da"), (std::vector<TerminalInput>{{Kind::key, Keys::a}}));
}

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
    view.caret = 13; // the end
    view.statusTitle = " RU";
    view.statusHasImage = true;
    for (int i = 0; i < 30; ++i) view.log.push_back("line " + std::to_string(i));
    auto frame = composeTerminalFrame(view, 40, 16);

    ASSERT_EQ(frame.lines.size(), 16u);
    EXPECT_EQ(frame.lines[0], "Quorvel on a simulated desktop · TextEd…");
    EXPECT_EQ(frame.lines[1], "status item: ⌨ RU");
    EXPECT_EQ(frame.lines[3], "  first");
    EXPECT_EQ(frame.lines[4], "  привет ");
    // The caret after the space, in cells, not bytes.
    EXPECT_EQ(frame.caretRow, 4);
    EXPECT_EQ(frame.caretColumn, 9);
    // The newest log lines fill what is left, the help line closes the screen.
    EXPECT_EQ(frame.lines[5].rfind("── log ", 0), 0u);
    EXPECT_EQ(frame.lines[13], "  line 29");
    EXPECT_EQ(frame.lines[6], "  line 22");
    EXPECT_NE(frame.lines[15].find("Ctrl-L"), std::string::npos);
}

TEST(TerminalScreen, LongLinesTabsAndAMissingStatusItem) {
    TerminalView view;
    view.field = "\tab" + std::string(60, 'x');
    view.caret = 2; // after the a
    auto frame = composeTerminalFrame(view, 30, 10);
    EXPECT_EQ(frame.lines[1], "status item: (none yet)");
    // The tab is four cells; the part of the line around the caret is shown.
    EXPECT_EQ(frame.lines[3], "      ab" + std::string(21, 'x'));
    EXPECT_EQ(frame.caretRow, 3);
    EXPECT_EQ(frame.caretColumn, 7);

    view.caret = view.field.size(); // the end of the line
    frame = composeTerminalFrame(view, 30, 10);
    EXPECT_EQ(frame.lines[3], "  " + std::string(26, 'x'));
    EXPECT_EQ(frame.caretColumn, 28);

    view.statusTitle = " EN";
    view.statusVisible = false;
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
    EXPECT_EQ(frame.lines[3], "  text");
    EXPECT_EQ(frame.lines[5], "  newest");
}

TEST(TerminalMicrophone, TheFileOfEachSoundOptionIsCheckedBeforeTheStart) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(std::getenv("HOME")) / "terminal-mic";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path words = folder / "words.wav";
    ToneSpeaker().writeWav("hi", words);
    std::ofstream(folder / "notes.wav") << "not a sound\n";

    EXPECT_EQ(terminalMicrophoneFile({"quorvel", "--sim-terminal"}), std::nullopt);
    EXPECT_EQ(terminalMicrophoneFile({"quorvel", "--sim-terminal", "--mic", words.string()}), words);
    // Each option names its own file.
    const std::vector<std::string> both = {"quorvel", "--mic", words.string(), "--system-audio",
                                           (folder / "missing.wav").string()};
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
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                std::string message = c.message;
                if (message.starts_with("OPTION")) message.replace(0, 6, option);
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            }
        }
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace platform::sim
