// The repository download: list the hub repository where the needed bundles lie, fetch what is not
// on disk, check that every needed name is there.

#include <algorithm>
#include <system_error>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"

namespace murmelix::DownloadUtils {

namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
using HubListing::Entry;

struct ListedFile {
    std::string path;
    std::int64_t size = -1;
    std::optional<std::string> sha256;
};

bool existsWithoutFollowing(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One listing request: status, HTML and shape checked, entries returned.
std::vector<Entry> fetchListing(const std::string& remotePath, const std::string& suffix,
                                const std::string& shownPath, const std::string& rateLimitMessage) {
    auto result =
        sharedSession().transport->get(authorisedRequest(ModelRegistry::apiModels(remotePath, suffix)));
    if (!result) throw result.error().toDomainError();
    const net::Response& response = result.value();
    if (response.statusCode && (*response.statusCode == 429 || *response.statusCode == 503))
        throw HuggingFaceDownloadError::rateLimited(*response.statusCode, rateLimitMessage);
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    validateJSONResponse(body, shownPath);
    return HubListing::parse(body);
}

class RepoDownload {
  public:
    RepoDownload(Repo repo, const fs::path& directory, std::optional<std::string_view> variant,
                 const std::set<std::string>& additional, const ProgressHandler& progress)
        : repo_(repo), folder_(directory / folderName(repo)), remotePath_(remotePath(repo)),
          progress_(progress) {
        needed_ = ModelNames::getRequiredModelNames(repo, variant);
        needed_.insert(additional.begin(), additional.end());
        if (auto sub = subPath(repo)) filter_.subFolder = std::string(*sub);
        for (const std::string& name : needed_)
            filter_.bundlePrefixes.push_back(filter_.subFolder ? *filter_.subFolder + "/" + name + "/"
                                                               : name + "/");
    }

    void run() {
        logger().info("Downloading " + folderName(repo_) + " from HuggingFace...");
        fs::create_directories(folder_);
        report(0.0, DownloadPhase::listing());
        listDirectory(filter_.subFolder.value_or(""));
        if (filter_.subFolder) addMissingRootFiles();
        logger().info("Found " + std::to_string(files_.size()) + " files to download");
        transfer();
        for (const std::string& name : needed_)
            if (!existsWithoutFollowing(folder_ / name)) throw HuggingFaceDownloadError::modelNotFound(name);
        logger().info("Downloaded all required models for " + folderName(repo_));
    }

  private:
    void report(double fraction, DownloadPhase phase) const {
        if (progress_) progress_(DownloadProgress{fraction, std::move(phase)});
    }

    // The listed path's place below the repository folder.
    std::string localPath(const std::string& listed) const {
        if (filter_.subFolder && listed.starts_with(*filter_.subFolder + "/"))
            return listed.substr(filter_.subFolder->size() + 1);
        return listed;
    }

    void keep(const Entry& entry) {
        HubListing::checkPath(entry.path);
        HubListing::checkPath(localPath(entry.path));
        files_.push_back({entry.path, entry.size, entry.sha256});
    }

    void listDirectory(const std::string& path) {
        const std::string suffix = path.empty() ? "tree/main" : "tree/main/" + path;
        for (const Entry& entry :
             fetchListing(remotePath_, suffix, path, "Rate limited while listing files")) {
            if (entry.type == Entry::Type::directory) {
                if (!HubListing::isBelow(entry.path, path) || !filter_.entersFolder(entry.path)) continue;
                HubListing::checkPath(entry.path);
                listDirectory(entry.path);
            } else if (filter_.keepsFile(entry.path)) {
                keep(entry);
            }
        }
    }

    void addMissingRootFiles() {
        std::set<std::string> listedNames;
        for (const ListedFile& file : files_) listedNames.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const std::string& name : needed_) {
            if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
            if (!listedNames.contains(lastComponent(name))) missing.insert(lastComponent(name));
        }
        if (missing.empty()) return;
        for (const Entry& entry :
             fetchListing(remotePath_, "tree/main", "", "Rate limited while listing root files"))
            if (entry.type == Entry::Type::file && missing.contains(lastComponent(entry.path))) keep(entry);
    }

    void transfer() {
        const int n = static_cast<int>(files_.size());
        std::int64_t total = 0;
        for (const ListedFile& file : files_) total += std::max<std::int64_t>(file.size, 0);
        std::int64_t done = 0;
        for (int i = 0; i < n; ++i) {
            const ListedFile& file = files_[static_cast<std::size_t>(i)];
            const fs::path local = localPath(file.path);
            if (existsWithoutFollowing(folder_ / local)) {
                done += std::max<std::int64_t>(file.size, 0);
                continue;
            }
            createDirectoryRobustly((folder_ / local).parent_path(), folder_);
            if (file.size == 0) {
                ReceivedFile::createEmptyUnder(folder_, local);
                continue;
            }
            net::Request request = authorisedRequest(ModelRegistry::resolveModel(
                remotePath_, platform::foundation::percentEncodeForPath(file.path)));
            net::ProgressHandler onBytes;
            if (progress_ && total >= 1)
                onBytes = [this, done, total, i, n](std::int64_t written, std::int64_t) {
                    const double fraction = 0.5 *
                                            static_cast<double>(done + std::max<std::int64_t>(written, 0)) /
                                            static_cast<double>(total);
                    report(std::min(0.5, fraction), DownloadPhase::downloading(i, n));
                };
            net::Response response = downloadWithProgress(request, onBytes);
            ReceivedFile::acceptUnder(response.file, *response.statusCode, file.size, file.sha256, file.path,
                                      folder_, local);
            done += std::max<std::int64_t>(file.size, 0);
            if ((i + 1) % 10 == 0 || i + 1 == n)
                logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
            const double fraction = total >= 1 ? 0.5 * static_cast<double>(done) / static_cast<double>(total)
                                               : 0.5 * static_cast<double>(i + 1) / static_cast<double>(n);
            report(fraction, DownloadPhase::downloading(i + 1, n));
        }
    }

    Repo repo_;
    fs::path folder_;
    std::string remotePath_;
    const ProgressHandler& progress_;
    ModelNames::NameSet needed_;
    HubListing::RepoFilter filter_;
    std::vector<ListedFile> files_;
};

} // namespace

void downloadRepo(Repo repo, const fs::path& directory, std::optional<std::string_view> variant,
                  const std::set<std::string>& additionalModelNames, const ProgressHandler& progressHandler) {
    if (enforceOffline()) throw OfflineError::networkDisabled("downloadRepo(" + folderName(repo) + ")");
    RepoDownload(repo, directory, variant, additionalModelNames, progressHandler).run();
}

} // namespace murmelix::DownloadUtils
