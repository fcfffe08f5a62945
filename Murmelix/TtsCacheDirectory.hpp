#pragma once
// The cache folder of the synthesis voices: ".cache/murmelix" in the user's home.

#include <filesystem>

namespace murmelix::TtsCacheDirectory {

// The folder, created with the folders above it when nothing is there (an item already there is
// taken as it is). Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path ensure();

} // namespace murmelix::TtsCacheDirectory
