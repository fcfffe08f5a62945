#pragma once
// The application's one owner of the Parakeet v3 transducer model: whether it is installed, one
// load into a batch recogniser shared by every caller, one utterance to text, the download (the
// product mirror's checked archive first, the speech package's hub download second), unload and
// deletion. Every outcome goes to the application log; nothing is thrown to callers.
//
// The operations block their caller. A load runs on the engine's own serial queue, which callers
// wait for (in virtual time the wait runs it); a download likewise runs on a queue of its own. There
// is one download at a time in the whole program: a caller arriving while one runs joins it, gets
// its progress from then on and its result, so two windows never fetch the model into one folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadProgress.hpp"

namespace platform::dispatch {
class Queue;
} // namespace platform::dispatch

namespace quorvel {

class ParakeetEngine final {
  public:
    // What the engine takes of the speech package; tests wrap them to hold a load or a download.
    struct Collaborators {
        // AsrModels::load of v3, int8, default configuration and compute units.
        std::function<murmelix::AsrModels(const std::filesystem::path& directory,
                                          const murmelix::DownloadUtils::ProgressHandler& progress)>
            loadModels;
        // AsrModels::download into the default folder, v3, int8, without force; answers the folder.
        std::function<std::filesystem::path(const murmelix::DownloadUtils::ProgressHandler& progress)>
            downloadFromHub;
        static Collaborators standard();
    };

    static ParakeetEngine& shared();
    explicit ParakeetEngine(Collaborators collaborators = Collaborators::standard());
    ~ParakeetEngine();
    ParakeetEngine(const ParakeetEngine&) = delete;
    ParakeetEngine& operator=(const ParakeetEngine&) = delete;

    // The speech package's default folder of the Parakeet v3 repository.
    static std::filesystem::path modelDir();
    // Whether every model file is in modelDir(); asked anew at every call.
    static bool modelInstalled();
    // The recogniser configuration of every load: the package's default with mel context off and
    // as many workers as the processors the calling thread may run on allow (at most the default).
    static murmelix::ASRConfig recognizerConfig();

    // Loads the model once; callers arriving during a load share it. True when loaded.
    bool loadIfNeeded();
    // One utterance of 16 kHz mono samples; none on any failure. Never loads by itself.
    std::optional<std::string> transcribe(std::span<const float> samples, const std::string& language);
    // The same with the recogniser's whole result, its token timings included.
    std::optional<murmelix::ASRResult> recognize(std::span<const float> samples, const std::string& language);
    // The mirror's archive, else the hub; true when the model is installed and loaded. `progress`
    // runs on the main queue for the mirror and on the package's thread for the hub. Joins the
    // download in flight, if any, instead of starting another.
    bool download(std::function<void(double)> progress);
    // Drops the loaded model; false (nothing changes) while a load is in flight.
    bool unload();
    // Returns once no load is in flight.
    void waitForPendingLoad();
    // Runs `job` on the engine's load queue once the load in flight (if any) has ended.
    void afterPendingLoad(std::function<void()> job);
    // Drops the model and deletes its folder once no load or download is in flight; the completion
    // gets the result on the main queue.
    void deleteModel(std::function<void(bool)> completion);

    bool ready() const;
    // A download (the mirror's or the hub's) runs.
    bool downloading() const;
    int decoderLayers() const;
    // The set of the last successful load, for the live draft's recogniser.
    std::optional<murmelix::AsrModels> loadedModels() const;

    struct State;

  private:
    bool loadNow();
    bool downloadNow(const std::function<void(double)>& progress);
    bool downloadFromMirror(const std::function<void(double)>& progress);
    // Makes the manager over a loaded set and publishes both; answers the decoder's layer count.
    // Throws what the manager throws.
    int adopt(const murmelix::AsrModels& models);

    Collaborators collaborators_;
    std::shared_ptr<State> state_;
    // Every load, one at a time.
    std::shared_ptr<platform::dispatch::Queue> loadQueue_;
    // The download in flight, which every caller waits for.
    std::shared_ptr<platform::dispatch::Queue> downloadQueue_;
};

} // namespace quorvel
