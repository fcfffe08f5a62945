/*
 * Turns start, feed and stop calls into work on one recogniser that outlives a single draft.
 * start() marks the state and queues startNow(), which makes or resets the recogniser, opens its
 * stream and hooks up the update pump; feed() then passes samples in until stop() drops the flags,
 * cancels the pump and queues finishNow(). generation_ ties the two sides together: stop() raises
 * it, and startNow() compares it with the number it was given both before and after the slow work,
 * so a long model load cannot bring a stopped draft back.
 */
#include "dictation/LiveDraftEngine.hpp"

#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "Murmelix/SlidingWindowAsrConfig.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/SlidingWindowUpdateStream.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/TranscriptionRoute.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;

namespace {

struct SharedLiveDraftEngine {
    std::shared_ptr<LiveDraftEngine> engine = LiveDraftEngine::make();
};

// Its text and its error are of no use to a draft that has ended.
void finishQuietly(murmelix::SlidingWindowAsrManager& manager) {
    try {
        manager.finish();
    } catch (const std::exception&) {
    }
}

} // namespace

LiveDraftEngine& LiveDraftEngine::shared() {
    return *platform::ProcessContext::current().get<SharedLiveDraftEngine>().engine;
}

// The queued calls use weak_from_this(), which is empty unless a shared_ptr owns the engine, so an
// engine built another way would queue work for no object.
std::shared_ptr<LiveDraftEngine> LiveDraftEngine::make() { return std::make_shared<LiveDraftEngine>(); }

LiveDraftEngine::LiveDraftEngine(ManagerFactory makeManager)
    : makeManager_(std::move(makeManager)),
      queue_(dispatch::Queue::makeSerial("ru.quorvel.voice.live-draft", dispatch::QoS::userInitiated)) {}

std::shared_ptr<murmelix::SlidingWindowAsrManager> LiveDraftEngine::standardManager() {
    return std::make_shared<murmelix::SlidingWindowAsrManager>(murmelix::SlidingWindowAsrConfig::streaming());
}

LiveDraftEngine::~LiveDraftEngine() {
    if (pump_) pump_->cancel();
}

bool LiveDraftEngine::available() { return TranscriptionRoute::parakeetChosenAndInstalled(); }

bool LiveDraftEngine::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool LiveDraftEngine::starting() const {
    std::lock_guard lock(mutex_);
    return starting_;
}

void LiveDraftEngine::start(std::function<void(const std::string&)> onText) {
    if (!available()) return;
    int generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (running_ || starting_) return;
        starting_ = true;
        // Read under the same lock that sets starting_. If this start takes 4 and a stop follows,
        // generation_ becomes 5 and startNow(4) gives up; a start made after that stop takes 5 and
        // runs.
        generation = generation_;
    }
    dispatch::postWeak(*queue_, weak_from_this(), &LiveDraftEngine::startNow, std::move(onText), generation);
}

