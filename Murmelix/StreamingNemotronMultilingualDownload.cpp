// The variant folders of the multilingual models: which family a language belongs to, and one
// variant fetched from the hub into the local model store.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "Murmelix/Repo.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> latinPrefixes = {"en", "es", "fr", "it", "pt", "de"};

// An empty file, private to the user; a link standing at its place is not followed.
void writeVariantMarker(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fs::filesystem_error("cannot write the variant's completion marker", path,
                                   std::error_code(errno, std::generic_category()));
    ::close(fd);
}

} // namespace

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    std::string lower(languageCode);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view prefix : latinPrefixes)
        if (lower.starts_with(prefix)) return "latin";
    return "multilingual";
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const DownloadUtils::ProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // The chunk length names a folder of the repository: "0ms" or "-5ms" names none.
    if (chunkMs < 1)
        throw std::invalid_argument("downloadVariant: the chunk length must be at least 1 ms, not " +
                                    std::to_string(chunkMs));
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root =
        to ? *to : platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models";
    const fs::path repositoryFolder = root / folderName(Repo::nemotronMultilingual);
    const fs::path variantFolder = repositoryFolder / subPath;
    const fs::path marker = variantFolder / std::string(variantCompleteMarker);

    // metadata.json alone arrives before the models: only the marker says the last file did too.
    if (itemExists(variantFolder / "metadata.json") && itemExists(marker)) {
        logger.info("Using cached multilingual variant at " + logValue(variantFolder.string()));
        return variantFolder;
    }
    logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
    // Packages are never fetched (nothing inside a package folder either), and a listed file named
    // like the marker must not mark a folder whose download has not finished.
    const auto skip = [](const std::string& path) {
        return path.find(".mlpackage") != std::string::npos ||
               fs::path(path).filename() == std::string(variantCompleteMarker);
    };
    DownloadUtils::downloadSubdirectory(Repo::nemotronMultilingual, subPath, repositoryFolder,
                                        progressHandler, skip);
    fs::create_directories(variantFolder);
    writeVariantMarker(marker);
    return variantFolder;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    std::shared_ptr<platform::ml::ModelConfiguration> configuration,
    const DownloadUtils::ProgressHandler& progressHandler) {
    const fs::path folder = downloadVariant(languageCode, chunkMs, to, progressHandler);
    return preloadShared(folder, std::move(configuration));
}

} // namespace murmelix
