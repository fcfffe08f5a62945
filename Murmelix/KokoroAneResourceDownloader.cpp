/*
 * Looks in the local cache first and goes to the hub when something is absent. ensureModels and
 * ensureG2PAssets leave a whole repository to DownloadUtils::downloadRepo, while the other
 * functions fetch file by file through fetchKokoroFile. The folder ensureModels returns is the
 * repoDirectory that the voice pack and Mandarin functions work in, so it comes first. Stage
 * models, voice packs and pinyin dictionaries report failure by throwing; the HMM tables and
 * polyphone files turn it into an empty optional, so the caller can go on without them.
 */
#include "Murmelix/KokoroAneResourceDownloader.hpp"

#include <array>
#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AssetDownloader.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KokoroAneConstants.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/TtsCacheDirectory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/text/Text.hpp"

namespace murmelix::KokoroAneResourceDownloader {

namespace {

namespace fs = std::filesystem;
namespace Constants = KokoroAneConstants;

// One asset fetched on its own: its name (the same locally and in the hub) and its hub folder.
struct KokoroSingleAsset {
    // Both views own no text, so they must point at constants that outlive the asset, as the
    // tables below do.
    std::string_view name;
    std::string_view remoteFolder;
};

// Both dictionaries are mandatory: ensureMandarinG2P lets a failed fetch through to its caller,
// unlike the two tables that follow.
constexpr std::array<KokoroSingleAsset, 2> pinyinAssets = {{
    {Constants::g2pPinyinPhrasesRemoteFile, Constants::g2pRemoteSubdir},
    {Constants::g2pPinyinSingleRemoteFile, Constants::g2pRemoteSubdir},
}};
// Useful only as a set: ensureMandarinJiebaHmm gives up at the first table it cannot get.
constexpr std::array<KokoroSingleAsset, 3> jiebaAssets = {{
    {Constants::jiebaHmmStartRemoteFile, Constants::g2pRemoteSubdir},
    {Constants::jiebaHmmTransRemoteFile, Constants::g2pRemoteSubdir},
    {Constants::jiebaHmmEmitRemoteFile, Constants::g2pRemoteSubdir},
}};
// The text files alone are not enough: ensureMandarinG2pw also wants the model bundle, which is
// not listed because it is not fetched singly.
constexpr std::array<KokoroSingleAsset, 2> g2pwAssets = {{
    {Constants::g2pwVocabRemoteFile, Constants::g2pwRemoteSubdir},
    {Constants::g2pwPolyphonicCharsRemoteFile, Constants::g2pwRemoteSubdir},
}};

// The error_code overload keeps a failed lookup from throwing; such a path counts as missing and
// leads to a fetch attempt. Folders count as present too, which the check for the g2pW bundle can
// rely on.
bool kokoroFileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Throws when something that is not a folder stands in the way.
void createKokoroFolder(const fs::path& folder) { fs::create_directories(folder); }

// A given directory is used as it stands, without "Models" appended; the synthesis cache is
// touched only when none is given.
fs::path kokoroBaseFolder(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

// Fetches one file whole into memory and writes it in one atomic step; the size in KB, rounded down.
std::size_t fetchKokoroFile(std::string_view hubId, const std::string& hubPath,
                            const std::string& description, const fs::path& destination) {
    // Encoding is needed because a cleaned voice name may still hold non-ASCII letters.
    const auto url = ModelRegistry::resolveModel(hubId, platform::foundation::percentEncodeForPath(hubPath));
    const std::vector<std::uint8_t> body =
        AssetDownloader::fetchData(url, description, *DownloadUtils::sharedSession().transport, logger());
    // Writing starts after the whole body has arrived, so a failed fetch leaves no partial file
    // that a later existence check would take for the asset.
    AssetDownloader::defaultDataWriter(body, destination);
    // Integer division, for the log only: 1536 bytes give 1, and 1000 bytes give 0.
    return body.size() / 1024;
}

// Fetches the asset into `folder` unless it is there; throws what the fetch throws.
void ensureKokoroAsset(const KokoroSingleAsset& asset, const fs::path& folder,
                       const std::string& description) {
    // No existence check happens here: the callers skip files they already have before calling,
    // and a new caller must do the same or it downloads again.
    const fs::path destination = folder / asset.name;
    const std::size_t kilobytes =
        fetchKokoroFile(Constants::g2pRemoteRepo, fmt::format("{}/{}", asset.remoteFolder, asset.name),
                        description, destination);
    logger().info(fmt::format("Cached {} ({} KB)", asset.name, kilobytes));
}

// Dropping separators and dots keeps the result a single path component: "../af_heart" becomes
// "af_heart". Different inputs can therefore meet in one file, as "af-heart" and "afheart" do.
std::string cleanedVoiceName(const std::string& name) {
    std::u32string kept;
    for (std::size_t i = 0; i < name.size();) {
        // decodeScalar moves i past the scalar it read, which is why the loop header has no
        // increment.
        const char32_t c = platform::text::decodeScalar(name, i);
        if (platform::text::isLetter(c) || platform::text::isNumber(c) || c == U'_') kept.push_back(c);
    }
    return platform::text::fromUtf32(kept);
}

} // namespace

const AppLogger& logger() {
    struct Logger {
        AppLogger logger{"KokoroAneResourceDownloader"};
    };
    // The local struct serves as the type under which the process context looks up this logger.
    return platform::ProcessContext::current().get<Logger>().logger;
}

fs::path ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                      const DownloadUtils::ProgressHandler& progressHandler) {
    const fs::path base = kokoroBaseFolder(directory);
    const Repo source = repo(variant);
    const fs::path folder = base / folderName(source);
    const auto& required = variant == KokoroAneVariant::mandarin ? ModelNames::KokoroAne::requiredModelsZh()
                                                                 : ModelNames::KokoroAne::requiredModels();
    // One missing entry is enough to start the repository download; a complete folder returns
    // without any network access.
    if (DownloadUtils::hasRequiredEntries(folder, required)) {
        logger().info(fmt::format("KokoroAne {} models found in cache at {}", rawValue(variant),
                                  logValue(folder.string())));
        return folder;
    }
    logger().info(fmt::format("Downloading KokoroAne {} models from Hugging Face...", rawValue(variant)));
    // Takes the base, not the repository folder, whereas the check above and the returned path use
    // the folder below it.
    DownloadUtils::downloadRepo(source, base, std::nullopt, {}, progressHandler);
    return folder;
}

fs::path ensureVoicePack(const std::string& voiceName, const fs::path& repoDirectory,
                         KokoroAneVariant variant) {
    const std::string cleaned = cleanedVoiceName(voiceName);
    // Must come before the path is built: an empty name would otherwise ask for a file called
    // ".bin".
    if (cleaned.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voiceName);
    const std::string fileName = cleaned + ".bin";
    // The same relative path serves the cache and the hub, so both layouts match: "zf_001" gives
    // "voices/zf_001.bin" for mandarin, "af_heart" gives "af_heart.bin" for english.
    const std::string relative = variant == KokoroAneVariant::mandarin ? "voices/" + fileName : fileName;
    const fs::path destination = repoDirectory / relative;
    if (kokoroFileExists(destination)) return destination;
    createKokoroFolder(destination.parent_path());
    logger().info(
        fmt::format("Downloading voice pack '{}' ({}) from HuggingFace...", cleaned, rawValue(variant)));
    const Repo source = repo(variant);
    const std::string hubPath = fmt::format("{}/{}", subPath(source).value_or(""), relative);
    const std::size_t kilobytes =
        fetchKokoroFile(remotePath(source), hubPath, cleaned + " voice pack", destination);
    logger().info(fmt::format("Downloaded voice pack '{}' ({} KB)", cleaned, kilobytes));
    return destination;
}

fs::path ensureMandarinG2P(const fs::path& repoDirectory, const DownloadUtils::ProgressHandler&) {
    const fs::path folder = repoDirectory / Constants::g2pSubdir;
    createKokoroFolder(folder);
    // Files are checked one by one, so a retry after a failure on the second dictionary fetches
    // just that one.
    for (const KokoroSingleAsset& asset : pinyinAssets) {
        if (kokoroFileExists(folder / asset.name)) continue;
        logger().info(fmt::format("Downloading Mandarin G2P asset '{}' from {}/{}/...", asset.name,
                                  Constants::g2pRemoteRepo, asset.remoteFolder));
        ensureKokoroAsset(asset, folder, fmt::format("Mandarin G2P asset {}", asset.name));
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / Constants::g2pSubdir;
    // Creating the folder can throw as well, so it gets its own handler to keep this optional step
    // from stopping the caller.
    try {
        createKokoroFolder(folder);
    } catch (const std::exception& e) {
        logger().warning(fmt::format("Could not create jieba HMM cache dir: {}", logValue(e.what())));
        return std::nullopt;
    }
    for (const KokoroSingleAsset& asset : jiebaAssets) {
        if (kokoroFileExists(folder / asset.name)) continue;
        logger().info(fmt::format("Downloading jieba HMM asset '{}' from {}/{}/...", asset.name,
                                  Constants::g2pRemoteRepo, asset.remoteFolder));
        try {
            ensureKokoroAsset(asset, folder, fmt::format("jieba HMM asset {}", asset.name));
        } catch (const std::exception& e) {
            logger().warning(fmt::format("Jieba HMM asset '{}' unavailable ({}); HMM segmentation disabled.",
                                         asset.name, logValue(e.what())));
            // Leaves at once, since the remaining tables would be of no use without this one.
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / Constants::g2pwSubdir;
    try {
        createKokoroFolder(folder);
    } catch (const std::exception& e) {
        logger().info(
            fmt::format("g2pW assets unavailable (could not create cache dir: {})", logValue(e.what())));
        return std::nullopt;
    }
    // Same pattern as for the HMM tables, but logged as info: running on the dictionaries alone is
    // an accepted mode.
    for (const KokoroSingleAsset& asset : g2pwAssets) {
        if (kokoroFileExists(folder / asset.name)) continue;
        try {
            ensureKokoroAsset(asset, folder, fmt::format("Mandarin g2pW asset {}", asset.name));
        } catch (const std::exception& e) {
            logger().info(
                fmt::format("g2pW asset '{}' unavailable ({}) \u2014 Mandarin G2P will run dict-only",
                            asset.name, logValue(e.what())));
            return std::nullopt;
        }
    }
    // The polyphone model cannot run on its text files alone, so their presence does not count
    // until the bundle is there too.
    const fs::path bundle = folder / Constants::g2pwModelBundle;
    if (kokoroFileExists(bundle)) return folder;
    logger().info(fmt::format("g2pW CoreML bundle missing at {} \u2014 Mandarin G2P will run dict-only",
                              logValue(bundle.string())));
    return std::nullopt;
}

void ensureG2PAssets(const std::optional<fs::path>& directory,
                     const DownloadUtils::ProgressHandler& progressHandler) {
    const fs::path base = kokoroBaseFolder(directory);
    // The folder belongs to Repo::kokoro, separate from both variants' repositories, so a loaded
    // variant says nothing about these assets.
    if (DownloadUtils::hasRequiredEntries(base / folderName(Repo::kokoro), ModelNames::G2P::requiredModels()))
        return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    DownloadUtils::downloadRepo(Repo::kokoro, base, "g2p-only", {}, progressHandler);
}

} // namespace murmelix::KokoroAneResourceDownloader
