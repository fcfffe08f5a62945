/*
 * Removes and moves files, and turns each failure into a Cocoa-domain DomainError with a text for
 * the user. Both operations first look at the item itself with symlink_status, so a link counts as
 * an item even when its target is gone. A move then goes from a scripted failure, if one is left,
 * through the checks of source and target to a rename, and to a staged copy only when the rename
 * reports another file system. The helpers hand back error codes, and moveItem alone turns these
 * into exceptions. The scripted failures are the one shared state, kept in the process context
 * behind a mutex.
 */
#include "platform/foundation/FileManager.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FoundationBackend.hpp"
#include "platform/foundation/UUID.hpp"

namespace platform::foundation::FileManager {

void removeItem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // A path with a trailing slash has an empty filename: "/a/docs/" gives "" and its parent path
    // "/a/docs", so the name becomes "docs".
    const std::string name =
        path.filename().empty() ? path.parent_path().filename().string() : path.filename().string();
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        // exists() is false both when nothing is there and when the status could not be read; the
        // error code tells the two apart. A missing item or a parent that is not a folder goes on
        // to the "doesn't exist" error below.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw DomainError::cocoaFileError(DomainError::fileWriteUnknownError, path,
                                              "\u201c" + name +
                                                  "\u201d couldn\u2019t be removed: " + error.message());
        throw DomainError::cocoaFileError(
            DomainError::fileNoSuchFileError, path,
            "\u201c" + name + "\u201d couldn\u2019t be removed because it doesn\u2019t exist.");
    }
    fs::remove_all(path, error);
    if (!error) return;
    // The same three codes as in isPermissionError; a change to one list belongs in the other too,
    // so that removals and moves agree on what code 513 covers.
    const bool denied = error == std::errc::permission_denied ||
                        error == std::errc::operation_not_permitted ||
                        error == std::errc::read_only_file_system;
    throw DomainError::cocoaFileError(
        denied ? DomainError::fileWriteNoPermissionError : DomainError::fileWriteUnknownError, path,
        "\u201c" + name + "\u201d couldn\u2019t be removed: " + error.message());
}

} // namespace platform::foundation::FileManager

namespace platform::foundation::FileManager {

namespace {

namespace fs = std::filesystem;

// The scripted move failures of the process (tests).
struct ScriptedMoveFailures {
    std::mutex mutex;
    int remaining = 0;
    std::string description;

    // Uses up one scripted failure. The test and the decrement share one lock, so two moves at the
    // same time cannot take the same one. After failNextMoves(2, "x") two calls return "x" and the
    // third returns none.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex);
        if (remaining <= 0) return std::nullopt;
        --remaining;
        return description;
    }
};

ScriptedMoveFailures& scriptedMoveFailures() { return ProcessContext::current().get<ScriptedMoveFailures>(); }

std::string itemNameOf(const fs::path& path) {
    return path.filename().empty() ? path.parent_path().filename().string() : path.filename().string();
}

bool isPermissionError(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::read_only_file_system;
}

// ENOTEMPTY belongs here because a plain rename of a folder onto a filled folder may report that
// instead of EEXIST.
bool isExistsError(const std::error_code& error) {
    return error == std::errc::file_exists || error == std::errc::directory_not_empty;
}

// A rename that never replaces what is at `to`; none when the file system cannot refuse a
// replacement, and the caller renames after its own check.
std::optional<std::error_code> renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    // The kernel checks and renames in one step, so nothing can appear at `to` in between. An
    // engaged result with a zero code means success; an empty optional means that this kind of
    // rename is not available.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return std::error_code();
    const int failure = errno;
    // EINVAL also comes back when a folder is moved into itself. The caller's plain rename then
    // meets the same error and reports it, so nothing is lost by treating it as "not available".
    if (failure == EINVAL || failure == ENOSYS) return std::nullopt;
    return std::error_code(failure, std::generic_category());
}

// A rename that never replaces what is at `to`, as far as the file system can tell.
std::error_code renameIntoPlace(const fs::path& from, const fs::path& to) {
    if (auto renamed = renameWithoutReplacing(from, to)) return *renamed;
    std::error_code error;
    // The plain rename below would silently replace an existing file, hence this check first.
    if (fs::exists(fs::symlink_status(to, error))) return std::make_error_code(std::errc::file_exists);
    fs::rename(from, to, error);
    return error;
}

