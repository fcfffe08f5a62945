/*
 * Drives the shared voice controller through whole dictations on a simulated desktop, microphone
 * and clock, then checks what each one leaves behind: log lines, sound cues, reported states, the
 * voice gate, the busy marker and the system volume. A start is deferred, so a test calls begin,
 * advances the scheduler by zero to let the start run, advances by the length of the take, and
 * then ends or cancels it. The fixture hooks the controller's callbacks to its own fields, which
 * is how the order of states and the requests for a model become visible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictation/ModelPaths.hpp"
#include "dictation/SystemVolume.hpp"
#include "dictation/VoiceController.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/system/Files.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace sim = platform::sim;
using State = VoiceController::State;

// A controller with the microphone granted, a Whisper model file in place over a runtime that
// loads none (a kept take recognises as nothing), and a steady voice on the built-in microphone,
// delivered in buffers of 10 ms.
class VoiceControllerTest : public SettingsTest {
  protected:
    // Table-driven tests call this again for each case, and their comparisons of whole log and
    // sound lists rely on both starting empty afterwards. The recorded states are not cleared
    // here, so those tests clear them by hand.
    void SetUp() override {
        SettingsTest::SetUp();
        desktopAudio().setMicrophoneAuthorization(3);
        // 160 frames per 10 ms are 16000 samples a second, so the sample counts in the log follow
        // from the take's length: 100 buffers make 1.0 s.
        desktopAudio().setBufferFrames(160);
        desktopAudio().setFeed(sim::builtInMicrophoneUID, constantFeed(0.1f));
        settings().setVoiceEngine("whisper");
        ASSERT_TRUE(platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "model", 0600));
        auto runtime = platform::whisper::ScriptedRuntime::install();
        // This is a copy, so the changed flag has no effect until the script is set back on the
        // runtime.
        auto script = runtime->script();
        script.loadFails = true;
        runtime->setScript(script);
        std::filesystem::remove(VoiceController::busyMarker());
        controller().onStateChange = [this](State s) { states.push_back(s); };
        controller().onNeedModel = [this] { ++needModel; };
    }
    void TearDown() override {
        // Runs the work that is already due while the fixture still exists; the callbacks set in
        // SetUp hold a pointer to it.
        platform::dispatch::Scheduler::advance(0);
        SettingsTest::TearDown();
    }

    static VoiceController& controller() { return VoiceController::shared(); }
    static void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

    // Begins, lets the start run and records for the given time.
    void record(double seconds) {
        controller().begin();
        advance(0);
        // A fatal assertion here leaves just this helper. The calling test carries on, so its
        // later checks may fail as well when the start did not succeed.
        ASSERT_TRUE(controller().isRecording());
        advance(seconds);
    }

    // The controller's lines, without the warm-up's (the model never loads here).
    static std::vector<std::string> voiceLines() {
        std::vector<std::string> out;
        for (const auto& line : logged())
            if (line.starts_with("voice: ") && line != "voice: модель не загрузилась") out.push_back(line);
        return out;
    }
    static bool logs(const std::string& line) {
        auto lines = voiceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The channels of the sounds played so far ("beep" for the alert sound).
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const auto& s : sim::Desktop::current().playedSounds())
            out.push_back(s.name == "beep" ? "beep" : s.channel);
        return out;
    }
    static std::string marker() {
        // A missing marker and an empty one both read as an empty string.
        return platform::system::readFile(VoiceController::busyMarker()).value_or("");
    }

    std::vector<State> states;
    int needModel = 0;
};

TEST_F(VoiceControllerTest, BeginWithDictationOffDoesNothingAndSaysNothing) {
    settings().setVoiceEnabled(false);
    controller().begin();
    // Gives a start that was wrongly deferred the time to show itself before the checks.
    advance(1);
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_FALSE(controller().isRecording());
    EXPECT_TRUE(voiceLines().empty());
    EXPECT_TRUE(states.empty());
}

TEST_F(VoiceControllerTest, ASecondBeginIsRefusedWhileStartingAndWhileRecording) {
    controller().begin();
    // The first begin has not run its deferred part yet, so this one meets a start in progress.
    // After the advance the same call meets a running recording, and the log tells the two
    // refusals apart.
    controller().begin();
    EXPECT_TRUE(logs("voice: begin пропущен — старт уже идёт"));
    advance(0);
    ASSERT_TRUE(controller().isRecording());
    controller().begin();
    EXPECT_TRUE(logs("voice: begin пропущен — запись уже идёт"));
    EXPECT_EQ(states, std::vector<State>{State::recording});
    EXPECT_EQ(played(), std::vector<std::string>{"voice-start"});
    EXPECT_TRUE(controller().isBusyWithDictation());
}

TEST_F(VoiceControllerTest, ARefusedMicrophoneBeepsAndReportsNothing) {
    desktopAudio().setMicrophoneAuthorization(2);
    controller().begin();
    // The gate opens inside begin, before the permission is looked at, so a failed start has to
    // close it again.
    EXPECT_TRUE(VoiceGate::isActive());
    advance(0);
    EXPECT_TRUE(logs("voice: нет доступа к микрофону"));
    EXPECT_EQ(played(), std::vector<std::string>{"beep"});
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_FALSE(controller().isRecording());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(marker(), "");
    // The start is over: the next begin is not refused as one in progress.
    controller().begin();
    EXPECT_FALSE(logs("voice: begin пропущен — старт уже идёт"));
}

TEST_F(VoiceControllerTest, AToggleBeforeThePermissionAnswerAbortsTheStart) {
    desktopAudio().setMicrophoneAuthorization(0);
    controller().toggleRecording();
    controller().toggleRecording();
    // Checked before the scheduler moves: the second toggle closes the gate at once, although the
    // start itself is abandoned later, when its deferred part runs.
    EXPECT_FALSE(VoiceGate::isActive());
    advance(0);
    EXPECT_EQ(voiceLines(), (std::vector<std::string>{
                                "voice: toggle → СТАРТ",
                                "voice: toggle → СТОП",
                                "voice: end во время старта — прерываю запуск (запись ещё не пошла)",
                                "voice: старт прерван (отпустили до начала записи)",
                            }));
    EXPECT_EQ(desktopAudio().microphonePromptCount(), 1);
    EXPECT_FALSE(controller().isRecording());
    // An aborted start reports idle without a recording state before it, whereas a refused
    // microphone or a missing model reports no state.
    EXPECT_EQ(states, std::vector<State>{State::idle});
    EXPECT_TRUE(played().empty());
}

TEST_F(VoiceControllerTest, WithoutAModelTheDownloadIsOffered) {
    // Whether a model is usable goes by its file. In the other tests the file is there and
    // recording starts, even though the runtime fails to load it.
    std::filesystem::remove(*ModelPaths::modelPath("small"));
    EXPECT_FALSE(controller().hasUsableModel());
    controller().begin();
    advance(0);
    EXPECT_TRUE(logs("voice: нет модели распознавания — предлагаем скачать"));
    EXPECT_EQ(needModel, 1);
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_FALSE(controller().isRecording());
    EXPECT_TRUE(states.empty());
}

TEST_F(VoiceControllerTest, ACaptureErrorEndsTheStartIdle) {
    desktopAudio().setDeviceInputError(sim::builtInMicrophoneUID, "устройство занято");
    controller().begin();
    advance(0);
    auto lines = voiceLines();
    // Just the beginning of the line and the device's own error text are compared, which leaves
    // the wording between them free.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("voice: старт записи не удался: ") &&
               l.find("устройство занято") != std::string::npos;
    }));
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_EQ(states, std::vector<State>{State::idle});
    EXPECT_TRUE(played().empty());
}

TEST_F(VoiceControllerTest, ShortAndSilentTakesAreDroppedAndTheRestHandedOn) {
    struct Case {
        float level;
        double seconds;
        // The lines before recognition; the lines common to kept takes are appended in the loop.
        std::vector<std::string> lines;
        std::vector<std::string> sounds;
        bool handedOn;
    };
    // The model never loads: a kept take is recognised as nothing.
    const std::vector<std::string> handedOn = {
        "voice: движок=whisper/CPU · выбран=whisper parakeetInstalled=false whisperModel=small",
        "voice: whisper(модель=НЕТ, auto) → 0 симв.", "voice: пустой результат — ничего не вставляю"};
    // Takes end 5 ms past a buffer boundary, so the number of whole buffers is not in doubt. 0.295
    // s gives 29 buffers, 4640 samples or 0.29 s, and is too short; 0.305 s gives 30 buffers, 4800
    // samples or 0.30 s, and is kept. The count line rounds both to 0.3. For loudness, an RMS of
    // 0.0010 is still silence and 0.0011 is not. A short take gets no fail cue, a silent one does.
    const Case cases[] = {
        {0.1f,
         0.295,
         {"voice: 4640 сэмплов, 0.3с, RMS=0.1000", "voice: слишком коротко (0.29с) — отмена"},
         {"voice-start", "voice-stop"},
         false},
        {0.1f,
         0.305,
         {"voice: 4800 сэмплов, 0.3с, RMS=0.1000"},
         {"voice-start", "voice-stop", "voice-fail"},
         true},
        {0.001f,
         1.005,
         {"voice: 16000 сэмплов, 1.0с, RMS=0.0010",
          "voice: тишина (RMS 0.0010) — пропуск (микрофон молчал — мог быть занят другим приложением)"},
         {"voice-start", "voice-stop", "voice-fail"},
         false},
        {0.0011f,
         1.005,
         {"voice: 16000 сэмплов, 1.0с, RMS=0.0011"},
         {"voice-start", "voice-stop", "voice-fail"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        SCOPED_TRACE(c.level);
        states.clear();
        SetUp();
        desktopAudio().setFeed(sim::builtInMicrophoneUID, constantFeed(c.level));
        record(c.seconds);
        controller().end();
        // Recognition of a kept take finishes after end returns; without this the final idle state
        // and the result lines could be missing.
        advance(1);
        auto lines = c.lines;
        if (c.handedOn) lines.insert(lines.end(), handedOn.begin(), handedOn.end());
        EXPECT_EQ(voiceLines(), lines);
        EXPECT_EQ(played(), c.sounds);
        EXPECT_FALSE(VoiceGate::isActive());
        EXPECT_FALSE(controller().isRecording());
        EXPECT_EQ(states, c.handedOn ? (std::vector<State>{State::recording, State::processing, State::idle})
                                     : (std::vector<State>{State::recording, State::idle}));
    }
}

TEST_F(VoiceControllerTest, EscapeThatSavesToHistoryThenAShortTakeDropsTheUnclaimedMark) {
    // Ten buffers, 1600 samples or 0.1 s: long enough to have started, too short to reach
    // recognition. The history mark set by cancel therefore has no transcript to apply to and must
    // not stay for the next take.
    record(0.1);
    controller().cancel();
    EXPECT_EQ(voiceLines(),
              (std::vector<std::string>{
                  "voice: отмена (Escape) — распознаю и положу в историю, вставлять не буду",
                  "voice: 1600 сэмплов, 0.1с, RMS=0.1000",
                  "voice: снял невостребованную пометку «только в историю» (запись не дошла до расшифровки)",
                  "voice: слишком коротко (0.10с) — отмена",
              }));
    EXPECT_FALSE(VoiceGate::isActive());
    // The mark is gone: an end without a recording finds nothing to remove.
    controller().end();
    EXPECT_EQ(voiceLines().size(), 4u);
}

TEST_F(VoiceControllerTest, EscapeWithoutSavingDropsTheTakeWithTheFailCue) {
    settings().setEscSaveToHistory(false);
    record(1.0);
    controller().cancel();
    EXPECT_EQ(voiceLines(), std::vector<std::string>{"voice: диктовка отменена (Escape)"});
    // No stop cue and no sample count: with saving off, the take is dropped before it is measured,
    // and no processing state is reported.
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-fail"}));
    EXPECT_FALSE(controller().isBusyWithDictation());
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::idle}));
}

TEST_F(VoiceControllerTest, TheSendGestureArmsOnlyWithTheSettingModkeyModeAndTheRightCommand) {
    struct Case {
        bool gesture;
        const char* mode;
        std::int64_t key; // held when the recording ends
        bool arms;
    };
    // The first row meets all the conditions and each other row breaks one of them. Key code 54 is
    // the right Command on macOS and 55 the left.
    const Case cases[] = {
        {true, "modkey", 54, true},
        {false, "modkey", 54, false},
        {true, "chord", 54, false},
        {true, "modkey", 55, false},
    };
    const std::string armed = "voice: жест отправки (правый ⌘) — после вставки нажму Enter";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.key) + (c.gesture ? " on" : " off"));
        states.clear();
        SetUp();
        defaults().set("voiceSendGesture", platform::foundation::Value(c.gesture));
        settings().setVoiceHotkeyMode(c.mode);
        record(0.5);
        // The key has to be down before end, since the gesture is decided inside that call; the
        // log is checked without advancing the scheduler.
        sim::Desktop::current().keyboard().press(c.key);
        controller().end();
        EXPECT_EQ(logs(armed), c.arms);
        sim::Desktop::current().keyboard().release(c.key);
    }
}

TEST_F(VoiceControllerTest, EveryReportRewritesTheBusyMarkerAndDucksOnlyWhileRecording) {
    settings().setVoiceDuck(true);
    settings().setVoiceDuckLevel(20);
    ASSERT_TRUE(SystemVolume::set(0.5f));
    platform::dispatch::Clock::setWallClock(1710408413.0);
    record(0.5);
    EXPECT_EQ(marker(), "1710408413.0");
    // The level is a share of full volume, not of the current one: 20 gives 0.2, where a fifth of
    // 0.5 would be 0.1.
    EXPECT_NEAR(*SystemVolume::current(), 0.2f, 0.01f);

    platform::dispatch::Clock::setWallClock(1710408420.25);
    controller().end();
    advance(1);
    // The new time shows that the reports after the end write the marker again, and the volume is
    // back at the 0.5 it had before the take.
    EXPECT_EQ(marker(), "1710408420.25");
    EXPECT_NEAR(*SystemVolume::current(), 0.5f, 0.01f);
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
}

TEST_F(VoiceControllerTest, ALostInputEndsTheTakeThereAsIfReleased) {
    struct Case {
        double seconds;   // recorded before the only microphone goes
        const char* kept; // the duration in the count line
        bool handedOn;
    };
    const std::string lost = "voice: запись оборвалась (вход недоступен) — диктовка завершена";
    // One take on each side of the minimum length. The checks use the rounded duration and not the
    // sample count, because these lengths fall right on a buffer boundary.
    for (const auto& c : {Case{1.2, "1.2с", true}, Case{0.2, "0.2с", false}}) {
        SCOPED_TRACE(c.seconds);
        states.clear();
        SetUp();
        record(c.seconds);
        ASSERT_TRUE(desktopAudio().removeDevice(sim::builtInMicrophoneUID));
        // The loss is handled without a call to end: one pass of the scheduler closes the gate and
        // stops the recording.
        advance(0);
        EXPECT_FALSE(VoiceGate::isActive());
        EXPECT_FALSE(controller().isRecording());
        advance(1);
        const auto lines = voiceLines();
        // Protects the indexing below. The loss must be logged before the sample count.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], lost);
        EXPECT_NE(lines[1].find(std::string(" сэмплов, ") + c.kept), std::string::npos) << lines[1];
        EXPECT_EQ(
            logs("voice: движок=whisper/CPU · выбран=whisper parakeetInstalled=false whisperModel=small"),
            c.handedOn);
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("voice: слишком коротко"); }),
                  !c.handedOn);
        // The stop cue of a release; then the failure of a take cut too short, or of the model that
        // never loads.
        EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop", "voice-fail"}));
        EXPECT_EQ(states, c.handedOn ? (std::vector<State>{State::recording, State::processing, State::idle})
                                     : (std::vector<State>{State::recording, State::idle}));
        // The key let go afterwards finds no take to end.
        controller().end();
        advance(1);
        EXPECT_EQ(voiceLines(), lines);
    }
}

} // namespace
} // namespace quorvel::test
