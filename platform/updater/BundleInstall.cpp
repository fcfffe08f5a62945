/*
 * Unpacks a checked archive beside the installed bundle and later swaps the two folders.
 * stageBundle comes first and answers a path inside the staging folder; installStagedBundle takes
 * that path, exchanges it with the installed bundle and clears the folder. Both also clear it when
 * they fail. The relaunch handler is separate state in the process context, set by the program and
 * run on request once an install is done.
 */
#include "platform/updater/BundleInstall.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/archive/TarGz.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/system/Files.hpp"
#include "platform/updater/UpdraftLog.hpp"

namespace platform::updater {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> infoText(const nlohmann::json& info, const char* key) {
    // A missing key and a value that is not a string both give none; get<std::string> would throw
    // on a number.
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void removeStaging(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}
} // namespace

std::optional<BundleIdentity> readBundleIdentity(const fs::path& bundle) {
    std::error_code ec;
    // is_directory follows links, so a link to a bundle has to be turned away first.
    if (fs::is_symlink(bundle, ec) || !fs::is_directory(bundle, ec)) return std::nullopt;
    const auto info = foundation::PropertyList::read(bundle / "Contents" / "Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    auto identifier = infoText(*info, "CFBundleIdentifier");
    if (!identifier) return std::nullopt;
    auto version = infoText(*info, "CFBundleVersion");
    if (!version) version = infoText(*info, "CFBundleShortVersionString");
    // Without either version key the version is empty, which stageBundle then refuses unless an
    // empty version was asked for.
    return BundleIdentity{*identifier, version.value_or("")};
}

fs::path stagingFolderFor(const fs::path& installedBundle) {
    std::string name = ".";
    name += installedBundle.filename().string();
    name += ".updraft-staging";
    return installedBundle.parent_path() / name;
}

std::variant<fs::path, InstallFailure> stageBundle(const fs::path& archive, const fs::path& installedBundle,
                                                   const std::string& identifier,
                                                   const std::string& version) {
    const fs::path staging = stagingFolderFor(installedBundle);
    removeStaging(staging); // what an interrupted update left
    auto fail = [&](UpdraftText text) {
        removeStaging(staging);
        return InstallFailure{{text}};
    };
    // Only a folder that says it is our bundle is ever replaced.
    if (auto current = readBundleIdentity(installedBundle); !current || current->identifier != identifier)
        return fail(UpdraftText::installedNotFound);
    if (!system::createPrivateDirectories(staging) || !system::ensurePrivateFolder(staging))
        return fail(UpdraftText::stagingFolder);
    if (auto unpacked = archive::unpackTarGz(archive, staging); !unpacked.ok()) {
        updraftLog().write(system::LogType::error, "unpack failed: " + unpacked.reason);
        return fail(UpdraftText::unpackFailed);
    }
    std::error_code ec;
    fs::path bundle;
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
        // Hidden files count as well: Quorvel.app beside a readme gives 2 and is refused below, so
        // it does not matter which entry came last.
        ++entries;
        bundle = entry.path();
    }
    if (ec || entries != 1) return fail(UpdraftText::notOneProgram);
    const auto identity = readBundleIdentity(bundle);
    if (!identity || identity->identifier != identifier) return fail(UpdraftText::foreignProgram);
    if (identity->version != version) return fail(UpdraftText::otherVersion);
    return bundle;
}

std::optional<InstallFailure> installStagedBundle(const fs::path& staged, const fs::path& installedBundle) {
    // The whole parent is deleted on each path out, so `staged` must be a path from stageBundle,
    // directly inside the staging folder.
    const fs::path staging = staged.parent_path();
    std::error_code ec;
    // Checked again because the bundle can be moved or deleted between staging and installing.
    if (fs::is_symlink(installedBundle, ec) || !fs::is_directory(installedBundle, ec)) {
        removeStaging(staging);
        return InstallFailure{{UpdraftText::installedGone}};
    }
    if (!system::exchangePaths(staged, installedBundle)) {
        // Kept at once, as logging and deleting may overwrite errno before the message is built.
        const int error = errno;
        updraftLog().write(system::LogType::error, std::string("exchange failed: ") + std::strerror(error));
        removeStaging(staging);
        return InstallFailure{{UpdraftText::exchangeFailed, {std::strerror(error)}}};
    }
    // The old bundle now lies where the staged one was.
    removeStaging(staging);
    return std::nullopt;
}

namespace {
struct RelaunchSlot {
    std::function<void()> handler;
};
} // namespace

void setRelaunchHandler(std::function<void()> handler) {
    ProcessContext::current().get<RelaunchSlot>().handler = std::move(handler);
}

void requestRelaunch() {
    // A copy is called, so a handler that sets another one does not destroy itself while running.
    auto handler = ProcessContext::current().get<RelaunchSlot>().handler;
    if (handler) return handler();
    updraftLog().write(system::LogType::defaultType, "relaunch asked for; nothing relaunches this process");
}

} // namespace platform::updater
