#pragma once
// File primitives with the durability and permission guarantees the program relies on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform::system {

// Writes all of `data` to the descriptor, going on after short writes and interruptions.
bool writeAll(int fd, std::string_view data);

// Whether an atomic write waits for the disk: `unsynced` suits a file whose loss in a power cut
// does not matter (a marker rewritten all the time), and spares the caller two flushes.
enum class WriteSync { synced, unsynced };

// Writes the whole file through a temporary file in the same folder that is created with `mode`,
// synchronised and renamed over the target; the folder is synchronised too. The target never
// exists with other permissions or half-written.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode,
                         WriteSync sync = WriteSync::synced);

// The same for a file written in pieces: `write` gets the temporary file's descriptor and answers
// whether everything went in; false leaves the target as it was.
bool writeFileAtomically(const std::filesystem::path& path, mode_t mode,
                         const std::function<bool(int fd)>& write, WriteSync sync = WriteSync::synced);

// Appends to an existing file; fails when it does not exist or cannot be opened for writing.
enum class AppendResult { appended, missing, unwritable };
AppendResult appendToExistingFile(const std::filesystem::path& path, std::string_view data);

// Creates a new file with `mode` and `data`; fails when it already exists.
bool createFileExclusively(const std::filesystem::path& path, std::string_view data, mode_t mode);

std::optional<std::string> readFile(const std::filesystem::path& path);

// Reading a file that someone other than this process may have put there (settings, data files,
// property lists, downloaded packages): only a regular file is read, with O_NONBLOCK so that a FIFO
// cannot stall the caller, checked with fstat and read to at most `maxBytes`. Nothing is thrown.
enum class ReadFailure {
    missing,    // no such file
    link,       // a symbolic link where links are not followed
    notRegular, // a folder, FIFO, socket or device
    tooLarge,   // more than the cap
    unreadable, // no permission, or a read error
};
enum class Links { follow, refuse };
struct ReadOutcome {
    std::optional<std::string> data; // set when the whole file was read
    ReadFailure failure = ReadFailure::missing;
    int error = 0; // errno of a failed open or read
    explicit operator bool() const { return data.has_value(); }
};
ReadOutcome readOutsideFile(const std::filesystem::path& path, std::size_t maxBytes, Links links);
// A short English description of a failure ("a folder, FIFO or device, not a file").
std::string describe(const ReadOutcome& outcome);

// Files this program writes and reads back. Someone may still have put a folder, a FIFO, a link or
// a huge file where one of them belongs, so they are read like outside files, links never followed,
// each kind to its own cap.
enum class OwnFile {
    history, // the sealed history: 256 MiB
    clip,    // one sealed clip: 256 MiB
    key,     // a key file: 64 KiB
    state,   // a small state file (a verifier, a marker): 64 KiB
    report,  // a text report written for the user to read (a probe's findings): 1 MiB
};
std::size_t maxBytes(OwnFile kind);
ReadOutcome readOwnFile(const std::filesystem::path& path, OwnFile kind);
// The bytes of a successful read, or none.
std::optional<std::vector<std::uint8_t>> bytesOf(ReadOutcome&& outcome);
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path);

// POSIX permission bits of a file, or none when it cannot be examined.
std::optional<mode_t> fileMode(const std::filesystem::path& path);

// Creates the folder and every missing folder above it, each new one with mode 0700 whatever the
// umask; folders that are already there are left exactly as they are. True when the path is a
// folder afterwards.
bool createPrivateDirectories(const std::filesystem::path& path);

// A folder of our own for what nobody else may see or replace: created as above when missing, then
// trusted only when it is a folder (not a link), owned by this user and closed to everyone else. A
// folder that fails the check gives false and is never changed.
bool ensurePrivateFolder(const std::filesystem::path& path);

// Moves a file to `to` in one rename, replacing what is there; across file systems it is copied
// beside `to` first and renamed from there, so `to` never holds half a file. False when it fails,
// with `from` left in place.
bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps what two paths on one file system name, in one step: each then names what the other named.
// False (errno set) when either is missing or the file system cannot do it.
bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);

// fsync of a file or folder by path.
bool syncPath(const std::filesystem::path& path);

} // namespace platform::system
