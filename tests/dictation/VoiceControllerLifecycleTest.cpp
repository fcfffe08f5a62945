// The dictation controller's model lifecycle: the warm-up, the release after disuse, under memory
// pressure and with the unload setting, the unload at quit, and imported audio with its fallback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/MemoryPressureSource.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace dispatch = platform::dispatch;
using Pressure = dispatch::MemoryPressureEvent;

// These lines are matched whole by logs(), so they must equal the controller's log text to the
// character. After a change of wording there, the checks that expect a line fail, but the checks
// that a line is absent go on passing.
const std::string pressureKept = "voice: memory warning в активной сессии диктовок — модель НЕ выгружаю";
const std::string pressureReleased = "voice: системе не хватает памяти (pressure) — модель Whisper выгружена";
const std::string settingReleased = "voice: модель Whisper выгружена после диктовки (настройка)";
const std::string hungLine = "voice: транскрипция висит — выходим, не дожидаясь выгрузки модели";
const std::string fellBack = "импорт: parakeet отказал — пробую whisper";

// The minutes go in as plain decimals, so idleLine(5) reads "после 5 мин простоя". For 0 and -3 it
// builds a line that the idle test expects not to find.
std::string idleLine(int minutes) {
    return "voice: модель Whisper выгружена после " + std::to_string(minutes) +
           " мин простоя — память освобождена";
}

// Whisper selected with its file in place over a scripted runtime, the microphone granted with a
// steady voice on it.
class VoiceControllerLifecycleTest : public SettingsTest {
  protected:
    // Table tests call this by hand for each case on top of gtest's own call, so the first case
    // runs it twice in a row with no TearDown between. The steps here have to bear repeating.
    void SetUp() override {
        SettingsTest::SetUp();
        desktopAudio().setMicrophoneAuthorization(3);
        desktopAudio().setFeed(sim::builtInMicrophoneUID, constantFeed(0.1f));
        settings().setVoiceEngine("whisper");
        settings().setVoiceLanguage("en");
        ASSERT_TRUE(platform::system::writeFileAtomically(whisperFile(), "ggml", 0600));
        runtime = platform::whisper::ScriptedRuntime::install();
        platform::whisper::ScriptedRuntime::Script script;
        script.segments = {{"hello world"}};
        runtime->setScript(script);
        // A warm-up turns this process-wide flag on. It is put back here and in TearDown, as
        // otherwise a check that preload() turned it on could pass by itself.
        murmelix::DownloadUtils::setEnforceOffline(false);
    }
    void TearDown() override {
        // Runs the work that is already due before the model files go from under it.
        dispatch::Scheduler::advance(0);
        std::error_code ignored;
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        murmelix::DownloadUtils::setEnforceOffline(false);
        SettingsTest::TearDown();
    }

