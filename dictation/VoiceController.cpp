/*
 * Runs a dictation from the start gesture until its audio is handed on for recognition, and
 * decides when the speech models are loaded and given back. A start passes through begin,
 * continueStart and startAfterAccess; a stop reaches finishTake from end or inputLost, which
 * either closes the streaming session or checks the samples for length and silence before
 * transcribeTake. The start flags and the idle timer belong to the main queue. The Whisper model
 * belongs to transcribeQueue, and whisperLoaded tells the main queue whether it is there. Blocks
 * that need the controller hold it weakly and do nothing to it once it is gone. Imported audio
 * uses the same model and the same idle timer.
 */
#include "dictation/VoiceController.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "dictation/AudioRecorder.hpp"
#include "dictation/MicVolume.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/SystemVolume.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "dictation/WhisperBridge.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/MemoryPressureSource.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "platform/dsp/Dsp.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;

namespace {

// The slot in the process context behind shared(). The controller sits in a shared_ptr because its
// callbacks are built on weak_from_this().
struct SharedVoiceController {
    std::shared_ptr<VoiceController> controller = VoiceController::make();
};

// The right Command key's device bit in the modifier flags.
constexpr std::uint64_t rightCommandBit = 0x10;

// Seconds. The check is strict: a take of 0.25 s is dropped, one of exactly 0.3 s goes on.
constexpr double minimumTake = 0.3;
// A memory warning within this long of the last use keeps the model: the user is dictating.
constexpr double activeSessionSeconds = 600;
// Seconds a quit may block the main queue while transcribeQueue gets round to dropping the model.
constexpr double terminationWaitSeconds = 2.0;
// A level at or below this counts as silence; 0.001 is 60 dB under an amplitude of 1.0.
constexpr float silenceRMS = 0.001f;

// A double as the system writes it by default: shortest round trip, whole numbers with ".0".
std::string decimalText(double value) {
    // 0.25 and 1e+30 stay as printed, while a whole number printed as "5" becomes "5.0". Infinity
    // and NaN are left alone, since "inf.0" would be no number.
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

} // namespace

VoiceController& VoiceController::shared() {
    return *platform::ProcessContext::current().get<SharedVoiceController>().controller;
}

// The hooks are set after construction because weak_from_this() is empty until a shared_ptr owns
// the object; set from the constructor, they would never find the controller.
std::shared_ptr<VoiceController> VoiceController::make() {
    auto controller = std::make_shared<VoiceController>(std::make_shared<AudioRecorder>());
    controller->install();
    controller->setupMemoryPressureUnload();
    return controller;
}

VoiceController::VoiceController(std::shared_ptr<AudioRecorder> recorder)
    : settings(AppSettings::shared()), recorder_(std::move(recorder)),
      transcribeQueue(
          dispatch::Queue::makeSerial("ru.quorvel.voice.transcribe", dispatch::QoS::userInitiated)),
      markerQueue(dispatch::Queue::makeSerial("ru.quorvel.voice.busy-marker", dispatch::QoS::utility)),
      startSound(platform::ui::Sound::fromData(CueSynth::startData())),
      stopSound(platform::ui::Sound::fromData(CueSynth::stopData())),
      failSound(platform::ui::Sound::fromData(CueSynth::failData())) {
    // The shell's hook is looked up at each report instead of being copied here, so one set or
    // replaced after the controller was made still takes effect.
    onStateChange = [](State s) {
        if (auto& shell = DictationServices::shared().onStateChange) shell(s);
    };
    onNeedModel = [] {
        if (auto& shell = DictationServices::shared().onNeedModel) shell();
    };
}

VoiceController::~VoiceController() {
    if (memoryPressureSource) memoryPressureSource->cancel();
    if (modelIdleRelease) modelIdleRelease->cancel();
}

void VoiceController::install() {
    recorder_->setLevelHook([](float level) {
        VoiceIndicator::shared().pushLevel(level);
        if (auto& shell = DictationServices::shared().onLevel) shell(level);
    });
    recorder_->onNotice = [](const std::string& text) { VoiceIndicator::shared().showToast(text); };
    // The controller owns the recorder, so a strong capture in the recorder's hook would close a
    // cycle and neither would be freed. The indicator's actions would likewise keep the controller
    // alive.
    std::weak_ptr<VoiceController> weak = weak_from_this();
    recorder_->onDied = [weak] {
        if (auto self = weak.lock()) self->inputLost();
    };
    VoiceIndicator::shared().setControllerActions(
        [weak] {
            if (auto self = weak.lock()) self->cancel();
        },
        [weak] {
            if (auto self = weak.lock()) self->end();
        });
}

std::filesystem::path VoiceController::busyMarker() { return AppPaths::dataDirectory() / "voice-busy"; }

bool VoiceController::isRecording() const { return recorder_->isRecording(); }

bool VoiceController::isActive() const { return VoiceGate::isActive(); }

// A take still being recognised for the history alone does not count as busy.
bool VoiceController::isBusyWithDictation() const { return isRecording() || hasTypedTranscription(); }

bool VoiceController::hasUsableModel() const {
    return ParakeetEngine::modelInstalled() || TranscriptionRoute::whisperUsable();
}

// State reports

void VoiceController::setState(State s) {
    if (onStateChange) onStateChange(s);
    markBusy(s != State::idle);
    if (s == State::recording) {
        // The setting is a percentage and duck() takes a fraction: 30 becomes 0.3.
        if (settings.voiceDuck()) SystemVolume::duck(static_cast<float>(settings.voiceDuckLevel()) / 100.0f);
        VoiceIndicator::shared().showRecording();
    } else if (s == State::idle) {
        // Also reached when nothing was ducked or raised, as when a start is aborted before the
        // microphone opens.
        SystemVolume::restore();
        MicVolume::restore();
        VoiceIndicator::shared().hideAfterToast();
        // Posted rather than called: on a failed start `starting` is still true here, and
        // releaseModelsNow() would refuse. By the time the post runs, finishStart() has cleared
        // it.
        if (settings.voiceUnloadAfterDictation())
            dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceController::releaseModelsNow);
    }
}

