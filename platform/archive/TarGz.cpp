#include "platform/archive/TarGz.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/loader/LazyLibrary.hpp"
#include "platform/loader/LibraryPaths.hpp"
#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <unistd.h>

namespace platform::archive {
namespace {

// The archive library, opened on first use; kept for the process's life, as the dynamic loader keeps it.
platform::loader::LazyLibrary& tarGzArchiveLibrary() {
    static platform::loader::LazyLibrary library{QUORVEL_ARCHIVE_LIBRARIES};
    return library;
}
#define QV_ARCHIVE(name, ...) QV_LAZY_CALL(tarGzArchiveLibrary(), name)(__VA_ARGS__)

namespace fs = std::filesystem;

constexpr std::size_t readBlockSize = 64 * 1024;

UnpackResult failure(std::string reason) { return UnpackResult{2, std::move(reason)}; }

std::string libraryError(struct ::archive* a, std::string_view fallback) {
    const char* text = a ? QV_ARCHIVE(archive_error_string, a) : nullptr;
    return text && *text ? std::string(text) : std::string(fallback);
}

bool hasParentStep(const fs::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

// A path that, once "." and ".." are folded, still starts above where it began. Lexical only: the
// links it may pass through are each checked when they are unpacked.
bool leavesLexically(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    return !normal.empty() && *normal.begin() == "..";
}

// Why a member may not be unpacked, or nothing when it may.
std::optional<std::string> refusal(struct ::archive_entry* entry) {
    const char* rawName = QV_ARCHIVE(archive_entry_pathname, entry);
    if (!rawName || !*rawName) return "has no readable name";
    const fs::path name(rawName);
    if (name.is_absolute()) return "is an absolute name";
    if (hasParentStep(name)) return "leaves the folder";

    if (const char* target = QV_ARCHIVE(archive_entry_hardlink, entry)) {
        const fs::path to(target);
        if (!*target || to.is_absolute() || hasParentStep(to))
            return "links to " + std::string(target) + ", outside the folder";
        return std::nullopt;
    }
    switch (QV_ARCHIVE(archive_entry_filetype, entry)) {
    case AE_IFREG:
    case AE_IFDIR: return std::nullopt;
    case AE_IFLNK: {
        const char* target = QV_ARCHIVE(archive_entry_symlink, entry);
        if (!target || !*target) return "is a symbolic link without a target";
        const fs::path to(target);
        // Relative targets resolve from the link's own folder.
        if (to.is_absolute() || leavesLexically(name.lexically_normal().parent_path() / to))
            return "points to " + std::string(target) + ", outside the folder";
        return std::nullopt;
    }
    case AE_IFIFO: return "is a named pipe";
    case AE_IFCHR:
    case AE_IFBLK: return "is a device";
    case AE_IFSOCK: return "is a socket";
    default: return "is not a file, folder or link";
    }
}

// Copies one member's data; any reading error is the archive's fault (cut short, corrupt).
std::optional<std::string> copyData(struct ::archive* reader, struct ::archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = QV_ARCHIVE(archive_read_data_block, reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return std::nullopt;
        if (r < ARCHIVE_WARN) return libraryError(reader, "the archive cannot be read");
        if (QV_ARCHIVE(archive_write_data_block, writer, block, size, offset) < ARCHIVE_WARN)
            return libraryError(writer, "the member cannot be written");
    }
}

struct Reader {
    struct ::archive* a = QV_ARCHIVE(archive_read_new);
    ~Reader() {
        if (a) QV_ARCHIVE(archive_read_free, a);
    }
};
struct Writer {
    struct ::archive* a = QV_ARCHIVE(archive_write_disk_new);
    ~Writer() {
        if (a) QV_ARCHIVE(archive_write_free, a);
    }
};

// Runs with the unpacking folder as the working folder, so member names go to libarchive as they are
// and its own checks of absolute and ".." names stay in force.
UnpackResult unpackHere(const fs::path& archivePath) {
    Reader reader;
    Writer writer;
    if (!reader.a || !writer.a) return failure("cannot start unpacking: out of memory");
    QV_ARCHIVE(archive_read_support_filter_gzip, reader.a);
    QV_ARCHIVE(archive_read_support_format_tar, reader.a);
    QV_ARCHIVE(archive_read_support_format_gnutar, reader.a);

    // As tar for a user who is not root: no owners, permissions through the umask, times kept.
    QV_ARCHIVE(archive_write_disk_set_options, writer.a,
               ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    QV_ARCHIVE(archive_write_disk_set_standard_lookup, writer.a);

    const std::string shownPath = archivePath.string();
    if (QV_ARCHIVE(archive_read_open_filename, reader.a, shownPath.c_str(), readBlockSize) != ARCHIVE_OK) {
        std::string reason = "cannot read " + shownPath + ": " + libraryError(reader.a, "cannot open");
        // A file that is missing or closed to us says only "Failed to open"; the system says why.
        const int code = QV_ARCHIVE(archive_errno, reader.a);
        if (code == ENOENT || code == EACCES || code == EPERM || code == ENOTDIR || code == ELOOP)
            reason += std::string(": ") + std::strerror(code);
        return failure(reason);
    }
    // Filters are chosen on opening; the format only with the first header.
    if (QV_ARCHIVE(archive_filter_count, reader.a) != 2 ||
        QV_ARCHIVE(archive_filter_code, reader.a, 0) != ARCHIVE_FILTER_GZIP)
        return failure(shownPath + " is not gzip-compressed");

    for (;;) {
        struct ::archive_entry* entry = nullptr;
        const int r = QV_ARCHIVE(archive_read_next_header, reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
            return failure("cannot read " + shownPath + ": " + libraryError(reader.a, "bad header"));
        if ((QV_ARCHIVE(archive_format, reader.a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
            return failure(shownPath + " is not a tar archive");
        const char* name = QV_ARCHIVE(archive_entry_pathname, entry);
        const std::string shownName = name ? name : "(unnamed)";
        if (auto why = refusal(entry)) return failure("refused member " + shownName + ": " + *why);

        if (QV_ARCHIVE(archive_write_header, writer.a, entry) < ARCHIVE_WARN)
            return failure("cannot unpack " + shownName + ": " + libraryError(writer.a, "cannot write"));
        if (QV_ARCHIVE(archive_entry_size, entry) > 0) {
            if (auto error = copyData(reader.a, writer.a))
                return failure("cannot unpack " + shownName + ": " + *error);
        }
        if (QV_ARCHIVE(archive_write_finish_entry, writer.a) < ARCHIVE_WARN)
            return failure("cannot unpack " + shownName + ": " + libraryError(writer.a, "cannot finish"));
    }
    // Folders get their final permissions and times here, after everything inside them was written.
    if (QV_ARCHIVE(archive_write_close, writer.a) < ARCHIVE_WARN)
        return failure("cannot finish unpacking: " + libraryError(writer.a, "cannot close"));
    return UnpackResult{};
}

} // namespace

UnpackResult unpackTarGz(const fs::path& archive, const fs::path& folder) {
    try {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return failure("no folder " + folder.string() + " to unpack into");
        const fs::path archivePath = fs::absolute(archive);
        const fs::path folderPath = fs::absolute(folder);

        // The working folder belongs to the whole process; a thread of its own that stops sharing it
        // can change it without moving anyone else's relative paths (or umask) under them.
        UnpackResult result;
        std::thread worker([&] {
            try {
                if (::unshare(CLONE_FS) != 0) {
                    result =
                        failure(std::string("cannot get a private working folder: ") + std::strerror(errno));
                    return;
                }
                if (::chdir(folderPath.c_str()) != 0) {
                    result = failure("cannot enter " + folderPath.string() + ": " + std::strerror(errno));
                    return;
                }
                result = unpackHere(archivePath);
            } catch (const std::exception& e) {
                result = failure(std::string("unpacking failed: ") + e.what());
            } catch (...) {
                result = failure("unpacking failed");
            }
        });
        worker.join();
        return result;
    } catch (const std::exception& e) {
        return failure(std::string("unpacking failed: ") + e.what());
    } catch (...) {
        return failure("unpacking failed");
    }
}

} // namespace platform::archive
