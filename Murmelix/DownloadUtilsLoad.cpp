// Loading a repository's compiled bundles from the model store: make the folder complete (downloading
// it when a file is missing), open each bundle, and recover once from a failed attempt by fetching
// the repository afresh beside the folder and trying again. Beside it, the two cache clean-ups.

#include <cstdio>
#include <system_error>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/Model.hpp"

namespace murmelix::DownloadUtils {

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::foundation::DomainError;

// Anything at the path, a dangling link included: presence alone decides, as in the download.
bool presentInStore(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

std::string formatMilliseconds(double milliseconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", milliseconds);
    return buffer;
}

// The requested names that the repository does not require: fetched with it all the same.
std::set<std::string> additionalNames(Repo repo, const std::vector<std::string>& modelNames,
                                      std::optional<std::string_view> variant) {
    const ModelNames::NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> additional;
    for (const std::string& name : modelNames)
        if (!required.contains(name)) additional.insert(name);
    return additional;
}

// One attempt, without recovery.
LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                            ml::ComputeUnits computeUnits, std::optional<std::string_view> variant,
                            const ProgressHandler& progressHandler) {
    SystemInfo::logOnce(logger());
    auto report = [&progressHandler](double fraction, DownloadPhase phase) {
        if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
    };

    fs::create_directories(directory);
    const fs::path folder = directory / folderName(repo);
    const ModelNames::NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    const std::set<std::string> additional = additionalNames(repo, modelNames, variant);
    std::set<std::string> presence(required.begin(), required.end());
    presence.insert(additional.begin(), additional.end());

    std::vector<std::string> missing; // sorted, as the set is
    for (const std::string& name : presence)
        if (!presentInStore(folder / name)) missing.push_back(name);

    if (missing.empty()) {
        logger().info("Found " + folderName(repo) + " locally, no download needed");
        report(0.5, DownloadPhase::downloading(0, 0));
    } else if (enforceOffline()) {
        logger().error("Offline mode: required models missing at " + logValue(folder.string()) + ": " +
                       quotedList(missing));
        throw OfflineError::modelMissing(folderName(repo), missing);
    } else {
        logger().info("Models not found in cache at " + logValue(folder.string()));
        downloadRepo(repo, directory, variant, additional, progressHandler);
    }

    // One configuration for every model of the attempt.
    auto configuration = ml::ModelConfiguration::make();
    configuration->setComputeUnits(computeUnits);
    configuration->setAllowLowPrecisionAccumulationOnGPU(true);
    LoadedModels models;
    std::string host;
    const std::size_t n = modelNames.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = modelNames[i];
        const fs::path path = folder / name;
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (!fs::exists(status))
            throw DomainError::cocoaFileError(DomainError::fileNoSuchFileError, path,
                                              "Model file not found: " + name);
        if (!fs::is_directory(status))
            throw DomainError::cocoaFileError(DomainError::fileReadCorruptFileError, path,
                                              "Model path is not a directory: " + name);
        if (!fs::exists(path / "coremldata.bin", error)) {
            logger().error("Missing coremldata.bin in " + name);
            throw DomainError::cocoaFileError(DomainError::fileReadCorruptFileError, path / "coremldata.bin",
                                              "Missing coremldata.bin in model: " + name);
        }
        report(0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n), DownloadPhase::compiling(name));
        const double start = platform::dispatch::Clock::uptime();
        auto model = ml::Model::open(path, configuration);
        const double elapsed = (platform::dispatch::Clock::uptime() - start) * 1000.0;
        models.insert_or_assign(name, std::move(model));
        // The host does not change within one attempt; reading it costs more than opening a small model.
        if (host.empty()) host = SystemInfo::summary();
        logger().info("Compiled model " + name + " in " + formatMilliseconds(elapsed) + " ms :: " + host);
    }
    report(1.0, DownloadPhase::compiling(""));
    return models;
}

} // namespace

LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        ml::ComputeUnits computeUnits, std::optional<std::string_view> variant,
                        const ProgressHandler& progressHandler) {
    SystemInfo::logOnce(logger());
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler);
    } catch (...) {
        const std::string description = logValue(describeError(std::current_exception()));
        if (enforceOffline()) {
            logger().warning("Offline mode: load failed and re-download blocked. " + description);
            throw;
        }
        logger().warning("First load failed: " + description);
        logger().info("Re-downloading beside the cache\u2026");
    }
    // The old folder stays until a complete set can take its place: a download that fails (the hub
    // unreachable) must not cost the user the models they have.
    refillRepo(repo, directory, variant, additionalNames(repo, modelNames, variant), progressHandler);
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler);
}

void clearModelCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / folderName(repo), ignored);
}

void clearAllModelCaches() {
    using platform::foundation::FileLocations::applicationSupport;
    using platform::foundation::FileLocations::home;
    std::error_code ignored;
    if (const fs::path support = applicationSupport(); !support.empty())
        fs::remove_all(support / "Murmelix" / "Models", ignored);
    fs::remove_all(home() / ".cache" / "murmelix", ignored);
    logger().info("All model caches cleared");
}

} // namespace murmelix::DownloadUtils