// Stands in for setState(State::processing), which has no branch for the volumes and the indicator
// of that state. The volumes go back as soon as the recording is over, without waiting for the
// text.
void VoiceController::reportProcessing() {
    if (onStateChange) onStateChange(State::processing);
    markBusy(true);
    SystemVolume::restore();
    MicVolume::restore();
    VoiceIndicator::shared().showProcessing();
}

// Works the state out afresh, with a running recording ahead of a pending transcription. If a
// second take is cancelled while the first is still being recognised, the indicator returns to
// processing and not to idle.
void VoiceController::refreshIndicator() {
    if (recorder_->isRecording())
        setState(State::recording);
    else if (hasTypedTranscription())
        reportProcessing();
    else
        setState(State::idle);
}

void VoiceController::markBusy(bool) {
    // The time of the report, idle ones too, written behind the main queue: replacing a file can wait
    // for the disk. The data folder it lives in is made by AppPaths whatever the state.
    markerQueue->async([stamp = decimalText(dispatch::Clock::secondsSince1970())] {
        // Nobody waits on the marker: a failed write is not worth a word, nor is a lost one worth a flush.
        platform::system::writeFileAtomically(busyMarker(), stamp, 0600,
                                              platform::system::WriteSync::unsynced);
    });
}

void VoiceController::playCue(const std::shared_ptr<platform::ui::Sound>& sound, const char* channel) {
    if (!settings.voiceSoundEnabled() || Sounds::allMuted() || !sound) return;
    // A setting of 1.4 plays at 1.0; zero or a negative one ends at the next line without a sound.
    const double volume = std::min(settings.voiceSoundVolume(), 1.0);
    if (volume <= 0) return;
    // The channel stops the cue still playing, so each play starts from the beginning.
    Sounds::play([&sound] { return sound; }, volume, channel);
}

