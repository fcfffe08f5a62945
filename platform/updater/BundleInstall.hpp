#pragma once
// Staging a checked archive beside the installed bundle and putting it in place.
//
// A bundle is a folder with "Contents/Info.plist" (an XML property list) that carries
// "CFBundleIdentifier" and "CFBundleVersion" (else "CFBundleShortVersionString"). An archive holds
// exactly one such folder at its top. It is unpacked into the staging folder
// "<parent of the bundle>/.<bundle folder name>.updraft-staging" (0700), so that the exchange stays
// on one file system and is a single rename.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/updater/UpdraftTexts.hpp"

namespace platform::updater {

// What a bundle folder says about itself; none without a readable Info.plist with an identifier.
struct BundleIdentity {
    std::string identifier;
    std::string version;
};
std::optional<BundleIdentity> readBundleIdentity(const std::filesystem::path& bundle);

std::filesystem::path stagingFolderFor(const std::filesystem::path& installedBundle);

struct InstallFailure {
    UpdraftMessage message;
};

// Unpacks the archive into a fresh staging folder and answers the staged bundle when the installed
// bundle and the unpacked one both carry `identifier` and the unpacked one is of `version`;
// otherwise the staging folder is removed.
std::variant<std::filesystem::path, InstallFailure> stageBundle(const std::filesystem::path& archive,
                                                                const std::filesystem::path& installedBundle,
                                                                const std::string& identifier,
                                                                const std::string& version);

// Exchanges the staged bundle with the installed one in one step, then removes the old one and the
// staging folder. On failure the installed bundle is untouched and the staging folder removed.
std::optional<InstallFailure> installStagedBundle(const std::filesystem::path& staged,
                                                  const std::filesystem::path& installedBundle);

// What an installed update asks for last: the program started again from its new bundle. Held by
// the process context; by default it only logs.
void setRelaunchHandler(std::function<void()> handler);
void requestRelaunch();

} // namespace platform::updater
