/*
 * Runs a recorded call from its start to its history entry, across the main queue and three serial
 * queues. start() checks the conditions and prepares the session on the main queue, then opens the
 * capture on the control queue. A stop passes along the control, processing and transcribing
 * queues and back to the main queue, so each stage runs after the work already queued there. The
 * session's folder stays on disk until the outcome is known, so an interrupted call can be
 * recovered. stopForTermination() takes a shorter path that saves the session without transcribing
 * the rest.
 */
#include "calls/CallRecorder.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "calls/AudioImportPolicy.hpp"
#include "calls/CallRecordingPolicy.hpp"
#include "calls/CallSegmentWriter.hpp"
#include "calls/ImportProgressFormat.hpp"
#include "calls/MonoResampler.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "calls/TemporaryClip.hpp"
#include "dictation/AudioDevices.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
using platform::foundation::ProcessInfo::systemUptime;

// The slot owns the recorder through a shared pointer, so timers, banners and queued jobs can hold
// it weakly.
struct CallRecorderSlot {
    std::shared_ptr<CallRecorder> recorder = std::make_shared<CallRecorder>();
};

} // namespace

// The dictation indicator's toast, or the stand-in a test installed.
void CallRecorder::toast(std::string_view key) {
    const std::string text = L10n::t(key);
    if (auto* toasts = EngineServices::shared().toasts)
        toasts->showToast(text, {});
    else
        VoiceIndicator::shared().showToast(text);
}

namespace {

std::string callClock(std::int64_t frames) {
    return ImportProgressFormat::clock(static_cast<double>(frames) / AudioImportPolicy::sampleRate);
}

void removeFolder(const std::optional<fs::path>& folder) {
    if (!folder) return;
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
}

} // namespace

std::string_view rawValue(CallRecorder::StopReason reason) {
    switch (reason) {
    case CallRecorder::StopReason::user: return "user";
    case CallRecorder::StopReason::silence: return "silence";
    case CallRecorder::StopReason::stalled: return "stalled";
    case CallRecorder::StopReason::termination: return "termination";
    }
    return "user";
}

CallRecorder& CallRecorder::shared() {
    return *platform::ProcessContext::current().get<CallRecorderSlot>().recorder;
}

CallRecorder::CallRecorder()
    : transcribeChunk(dictationChunkTranscriber()),
      processing_(dispatch::Queue::makeSerial("ru.quorvel.call.audio", dispatch::QoS::userInitiated)),
      transcribing_(dispatch::Queue::makeSerial("ru.quorvel.call.transcribe", dispatch::QoS::userInitiated)),
      control_(dispatch::Queue::makeSerial("ru.quorvel.call.control", dispatch::QoS::userInitiated)) {}

CallRecorder::~CallRecorder() {
    if (watchTimer_) watchTimer_->invalidate();
}

void CallRecorder::toggle() {
    QV_ASSERT_MAIN();
    if (isRecording_)
        stop(StopReason::user);
    else
        start();
}

bool CallRecorder::systemSupportsCapture() {
    const auto version = platform::foundation::ProcessInfo::operatingSystemVersion();
    // 14.1 is refused, 14.2 passes on the minor number and 15.0 on the major one alone.
    return version.major > 14 || (version.major == 14 && version.minor >= 2);
}