void LiveDraftEngine::startNow(std::function<void(const std::string&)> onText, int generation) {
    std::shared_ptr<murmelix::SlidingWindowAsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        // Stopped before it ran: the dictation it belonged to is over.
        if (generation_ != generation) return;
        manager = manager_;
    }
    // Clears starting_ for its own generation alone: after a stop, the flag may already belong to
    // a newer start waiting in the queue. It takes the lock itself, so it must be called with the
    // mutex free.
    const auto fail = [this, generation] {
        std::lock_guard lock(mutex_);
        if (generation_ == generation) starting_ = false;
    };
    try {
        if (manager) {
            manager->reset();
        } else {
            ParakeetEngine& parakeet = ParakeetEngine::shared();
            auto models = parakeet.loadedModels();
            if (!models) {
                parakeet.loadIfNeeded();
                models = parakeet.loadedModels();
            }
            if (!models) {
                qvLog("черновик: модели v3 не загружены, показывать нечего");
                fail();
                return;
            }
            auto fresh = makeManager_();
            fresh->loadModels(*models);
            manager = fresh;
            // Locked only now, so feed() and stop() do not wait for the model load. A recogniser
            // whose loadModels() threw is not kept, and the next start makes another; one whose
            // startStreaming() throws is kept and gets reset() next time.
            std::lock_guard lock(mutex_);
            manager_ = std::move(fresh);
        }
        manager->startStreaming(murmelix::AudioSource::microphone);
    } catch (const std::exception& e) {
        qvLog("черновик: не завёлся: {}", qvLogValue(e.what()));
        fail();
        return;
    }

    auto pump = manager->transcriptionUpdates();
    bool abandoned = false;
    {
        std::lock_guard lock(mutex_);
        // Checked in the same locked step that sets running_, so a stop comes either before it and
        // is seen here, or after it and finds both running_ and pump_ to end.
        abandoned = generation_ != generation;
        if (!abandoned) {
            running_ = true;
            starting_ = false;
            pump_ = pump;
        }
    }
    if (abandoned) {
        // Stopped while it loaded or started: it must not stream into the next dictation, and the
        // next start needs an ended input.
        pump->cancel();
        finishQuietly(*manager);
        return;
    }
    // The last confirmed window, then the latest volatile one; a stop cancels the stream, so
    // nothing queued is shown after it. The stream copies its handler into every job, so the
    // confirmed text lives beside it.
    auto confirmed = std::make_shared<std::optional<std::string>>();
    // With "good morning" confirmed, a volatile "every" shows "good morning every"; when
    // "everyone" is then confirmed it replaces the earlier window and shows alone.
    pump->deliver(dispatch::Queue::main(), [onText = std::move(onText), confirmed](
                                               const murmelix::SlidingWindowTranscriptionUpdate& update) {
        if (update.isConfirmed) {
            *confirmed = update.text;
            onText(update.text);
        } else {
            onText(*confirmed ? **confirmed + " " + update.text : update.text);
        }
    });
    qvLog("черновик: запущен на Parakeet v3 (скользящее окно)");
}

void LiveDraftEngine::feed(std::span<const float> samples) {
    if (samples.empty()) return;
    // Handed over under the lock: once stop() has returned, no delivery of its draft can reach the
    // input of the next one.
    std::lock_guard lock(mutex_);
    if (!running_ || !manager_) return;
    if (auto buffer = platform::audio::PCMBuffer::makeMonoFloat(16000, samples))
        manager_->streamAudio(std::move(buffer));
}

void LiveDraftEngine::stop() {
    std::shared_ptr<murmelix::SlidingWindowUpdateStream> pump;
    bool wasRunning = false;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        starting_ = false;
        // Remembered before it is cleared, because the finish is queued just for a draft that ran;
        // a start overtaken while loading finishes its own recogniser in startNow().
        wasRunning = running_;
        running_ = false;
        pump = std::move(pump_);
    }
    // Cancelled before the finish is queued, so text the recogniser yields while finishing is not
    // shown.
    if (pump) pump->cancel();
    if (wasRunning) dispatch::postWeak(*queue_, weak_from_this(), &LiveDraftEngine::finishNow);
}

void LiveDraftEngine::unload() {
    stop();
    dispatch::postWeak(*queue_, weak_from_this(), &LiveDraftEngine::releaseNow);
}

void LiveDraftEngine::finishNow() {
    std::shared_ptr<murmelix::SlidingWindowAsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = manager_;
    }
    if (manager) finishQuietly(*manager);
}

void LiveDraftEngine::releaseNow() {
    std::shared_ptr<murmelix::SlidingWindowAsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        // Emptying manager_ makes the next startNow() build a new recogniser. A start queued after
        // unload() runs behind this on the serial queue, so it does not pick up the one being
        // cleaned up.
        manager = std::move(manager_);
    }
    if (manager) manager->cleanup();
}

} // namespace quorvel