    static VoiceController& controller() { return VoiceController::shared(); }
    static void advance(double seconds) { dispatch::Scheduler::advance(seconds); }
    static fs::path whisperFile() { return *ModelPaths::modelPath("small"); }
    // Parakeet's files in place; no implementation is registered, so every load of them fails.
    static void installFailingParakeet() {
        sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        ASSERT_TRUE(ParakeetEngine::modelInstalled());
    }
    static bool logs(const std::string& line) {
        // One copy is taken first, because begin() and end() must come from the same container.
        auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Exactly one live context counts as loaded; two at the same time would read as false, just as
    // none does.
    bool whisperLoaded() const { return runtime->liveContexts() == 1; }

    // Warms Whisper and lets the load finish.
    void warmWhisper() {
        controller().preload();
        advance(0);
        // A fatal failure leaves only this helper, not the test that called it, so the test's
        // later checks still run and may fail in turn.
        ASSERT_TRUE(whisperLoaded());
    }
    void record(double seconds) {
        controller().begin();
        advance(0);
        ASSERT_TRUE(controller().isRecording());
        advance(seconds);
        controller().end();
        advance(0);
    }
    std::optional<std::string> importPiece(double waitSeconds = 0) {
        // The outer optional tells whether the callback came, the inner one whether it brought
        // text. A refused piece and a missing answer both return nullopt; the "no answer" failure
        // tells them apart. The wait must cover the scripted duration, because the callback writes
        // into this local.
        std::optional<std::optional<std::string>> answer;
        controller().transcribeImported(
            std::vector<float>(16000, 0.01f),
            [&answer](std::optional<std::string> text) { answer = std::move(text); });
        advance(waitSeconds);
        EXPECT_TRUE(answer.has_value()) << "no answer";
        return answer.value_or(std::nullopt);
    }

    std::shared_ptr<platform::whisper::ScriptedRuntime> runtime;
};

TEST_F(VoiceControllerLifecycleTest, TheIdleReleaseWaitsItsMinutesOnlyForALoadedWhisperModel) {
    struct Case {
        int minutes;
        bool loadFails;
        bool released; // after m × 60 s
    };
    // Zero and negative minutes switch the idle release off, and a load that failed leaves nothing
    // to release.
    const Case cases[] = {
        {1, false, true}, {5, false, true}, {0, false, false}, {-3, false, false}, {1, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + (c.loadFails ? " load fails" : ""));
        SetUp();
        auto script = runtime->script();
        script.loadFails = c.loadFails;
        runtime->setScript(script);
        settings().setVoiceModelIdleMinutes(c.minutes);
        controller().preload();
        advance(0);
        EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
        EXPECT_EQ(whisperLoaded(), !c.loadFails);
        // For 5 minutes the period is 300 s: the model must still be there at 299.9 s and be gone
        // at 300.1 s. Zero and -3 are measured as one minute, which would catch a release after a
        // value raised to 1.
        const double period = std::max(c.minutes, 1) * 60.0;
        advance(period - 0.1);
        EXPECT_TRUE(whisperLoaded() || c.loadFails);
        advance(0.2);
        EXPECT_EQ(logs(idleLine(c.minutes)), c.released);
        EXPECT_EQ(whisperLoaded(), !c.loadFails && !c.released);
        advance(24 * 3600);
        EXPECT_EQ(whisperLoaded(), !c.loadFails && !c.released);
        TearDown();
    }
}

TEST_F(VoiceControllerLifecycleTest, TheIdleReleaseFiringDuringARecordingWaitsAnotherFullPeriod) {
    settings().setVoiceModelIdleMinutes(1);
    warmWhisper();
    // A Parakeet dictation: its start warms Parakeet and leaves the Whisper timer running.
    installFailingParakeet();
    settings().setVoiceEngine("parakeet");
    advance(30);
    controller().begin();
    advance(40); // the timer fires at 60 s, mid-recording
    ASSERT_TRUE(controller().isRecording());
    // Dropped, so that no transcription re-arms the timer when it completes.
    settings().setEscSaveToHistory(false);
    controller().cancel();
    // Whisper is warmed at 0 s, the recording starts at 30 s, the timer fires at 60 s and is put
    // off to 120 s, and the cancel comes at 70 s. A period counted from the cancel would end at
    // 130 s, which the release seen by 120.2 s rules out.
    advance(49.8); // 119.8 s
    EXPECT_FALSE(logs(idleLine(1)));
    EXPECT_TRUE(whisperLoaded());
    advance(0.4);
    EXPECT_TRUE(logs(idleLine(1)));
    EXPECT_FALSE(whisperLoaded());
}

TEST_F(VoiceControllerLifecycleTest, MemoryPressureReleasesAnIdleModelUnlessAWarningComesInAnActiveSession) {
    struct Case {
        Pressure event;
        double minutesAfterUse;
        bool recording;
        // Points to one of the two constants above and is compared by address; null means that
        // neither line may be logged.
        const std::string* line;
        bool released;
    };
    // A warning is refused 9 minutes after the last use and obeyed after 11, so the active session
    // ends somewhere between. A critical event does not wait for that, but a running recording
    // holds it off without a log line.
    const Case cases[] = {
        {Pressure::warning, 9, false, &pressureKept, false},
        {Pressure::warning, 11, false, &pressureReleased, true},
        {Pressure::critical, 0, false, &pressureReleased, true},
        {Pressure::critical, 0, true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.event.rawValue) + " after " + std::to_string(c.minutesAfterUse) +
                     " min" + (c.recording ? " recording" : ""));
        SetUp();
        warmWhisper();
        record(0.5);
        advance(c.minutesAfterUse * 60);
        if (c.recording) {
            controller().begin();
            advance(0);
        }
        sim::Desktop::current().fireMemoryPressure(c.event);
        advance(0);
        EXPECT_EQ(logs(pressureKept), c.line == &pressureKept);
        EXPECT_EQ(logs(pressureReleased), c.line == &pressureReleased);
        EXPECT_EQ(whisperLoaded(), !c.released);
        if (c.recording) controller().cancel();
        TearDown();
    }
}

