// Writing an export into place: the new bytes through a private temporary file beside the target,
// the old target intact and no temporary file left after any failing step.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/ExportWriteCalls.hpp"
#include "support/PlatformFixture.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel::test {
namespace historyexportwritetest {

namespace fs = std::filesystem;
namespace calls = platform::system::ExportWriteCalls;

// At 48 bytes it is longer than the "short" export written over it further down, so a tail left
// behind would show.
const std::string kOld = "the old export, which must survive a failed one\n";

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that differ from one position to the next, so a piece written twice or skipped shows.
std::vector<std::uint8_t> patternBytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    // Position 0 holds 0, 1 holds 131 and 2 holds 6 (262 less 256). The product alone would repeat
    // every 256 bytes; the i / 251 term shifts it, so position 256 holds 1 and not 0 again.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
    return out;
}

std::optional<std::vector<std::uint8_t>> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives no value, while an empty one gives an empty vector. The
    // empty exports rely on that difference.
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    // 0 stands for a file that can't be examined. It equals neither 0600 nor 0644, so a missing
    // target fails the mode checks.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator leaves out only the entries for the folder itself and its parent. A temporary
    // file with a leading dot is listed if it stays behind.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeOld(const fs::path& target) {
    std::ofstream(target, std::ios::binary) << kOld;
    // The stream is a temporary, already flushed and closed here. With no mask the file would
    // otherwise be 0666. 0644 also differs from the 0600 of an export, so the mode tells which
    // file is in place.
    fs::permissions(target, fs::perms(0644));
}

class HistoryExportWriteTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "quorvel-export-test-XXXXXX").string();
        // mkdtemp fills in the six X in the string itself, so root can take the path only after
        // the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The process's mask would narrow the mode by chance: with none, 0600 comes from the write.
        savedMask = ::umask(0);
    }
    void TearDown() override {
        ::umask(savedMask);
        std::error_code ignored;
        // The overload with an error code is used so that a failed clean-up does not throw out of
        // TearDown.
        fs::remove_all(root, ignored);
        PlatformTest::TearDown();
    }
    // A fresh folder of its own for each case.
    fs::path folder(const std::string& name) {
        const fs::path made = root / name;
        fs::create_directory(made);
        return made;
    }
    fs::path root;
    // The mask belongs to the whole process, so it has to be put back for the tests that run after
    // this one.
    mode_t savedMask = 0;
};

// One step of the write failing, or the write interrupted once on its way.
enum class Fault {
    shortWriteThenInterrupted, // the first write takes half, the next one gets EINTR
    writeReturnsZero,
    writeFails,
    syncFails,
    closeFails,
    renameFails,
    cannotCreate, // a folder without write permission
};

struct FaultCase {
    const char* name;
    Fault fault;
    // The errno a failing call sets. The first two cases don't read it: one sets EINTR by itself,
    // the other returns 0 without an error.
    int injectedError;
    std::optional<int> expectedCode; // none: the export succeeds
};

// What the write did with the temporary file's descriptor.
struct CallRecord {
    // Stays -1 when no temporary file could be made, so closes then stays 0 too.
    int temporaryFd = -1;
    int closes = 0;
    int writes = 0;
};

