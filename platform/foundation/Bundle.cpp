/*
 * Tells the application's identity, version and file locations by trying sources in order: a value
 * set at run time, then, depending on the question, the Info.plist or the environment, then what
 * the build or the running executable gives. The setters store their values under one mutex and
 * raise a change counter, and reset() drops them again. The parsed Info.plist is cached under a
 * second mutex and checked against the file at each lookup.
 */
#include "platform/foundation/Bundle.hpp"

#include <cstdlib>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FoundationBackend.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace platform::foundation {

Bundle& Bundle::main() {
    static Bundle b;
    return b;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    std::lock_guard lock(m_);
    // The outer optional says whether an identifier was set, the inner one what it is, so a bundle
    // can be given no identifier at all.
    if (identifier_) return *identifier_;
    return std::string(QUORVEL_BUNDLE_ID);
}

std::string Bundle::shortVersion() const {
    return onDisk("CFBundleShortVersionString").value_or(QUORVEL_VERSION);
}
std::string Bundle::buildStamp() const { return onDisk("QuorvelBuildStamp").value_or(QUORVEL_BUILD_STAMP); }

std::optional<std::string> Bundle::onDisk(const std::string& key) const {
    // The path is found before diskM_ is taken, so the two mutexes are not held together.
    const auto plist = bundlePath() / "Contents" / "Info.plist";
    struct stat st {};
    std::lock_guard lock(diskM_);
    if (::stat(plist.c_str(), &st) != 0) {
        // Forgetting the cache here makes a file that comes back later be parsed afresh.
        disk_ = {};
        return std::nullopt;
    }
    // One number of nanoseconds: 5 s and 20 ns give 5'000'000'020. Two writes within a second can
    // thus still be told apart.
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (disk_.path != plist || disk_.inode != static_cast<long long>(st.st_ino) ||
        disk_.size != static_cast<long long>(st.st_size) || disk_.modified != modified) {
        // The file's marks are stored before parsing, so an unreadable plist leaves an empty map
        // and isn't parsed again until it changes.
        disk_ = {plist, static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size), modified, {}};
        if (auto info = PropertyList::read(plist); info && info->is_object())
            for (const auto& [name, value] : info->items())
                if (value.is_string()) disk_.strings[name] = value.get<std::string>();
    }
    if (auto it = disk_.strings.find(key); it != disk_.strings.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    {
        // The lock must end with this block: the getters called below take m_ again, and
        // std::mutex is not recursive.
        std::lock_guard lock(m_);
        // A stored none is returned as it is, which hides the key even when the Info.plist has it.
        if (auto it = info_.find(key); it != info_.end()) return it->second;
    }
    if (key == "CFBundleShortVersionString") return shortVersion();
    if (key == "QuorvelBuildStamp") return buildStamp();
    if (key == "CFBundleIdentifier") return bundleIdentifier();
    return onDisk(key);
}

void Bundle::setInfoString(const std::string& key, std::optional<std::string> value) {
    std::lock_guard lock(m_);
    info_[key] = std::move(value);
    // Raised after the value is stored and under the same lock, so whoever sees the new count and
    // asks again gets the new value.
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

std::filesystem::path Bundle::resourcePath() const {
    std::lock_guard lock(m_);
    if (resourcePath_) return *resourcePath_;
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("QUORVEL_RESOURCES"); env && *env) return env;
    return QUORVEL_RESOURCE_DIR;
}

std::filesystem::path Bundle::resource(const std::string& name, const std::string& extension) const {
    // "icon" and "png" give "icon.png"; an empty extension adds no dot.
    return resourcePath() / (extension.empty() ? name : name + "." + extension);
}

namespace {
std::filesystem::path runningExecutable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

struct LaunchedExecutable {
    std::mutex m;
    std::optional<std::filesystem::path> path;
};
LaunchedExecutable& launchedExecutable() { return ProcessContext::current().get<LaunchedExecutable>(); }
} // namespace

// A binary replaced under the running process reads as Linux shows it: the old path, " (deleted)".
std::filesystem::path Bundle::executablePath() const {
    auto p = runningExecutable();
    // Appends to the file name as text; the / operator would start a new path component.
    if (!p.empty() && backend().executableMissing()) p += " (deleted)";
    return p;
}

std::filesystem::path Bundle::launchedExecutablePath() const {
    {
        auto& launched = launchedExecutable();
        std::lock_guard lock(launched.m);
        if (launched.path) return *launched.path;
    }
    return executablePath();
}

void Bundle::rememberLaunchedExecutable() {
    // Only the kernel is asked: this runs before the entry point blocks the termination signals, so
    // nothing here may start a thread (the simulated desktop would).
    auto path = runningExecutable();
    auto& launched = launchedExecutable();
    std::lock_guard lock(launched.m);
    launched.path = std::move(path);
}

std::filesystem::path Bundle::bundlePath() const {
    {
        std::lock_guard lock(m_);
        if (bundlePath_) return *bundlePath_;
    }
    // Takes the kernel's path without asking the backend; a " (deleted)" ending would sit in the
    // file name, which parent_path() drops.
    return runningExecutable().parent_path();
}

void Bundle::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(m_);
    identifier_ = std::move(identifier);
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

void Bundle::setBundlePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_);
    bundlePath_ = std::move(path);
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

void Bundle::setResourcePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_);
    resourcePath_ = std::move(path);
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

void Bundle::reset() {
    // The cached Info.plist can stay, since onDisk compares it with the file before using it.
    std::lock_guard lock(m_);
    identifier_.reset();
    bundlePath_.reset();
    resourcePath_.reset();
    info_.clear();
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// The variable exists for its initializer, which registers the reset while the program's statics
// are set up.
[[maybe_unused]] const bool bundleResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::bundle, [] { Bundle::main().reset(); });
} // namespace

} // namespace platform::foundation