// With generations 4 and 5 live and 5 marked for the history, the answer is true because of 4;
// with 5 alone it is false, as it is when nothing is live.
bool VoiceController::hasTypedTranscription() const {
    return std::any_of(liveTranscriptions.begin(), liveTranscriptions.end(),
                       [this](int gen) { return !historyOnlyGens.contains(gen); });
}

// Takes back the mark cancel() sets for the coming take. With transcribeGen at 7 the mark is 8; a
// take dropped before recognition leaves the counter at 7, so a mark left behind would fall on the
// next dictation and keep its text from being inserted.
void VoiceController::removeUnclaimedHistoryMark() {
    if (historyOnlyGens.erase(transcribeGen + 1) > 0)
        qvLog("voice: снял невостребованную пометку «только в историю» (запись не дошла до расшифровки)");
}

// Start

void VoiceController::toggleRecording() {
    QV_ASSERT_MAIN();
    // The gate is asked, not the recorder: it is up from begin() on, so a second press while the
    // microphone is still opening goes to end() and aborts the start.
    if (!VoiceGate::isActive()) {
        qvLog("voice: toggle → СТАРТ");
        begin();
    } else {
        qvLog("voice: toggle → СТОП");
        end();
    }
}

void VoiceController::begin() {
    QV_ASSERT_MAIN();
    if (!settings.voiceEnabled()) return;
    if (starting) {
        qvLog("voice: begin пропущен — старт уже идёт");
        return;
    }
    if (recorder_->isRecording()) {
        qvLog("voice: begin пропущен — запись уже идёт");
        return;
    }
    // Raised before the microphone opens, so the ways out of the start that give up have to lower
    // it again.
    VoiceGate::set(true);
    starting = true;
    abortStart = false;
    lastVoiceUseAt = dispatch::Clock::secondsSince2001();
    // The rest runs in a later turn of the main queue. An end() or cancel() that comes in between
    // finds no recording and leaves abortStart for startAfterAccess() to find.
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceController::continueStart);
}

void VoiceController::continueStart() {
    std::weak_ptr<VoiceController> weak = weak_from_this();
    // startAfterAccess() asserts the main queue, so the answer has to arrive there.
    AudioRecorder::requestAccess([weak](bool granted) {
        if (auto self = weak.lock()) self->startAfterAccess(granted);
    });
}

// Each early way out lowers the gate and calls finishStart(). With the gate left up,
// toggleRecording() would take the next press for a stop; with `starting` left set, begin() would
// refuse later starts.
void VoiceController::startAfterAccess(bool granted) {
    QV_ASSERT_MAIN();
    if (!granted) {
        qvLog("voice: нет доступа к микрофону");
        Sounds::beep();
        VoiceGate::set(false);
        return finishStart();
    }
    if (abortStart) {
        qvLog("voice: старт прерван (отпустили до начала записи)");
        VoiceGate::set(false);
        setState(State::idle);
        return finishStart();
    }
    if (!hasUsableModel()) {
        qvLog("voice: нет модели распознавания — предлагаем скачать");
        VoiceGate::set(false);
        if (onNeedModel) onNeedModel();
        return finishStart();
    }

    // Warm the engine that will recognise; the start never waits for it.
    if (TranscriptionRoute::current() == TranscriptionRoute::Engine::parakeet) {
        if (!ParakeetEngine::shared().ready())
            dispatch::Queue::global(dispatch::QoS::userInitiated).async([] {
                ParakeetEngine::shared().loadIfNeeded();
            });
    } else {
        // The queue is serial, so recognition queued behind this load finds it finished, whether
        // or not it succeeded.
        dispatch::postWeak(*transcribeQueue, weak_from_this(), &VoiceController::loadModelIfNeeded);
    }
    if (abortStart) {
        VoiceGate::set(false);
        setState(State::idle);
        return finishStart();
    }

    // Raised after the checks that can refuse the start. The two early exits below go through
    // setState(State::idle), which restores it.
    MicVolume::raiseIfEnabled();
    // A recorder that cannot open throws; the start then ends like an aborted one, with idle
    // reported and the gate down.
    try {
        recorder_->start();
    } catch (const std::exception& e) {
        qvLog("voice: старт записи не удался: {}", qvLogValue(e.what()));
        VoiceGate::set(false);
        setState(State::idle);
        return finishStart();
    }
    if (abortStart) {
        recorder_->stop();
        VoiceGate::set(false);
        setState(State::idle);
        return finishStart();
    }

    stream().startLiveDraft();
    // While the session opens, `starting` stays true although the recorder already runs. That is
    // why end() and cancel() test for a start without a recording: a release in this stretch has
    // to finish the take, not merely abort a start.
    if (stream().wanted()) {
        // The recording is reported once the session is open (or given up), if the take still runs.
        stream().begin([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // The take may have been ended or cancelled while the session was opening; reporting a
            // recording now would overwrite the state its end has set. finishStart() is due in
            // both cases.
            if (!self->streamOpenAborted()) {
                self->setState(State::recording);
                self->playCue(self->startSound, "voice-start");
            }
            self->finishStart();
        });
        return;
    }
    setState(State::recording);
    playCue(startSound, "voice-start");
    finishStart();
}