TEST_F(VoiceControllerLifecycleTest, ReleaseUnderPressureCancelsTheIdleTimer) {
    settings().setVoiceModelIdleMinutes(1);
    warmWhisper();
    sim::Desktop::current().fireMemoryPressure(Pressure::critical);
    // An hour is sixty idle periods, so a timer left armed would have come due well within it.
    advance(3600);
    EXPECT_TRUE(logs(pressureReleased));
    EXPECT_FALSE(logs(idleLine(1)));
}

TEST_F(VoiceControllerLifecycleTest, TheUnloadSettingReleasesOnlyWhenNoImportOrCallNeedsTheModels) {
    struct Case {
        bool importRunning;
        bool callBusy;
        bool released;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.importRunning ? "import " : "") + (c.callBusy ? "call" : ""));
        SetUp();
        warmWhisper();
        DictationServices::shared().importRunning = [&c] { return c.importRunning; };
        DictationServices::shared().callBusy = [&c] { return c.callBusy; };
        // Switched on after the warm-up, because preload() skips the load while this setting is
        // on.
        settings().setVoiceUnloadAfterDictation(true);
        controller().applyUnloadSetting();
        advance(1);
        EXPECT_EQ(logs(settingReleased), c.released);
        EXPECT_EQ(whisperLoaded(), !c.released);
        TearDown();
    }
}

TEST_F(VoiceControllerLifecycleTest, SwitchingTheUnloadSettingOffWarmsAgainAndOnSkipsTheWarmUp) {
    settings().setVoiceUnloadAfterDictation(true);
    controller().preload();
    advance(1);
    EXPECT_TRUE(logs("voice: прогрев модели пропущен — включена выгрузка после каждой диктовки"));
    EXPECT_FALSE(whisperLoaded());
    settings().setVoiceUnloadAfterDictation(false);
    // The same call releases the model when the setting is on and warms it when the setting is
    // off, so it has to follow the change.
    controller().applyUnloadSetting();
    advance(1);
    EXPECT_TRUE(whisperLoaded());
}

TEST_F(VoiceControllerLifecycleTest, AParakeetUnloadRefusedDuringALoadIsRetriedAfterItAndATenthOfASecond) {
    sim::installToneModels(ParakeetEngine::modelDir().parent_path());
    sim::ToneModelRegistration tones;
    // The load waits on virtual time until a second has passed; its caller is a queue's job.
    dispatch::Semaphore release;
    std::atomic<int> started{0};
    auto collaborators = ParakeetEngine::Collaborators::standard();
    // The init-capture copies the standard loader before the assignment replaces it, so the
    // wrapper calls that loader and not itself.
    collaborators.loadModels = [&, load = collaborators.loadModels](const fs::path& dir,
                                                                    const auto& progress) {
        ++started;
        release.wait();
        return load(dir, progress);
    };
    // Placed in the process context so that the controller's unload reaches this instance, with
    // its gated loader.
    ParakeetEngine& engine = platform::ProcessContext::current().get<ParakeetEngine>(
        [&] { return new ParakeetEngine(collaborators); });
    auto caller = dispatch::Queue::makeSerial("ru.quorvel.test.parakeet-load");
    auto releaser = dispatch::Queue::makeSerial("ru.quorvel.test.release-load");
    std::optional<bool> loaded;
    // The wait blocks the queue it runs on, so the load gets a queue of its own and the main one
    // stays free for the setting change at 0.5 s.
    caller->async([&] { loaded = engine.loadIfNeeded(); });
    dispatch::Queue::main().asyncAfter(0.5, [&] {
        ASSERT_EQ(started.load(), 1);
        settings().setVoiceUnloadAfterDictation(true);
        controller().applyUnloadSetting();
    });
    releaser->asyncAfter(1, [gate = release]() mutable { gate.signal(); });
    advance(1);
    ASSERT_EQ(loaded, true);
    // The unload asked for at 0.5 s is refused, the load ends at 1 s and the retry is due at 1.1
    // s: still ready at 1.09 s, gone at 1.11 s.
    advance(0.09);
    EXPECT_TRUE(engine.ready());
    advance(0.02);
    EXPECT_FALSE(engine.ready());
    EXPECT_TRUE(logs("parakeet: модель выгружена после диктовки (настройка)"));
    // The loader holds references to this test's locals, so the engine must go before they do.
    platform::ProcessContext::current().drop<ParakeetEngine>();
}

