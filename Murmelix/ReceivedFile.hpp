#pragma once
// The last step of every download: a received temporary file is checked against what the listing
// promised and put in place by one rename over the destination, so a destination holds either its
// old content or the whole new file, never a part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murmelix::ReceivedFile {

// The lower-case hex SHA-256 of a file, read in chunks; throws the file system's error.
std::string sha256Hex(const std::filesystem::path& file);

// Throws downloadFailed naming `listedPath` when the file's length differs from `expectedSize`
// (unless it is -1) or its digest from `sha256` (when given). The file is left where it is.
void verify(const std::filesystem::path& file, std::int64_t expectedSize,
            const std::optional<std::string>& sha256, const std::string& listedPath);

// Renames the file over the destination. Across file systems the bytes are first copied to a new
// file beside the destination, which is then renamed. The temporary file is gone afterwards, also
// when this throws the file system's error; the old destination is kept on failure.
void moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& destination);

// The same for a destination `relative` to `root` whose folders already exist: no symbolic link
// below `root` is followed, and a link standing at the destination itself is replaced, not written
// through.
void placeUnder(const std::filesystem::path& temporary, const std::filesystem::path& root,
                const std::filesystem::path& relative);

// Makes the folder `relative` below `root` and the missing ones on the way, one at a time and without
// following links below `root`; anything but a folder in the way throws the file system's error.
void createFoldersUnder(const std::filesystem::path& root, const std::filesystem::path& relative);

// Creates an empty file at `relative` below `root` without following links; an existing item is
// kept. Throws the file system's error.
void createEmptyUnder(const std::filesystem::path& root, const std::filesystem::path& relative);

// The whole acceptance of one transferred file: the status (429 and 503 rateLimited, anything else
// outside 2xx downloadFailed), then `verify`, then `placeUnder`. The temporary file is removed when
// the status or the check fails.
void acceptUnder(const std::filesystem::path& temporary, int status, std::int64_t expectedSize,
                 const std::optional<std::string>& sha256, const std::string& listedPath,
                 const std::filesystem::path& root, const std::filesystem::path& relative);

} // namespace murmelix::ReceivedFile
