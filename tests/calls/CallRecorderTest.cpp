// A call from the menu bar on the simulated machine, on virtual time: the refusals, the call folder
// and its segments, the silence question, the stall watch, finishing into the history and the quit.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls/CallRecordingPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/system/Files.hpp"
#include "settings/L10n.hpp"
#include "tests/calls/CallRecorderFixture.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Reason = CallRecorder::StopReason;
using platform::sim::CaptureStep;

// Adds nothing to the fixture but a suite name. Time is virtual: between two calls of run()
// nothing queued gets done, which lets the tests look at the state between a request and its
// effect.
class CallRecorderTest : public CallRecorderFixture {};

TEST_F(CallRecorderTest, EachRefusalSaysWhyAndLeavesNoFolder) {
    struct Case {
        const char* name;
        std::function<void(CallRecorderTest&)> arrange;
        const char* log;   // empty: none
        const char* toast; // empty: none
        // A missing model is reported through the onNeedModel callback, with no toast of its own.
        bool needModel = false;
    };
    const std::vector<Case> cases = {
        {"recording", [](CallRecorderTest& t) { t.startCall(); }, "звонок: не начинаю, уже идёт запись", ""},
        {"finishing",
         [](CallRecorderTest& t) {
             // Started and stopped with no run() after the stop, so the finishing work is still
             // waiting when the test asks for another call.
             t.startCall();
             recorder().stop(Reason::user);
         },
         "звонок: не начинаю, уже дописывается прошлая", ""},
        {"old system",
         [](CallRecorderTest&) {
             // One minor version below the 14.2 that the call needs.
             platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 1, 0});
         },
         "звонок: не начинаю, нужна macOS 14.2", "call.unavailable"},
        {"history off", [](CallRecorderTest&) { AppSettings::shared().setVoiceHistoryEnabled(false); },
         "звонок: не начинаю, история выключена", "hist.importNoHistory"},
        {"no model", [](CallRecorderTest&) { fs::remove_all(ParakeetEngine::modelDir()); },
         "звонок: не начинаю, нет модели распознавания", "", true},
        {"no space",
         [](CallRecorderTest&) {
             // One byte short of the minimum, the largest amount that is still refused.
             platform::sim::Desktop::current().setFreeDiskBytes(CallRecordingPolicy::minFreeBytes - 1);
         },
         "", "call.noSpace"},
        {"calls folder is a file",
         [](CallRecorderTest&) {
             // A plain file takes the place of the calls folder, so the session's folder cannot be
             // created inside it. The parent has to exist for that file to be written.
             fs::create_directories(callsDir().parent_path());
             ASSERT_TRUE(platform::system::writeFileAtomically(callsDir(), "x", 0600));
         },
         "звонок: папка сессии не создалась (", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, as the one before may have left a call running, an old
        // system version or a full disk. The teardown comes first because the framework has
        // already run SetUp once; its own TearDown pairs with the last SetUp here.
        TearDown();
        SetUp();
        int needModel = 0;
        DictationServices::shared().onNeedModel = [&] { ++needModel; };
        c.arrange(*this);
        // In the first two cases an earlier call already has a folder and menu-bar marks, so the
        // refusal is judged by what it adds to them.
        const auto before = folders();
        const auto marksBefore = marks.size();
        // The call started by the arrangement has shown its own "call.started", which must not be
        // taken for an answer to the refused start.
        toastSink.texts.clear();
        recorder().start();
        run(0);
        for (const auto& folder : folders())
            EXPECT_NE(std::find(before.begin(), before.end(), folder), before.end()) << "new " << folder;
        EXPECT_EQ(marks.size(), marksBefore);
        if (*c.log) {
            EXPECT_TRUE(logHas(c.log)) << logText();
        }
        // All four keys are compared, so the right toast must be there and the other three absent.
        // A case with an empty toast allows none of them, and "call.started" is never allowed.
        for (const char* key : {"call.unavailable", "hist.importNoHistory", "call.noSpace", "call.started"})
            EXPECT_EQ(toasted(key), std::string(c.toast) == key) << key;
        EXPECT_EQ(needModel, c.needModel ? 1 : 0);
    }
}

TEST_F(CallRecorderTest, UnreadableVolumeAttributesLetTheStartGoOn) {
    // No value means that the free space is unknown, which is not treated as too little.
    platform::sim::Desktop::current().setFreeDiskBytes(std::nullopt);
    startCall();
    EXPECT_TRUE(recorder().isRecording());
}