void VoiceController::finishStart() { starting = false; }

// End and cancel

void VoiceController::end() {
    QV_ASSERT_MAIN();
    // Only the flag and the gate change here; startAfterAccess() meets the flag at its next check
    // and reports idle itself. No take will come of this start, so a history mark waiting for one
    // is removed.
    if (starting && !recorder_->isRecording()) {
        abortStart = true;
        VoiceGate::set(false);
        removeUnclaimedHistoryMark();
        qvLog("voice: end во время старта — прерываю запуск (запись ещё не пошла)");
        return;
    }
    if (!recorder_->isRecording()) {
        VoiceGate::set(false);
        removeUnclaimedHistoryMark();
        return;
    }
    finishTake(false);
}

// The common end of a released take and one whose input died. `inputLost` changes one thing: a
// take too short to keep then also plays the fail cue.
void VoiceController::finishTake(bool inputLost) {
    QV_ASSERT_MAIN();
    stream().stopLiveDraftIfRunning();
    if (stream().active()) {
        endStreamingTake();
        return;
    }

    // Cleared first so that the gesture of an earlier take does not carry over. It is armed when
    // three things hold at the moment of the stop: the stored switch is on, the hotkey mode is
    // modkey, and the right Command bit is set in the current modifier flags.
    sendGestureArmed = false;
    if (platform::foundation::UserDefaults::standard().boolForKey("voiceSendGesture") &&
        settings.parsedVoiceHotkeyMode() == VoiceHotkeyMode::modkey &&
        (platform::events::flagsState(platform::events::EventSourceStateID::combinedSessionState) &
         rightCommandBit) != 0) {
        sendGestureArmed = true;
        qvLog("voice: жест отправки (правый ⌘) — после вставки нажму Enter");
    }

    std::vector<float> samples = recorder_->stop();
    stopStamp = dispatch::Clock::secondsSince2001();
    VoiceGate::set(false);
    playCue(stopSound, "voice-stop");

    const float rms = platform::dsp::rootMeanSquare(samples);
    // Asked of the recorder after its stop, so it has to keep the length of the take it has just
    // ended.
    const double duration = recorder_->duration();
    qvLog("voice: {} сэмплов, {:.1f}с, RMS={:.4f}", samples.size(), duration, rms);

    if (duration < minimumTake) {
        removeUnclaimedHistoryMark();
        qvLog("voice: слишком коротко ({:.2f}с) — отмена", duration);
        recorder_->releaseNow();
        // Not simply idle: an earlier take may still be in recognition, and the indicator then has
        // to show that.
        refreshIndicator();
        // A take the input cut short before it had anything is a failure the user should hear.
        if (inputLost) playCue(failSound, "voice-fail");
        return;
    }
    if (rms <= silenceRMS) {
        removeUnclaimedHistoryMark();
        qvLog("voice: тишина (RMS {:.4f}) — пропуск (микрофон молчал — мог быть занят другим приложением)",
              rms);
        recorder_->releaseNow();
        refreshIndicator();
        playCue(failSound, "voice-fail");
        return;
    }
    transcribeTake(std::move(samples));
}

