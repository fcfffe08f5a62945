/*
 * Turns a stored model name into a path, refusing names that cannot be one file name, and tests
 * whether that file exists.
 */
#include "dictation/ModelPaths.hpp"

#include <string>
#include <system_error>

#include "settings/AppPaths.hpp"

namespace quorvel::ModelPaths {

std::optional<std::filesystem::path> modelPath(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return AppPaths::modelsDirectory() / ("ggml-" + std::string(name) + ".bin");
}

bool installed(std::string_view name) {
    const auto path = modelPath(name);
    std::error_code ec;
    // A lookup that fails reads as not installed instead of throwing.
    return path && std::filesystem::exists(*path, ec);
}

} // namespace quorvel::ModelPaths
