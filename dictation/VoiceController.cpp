#include "dictation/VoiceController.hpp"

#include <string>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace quorvel {

std::filesystem::path VoiceController::modelsDir() {
    auto dir = platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "models";
    platform::system::createPrivateDirectories(dir);
    return dir;
}

std::optional<std::filesystem::path> VoiceController::modelPath(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return modelsDir() / ("ggml-" + std::string(name) + ".bin");
}

} // namespace quorvel
