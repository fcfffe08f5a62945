/*
 * Moves and removes files through FileManager on a real disk, and checks the DomainError that
 * comes out when either cannot be done. Test trees are built in a TemporaryFolder, the static
 * functions are called on them, and the disk itself is then looked at. makeMovableFolder and
 * expectMovedFolder belong together: one writes a small tree, the other looks for the same tree at
 * its new place and for nothing at the old one. Scripted move failures are state of the whole
 * process, so the case that arms them resets the process before it begins and again to drop what
 * is left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileManager.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerTest, ACocoaFileErrorCarriesThePathAndTheDescription) {
    const auto error =
        DomainError::cocoaFileError(DomainError::fileReadCorruptFileError, "/models/Encoder.mlmodelc",
                                    "Model path is not a directory: Encoder.mlmodelc");
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    // The code is written as a number here, while the cases below compare with the DomainError
    // constants, so this line pins the value behind fileReadCorruptFileError.
    EXPECT_EQ(error.code(), 259);
    EXPECT_EQ(error.userInfo()[std::string(DomainError::filePathErrorKey)], "/models/Encoder.mlmodelc");
    EXPECT_EQ(error.localizedDescription(), "Model path is not a directory: Encoder.mlmodelc");
}

TEST(FileManagerTest, RemovingTakesTheItemWithEverythingInIt) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path repo = scratch.path() / "parakeet";
    fs::create_directories(repo / "Encoder.mlmodelc" / "weights");
    std::ofstream(repo / "Encoder.mlmodelc" / "weights" / "weight.bin") << "w";
    std::ofstream(repo / "vocab.json") << "{}";
    FileManager::removeItem(repo);
    // symlink_status looks at the entry itself. A plain exists() follows links, so it would call a
    // dangling link gone although its entry is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo)));

    // A link goes, not what it points to.
    const fs::path target = scratch.path() / "target";
    fs::create_directories(target);
    std::ofstream(target / "kept") << "k";
    fs::create_directory_symlink(target, scratch.path() / "link");
    FileManager::removeItem(scratch.path() / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.path() / "link")));
    EXPECT_TRUE(fs::exists(target / "kept"));
}

TEST(FileManagerTest, RemovingWhatIsNotThereIsNoSuchFile) {
    quorvel::test::TemporaryFolder scratch;
    // In the second path the parent is missing as well, and that must give the same error as a
    // missing last component.
    for (const fs::path& path : {scratch.path() / "missing", scratch.path() / "missing" / "deeper"}) {
        SCOPED_TRACE(path.string());
        try {
            FileManager::removeItem(path);
            // Reached only when removeItem returns without throwing. ADD_FAILURE records that and
            // lets the loop go on to the next path.
            ADD_FAILURE() << "removed";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), DomainError::cocoaErrorDomain);
            EXPECT_EQ(e.code(), DomainError::fileNoSuchFileError);
            EXPECT_EQ(e.userInfo()[std::string(DomainError::filePathErrorKey)], path.string());
        }
    }
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so comparing
// with a non-empty text also fails when the file is missing.
std::string textOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder with a file, a sub-folder and a link, as a compiled model bundle holds them.
fs::path makeMovableFolder(const fs::path& at) {
    fs::create_directories(at / "weights");
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the next step.
    std::ofstream(at / "coremldata.bin") << "program";
    std::ofstream(at / "weights" / "weight.bin") << "w";
    // The link's text is relative, so it is resolved from the link's own folder and still leads to
    // weight.bin once the whole tree has moved.
    fs::create_symlink("weights/weight.bin", at / "link");
    return at;
}

void expectMovedFolder(const fs::path& from, const fs::path& to) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
    EXPECT_EQ(textOf(to / "coremldata.bin"), "program");
    EXPECT_EQ(textOf(to / "weights" / "weight.bin"), "w");
    EXPECT_TRUE(fs::is_symlink(to / "link"));
    // read_symlink gives the stored text, so a link rewritten to an absolute path on the way would
    // fail here even if it led to the right file.
    EXPECT_EQ(fs::read_symlink(to / "link"), "weights/weight.bin");
}

TEST(FileManagerTest, MovingTakesAFolderWithEverythingInIt) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path from = makeMovableFolder(scratch.path() / "compiled" / "encoder.mlmodelc");
    const fs::path to = scratch.path() / "models" / "encoder.mlmodelc";
    // Only the parent is created. An item already at the target itself would make the move fail,
    // as the refusal cases below show.
    fs::create_directories(to.parent_path());
    FileManager::moveItem(from, to);
    expectMovedFolder(from, to);
}

// Across file systems the folder is copied, links as links, and the source removed.
TEST(FileManagerTest, MovingToAnotherFileSystemCopiesThenRemoves) {
    quorvel::test::TemporaryFolder scratch;
    // mkdtemp replaces the X characters in place, so this has to be a writable array; after the
    // call it holds the name of the new folder.
    char pattern[] = "/dev/shm/quorvel-move-XXXXXX";
    struct stat here {
    }, there{};
    if (!::mkdtemp(pattern)) GTEST_SKIP() << "no second file system to move to";
    const fs::path other = pattern;
    // Equal device numbers mean one file system, where a rename is enough and the copying would go
    // untested. The new folder is removed before GTEST_SKIP, because that macro returns from the
    // test.
    if (::stat(scratch.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "no second file system to move to";
    }
    const fs::path from = makeMovableFolder(scratch.path() / "encoder.mlmodelc");
    FileManager::moveItem(from, other / "encoder.mlmodelc");
    expectMovedFolder(from, other / "encoder.mlmodelc");
    EXPECT_EQ(quorvel::test::folderEntries(other).size(), 1u); // no staging copy left beside it
    // This folder lies outside the scratch folder, so it has to be removed by hand.
    fs::remove_all(other);
}

TEST(FileManagerTest, AMoveIsRefusedWithTheCocoaCode) {
    quorvel::test::TemporaryFolder scratch;
    const fs::path folder = scratch.path();
    struct Row {
        const char* what;
        std::function<void()> make;
        fs::path from;
        fs::path to;
        int code;
        // Names the source's last component and, for a taken target, the folder around the target:
        // moving a.mlmodelc to models/a.mlmodelc speaks of "models", not of the full path.
        std::string description;
    };
    // Paths and texts are worked out while the table is built, but make runs only in the loop,
    // just before the move of its row.
    const Row rows[] = {
        {"a folder at the target",
         [&] {
             makeMovableFolder(folder / "a.mlmodelc");
             // The folder at the target is empty on purpose. POSIX rename() replaces an empty
             // folder without complaint, so the refusal has to come from a check of its own.
             fs::create_directories(folder / "models" / "a.mlmodelc");
         },
         folder / "a.mlmodelc", folder / "models" / "a.mlmodelc", DomainError::fileWriteFileExistsError,
         "\u201ca.mlmodelc\u201d couldn\u2019t be moved to \u201cmodels\u201d because an item with the same name "
         "already exists."},
        {"a file at the target",
         [&] {
             std::ofstream(folder / "b.txt") << "new";
             // rename() would also replace an existing file silently; the text "old" shows at the
             // end that this did not happen.
             std::ofstream(folder / "c.txt") << "old";
         },
         folder / "b.txt", folder / "c.txt", DomainError::fileWriteFileExistsError,
         "\u201cb.txt\u201d couldn\u2019t be moved to \u201c" + folder.filename().string() +
             "\u201d because an item with the same name already exists."},
        {"no source", [] {}, folder / "missing", folder / "elsewhere", DomainError::fileNoSuchFileError,
         "\u201cmissing\u201d couldn\u2019t be moved because it doesn\u2019t exist."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.make();
        const auto failed =
            quorvel::test::thrown<DomainError>([&] { FileManager::moveItem(row.from, row.to); });
        // The error is dereferenced below, so the test stops here if the move did not throw.
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->domain(), DomainError::cocoaErrorDomain);
        EXPECT_EQ(failed->code(), row.code);
        // The error carries the source path, even when the obstacle is the item at the target.
        EXPECT_EQ(failed->userInfo()[std::string(DomainError::filePathErrorKey)], row.from.string());
        EXPECT_EQ(failed->localizedDescription(), row.description);
    }
    // Both sides as they were.
    EXPECT_TRUE(fs::exists(folder / "a.mlmodelc" / "coremldata.bin"));
    // Still empty, so nothing was merged into the folder that stood in the way.
    EXPECT_TRUE(fs::is_empty(folder / "models" / "a.mlmodelc"));
    EXPECT_EQ(textOf(folder / "b.txt"), "new");
    EXPECT_EQ(textOf(folder / "c.txt"), "old");
}

TEST(FileManagerTest, ScriptedMoveFailuresCountDownAndGoWithAReset) {
    quorvel::test::resetProcess();
    quorvel::test::TemporaryFolder scratch;
    const fs::path from = makeMovableFolder(scratch.path() / "encoder.mlmodelc");
    const fs::path to = scratch.path() / "moved.mlmodelc";
    // One failure is armed: the next move throws this text and leaves both sides alone, and the
    // move after it works normally.
    FileManager::failNextMoves(1, "The disk is full.");
    const auto failed = quorvel::test::thrown<DomainError>([&] { FileManager::moveItem(from, to); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), DomainError::fileWriteUnknownError);
    EXPECT_EQ(failed->localizedDescription(), "The disk is full.");
    EXPECT_TRUE(fs::exists(from / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(to));
    FileManager::moveItem(from, to);
    expectMovedFolder(from, to);

    // Three failures are armed and the move below uses one. The two left would stop the last move
    // of this test if the reset did not drop them. With no text given, a default description is
    // used.
    FileManager::failNextMoves(3);
    const auto scripted = quorvel::test::thrown<DomainError>([&] { FileManager::moveItem(to, from); });
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->localizedDescription(),
              "The item couldn\u2019t be moved (a failure made by a test).");
    quorvel::test::resetProcess();
    FileManager::moveItem(to, from);
    EXPECT_TRUE(fs::exists(from / "coremldata.bin"));
}

} // namespace
} // namespace platform::foundation