TEST_F(CallRecorderTest, AStartMakesAPrivateFolderWithItsRecordBeforeAnyAudio) {
    platform::sim::Desktop::current().launch("com.example.callwick", "Callwick");
    micSilent();
    // No run() follows yet: the folder, its record and the menu-bar mark are made within start()
    // itself, while the capture opens later from the queue. A kill in between would thus still
    // leave a record on disk.
    recorder().start();
    // Before the capture opened: the record is there, nothing recorded yet.
    auto record = onlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, CallSession::State::recording);
    EXPECT_EQ(record->app, "Callwick");
    EXPECT_TRUE(record->segments.empty());
    // Readable and searchable by the owner alone.
    EXPECT_EQ(platform::system::fileMode(folders()[0]), std::optional<mode_t>(0700));
    EXPECT_EQ(marks, std::vector<bool>{true});
    EXPECT_TRUE(recorder().isBusy());
    run(0.2);
    EXPECT_TRUE(toasted("call.started"));
    EXPECT_TRUE(logHas("звонок: запись началась, микрофон есть, частота 48000 Гц")) << logText();
    // The first buffer's segment is listed before its audio is in the file.
    EXPECT_EQ(onlyRecord()->segments, std::vector<std::string>{"seg-0001.m4a"});
}

TEST_F(CallRecorderTest, WithoutAnyMicrophoneTheCallRecordsTheSystemAudioAlone) {
    hardware().removeDevice(platform::sim::builtInMicrophoneUID);
    // With no chosen device either, there is no microphone to fall back on.
    settings().setVoiceMicUID("");
    recorder().start();
    run(0.5);
    EXPECT_TRUE(logHas("звонок: запись началась, микрофон нет, частота ")) << logText();
    const auto devices = hardware().aggregateDeviceRecords();
    ASSERT_FALSE(devices.empty());
    // Without a microphone the aggregate device is described with no master device. The check
    // above keeps back() off an empty list.
    EXPECT_FALSE(devices.back().description.contains("master"));
}

TEST_F(CallRecorderTest, SegmentsRollOverAfterTwoMinutes) {
    startCall({{125, true}});
    // One second past the 120 s limit, so the second segment has been opened and listed while the
    // call goes on.
    run(121);
    EXPECT_EQ(onlyRecord()->segments, (std::vector<std::string>{"seg-0001.m4a", "seg-0002.m4a"}));
    stopCall();
}

TEST_F(CallRecorderTest, SpeechBecomesOneCallEntryNamedAfterTheApplication) {
    platform::sim::Desktop::current().launch("com.example.callwick", "Callwick");
    settings().setVoiceSaveAudio(true);
    script({"good afternoon", "thanks for calling"});
    // Two chunks: 21 s of speech, a pause the chunker cuts at, then 6 s more.
    startCall({{0.5, false}, {21, true}, {2.5, false}, {6, true}});
    // The stretches last 30 s; the extra second is silence, hence the 0:31 in the log.
    run(31);
    stopCall();
    ASSERT_EQ(entries().size(), 1u);
    const HistoryEntry entry = entries()[0];
    EXPECT_EQ(entry.kind, HistoryKind::call);
    EXPECT_EQ(entry.app, std::optional<std::string>("Callwick"));
    // The 2.5 s pause becomes a paragraph break. 14 + 2 + 18 characters make the 34 in the log.
    EXPECT_EQ(entry.text, "good afternoon\n\nthanks for calling");
    EXPECT_TRUE(entry.audio);
    ASSERT_TRUE(entry.wave);
    EXPECT_EQ(entry.wave->size(), 64u);
    EXPECT_TRUE(toasted("call.saved"));
    EXPECT_TRUE(logHas("звонок: сохранён, 34 симв., 2 кусков, 0:31, клип есть")) << logText();
    // The folder goes once the entry is stored; a folder still there would be taken up again as an
    // unfinished call.
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
    EXPECT_FALSE(recorder().isBusy());
}

// The same path as the test above with saving switched off: the text is stored, while both the
// clip and the waveform drawn from the audio are absent.
TEST_F(CallRecorderTest, WithAudioSavingOffTheEntryHasNeitherClipNorWaveform) {
    settings().setVoiceSaveAudio(false);
    script({"hello"});
    startCall({{5, true}});
    run(6);
    stopCall();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_FALSE(entries()[0].audio);
    EXPECT_FALSE(entries()[0].wave);
    EXPECT_TRUE(logHas("клип нет"));
}