void CallRecorder::start() {
    QV_ASSERT_MAIN();
    // stopping_ stays set until finalize() has finished on the main queue, so a new call can't
    // replace session_ and sessionDir_ while the last one still needs them.
    if (isRecording_ || stopping_) {
        qvLog("звонок: не начинаю, уже {}", isRecording_ ? "идёт запись" : "дописывается прошлая");
        return;
    }
    if (!systemSupportsCapture()) {
        qvLog("звонок: не начинаю, нужна macOS 14.2");
        toast("call.unavailable");
        return;
    }
    auto& settings = AppSettings::shared();
    if (!settings.voiceHistoryEnabled()) {
        qvLog("звонок: не начинаю, история выключена");
        toast("hist.importNoHistory");
        return;
    }
    if (!VoiceController::shared().hasUsableModel()) {
        qvLog("звонок: не начинаю, нет модели распознавания");
        if (auto& onNeedModel = DictationServices::shared().onNeedModel) onNeedModel();
        return;
    }
    // Unreadable attributes let the start go on.
    if (const auto free =
            platform::foundation::FileManager::systemFreeSize(platform::foundation::FileLocations::home());
        free && *free < CallRecordingPolicy::minFreeBytes) {
        toast("call.noSpace");
        return;
    }

    // Stands in when there is no front application or it has no name; the title in the history is
    // built from it.
    std::string app = "Mac";
    if (const auto front = platform::ui::Workspace::shared().frontmostApplication();
        front && !front->localizedName.empty())
        app = front->localizedName;
    CallSession session = CallSession::fresh(app);
    // Cleared first so that an error left by earlier code isn't logged as the cause; if
    // makeFolder() fails without setting it, EIO is reported.
    errno = 0;
    const auto folder = CallSession::makeFolder(session.id);
    if (!folder) {
        const int error = errno != 0 ? errno : EIO;
        qvLog("звонок: папка сессии не создалась ({})", qvLogValue(std::generic_category().message(error)));
        return;
    }
    session_ = std::move(session);
    sessionDir_ = folder;
    // sessionDir_ is set first because save() writes there. The session is saved before the
    // capture is opened, so even a call cut short early leaves a record.
    save(*session_);

    micUID_ = settings.voiceMicUID();
    if (micUID_->empty()) micUID_ = AudioDevices::systemDefaultInputUID();

    isRecording_ = true;
    stopping_ = false;
    // Numbers this call, so that the answer of a capture opened for an earlier one can be told
    // apart.
    const int call = ++generation_;
    CallServices::shared().callRecording(true);
    const double startedAt = systemUptime();
    const bool keepAudio = settings.voiceSaveAudio();

    // Waits until the processing state is fresh, so nothing of the last call is left when the
    // capture opens. Blocks on this queue must not wait for the main queue, or the two would lock
    // each other.
    processing_->sync([this, startedAt, keepAudio] {
        chunker_ = AudioChunker();
        segments_ = std::make_unique<CallSegmentWriter>(*sessionDir_, *session_);
        clip_.reset();
        if (keepAudio) {
            clip_ = TemporaryClip::open("qv-call-");
            if (!clip_) qvLog("звонок: клип по ходу записи не открылся, соберу его из сегментов");
        }
        envelope_ = LiveEnvelope();
        silence_ = SilenceWatch(startedAt);
        watchdog_ = StreamWatchdog(startedAt);
        lastSilenceLogMinute_ = 0;
        recordedFrames_ = 0;
        accepting_ = true;
    });
    chunksDone_ = 0;
    // Reset on the queue where finalize() reads them. It needs no wait: the queue is serial, so
    // this runs ahead of whatever this call adds later.
    transcribing_->async([weak = weakSelf()] {
        if (auto self = weak.lock()) {
            self->pieces_.clear();
            self->chunksFailed_ = 0;
        }
    });
    dispatch::postWeak(*control_, weakSelf(), &CallRecorder::openCaptureForCall, call);
}

void CallRecorder::openCaptureForCall(int call) {
    // Marks the call the control queue works for; stopCapture() sets it to 0.
    controlCall_ = call;
    std::optional<std::string> error = openCapture();
    dispatch::Queue::main().async([weak = weakSelf(), call, error = std::move(error)] {
        auto self = weak.lock();
        // If call 3's answer arrives when call 4 has begun, generation_ is 4 and the answer is
        // dropped.
        if (!self || self->generation_ != call) return;
        if (error)
            self->captureFailed(*error);
        else
            self->captureStarted();
    });
}

void CallRecorder::stop(StopReason reason) {
    QV_ASSERT_MAIN();
    // A second stop does nothing, so a user's stop and a silence stop that come together finish
    // the call only once.
    if (!isRecording_ || stopping_) return;
    stopping_ = true;
    isRecording_ = false;
    CallServices::shared().callRecording(false);
    if (watchTimer_) watchTimer_->invalidate();
    watchTimer_.reset();
    if (reason == StopReason::silence) CallServices::shared().dismiss();
    qvLog("звонок: остановка ({}), записано {}", rawValue(reason), callClock(recordedFrames_));

    // Queued behind an opening still under way, so a capture that comes up late is closed as well.
    dispatch::postWeak(*control_, weakSelf(), &CallRecorder::stopCapture, reason);
}