void VoiceController::cancel() {
    QV_ASSERT_MAIN();
    if (starting && !recorder_->isRecording()) {
        abortStart = true;
        VoiceGate::set(false);
        qvLog("voice: отмена во время старта — прерываю запуск");
        return;
    }
    if (!recorder_->isRecording()) {
        VoiceGate::set(false);
        return;
    }
    stream().stopLiveDraftIfRunning();
    if (stream().active()) {
        cancelStreamingTake();
        return;
    }
    // The cancel becomes an ordinary end whose text goes to the history alone. The mark has to be
    // set before end(), because finishTake() either passes the take on under that number or
    // removes the mark when the take is too short or silent.
    if (settings.escSaveToHistory()) {
        qvLog("voice: отмена (Escape) — распознаю и положу в историю, вставлять не буду");
        historyOnlyGens.insert(transcribeGen + 1);
        end();
        return;
    }
    // The samples returned here are dropped, which is what discards the take.
    recorder_->stop();
    VoiceGate::set(false);
    refreshIndicator();
    playCue(failSound, "voice-fail");
    qvLog("voice: диктовка отменена (Escape)");
}

// The streaming take

DictationStream& VoiceController::stream() {
    // Made on first use, since the constructor has no weak_from_this() to give it.
    if (!stream_) {
        // The host is this controller, held weakly; a private base, so cast by hand.
        std::weak_ptr<DictationStream::Host> host;
        // The pointer shares ownership with `self` but points at its Host part. Kept as a
        // weak_ptr, it lets the stream reach the controller without keeping it alive; if no
        // shared_ptr owns the controller, the host stays empty.
        if (auto self = weak_from_this().lock())
            host = std::shared_ptr<DictationStream::Host>(self, static_cast<DictationStream::Host*>(this));
        stream_ = std::make_shared<DictationStream>(std::move(host), recorder_,
                                                    &VoiceController::postVoiceInserted);
    }
    return *stream_;
}

// A take that ended while the session was opening shows as a stopped recorder.
bool VoiceController::streamOpenAborted() const { return !recorder_->isRecording() || abortStart; }

void VoiceController::endStreamingTake() {
    QV_ASSERT_MAIN();
    // The session is taken out of the stream here and handed back to finish() below, together with
    // the generation and the samples of the whole take.
    auto session = stream().close();
    std::vector<float> samples = recorder_->stop();
    VoiceGate::set(false);
    playCue(stopSound, "voice-stop");
    // No length or silence check: the stream has heard the take as it came.
    const int gen = beginTranscription(recorder_->duration(), true, false);
    reportProcessing();
    stream().finish(session, gen, std::move(samples));
}

// cancel() turns here before it looks at escSaveToHistory, so that setting has no say over a
// streamed take. Its samples are dropped, and the stream reports how much text it erased.
void VoiceController::cancelStreamingTake() {
    QV_ASSERT_MAIN();
    auto session = stream().close();
    recorder_->stop();
    VoiceGate::set(false);
    const std::size_t erased = stream().cancel(session);
    refreshIndicator();
    playCue(failSound, "voice-fail");
    qvLog("voice: стриминг отменён, стёрто {} симв.", erased);
}

void VoiceController::inputLost() {
    QV_ASSERT_MAIN();
    qvLog("voice: запись оборвалась (вход недоступен) — диктовка завершена");
    // What was heard until then is the user's: the take ends there as if released.
    finishTake(true);
}

// Models