// The closures hold references to the case and the record, so both must outlive the time the
// overrides are in force.
calls::Overrides faultyCalls(const FaultCase& c, CallRecord& record) {
    calls::Overrides o;
    o.makeTemporary = [&c, &record](char* pathTemplate) {
        // The refusal is simulated, so it doesn't depend on the folder's real mode or on the user
        // running the tests.
        if (c.fault == Fault::cannotCreate) {
            errno = c.injectedError;
            return -1;
        }
        record.temporaryFd = ::mkstemp(pathTemplate);
        return record.temporaryFd;
    };
    o.write = [&c, &record](int fd, const void* bytes, std::size_t count) -> ssize_t {
        // The number of the call, from 0, picks the step of the interrupted case. For 300,001
        // bytes call 0 offers 150,000 to the system, call 1 fails with EINTR and call 2 goes
        // through with what is left.
        const int call = record.writes++;
        switch (c.fault) {
        case Fault::shortWriteThenInterrupted:
            if (call == 0) return ::write(fd, bytes, count / 2);
            if (call == 1) {
                errno = EINTR;
                return -1;
            }
            break;
        // No errno goes with a result of 0, so the writer has to supply an error of its own. The
        // table expects EIO, and a writer that simply tried again would never finish.
        case Fault::writeReturnsZero: return 0;
        case Fault::writeFails: errno = c.injectedError; return -1;
        default: break;
        }
        return ::write(fd, bytes, count);
    };
    o.sync = [&c](int fd) {
        if (c.fault != Fault::syncFails) return ::fsync(fd);
        errno = c.injectedError;
        return -1;
    };
    // A failing close still lets the descriptor go, as the system's does.
    o.close = [&c, &record](int fd) {
        if (fd == record.temporaryFd) ++record.closes;
        // The real close comes first and errno is set after it, so the system call can't overwrite
        // the injected value.
        const int rc = ::close(fd);
        if (c.fault != Fault::closeFails) return rc;
        errno = c.injectedError;
        return -1;
    };
    o.rename = [&c](const char* from, const char* to) {
        if (c.fault != Fault::renameFails) return ::rename(from, to);
        errno = c.injectedError;
        return -1;
    };
    return o;
}

TEST_F(HistoryExportWriteTest, AFailingStepReportsItsErrorAndLeavesTheOldTargetAndNoTemporaryFile) {
    const FaultCase cases[] = {
        {"a short write, then an interrupted one", Fault::shortWriteThenInterrupted, EINTR, std::nullopt},
        {"a write that takes nothing", Fault::writeReturnsZero, 0, EIO},
        {"a write that fails", Fault::writeFails, ENOSPC, ENOSPC},
        {"fsync fails", Fault::syncFails, EDQUOT, EDQUOT},
        {"close fails", Fault::closeFails, EINTR, EINTR},
        {"rename fails", Fault::renameFails, EXDEV, EXDEV},
        {"a folder without write permission", Fault::cannotCreate, EACCES, EACCES},
    };
    // An odd size splits into unequal halves, 150,000 and 150,001, so going on from a wrong offset
    // or with a wrong count changes the contents.
    const auto data = patternBytes(300'001);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder("case" + std::to_string(index++));
        const fs::path target = dir / "export.txt";
        writeOld(target);
        CallRecord record;
        calls::setOverrides(faultyCalls(c, record));

        const auto error = VoiceHistoryWindowController::writeExportSecurely(data, target);

        // Reset right after the call and before any check: a failed ASSERT leaves the test at
        // once, and the overrides would then refer to a record that is gone.
        calls::setOverrides({});
        if (!c.expectedCode) {
            // The message is evaluated only when the expectation fails, so what() is not reached
            // on an empty optional.
            EXPECT_FALSE(error.has_value()) << error->what();
            EXPECT_EQ(contents(target), data);
            // The old target was 0644, so the new file's mode replaces it and is not taken over
            // from it.
            EXPECT_EQ(modeOf(target), 0600u);
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
            // EINTR appears on both sides of the table: from a write it is retried and the export
            // succeeds, from close it is reported as the error.
            EXPECT_EQ(error->code(), *c.expectedCode);
            EXPECT_TRUE(error->userInfo().empty());
            EXPECT_EQ(contents(target), bytesOf(kOld));
            EXPECT_EQ(modeOf(target), 0644u);
        }
        // Whatever happened, the folder holds the target alone and the temporary file was closed once.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"export.txt"});
        // A close that reports an error has still released the descriptor. Closing it again could
        // hit an unrelated file that has since been given the same number.
        EXPECT_EQ(record.closes, c.fault == Fault::cannotCreate ? 0 : 1);
    }
}

