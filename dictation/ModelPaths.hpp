#pragma once
// Where a Whisper model of a stored name lives: the only place that turns a setting into a path.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel::ModelPaths {

// "ggml-" + name + ".bin" in the app's "models" folder (AppPaths::modelsDirectory, made with its
// parents at every call so that a file can be moved into it); none for an empty name or one that
// holds a path separator, so that a stored setting cannot name a file outside the folder.
std::optional<std::filesystem::path> modelPath(std::string_view name);

// The file of `name` exists.
bool installed(std::string_view name);

} // namespace quorvel::ModelPaths
