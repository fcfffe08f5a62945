// What the call recorder does while a call is recorded: the capture, every buffer, live
// transcription, the silence question and the stall watch.

#include <cmath>
#include <utility>

#include "calls/AudioImportPolicy.hpp"
#include "calls/CallRecorder.hpp"
#include "calls/CallSegmentWriter.hpp"
#include "calls/MonoResampler.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "calls/TemporaryClip.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

namespace dispatch = platform::dispatch;
using platform::foundation::ProcessInfo::systemUptime;

// Keeps a running call supplied with sound and acts on what it hears. Each capture buffer enters
// through ingest on the processing queue, becomes mono, and feeds the segment file, the clip, the
// silence watch and the chunker, whose chunks go on to the transcribing queue. A main-thread timer
// asks the watchdog whether buffers still arrive, and its verdict either reopens the capture on
// the control queue or ends the call. Recorder state belongs to one queue at a time, so steps are
// posted to the owning queue and check again on arrival that the call still runs.
constexpr double watchInterval = 2.0;
constexpr const char* didWakeNotification = "NSWorkspaceDidWakeNotification";
constexpr const char* audioCaptureSettings =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AudioCapture";
constexpr const char* audioCaptureSettingsOlder =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

} // namespace

// Returns nothing on success and the error text otherwise. The order is fixed: prepare makes the
// sample rate known, the resampler is matched to it, and then run lets buffers flow. capture_ is
// set at the very end, so a failed attempt leaves the member as the caller had it.
std::optional<std::string> CallRecorder::openCapture() {
    if (!systemSupportsCapture()) return std::string("macOS < 14.2");
    // The handler holds the recorder weakly. A strong pointer would make a cycle, because the
    // recorder owns the capture that owns this handler.
    auto capture =
        std::make_shared<SystemAudioCapture>(processing_, [weak = weakSelf()](std::vector<float> samples) {
            if (auto self = weak.lock()) self->ingest(std::move(samples));
        });
    try {
        capture->prepare(micUID_);
    } catch (const std::exception& error) {
        capture->stop();
        return std::string(error.what());
    }
    const double rate = capture->sampleRate();
    // No buffer is converted with a resampler of another rate.
    processing_->sync([this, rate] {
        // A restart at the same rate keeps the resampler it has. The sync call waits for the
        // processing queue, so this method must not itself run there. When no resampler can be
        // made, inputRate_ becomes 0 and ingest drops the audio after noting the buffer.
        if (!resampler_ || resampler_->inputRate() != rate) resampler_ = MonoResampler::make(rate);
        inputRate_ = resampler_ ? resampler_->inputRate() : 0;
    });
    try {
        capture->run();
    } catch (const std::exception& error) {
        capture->stop();
        return std::string(error.what());
    }
    capture_ = std::move(capture);
    return std::nullopt;
}

// Undoes a start whose capture never opened. The sync call returns after the writer and the clip
// are gone, so nothing still writes into the folder when it is deleted.
void CallRecorder::captureFailed(const std::string& error) {
    QV_ASSERT_MAIN();
    qvLog("звонок: захват не поднялся ({})", qvLogValue(error));
    isRecording_ = false;
    CallServices::shared().callRecording(false);
    // Nothing was recorded; the writer goes before the record it writes into.
    processing_->sync([this] {
        closeSegments();
        clip_.reset();
    });
    if (sessionDir_) {
        std::error_code ignored;
        std::filesystem::remove_all(*sessionDir_, ignored);
    }
    session_.reset();
    sessionDir_.reset();
    std::vector<BannerPresenter::Action> actions;
    actions.push_back({L10n::t("call.noPermissionOpen"), true, [] { openAudioCaptureSettings(); }});
    CallServices::shared().banner(L10n::t("call.noPermissionTitle"), L10n::t("call.noPermissionBody"),
                                  std::move(actions), 20);
}

