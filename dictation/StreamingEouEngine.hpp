#pragma once
// The application's one owner of the end-of-utterance streaming recogniser: whether its model is
// installed in the data directory, one offline load shared by concurrent callers, the download on
// request, and one streaming dictation at a time mapped onto the recogniser (start with a live-text
// callback, feed, finish or cancel). Every outcome goes to the application log; nothing is thrown.
//
// The operations block their caller and run off the main queue; the recogniser takes one operation
// at a time. The fields are kept under one lock, never held while the recogniser works.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace murmelix {
class StreamingEouAsrManager;
}

namespace quorvel {

class StreamingEouEngine final {
  public:
    // Held by the process context.
    static StreamingEouEngine& shared();
    // Makes the recogniser of every load and download; tests give one that can fail.
    using ManagerFactory = std::function<std::shared_ptr<murmelix::StreamingEouAsrManager>()>;
    explicit StreamingEouEngine(ManagerFactory makeManager = standardManager);
    // The recogniser of the fixed settings: CPU and Neural Engine, 160 ms chunks, 1280 ms debounce,
    // no debug features.
    static std::shared_ptr<murmelix::StreamingEouAsrManager> standardManager();
    ~StreamingEouEngine();
    StreamingEouEngine(const StreamingEouEngine&) = delete;
    StreamingEouEngine& operator=(const StreamingEouEngine&) = delete;

    // The app's "eou-streaming" folder (AppPaths), made (with its parents) at every call.
    static std::filesystem::path modelRoot();
    // The 160 ms model folder inside modelRoot().
    static std::filesystem::path modelDir();
    // The four model entries are in modelDir(); asked anew at every call.
    static bool modelInstalled();

    // Loads the installed model once, offline; a caller arriving during a load shares it.
    bool loadIfNeeded();
    // Downloads the model when its files are incomplete, then loads it; true when installed and
    // loaded. `progress` (0 to 1) runs on the download's thread.
    bool download(const std::function<void(double)>& progress);

    // Begins a new stream; `onPartial` gets the whole text so far on the recogniser's thread, inside
    // its work: it must not call back into the engine's streams.
    void startSession(std::function<void(const std::string&)> onPartial);
    // Samples at 16 kHz mono, in recording order.
    void feed(std::span<const float> samples);
    // The final text, or "" without a model or on a failure.
    std::string finishSession();
    void cancelSession();

    bool ready() const;
    // A stream call that does not come back keeps the recogniser it has: the engine lets it go and
    // is not ready, so that the next load makes and loads a new one.
    void abandon();

  private:
    std::shared_ptr<murmelix::StreamingEouAsrManager> currentManager() const;
    // Keeps a loaded recogniser for the streams.
    void adopt(std::shared_ptr<murmelix::StreamingEouAsrManager> manager);
    // A new stream on the recogniser; a reset that lost the encoder states makes the next load
    // start afresh.
    void resetStream(murmelix::StreamingEouAsrManager& manager, const char* what);

    ManagerFactory makeManager_;

    mutable std::mutex mutex_;
    std::shared_ptr<murmelix::StreamingEouAsrManager> manager_;
    bool ready_ = false;
    // Held for a whole load or download, so concurrent callers share one.
    std::mutex loadMutex_;
};

} // namespace quorvel
