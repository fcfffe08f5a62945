#pragma once
// File operations that report failures as the system's file manager does, as Cocoa-domain errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::foundation::FileManager {

// Removes the file, link or folder (with everything in it) at the path; a link is removed, not
// followed. Throws DomainError in the Cocoa domain with the path: code 4 (fileNoSuchFileError)
// when nothing is there, 513 without permission, 512 for any other failure.
void removeItem(const std::filesystem::path& path);

// The free size of the file system holding the path, from its attributes; none when they cannot
// be read.
std::optional<std::int64_t> systemFreeSize(const std::filesystem::path& path);

// The name the file manager shows for a file or folder: its last component ("/" for the root).
std::string displayName(const std::filesystem::path& path);

} // namespace platform::foundation::FileManager
