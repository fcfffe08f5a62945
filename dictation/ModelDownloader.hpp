#pragma once
// The Whisper models a user can install, and the one downloader that fetches them: from the
// product's model mirror first, from the public model hub when the mirror fails, each file checked
// against its SHA-256 digest before it replaces anything at "ggml-NAME.bin" in the models folder.
// One download at a time; progress and completion arrive on the main queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/DownloadSession.hpp"

namespace quorvel {

class ModelDownloader {
  public:
    struct Model {
        std::string name;   // in file names and addresses
        std::string size;   // the size label shown to the user
        std::string note;   // interface text key of the short note
        std::string help;   // interface text key of the help text
        std::string sha256; // of the published file, 64 lower-case hex characters
    };

    // "base", "small", "medium", "large-v3-turbo", with the digests of ModelSources.
    static std::vector<Model> catalog();

    static ModelDownloader& shared();
    // Transfers through sessions of this configuration (tests: another transport or folder).
    explicit ModelDownloader(platform::net::SessionConfiguration configuration =
                                 platform::net::SessionConfiguration::defaultConfiguration());
    ~ModelDownloader();
    ModelDownloader(const ModelDownloader&) = delete;
    ModelDownloader& operator=(const ModelDownloader&) = delete;

    // Whether a file is at the model's path; presence alone counts.
    bool isInstalled(std::string_view name) const;
    // The name being downloaded, none while idle. Main queue only.
    std::optional<std::string> downloadingName() const;
    // Starts the download of a catalogue model. With one already running, `done(false)` is called
    // at once on the caller's thread and nothing else happens. Main queue only.
    void download(const std::string& name, std::function<void(double)> progress,
                  std::function<void(bool)> done);
    // Stops the download in flight; it ends with done(false), and the hub is not tried. Main queue only.
    void cancel();
    // Deletes the model's file off the main queue; the completion gets the result on the main queue.
    void deleteModel(const std::string& name, std::function<void(bool)> completion);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

} // namespace quorvel
