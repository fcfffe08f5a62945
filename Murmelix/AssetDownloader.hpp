#pragma once
// One file from a URL into a given place, or one small file into memory, with one rule for a file
// already in place, for the status check and for putting the bytes in place. No retries, no
// resuming, no progress; whole repositories go through DownloadUtils.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/Error.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/net/Transport.hpp"

namespace murmelix::AssetDownloader {

// Both may be called from any thread and may throw.
using DataWriter =
    std::function<void(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& destination)>;
using FileMover =
    std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

// Writes the bytes through a temporary file renamed into place; throws the file system's error.
void defaultDataWriter(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& destination);
// One rename over the destination (a copy beside it first across file systems): a failure keeps
// the old file and throws the file system's error.
void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination);

struct TransferMode {
    // data: fetched into memory, stored by the writer; file: fetched into a temporary file, put in
    // place by the mover.
    std::variant<DataWriter, FileMover> handOver;
    static TransferMode data(DataWriter writer = defaultDataWriter) { return {std::move(writer)}; }
    static TransferMode file(FileMover mover = defaultFileMover) { return {std::move(mover)}; }
};

struct Descriptor {
    std::string description;
    platform::foundation::URL remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = false;
    TransferMode transferMode = TransferMode::file();
};

enum class ErrorKind { invalidResponse };

class Error : public KindedError<ErrorKind> {
  public:
    // "Unexpected response (status " + code + ") while downloading " + description; -1: not HTTP.
    static Error invalidResponse(const std::string& description, int statusCode);
    int statusCode() const { return statusCode_; }
    const std::string& assetDescription() const { return description_; }

  private:
    Error(std::string description, int statusCode);
    std::string description_;
    int statusCode_;
};

// Returns the destination. Transport failures throw the system's error. While the offline switch is
// on, a call that would send a request throws DownloadUtils::OfflineError::networkDisabled
// ("ensure(" / "fetchData(" + description + ")") instead; a file kept by skipIfExists is still
// returned.
std::filesystem::path ensure(const Descriptor& descriptor, platform::net::Transport& session,
                             const AppLogger& logger);
std::vector<std::uint8_t> fetchData(const platform::foundation::URL& url, const std::string& description,
                                    platform::net::Transport& session, const AppLogger& logger);

} // namespace murmelix::AssetDownloader