TEST_F(VoiceControllerLifecycleTest, WithoutAUsableModelTheWarmUpOnlyGoesOffline) {
    fs::remove(whisperFile());
    controller().preload();
    advance(1);
    EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
    EXPECT_TRUE(runtime->loads().empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(VoiceControllerLifecycleTest, TheQuitGivesTheModelBackAtOnceWhenTheQueueIsFree) {
    warmWhisper();
    const double before = dispatch::Clock::uptime();
    controller().unloadForTermination();
    EXPECT_FALSE(whisperLoaded());
    EXPECT_DOUBLE_EQ(dispatch::Clock::uptime(), before);
    EXPECT_FALSE(logs(hungLine));
}

TEST_F(VoiceControllerLifecycleTest, TheQuitWaitsTwoSecondsForAHungTranscriptionAndLeavesIt) {
    auto script = runtime->script();
    // Outlasts the quit, which is asked for at 1 s and waits 2 s: it returns at 3 s while the
    // piece goes on to 30 s.
    script.duration = 30;
    runtime->setScript(script);
    std::optional<double> returnedAfter;
    const double start = dispatch::Clock::uptime();
    // Queued beforehand, because importPiece() itself moves the clock past the moment of the quit.
    dispatch::Queue::main().asyncAfter(1, [&] {
        controller().unloadForTermination();
        returnedAfter = dispatch::Clock::uptime() - start;
    });
    EXPECT_EQ(importPiece(31), "hello world");
    ASSERT_TRUE(returnedAfter.has_value());
    EXPECT_NEAR(*returnedAfter, 3.0, 1e-6);
    EXPECT_TRUE(logs(hungLine));
    // The release still comes, after the transcription.
    EXPECT_FALSE(whisperLoaded());
}

TEST_F(VoiceControllerLifecycleTest, ImportedAudioFallsBackFromParakeetToAWhisperFileIfThereIsOne) {
    struct Case {
        const char* engine;
        bool whisperFile;
        std::optional<std::string> text;
        bool fellBack;
    };
    // The fallback line tells of the attempt, not of its success: without a Whisper file it is
    // still logged, and the import ends with no text.
    const Case cases[] = {
        {"parakeet", false, std::nullopt, true},
        {"parakeet", true, "hello world", true},
        {"whisper", true, "hello world", false},
        // Whisper chosen without its file: the installed Parakeet takes the piece.
        {"whisper", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + (c.whisperFile ? " with whisper file" : ""));
        SetUp();
        installFailingParakeet();
        settings().setVoiceEngine(c.engine);
        if (!c.whisperFile) fs::remove(whisperFile());
        EXPECT_EQ(importPiece(), c.text);
        EXPECT_EQ(logs(fellBack), c.fellBack);
        TearDown();
    }
}

TEST_F(VoiceControllerLifecycleTest, AFinishedImportArmsTheIdleRelease) {
    settings().setVoiceModelIdleMinutes(2);
    ASSERT_EQ(importPiece(), "hello world");
    ASSERT_TRUE(whisperLoaded());
    // Five idle periods of 120 s, so a timer armed by the piece itself would have shown.
    advance(600);
    EXPECT_TRUE(whisperLoaded()) << "a piece alone arms nothing";
    controller().importFinished();
    advance(120.1);
    EXPECT_TRUE(logs(idleLine(2)));
    EXPECT_FALSE(whisperLoaded());
}

} // namespace
} // namespace quorvel::test
