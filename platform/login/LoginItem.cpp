#include "platform/login/LoginItem.hpp"

#include <filesystem>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/login/LoginBackend.hpp"
#include "platform/system/Files.hpp"

namespace platform::login {

namespace {

std::filesystem::path entryPath() {
    auto id = foundation::Bundle::main().bundleIdentifier().value_or("ru.quorvel.app");
    return foundation::FileLocations::config() / "autostart" / (id + ".desktop");
}

// Quotes a path for the Exec key of a desktop entry.
std::string quotedExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    // A literal percent sign would start a field code.
    std::string escaped;
    for (char c : out) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

} // namespace

Status MainApp::status() {
    std::error_code ec;
    return std::filesystem::exists(entryPath(), ec) ? Status::enabled : Status::notRegistered;
}

std::optional<std::string> MainApp::registerApp() {
    if (auto err = backend().registrationError()) return err;
    auto path = entryPath();
    // A folder that others could write would let them replace what runs at login.
    system::createPrivateDirectories(path.parent_path());
    std::string entry = "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" +
                        quotedExec(foundation::Bundle::main().executablePath().string()) +
                        "\nX-GNOME-Autostart-enabled=true\n";
    if (!system::writeFileAtomically(path, entry, 0644))
        return std::string("The autostart entry could not be written.");
    return std::nullopt;
}

std::optional<std::string> MainApp::unregisterApp() {
    if (auto err = backend().registrationError()) return err;
    std::error_code ec;
    if (!std::filesystem::remove(entryPath(), ec) && ec) return "The autostart entry could not be removed.";
    return std::nullopt;
}

} // namespace platform::login
