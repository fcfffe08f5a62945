// One folder of a hub repository, with its sub-folders, fetched file by file.

#include <system_error>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"

namespace murmelix::DownloadUtils {

namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
using HubListing::Entry;

// Gathers the files of a folder tree before any is fetched, so that the total is known for the
// progress. It holds a reference to shouldSkip, which must outlive it.
struct SubdirectoryDownload {
    Repo repo;
    std::string remote;
    const std::function<bool(const std::string&)>& shouldSkip;
    std::vector<Entry> files;
    HubListing::ListingWalk walk;

    void listFiles(const std::string& folder, int depth) {
        walk.enter(folder, depth);
        walk.countRequest(folder);
        const platform::foundation::URL url = ModelRegistry::apiModels(remote, "tree/main/" + folder);
        // Asked again for each folder, because the switch may be turned on while the walk is under
        // way.
        if (enforceOffline())
            throw OfflineError::networkDisabled("fetchWithAuth(" + url.absoluteString() + ")");
        for (const Entry& entry :
             fetchListing(url, folder, "Rate limited while listing files in " + folder)) {
            // Asked before the checks and the counting, for files and folders alike; a skipped
            // folder is not entered, so nothing below it is listed.
            if (shouldSkip && shouldSkip(entry.path)) continue;
            if (entry.type == Entry::Type::directory)
                HubListing::ListingWalk::checkFolderEntry(entry.path, folder);
            HubListing::checkPath(entry.path);
            if (entry.type == Entry::Type::directory)
                listFiles(entry.path, depth + 1);
            else {
                walk.countEntry(entry.path);
                files.push_back(entry);
            }
        }
    }
};

} // namespace

void downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& destination,
                          const ProgressHandler& progressHandler,
                          const std::function<bool(const std::string&)>& shouldSkip) {
    const std::string operation = "downloadSubdirectory(" + folderName(repo) + "/" + subdirectory + ")";
    if (enforceOffline()) throw OfflineError::networkDisabled(operation);
    auto report = [&](double fraction, DownloadPhase phase) {
        if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
    };
    report(0.0, DownloadPhase::listing());

    SubdirectoryDownload download{repo, remotePath(repo), shouldSkip, {}, {}};
    download.listFiles(subdirectory, 0);
    const int n = static_cast<int>(download.files.size());
    logger().info("Found " + std::to_string(n) + " files in " + subdirectory);
    // With no files the loop below never reports, so the end is announced here.
    report(n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n));

    // Counts from 1 so that k / n is the finished share: four files give 0.25, 0.5, 0.75 and 1.
    // Here downloading fills the whole range, not just half.
    for (int k = 1; k <= n; ++k) {
        const Entry& file = download.files[static_cast<std::size_t>(k - 1)];
        // The full repository path is kept below the destination: "a/b/c.bin" fetched from "a/b"
        // lands in "a/b/c.bin" there, not in "c.bin".
        const fs::path local = file.path;
        std::error_code error;
        const bool present =
            fs::symlink_status(destination / local, error).type() != fs::file_type::not_found;
        if (!present) {
            fs::create_directories(destination);
            ReceivedFile::createFoldersUnder(destination, local.parent_path());
            // Only a listed size of exactly 0 avoids the request.
            if (file.size == 0) {
                ReceivedFile::createEmptyUnder(destination, local);
            } else {
                net::Request request = authorisedRequest(ModelRegistry::resolveModel(
                    download.remote, platform::foundation::percentEncodeForPath(file.path)));
                // The empty last argument means no reports while bytes arrive; progress moves once
                // per file.
                net::Response response = downloadListedFile(request, file.size, file.path, {});
                ReceivedFile::acceptUnder(response.file, *response.statusCode, file.size, file.sha256,
                                          file.path, destination, local);
            }
        }
        // Files already present are reported too, so the progress still reaches 1.
        report(static_cast<double>(k) / n, DownloadPhase::downloading(k, n));
        // With 12 files fetched, the lines come at 5, 10 and 12.
        if (!present && (k % 5 == 0 || k == n))
            logger().info("Downloaded " + std::to_string(k) + "/" + std::to_string(n) + " " + subdirectory +
                          " files");
    }
    logger().info("Downloaded " + subdirectory + " from " + folderName(repo));
}

} // namespace murmelix::DownloadUtils
