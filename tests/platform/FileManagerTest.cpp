#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileManager.hpp"
#include "support/MlFixture.hpp"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerTest, ACocoaFileErrorCarriesThePathAndTheDescription) {
    const auto error =
        DomainError::cocoaFileError(DomainError::fileReadCorruptFileError, "/models/Encoder.mlmodelc",
                                    "Model path is not a directory: Encoder.mlmodelc");
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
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
    for (const fs::path& path : {scratch.path() / "missing", scratch.path() / "missing" / "deeper"}) {
        SCOPED_TRACE(path.string());
        try {
            FileManager::removeItem(path);
            ADD_FAILURE() << "removed";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), DomainError::cocoaErrorDomain);
            EXPECT_EQ(e.code(), DomainError::fileNoSuchFileError);
            EXPECT_EQ(e.userInfo()[std::string(DomainError::filePathErrorKey)], path.string());
        }
    }
}

} // namespace
} // namespace platform::foundation
