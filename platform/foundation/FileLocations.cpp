#include "platform/foundation/FileLocations.hpp"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "platform/system/Files.hpp"

namespace platform::foundation::FileLocations {

namespace {

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return v;
    return {};
}

std::filesystem::path ensured(std::filesystem::path p) {
    system::createPrivateDirectories(p);
    return p;
}

std::filesystem::path xdg(const char* name, const char* fallback) {
    auto p = envPath(name);
    if (p.empty()) p = home() / fallback;
    return ensured(p);
}

} // namespace

std::filesystem::path home() {
    auto p = envPath("HOME");
    if (!p.empty()) return p;
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupport() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path logs() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path caches() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path config() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path runtime() {
    // The session's folder belongs to the session: it is used as it is, never changed here.
    if (auto p = envPath("XDG_RUNTIME_DIR"); !p.empty()) return p;
    // The temporary folder is shared: only a folder of ours that nobody else can enter will do.
    auto p = temporary() / ("quorvel-" + std::to_string(::getuid()));
    if (!system::ensurePrivateFolder(p)) return {};
    return p;
}

std::filesystem::path temporary() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path privateTemporary() {
    // As in runtime(): in the shared folder only a folder of ours that nobody else can enter will do.
    auto p = temporary() / ("quorvel-tmp-" + std::to_string(::getuid()));
    if (!system::ensurePrivateFolder(p)) return {};
    return p;
}

} // namespace platform::foundation::FileLocations