void CallRecorder::captureStarted() {
    QV_ASSERT_MAIN();
    if (!isRecording_) return; // stopped while the capture opened; the stop closed it
    // A timer or wake observer left from an earlier call is replaced, otherwise each tick or wake
    // would be handled twice.
    if (watchTimer_) watchTimer_->invalidate();
    watchTimer_ = dispatch::Timer::scheduled(
        watchInterval, true,
        [weak = weakSelf()](dispatch::Timer&) {
            if (auto self = weak.lock(); self && self->isRecording_) self->watchTick();
        },
        dispatch::TimerModes::common);
    // Wake notices are posted to the workspace's own center, not the default one, so removal has
    // to go through the same center.
    auto& workspace = platform::foundation::NotificationCenter::workspaceCenter();
    if (wakeObserver_) workspace.removeObserver(*wakeObserver_);
    wakeObserver_ = workspace.addObserver(didWakeNotification, nullptr, &dispatch::Queue::main(),
                                          [weak = weakSelf()](const platform::foundation::Notification&) {
                                              if (auto self = weak.lock()) self->wokeUp();
                                          });
    toast("call.started");
    qvLog("звонок: запись началась, микрофон {}, частота {} Гц", micUID_ ? "есть" : "нет",
          static_cast<long long>(std::llround(inputRate_.load())));
}

void CallRecorder::openAudioCaptureSettings() {
    auto& workspace = platform::ui::Workspace::shared();
    // Returns as soon as the newer link opens; a link that does not parse or does not open falls
    // through to the older one.
    if (const auto url = platform::foundation::URL::fromString(audioCaptureSettings);
        url && workspace.open(*url))
        return;
    if (const auto url = platform::foundation::URL::fromString(audioCaptureSettingsOlder))
        workspace.open(*url);
}

// Runs for every capture buffer, on the processing queue that owns the resampler, the writers, the
// silence watch and the chunker. The work is done in place except for transcription and user
// messages, which are posted elsewhere so that a slow engine cannot hold up the recording.
void CallRecorder::ingest(std::vector<float> samples) {
    if (!accepting_) return; // a buffer that came after the call's stop step
    // Uptime does not jump when the wall clock is set, so a clock change is not taken for silence
    // or a stall.
    const double now = systemUptime();
    watchdog_.noteBuffer(now); // a sign of life, whatever it holds
    if (!resampler_) return;
    std::vector<float> mono = resampler_->convert(samples);
    if (mono.empty()) return;
    envelope_.feed(mono);
    if (segments_) segments_->write(mono);
    // Tested before and after the write, so the log line appears once, at the buffer where the
    // clip stops. Later buffers skip the clip while the segments go on.
    if (clip_ && clip_->writing()) {
        clip_->write(mono);
        if (!clip_->writing()) qvLog("звонок: запись клипа оборвалась, соберу его из сегментов");
    }
    // Counts converted samples, not the capture's own, so the recorded length does not depend on
    // the device rate.
    recordedFrames_ += static_cast<std::int64_t>(mono.size());

    const float level = AudioChunker::rms(mono);
    switch (silence_.feed(level, now)) {
    case SilenceWatch::Event::none: {
        const double silent = silence_.silentSeconds(now);
        if (silent >= 60) {
            // Logs once per whole minute: 130 s of silence gives 2, which is logged if the last
            // logged minute was 1, and the following buffers stay quiet until 180 s. Sound brings
            // the counter back to 0 below.
            const int minutes = static_cast<int>(std::floor(silent / 60));
            if (minutes > lastSilenceLogMinute_) {
                lastSilenceLogMinute_ = minutes;
                qvLog("запись: тихо уже {} мин (вопрос на 5, остановка на 7)", minutes);
            }
        }
        if (silent == 0) lastSilenceLogMinute_ = 0;
        break;
    }
    case SilenceWatch::Event::prompt:
        qvLog("запись: 5 минут тишины — спрашиваю, продолжать ли");
        dispatch::postWeak(dispatch::Queue::main(), weakSelf(), &CallRecorder::promptSilence);
        break;
    case SilenceWatch::Event::stop:
        qvLog("запись: 7 минут тишины — останавливаю сам");
        dispatch::postWeak(dispatch::Queue::main(), weakSelf(), &CallRecorder::stop, StopReason::silence);
        break;
    }
    // One buffer may complete several chunks or none. This also runs after a silence stop was
    // posted, so the buffer in hand still reaches the transcript.
    for (AudioChunk& chunk : chunker_.feed(mono)) queueTranscription(std::move(chunk));
}

void CallRecorder::queueTranscription(AudioChunk chunk) {
    transcribing_->async([weak = weakSelf(), chunk = std::move(chunk)]() mutable {
        if (auto self = weak.lock()) self->transcribe(std::move(chunk));
    });
}

