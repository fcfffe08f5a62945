/*
 * Builds the two errors of offline mode, each through a named function that composes the message
 * and also keeps its raw parts, so a handler can read the operation, or the repo and missing
 * names, without parsing text.
 */
#include "Murmelix/OfflineError.hpp"

#include <utility>

namespace murmelix::DownloadUtils {

OfflineError::OfflineError(OfflineErrorKind kind, std::string description, std::string operation,
                           std::string repo, std::vector<std::string> missing)
    : KindedError(kind, description), operation_(std::move(operation)), repo_(std::move(repo)),
      missing_(std::move(missing)) {}

OfflineError OfflineError::networkDisabled(const std::string& operation) {
    return OfflineError(OfflineErrorKind::networkDisabled, "Murmelix offline mode: " + operation + " blocked",
                        operation, {}, {});
}

OfflineError OfflineError::modelMissing(const std::string& repo, const std::vector<std::string>& missing) {
    std::string joined;
    for (const std::string& name : missing) {
        // The separator is added only once something has been joined: "a" and "b" give "a, b".
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return OfflineError(OfflineErrorKind::modelMissing,
                        "Murmelix offline mode: required models missing for " + repo + ": " + joined, {},
                        repo, missing);
}

} // namespace murmelix::DownloadUtils