void VoiceController::loadModelIfNeeded() {
    QV_ASSERT_ON(*transcribeQueue);
    // A model about to be used must not be given back by an old idle timer.
    dispatch::Queue::main().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->modelIdleRelease) self->modelIdleRelease->cancel();
        self->modelIdleRelease.reset();
    });
    // The idle timer is called off even when the model is already loaded, since the call means it
    // is about to be used.
    if (whisper) return;
    const double startedAt = dispatch::Clock::uptime();
    // A missing path or a failed load leaves the pointer null, so the next call tries again.
    if (auto path = ModelPaths::modelPath(settings.voiceModel())) whisper = WhisperBridge::create(*path);
    // For the main queue, which must not touch `whisper` itself. It changes together with the
    // pointer, here and in dropWhisper().
    whisperLoaded = whisper != nullptr;
    if (whisper)
        qvLog("voice: модель Whisper загружена за {} мс",
              static_cast<long long>((dispatch::Clock::uptime() - startedAt) * 1000.0));
    else
        qvLog("voice: модель не загрузилась");
}

void VoiceController::dropWhisper() {
    QV_ASSERT_ON(*transcribeQueue);
    whisper.reset();
    whisperLoaded = false;
}

void VoiceController::releaseModelsNow() {
    QV_ASSERT_MAIN();
    // A refusal is not retried from here; the next idle report or the end of an import asks again.
    if (transcribing > 0 || VoiceGate::isActive() || recorder_->isRecording() || starting) return;
    // A hook the shell has not set counts as nothing running.
    const auto& services = DictationServices::shared();
    if ((services.importRunning && services.importRunning()) || (services.callBusy && services.callBusy()))
        return;
    dispatch::postWeak(*transcribeQueue, weak_from_this(), [](VoiceController& self) {
        // Several requests can be queued one behind another; the later ones find the model gone
        // and stay out of the log.
        if (!self.whisper) return;
        self.dropWhisper();
        qvLog("voice: модель Whisper выгружена после диктовки (настройка)");
    });
    if (ParakeetEngine::shared().unload()) return;
    // A load is in flight: give it back a tenth of a second after the load is done.
    ParakeetEngine::shared().afterPendingLoad([weak = weak_from_this()] {
        dispatch::Queue::main().asyncAfter(0.1, [weak] {
            auto self = weak.lock();
            // The setting is read again because the user may have turned it off while the load was
            // finishing.
            if (self && self->settings.voiceUnloadAfterDictation()) self->releaseModelsNow();
        });
    });
}

void VoiceController::preload() {
    QV_ASSERT_MAIN();
    // Runs before the check for a usable model, and even when dictation is switched off.
    OfflinePolicy::shared().enforce();
    if (!settings.voiceEnabled() || !hasUsableModel()) return;
    // Wakes the audio stack before the first dictation; the answer is not needed.
    dispatch::Queue::global(dispatch::QoS::utility).async([] {
        (void)platform::audio::capture::Device::defaultAudioDevice();
    });
    if (settings.voiceUnloadAfterDictation()) {
        qvLog("voice: прогрев модели пропущен — включена выгрузка после каждой диктовки");
        releaseModelsNow();
        return;
    }
    if (TranscriptionRoute::current() == TranscriptionRoute::Engine::parakeet) {
        dispatch::Queue::global(dispatch::QoS::utility).async([] {
            ParakeetEngine::shared().loadIfNeeded();
        });
        return;
    }
    dispatch::postWeak(*transcribeQueue, weak_from_this(), [](VoiceController& self) {
        self.loadModelIfNeeded();
        // The timer is set on the main queue, and the order of the posts matters:
        // loadModelIfNeeded() has already posted the cancelling of the old timer there. Posted
        // ahead of that, the new timer would be cancelled at once.
        dispatch::postWeak(dispatch::Queue::main(), self.weak_from_this(),
                           &VoiceController::scheduleModelRelease);
    });
}

void VoiceController::applyUnloadSetting() {
    QV_ASSERT_MAIN();
    if (settings.voiceUnloadAfterDictation())
        releaseModelsNow();
    else
        preload();
}

