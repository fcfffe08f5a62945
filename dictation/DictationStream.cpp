// Every call of the streaming engine blocks its caller, so all of them run in order on the
// stream's queue: the load, the session's start, one feed job per captured chunk, and the finish
// or cancel behind the last chunk. The stream's own fields are touched on the main queue only.
//
// Each take has its own session: a take streams only once its own session opened, so one that
// ends while the last session is still finishing goes the batch way. A finish is bounded: past the
// bound its session is given up, the engine loaded again by the next take, and the calls go to a
// fresh queue, since the hung one holds the old.

#include "dictation/DictationStream.hpp"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "dictation/AudioRecorder.hpp"
#include "dictation/LiveDraftEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/TextReplacer.hpp"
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
class DictationStream::Chunks {
  public:
    explicit Chunks(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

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
struct DictationStream::Session {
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

std::shared_ptr<dispatch::Queue> makeEouQueue() {
    return dispatch::Queue::makeSerial("ru.quorvel.voice.eou", dispatch::QoS::userInitiated);
}

bool streamingSwitchOn() {
    const auto& forced = DictationServices::shared().voiceStreaming;
    return forced ? forced() : AppSettings::shared().voiceStreaming();
}

bool liveDraftSwitchOn() {
    const auto& forced = DictationServices::shared().voiceLiveDraft;
    return forced ? forced() : AppSettings::shared().voiceLiveDraft();
}

} // namespace

DictationStream::DictationStream(std::weak_ptr<Host> host, std::shared_ptr<AudioRecorder> recorder,
                                 std::function<void(double startedAt)> inserted)
    : host_(std::move(host)), recorder_(std::move(recorder)), inserted_(std::move(inserted)),
      queue_(makeEouQueue()) {}

// Whether to stream

bool DictationStream::wanted() const {
    QV_ASSERT_MAIN();
    if (!streamingSwitchOn()) return false;
    const auto& settings = AppSettings::shared();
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

void DictationStream::begin(std::function<void()> then) {
    QV_ASSERT_MAIN();
    // A new session never overlaps the finishing of the last one; waiting before the load keeps it
    // off a queue that a hung finish holds.
    afterFinalize([weak = weak_from_this(), then = std::move(then)]() mutable {
        if (auto self = weak.lock()) self->load(std::move(then));
    });
}

void DictationStream::load(std::function<void()> then) {
    QV_ASSERT_MAIN();
    queue_->async([weak = weak_from_this(), then = std::move(then)]() mutable {
        const bool loaded = StreamingEouEngine::shared().loadIfNeeded();
        dispatch::postWeak(dispatch::Queue::main(), weak, &DictationStream::openAfterLoad, loaded,
                           std::move(then));
    });
}

bool DictationStream::openAborted() const {
    auto host = host_.lock();
    return !host || host->streamOpenAborted();
}

void DictationStream::cancelOpening(std::function<void()> then) {
    queue_->async([weak = weak_from_this(), then = std::move(then)]() mutable {
        StreamingEouEngine::shared().cancelSession();
        dispatch::Queue::main().async([weak, then = std::move(then)] {
            if (weak.lock()) then();
        });
    });
}

void DictationStream::openAfterLoad(bool loaded, std::function<void()> then) {
    QV_ASSERT_MAIN();
    if (!loaded) {
        qvLog("voice: EOU не загрузилась → откат на батч");
        return then();
    }
    if (openAborted()) return cancelOpening(std::move(then));
    auto session = std::make_shared<Session>();
    queue_->async([weak = weak_from_this(), session, then = std::move(then)]() mutable {
        std::weak_ptr<Session> heard = session;
        StreamingEouEngine::shared().startSession([heard](const std::string& partial) {
            dispatch::Queue::main().async([heard, partial] {
                auto live = heard.lock();
                if (live && !live->abandoned && !live->over) VoiceIndicator::shared().showLive(partial);
            });
        });
        dispatch::postWeak(dispatch::Queue::main(), weak, &DictationStream::openAfterStart, session,
                           std::move(then));
    });
}

void DictationStream::openAfterStart(const std::shared_ptr<Session>& session, std::function<void()> then) {
    QV_ASSERT_MAIN();
    if (openAborted()) return cancelOpening(std::move(then));
    chunks_ = std::make_shared<Chunks>(queue_);
    recorder_->setChunkHook(
        [chunks = chunks_](const std::vector<float>& samples) { chunks->yield(samples); });
    session_ = session;
    active_ = true;
    then();
}

// Ending a session

void DictationStream::closeChunks() {
    recorder_->setChunkHook(nullptr);
    if (chunks_) chunks_->finish();
    chunks_.reset();
}

std::shared_ptr<DictationStream::Session> DictationStream::close() {
    QV_ASSERT_MAIN();
    closeChunks();
    auto session = std::move(session_);
    session_.reset();
    active_ = false;
    return session;
}

void DictationStream::finish(const std::shared_ptr<Session>& session, int gen, std::vector<float> samples) {
    QV_ASSERT_MAIN();
    session->gen = gen;
    finalize_ = session;
    queue_->async([weak = weak_from_this(), samples = std::move(samples), session] {
        if (weak.expired()) return;
        // The bound runs from here: the chunks before the finish have all reached the engine.
        dispatch::postWeakAfter(dispatch::Queue::main(), streamFinishBound, weak,
                                &DictationStream::finishOverdue, session);
        std::string finalText = StreamingEouEngine::shared().finishSession();
        auto clip = saveDictationClip(samples);
        dispatch::Queue::main().async(
            [weak, session, finalText = std::move(finalText), clip = std::move(clip)] {
                if (auto self = weak.lock())
                    self->finished(session, finalText, clip);
                else if (clip)
                    deleteDictationClip(clip->id);
            });
    });
}

void DictationStream::finishOverdue(const std::shared_ptr<Session>& session) {
    QV_ASSERT_MAIN();
    if (session->over) return;
    qvLog("voice: стриминг не закончился за {}с — сессию бросаю, модель загружу заново",
          static_cast<int>(streamFinishBound));
    session->abandoned = true;
    StreamingEouEngine::shared().abandon();
    queue_ = makeEouQueue();
    // Its generation stays with the watchdog, which tells the user; the next take may start now.
    completeFinalize(session);
}

void DictationStream::abandonFinishing(int gen) {
    QV_ASSERT_MAIN();
    if (!finalize_ || finalize_->gen != gen) return;
    finalize_->abandoned = true;
    finalize_->typedTail.clear();
}

void DictationStream::finished(const std::shared_ptr<Session>& session, const std::string& finalText,
                               const std::optional<SavedClip>& clip) {
    QV_ASSERT_MAIN();
    auto host = host_.lock();
    if (!host) {
        if (clip) deleteDictationClip(clip->id);
        return;
    }
    // A session given up on has nothing left to type or keep.
    std::string heard;
    if (!session->abandoned) {
        VoiceIndicator::shared().showLive(finalText);
        heard = std::string(text::trimmedWhitespaceAndNewlines(finalText));
    }
    if (!heard.empty()) {
        if (SecureInputPolicy::canWrite([] { return std::string("хвост стриминга"); })) {
            typeFinal(*session, finalText);
        } else {
            qvLog("voice: secure input на финале стриминга — текст в истории");
            VoiceIndicator::shared().showToast(L10n::t("voice.securePwd"));
        }
    }
    host->streamDelivered(session->gen, heard, clip);
    session->typedTail.clear();
    completeFinalize(session);
}

// The stream's text as it came: no clean-up, dictionary or output options, never a Return, and
// always one space after it.
void DictationStream::typeFinal(Session& session, const std::string& finalText) {
    const text::CharacterViews typed(session.typedTail);
    const text::CharacterViews next(finalText);
    std::size_t same = 0;
    while (same < typed.size() && same < next.size() && typed[same] == next[same]) ++same;
    const auto erase = static_cast<std::int64_t>(typed.size() - same);
    const std::string rest(next.slice(same, next.size()));
    if (erase > 0 || !rest.empty()) TextReplacer::replace(erase, rest, std::nullopt, false);
    session.typedTail = finalText;
    const double startedAt = dispatch::Clock::uptime();
    TextReplacer::insert(" ", false, 0, [inserted = inserted_, startedAt](bool) {
        if (inserted) inserted(startedAt);
    });
}

// Cancelling a session

std::size_t DictationStream::cancel(const std::shared_ptr<Session>& session) {
    QV_ASSERT_MAIN();
    const std::size_t erased = text::characterCount(session->typedTail);
    if (erased > 0) TextReplacer::replace(static_cast<std::int64_t>(erased), "", std::nullopt, false);
    session->typedTail.clear();
    // Behind the chunks already posted.
    finalize_ = session;
    queue_->async([weak = weak_from_this(), session] {
        StreamingEouEngine::shared().cancelSession();
        dispatch::postWeak(dispatch::Queue::main(), weak, &DictationStream::completeFinalize, session);
    });
    return erased;
}

void DictationStream::afterFinalize(std::function<void()> job) {
    QV_ASSERT_MAIN();
    if (!finalize_) return job();
    finalize_->waiting.push_back(std::move(job));
}

void DictationStream::completeFinalize(const std::shared_ptr<Session>& session) {
    QV_ASSERT_MAIN();
    // Once only: a finish given up on by its bound may still come back much later.
    if (session->over) return;
    session->over = true;
    if (finalize_ == session) finalize_.reset();
    auto waiting = std::move(session->waiting);
    session->waiting.clear();
    for (auto& job : waiting) job();
}

// Live draft

void DictationStream::startLiveDraft() {
    QV_ASSERT_MAIN();
    if (!liveDraftSwitchOn() || !LiveDraftEngine::available()) return;
    recorder_->setDraftHook(
        [](const std::vector<float>& samples) { LiveDraftEngine::shared().feed(samples); });
    LiveDraftEngine::shared().start(
        [](const std::string& draft) { VoiceIndicator::shared().showLive(draft); });
}

void DictationStream::stopLiveDraftIfRunning() {
    QV_ASSERT_MAIN();
    auto& draft = LiveDraftEngine::shared();
    // One still starting is stopped too: it would come up after its dictation and run into the next.
    if (!draft.running() && !draft.starting()) return;
    recorder_->setDraftHook(nullptr);
    draft.stop();
}

} // namespace quorvel
