#pragma once
// The private model store of one run of a tool's --tones: a new folder "tones-XXXXXX" (mode 0700)
// in the tool's own caches folder, held under a lock while the run lasts and removed with the
// object, so that the next run can tell the store of a killed run from one in use and sweep it.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"

namespace quorvel::tools {

class PrivateToneStore {
  public:
    static constexpr std::string_view prefix = "tones-";

    // The caches folder of the tool ("murmelix-transcribe"); empty when there is none.
    static std::filesystem::path storesFolder(const std::string& tool) {
        const std::filesystem::path caches = platform::foundation::FileLocations::caches();
        return caches.empty() ? caches : caches / tool;
    }

    // Removes the stores that runs of the tool which ended without cleaning up (killed, or crashed)
    // left behind.
    static void sweepLeftovers(const std::string& tool) {
        const std::filesystem::path folder = storesFolder(tool);
        std::error_code error;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)) ||
            !platform::system::ensurePrivateFolder(folder))
            return;
        platform::system::sweepUnheld(folder, [](std::string_view name) { return name.starts_with(prefix); });
    }

    // Throws std::runtime_error when the store cannot be made.
    explicit PrivateToneStore(const std::string& tool) {
        const std::filesystem::path folder = storesFolder(tool);
        if (!folder.empty() && platform::system::ensurePrivateFolder(folder))
            held_ = platform::system::HeldPath::createFolder(folder, std::string(prefix));
        if (!held_) throw std::runtime_error("cannot make a temporary model store");
    }
    // Removed while still held; the lock goes after it.
    ~PrivateToneStore() {
        std::error_code ignored;
        std::filesystem::remove_all(held_->path(), ignored);
    }
    PrivateToneStore(const PrivateToneStore&) = delete;
    PrivateToneStore& operator=(const PrivateToneStore&) = delete;

    const std::filesystem::path& path() const { return held_->path(); }

  private:
    std::unique_ptr<platform::system::HeldPath> held_;
};

} // namespace quorvel::tools
