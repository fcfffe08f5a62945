/*
 * Two maps keyed by audio source and one optional model set, all guarded by mutex_, hold the
 * session's state. Creating a recogniser looks in its map under the lock, builds and loads without
 * it, then locks again to store the result, so a throw in between leaves the map as it was.
 * Cleanup walks copies of the maps and empties the members last. Models and engines come only
 * through the collaborators, so a caller can supply its own.
 */
#include "Murmelix/SlidingWindowAsrSession.hpp"

#include <exception>
#include <string>
#include <utility>

#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/ParakeetEncoderPrecision.hpp"
#include "Murmelix/SlidingWindowAsrError.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "Murmelix/StreamingNemotronError.hpp"
#include "Murmelix/StreamingNemotronFactory.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

namespace {

std::string sessionSourceName(AudioSource source) { return std::string(caseName(source)); }

} // namespace

SlidingWindowAsrSession::Collaborators SlidingWindowAsrSession::Collaborators::standard() {
    Collaborators c;
    c.loadModels = [] {
        return AsrModels::downloadAndLoad(std::nullopt, nullptr, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8);
    };
    c.makeEngine = [](StreamingModelVariant variant) -> std::shared_ptr<StreamingAsrManager> {
        auto configuration = platform::ml::ModelConfiguration::make();
        // A variant with an eouChunkSize gets the first engine; every other variant must have a
        // nemotronChunkSize, since that optional is dereferenced as it is.
        if (const auto size = eouChunkSize(variant))
            return std::make_shared<StreamingEouAsrManager>(std::move(configuration), *size, 1280, false);
        const auto factory = StreamingNemotronFactory::installed();
        if (!factory) throw StreamingNemotronError::unavailable();
        return factory(std::move(configuration), *nemotronChunkSize(variant));
    };
    return c;
}

SlidingWindowAsrSession::SlidingWindowAsrSession(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
        logger_.info("Loading ASR models for session...");
    }
    // Downloading and loading take long: other calls run meanwhile.
    AsrModels models = collaborators_.loadModels();
    std::lock_guard lock(mutex_);
    // When two calls load at once, both get here and the later set replaces the earlier;
    // createStream() is unaffected because it works on its own copy.
    loadedModels_.emplace(std::move(models));
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager>
SlidingWindowAsrSession::createStream(AudioSource source, const SlidingWindowAsrConfig& config) {
    std::unique_lock lock(mutex_);
    if (const auto it = streams_.find(source); it != streams_.end()) {
        logger_.warning("Stream already exists for source: " + sessionSourceName(source) +
                        ". Returning existing stream.");
        return it->second;
    }
    if (!loadedModels_) {
        // loadModels() locks mutex_ itself, and a std::mutex must not be locked twice by one
        // thread, so the lock is released first.
        lock.unlock();
        loadModels();
        lock.lock();
        // A cleanup may have run since.
        if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
    }
    logger_.info("Creating new stream for source: " + sessionSourceName(source));
    // The copy stays usable after the unlock, when cleanup() may reset loadedModels_.
    const AsrModels models = *loadedModels_;
    lock.unlock();

    // The stream stays local until it is loaded and started; if either step throws, it is
    // destroyed here and the source stays free for another try. Models come first because
    // startStreaming() throws without them.
    auto stream = std::make_shared<SlidingWindowAsrManager>(config);
    stream->loadModels(models);
    stream->startStreaming(source);

    lock.lock();
    streams_[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(source);
    return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    // A caller still holding the stream keeps it running; if the map held the last reference,
    // erasing it destroys the stream, which cancels its recognition task.
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + sessionSourceName(source));
}

SlidingWindowAsrSession::StreamMap SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = engines_.find(source); it != engines_.end()) {
            logger_.warning("Engine already exists for source: " + sessionSourceName(source) +
                            ". Returning existing engine.");
            return it->second;
        }
        logger_.info("Creating " + std::string(displayName(variant)) +
                     " engine for source: " + sessionSourceName(source));
    }
    auto engine = collaborators_.makeEngine(variant);
    // Registered only once this returns, so getEngine() never hands out an engine that is still
    // loading.
    engine->loadModels();

    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto it = engines_.find(source);
    return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + sessionSourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    StreamMap streams;
    {
        std::lock_guard lock(mutex_);
        logger_.info("Cleaning up SlidingWindowAsrSession...");
        // Copied because cancel() runs without the lock, and another call could change the map
        // during the loop.
        streams = streams_;
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + sessionSourceName(source));
    }

    EngineMap engines;
    {
        std::lock_guard lock(mutex_);
        engines = engines_;
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (const std::exception&) {
            // A failing reset must not stop the cleanup of the others.
        }
        logger_.info("Reset engine for source: " + sessionSourceName(source));
    }

    std::lock_guard lock(mutex_);
    // The local copies still hold the recognisers handled above, so clearing the maps destroys
    // none of those. Any that nobody else holds go on return, after this lock, declared last, has
    // been released.
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

} // namespace murmelix