// The frames of the entry's clip, read back from its sealed file.
std::int64_t clipFrames(const HistoryEntry& entry) {
    // The result tells failures apart from a count: -1 for an entry without a clip or with one
    // that cannot be read, 0 for a clip that does not open as audio.
    if (!entry.audio) return -1;
    const auto bytes = VoiceClips::data(*entry.audio);
    if (!bytes) return -1;
    // The audio file is opened by path, so the bytes are written out first. The name lacks the
    // "qv-call-" prefix, so callTemporaryFiles() does not count it.
    const fs::path file = platform::foundation::FileLocations::privateTemporary() / "clip-read.m4a";
    EXPECT_TRUE(platform::system::writeFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600));
    std::int64_t frames = 0; // a clip without audio does not open
    try {
        frames = platform::audio::AudioFile::openForReading(file)->length();
    } catch (const std::exception&) {
    }
    fs::remove(file);
    return frames;
}

// Names of the recorder's temporary clip files, recognised by their prefix. A missing directory
// gives an empty list, because the error code takes the place of an exception.
std::vector<std::string> callTemporaryFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::foundation::FileLocations::privateTemporary(), ec))
        if (e.path().filename().string().starts_with("qv-call-")) names.push_back(e.path().filename());
    return names;
}

TEST_F(CallRecorderTest, AKeptCallsClipHoldsExactlyTheFramesRecorded) {
    // Audio kept from the start: the clip is the call's own, encoded as it recorded, so it holds the
    // whole call even when a closed segment is gone by the stop. Kept only from mid-call, or when the
    // clip's file broke (a full disk while the call ran): the segments are merged at the finish.
    struct Case {
        const char* name;
        // Whether saving is on when the call starts. It is switched on for all cases after 30 s,
        // so false means kept from mid-call.
        bool keptFromStart;
        bool closedSegmentLost;
        bool clipBreaks;
    };
    for (const Case c :
         {Case{"kept from the start", true, true, false}, Case{"kept from mid-call", false, false, false},
          Case{"the clip's file broke", true, false, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings().setVoiceSaveAudio(c.keptFromStart);
        ASSERT_TRUE(entries().empty()); // the history is open, as at launch, before a clip is sealed
        script({"good afternoon", "thanks for calling"});
        startCall({{0.5, false}, {21, true}, {2.5, false}, {106, true}});
        run(30);
        // Changes something in the mid-call case alone. The temporary clip file checked next must
        // exist exactly when saving was on at the start: switching it on later does not begin one.
        settings().setVoiceSaveAudio(true);
        EXPECT_EQ(!callTemporaryFiles().empty(), c.keptFromStart);
        // 125 s into the call: the first segment closed at 120 s and the second is a few seconds
        // old.
        run(95);
        {
            // Past the clip's size, below the young second segment's.
            std::optional<FileSizeLimit> full;
            // Held in an optional so that the limit covers just the next 15 s and is gone again
            // before the stop, when the segments have to be merged into a new file.
            if (c.clipBreaks) full.emplace(60000);
            run(15);
        }
        ASSERT_EQ(onlyRecord()->segments.size(), 2u);
        // With the first two minutes gone, a merge of the segments would come out short, so a full
        // frame count can only come from the clip written during the call.
        if (c.closedSegmentLost) fs::remove(folders()[0] / "seg-0001.m4a");
        stopCall();
        ASSERT_EQ(entries().size(), 1u);
        // Exact, with no tolerance: whichever way the clip was made, it may neither lose nor
        // repeat a frame.
        EXPECT_EQ(clipFrames(entries()[0]), recorder().recordedFrames());
        EXPECT_EQ(logHas("звонок: запись клипа оборвалась, соберу его из сегментов"), c.clipBreaks)
            << logText();
        EXPECT_TRUE(logHas("клип есть")) << logText();
        EXPECT_TRUE(callTemporaryFiles().empty());
    }
}

TEST_F(CallRecorderTest, AChunkWithoutTextIsSkippedWithoutAParagraphOfItsOwn) {
    // The third chunk fails. Unlike an import, a call goes on to the next chunk after a failure.
    script({"one", "two", std::nullopt, "four"});
    std::vector<CallStretch> speech;
    for (int i = 0; i < 4; ++i) {
        speech.push_back({21, true});
        speech.push_back({2.5, false});
    }
    startCall(speech);
    // Four rounds of 23.5 s make 94 s, so the last pause is over before the stop.
    run(95);
    stopCall();
    EXPECT_TRUE(logHas("звонок: кусок 3 не расшифрован (движок молчит)")) << logText();
    ASSERT_EQ(entries().size(), 1u);
    // One paragraph break between "two" and "four": the skipped chunk adds no empty paragraph.
    EXPECT_EQ(entries()[0].text, "one\n\ntwo\n\nfour");
}

TEST_F(CallRecorderTest, ACallWithoutSpeechIsNotStored) {
    startCall();
    run(3);
    stopCall();
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(toasted("call.empty"));
    // One segment with two streams was recorded; the list of streams that sounded is empty.
    EXPECT_TRUE(logHas("звонок: речи не нашлось (1 сегментов, 0:03, потоков 2, звучали )")) << logText();
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecorderTest, AMicrophoneHeardWithoutTheSystemAudioAsksForThePermission) {
    hardware().setSystemAudioPermission(platform::sim::SystemAudioPermission::silent);
    // An empty text is an answer, not a failure, so the call counts as one without speech and not
    // as one the engines failed on.
    script({""}); // the engines hear nothing in it
    startCall({{2, true}});
    run(3);
    stopCall();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].title, L10n::t("call.noSystemAudioTitle"));
    EXPECT_EQ(banners[0].autoDismiss, 30);
    ASSERT_EQ(banners[0].actions.size(), 1u);
    EXPECT_TRUE(banners[0].actions[0].coral);
    // The banner replaces the usual toast: the microphone was heard, so calling the recording
    // empty would hide the likely cause.
    EXPECT_FALSE(toasted("call.empty"));
}