// Runs on the transcribing queue, one chunk after another, which keeps pieces_ in the order of the
// call. A chunk without an answer is counted as failed and adds no piece; the chunks after it go
// on as usual.
void CallRecorder::transcribe(AudioChunk chunk) {
    ChunkAnswer answer = transcribeChunkWithin(transcribeChunk, chunk, chunkTimeout);
    chunk.samples = {}; // its storage goes back to the chunker
    if (!answer.text) {
        qvLog("звонок: кусок {} не расшифрован (движок молчит)", chunksDone_.load() + 1);
        ++chunksFailed_;
        return;
    }
    // The gap comes from the chunk but the overlap from the answer, so the assembler works with
    // the overlap reported for this transcription.
    TranscriptAssembler::append(pieces_, {std::move(answer.text->text), chunk.gapBefore, answer.overlapBefore,
                                          chunk.startSeconds, std::move(answer.text->tokens)});
    if (const int done = ++chunksDone_; done % 10 == 0) qvLog("звонок: расшифровано кусков {}", done);
}

// Checks isRecording_ because the call may have ended while this step waited for the main thread.
void CallRecorder::promptSilence() {
    QV_ASSERT_MAIN();
    if (!isRecording_) return;
    std::vector<BannerPresenter::Action> actions;
    actions.push_back({L10n::t("call.silenceStop"), true, [weak = weakSelf()] {
                           if (auto self = weak.lock()) self->stop(StopReason::silence);
                       }});
    actions.push_back({L10n::t("call.silenceContinue"), false, [weak = weakSelf()] {
                           auto self = weak.lock();
                           if (!self) return;
                           // The uptime is taken at the press, not when the processing queue gets
                           // to it, so a backlog there does not shift the start of the snooze.
                           dispatch::postWeak(*self->processing_, weak, &CallRecorder::snoozeSilence,
                                              systemUptime());
                       }});
    CallServices::shared().banner(L10n::t("call.silenceTitle"), L10n::t("call.silenceBody"),
                                  std::move(actions), 0);
}

void CallRecorder::snoozeSilence(double at) { silence_.snooze(at); }

// Takes the time here and leaves the check to the processing queue, where ingest notes the
// buffers, so the watchdog needs no lock.
void CallRecorder::watchTick() {
    QV_ASSERT_MAIN();
    const double now = systemUptime();
    dispatch::postWeak(*processing_, weakSelf(), &CallRecorder::checkWatchdog, now);
}

void CallRecorder::checkWatchdog(double now) {
    const StreamWatchdog::Verdict verdict = watchdog_.check(now);
    switch (verdict.kind) {
    // Reopening goes to the control queue, where the capture is owned, and so cannot overlap with
    // another opening or closing.
    case StreamWatchdog::Verdict::Kind::restart:
        qvLog("звонок: звук не приходит, перезапуск захвата №{}", verdict.attempt);
        dispatch::postWeak(*control_, weakSelf(), &CallRecorder::restartCapture);
        break;
    case StreamWatchdog::Verdict::Kind::giveUp:
        dispatch::postWeak(dispatch::Queue::main(), weakSelf(), &CallRecorder::giveUp);
        break;
    case StreamWatchdog::Verdict::Kind::fine: break;
    }
}

// A verdict can arrive after the user has already stopped; without the check a finished call would
// still show the stall banner.
void CallRecorder::giveUp() {
    QV_ASSERT_MAIN();
    if (!isRecording_) return;
    CallServices::shared().banner(L10n::t("call.stalledTitle"), L10n::t("call.stalledBody"), {}, 30);
    stop(StopReason::stalled);
}

void CallRecorder::wokeUp() {
    QV_ASSERT_MAIN();
    // Checks at once after a wake instead of waiting up to 2 s for the next tick.
    if (isRecording_) watchTick();
}

void CallRecorder::restartCapture() {
    if (controlCall_ == 0) return; // the call stopped meanwhile: nothing is opened again
    // The old capture is stopped and released before the new one opens, so two never feed ingest
    // together. If opening fails, capture_ stays empty and the call goes on with the watch timer
    // still ticking.
    if (capture_) capture_->stop();
    capture_.reset();
    if (auto error = openCapture()) qvLog("звонок: перезапуск не удался ({})", qvLogValue(*error));
}

} // namespace quorvel
