#pragma once
// Keeps live recognisers apart by audio source, so that the microphone and the system audio can be
// transcribed at the same time: per source at most one sliding-window stream and at most one
// streaming engine. The streams share one Parakeet model set, loaded once by the session; each
// engine loads its own models. Creating what exists returns the existing recogniser; cleanup()
// cancels every stream, resets every engine and forgets everything.
//
// One operation at a time: every operation takes the session's lock for its maps, and lets it go
// while it waits for the model store or a recogniser (loading, starting, cancelling, resetting).
// Other calls may run meanwhile. A creation checks for an existing recogniser before it waits, so
// two overlapping creations for one source both build one and the later replaces the earlier in
// the map: create each source's recogniser once and wait for it before asking again.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioSource.hpp"
#include "Murmelix/SlidingWindowAsrConfig.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/StreamingAsrManager.hpp"
#include "Murmelix/StreamingModelVariant.hpp"

namespace murmelix {

class SlidingWindowAsrSession {
  public:
    struct Collaborators {
        // The shared Parakeet set: AsrModels::download into the default store (v3, int8, without
        // force), then AsrModels::load from the folder it answers with the default configuration.
        std::function<AsrModels()> loadModels;
        // A new engine of the variant that has loaded nothing yet: StreamingEouAsrManager over a new
        // default configuration with a debounce of 1280 ms, or the installed StreamingNemotronFactory's
        // recogniser (StreamingNemotronError when none is installed).
        std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant variant)> makeEngine;
        static Collaborators standard();
    };

    using StreamMap = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;
    using EngineMap = std::map<AudioSource, std::shared_ptr<StreamingAsrManager>>;

    explicit SlidingWindowAsrSession(Collaborators collaborators = Collaborators::standard());
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Loads the shared models unless they are loaded. Download and load errors pass unchanged and
    // leave them unloaded, so a later call tries again.
    void loadModels();

    // The source's stream, made on first use: loaded with the shared models (loading them when
    // needed) and started. An existing stream is returned as it is, without the new configuration.
    // Throws the load and start errors (nothing is registered then), and
    // SlidingWindowAsrError::modelsNotLoaded when the shared models are gone after loading.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source,
                                                          const SlidingWindowAsrConfig& config);
    // Null when the source has no stream.
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the source's stream without finishing or cancelling it.
    void removeStream(AudioSource source);
    StreamMap activeStreams() const;

    // The source's engine, made on first use and loaded with its default models. An existing engine
    // is returned whatever its variant. Throws the making and load errors; nothing is registered then.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    // Null when the source has no engine.
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the source's engine without resetting or cleaning it up.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (a failing reset is ignored), then forgets them and
    // the shared models. Their last text is not collected; the engines keep their models until
    // released.
    void cleanup();

  private:
    const Collaborators collaborators_;
    const AppLogger logger_{"SlidingWindowSession"};
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    StreamMap streams_;
    EngineMap engines_;
};

} // namespace murmelix