TEST_F(HistoryExportWriteTest, TheTargetHoldsExactlyTheNewBytesWithOwnerOnlyAccess) {
    struct Case {
        const char* name;
        bool targetExists;
        std::vector<std::uint8_t> data;
    };
    // Empty data must still leave an empty file in place, and the 5 bytes of "short" must fully
    // replace the 48 of the old export.
    const Case cases[] = {
        {"empty data, no target yet", false, {}},
        {"empty data over an export", true, {}},
        {"new bytes, no target yet", false, patternBytes(70'000)},
        {"new bytes over a longer export", true, bytesOf("short")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder("case" + std::to_string(index++));
        const fs::path target = dir / "export.m4a";
        if (c.targetExists) writeOld(target);
        std::string temporaryName;
        calls::Overrides o;
        // The rename is the last moment the temporary name exists, so it is noted here before the
        // real call. Both paths share a folder, which keeps the rename within one file system.
        o.rename = [&temporaryName](const char* from, const char* to) {
            temporaryName = fs::path(from).filename().string();
            EXPECT_EQ(fs::path(from).parent_path(), fs::path(to).parent_path());
            return ::rename(from, to);
        };
        calls::setOverrides(std::move(o));

        const auto error = VoiceHistoryWindowController::writeExportSecurely(c.data, target);

        // The closure writes into temporaryName, which ends with this iteration, so it must not
        // stay installed.
        calls::setOverrides({});
        EXPECT_FALSE(error.has_value()) << error->what();
        EXPECT_EQ(contents(target), c.data);
        EXPECT_EQ(modeOf(target), 0600u);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"export.m4a"});
        // A hidden name of the same folder, its six X filled in.
        EXPECT_EQ(temporaryName.size(), 22u);
        // Searching from position 0 only makes this a test of the beginning. The prefix has 16
        // characters, which with the six filled in gives the 22 above.
        EXPECT_EQ(temporaryName.rfind(".quorvel-export.", 0), 0u) << temporaryName;
        EXPECT_NE(temporaryName, ".quorvel-export.XXXXXX");
    }
}

TEST_F(HistoryExportWriteTest, AMissingFolderFailsAtTheStartAndMakesNothing) {
    const fs::path target = root / "gone" / "export.txt";
    const auto error = VoiceHistoryWindowController::writeExportSecurely(bytesOf("text"), target);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), ENOENT);
    // The missing folder is not created on the way, and no temporary file lands in its parent
    // instead.
    EXPECT_TRUE(namesIn(root).empty());
}

// Each call has its own temporary file: exports running at once into one folder keep apart.
TEST_F(HistoryExportWriteTest, ExportsAtOnceIntoOneFolderEachGetTheirOwnBytes) {
    const fs::path dir = folder("shared");
    constexpr int exports = 8;
    std::vector<std::vector<std::uint8_t>> data;
    // The patterns all start alike, so each is the beginning of the next. The lengths, from 20,000
    // to 26,839 in steps of 977, are what tells the exports apart.
    for (int i = 0; i < exports; ++i)
        data.push_back(patternBytes(20'000 + static_cast<std::size_t>(i) * 977));
    // Sized before the threads start, so each one writes to an element of its own and the vector
    // never moves.
    std::vector<std::optional<platform::foundation::DomainError>> errors(exports);
    std::vector<std::thread> threads;
    for (int i = 0; i < exports; ++i)
        threads.emplace_back([&, i] {
            errors[i] = VoiceHistoryWindowController::writeExportSecurely(
                data[i], dir / ("export" + std::to_string(i) + ".txt"));
        });
    // The threads use data, errors and dir by reference, so all must have finished before the
    // results are read or the locals end.
    for (auto& t : threads) t.join();
    for (int i = 0; i < exports; ++i) {
        EXPECT_FALSE(errors[i].has_value()) << i;
        EXPECT_EQ(contents(dir / ("export" + std::to_string(i) + ".txt")), data[i]) << i;
    }
    // A temporary file left behind would raise the count above 8.
    EXPECT_EQ(namesIn(dir).size(), static_cast<std::size_t>(exports));
}

} // namespace historyexportwritetest
} // namespace quorvel::test