TEST_F(CallRecorderTest, WhenEveryChunkFailedTheCallIsKeptForTheNextLaunch) {
    // 4 s of speech make a single chunk, so this one failure means that no chunk gave a text.
    script({std::nullopt});
    startCall({{4, true}});
    run(5);
    stopCall();
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(toasted("call.engineFailed"));
    EXPECT_TRUE(logHas("звонок: расшифровка не удалась, сессия оставлена для восстановления"));
    const auto record = onlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, CallSession::State::stopped);
    // The audio is the only copy of what was said, so the folder stays, marked as stopped, and the
    // record says that it needs recovery. The recorder itself is free again.
    EXPECT_TRUE(record->needsRecovery());
    EXPECT_FALSE(recorder().isBusy());
}

TEST_F(CallRecorderTest, HistorySwitchedOffDuringTheCallIsSaidInsteadOfSaved) {
    script({"hello"});
    startCall({{3, true}});
    run(4);
    // Switched off after the start had passed its own check, so the finish has to look at the
    // setting again.
    settings().setVoiceHistoryEnabled(false);
    stopCall();
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(toasted("hist.importNoHistory"));
    EXPECT_FALSE(toasted("call.saved"));
    EXPECT_TRUE(logHas("звонок: история выключена, расшифровка не сохранена"));
    // The folder is removed even though nothing was stored: with the history off, the call is not
    // held back for a recovery.
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecorderTest, AStartRightAfterAStopWaitsUntilTheEntryIsStored) {
    script({"hello"});
    startCall({{3, true}});
    run(4);
    recorder().stop(Reason::user);
    // The clock has not moved since the stop, so the entry is not stored yet and the start is
    // refused. The marks below show that the refused start did not light the menu bar again.
    recorder().start();
    EXPECT_TRUE(logHas("звонок: не начинаю, уже дописывается прошлая"));
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
    run(1);
    ASSERT_EQ(entries().size(), 1u);
    // After one virtual second the first call is in the history and the same request is accepted.
    recorder().start();
    run(0);
    EXPECT_TRUE(recorder().isRecording());
}

TEST_F(CallRecorderTest, ACaptureThatDoesNotOpenUndoesTheStart) {
    // The refusal shows only when the capture opens, after the folder and the mark were made, so
    // both have to be taken back.
    hardware().setSystemAudioPermission(platform::sim::SystemAudioPermission::denied);
    startCall();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(logHas("звонок: захват не поднялся (")) << logText();
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].title, L10n::t("call.noPermissionTitle"));
    EXPECT_EQ(banners[0].autoDismiss, 20);
    ASSERT_EQ(banners[0].actions.size(), 1u);
    // The newer settings link first; the older one only when that fails.
    banners[0].actions[0].handler();
    // The next attempt to open a link fails and is not listed as opened. The two presses therefore
    // leave two links: the newer one from the first press, the older one from the second.
    platform::sim::Desktop::current().setFailingURLOpens(1);
    banners[0].actions[0].handler();
    const auto opened = platform::sim::Desktop::current().openedURLs();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0],
              "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AudioCapture");
    EXPECT_EQ(opened[1], "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
    // No timer is left to tick.
    run(10);
    EXPECT_FALSE(logHas("перезапуск"));
}

