#pragma once
// Has the platform download language packs, one pair after another: each pair's configuration is
// published so that the download window's translation task runs, the session prepares (the system
// may ask the user to confirm the download), then the pair's status is polled until it reads
// installed. When the queue is done, onFinish runs once. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/TranslateDirection.hpp"
#include "platform/translation/Translation.hpp"

namespace quorvel {

class PackDownloader : public std::enable_shared_from_this<PackDownloader> {
  public:
    using ConfigObserver = std::function<void(const std::optional<platform::translation::Configuration>&)>;

    // How long the status may take to read installed once the preparation is done; the
    // preparation itself has no limit.
    static constexpr double waitSeconds = 90;

    // Called once when the queue is done, with true when no pair failed.
    std::function<void(bool)> onFinish;

    // Loads the queue and starts the first pair; does nothing when a queue was already loaded.
    void start(std::vector<LanguagePair> pairs);
    // The translation task's action: prepares the current pair, waits for its pack, moves on.
    void step(std::shared_ptr<platform::translation::Session> session);

    const std::optional<platform::translation::Configuration>& config() const { return config_; }
    void setConfigObserver(ConfigObserver observer);
    std::size_t idx() const { return idx_; }
    bool anyFailed() const { return anyFailed_; }

  private:
    void advance();
    void finishPair(bool failed);
    // Checks once a second, until the preparation answers, whether the session's task stopped.
    void watchPreparation(LanguagePair pair, std::shared_ptr<platform::translation::Session> session,
                          std::shared_ptr<bool> settled);
    // The task stopped: the queue ends here, as failed.
    void stopAll();
    // Polls once a second until the pair reads installed (true), the time is up or the session's
    // task stopped (false).
    static void waitInstalled(const std::string& from, const std::string& to, double timeout,
                              std::shared_ptr<platform::translation::Session> session,
                              std::function<void(bool)> done);

    std::optional<platform::translation::Configuration> config_;
    std::vector<LanguagePair> queue_;
    std::size_t idx_ = 0;
    bool anyFailed_ = false;
    bool started_ = false;
    ConfigObserver observer_;
};

} // namespace quorvel
