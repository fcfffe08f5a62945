/*
 * Fetches a single URL to a destination path or into memory, with one request through the caller's
 * transport. ensure() first settles whether a request is needed, then lets the alternative held in
 * the descriptor's variant pick the route: a DataWriter receives the body from memory, a FileMover
 * the path of a downloaded temporary file. Both routes test the transport result before the status
 * and the status before the hand-over, so the body of an error response is not put in place.
 * fetchData() applies the same tests and returns the body.
 */
#include "Murmelix/AssetDownloader.hpp"

#include <cerrno>
#include <system_error>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix::AssetDownloader {

namespace {

namespace fs = std::filesystem;
namespace net = platform::net;

// A response without a status code becomes -1, which good() rejects, so it ends as
// invalidResponse.
int statusOf(const net::Response& response) { return response.statusCode.value_or(-1); }

bool good(int status) { return status >= 200 && status <= 299; }

} // namespace

void defaultDataWriter(const std::vector<std::uint8_t>& bytes, const fs::path& destination) {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Cleared so that a value left by an earlier call is not reported; if the write fails without
    // setting errno, EIO stands in.
    errno = 0;
    if (!platform::system::writeFileAtomically(destination, data, 0644))
        throw fs::filesystem_error("Could not write the file", destination,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
}

void defaultFileMover(const fs::path& temporary, const fs::path& destination) {
    ReceivedFile::moveIntoPlace(temporary, destination);
}

Error::Error(std::string description, int statusCode)
    : KindedError(ErrorKind::invalidResponse, "Unexpected response (status " + std::to_string(statusCode) +
                                                  ") while downloading " + description),
      description_(std::move(description)), statusCode_(statusCode) {}

Error Error::invalidResponse(const std::string& description, int statusCode) {
    return Error(description, statusCode);
}

fs::path ensure(const Descriptor& descriptor, net::Transport& session, const AppLogger& logger) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present.
    if (descriptor.skipIfExists &&
        fs::symlink_status(descriptor.destinationURL, error).type() != fs::file_type::not_found)
        return descriptor.destinationURL;
    // Comes before the directories are created, so an offline call leaves no empty folder behind.
    if (DownloadUtils::enforceOffline())
        throw DownloadUtils::OfflineError::networkDisabled("ensure(" + descriptor.description + ")");
    const fs::path parent = descriptor.destinationURL.parent_path();
    // A destination that is a bare file name has an empty parent, which names no directory to
    // create.
    if (!parent.empty()) fs::create_directories(parent);
    logger.info("Downloading " + logValue(descriptor.description) + "\u2026");

    net::Request request(descriptor.remoteURL);
    if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode.handOver)) {
        auto result = session.get(request);
        if (!result) throw result.error().toDomainError();
        if (!good(statusOf(result.value())))
            throw Error::invalidResponse(descriptor.description, statusOf(result.value()));
        (*writer)(result.value().body, descriptor.destinationURL);
    } else {
        auto result = session.download(request, {}, {});
        // A full disk gets its own wording but keeps the transport's domain and code. It must be
        // tested before the general throw below.
        if (!result && DownloadUtils::failedForAFullDisk(result.error()))
            throw platform::foundation::DomainError::withDescription(
                std::string(net::TransportError::domain), static_cast<int>(result.error().code()),
                "The file " + logValue(descriptor.description) + " could not be downloaded. " +
                    DownloadUtils::diskFullMessage());
        if (!result) throw result.error().toDomainError();
        const net::Response& response = result.value();
        if (!good(statusOf(response))) {
            // The body of an error response was saved to a file as well. It is removed by hand
            // because the guard below does not exist yet; the error_code overload keeps a failed
            // removal from replacing the status error.
            fs::remove(response.file, error);
            throw Error::invalidResponse(descriptor.description, statusOf(response));
        }
        // A mover that copied leaves it behind, and one that failed may have.
        const platform::system::ScopeExit removeDownload([&] { fs::remove(response.file, error); });
        // The guard runs whether the mover returns or throws. After a rename the temporary path is
        // gone, and removing a missing file is no error.
        std::get<FileMover>(descriptor.transferMode.handOver)(response.file, descriptor.destinationURL);
    }
    logger.info("Cached " + logValue(descriptor.description) + " at " +
                logValue(descriptor.destinationURL.string()));
    return descriptor.destinationURL;
}

std::vector<std::uint8_t> fetchData(const platform::foundation::URL& url, const std::string& description,
                                    net::Transport& session, const AppLogger& logger) {
    if (DownloadUtils::enforceOffline())
        throw DownloadUtils::OfflineError::networkDisabled("fetchData(" + description + ")");
    logger.debug("Fetching " + logValue(description) + " from " + logValue(url.absoluteString()));
    auto result = session.get(net::Request(url));
    if (!result) throw result.error().toDomainError();
    if (!good(statusOf(result.value()))) throw Error::invalidResponse(description, statusOf(result.value()));
    return std::move(result).value().body;
}

} // namespace murmelix::AssetDownloader