void CallRecorder::stopCapture(StopReason reason) {
    std::optional<StreamStats> stats;
    if (capture_) {
        capture_->stop();
        // Read after stop() and before the capture is released. With no capture open, stats stays
        // empty, and finalize() can tell that apart from silence.
        stats = StreamStats{capture_->streamCount(), capture_->heardStreams()};
        capture_.reset();
    }
    controlCall_ = 0; // a restart queued before this stop opens nothing more
    dispatch::postWeak(*processing_, weakSelf(), &CallRecorder::stopStep, reason, stats);
}

void CallRecorder::stopStep(StopReason reason, std::optional<StreamStats> stats) {
    closeSegments();
    std::shared_ptr<TemporaryClip> clip = std::move(clip_);
    if (clip) clip->close();
    // The last chunks are handed over before finalize() is posted; the other way round the text
    // could be joined without them.
    for (AudioChunk& chunk : chunker_.flush()) queueTranscription(std::move(chunk));
    // Saves the stopped state and the length before finalize() is queued, so a kill during the
    // final work leaves them on disk.
    markStopped();
    dispatch::postWeak(*transcribing_, weakSelf(), &CallRecorder::finalize, reason, stats, clip);
}

void CallRecorder::finalize(StopReason reason, std::optional<StreamStats> stats,
                            std::shared_ptr<TemporaryClip> liveClip) {
    const std::string text = TranscriptAssembler::join(pieces_, AudioImportPolicy::paragraphGapSeconds);
    const std::optional<fs::path> folder = sessionDir_;
    const std::optional<CallSession> session = session_;
    const std::size_t segmentCount = session ? session->segments.size() : 0;
    const std::int64_t frames = recordedFrames_;
    const std::vector<std::uint8_t> wave = envelope_.finish(AudioImportPolicy::envelopeBuckets);
    // Matters only when no text came at all; with some text the call is stored despite failed
    // chunks.
    const bool engineFailed = chunksFailed_ > 0;

    std::optional<VoiceClips::Saved> clip;
    // Without text no entry is made, so no clip is either. The setting is read again, as it may
    // have changed during the call.
    if (!text.empty() && AppSettings::shared().voiceSaveAudio() && folder && session) {
        if (liveClip && liveClip->whole()) {
            // Encoded while the call recorded: only the sealing is left.
            clip = VoiceClips::saveEncodedFile(liveClip->path(), wave);
        } else if (const auto merged =
                       mergeToTemporary(*folder, session->segments, nullptr, session->segmentFrames)) {
            // Without a whole clip of its own (audio kept only from mid-call, or its file broke), the
            // segments merged and sealed file to file: a long call's clip is never held whole.
            clip = VoiceClips::saveEncodedFile(*merged, wave);
            // The merged file belongs to this branch, which must delete it; liveClip takes care of
            // its own file.
            std::error_code ignored;
            fs::remove(*merged, ignored);
        }
    }
    liveClip.reset(); // its file goes with it

    dispatch::Queue::main().async(
        [weak = weakSelf(), text, folder, session, segmentCount, frames, clip, reason, stats, engineFailed] {
            // If the recorder is gone, the folder is left as it is, with its session.
            auto self = weak.lock();
            if (!self) return;
            // The folder is deleted by default. It is kept only when the entry isn't on disk yet,
            // or when the engines failed and no text came.
            bool keepFolder = false;
            if (!text.empty() && session) {
                const std::string title = CallSession::title(session->app, false);
                // Noted before it is stored: a start after a kill then neither loses the call nor
                // stores it twice.
                if (folder) {
                    CallSession noted = *session;
                    noted.noteStoring(HistoryKind::call, title);
                    noted.save(*folder);
                }
                const bool stored = VoiceHistory::shared().addImported(
                    text, title, clip ? std::optional<std::string>(clip->id) : std::nullopt,
                    clip ? std::optional<std::vector<std::uint8_t>>(clip->wave) : std::nullopt,
                    HistoryKind::call);
                if (!stored) {
                    // History was switched off during the call: say so instead of announcing an entry.
                    qvLog("звонок: история выключена, расшифровка не сохранена");
                    toast("hist.importNoHistory");
                } else {
                    qvLog("звонок: сохранён, {} симв., {} кусков, {}, клип {}",
                          platform::text::characterCount(text), self->chunksDone_.load(), callClock(frames),
                          clip ? "есть" : "нет");
                    toast(reason == StopReason::stalled ? "call.savedAfterStall" : "call.saved");
                    // An entry the history accepted may not be written yet: the folder then goes
                    // only after the history reports a save.
                    if (folder && !VoiceHistory::shared().listOnDisk()) {
                        keepFolder = true;
                        self->keepUntilSaved(*folder);
                    }
                }
            } else if (engineFailed && session) {
                // Nothing came back from the engines: the next launch's recovery tries the whole call again.
                qvLog("звонок: расшифровка не удалась, сессия оставлена для восстановления");
                toast("call.engineFailed");
                keepFolder = true;
            } else {
                const int count = stats ? stats->count : 0;
                std::string heard;
                // A dash stands for a call with no capture open at the stop, an empty list for a
                // capture in which nothing was heard.
                if (!stats) {
                    heard = "—";
                } else {
                    for (int stream : stats->heard) {
                        if (!heard.empty()) heard += ',';
                        heard += std::to_string(stream);
                    }
                }
                qvLog("звонок: речи не нашлось ({} сегментов, {}, потоков {}, звучали {})", segmentCount,
                      callClock(frames), count, heard);
                // With two streams, heard {0} takes this branch and offers the audio capture
                // settings, while {0,1} or an empty set gives the plain toast. stats can be read
                // here because count is 0 without it.
                if (count >= 2 && stats->heard.contains(0) && !stats->heard.contains(1)) {
                    std::vector<BannerPresenter::Action> actions;
                    actions.push_back(
                        {L10n::t("call.noPermissionOpen"), true, [] { openAudioCaptureSettings(); }});
                    CallServices::shared().banner(L10n::t("call.noSystemAudioTitle"),
                                                  L10n::t("call.noSystemAudioBody"), std::move(actions), 30);
                } else {
                    toast("call.empty");
                }
            }
            if (!keepFolder) removeFolder(folder);
            // Only after this block may start() begin another call, as session_, sessionDir_ and
            // stopping_ are all released in it.
            self->session_.reset();
            self->sessionDir_.reset();
            self->stopping_ = false;
            VoiceController::shared().importFinished();
        });
}

