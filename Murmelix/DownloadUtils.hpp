#pragma once
// The speech package's model-hub client: the offline switch, the shared network session, the access
// token, authorised requests, the small-file fetch with back-off, the progress-reporting download,
// the repository and sub-folder downloads built on them, and model loading from the store. Static
// operations only; each runs in the calling thread and blocks until it is done.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/HuggingFaceDownloadError.hpp"
#include "Murmelix/OfflineError.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/net/Transport.hpp"

namespace murmelix::DownloadUtils {

// The process-wide offline switch, false at start. While it is on, every network entry of this
// namespace fails at once with OfflineError::networkDisabled and makes no request.
bool enforceOffline();
void setEnforceOffline(bool on);

// The logger of the hub client (category "DownloadUtils").
const AppLogger& logger();

// "HF_TOKEN", else "HUGGING_FACE_HUB_TOKEN", else "HUGGINGFACEHUB_API_TOKEN", read at every call; a
// variable that is present ends the search, even when empty. Never logged or put in an error.
std::optional<std::string> huggingFaceToken();

// Throws htmlErrorResponse when a body that should be JSON is an HTML page (trimmed, it starts with
// "<" or holds "<!doctype html" in any case); the snippet is its first 100 characters. A body that
// is not UTF-8 passes.
void validateJSONResponse(std::string_view body, const std::string& path);

// Makes `directory` and every missing folder above it. A plain file standing where a folder must be
// is replaced (with a warning) only strictly inside `within`, the folder the download works for;
// above it, and for a symbolic link anywhere below it, the file system's error is thrown.
void createDirectoryRobustly(const std::filesystem::path& directory, const std::filesystem::path& within);

// Whether every name is present in `folder`: a file or folder that exists, and a ".mlmodelc" bundle
// only when it holds "coremldata.bin", so that a bundle cut off half-way is fetched again.
bool hasRequiredEntries(const std::filesystem::path& folder, const std::set<std::string>& names);

// The network session of all hub traffic: one transport and the proxy settings taken once from the
// hub endpoints, made at first use and kept for the life of the process.
struct Session {
    std::shared_ptr<platform::net::Transport> transport;
    std::optional<platform::net::ProxySettings> proxies; // none: the system's (environment) settings
};
const Session& sharedSession();
// Puts another transport under the shared session (tests: a scripted one).
void useTransport(std::shared_ptr<platform::net::Transport> transport);

// A GET with a timeout of DownloadConfig's 1800 s and the session's proxies, carrying
// "Authorization: Bearer <token>" when there is a token and the URL is the configured hub's own
// (scheme, host and port of the base address) over https or to a loopback address. The header is
// never sent along a redirect to another origin.
platform::net::Request authorisedRequest(const platform::foundation::URL& url);

// One authorised GET into memory, no retries, the status unchecked. Transport failures are thrown as
// the system's error (platform::foundation::DomainError).
platform::net::Response fetchWithAuth(const platform::foundation::URL& url);

// One authorised GET of a small file, retried up to maxAttempts times with waits of
// minBackoff · 2^(n-1) seconds; 429 and 503 end in rateLimited, other failed statuses in
// invalidResponse. maxAttempts below 1 or a negative or non-finite minBackoff throw
// std::invalid_argument. A cancellation during a wait throws the cancelled transport error.
std::vector<std::uint8_t> fetchHuggingFaceFile(const platform::foundation::URL& url,
                                               const std::string& description, int maxAttempts,
                                               double minBackoff,
                                               const platform::dispatch::CancellationToken& cancellation =
                                                   platform::dispatch::CancellationToken::never());

// Downloads into a temporary file (the caller moves or removes it), calling onProgress with the
// bytes written and expected, possibly from the transfer's thread. The status is not checked; a
// response that is not HTTP throws invalidResponse.
platform::net::Response downloadWithProgress(const platform::net::Request& request,
                                             const platform::net::ProgressHandler& onProgress);

// How long one listing answer may take from the request to its last byte, 60 s unless set (tests
// shorten it). The request's idle timeout alone would let a hub that sends a byte now and then hold
// a listing for good.
double listingTimeLimit();
void setListingTimeLimit(double seconds);
// One listing request, judged before its body is read: 429 and 503 end in rateLimited with
// `rateLimitMessage`, another status outside 200 to 299, a body over 16 MiB, or an answer that takes
// longer than listingTimeLimit() in invalidResponse naming `shownPath`; an HTML page in
// htmlErrorResponse. The entries in listing order.
std::vector<HubListing::Entry> fetchListing(const platform::foundation::URL& url,
                                            const std::string& shownPath,
                                            const std::string& rateLimitMessage);
// downloadWithProgress for a listed file of `listedSize` bytes (-1: unknown): once the body runs past
// the listed size (or 64 KiB, so that an error page's status can still be judged) the transfer
// stops, and the file is refused with downloadFailed naming `listedPath`; so is a file whose
// temporary copy found the disk full (diskFullMessage).
// Whether a transfer failed because its temporary file could not grow: the disk or the user's quota
// is full, or the file reached the largest size this process may write.
bool failedForAFullDisk(const platform::net::TransportError& error);
// What such a failure says: the disk is full, with the temporary folder it was writing into.
std::string diskFullMessage();

platform::net::Response downloadListedFile(platform::net::Request request, std::int64_t listedSize,
                                           const std::string& listedPath,
                                           const platform::net::ProgressHandler& onProgress);
// Brings the files a repository needs from the hub into directory/folderName(repo), reporting
// 0.0 (listing), then 0 to 0.5 (downloading). On return every needed name exists in the folder.
void downloadRepo(Repo repo, const std::filesystem::path& directory,
                  std::optional<std::string_view> variant = std::nullopt,
                  const std::set<std::string>& additionalModelNames = {},
                  const ProgressHandler& progressHandler = {});

// Fetches the repository afresh into a staging folder beside directory/folderName(repo) and, once
// every needed name is there and each needed bundle holds "coremldata.bin", puts it in the folder's
// place in one step. What the folder held that the download did not bring (a bundle put there by
// hand) stays in it. On any failure, the network's included, the folder is left as it was, the
// staging folder goes, and the error is thrown. Offline mode refuses it with networkDisabled.
void refillRepo(Repo repo, const std::filesystem::path& directory,
                std::optional<std::string_view> variant = std::nullopt,
                const std::set<std::string>& additionalModelNames = {},
                const ProgressHandler& progressHandler = {});

// Loaded models by bundle name.
using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::Model>>;

// Makes sure directory/folderName(repo) holds every file the repository needs (downloading it when
// one is missing, which offline mode refuses with OfflineError::modelMissing), then opens the named
// bundles in order with the compute units, reporting 0.5 to 1.0. A failed attempt is followed,
// outside offline mode, by one more after the repository has been fetched afresh by refillRepo, so
// that a complete set is never lost to a failed download; the second error is the one thrown. A
// name given twice is opened twice and the later model kept.
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                        const std::filesystem::path& directory, platform::ml::ComputeUnits computeUnits,
                        std::optional<std::string_view> variant = std::nullopt,
                        const ProgressHandler& progressHandler = {});

// Removes directory/folderName(repo) with everything in it; failures, a missing folder included, are
// ignored.
void clearModelCache(Repo repo, const std::filesystem::path& directory);

// Removes the model store ("Murmelix/Models" under Application Support) and the voices' cache
// (".cache/murmelix" in the home folder), ignoring failures, and logs "All model caches cleared".
void clearAllModelCaches();

// Fetches one folder of a hub repository, with its sub-folders, into `destination` (which stands for
// the repository's root), skipping files that are present and entries shouldSkip rejects.
void downloadSubdirectory(Repo repo, const std::string& subdirectory,
                          const std::filesystem::path& destination,
                          const ProgressHandler& progressHandler = {},
                          const std::function<bool(const std::string&)>& shouldSkip = {});

} // namespace murmelix::DownloadUtils
