#pragma once
// What every download and model load of the package reports to its progress handler, and the one
// setting of a hub request.

#include <functional>
#include <string>

namespace murmelix::DownloadUtils {

struct DownloadConfig {
    double timeout = 1800; // seconds
    // Every hub request the package builds uses this one.
    static constexpr DownloadConfig defaultConfig() { return DownloadConfig{}; }
    bool operator==(const DownloadConfig&) const = default;
};

// downloading(completedFiles, totalFiles), compiling(modelName) or listing.
struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return DownloadPhase{Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) {
        return DownloadPhase{Kind::compiling, 0, 0, std::move(modelName)};
    }
    static DownloadPhase listing() { return DownloadPhase{Kind::listing, 0, 0, {}}; }

    Kind kind = Kind::listing;
    int completedFiles = 0; // downloading only
    int totalFiles = 0;     // downloading only
    std::string modelName;  // compiling only

    bool operator==(const DownloadPhase&) const = default;
};

// fractionCompleted runs from 0 to 1: file transfers 0 to 0.5, model loading 0.5 to 1.
struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread; must not block.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

} // namespace murmelix::DownloadUtils