TEST_F(CallRecorderTest, EveryStepOfTheCaptureThatFailsGivesThePermissionBanner) {
    for (CaptureStep step :
         {CaptureStep::tap, CaptureStep::aggregate, CaptureStep::ioProc, CaptureStep::start}) {
        SCOPED_TRACE(static_cast<int>(step));
        TearDown();
        SetUp();
        // The steps build on one another, so a failure at a later one leaves earlier objects to
        // undo: whatever tap or aggregate device was created must be destroyed again. When the
        // first step fails, there may be nothing to go through in the loops below.
        hardware().setCaptureStepStatus(step, -50);
        startCall();
        EXPECT_EQ(banners.size(), 1u);
        EXPECT_TRUE(folders().empty());
        for (const auto& device : hardware().aggregateDeviceRecords()) EXPECT_TRUE(device.destroyed);
        for (const auto& tap : hardware().processTapRecords()) EXPECT_TRUE(tap.destroyed);
    }
}

TEST_F(CallRecorderTest, FiveMinutesOfSilenceAskAndSevenStop) {
    script({});
    startCall();
    run(59);
    EXPECT_FALSE(logHas("запись: тихо уже"));
    // 61 s in: the first full minute of silence is logged, once.
    run(2);
    EXPECT_EQ(logCount("запись: тихо уже 1 мин (вопрос на 5, остановка на 7)"), 1);
    // 301 s in, just past the five minutes.
    run(240);
    EXPECT_EQ(logCount("запись: 5 минут тишины — спрашиваю, продолжать ли"), 1);
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].title, L10n::t("call.silenceTitle"));
    EXPECT_EQ(banners[0].autoDismiss, 0);
    ASSERT_EQ(banners[0].actions.size(), 2u);
    EXPECT_TRUE(banners[0].actions[0].coral);
    EXPECT_EQ(banners[0].actions[1].title, L10n::t("call.silenceContinue"));
    // Keep recording: asked again five minutes later.
    banners[0].actions[1].handler();
    // 600 s in. The answer at 301 s began the silence anew, so the next question is due at about
    // 601 s, not a second earlier.
    run(299);
    EXPECT_EQ(banners.size(), 1u);
    run(2);
    EXPECT_EQ(banners.size(), 2u);
    EXPECT_TRUE(recorder().isRecording());
    // No answer: stopped at seven, the question closed.
    run(120);
    // 722 s in, about seven minutes after the answer. Counted from the start of the call, the stop
    // would have come at 420 s.
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(logCount("запись: 7 минут тишины — останавливаю сам"), 1);
    EXPECT_TRUE(logHas("звонок: остановка (silence)"));
    EXPECT_EQ(dismissals, 1);
    // Six minutes were reached once: the first silence ended with the answer at five.
    EXPECT_EQ(logCount("запись: тихо уже 6 мин"), 1);
}

TEST_F(CallRecorderTest, TheSilenceMinutesCountAgainAfterSound) {
    // The tone begins after two full minutes of silence and ends at 129.5 s; the microphone is
    // silent again from there.
    startCall({{125.5, false}, {4, true}});
    run(121);
    EXPECT_EQ(logCount("запись: тихо уже 2 мин"), 1);
    // The sound ends the silence once it has left the window's share; a minute later it is logged anew.
    run(100);
    // Logged once at the start of the call and once more after the tone. Without a new count the
    // minutes would have gone on to three, and this line would be there just once.
    EXPECT_EQ(logCount("запись: тихо уже 1 мин"), 2) << logText();
}

