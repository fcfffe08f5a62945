/*
 * Exercises writing through FileHandle and reading through MappedData against real files, each
 * test working in its own TemporaryFolder. Tests lay down a file with a temporary std::ofstream,
 * which flushes and closes at the end of its statement, so the bytes are on file before the code
 * under test opens it. Failures go through one path: failure() turns a thrown DomainError into a
 * value and expectPosixError() checks its domain, code, path and message. The tests rely on POSIX
 * behaviour and on Linux's /proc, and one changes process-wide limits that it must put back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "platform/foundation/DomainError.hpp"
#include "platform/system/FileHandle.hpp"
#include "platform/system/Files.hpp"
#include "support/MlFixture.hpp"

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using foundation::DomainError;

// An unreadable file compares as "<missing>", so a failed read shows up in the assertion and can't
// pass for an empty file.
std::string contents(const fs::path& path) { return readFile(path).value_or("<missing>"); }

// Runs `call`, which must throw, and hands back the error it threw.
template <typename Call> std::optional<DomainError> failure(Call call) {
    // Only DomainError is caught. Another exception type escapes to GoogleTest and fails the test
    // there.
    try {
        call();
    } catch (const DomainError& e) {
        return e;
    }
    return std::nullopt;
}

void expectPosixError(const std::optional<DomainError>& error, int code, const fs::path& path) {
    // A fatal assertion returns from this helper only, which is enough to keep the dereferences
    // below off an empty optional; the calling test carries on.
    ASSERT_TRUE(error.has_value()) << "nothing was thrown";
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), code);
    EXPECT_EQ(error->userInfo()[std::string(DomainError::filePathErrorKey)], path.string());
    EXPECT_EQ(error->localizedDescription(),
              std::string("The operation couldn\u2019t be completed. ") + std::strerror(code));
}

TEST(FileHandleTest, WritesEveryByteFromTheStartWithoutTruncating) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path path = scratch.path() / "samples.raw";
    std::ofstream(path) << "0123456789";

    FileHandle handle = FileHandle::forWriting(path);
    handle.write("ab", 2);
    const std::vector<std::byte> more = {std::byte{'c'}, std::byte{'d'}};
    handle.write(more);
    handle.synchronize();
    handle.close();
    EXPECT_FALSE(handle.isOpen());
    // Four bytes were written from offset 0, the second write following the first, so "0123"
    // becomes "abcd" and the old tail "456789" stays.
    EXPECT_EQ(contents(path), "abcd456789");

    // A large write arrives whole.
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    FileHandle again = FileHandle::forWriting(path);
    again.write(big.data(), big.size());
    again.close();
    EXPECT_EQ(contents(path), big);
}

TEST(FileHandleTest, AClosedHandleClosesAgainQuietlyAndFailsEveryWrite) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path path = scratch.path() / "samples.raw";
    std::ofstream(path) << "";
    FileHandle handle = FileHandle::forWriting(path);
    handle.close();
    EXPECT_NO_THROW(handle.close());
    // The error must still carry the path after close, so the handle has to remember it beyond the
    // life of its descriptor.
    expectPosixError(failure([&] { handle.write("a", 1); }), EBADF, path);
    expectPosixError(failure([&] { handle.synchronize(); }), EBADF, path);

    // A moved-from handle is closed too; the one it moved to writes.
    FileHandle first = FileHandle::forWriting(path);
    FileHandle second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    second.write("z", 1);
    second.close();
    EXPECT_EQ(contents(path), "z");
}

TEST(FileHandleTest, OpeningWhatCannotBeWrittenIsAPosixError) {
    quorvel::test::TemporaryFolder scratch;
    struct Case {
        const char* name;
        fs::path path;
        int code;
    };
    fs::create_directories(scratch.path() / "folder");
    // A folder is refused by open itself when write access is asked for, hence EISDIR; both
    // missing cases give ENOENT.
    for (const Case& c : {Case{"missing", scratch.path() / "missing.raw", ENOENT},
                          Case{"in a missing folder", scratch.path() / "none" / "x.raw", ENOENT},
                          Case{"a folder", scratch.path() / "folder", EISDIR}}) {
        SCOPED_TRACE(c.name);
        expectPosixError(failure([&] { FileHandle::forWriting(c.path); }), c.code, c.path);
        // Opening for writing must not create the file, so the missing name has to stay missing
        // after every case.
        EXPECT_FALSE(fs::exists(scratch.path() / "missing.raw"));
    }
}

// A write the file system refuses part of the way (the file-size limit here) fails with its errno.
TEST(FileHandleTest, AFailedWriteReportsItsErrorAndPath) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path path = scratch.path() / "samples.raw";
    std::ofstream(path) << "";
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With it ignored, a write past the limit
    // returns EFBIG instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without privileges.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    FileHandle handle = FileHandle::forWriting(path);
    const std::string block(10000, 'x');
    // The 10000-byte block crosses the 4096 limit: the first 4096 bytes fit, and the attempt to
    // write the rest fails. The error is kept and checked only after the limit and signal handler
    // are restored, so the checks run under normal conditions.
    const auto error = failure([&] { handle.write(block.data(), block.size()); });

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    expectPosixError(error, EFBIG, path);
    EXPECT_EQ(fs::file_size(path), 4096u); // what fitted was written
}

TEST(MappedDataTest, GivesTheFileBytesMappedAndOutlivesTheFile) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path path = scratch.path() / "samples.raw";
    std::string bytes(100000, '\0');
    // The cast keeps the low byte, so values wrap: i = 36 gives 252 and i = 37 gives 259, stored
    // as 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << bytes;

    MappedData data = MappedData::mappedIfSafe(path);
    EXPECT_TRUE(data.isMapped());
    ASSERT_EQ(data.size(), bytes.size());
    // Removing the file drops its name only; the mapping keeps the underlying data alive.
    fs::remove(path);
    MappedData copy = data;
    // Dropping the original leaves the copy as the sole owner, so its bytes must not depend on the
    // object it was copied from.
    data = MappedData();
    ASSERT_EQ(copy.bytes().size(), bytes.size());
    EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), bytes.size()), 0);
}

// Copies give the file's bytes whether the data is a mapping (read through its file, which stays
// readable once removed) or a copy.
TEST(MappedDataTest, CopiesGiveTheBytesOfAnyStretch) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path path = scratch.path() / "samples.raw";
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << bytes;
    const MappedData mapped = MappedData::mappedIfSafe(path);
    ASSERT_TRUE(mapped.isMapped());
    fs::remove(path);
    const MappedData status = MappedData::mappedIfSafe("/proc/self/status");
    ASSERT_FALSE(status.isMapped());
    // The expected text comes from the loaded data itself, because reading /proc/self/status again
    // could give different values.
    const std::string statusBytes(reinterpret_cast<const char*>(status.data()), status.size());

    // Rows hold references, so the data and expected strings must outlive the loop; they are
    // locals declared before it.
    struct Row {
        const char* kind;
        const MappedData& data;
        const std::string& expected;
        std::size_t offset;
        std::size_t length;
    };
    // The inside stretch runs from 4093 to 13093, starting three bytes before a 4096 boundary and
    // crossing others, so neither end is aligned. The end row reads offsets 99997 to 99999, and
    // the copied row leaves out two bytes at each end.
    for (const Row& row : {Row{"mapped, all", mapped, bytes, 0, bytes.size()},
                           Row{"mapped, inside", mapped, bytes, 4093, 9000},
                           Row{"mapped, the end", mapped, bytes, bytes.size() - 3, 3},
                           Row{"mapped, nothing", mapped, bytes, 500, 0},
                           Row{"copied, inside", status, statusBytes, 2, statusBytes.size() - 4}}) {
        SCOPED_TRACE(row.kind);
        // The filler is non-zero so that bytes left unwritten don't pass for the zeros in the
        // data.
        std::string out(row.length, '\xEE');
        row.data.copyBytes(row.offset, row.length, out.data());
        EXPECT_EQ(out, row.expected.substr(row.offset, row.length));
    }
}

TEST(MappedDataTest, AnEmptyFileGivesNoBytesAndAFileOfUnknownSizeIsRead) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path empty = scratch.path() / "empty.raw";
    std::ofstream(empty) << "";
    // mmap refuses a length of zero, so an empty file has to come back as empty data and not as an
    // error.
    const MappedData none = MappedData::mappedIfSafe(empty);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(none.bytes().empty());

    // The kernel's files claim a size of 0 and cannot be mapped: they are read to their end.
    const MappedData status = MappedData::mappedIfSafe("/proc/self/status");
    EXPECT_FALSE(status.isMapped());
    const std::string text(reinterpret_cast<const char*>(status.data()), status.size());
    EXPECT_NE(text.find("Name:"), std::string::npos);
}

TEST(MappedDataTest, WhatCannotBeReadIsAPosixError) {
    quorvel::test::TemporaryFolder scratch;
    expectPosixError(failure([&] { MappedData::mappedIfSafe(scratch.path() / "missing.raw"); }), ENOENT,
                     scratch.path() / "missing.raw");
    // Linux lets a folder be opened read-only, so EISDIR has to come from a step after a plain
    // open.
    expectPosixError(failure([&] { MappedData::mappedIfSafe(scratch.path()); }), EISDIR, scratch.path());
}

} // namespace
} // namespace platform::system
