/*
 * Plays short command scripts through Runner and checks the number of failures, the text it
 * printed and the state the script left in the process. The play helpers build a Runner on the
 * test's home, hand every start the same layout data, and reset the scheduler when the script is
 * over. The simulated desktop, the defaults, the history and the environment can still be read
 * after a helper returns, until the next script starts afresh, so state is checked before the next
 * play. Failures are matched with their line numbers in the script, so adding a script line shifts
 * the numbers expected after it.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <csignal>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "calls/CallSession.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "history/HistoryEntry.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "layout/LayoutData.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/CrashReporter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "support/AudioFixture.hpp"
#include "tools/sim/Runner.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::scenario {
namespace {

// The count is what Runner::play returned and the output is everything written to the stream,
// failures included. Tests compare both, so that a failure on an unexpected line shows in the
// count even when its text is not looked for.
struct Played {
    int failures;
    std::string output;
};

// The language data of the bundle a start finds, read once for the test program: each start of a
// script's program takes it instead of reading megabytes of the same files again.
void adoptLayoutData() {
    // The key of the cache is the four paths joined, with an empty line for a file that is not
    // found. A start that finds other files therefore gets another entry and not the data of the
    // first bundle.
    std::string files;
    for (const char* name : {"trigrams_ru", "trigrams_en", "words_ru", "words_en"})
        files += LayoutData::dataURL(name).value_or("").string() + "\n";
    static std::map<std::string, std::shared_ptr<const LayoutData>> loaded;
    // Indexing inserts a null pointer for a new key, and the next line loads the data just then.
    // Later starts with the same paths find the pointer set and adopt the same object.
    auto& data = loaded[files];
    if (!data) data = std::make_shared<const LayoutData>(LayoutData::load());
    LayoutData::adopt(data);
}

// Plays under the name "test.sim". Prints and failures are in the output of a quiet run too; tests
// that read what other commands report, such as alerts or clips handed to the history, pass false.
Played play(const std::string& script, bool quiet = true) {
    std::ostringstream out;
    // The test binary's home is already a private temporary folder.
    Runner runner(out, std::getenv("HOME"), quiet);
    // Set before play, since the program's first start happens inside it. The hook runs for the
    // starts a relaunch makes as well.
    runner.beforeStart = adoptLayoutData;
    int failures = runner.play("test.sim", script);
    // Done before the result is returned, so work still scheduled by this script does not run on
    // into the next one.
    platform::dispatch::Scheduler::reset();
    return {failures, out.str()};
}

TEST(Runner, FailedExpectationsAreReportedWithTheirLineAndTheRunGoesOn) {
    // The keys g h b d t n give "привет" on the Russian source. The field is secure, so the
    // program does not correct the text and what the check finds comes from the desktop alone. The
    // script's \b is a backspace, which leaves "приве".
    auto result = play("app com.apple.TextEdit\n"
                       "field secure\n"
                       "source com.apple.keylayout.RussianWin\n"
                       "speed 0\n"
                       "type ghbdtn\n"
                       "expect text ghbdtn\n"
                       "expect source com.apple.keylayout.ABC\n"
                       "type \\b\n"
                       "expect text приве\n"
                       "expect sound nothing\n");
    EXPECT_EQ(result.failures, 3);
    EXPECT_NE(result.output.find("FAIL line 6: expect text ghbdtn: found \"привет\"\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("FAIL line 7: expect source com.apple.keylayout.ABC: found "
                                 "com.apple.keylayout.RussianWin\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("FAIL line 10: expect sound nothing: sounds played: none\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("FAIL line 9"), std::string::npos) << result.output;
}

// The first script leaves a Russian source and a stored number behind; the second expects an empty
// field, the ABC source and no such setting.
TEST(Runner, EveryScriptStartsOnAFreshDesktop) {
    auto& defaults = platform::foundation::UserDefaults::standard();
    ASSERT_EQ(play("app com.apple.TextEdit\nsource com.apple.keylayout.RussianWin\nset answer 42\n").failures,
              0);
    // The defaults are read after the script has ended and still hold what it set. The check
    // belongs before the second play, whose start clears them.
    EXPECT_EQ(defaults.integerForKey("answer"), 42);
    auto result = play("app com.apple.TextEdit\nexpect text \"\"\nexpect source com.apple.keylayout.ABC\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_FALSE(defaults.hasObject("answer"));
}

TEST(Runner, ABadLineStopsTheScriptBeforeItRuns) {
    auto result = play("app com.apple.TextEdit\ntype abc\nfrobnicate\nexpect text nothing\n");
    EXPECT_EQ(result.failures, 1);
    EXPECT_NE(result.output.find("FAIL line 3: unknown command \"frobnicate\"\n"), std::string::npos);
    EXPECT_EQ(result.output.find("line 4"), std::string::npos) << result.output;
}

TEST(Runner, PrintShowsTheFieldTheSourceAndWhatIsNew) {
    // In a password field the program never sees the keys, so the text is the desktop's alone.
    auto result = play("app com.apple.TextEdit\nfield secure\ntype \"a\\tb \"\nprint\nprint\n");
    EXPECT_EQ(result.failures, 0);
    // The text is printed in quotes with its tab written as \t, so the trailing space can be seen.
    // It follows the same escapes as the script line that typed it.
    EXPECT_NE(result.output.find("  text:   \"a\\tb \"\n  source: com.apple.keylayout.ABC\n  sounds: none\n"),
              std::string::npos)
        << result.output;
    // The second print has no log lines left to show.
    EXPECT_NE(result.output.rfind("  log:    none new\n"), std::string::npos) << result.output;
}

// A match by "expect log" moves the starting point past the matched line, while "expect no-log"
// looks at everything since the last print, matched or not. A print moves the starting point for
// both. The source is put back to ABC before the words typed later, so the same keys give Latin
// letters again.
TEST(Runner, ExpectLogLooksOnlyPastThePreviousPrintAndMatch) {
    // Each "ghbdtn " typed on ABC is fixed once, with one "inline-fix" line.
    auto result = play("app com.apple.TextEdit\n"
                       "type \"ghbdtn \"\n"
                       "wait 1\n"
                       "expect log inline-fix: 4→4\n"
                       "expect log inline-fix: 4→4\n" // the one line is taken
                       "expect no-log inline-fix\n"   // but still counts here
                       "source com.apple.keylayout.ABC\n"
                       "type \"ghbdtn \"\n"
                       "wait 1\n"
                       "expect log inline-fix: 4→4\n" // the second fix's line
                       "print\n"
                       "expect log inline-fix\n" // both shown by print
                       "expect no-log inline-fix\n"
                       "source com.apple.keylayout.ABC\n"
                       "type \"hello \"\n"
                       "wait 1\n"
                       "expect log inline-fix\n"); // a word not fixed: only old lines match
    // Four of the 17 lines fail: 5 finds its line already taken, 6 still sees that line, 12 comes
    // after the print, and 17 follows a word that was not fixed.
    EXPECT_EQ(result.failures, 4) << result.output;
    const char* expected[] = {
        "FAIL line 5: expect log inline-fix: 4→4: no new log line contains it (",
        "FAIL line 6: expect no-log inline-fix: found the log line \"inline-fix: 4→4",
        ("FAIL line 12: expect log inline-fix: no new log line contains it (0 since the previous print or "
         "expect log); an earlier one does: \"inline-fix: 4→4"),
        "FAIL line 17: expect log inline-fix: no new log line contains it (",
    };
    for (const char* line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    // These lines hold: 4 and 10 each match a fresh fix, and 13 passes because the print before it
    // put the old lines out of view.
    for (const char* line : {"FAIL line 4", "FAIL line 10", "FAIL line 13"})
        EXPECT_EQ(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(Runner, ExpectLogMatchesLinesInTheirOrder) {
    // The word is fixed at its fourth letter; at its Space the detector keeps what is there by then.
    const std::string typed = "app com.apple.TextEdit\ntype \"ghbdtn \"\nwait 1\n";
    auto result = play(typed + "expect log inline-fix: 4→4\nexpect log авто молчит: детектор keep (len 6\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    result = play(typed + "expect log авто молчит: детектор keep (len 6\nexpect log inline-fix: 4→4\n");
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(result.output.find(
                  "FAIL line 5: expect log inline-fix: 4→4: no new log line contains it (0 since the "
                  "previous print or expect log); an earlier one does: \"inline-fix: 4→4"),
              std::string::npos)
        << result.output;
}

// Answers count buttons from 1: in this alert 1 is Stay and 2 is Quit. An answer has to be
// scripted before the line that brings up the alert.
TEST(Runner, AQuitEndsTheScriptAndOnlyItsCheckMayFollow) {
    auto result = play("answer 2\n"
                       "click status\n"
                       "menu pick Quit\n"
                       "expect quit 0\n"
                       "type abc\n"
                       "print\n");
    EXPECT_EQ(result.failures, 1);
    EXPECT_NE(
        result.output.find("FAIL line 5: type abc: the program has quit; this line and the 1 after it are "
                           "not played\n"),
        std::string::npos)
        << result.output;

    // Stay keeps it running, so a check that it quit fails; a second answer that no alert took too.
    result = play("answer 1\nanswer 2\nclick status\nmenu pick Quit\nexpect quit\n", false);
    EXPECT_EQ(result.failures, 2);
    EXPECT_NE(
        result.output.find("  alert: \"Quit Quorvel?\", answered \"Stay\"\n    \"Then the layout is on you "
                           "again"),
        std::string::npos)
        << "the informative text follows, indented: " << result.output;
    EXPECT_NE(result.output.find("FAIL line 5: expect quit: the program is still running\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("FAIL line 2: 1 scripted answer(s) left: no alert came for them\n"),
              std::string::npos)
        << result.output;
}

// An alert with nothing scripted takes its first button, but one that comes straight back after it
// (the unlock dialog after each wrong password) stops the script, naming it, instead of spinning.
TEST(Runner, AnUnscriptedAlertThatComesStraightBackStopsTheScript) {
    // The first answer fills two fields with the same password to set the lock. The single "wrong"
    // is used up by the first dialog, the second takes its first button unscripted, and the third
    // coming straight back stops the script.
    auto result = play("answer 1 with \"secret123\", \"secret123\"\n"
                       "history lock\n"
                       "answer 1 with \"wrong\"\n"
                       "open history\n"
                       "expect text \"never looked at\"\n",
                       false);
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(result.output.find("FAIL line 4: open history: the alert \"History is locked\" came back at "
                                 "once after taking its first button with no answer scripted"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("script an `answer` for it"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("  alert: \"History is locked\", shown again: aborted\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("> expect text"), std::string::npos)
        << "the script stopped: " << result.output;

    // Answered each time, the dialog comes back as often as the script says, and the right password opens.
    result = play("answer 1 with \"secret123\", \"secret123\"\n"
                  "history lock\n"
                  "answer 1 with \"wrong\"\n"
                  "answer 1 with \"wrong again\"\n"
                  "answer 1 with \"secret123\"\n"
                  "open history\n"
                  "expect window-open Dictation and clipboard history\n");
    EXPECT_EQ(result.failures, 0) << result.output;
}

TEST(Runner, MenuCommandsSayWhatIsWrong) {
    auto result = play("menu pick Quit\n"
                       "click status\n"
                       "menu pick Nothing like it\n"
                       "click status\n"
                       "menu pick Do not disturb\n"
                       "menu pick Microphone > Default (system) > More\n"
                       "menu pick \"Quorvel \"\n"
                       "expect menu-row Resume now\n"
                       "expect no-menu-row Auto-switch\n"
                       "expect status \" RU\"\n");
    const char* expected[] = {
        "FAIL line 1: menu pick Quit: no menu is open (click status first)\n",
        "FAIL line 3: menu pick Nothing like it: the open menu has no row \"Nothing like it\"\n",
        "FAIL line 5: menu pick Do not disturb: the row opens a submenu: pick one of its items (TITLE > "
        "ITEM)\n",
        "FAIL line 6: menu pick Microphone > Default (system) > More: \"Microphone > Default (system)\" has "
        "no "
        "submenu\n",
        "FAIL line 8: expect menu-row Resume now: no row contains it",
        "FAIL line 9: expect no-menu-row Auto-switch: found the row \"Auto-switch\"\n",
        "FAIL line 10: expect status \" RU\": found \" EN\"\n",
    };
    // The header row is disabled; it starts with the program's name.
    EXPECT_NE(result.output.find("FAIL line 7: menu pick \"Quorvel \": the open menu has no row"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.failures, 8) << result.output;
    for (const char* line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(Runner, AudioCommandsSayWhatIsWrong) {
    auto result = play("device remove nobody\n"
                       "device add input BuiltInMicrophoneDevice Again\n"
                       "device default output BuiltInMicrophoneDevice\n"
                       "device default input nobody\n"
                       "mic nobody zeros\n"
                       "mic BuiltInSpeakerDevice zeros\n"
                       "mic wav no-such-take.wav\n"
                       "expect volume output 20\n"
                       "device remove BuiltInSpeakerDevice\n"
                       "expect volume output 50\n"
                       "device remove BuiltInMicrophoneDevice\n"
                       "mic zeros\n"
                       "expect volume input 50\n");
    const char* expected[] = {
        "FAIL line 1: device remove nobody: no device has the UID \"nobody\"\n",
        "FAIL line 2: device add input BuiltInMicrophoneDevice Again: a device with the UID "
        "\"BuiltInMicrophoneDevice\" is plugged in already\n",
        "FAIL line 3: device default output BuiltInMicrophoneDevice: no output device has the UID "
        "\"BuiltInMicrophoneDevice\"\n",
        "FAIL line 4: device default input nobody: no input device has the UID \"nobody\"\n",
        "FAIL line 5: mic nobody zeros: no input device has the UID \"nobody\"\n",
        "FAIL line 6: mic BuiltInSpeakerDevice zeros: no input device has the UID \"BuiltInSpeakerDevice\"\n",
        "FAIL line 7: mic wav no-such-take.wav: no file \"no-such-take.wav\"\n",
        "FAIL line 8: expect volume output 20: found 50%\n",
        "FAIL line 10: expect volume output 50: the default output has no volume that can be read\n",
        "FAIL line 12: mic zeros: there is no default input\n",
        "FAIL line 13: expect volume input 50: the default input has no volume that can be read\n",
    };
    EXPECT_EQ(result.failures, 11) << result.output;
    for (const char* line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(Runner, AudioCommandsChangeTheMachine) {
    using Kind = platform::sim::AudioFeed::Kind;
    struct Case {
        const char* script;
        const char* uid; // whose feed is looked at
        Kind feed;
    };
    // The last two rows play the same script and look at different microphones: the one made
    // default gets the zeros, and the built-in one keeps the noise floor it started with.
    const Case cases[] = {
        {"mic zeros\n", "BuiltInMicrophoneDevice", Kind::zeros},
        {"mic none\n", "BuiltInMicrophoneDevice", Kind::none},
        {"mic tones hello\n", "BuiltInMicrophoneDevice", Kind::generator},
        {"device add input usb USB Mic\nmic usb noise 0.1\n", "usb", Kind::noise},
        // The default input is looked up when the line runs.
        {"device add input usb USB Mic\ndevice default input usb\nmic zeros\n", "usb", Kind::zeros},
        {"device add input usb USB Mic\ndevice default input usb\nmic zeros\n", "BuiltInMicrophoneDevice",
         Kind::noiseFloor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = play(c.script);
        EXPECT_EQ(result.failures, 0) << result.output;
        // The desktop read here is still the one the script ran on; the next pass of the loop
        // replaces it.
        EXPECT_EQ(platform::sim::Desktop::current().audio().feed(c.uid).kind, c.feed);
    }

    auto result = play("mic tones hi\n");
    auto feed = platform::sim::Desktop::current().audio().feed("BuiltInMicrophoneDevice");
    // A fatal check, because calling an empty std::function below would throw.
    ASSERT_TRUE(feed.generator);
    EXPECT_EQ(feed.generatorRate, 16000);
    // The tones play once: then the generator says it has ended.
    std::vector<float> chunk(16000 * 3);
    std::size_t first = feed.generator(chunk);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, chunk.size());
    EXPECT_EQ(feed.generator(chunk), 0u);

    // "ask no" leaves the permission undecided and fixes the reply to the prompt. The
    // authorization therefore reads 0, not determined, although the coming answer is already known
    // to be no.
    result =
        play("permission microphone ask no\ndevice add output dac Desk Speakers\ndevice default output dac\n"
             "expect volume output 50\nprint audio\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    auto& audio = platform::sim::Desktop::current().audio();
    EXPECT_EQ(audio.microphoneAuthorization(), 0);
    EXPECT_FALSE(audio.microphonePromptAnswer());
    // The default is kept as a device id, so the UID from the script has to be looked up before
    // the two can be compared.
    EXPECT_EQ(audio.defaultOutput(), audio.deviceWithUID("dac")->id);
    EXPECT_NE(result.output.find("default output: dac, volume 50%\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("microphone permission: not determined, a prompt is answered no"),
              std::string::npos)
        << result.output;
}

TEST(Runner, TheEnvironmentAndTheModelsLastForOneScript) {
    namespace fs = std::filesystem;
    const std::string variable = "QUORVEL_SIM_TEST_VARIABLE";
    // The quotes keep the space in the value. The second "whisper says" has no "after", so its
    // duration must be 0 and not the 1.5 of the line before.
    auto result = play("env " + variable +
                       " \"a b\"\nmodel parakeet tone\nmodel whisper base\n"
                       "whisper says Hello. after 1.5\nwhisper says Bye.\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_EQ(platform::foundation::ProcessInfo::environment(variable), "a b");
    EXPECT_TRUE(ParakeetEngine::modelInstalled());
    EXPECT_TRUE(fs::is_regular_file(*ModelPaths::modelPath("base")));
    // The installed runtime is reached through its base type. A cast that succeeds tells that the
    // scripted runtime is in place, and the same cast further down must give null.
    auto runtime =
        std::dynamic_pointer_cast<platform::whisper::ScriptedRuntime>(platform::whisper::installedRuntime());
    ASSERT_TRUE(runtime);
    // The latest line is what the next recognition answers.
    auto script = runtime->script();
    ASSERT_EQ(script.segments.size(), 1u);
    EXPECT_EQ(script.segments[0].text, "Bye.");
    EXPECT_EQ(script.duration, 0);

    // The next script sets no variable and no whisper model, yet the first script's must be gone.
    // It is the fresh start that takes them away, not a command.
    result = play("model parakeet none\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_FALSE(platform::foundation::ProcessInfo::environment(variable));
    EXPECT_FALSE(ParakeetEngine::modelInstalled());
    EXPECT_FALSE(fs::exists(*ModelPaths::modelPath("base")));
    EXPECT_FALSE(
        std::dynamic_pointer_cast<platform::whisper::ScriptedRuntime>(platform::whisper::installedRuntime()));

    // A set installed and taken away again in one script.
    result = play("model parakeet tone\nmodel parakeet none\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_FALSE(ParakeetEngine::modelInstalled());
}

// Three scripts: keys held at the end of a script are still down afterwards, released keys and
// their modifiers go up, and wrong holds and releases are reported.
TEST(Runner, HeldKeysStayDownUntilReleased) {
    namespace Flags = platform::events::Flags;
    auto result = play("hold rightopt\nhold a +cmd\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    // Each script has a desktop of its own.
    auto keyboard = []() -> platform::sim::Keyboard& { return platform::sim::Desktop::current().keyboard(); };
    // Key code 0 is the A key.
    EXPECT_TRUE(keyboard().isDown(0));
    // The mask picks two bits and both must be set: the one for the right-hand Option key and the
    // one for Command that came with "a +cmd".
    EXPECT_EQ(keyboard().heldFlags() & (Flags::deviceRightAlternate | Flags::command),
              Flags::deviceRightAlternate | Flags::command);

    // The key is held by name and released by number: 61 is the key code of the right Option key.
    // Releasing it must also let go of the Command added to its hold, so both flags read 0.
    result = play("app com.apple.TextEdit\nhold rightopt +cmd\nrelease 61\nhold a\nrelease a\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_EQ(keyboard().heldFlags() & (Flags::alternate | Flags::command), 0u);
    EXPECT_FALSE(keyboard().isDown(0));
    // The modifier key went through the pipeline as flags-changed events, as the system sends it.
    auto delivered = platform::sim::Desktop::current().events().delivered();
    // The delivered events are searched for the key and the type together, as other keys of this
    // script produced events too.
    EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(), [](const auto& d) {
        return d.type == platform::events::EventType::flagsChanged && d.keyCode == 61;
    }));

    result = play("release rightopt\nhold a\nhold a\nhold shift\nhold b +shift\nrelease b\n"
                  "expect text \"\"\n");
    EXPECT_EQ(result.failures, 3) << result.output;
    for (const char* line : {"FAIL line 1: release rightopt: rightopt is not held (hold it first)\n",
                             "FAIL line 3: hold a: a is held already\n", "FAIL line 7: expect text"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    // Shift was down before b's hold: it stays down after b goes up.
    EXPECT_TRUE(keyboard().isDown(platform::events::Keys::shift));
}

// A WAV of a 440 Hz tone, at 48 kHz in two channels, in the test's home.
std::filesystem::path toneWav(const std::string& name, double seconds) {
    namespace audio = platform::audio;
    auto path = std::filesystem::path(std::getenv("HOME")) / name;
    auto file = audio::AudioFile::openForWriting(path, audio::CommonFormat::pcmFormatInt16, 48000, 2);
    // The fraction of a frame is dropped: 1.0 second gives 48000 frames.
    auto frames = static_cast<std::uint32_t>(seconds * 48000);
    auto buffer = audio::PCMBuffer::make(file->processingFormat(), frames);
    buffer->setFrameLength(frames);
    // Both channels get the same wave. The samples are written as floats although the file holds
    // 16-bit integers, because the buffer has the file's processing format and the conversion
    // belongs to the write.
    for (std::uint32_t channel = 0; channel < 2; ++channel)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[channel][i] =
                0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    file->write(*buffer);
    // Closed before the path is handed out, so a script that reads the file finds it complete.
    file->close();
    return path;
}

TEST(Runner, TheHistoryCommandsUseTheStore) {
    auto wav = toneWav("runner-take.wav", 1.0);
    auto result = play("set voiceSaveAudio true\n"
                       "history add dictation \"see you\" audio \"" +
                           wav.string() +
                           "\"\n"
                           "history add call \"weekly sync\" from Standup\n"
                           "history add dictation \"no clip\" audio missing.wav\n"
                           "print history\n"
                           "expect history see you\n"
                           "expect history see\n"
                           "expect no-history sync\n",
                       false);
    EXPECT_EQ(result.failures, 3) << result.output;
    const char* expected[] = {
        "  handed to the history: dictation \"see you\", a clip of 1.0 s\n",
        "  handed to the history: call \"weekly sync\" from \"Standup\", no audio\n",
        "FAIL line 4: history add dictation \"no clip\" audio missing.wav: cannot read the audio \"missing.wav\"",
        ("  history 1: dictation, audio yes, wave 64: \"see you\"\n"
         "  history 2: call from \"Standup\", audio no, wave 0: \"weekly sync\"\n"),
        "FAIL line 7: expect history see: no entry is \"see\"; the last is \"weekly sync\"\n",
        "FAIL line 8: expect no-history sync: the history holds \"weekly sync\"\n",
    };
    for (const char* line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    // The entries are the store's, the clip the clip store's.
    auto entries = VoiceHistory::shared().all();
    // Fatal, since the lines below index both entries. They come in the order they were added: the
    // dictation with its clip, then the call.
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries[0].audio);
    EXPECT_TRUE(VoiceClips::exists(*entries[0].audio));
    EXPECT_EQ(entries[1].kind, HistoryKind::call);
    EXPECT_EQ(entries[1].app, "Standup");

    // Every script starts with an empty history.
    result = play("print history\nexpect history see you\n");
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(result.output.find("  history: empty\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("FAIL line 2: expect history see you: the history is empty\n"),
              std::string::npos)
        << result.output;
}

// An import reads its audio through the file layer, which refuses what it cannot read in reason
// when it opens it: a pipe ends at once rather than waiting for a writer, and nothing of the import
// reaches the history or the clip store.
TEST(Runner, AnImportOfAudioThatCannotBeReadEndsAtOnceAndAddsNothing) {
    const std::filesystem::path home = std::getenv("HOME");
    const std::filesystem::path pipe = home / "runner-import-pipe.wav";
    // A pipe left by an earlier run would make mkfifo fail, because the name would already exist.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::filesystem::path oneHertz = home / "runner-import-one-hertz.wav";
    // A rate of 1 Hz with 3200 bytes both stated and held: the length is honest, so the rate alone
    // must be the reason for the refusal.
    quorvel::test::audio::writeStatedWav(oneHertz, 1, 3200, 3200);

    struct Row {
        std::filesystem::path file;
        std::string because;
    };
    // One file is refused for what it is and the other for what its header says. Both go through
    // the same script and must leave the same nothing behind.
    for (const Row& row : {Row{pipe, "it isn\u2019t a regular file (a pipe, a device or a socket)."},
                           Row{oneHertz, "its sample rate of 1 Hz is outside the rates that can be read"}}) {
        SCOPED_TRACE(row.file.string());
        // Saving of audio is switched on, so the empty clip store checked below means something:
        // an import that went through would have left a clip there.
        auto result = play("set voiceSaveAudio true\n"
                           "history add imported \"the lecture\" from \"lecture.wav\" audio \"" +
                               row.file.string() + "\"\nprint history\n",
                           false);
        EXPECT_EQ(result.failures, 1) << result.output;
        const std::string failure = "FAIL line 2: history add imported \"the lecture\" from \"lecture.wav\" "
                                    "audio \"" +
                                    row.file.string() + "\": cannot read the audio \"" + row.file.string() +
                                    "\": ";
        // The position is kept so that the reason is looked for after this failure and not
        // elsewhere in the output. The reason is matched separately because text may follow it.
        const auto at = result.output.find(failure);
        ASSERT_NE(at, std::string::npos) << result.output;
        EXPECT_NE(result.output.find(row.because, at), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("handed to the history"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("  history: empty\n"), std::string::npos) << result.output;
        EXPECT_TRUE(VoiceHistory::shared().all().empty());
        EXPECT_EQ(VoiceClips::totalBytes(), 0u);
    }
    // Both files lie in the home that the tests of this program share, so they are taken away
    // again.
    std::filesystem::remove(pipe);
    std::filesystem::remove(oneHertz);
}

TEST(Runner, ARelaunchIsANewProcessOnTheSameMachine) {
    const std::string variable = "QUORVEL_SIM_RELAUNCH_VARIABLE";
    // The script gives the old process state to lose and state to keep. The retention of 30
    // minutes is 1800 seconds: at the last history checks "older" is at least 1000 + 900 = 1900
    // seconds old and gone, while "newer" is about 900 seconds old and stays. The pause is
    // overwritten in the defaults but not in the running program, so Resume now shows before the
    // relaunch and not after it.
    auto result = play("app com.apple.TextEdit\n"
                       "source com.apple.keylayout.RussianWin\n"
                       "type \"ghbdtn \"\n"
                       "set voiceHistoryMinutes 30\n"
                       "set voiceHoldMode hold\n"
                       "env " +
                           variable +
                           " kept\n"
                           "model parakeet tone\n"
                           "whisper says Hi.\n"
                           "history add dictation older\n"
                           "wait 1000\n"
                           "history add dictation newer\n"
                           "click status\n"
                           "menu pick Do not disturb > 15 minutes\n"
                           // Behind the running program's back: it goes on with what it has in memory.
                           "set pausedUntil 0\n"
                           "expect menu-row Resume now\n"
                           "menu close\n"
                           "relaunch\n"
                           // The second start's line.
                           "expect log launched;\n"
                           "expect log launched;\n"
                           "expect text привет \n"
                           "expect source com.apple.keylayout.RussianWin\n"
                           // The new process reads the setting; the retention is the profile's too.
                           "expect no-menu-row Resume now\n"
                           "menu close\n"
                           "wait 900\n"
                           "expect no-history older\n"
                           "expect history newer\n"
                           // The new process recognises with the tone set the script installed.
                           "mic tones hi\n"
                           "hold rightopt\n"
                           "wait 3\n"
                           "release rightopt\n"
                           "wait 3\n"
                           "expect history hi\n",
                       false);
    // The second "expect log launched;" needs a second such line in the log, as the first one is
    // used up by the line before it.
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_NE(result.output.find("  the program quit with status 0\n  started again on the same profile\n"),
              std::string::npos)
        << result.output;
    // What the script put into the process is there for the new one too.
    EXPECT_EQ(platform::foundation::ProcessInfo::environment(variable), "kept");
    EXPECT_TRUE(ParakeetEngine::modelInstalled());
    EXPECT_TRUE(
        std::dynamic_pointer_cast<platform::whisper::ScriptedRuntime>(platform::whisper::installedRuntime()));
    // The setting is still in the defaults after the relaunch, which clears nothing there; a new
    // script would.
    EXPECT_EQ(platform::foundation::UserDefaults::standard().integerForKey("voiceHistoryMinutes"), 30);

    // A quit ends the script: a relaunch after it is not played.
    result = play("answer 2\nclick status\nmenu pick Quit\nrelaunch\n");
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(result.output.find("FAIL line 4: relaunch: the program has quit; this line is not played\n"),
              std::string::npos)
        << result.output;
}

// System Settings' shortcuts: a fresh machine's table, changed as a person would change it there.
TEST(Runner, SystemShortcutsAreListedByIdAndChangedAsInSystemSettings) {
    auto result = play("print system-shortcuts\n"
                       "system-shortcut 64 off\n"
                       "system-shortcut 200 j +ctrl +cmd\n"
                       "system-shortcut 33 down +ctrl +opt +fn\n"
                       "system-shortcut 300 on\n"
                       "print system-shortcuts\n");
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(
        result.output.find("FAIL line 5: system-shortcut 300 on: System Settings have no shortcut 300\n"),
        std::string::npos)
        << result.output;
    // The table before the changes, matched as one block so that the order by id is checked as
    // well.
    const std::string fresh = "  system-shortcut 32: on, key 126, mask 0x840000, Mission Control\n"
                              "  system-shortcut 33: on, key 125, mask 0x840000, окна программы\n"
                              "  system-shortcut 60: on, key 49, mask 0x40000, переключение раскладки\n"
                              "  system-shortcut 61: on, key 49, mask 0xc0000, переключение раскладки\n"
                              "  system-shortcut 64: on, key 49, mask 0x100000, Spotlight\n"
                              "  system-shortcut 65: on, key 49, mask 0x180000, поиск в Finder\n"
                              "  system-shortcut 79: off, key 65535, mask 0x0, a macOS system function\n";
    // The masks are sums of modifier bits: Control 0x40000, Option 0x80000, Command 0x100000 and
    // fn 0x800000. Control with Command gives 0x140000 for 200, and Control, Option and fn give
    // 0x8c0000 for 33. Switching 64 off leaves its key and mask as they were.
    const std::string changed = "  system-shortcut 32: on, key 126, mask 0x840000, Mission Control\n"
                                "  system-shortcut 33: on, key 125, mask 0x8c0000, окна программы\n"
                                "  system-shortcut 60: on, key 49, mask 0x40000, переключение раскладки\n"
                                "  system-shortcut 61: on, key 49, mask 0xc0000, переключение раскладки\n"
                                "  system-shortcut 64: off, key 49, mask 0x100000, Spotlight\n"
                                "  system-shortcut 65: on, key 49, mask 0x180000, поиск в Finder\n"
                                "  system-shortcut 79: off, key 65535, mask 0x0, a macOS system function\n"
                                "  system-shortcut 200: on, key 38, mask 0x140000, a macOS system function\n";
    const auto first = result.output.find(fresh);
    EXPECT_NE(first, std::string::npos) << result.output;
    // The search starts after the first table, so the changed table must come from the second
    // print.
    EXPECT_NE(result.output.find(changed, first + fresh.size()), std::string::npos) << result.output;
}

// A kill ends the program where it stands: no quit, and until relaunch only the lines that need no
// running program play; relaunch then only starts it, with what the script put into the process.
TEST(Runner, AKillEndsTheProgramAndRelaunchOnlyStartsIt) {
    const std::string variable = "QUORVEL_SIM_KILL_VARIABLE";
    // The typed text shows who was running. The first word is corrected, the one typed after the
    // kill stays "ghbdtn", and the one after the relaunch is corrected again. The text field
    // belongs to the desktop, so its contents outlive the program. The tones at the end check that
    // the model and the hold setting serve the new process too.
    auto result = play("app com.apple.TextEdit\n"
                       "set voiceHoldMode hold\n"
                       "env " +
                           variable +
                           " kept\n"
                           "model parakeet tone\n"
                           "type \"ghbdtn \"\n"
                           "wait 1\n"
                           "kill\n"
                           "expect quit\n"
                           "click status\n"
                           "history add dictation lost\n"
                           "kill\n"
                           "print status\n"
                           // Nobody corrects what is typed while the program is gone.
                           "source com.apple.keylayout.ABC\n"
                           "type \"ghbdtn \"\n"
                           "expect text \"привет ghbdtn \"\n"
                           "relaunch\n"
                           "expect log launched;\n"
                           "expect log launched;\n"
                           "type \"ghbdtn \"\n"
                           "expect text \"привет ghbdtn привет \"\n"
                           "mic tones hi\n"
                           "hold rightopt\n"
                           "wait 3\n"
                           "release rightopt\n"
                           "wait 3\n"
                           "expect history hi\n",
                       false);
    EXPECT_EQ(result.failures, 4) << result.output;
    const std::string refused =
        ": the program was killed and does not run (relaunch starts it again); this line is not played\n";
    // The elements are made std::string one by one because a braced list in a range-for needs a
    // single type; a bare literal among them would not compile.
    for (const std::string& line :
         {std::string("  the program was killed (kill -9)\n"),
          std::string("FAIL line 8: expect quit: the program was killed: it did not quit\n"),
          "FAIL line 9: click status" + refused, "FAIL line 10: history add dictation lost" + refused,
          "FAIL line 11: kill" + refused, std::string("  status: (no status item)\n"),
          std::string("> relaunch\n  started again on the same profile\n")})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    // A relaunch of a running program reports a quit first. Here there was nothing left to quit,
    // so that line must be absent.
    EXPECT_EQ(result.output.find("the program quit"), std::string::npos) << result.output;
    EXPECT_EQ(platform::foundation::ProcessInfo::environment(variable), "kept");
}

// What a call killed mid-way leaves in the calls folder: its record as the recording wrote it and a
// segment holding its whole fragments.
TEST(Runner, PrintCallsShowsTheRecordsAndTheSecondsEachSegmentReads) {
    // The click with Option starts the recording. The kill after 6 seconds gives the program no
    // chance to close the call, and the two prints show the folder before and after.
    auto result = play("app com.example.callwick Callwick\n"
                       "model parakeet tone\n"
                       "print calls\n"
                       "mic tones good afternoon everyone\n"
                       "click status +opt\n"
                       "wait 6\n"
                       "kill\n"
                       "print calls\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    // The first listing must be empty, so that what is found after it comes from this recording.
    const auto first = result.output.find("> print calls\n  calls: none\n");
    ASSERT_NE(first, std::string::npos) << result.output;
    const std::string segment = "\n    seg-0001.m4a: ";
    const auto listed = result.output.find(segment, first + 1);
    ASSERT_NE(listed, std::string::npos) << result.output;
    // Searching backwards from the segment finds the line of the call it belongs to. The text
    // between the two is the record, without the segment's own line.
    const auto record = result.output.rfind("  call ", listed);
    ASSERT_NE(record, std::string::npos) << result.output;
    const auto recordLine = result.output.substr(record, listed - record);
    EXPECT_NE(recordLine.find(": recording, app \"Callwick\", "), std::string::npos) << recordLine;
    EXPECT_NE(recordLine.find(", segments seg-0001.m4a"), std::string::npos) << recordLine;
    // The number of seconds follows the segment's name directly, and stod stops at the first
    // character that is not part of it.
    const double seconds = std::stod(result.output.substr(listed + segment.size()));
    // The call ran for 6 seconds, so no more than that can be read. Up to 1.5 seconds may be gone
    // from the end, because a fragment that was not yet written whole at the kill is lost.
    EXPECT_GE(seconds, 4.5) << result.output;
    EXPECT_LE(seconds, 6.0) << result.output;
    EXPECT_EQ(result.output.find(", torn", listed), std::string::npos) << result.output;

    // The folder is as the kill left it.
    std::vector<std::filesystem::path> calls;
    for (const auto& entry : std::filesystem::directory_iterator(CallSession::callsDirectory()))
        calls.push_back(entry.path());
    ASSERT_EQ(calls.size(), 1u);
    const auto session = CallSession::load(calls[0]);
    ASSERT_TRUE(session);
    // The record still says recording, as nothing had the chance to write a later state.
    EXPECT_EQ(session->state, CallSession::State::recording);
    EXPECT_EQ(session->segments, std::vector<std::string>{"seg-0001.m4a"});
}

TEST(Runner, TheBannerIsReadAndPressedAsAPersonWould) {
    // Dictation on the chord of the main switch: the clash banner comes two seconds after the start.
    auto result = play("set voiceHotkeyMode \"combo\"\n"
                       "set voiceHotkeyKeyCode -1\n"
                       "set voiceHotkeyMods 655360\n"
                       "expect banner One key\n"
                       "wait 3\n"
                       "print banner\n"
                       "expect banner One key\n"
                       "expect banner another key\n"
                       "expect no-banner\n"
                       "expect banner Two keys\n"
                       "banner press \"Open\"\n"
                       "banner press \"Open settings\"\n"
                       "expect log баннер: нажата кнопка 0\n"
                       "expect no-banner\n"
                       "print banner\n"
                       "banner press \"Open settings\"\n");
    EXPECT_EQ(result.failures, 5) << result.output;
    const char* expected[] = {
        "FAIL line 4: expect banner One key: no banner is shown\n",
        "  banner:  \"One key, two actions\"\n"
        "  body:    \"The same shortcut runs fixing a word (manual hotkey) and voice typing.",
        "  actions: \"Open settings\" (coral)\n  auto-dismiss: none\n",
        "FAIL line 9: expect no-banner: the banner \"One key, two actions\" is shown\n",
        "FAIL line 10: expect banner Two keys: the banner shows \"One key, two actions\": \"The same",
        "FAIL line 11: banner press \"Open\": the banner has no action \"Open\" (its actions: \"Open "
        "settings\")\n",
        "> print banner\n  banner: none\n",
        "FAIL line 16: banner press \"Open settings\": no banner is shown\n",
    };
    for (const char* line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// The links opened count from the previous print on, as the sounds and the log lines do.
TEST(Runner, ExpectOpenedLooksAtTheLinksSinceThePreviousPrint) {
    auto result = play("app com.example.callwick Callwick\n"
                       "model parakeet tone\n"
                       "permission system-audio denied\n"
                       "click status +opt\n"
                       "wait 0.5\n"
                       "expect opened Privacy_AudioCapture\n"
                       "banner press \"Open Settings\"\n"
                       "expect opened Privacy_AudioCapture\n"
                       "expect opened Privacy_Microphone\n"
                       "print\n"
                       "expect opened Privacy_AudioCapture\n");
    EXPECT_EQ(result.failures, 3) << result.output;
    const std::string link = "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                             "Privacy_AudioCapture";
    for (const std::string& line :
         {std::string("FAIL line 6: expect opened Privacy_AudioCapture: no link containing it was opened "
                      "since the previous print (opened: none)\n"),
          "FAIL line 9: expect opened Privacy_Microphone: no link containing it was opened since the "
          "previous print (opened: " +
              link + ")\n",
          "  opened: " + link + "\n",
          std::string("FAIL line 11: expect opened Privacy_AudioCapture: no link containing it was opened "
                      "since the previous print (opened: none)\n")})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(Runner, TheSystemVersionAndTheFreeSpaceAreTheMachines) {
    auto result = play("system version 14.1\ndisk free 100000000\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    const auto version = platform::foundation::ProcessInfo::operatingSystemVersion();
    // The script gives two numbers, and the patch left out reads as 0.
    EXPECT_EQ(std::tuple(version.major, version.minor, version.patch), std::tuple(14, 1, 0));
    EXPECT_EQ(platform::sim::Desktop::current().freeDiskBytes(), 100000000);

    // A fresh machine's, until a script says otherwise.
    result = play("disk free unknown\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_EQ(platform::foundation::ProcessInfo::operatingSystemVersion().major, 15);
    // "unknown" means that the machine gives no figure at all, which is an empty optional and not
    // 0 bytes.
    EXPECT_EQ(platform::sim::Desktop::current().freeDiskBytes(), std::nullopt);
}

// Each helper's death leaves one report of the system, dated by the machine's clock, whatever runs.
TEST(Runner, ACrashHelperLeavesTheSystemsReportOfItsFault) {
    const auto folder = platform::foundation::CrashReporter::reportsFolder();
    // The reports are not part of what a new script clears, so the folder is emptied before the
    // script and again at the end; reports left by other tests would upset the count of two.
    std::filesystem::remove_all(folder);
    // A plain "crash helper" dies from SIGSEGV, and "abort" makes it SIGABRT. The kill between
    // them means that the second helper dies with no program running, and its report must be
    // written all the same.
    auto result = play("wait 1\ncrash helper\nkill\ncrash helper abort\n", false);
    EXPECT_EQ(result.failures, 0) << result.output;
    for (const char* signal :
         {") died from SIGSEGV; the system wrote Quorvel-", ") died from SIGABRT; the system wrote Quorvel-"})
        EXPECT_NE(result.output.find(signal), std::string::npos) << result.output;
    // The clocks start again with the next script: one second in, as the wait left them.
    const double death = platform::dispatch::Clock::secondsSince1970() + 1;
    std::vector<std::string> texts;
    for (const auto& report : CrashNote::reports(0)) {
        texts.push_back(platform::system::readFile(report.url).value_or(""));
        EXPECT_NEAR(report.when, death, 1e-6);
        // The date taken for the process may be off by about a hundredth of a second, so it gets a
        // wider margin than the report's own time.
        EXPECT_NEAR(CrashNote::processDate(report.url).value_or(0), death, 0.011);
    }
    ASSERT_EQ(texts.size(), 2u);
    // Both reports carry the same time, so their order in the folder says nothing. The comparison
    // puts the text without SIGABRT first: texts[0] is the SIGSEGV report and texts[1] the other.
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return a.find("SIGABRT") == std::string::npos && b.find("SIGABRT") != std::string::npos;
    });
    EXPECT_NE(texts[0].find(R"("signal": "SIGSEGV")"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find(R"("type": "EXC_CRASH")"), std::string::npos) << texts[1];
    std::filesystem::remove_all(folder);
}

// The gestures through the window's mouse: the view under the point takes them as a click would.
TEST(Runner, RightClicksControlClicksClicksAtAFractionAndHeldPressesGoThroughTheWindowsMouse) {
    auto result = play("set simpleMode true\n"
                       "open settings\n"
                       "click #mode right\n"
                       "expect window \"segmented \\\"\\\" = Basics [#mode]\"\n"
                       "click #mode at 0.9\n"
                       "expect window \"segmented \\\"\\\" = Everything [#mode]\"\n"
                       "press #sidebar.general 0.3\n"
                       "expect window \"row \\\"General\\\" [selected] [#sidebar.general]\"\n"
                       "click #sidebar.switching +ctrl\n"
                       "expect window \"row \\\"Switching\\\" [selected] [#sidebar.switching]\"\n"
                       "click #mode at 0.1\n"
                       "expect window \"segmented \\\"\\\" = Basics [#mode]\"\n"
                       "click #mode at -100\n"
                       "click #nothing right\n"
                       "press #nothing 1\n",
                       false);
    EXPECT_EQ(result.failures, 3) << result.output;
    // The messages name the view as it was before the click: the click at 0.9 is reported on
    // Basics although it changes the choice to Everything.
    for (
        const char* line : {
            "right-clicked segmented \"\" = Basics [#mode]\n",
            "clicked segmented \"\" = Basics [#mode] at 0.9 of its width\n",
            "held the mouse down on row \"General\" [#sidebar.general] for 0.3 s\n",
            "clicked row \"Switching\" [#sidebar.switching] with Control held\n",
            "FAIL line 13: click #mode at -100: the mouse there reached no view (segmented \"\" = Basics [#mode])\n",
            "FAIL line 14: click #nothing right: no view of the window \"Quorvel\" is named #nothing\n",
            "FAIL line 15: press #nothing 1: no view of the window \"Quorvel\" is named #nothing\n",
        })
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// The first-run window is kept out of every script until the script asks for a first launch.
TEST(Runner, AFreshProfileIsPastItsFirstLaunchUntilTheScriptSetsItBack) {
    // The window comes a little after the start: it is not there at 0.7 seconds and is there at
    // 0.9. Having been shown once it counts as seen, so the second relaunch brings none even after
    // 2 seconds.
    auto result = play("wait 1\n"
                       "expect no-window-open \"Hi. I’m Quorvel.\"\n"
                       "set didShowWelcome false\n"
                       "relaunch\n"
                       "wait 0.7\n"
                       "expect no-window-open \"Hi. I’m Quorvel.\"\n"
                       "wait 0.2\n"
                       "expect window-open \"Hi. I’m Quorvel.\"\n"
                       "relaunch\n"
                       "wait 2\n"
                       "expect no-window-open \"Hi. I’m Quorvel.\"\n");
    EXPECT_EQ(result.failures, 0) << result.output;
}

// Takes the factory of the first-run window away after each start. It has to be the hook after the
// start, as the program installs the factory while it starts.
Played playWithoutWelcomeFactory(const std::string& script) {
    std::ostringstream out;
    Runner runner(out, std::getenv("HOME"), true);
    runner.beforeStart = adoptLayoutData;
    runner.afterStart = [] { UiServices::shared().makeWelcomeWindow = nullptr; };
    int failures = runner.play("test.sim", script);
    platform::dispatch::Scheduler::reset();
    return {failures, out.str()};
}

TEST(Runner, OpenWelcomeShowsTheFirstRunWindowOrSaysWhyNot) {
    // Closed and opened again within one script, the window must show both times; asking for it
    // does not depend on whether it was seen.
    auto result = play("open welcome\nexpect window-open \"Hi. I’m Quorvel.\"\nclose\nopen welcome\n"
                       "expect window-open \"Hi. I’m Quorvel.\"\n");
    EXPECT_EQ(result.failures, 0) << result.output;

    result = playWithoutWelcomeFactory("open welcome\n");
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_NE(
        result.output.find("FAIL line 1: open welcome: the program has no first-run window to open (none "
                           "was installed)\n"),
        std::string::npos)
        << result.output;
}

// The Accessibility list as set, and the system's prompt among what the machine put up.
TEST(Runner, TheAccessibilityPermissionAndItsPrompt) {
    auto result = play("permission accessibility denied\n"
                       "open welcome\n"
                       "wait 3\n"
                       "expect opened \"prompt: accessibility\"\n"
                       "click #allow-ax\n"
                       "expect opened \"prompt: accessibility\"\n"
                       "print opened\n"
                       "print opened\n"
                       "expect opened \"prompt: accessibility\"\n",
                       false);
    EXPECT_EQ(result.failures, 2) << result.output;
    // The prompt changes nothing by itself: the permission stays denied until a script line grants
    // it.
    EXPECT_FALSE(platform::sim::Desktop::current().accessibilityTrusted());
    for (
        const char* line : {
            "  accessibility permission: denied\n",
            "FAIL line 4: expect opened \"prompt: accessibility\": no link containing it was opened since the "
            "previous print (opened: none)\n",
            "  opened: prompt: accessibility\n"
            "          x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n"
            "> print opened\n"
            "  opened: none\n",
            "FAIL line 9: expect opened \"prompt: accessibility\": no link containing it was opened since the "
            "previous print (opened: none)\n",
        })
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;

    // Granted, the prompt never comes.
    result = play("permission accessibility denied\npermission accessibility granted\nopen welcome\nwait 3\n"
                  "print opened\n",
                  false);
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_TRUE(platform::sim::Desktop::current().accessibilityTrusted());
    EXPECT_NE(result.output.find("> print opened\n  opened: none\n"), std::string::npos) << result.output;
}

TEST(Runner, ResizeDragsTheCornerAndReportsTheFrameTheWindowKept) {
    auto result = play("resize 480 700\n"
                       "open welcome\n"
                       "resize \"Hi. I’m Quorvel.\" 600 2000\n"
                       "resize 480 100\n"
                       "resize Elsewhere 480 700\n",
                       false);
    EXPECT_EQ(result.failures, 2) << result.output;
    // The origin is the bottom-left corner, so the top edge is y plus height, and it stays at 770:
    // 130 + 640, -430 + 1200 and 340 + 430. The height asked for is held between 430 and 1200, and
    // the width stays 480 even when 600 is asked for.
    for (const char* line : {
             "FAIL line 1: resize 480 700: no window of the program is open\n",
             // The top-left corner stays; the window keeps its width and its height's bounds.
             "  resized \"Hi. I’m Quorvel.\" from 480,130 480×640 to 480,-430 480×1200\n",
             "  resized \"Hi. I’m Quorvel.\" from 480,-430 480×1200 to 480,340 480×430\n",
             "FAIL line 5: resize Elsewhere 480 700: no open window is titled \"Elsewhere\" (open: \"Hi. I’m "
             "Quorvel.\")\n",
         })
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// The update cycle against the script's feed: each item found by a check from the status menu and
// answered Install, then what the log, the banner and the install folder show.
TEST(Runner, TheScriptsFeedIsCheckedAndOnlyAGoodArchiveIsInstalled) {
    struct Case {
        const char* name;
        std::string feed; // the update lines
        bool installed;
    };
    // Each row is the feed part of one script. The last two offer 9.0 with an archive that must
    // not be installed; the third offers an older version first, and 9.0 has to be chosen.
    const Case cases[] = {
        {"a good item on loopback", "update feed 9.0\n", true},
        {"the same as a file: feed", "update feed 9.0\nupdate source file\n", true},
        {"the newest of two", "update feed 8.5\nupdate feed 9.0\n", true},
        {"changed after signing", "update feed 9.0 tampered\n", false},
        {"no signature", "update feed 9.0 unsigned\n", false},
    };
    // Installation takes one more step: the banner says that the new version is ready, and its
    // button starts it. The log must then show a launch as 9.0, and the bundle must have that
    // version.
    const std::string installs = "expect banner \"Quorvel 9.0 is ready\"\nbanner press \"Update\"\n"
                                 "expect log \"launched; v9.0\"\nexpect bundle 9.0\n";
    const std::string refused =
        "expect log \"updater: не скачалось 9.0 — the archive's signature does not match\"\n"
        "expect no-banner\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The relaunch lets the program start with the variable and the feed in place. The answer
        // is scripted before the menu pick because the alert it is meant for comes from the check.
        auto result = play("env QUORVEL_UPDATER 1\n" + c.feed +
                           "relaunch\nanswer 1\nclick status\nmenu pick Check for Updates…\nwait 5\n" +
                           (c.installed ? installs : refused) + "print bundle\n");
        EXPECT_EQ(result.failures, 0) << result.output;
        // Comparing two booleans covers both ways: the build of the feed must be shown when the
        // row installs, and must not be shown when it is refused.
        EXPECT_EQ(result.output.find(" 9.0, build feed-9.0\n") != std::string::npos, c.installed)
            << result.output;
        // Nothing is left beside the installed bundle: no staging folder, no stray file.
        EXPECT_NE(result.output.find("  beside it: nothing\n"), std::string::npos) << result.output;
    }
}

TEST(Runner, AFreshMachineHoldsTheBuildsBundleAndTheBundleCommandsSayWhatIsWrong) {
    // The expected texts are put together from the real bundle, so they follow its version and
    // build and need no change when those do.
    const auto& bundle = platform::foundation::Bundle::main();
    auto result = play("print bundle\nexpect bundle 0.0.1\nupdate source file\n");
    EXPECT_EQ(result.failures, 2) << result.output;
    const std::string version = bundle.shortVersion();
    EXPECT_NE(result.output.find("  bundle: Applications/Quorvel.app — " +
                                 bundle.bundleIdentifier().value_or("") + " " + version + ", build " +
                                 bundle.buildStamp() + "\n  beside it: nothing\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(
        result.output.find("FAIL line 2: expect bundle 0.0.1: the installed bundle is " + version + "\n"),
        std::string::npos)
        << result.output;
    EXPECT_NE(
        result.output.find("FAIL line 3: update source file: no feed yet (update feed VERSION first)\n"),
        std::string::npos)
        << result.output;
}

// A script played with a hook after each start of the program, from a file of its own folder.
Played playWith(const std::string& script, std::function<void()> afterStart, bool quiet = true,
                const std::string& name = "test.sim") {
    // The script's name matters here, because relative paths in a script are resolved from the
    // folder of its file. The hook is called again for each relaunch, so a test can count the
    // starts with it.
    std::ostringstream out;
    Runner runner(out, std::getenv("HOME"), quiet);
    runner.beforeStart = adoptLayoutData;
    runner.afterStart = std::move(afterStart);
    int failures = runner.play(name, script);
    platform::dispatch::Scheduler::reset();
    return {failures, out.str()};
}

// The address every start of the program finds in its bundle.
std::string feedbackAddress() {
    // Read from the bundle on each call and not kept, because the address differs before and after
    // the script's service comes up.
    return platform::foundation::Bundle::main().infoString("QuorvelFeedbackURL").value_or("");
}

// The requests a test sends to the script's feedback service, as the program would, and what came
// back: the status, or -1 when no answer came.
struct Exchange {
    int status = -1;
    std::string body;
};
Exchange post(const std::string& path, const std::string& body, const std::string& type,
              const httplib::Headers& headers = {}) {
    // A new client for each request, so a connection that a silent service still holds has no
    // effect on the next one.
    httplib::Client client(feedbackAddress());
    client.set_connection_timeout(2);
    // The two arguments are seconds and microseconds, so this is 0.3 seconds. A silent service
    // costs the test that long for each request.
    client.set_read_timeout(0, 300'000);
    auto response = client.Post(path.c_str(), headers, body, type.c_str());
    // An empty result means that no answer came, through a refused connection or the time-out, and
    // gives the status -1 with an empty body.
    return response ? Exchange{response->status, response->body} : Exchange{};
}

TEST(Runner, TheFeedbackServiceAnswersAsItsLastLineSaysAndListsWhatItReceived) {
    std::vector<std::string> addresses;
    std::vector<Exchange> exchanges;
    // In these raw strings \n is two characters, which JSON reads as a line break. The diag text
    // therefore has three lines, and the listing below says "3 lines".
    const std::string message = R"({"text":"hi\nthere","version":"1.2","kind":"feedback","contact":"@me",)"
                                R"("diag":"a\nb\nc\n","attachment":{"type":"image/png","size":2048}})";
    const std::string file(2048, 'x');
    int start = 0;
    auto afterStart = [&] {
        addresses.push_back(feedbackAddress());
        // The script starts the program four times, once at the beginning and once for each
        // relaunch. The counter tells the hook which requests belong to the answers set just
        // before that start.
        switch (start++) {
        case 0: // no feedback-server line yet: a port nothing listens on
            exchanges.push_back(post("/api/feedback", message, "application/json"));
            break;
        case 1:
            exchanges.push_back(post("/api/feedback", message, "application/json"));
            exchanges.push_back(
                post("/api/feedback/attachment", file, "image/png", {{"X-Quorvel-Upload", "abc123"}}));
            break;
        case 2:
            exchanges.push_back(post("/api/feedback", "not json", "text/plain"));
            exchanges.push_back(post("/api/feedback/attachment", "y", "image/png"));
            exchanges.push_back(post("/api/other", "{}", "application/json"));
            break;
        case 3: exchanges.push_back(post("/api/feedback", message, "application/json")); break;
        }
    };
    // Each "feedback-server" line sets the answers, and the relaunch after it runs the hook that
    // sends requests against them. The print and the checks come last, when everything has been
    // received.
    auto result = playWith("print feedback-server\n"
                           "expect feedback-server POST\n"
                           "feedback-server token \"abc123\"\n"
                           "relaunch\n"
                           "feedback-server status 500 body \"oops\" upload-status 413\n"
                           "relaunch\n"
                           "feedback-server status 201 token \"t\\n\"\n"
                           "relaunch\n"
                           "print feedback-server\n"
                           "expect feedback-server \"X-Quorvel-Upload: abc123\"\n"
                           "expect feedback-server \"request 5: POST /api/other\"\n"
                           "expect feedback-server \"contact: \\\"@you\\\"\"\n",
                           afterStart);
    EXPECT_EQ(result.failures, 2) << result.output;

    // Fatal, as the four addresses are indexed below. The first differs from the others because it
    // leads to a port without a listener.
    ASSERT_EQ(addresses.size(), 4u);
    EXPECT_TRUE(addresses[0].starts_with("http://127.0.0.1:")) << addresses[0];
    EXPECT_NE(addresses[1], addresses[0]);
    EXPECT_TRUE(addresses[1].starts_with("http://127.0.0.1:")) << addresses[1];
    // One server for the script: its address stays for every start.
    EXPECT_EQ(addresses[2], addresses[1]);
    EXPECT_EQ(addresses[3], addresses[1]);

    struct Expected {
        int status;
        std::string body;
    };
    // In the order sent: the first has no listener; the next two get 200, the message with the
    // token and the upload with an empty body; then 500 with "oops", 413 for the upload and 404
    // for an unknown path; last 201. Its token holds a line break, which comes back escaped in the
    // JSON.
    const Expected expected[] = {
        {-1, ""},  {200, R"({"upload":{"token":"abc123"}})"}, {200, ""}, {500, "oops"}, {413, ""},
        {404, ""}, {201, R"({"upload":{"token":"t\n"}})"},
    };
    ASSERT_EQ(exchanges.size(), std::size(expected));
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        EXPECT_EQ(exchanges[i].status, expected[i].status) << i;
        EXPECT_EQ(exchanges[i].body, expected[i].body) << i;
    }

    // Seven requests were sent and six are listed: the first went to a dead port, so request 1 is
    // the second one sent. The long block is matched whole, which also checks the order and the
    // indentation; request 6 is checked by its first line.
    for (
        const char* lines : {
            "FAIL line 2: expect feedback-server POST: the feedback service received nothing\n",
            "> print feedback-server\n  feedback-server: none\n",
            "  feedback-server: request 1: POST /api/feedback\n"
            "                       Content-Type: application/json\n"
            "                       text: \"hi\\nthere\"\n"
            "                       version: \"1.2\"\n"
            "                       kind: \"feedback\"\n"
            "                       contact: \"@me\"\n"
            "                       diag: 3 lines\n"
            "                       attachment: image/png, 2048 bytes\n"
            "                       answered 200\n"
            "                   request 2: POST /api/feedback/attachment\n"
            "                       Content-Type: image/png\n"
            "                       X-Quorvel-Upload: abc123\n"
            "                       2048 bytes uploaded\n"
            "                       answered 200\n"
            "                   request 3: POST /api/feedback\n"
            "                       Content-Type: text/plain\n"
            "                       body: not a JSON object, 8 bytes\n"
            "                       answered 500\n"
            "                   request 4: POST /api/feedback/attachment\n"
            "                       Content-Type: image/png\n"
            "                       1 byte uploaded\n"
            "                       answered 413\n"
            "                   request 5: POST /api/other\n"
            "                       Content-Type: application/json\n"
            "                       body: 2 bytes\n"
            "                       answered 404\n"
            "                   request 6: POST /api/feedback\n",
            "FAIL line 12: expect feedback-server \"contact: \\\"@you\\\"\": no line of the 6 request(s) the "
            "feedback service received contains it\n",
        })
        EXPECT_NE(result.output.find(lines), std::string::npos) << lines << "\n" << result.output;
}

// A silent service holds what comes; the client's own time-out ends the wait, and the end of the
// script lets the held requests go without waiting for them.
TEST(Runner, ASilentFeedbackServiceAnswersNothingAndNeverHoldsUpTheEnd) {
    std::vector<Exchange> exchanges;
    int start = 0;
    // The hook skips the first start, when the script's line has not been played yet. The two
    // relaunches after it send requests that are held, and the later "feedback-server token" line
    // ends the silence before the last one.
    auto result = playWith("feedback-server silent token abc\n"
                           "relaunch\n"
                           "relaunch\n"
                           "feedback-server token abc\n"
                           "relaunch\n"
                           "print feedback-server\n",
                           [&] {
                               if (start++ == 0) return;
                               exchanges.push_back(post("/api/feedback", "{}", "application/json"));
                           });
    EXPECT_EQ(result.failures, 0) << result.output;
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].status, -1);
    EXPECT_EQ(exchanges[1].status, -1);
    // The answer goes to the new request; the two held ones stay unanswered and are listed as
    // such.
    EXPECT_EQ(exchanges[2].status, 200);
    for (const char* line : {"held without an answer\n                   request 2",
                             "held without an answer\n                   request 3", "answered 200\n"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;

    // Still held when the script ends.
    start = 0;
    // The request is sent at the second start, just before the script ends. The check is that play
    // returns: an end that waited for the held request would hang here.
    result = playWith("feedback-server silent\nrelaunch\n", [&] {
        if (start++ == 1) post("/api/feedback/attachment", "x", "image/png");
    });
    EXPECT_EQ(result.failures, 0) << result.output;
}

// A fake of the problem-report form: it opens a window of its title, or nothing, and asks an open
// panel for a file as the attach button does.
class FakeFeedback : public FeedbackPresenter {
  public:
    // The flag decides whether show() makes a window, which lets a test play a form that opens
    // nothing.
    explicit FakeFeedback(bool opens) : opens_(opens) {}
    void show() override {
        platform::ui::OpenPanel panel;
        panel.allowedContentTypes = {platform::ui::ContentType::png, platform::ui::ContentType::jpeg,
                                     platform::ui::ContentType::mpeg4Movie,
                                     platform::ui::ContentType::quickTimeMovie};
        // The panel is run just when the script has an answer waiting, so that a plain "open
        // feedback" asks for no file. The test order matters: runModal is not reached without an
        // answer.
        if (platform::ui::OpenPanel::pendingAnswers() && panel.runModal() == platform::ui::ModalResponse::OK)
            chosen.push_back(panel.url()->path());
        // The file is taken even when no window is to be made. A second show() keeps the window
        // that is already there.
        if (!opens_ || window) return;
        window = platform::ui::AppWindow::make({200, 200, 480, 400}, platform::ui::StyleMask::titled);
        window->setTitle("Write to the developer");
        window->makeKeyAndOrderFront();
    }
    std::vector<std::filesystem::path> chosen;
    std::shared_ptr<platform::ui::AppWindow> window;

  private:
    bool opens_;
};

TEST(Runner, OpenFeedbackShowsTheFormOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::optional<bool> presenter; // none: nothing installed; else whether it opens its window
        std::string failure;
    };
    const Case cases[] = {
        {"its window opens", true, ""},
        {"none installed", std::nullopt,
         "FAIL line 1: open feedback: the program has no feedback window to open (none was installed)\n"},
        {"nothing opens", false, "FAIL line 1: open feedback: no feedback window opened (open: none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives outside the script because the services hold a plain pointer to it. With no
        // presenter the fake is still made but not installed.
        FakeFeedback fake(c.presenter.value_or(false));
        auto result = playWith("open feedback\nexpect window-open \"Write to the developer\"\n",
                               [&] { UiServices::shared().feedback = c.presenter ? &fake : nullptr; });
        // A row that fails counts twice: the command itself, and the check after it that finds no
        // window. The row's text is looked for just for the first of them.
        EXPECT_EQ(result.failures, c.failure.empty() ? 0 : 2) << result.output;
        if (!c.failure.empty()) {
            EXPECT_NE(result.output.find(c.failure), std::string::npos) << result.output;
        }
        // The window is owned by the fake and not by the program, so it is closed here and not
        // left open for the next row.
        if (fake.window) fake.window->close();
    }
}

// The form's panel takes the files of its types, named from the script's folder or the run's home.
TEST(Runner, TheOpenPanelReadsRelativePathsAndTakesOnlyTheFormsTypes) {
    const std::filesystem::path home = std::getenv("HOME");
    // The script is given a name in this folder, so "../shot.png" leads from there to the home.
    // The folder is all that is made; the chosen files are not.
    std::filesystem::create_directories(home / "scripts");
    FakeFeedback fake(true);
    // The choices are a path relative to the script, one relative to the home with its ending in
    // capitals, and an absolute one. The first two are of the form's types; the PDF is not.
    auto result = playWith(
        "open-panel choose ../shot.png\nopen feedback\nopen-panel choose ~/clip.MOV\nopen feedback\n"
        "open-panel choose \"/tmp/report.pdf\"\nopen feedback\n",
        [&] { UiServices::shared().feedback = &fake; }, false, (home / "scripts" / "x.sim").string());
    if (fake.window) fake.window->close();
    EXPECT_EQ(result.failures, 1) << result.output;
    EXPECT_EQ(fake.chosen, (std::vector<std::filesystem::path>{home / "shot.png", home / "clip.MOV"}));
    EXPECT_NE(
        result.output.find("FAIL line 5: the open panel cannot choose \"/tmp/report.pdf\": not a file of "
                           "the panel's types\n"),
        std::string::npos)
        << result.output;
}

// The messenger report goes to the user's Downloads folder: there, empty, for every script.
TEST(Runner, TheHomeHasAnEmptyDownloadsFolderForEveryScript) {
    const std::filesystem::path downloads = std::filesystem::path(std::getenv("HOME")) / "Downloads";
    // The file is written by the hook after the start, so the folder must exist by then: an
    // ofstream makes no folders. The temporary stream closes at the end of its statement, before
    // the script looks for the file.
    auto result = playWith("expect file ~/Downloads/Quorvel-*.txt \"report\"\n",
                           [&] { std::ofstream(downloads / "Quorvel-1.2-x.txt") << "report"; });
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_EQ(platform::foundation::ProcessInfo::environment("XDG_DOWNLOAD_DIR"), downloads.string());

    // The report of the first script must be gone, while the folder itself is still there.
    result = play("expect no-file ~/Downloads/Quorvel-*.txt\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    EXPECT_TRUE(std::filesystem::is_directory(downloads));
}

TEST(Runner, SecureInputShowsWhoHoldsIt) {
    // The hold made by the script belongs to the process that plays it, which is this test
    // program.
    const std::string pid = std::to_string(::getpid());
    // A second hold is no error, and one release ends both. A password field is a holder of its
    // own: it is listed with the process while both hold, and alone after the release. Leaving the
    // field turns secure input off.
    auto result = play("print secure-input\nsecure-input hold\nsecure-input hold\nprint secure-input\n"
                       "app com.apple.TextEdit TextEdit\nfield secure\nprint secure-input\n"
                       "secure-input release\nprint secure-input\nfield plain\nprint secure-input\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    std::vector<std::string> shown;
    std::istringstream lines(result.output);
    // The output is reduced to the lines the five prints wrote, so the comparison covers their
    // number and order as well as their text.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  secure input")) shown.push_back(line);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "  secure input off",
                         "  secure input on: process " + pid,
                         "  secure input on: password field of TextEdit, process " + pid,
                         "  secure input on: password field of TextEdit",
                         "  secure input off",
                     }))
        << result.output;
}

// Runs the holder with the arguments and environment given; its pid.
// Its standard output goes to `output` when given.
pid_t spawnHolder(const std::string& path, std::vector<std::string> args, char** environment,
                  int output = -1) {
    // The array holds pointers into path and args, which both live until the call returns, and
    // ends with the null that posix_spawn requires. The cast is needed for the type; the strings
    // are not changed.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the given descriptor. With -1 it keeps that of the test.
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environment), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Waits for the child and reaps it. A child ended by a signal gives -1, so a status of 0 after
    // SIGTERM means that it caught the signal and left by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Runner, TheHolderBesideTheRunnerHoldsSecureInputUntilItIsTerminated) {
    const std::string variable = "QUORVEL_SIM_TEST_HOLDER";
    // The script's "@holder" stands for the path of the helper program, and the variable brings
    // that path out to the test, as the environment outlasts the script.
    auto result = play("env " + variable + " @holder\n");
    EXPECT_EQ(result.failures, 0) << result.output;
    const auto holder = platform::foundation::ProcessInfo::environment(variable);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(std::filesystem::path(*holder).is_absolute()) << *holder;
    ASSERT_TRUE(std::filesystem::is_regular_file(*holder)) << *holder;

    // It finds the machine through the inherited variable.
    const auto& machine = platform::sim::SystemState::shared();
    ASSERT_TRUE(::getenv(platform::sim::SystemState::environmentVariable));
    // A pipe carries the child's output, so the test can wait for a word from it and need not
    // guess how long the start takes.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The parent closes its writing end right after the spawn. Otherwise the read below would wait
    // forever if the child ended without a word, as the pipe would still have a writer.
    pid_t pid = spawnHolder(*holder, {"6"}, environ, report[1]);
    ::close(report[1]);
    // "ready" comes once the hold is in place.
    std::string said;
    // Read one character at a time up to the line break; the end of the pipe or an error ends the
    // loop as well, and the text then differs from "ready".
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n') said += c;
    ::close(report[0]);
    EXPECT_EQ(said, "ready");
    // The holder is another process, so its hold is seen through the shared machine state. The
    // list must name its pid and nobody else.
    auto holds = machine.secureInputHolds();
    ASSERT_EQ(holds, std::vector<int>{pid});
    EXPECT_TRUE(platform::sim::Desktop::current().secureInputEnabled());
    ::kill(pid, SIGTERM);
    // Waiting for the exit comes before the look at the holds, so that the holder has had the time
    // to take its entry back.
    EXPECT_EQ(exitStatus(pid), 0);
    EXPECT_TRUE(machine.secureInputHolds().empty());
    // The entry is taken out of the list and the list itself stays, empty.
    EXPECT_EQ(machine.read(platform::sim::SystemState::secureInputFacility).dump(), R"({"holders":[]})");

    // Without a machine or without its argument it refuses.
    char* none[] = {nullptr};
    EXPECT_EQ(exitStatus(spawnHolder(*holder, {"6"}, none)), 1);
    // Here the environment is whole and the argument is left out. Both refusals end with status 1,
    // and neither leaves a hold behind.
    EXPECT_EQ(exitStatus(spawnHolder(*holder, {}, environ)), 1);
    EXPECT_TRUE(machine.secureInputHolds().empty());
}

} // namespace
} // namespace quorvel::scenario