// Each call starts the countdown anew: the old timer is cancelled before the settings are looked
// at, so a changed or switched-off period takes effect as well.
void VoiceController::scheduleModelRelease() {
    QV_ASSERT_MAIN();
    if (modelIdleRelease) modelIdleRelease->cancel();
    modelIdleRelease.reset();
    if (settings.voiceUnloadAfterDictation()) {
        releaseModelsNow();
        return;
    }
    const std::int64_t minutes = settings.voiceModelIdleMinutes();
    // A period below one minute means the model is never given back for idleness, and without a
    // loaded model there is nothing to time. A setting of 5 fires after 300 seconds.
    if (minutes < 1 || !whisperLoaded) return;
    modelIdleRelease = dispatch::WorkItem::make([weak = weak_from_this(), minutes] {
        if (auto self = weak.lock()) self->idleReleaseFired(minutes);
    });
    dispatch::asyncAfter(dispatch::Queue::main(), static_cast<double>(minutes) * 60.0, modelIdleRelease);
}

void VoiceController::idleReleaseFired(std::int64_t minutes) {
    // A timer that fires during use does not drop the model and does not poll either: it waits
    // another whole period.
    if (transcribing > 0 || VoiceGate::isActive() || recorder_->isRecording()) {
        scheduleModelRelease();
        return;
    }
    // The drop queues behind whatever transcribeQueue is doing, so the model is not pulled from
    // under a running recognition. Work that comes later loads it again through
    // loadModelIfNeeded().
    dispatch::postWeak(*transcribeQueue, weak_from_this(), [minutes](VoiceController& self) {
        self.dropWhisper();
        qvLog("voice: модель Whisper выгружена после {} мин простоя — память освобождена", minutes);
    });
}

void VoiceController::setupMemoryPressureUnload() {
    // Both levels reach the same handler, which asks the source which of them it was.
    memoryPressureSource = dispatch::MemoryPressureSource::make(
        dispatch::MemoryPressureEvent::warning | dispatch::MemoryPressureEvent::critical,
        dispatch::Queue::main(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->memoryPressure();
        });
    memoryPressureSource->resume();
}

void VoiceController::memoryPressure() {
    if (!whisperLoaded || transcribing > 0 || VoiceGate::isActive() || recorder_->isRecording()) return;
    // 300 seconds after the last use a warning leaves the model in place, and after 700 it does
    // not. A critical event drops it regardless of the last use, though not in the middle of a
    // dictation.
    const bool critical =
        memoryPressureSource->currentEvent().contains(dispatch::MemoryPressureEvent::critical);
    if (!critical && dispatch::Clock::secondsSince2001() - lastVoiceUseAt < activeSessionSeconds) {
        qvLog("voice: memory warning в активной сессии диктовок — модель НЕ выгружаю");
        return;
    }
    if (modelIdleRelease) modelIdleRelease->cancel();
    modelIdleRelease.reset();
    dispatch::postWeak(*transcribeQueue, weak_from_this(), [](VoiceController& self) {
        self.dropWhisper();
        qvLog("voice: системе не хватает памяти (pressure) — модель Whisper выгружена");
    });
}

// The drop has to run on transcribeQueue, so the main queue blocks until it is done or the wait
// runs out. Work on transcribeQueue must therefore not wait for the main queue;
// loadModelIfNeeded() posts to it without waiting.
void VoiceController::unloadForTermination() {
    QV_ASSERT_MAIN();
    if (modelIdleRelease) modelIdleRelease->cancel();
    modelIdleRelease.reset();
    dispatch::Semaphore released;
    // The block keeps its own copy of the semaphore, so after a timeout it can still signal when
    // this call has long returned.
    transcribeQueue->async([weak = weak_from_this(), released]() mutable {
        if (auto self = weak.lock()) self->dropWhisper();
        // Signalled even without the controller, so the quit does not wait for nothing.
        released.signal();
    });
    if (released.wait(terminationWaitSeconds) == dispatch::TimeoutResult::timedOut)
        qvLog("voice: транскрипция висит — выходим, не дожидаясь выгрузки модели");
}

// Long audio