TEST_F(CallRecorderTest, AStalledCaptureIsRestartedThreeTimesThenTheCallStops) {
    script({"before the stall"});
    startCall({{4, true}});
    run(5);
    hardware().setAggregateStalled(true);
    // Taken from the virtual clock, so the time to the stop does not depend on the speed of the
    // machine.
    const double stalledAt = platform::dispatch::Clock::uptime();
    // Steps of one second and a check in between measure the moment of the stop to within a
    // second; 30 steps bound the wait.
    for (int i = 0; i < 30 && recorder().isRecording(); ++i) run(1);
    const double stoppedAfter = platform::dispatch::Clock::uptime() - stalledAt;
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_GE(stoppedAfter, 22);
    EXPECT_LE(stoppedAfter, 26);
    for (const char* n : {"№1", "№2", "№3"})
        EXPECT_EQ(logCount(std::string("звонок: звук не приходит, перезапуск захвата ") + n), 1) << n;
    ASSERT_FALSE(banners.empty());
    EXPECT_EQ(banners.back().title, L10n::t("call.stalledTitle"));
    EXPECT_EQ(banners.back().autoDismiss, 30);
    EXPECT_TRUE(banners.back().actions.empty());
    run(2);
    // The stall gets its own wording, but what was said before it goes through the usual finish
    // and becomes an entry.
    EXPECT_TRUE(toasted("call.savedAfterStall"));
    ASSERT_EQ(entries().size(), 1u);
    // No capture is left running.
    for (const auto& device : hardware().aggregateDeviceRecords()) EXPECT_TRUE(device.destroyed);
}

TEST_F(CallRecorderTest, ABufferBetweenRestartsStartsTheCountAgain) {
    startCall();
    run(1);
    hardware().setAggregateStalled(true);
    // Two of the three restarts are used up, so one more without any audio between would be the
    // last.
    run(14.5); // two restarts
    hardware().setAggregateStalled(false);
    // Audio arrives for a second, which sets the count back.
    run(1);
    hardware().setAggregateStalled(true);
    run(7);
    // The restart after the second stall is number 1 again; had the count gone on, it would be
    // number 3.
    EXPECT_EQ(logCount("перезапуск захвата №1"), 2) << logText();
    EXPECT_EQ(logCount("перезапуск захвата №3"), 0);
    EXPECT_TRUE(recorder().isRecording());
    stopCall();
}

TEST_F(CallRecorderTest, AWakeChecksTheCaptureAtOnce) {
    startCall();
    run(1.5);
    hardware().setAggregateStalled(true);
    // 7 s into the call. Time alone has not brought a restart yet, so the one that follows must
    // come from the wake.
    run(5.5); // past the stall, before the tick that would notice it
    EXPECT_FALSE(logHas("перезапуск захвата №1"));
    platform::foundation::NotificationCenter::workspaceCenter().post("NSWorkspaceDidWakeNotification");
    // Runs what the notification queued without moving the clock, so no timer can be the cause.
    run(0);
    EXPECT_TRUE(logHas("перезапуск захвата №1"));
    stopCall();
}

TEST_F(CallRecorderTest, AStopWhileTheCaptureOpensLeavesNoCaptureAndNoTimer) {
    micSilent();
    recorder().start();
    recorder().stop(Reason::user); // the capture has not opened yet
    // Gives the queued opening time to run after the stop. It must find the call over and leave
    // nothing open, or a capture without an owner would keep going.
    run(30);
    for (const auto& device : hardware().aggregateDeviceRecords()) EXPECT_TRUE(device.destroyed);
    EXPECT_FALSE(logHas("перезапуск"));
    EXPECT_FALSE(recorder().isBusy());
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecorderTest, TheQuitLeavesTheCallOnDiskForTheNextLaunch) {
    startCall({{130, true}});
    run(125);
    // The quit cannot wait for queued work, so the record is read right after it, with no run()
    // between: all of it must be on disk when the call returns.
    recorder().stopForTermination();
    const auto record = onlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, CallSession::State::stopped);
    EXPECT_NEAR(record->recordedSeconds, 125, 0.1);
    // At 125 s the second segment was still being written. It must be listed and closed by the
    // quit, so that both files open below.
    EXPECT_EQ(record->segments, (std::vector<std::string>{"seg-0001.m4a", "seg-0002.m4a"}));
    for (const auto& name : record->segments)
        EXPECT_NO_THROW(platform::audio::AudioFile::openForReading(folders()[0] / name)) << name;
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(logHas("звонок: приложение закрывается посреди записи, сессия сохранена для восстановления"));
    // Neither the menu bar nor the screen changes at quit.
    EXPECT_EQ(marks, std::vector<bool>{true});
    // No finishing work may be left in the queue: an entry stored now would come a second time
    // when the next launch takes up the folder.
    run(10);
    EXPECT_TRUE(entries().empty());
}

} // namespace
} // namespace quorvel::test
