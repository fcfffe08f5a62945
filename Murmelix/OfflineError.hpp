#pragma once
// The offline switch's errors.

#include <string>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix::DownloadUtils {

enum class OfflineErrorKind { networkDisabled, modelMissing };

class OfflineError : public KindedError<OfflineErrorKind> {
  public:
    // "Murmelix offline mode: " + operation + " blocked"
    static OfflineError networkDisabled(const std::string& operation);
    // "Murmelix offline mode: required models missing for " + repo + ": " + the names joined by ", "
    static OfflineError modelMissing(const std::string& repo, const std::vector<std::string>& missing);

    const std::string& operation() const { return operation_; } // networkDisabled
    const std::string& repo() const { return repo_; }           // modelMissing
    const std::vector<std::string>& missing() const { return missing_; }

  private:
    OfflineError(OfflineErrorKind kind, std::string description, std::string operation, std::string repo,
                 std::vector<std::string> missing);
    std::string operation_;
    std::string repo_;
    std::vector<std::string> missing_;
};

} // namespace murmelix::DownloadUtils