void CallRecorder::keepUntilSaved(const fs::path& folder) {
    QV_ASSERT_MAIN();
    qvLog("звонок: история не записалась, папка звонка оставлена до её записи");
    unsavedFolders_.push_back(folder);
    VoiceHistory::shared().setSavedHandler([weak = weakSelf()] {
        if (auto self = weak.lock()) self->historySaved();
    });
}

void CallRecorder::historySaved() {
    QV_ASSERT_MAIN();
    // The list is taken out first, so each folder is removed once and one added later waits for
    // the next save.
    for (const fs::path& folder : std::exchange(unsavedFolders_, {})) removeFolder(folder);
}

void CallRecorder::save(const CallSession& session) const {
    const fs::path folder = sessionDir_ ? *sessionDir_ : CallSession::callsDirectory() / session.id;
    session.save(folder);
}

void CallRecorder::closeSegments() {
    accepting_ = false;
    if (segments_) segments_->close();
    segments_.reset();
}

void CallRecorder::markStopped() {
    if (!session_) return;
    session_->state = CallSession::State::stopped;
    session_->recordedSeconds = static_cast<double>(recordedFrames_) / AudioImportPolicy::sampleRate;
    save(*session_);
}

void CallRecorder::stopForTermination() {
    QV_ASSERT_MAIN();
    // A call that has stopped but is still being transcribed has session_ set and is handled too.
    if (!isRecording_ && !session_) return;
    isRecording_ = false;
    stopping_ = true;
    if (watchTimer_) watchTimer_->invalidate();
    watchTimer_.reset();
    // Waits until the capture is stopped, so the segments below are closed only after it.
    control_->sync([this] {
        if (capture_) capture_->stop();
        capture_.reset();
        controlCall_ = 0;
    });
    dispatch::Semaphore done;
    // done is captured by value, so the block can still signal after the wait has run out.
    processing_->async([weak = weakSelf(), done]() mutable {
        if (auto self = weak.lock()) {
            self->closeSegments();
            self->clip_.reset(); // the next launch merges the segments
            self->markStopped();
        }
        // Outside the check, so the wait also ends if the recorder is gone.
        done.signal();
    });
    // Bounded, so a busy processing queue can't hold this wait longer than terminationWait.
    done.wait(terminationWait);
    qvLog("звонок: приложение закрывается посреди записи, сессия сохранена для восстановления");
}

} // namespace quorvel
