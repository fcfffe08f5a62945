// The dictation controller's streaming and live-draft paths: the end-of-utterance stream that types
// its final text instead of a batch transcription, and the live draft shown while the user speaks.
//
// Every call of the streaming engine blocks its caller, so all of them run in order on eouQueue:
// the load, the session's start, one feed job per captured chunk, and the finish or cancel behind
// the last chunk. The controller's own fields are touched on the main queue only.
//
// Each take has its own session: a take streams only once its own session opened, so one that
// ends while the last session is still finishing goes the batch way. A finish is bounded: past the
// bound its session is given up, the engine loaded again by the next take, and the calls go to a
// fresh queue, since the hung one holds the old.

#include <cstdint>
#include <mutex>
#include <utility>

#include "dictation/AudioRecorder.hpp"
#include "dictation/LiveDraftEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/TextReplacer.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;
namespace text = platform::text;

// The chunks of one session on their way to the engine. The recorder's hook yields on the sample
// queue; once finish() has returned nothing more is posted, so a job queued behind it comes after
// the session's last chunk.
class VoiceController::EouChunks {
  public:
    explicit EouChunks(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

    void yield(const std::vector<float>& samples) {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        queue_->async([samples] { StreamingEouEngine::shared().feed(samples); });
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }

  private:
    std::mutex mutex_;
    bool finished_ = false;
    std::shared_ptr<dispatch::Queue> queue_;
};

// One take's session, from its opening to the end of its finishing or cancelling (main queue).
struct VoiceController::StreamSession {
    int gen = 0;            // its transcription, once the take ended
    bool abandoned = false; // given up by the watchdog or the finish bound: nothing is typed or kept
    bool over = false;      // its finishing or cancelling has ended
    std::string typedTail;  // what it has typed into the focused field
    // Openings of the next sessions, run once this one is over.
    std::vector<std::function<void()>> waiting;
};

namespace {

// How long a session's finish may take before it is given up.
constexpr double streamFinishBound = 10.0;

bool streamingSwitchOn() {
    const auto& forced = DictationServices::shared().voiceStreaming;
    return forced ? forced() : AppSettings::shared().voiceStreaming();
}

bool liveDraftSwitchOn() {
    const auto& forced = DictationServices::shared().voiceLiveDraft;
    return forced ? forced() : AppSettings::shared().voiceLiveDraft();
}

} // namespace

// Whether to stream

bool VoiceController::useStreaming() const {
    QV_ASSERT_MAIN();
    if (!streamingSwitchOn()) return false;
    if (settings.parsedVoiceEngine() != VoiceEngine::parakeet) {
        qvLog("потоковый набор пропущен: он только для Parakeet, а выбран {}",
              qvLogValue(settings.voiceEngine()));
        return false;
    }
    if (!StreamingEouEngine::modelInstalled()) {
        qvLog("потоковый набор пропущен: модель потокового распознавания не скачана");
        return false;
    }
    return true;
}

// Opening a session

void VoiceController::streamBegin(std::function<void()> then) {
    QV_ASSERT_MAIN();
    // A new session never overlaps the finishing of the last one; waiting before the load keeps it
    // off a queue that a hung finish holds.
    afterStreamFinalize([weak = weak_from_this(), then = std::move(then)]() mutable {
        if (auto self = weak.lock()) self->streamLoad(std::move(then));
    });
}

void VoiceController::streamLoad(std::function<void()> then) {
    QV_ASSERT_MAIN();
    eouQueue->async([weak = weak_from_this(), then = std::move(then)]() mutable {
        const bool loaded = StreamingEouEngine::shared().loadIfNeeded();
        dispatch::postWeak(dispatch::Queue::main(), weak, &VoiceController::streamOpenAfterLoad, loaded,
                           std::move(then));
    });
}

bool VoiceController::streamOpenAborted() const { return !recorder_->isRecording() || abortStart; }

void VoiceController::streamCancelOpening(std::function<void()> then) {
    eouQueue->async([weak = weak_from_this(), then = std::move(then)]() mutable {
        StreamingEouEngine::shared().cancelSession();
        dispatch::Queue::main().async([weak, then = std::move(then)] {
            if (weak.lock()) then();
        });
    });
}

void VoiceController::streamOpenAfterLoad(bool loaded, std::function<void()> then) {
    QV_ASSERT_MAIN();
    if (!loaded) {
        qvLog("voice: EOU не загрузилась → откат на батч");
        return then();
    }
    if (streamOpenAborted()) return streamCancelOpening(std::move(then));
    auto session = std::make_shared<StreamSession>();
    eouQueue->async([weak = weak_from_this(), session, then = std::move(then)]() mutable {
        std::weak_ptr<StreamSession> heard = session;
        StreamingEouEngine::shared().startSession([heard](const std::string& partial) {
            dispatch::Queue::main().async([heard, partial] {
                auto live = heard.lock();
                if (live && !live->abandoned && !live->over) VoiceIndicator::shared().showLive(partial);
            });
        });
        dispatch::postWeak(dispatch::Queue::main(), weak, &VoiceController::streamOpenAfterStart, session,
                           std::move(then));
    });
}

void VoiceController::streamOpenAfterStart(const std::shared_ptr<StreamSession>& session,
                                           std::function<void()> then) {
    QV_ASSERT_MAIN();
    if (streamOpenAborted()) return streamCancelOpening(std::move(then));
    eouChunks = std::make_shared<EouChunks>(eouQueue);
    recorder_->setChunkHook(
        [chunks = eouChunks](const std::vector<float>& samples) { chunks->yield(samples); });
    streamSession = session;
    streamingActive = true;
    then();
}

// Ending a session

void VoiceController::closeEouChunks() {
    recorder_->setChunkHook(nullptr);
    if (eouChunks) eouChunks->finish();
    eouChunks.reset();
}

void VoiceController::streamEnd() {
    QV_ASSERT_MAIN();
    closeEouChunks();
    auto session = std::move(streamSession);
    streamSession.reset();
    streamingActive = false;
    auto samples = std::make_shared<const std::vector<float>>(recorder_->stop());
    VoiceGate::set(false);
    playCue(stopSound, "voice-stop");
    // No length or silence check: the stream has heard the take as it came.
    session->gen = beginTranscription(recorder_->duration(), true, false);
    reportProcessing();

    streamFinalize = session;
    eouQueue->async([weak = weak_from_this(), samples, session] {
        if (weak.expired()) return;
        // The bound runs from here: the chunks before the finish have all reached the engine.
        dispatch::postWeakAfter(dispatch::Queue::main(), streamFinishBound, weak,
                                &VoiceController::streamFinishOverdue, session);
        std::string finalText = StreamingEouEngine::shared().finishSession();
        auto clip = saveClip(*samples);
        dispatch::Queue::main().async(
            [weak, session, finalText = std::move(finalText), clip = std::move(clip)] {
                if (auto self = weak.lock())
                    self->streamFinished(session, finalText, clip);
                else if (clip)
                    deleteClip(clip->id);
            });
    });
}

void VoiceController::streamFinishOverdue(const std::shared_ptr<StreamSession>& session) {
    QV_ASSERT_MAIN();
    if (session->over) return;
    qvLog("voice: стриминг не закончился за {}с — сессию бросаю, модель загружу заново",
          static_cast<int>(streamFinishBound));
    session->abandoned = true;
    StreamingEouEngine::shared().abandon();
    eouQueue = dispatch::Queue::makeSerial("ru.quorvel.voice.eou", dispatch::QoS::userInitiated);
    // Its generation stays with the watchdog, which tells the user; the next take may start now.
    completeStreamFinalize(session);
}

void VoiceController::abandonFinishingStream(int gen) {
    QV_ASSERT_MAIN();
    if (!streamFinalize || streamFinalize->gen != gen) return;
    streamFinalize->abandoned = true;
    streamFinalize->typedTail.clear();
}

void VoiceController::streamFinished(const std::shared_ptr<StreamSession>& session,
                                     const std::string& finalText, const std::optional<SavedClip>& clip) {
    QV_ASSERT_MAIN();
    // A session given up on has nothing left to type or keep.
    std::string heard;
    if (!session->abandoned) {
        VoiceIndicator::shared().showLive(finalText);
        heard = std::string(text::trimmedWhitespaceAndNewlines(finalText));
    }
    if (!heard.empty()) {
        if (SecureInputPolicy::canWrite([] { return std::string("хвост стриминга"); })) {
            typeStreamFinal(*session, finalText);
        } else {
            qvLog("voice: secure input на финале стриминга — текст в истории");
            VoiceIndicator::shared().showToast(L10n::t("voice.securePwd"));
        }
        std::optional<std::string> audio;
        std::optional<std::vector<std::uint8_t>> wave;
        if (clip) {
            audio = clip->id;
            wave = clip->wave;
        }
        addToHistory(heard, audio, wave);
        qvLog("voice: стриминг завершён, {} симв.", text::characterCount(heard));
        noteVoiceStats(heard);
    } else {
        if (clip) deleteClip(clip->id);
        playCue(failSound, "voice-fail");
    }
    session->typedTail.clear();
    if (liveTranscriptions.erase(session->gen) > 0) {
        --transcribing;
        refreshIndicator();
    }
    completeStreamFinalize(session);
}

// The stream's text as it came: no clean-up, dictionary or output options, never a Return, and
// always one space after it.
void VoiceController::typeStreamFinal(StreamSession& session, const std::string& finalText) {
    const text::CharacterViews typed(session.typedTail);
    const text::CharacterViews next(finalText);
    std::size_t same = 0;
    while (same < typed.size() && same < next.size() && typed[same] == next[same]) ++same;
    const auto erase = static_cast<std::int64_t>(typed.size() - same);
    const std::string rest(next.slice(same, next.size()));
    if (erase > 0 || !rest.empty()) TextReplacer::replace(erase, rest, std::nullopt, false);
    session.typedTail = finalText;
    const double startedAt = dispatch::Clock::uptime();
    TextReplacer::insert(" ", false, 0, [startedAt](bool) { postVoiceInserted(startedAt); });
}

// Cancelling a session

void VoiceController::streamCancel() {
    QV_ASSERT_MAIN();
    closeEouChunks();
    recorder_->stop();
    VoiceGate::set(false);
    auto session = std::move(streamSession);
    streamSession.reset();
    streamingActive = false;
    const std::size_t erased = text::characterCount(session->typedTail);
    if (erased > 0) TextReplacer::replace(static_cast<std::int64_t>(erased), "", std::nullopt, false);
    session->typedTail.clear();
    cancelStreamAfterFeed(session);
    refreshIndicator();
    playCue(failSound, "voice-fail");
    qvLog("voice: стриминг отменён, стёрто {} симв.", erased);
}

void VoiceController::cancelStreamAfterFeed(const std::shared_ptr<StreamSession>& session) {
    QV_ASSERT_MAIN();
    streamFinalize = session;
    eouQueue->async([weak = weak_from_this(), session] {
        StreamingEouEngine::shared().cancelSession();
        dispatch::postWeak(dispatch::Queue::main(), weak, &VoiceController::completeStreamFinalize, session);
    });
}

void VoiceController::afterStreamFinalize(std::function<void()> job) {
    QV_ASSERT_MAIN();
    if (!streamFinalize) return job();
    streamFinalize->waiting.push_back(std::move(job));
}

void VoiceController::completeStreamFinalize(const std::shared_ptr<StreamSession>& session) {
    QV_ASSERT_MAIN();
    // Once only: a finish given up on by its bound may still come back much later.
    if (session->over) return;
    session->over = true;
    if (streamFinalize == session) streamFinalize.reset();
    auto waiting = std::move(session->waiting);
    session->waiting.clear();
    for (auto& job : waiting) job();
}

// Live draft

void VoiceController::startLiveDraft() {
    QV_ASSERT_MAIN();
    if (!liveDraftSwitchOn() || !LiveDraftEngine::available()) return;
    recorder_->setDraftHook(
        [](const std::vector<float>& samples) { LiveDraftEngine::shared().feed(samples); });
    LiveDraftEngine::shared().start(
        [](const std::string& draft) { VoiceIndicator::shared().showLive(draft); });
}

void VoiceController::stopLiveDraftIfRunning() {
    QV_ASSERT_MAIN();
    auto& draft = LiveDraftEngine::shared();
    // One still starting is stopped too: it would come up after its dictation and run into the next.
    if (!draft.running() && !draft.starting()) return;
    recorder_->setDraftHook(nullptr);
    draft.stop();
}

} // namespace quorvel
