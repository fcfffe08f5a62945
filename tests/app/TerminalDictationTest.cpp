#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/TerminalDictation.hpp"
#include "calls/CallRecorder.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TerminalFrontEnd.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Keys = platform::events::Keys;
namespace Flags = platform::events::Flags;

// The runner binds the terminal front end's machine; so does this test.
struct TerminalDictationTest : AppTest {
    TerminalDictationTest() { platform::sim::installTerminalFrontEnd(); }
};

TEST_F(TerminalDictationTest, CtrlRHoldsTheKeysOfEachKindOfShortcut) {
    struct Case {
        const char* mode;
        std::int64_t keyCode;
        std::uint64_t modifiers;
        std::vector<std::int64_t> keys;
    };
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
        settings().setVoiceHotkeyMode(c.mode);
        settings().setVoiceHotkeyKeyCode(c.keyCode);
        settings().setVoiceHotkeyModifiers(c.modifiers);
        EXPECT_EQ(TerminalDictation::shortcutKeys(settings()), c.keys);
    }
}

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
    EXPECT_EQ(fs::status(vocabulary).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A set there already (a real one would be as well) keeps its own files.
    restart();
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
    recorder.transcribeChunk = [](std::vector<float>, auto done) { done(std::string("hello")); };
    auto hooks = TerminalDictation::hooks();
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
    platform::dispatch::Scheduler::advance(83.05);
    EXPECT_TRUE(hooks.callRecording());
    EXPECT_EQ(callLines(), Lines{"call 1:23"});
    recorder.stop(CallRecorder::StopReason::user);
    EXPECT_FALSE(hooks.callRecording());
    EXPECT_EQ(callLines(), Lines{"call finishing"});
    platform::dispatch::Scheduler::advance(5);
    EXPECT_EQ(callLines(), Lines{});
    EXPECT_EQ(logCount("звонок: сохранён"), 1) << logText();
}

} // namespace
} // namespace quorvel::test
