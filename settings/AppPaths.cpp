/*
 * Builds the application's folder paths and creates each folder on the way, so a caller can use
 * the returned path at once.
 */
#include "settings/AppPaths.hpp"

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace quorvel::AppPaths {

namespace {
// Runs on each request, so a folder deleted while the program runs is attempted again next time.
std::filesystem::path made(std::filesystem::path dir) {
    platform::system::createPrivateDirectories(dir);
    return dir;
}
} // namespace

std::filesystem::path dataDirectory() {
    return made(platform::foundation::FileLocations::applicationSupport() / "Quorvel");
}
std::filesystem::path modelsDirectory() { return made(dataDirectory() / "models"); }
std::filesystem::path voiceDirectory() { return made(dataDirectory() / "voice"); }
std::filesystem::path eouStreamingDirectory() { return made(dataDirectory() / "eou-streaming"); }

} // namespace quorvel::AppPaths
