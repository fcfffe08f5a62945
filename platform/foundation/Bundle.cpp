#include "platform/foundation/Bundle.hpp"

#include <cstdlib>

namespace platform::foundation {

Bundle& Bundle::main() {
    static Bundle b;
    return b;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    std::lock_guard lock(m_);
    if (identifier_) return *identifier_;
    return std::string(QUORVEL_BUNDLE_ID);
}

std::string Bundle::shortVersion() const { return QUORVEL_VERSION; }
std::string Bundle::buildStamp() const { return QUORVEL_BUILD_STAMP; }

std::filesystem::path Bundle::resourcePath() const {
    std::lock_guard lock(m_);
    if (resourcePath_) return *resourcePath_;
    if (const char* env = std::getenv("QUORVEL_RESOURCES"); env && *env) return env;
    return QUORVEL_RESOURCE_DIR;
}

std::filesystem::path Bundle::resource(const std::string& name, const std::string& extension) const {
    return resourcePath() / (extension.empty() ? name : name + "." + extension);
}

std::filesystem::path Bundle::executablePath() const {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path Bundle::bundlePath() const {
    {
        std::lock_guard lock(m_);
        if (bundlePath_) return *bundlePath_;
    }
    return executablePath().parent_path();
}

void Bundle::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(m_);
    identifier_ = std::move(identifier);
}

void Bundle::setBundlePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_);
    bundlePath_ = std::move(path);
}

void Bundle::setResourcePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_);
    resourcePath_ = std::move(path);
}

void Bundle::resetForTests() {
    std::lock_guard lock(m_);
    identifier_.reset();
    bundlePath_.reset();
    resourcePath_.reset();
}

} // namespace platform::foundation