void VoiceController::transcribeImported(std::vector<float> samples,
                                         std::function<void(std::optional<std::string>)> completion) {
    // The timed form does the work; this one passes on the text and drops the rest of the result.
    transcribeImportedTimed(std::make_shared<const std::vector<float>>(std::move(samples)),
                            [completion = std::move(completion)](std::optional<murmelix::ASRResult> result) {
                                if (!result) return completion(std::nullopt);
                                completion(std::move(result->text));
                            });
}

// Tries Parakeet when it is the current engine, then Whisper, and answers once, with nothing when
// neither gave a result. The queue of the answer varies: a global one after Parakeet,
// transcribeQueue after Whisper, and the main queue when Whisper cannot be used. The completion
// has to cope with each of them.
void VoiceController::transcribeImportedTimed(
    std::shared_ptr<const std::vector<float>> piece,
    std::function<void(std::optional<murmelix::ASRResult>)> completion) {
    // Language and engine are read at the call, so a setting changed while the piece waits does
    // not affect it.
    const std::string language = settings.voiceLanguage();
    const bool useParakeet = TranscriptionRoute::current() == TranscriptionRoute::Engine::parakeet;
    // Shared because the blocks along the way are copied and each may be the one to answer.
    auto done =
        std::make_shared<std::function<void(std::optional<murmelix::ASRResult>)>>(std::move(completion));
    std::weak_ptr<VoiceController> weak = weak_from_this();

    // Main queue: past the Parakeet attempt, Whisper when its file is there.
    auto toWhisper = [weak, piece, language, done] {
        auto self = weak.lock();
        if (!self || !TranscriptionRoute::whisperUsable()) return (*done)(std::nullopt);
        self->transcribeQueue->async([weak, piece, language, done] {
            auto owner = weak.lock();
            if (!owner) return (*done)(std::nullopt);
            owner->whisperPiece(*piece, language, [done](std::optional<std::string> text) {
                if (!text) return (*done)(std::nullopt);
                // Whisper gives text alone here, so the other fields of the result keep their
                // defaults.
                murmelix::ASRResult result;
                result.text = std::move(*text);
                (*done)(std::move(result));
            });
        });
    };

    // The last-use time and the idle timer are main-queue state, hence this hop before either
    // engine starts.
    dispatch::Queue::main().async([weak, piece, language, done, useParakeet, toWhisper] {
        auto self = weak.lock();
        if (!self) return (*done)(std::nullopt);
        self->lastVoiceUseAt = dispatch::Clock::secondsSince2001();
        if (self->modelIdleRelease) self->modelIdleRelease->cancel();
        self->modelIdleRelease.reset();
        if (!useParakeet) return toWhisper();
        // The engine blocks its caller: the load and the recognition run off the main queue.
        dispatch::Queue::global(dispatch::QoS::userInitiated).async([piece, language, done, toWhisper] {
            std::optional<murmelix::ASRResult> result;
            // A failed load and a failed recognition both leave the result empty, and both lead on
            // to Whisper.
            if (ParakeetEngine::shared().loadIfNeeded())
                result = ParakeetEngine::shared().recognize(*piece, language);
            if (result) return (*done)(std::move(result));
            qvLog("импорт: parakeet отказал — пробую whisper");
            // Back through the main queue, where toWhisper takes hold of the controller again; it
            // may have gone during the recognition.
            dispatch::Queue::main().async(toWhisper);
        });
    });
}

// The completion runs before this returns, so the samples may be borrowed: the caller's block
// keeps them alive for that long.
void VoiceController::whisperPiece(const std::vector<float>& samples, const std::string& language,
                                   const std::function<void(std::optional<std::string>)>& completion) {
    QV_ASSERT_ON(*transcribeQueue);
    loadModelIfNeeded();
    if (!whisper) return completion(std::nullopt);
    completion(whisper->transcribe(samples, language));
}

// The pieces of an import cancel the idle timer, and this sets it going again. It posts to the
// main queue, so the caller need not be there.
void VoiceController::importFinished() {
    dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), &VoiceController::scheduleModelRelease);
}

} // namespace quorvel
