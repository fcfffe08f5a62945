#pragma once
// Makes sure the Kokoro voice's assets are in the local model cache, fetching what is missing from
// the hub: a variant's stage bundles, vocabulary and default voice pack (one repository download),
// single voice packs, the Mandarin front end's dictionaries, HMM tables and polyphone text files,
// and the shared English grapheme-to-phoneme assets. A file is present when it exists; a stage
// bundle only when it holds "coremldata.bin". Nothing is ever deleted: what a failed call wrote
// stays and counts next time. Stateless static operations, safe from any thread; each blocks until
// it is done. Single files are fetched through the shared hub session, so the offline switch
// refuses them as it refuses the repository download.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/KokoroAneVariant.hpp"

namespace murmelix::KokoroAneResourceDownloader {

// The folder under the synthesis cache root that holds the model repositories.
inline constexpr std::string_view modelsSubdirectory = "Models";

// Category "KokoroAneResourceDownloader".
const AppLogger& logger();

// The variant's repository folder under `directory` (or the synthesis cache root's "Models"), after
// downloading the repository when a required entry is missing. Download errors, the offline
// switch's networkDisabled included, are thrown as they are.
std::filesystem::path ensureModels(KokoroAneVariant variant,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const DownloadUtils::ProgressHandler& progressHandler = {});

// The voice pack file of `voiceName` (kept to Unicode letters, numbers and "_") in the repository
// folder: at its top for english, in "voices" for mandarin; fetched when missing. A name with
// nothing left throws KokoroAneError::downloadFailed("Invalid voice name: " + voiceName).
std::filesystem::path ensureVoicePack(const std::string& voiceName,
                                      const std::filesystem::path& repoDirectory, KokoroAneVariant variant);

// repoDirectory/"g2p" once both pinyin dictionaries are in it; any failure is thrown. The handler
// receives nothing.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const DownloadUtils::ProgressHandler& progressHandler = {});

// repoDirectory/"g2p" when the three HMM tables are in it afterwards; otherwise none, with a
// warning (the caller segments without the HMM). Never throws.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);

// repoDirectory/"g2pw" when its two text files are in it afterwards and it holds "g2pw.mlmodelc"
// (which only the repository download brings); otherwise none, with an info line. Never throws.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);

// Makes sure `directory` (or the synthesis cache root's "Models") holds the shared English G2P
// assets in "kokoro", downloading the repository's "g2p-only" variant otherwise.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const DownloadUtils::ProgressHandler& progressHandler = {});

} // namespace murmelix::KokoroAneResourceDownloader
