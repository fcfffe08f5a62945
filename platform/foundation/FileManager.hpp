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

// Moves the file or folder at `from` to `to` (a rename; across file systems a copy, then the
// removal of the source). Fails when something is at `to` already: the caller removes it first.
// Throws DomainError in the Cocoa domain with the source's path: code 4 when nothing is at `from`,
// 516 (fileWriteFileExistsError) when something is at `to`, 513 without permission, 512 for any
// other failure, and a scripted failure (failNextMoves) before anything is moved.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
// The next `count` moves fail with code 512 and the description (a default text when empty): a
// slot of the process context, so a reset clears it. 0 clears it. For tests.
void failNextMoves(int count, std::string description = {});

// The free size of the file system holding the path, from its attributes; none when they cannot
// be read.
std::optional<std::int64_t> systemFreeSize(const std::filesystem::path& path);

// The name the file manager shows for a file or folder: its last component ("/" for the root).
std::string displayName(const std::filesystem::path& path);

} // namespace platform::foundation::FileManager
