// The repository download: list the hub repository where the needed bundles lie, fetch what is not
// on disk, check that every needed name is there. Beside it the refill, which fetches a repository
// afresh beside its folder and swaps it in only once it is complete.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/Files.hpp"

namespace murmelix::DownloadUtils {

namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
using HubListing::Entry;
using platform::foundation::DomainError;

// The path is the hub's full one, sub-folder included. A negative size counts as 0 in the totals
// but is still fetched; only a size of exactly 0 skips the request.
struct ListedFile {
    std::string path;
    std::int64_t size = -1;
    std::optional<std::string> sha256;
};

bool existsWithoutFollowing(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// "a/b/c.json" gives "c.json"; a path without a slash comes back whole.
std::string lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// run() fills files_ from one or two listings, then transfer() works through them in that order.
// checkBundles() is separate and only means something after run(). The object keeps a reference to
// the progress handler, so the handler must outlive it.
class RepoDownload {
  public:
    // Into `folder`, which stands for the repository's folder.
    RepoDownload(Repo repo, const fs::path& folder, std::optional<std::string_view> variant,
                 const std::set<std::string>& additional, const ProgressHandler& progress)
        : repo_(repo), folder_(folder), remotePath_(remotePath(repo)), progress_(progress) {
        needed_ = ModelNames::getRequiredModelNames(repo, variant);
        needed_.insert(additional.begin(), additional.end());
        if (auto sub = subPath(repo)) filter_.subFolder = std::string(*sub);
        // With sub-folder "v2" and name "Enc.mlmodelc" the prefix is "v2/Enc.mlmodelc/"; without a
        // sub-folder it is "Enc.mlmodelc/".
        for (const std::string& name : needed_)
            filter_.bundlePrefixes.push_back(filter_.subFolder ? *filter_.subFolder + "/" + name + "/"
                                                               : name + "/");
    }

    void run() {
        logger().info("Downloading " + folderName(repo_) + " from HuggingFace...");
        fs::create_directories(folder_);
        report(0.0, DownloadPhase::listing());
        listDirectory(filter_.subFolder.value_or(""), 0);
        // A listing that began in the sub-folder never saw the root, where needed single files may
        // lie.
        if (filter_.subFolder) addMissingRootFiles();
        logger().info("Found " + std::to_string(files_.size()) + " files to download");
        transfer();
        // This looks at the disk and not at files_, so a name left by an earlier run satisfies it,
        // and a name the hub never listed is caught here.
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
        // With sub-folder "v2", "v2/Enc.mlmodelc/x" becomes "Enc.mlmodelc/x"; a file from the root
        // keeps its path.
        if (filter_.subFolder && listed.starts_with(*filter_.subFolder + "/"))
            return listed.substr(filter_.subFolder->size() + 1);
        return listed;
    }

    // The shortened path is checked in its own right because cutting can change its form: "v2//x"
    // would become "/x", and joining an absolute path to a folder drops the folder.
    void keep(const Entry& entry) {
        HubListing::checkPath(entry.path);
        HubListing::checkPath(localPath(entry.path));
        walk_.countEntry(entry.path);
        files_.push_back({entry.path, entry.size, entry.sha256});
    }

    // Goes depth first, with one request for each folder entered. An empty path stands for the
    // root. The folder and the request are reported to walk_ before the request is made.
    void listDirectory(const std::string& path, int depth) {
        walk_.enter(path, depth);
        walk_.countRequest(path);
        const std::string suffix = path.empty() ? "tree/main" : "tree/main/" + path;
        for (const Entry& entry : fetchListing(ModelRegistry::apiModels(remotePath_, suffix), path,
                                               "Rate limited while listing files")) {
            if (entry.type == Entry::Type::directory) {
                HubListing::ListingWalk::checkFolderEntry(entry.path, path);
                // Tested before the recursion, so a folder the filter turns away costs no request.
                if (!filter_.entersFolder(entry.path)) continue;
                HubListing::checkPath(entry.path);
                listDirectory(entry.path, depth + 1);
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
            // Bundles are folders, and the pass below takes only plain files from the root without
            // descending.
            if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
            // Compared by last component on both sides, so a file already found at any depth of
            // the sub-folder counts as listed.
            if (!listedNames.contains(lastComponent(name))) missing.insert(lastComponent(name));
        }
        if (missing.empty()) return;
        walk_.countRequest("");
        for (const Entry& entry : fetchListing(ModelRegistry::apiModels(remotePath_, "tree/main"), "",
                                               "Rate limited while listing root files"))
            if (entry.type == Entry::Type::file && missing.contains(lastComponent(entry.path))) keep(entry);
    }

    // Downloading fills the first half of the progress, 0 to 0.5; opening the models takes the
    // second half. With sizes 300 and 100, the first file ends at 0.5 * 300 / 400 = 0.375.
    void transfer() {
        const int n = static_cast<int>(files_.size());
        std::int64_t total = 0;
        for (const ListedFile& file : files_) total += std::max<std::int64_t>(file.size, 0);
        std::int64_t done = 0;
        for (int i = 0; i < n; ++i) {
            const ListedFile& file = files_[static_cast<std::size_t>(i)];
            const fs::path local = localPath(file.path);
            // Presence alone decides, so a run after a failed one fetches only what is lacking.
            // The size still goes into done, which lets the next report start from the right
            // place.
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
            // Stays empty when no size is known or all are 0, since the fraction would divide by
            // zero.
            net::ProgressHandler onBytes;
            if (progress_ && total >= 1)
                onBytes = [this, done, total, i, n](std::int64_t written, std::int64_t) {
                    const double fraction = 0.5 *
                                            static_cast<double>(done + std::max<std::int64_t>(written, 0)) /
                                            static_cast<double>(total);
                    // Capped because more bytes may arrive than were listed: 300 done, 150 written
                    // and a total of 400 would give 0.5625.
                    report(std::min(0.5, fraction), DownloadPhase::downloading(i, n));
                };
            net::Response response = downloadListedFile(request, file.size, file.path, onBytes);
            ReceivedFile::acceptUnder(response.file, *response.statusCode, file.size, file.sha256, file.path,
                                      folder_, local);
            done += std::max<std::int64_t>(file.size, 0);
            // Skipped files advance i as well. With 23 files the lines come at 10, 20 and 23,
            // unless that very file was already present or empty.
            if ((i + 1) % 10 == 0 || i + 1 == n)
                logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
            // Without known sizes the files are counted instead: 2 of 4 gives 0.25.
            const double fraction = total >= 1 ? 0.5 * static_cast<double>(done) / static_cast<double>(total)
                                               : 0.5 * static_cast<double>(i + 1) / static_cast<double>(n);
            report(fraction, DownloadPhase::downloading(i + 1, n));
        }
    }

  public:
    // Every needed bundle holds "coremldata.bin": a set that can be loaded as far as files tell.
    void checkBundles() const {
        for (const std::string& name : needed_) {
            if (!name.ends_with(".mlmodelc")) continue;
            std::error_code error;
            if (!fs::exists(folder_ / name / "coremldata.bin", error))
                throw DomainError::cocoaFileError(DomainError::fileReadCorruptFileError,
                                                  folder_ / name / "coremldata.bin",
                                                  "Missing coremldata.bin in model: " + name);
        }
    }

  private:
    Repo repo_;
    fs::path folder_;
    std::string remotePath_;
    const ProgressHandler& progress_;
    ModelNames::NameSet needed_;
    HubListing::RepoFilter filter_;
    // One walk serves both the sub-folder listing and the root pass, so their requests and entries
    // are counted together.
    HubListing::ListingWalk walk_;
    std::vector<ListedFile> files_;
};

// Removes the staging folder however the refill ends; after a swap it holds the replaced files.
class StagingFolder {
  public:
    // The staging folder is a sibling of the target, so that it can be renamed into place. For
    // "/m/enc" it is "/m/.enc.staging-" followed by a fresh UUID.
    explicit StagingFolder(const fs::path& folder) {
        fs::create_directories(folder.parent_path());
        // Appended piece by piece: GCC 12 at -O3 takes `"." + string` for an overlapping copy.
        std::string name = ".";
        name += folder.filename().string();
        name += ".staging-";
        name += platform::foundation::UUID().uuidString();
        path_ = folder.parent_path() / name;
        // False means the folder already existed. Throwing from the constructor means the
        // destructor does not run, so a folder made by someone else is not removed.
        if (!fs::create_directory(path_))
            throw fs::filesystem_error("Could not create the staging folder", path_,
                                       std::make_error_code(std::errc::file_exists));
    }
    ~StagingFolder() {
        // Errors are swallowed because the destructor may run while an exception is already under
        // way.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, perhaps while the other is still using
    // it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

[[noreturn]] void throwFileSystemError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Puts the complete set in `staging` in the place of `folder`. What `folder` holds that the set
// lacks goes over with it first, and comes back should the swap fail.
void swapIn(const fs::path& staging, const fs::path& folder) {
    std::error_code error;
    const fs::file_status old = fs::symlink_status(folder, error);
    // With no old folder there is nothing to keep or exchange, and a plain rename is enough.
    if (!fs::exists(old)) {
        if (::rename(staging.c_str(), folder.c_str()) != 0)
            throwFileSystemError("Could not move the download into place", folder, errno);
        return;
    }
    // The status was read without following links, so even a link to a folder is refused here.
    if (!fs::is_directory(old))
        throwFileSystemError("Something that is not a folder stands where the models go", folder, ENOTDIR);
    // Names moved into staging so far; putBack returns exactly these, and ignores failures because
    // an error is already being reported.
    std::vector<std::string> kept;
    const auto putBack = [&] {
        for (const std::string& name : kept) ::rename((staging / name).c_str(), (folder / name).c_str());
    };
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        // Only the top level is compared, so bundles are not merged. If the old folder holds A and
        // B and the set holds A, B moves over and the old A goes away with the old folder.
        if (fs::exists(fs::symlink_status(staging / name, ignored))) continue;
        if (::rename(it->path().c_str(), (staging / name).c_str()) != 0) {
            // Saved first, since the renames in putBack may overwrite errno.
            const int failure = errno;
            putBack();
            throwFileSystemError("Could not keep a file of the old folder", it->path(), failure);
        }
        kept.push_back(name);
    }
    // The loop also ends when listing fails; swapping then could lose entries not yet moved over.
    if (error) {
        putBack();
        throw fs::filesystem_error("Could not list the old folder", folder, error);
    }
    // After the exchange the staging path holds the old folder, which the StagingFolder destructor
    // then removes.
    if (platform::system::exchangePaths(staging, folder)) return;
    const int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP) {
        // A file system without an exchange in one step: the old folder steps aside for a moment,
        // and ends where the staging folder was, to go with it.
        fs::path aside = staging;
        aside += ".old";
        if (::rename(folder.c_str(), aside.c_str()) == 0) {
            if (::rename(staging.c_str(), folder.c_str()) == 0) {
                ::rename(aside.c_str(), staging.c_str());
                return;
            }
            ::rename(aside.c_str(), folder.c_str());
        }
    }
    // By now the set is meant to be back at the staging path and the old folder in its place, so
    // the kept entries can return. The error reported is that of the exchange, not of a later
    // rename.
    putBack();
    throwFileSystemError("Could not put the download in place of the old folder", folder, failure);
}

} // namespace

// Works directly in the repository's folder and fills its gaps; files already there stay as they
// are.
void downloadRepo(Repo repo, const fs::path& directory, std::optional<std::string_view> variant,
                  const std::set<std::string>& additionalModelNames, const ProgressHandler& progressHandler) {
    if (enforceOffline()) throw OfflineError::networkDisabled("downloadRepo(" + folderName(repo) + ")");
    RepoDownload(repo, directory / folderName(repo), variant, additionalModelNames, progressHandler).run();
}

void refillRepo(Repo repo, const fs::path& directory, std::optional<std::string_view> variant,
                const std::set<std::string>& additionalModelNames, const ProgressHandler& progressHandler) {
    if (enforceOffline()) throw OfflineError::networkDisabled("downloadRepo(" + folderName(repo) + ")");
    const fs::path folder = directory / folderName(repo);
    // New and empty, so transfer() finds nothing present and fetches the whole set. Whichever step
    // below throws, the staging folder is removed on the way out.
    const StagingFolder staging(folder);
    RepoDownload download(repo, staging.path(), variant, additionalModelNames, progressHandler);
    download.run();
    download.checkBundles();
    swapIn(staging.path(), folder);
    logger().info("Put the fresh download in place at " + logValue(folder.string()));
}

} // namespace murmelix::DownloadUtils