// Across file systems: a copy beside `to` under a name of its own, renamed into place, then the
// source removed. A failed copy leaves the source as it was, and nothing at `to` is ever removed.
std::error_code copyThenRemove(const fs::path& from, const fs::path& to) {
    // The staging name sits in the target's folder so that the last step is a rename within one
    // file system: for "/b/report.txt" it is "/b/.report.txt.moving-" and a UUID. A half-made copy
    // is therefore not seen under the final name.
    const fs::path staging =
        to.parent_path() / ("." + itemNameOf(to) + ".moving-" + platform::foundation::UUID().uuidString());
    std::error_code error;
    // Links are copied as links; following them would put the contents of their targets in the
    // moved folder.
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) error = renameIntoPlace(staging, to);
    if (error) {
        // The cleanup has its own error code, so the caller still gets the reason why the copy or
        // the rename failed.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return error;
    }
    fs::remove_all(from, error);
    return error;
}

} // namespace

// The scripted failure is taken before the file system is touched, so it is used up even when the
// move would have failed anyway.
void moveItem(const fs::path& from, const fs::path& to) {
    const std::string name = itemNameOf(from);
    const std::string targetFolder = itemNameOf(to.parent_path().empty() ? fs::path(".") : to.parent_path());
    if (auto scripted = scriptedMoveFailures().take())
        throw DomainError::cocoaFileError(DomainError::fileWriteUnknownError, from, *scripted);

    // Builds the exception and leaves the throw to the caller. The order is existing item, then
    // permission, then everything else as code 512 with the system's message.
    const auto fail = [&](const std::error_code& error) -> DomainError {
        if (isExistsError(error))
            return DomainError::cocoaFileError(
                DomainError::fileWriteFileExistsError, from,
                "\u201c" + name + "\u201d couldn\u2019t be moved to \u201c" + targetFolder +
                    "\u201d because an item with the same name already exists.");
        if (isPermissionError(error))
            return DomainError::cocoaFileError(
                DomainError::fileWriteNoPermissionError, from,
                "\u201c" + name + "\u201d couldn\u2019t be moved because you " +
                    "don\u2019t have permission to access \u201c" + targetFolder + "\u201d.");
        return DomainError::cocoaFileError(DomainError::fileWriteUnknownError, from,
                                           "\u201c" + name + "\u201d couldn\u2019t be moved to \u201c" +
                                               targetFolder + "\u201d: " + error.message());
    };

    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) {
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw fail(error);
        throw DomainError::cocoaFileError(DomainError::fileNoSuchFileError, from,
                                          "\u201c" + name +
                                              "\u201d couldn\u2019t be moved because it doesn\u2019t exist.");
    }
    // Checked before the rename because a rename across file systems can report EXDEV first, and a
    // whole folder would then be copied just to be refused. A `to` whose status cannot be read
    // passes here and is left for the rename to report.
    if (fs::exists(fs::symlink_status(to, error))) throw fail(std::make_error_code(std::errc::file_exists));

    std::error_code renamed = renameIntoPlace(from, to);
    if (renamed == std::errc::cross_device_link) renamed = copyThenRemove(from, to);
    if (renamed) throw fail(renamed);
}

// Sets the count anew and adds nothing to failures still left: 2 and then 3 makes 3. A negative
// count is taken as 0.
void failNextMoves(int count, std::string description) {
    ScriptedMoveFailures& failures = scriptedMoveFailures();
    std::lock_guard lock(failures.mutex);
    failures.remaining = count > 0 ? count : 0;
    failures.description = description.empty() ? "The item couldn\u2019t be moved (a failure made by a test)."
                                               : std::move(description);
}

std::optional<std::int64_t> systemFreeSize(const std::filesystem::path& path) {
    return backend().volumeFreeBytes(path);
}

// "/a/b/" has no filename, so its parent "/a/b" is used and gives "b". The root is its own parent
// and gives "/", and so does an empty path.
std::string displayName(const std::filesystem::path& path) {
    const std::filesystem::path plain = path.has_filename() ? path : path.parent_path();
    if (plain.empty() || plain == plain.root_path()) return "/";
    return plain.filename().string();
}

} // namespace platform::foundation::FileManager
