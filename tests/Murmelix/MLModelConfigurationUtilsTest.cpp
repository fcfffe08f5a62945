/*
 * Checks that a default configuration carries the compute units asked for, and that the models
 * folder is derived from an optional repository. The configurations come straight from a static
 * function, while the folder test runs on the platform fixture because its expected paths start at
 * that platform's Application Support folder. Both tests look at returned values, and the folders
 * are compared as paths without being made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

TEST(MLModelConfigurationUtilsTest, ANewConfigurationWithTheUnitsAndLowPrecision) {
    for (ComputeUnits units : {ComputeUnits::cpuOnly, ComputeUnits::cpuAndGPU, ComputeUnits::all,
                               ComputeUnits::cpuAndNeuralEngine, platform::ml::computeUnitsFromRaw(7)}) {
        SCOPED_TRACE(platform::ml::rawValue(units));
        auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
        EXPECT_EQ(configuration->computeUnits(), units);
        EXPECT_TRUE(configuration->allowLowPrecisionAccumulationOnGPU());
        // A second call with equal units must give a different object, so changing one
        // configuration does not reach another holder.
        EXPECT_NE(MLModelConfigurationUtils::defaultConfiguration(units), configuration);
    }
}

class DefaultModelsDirectoryTest : public quorvel::test::PlatformTest {};

TEST_F(DefaultModelsDirectoryTest, TheStoreUnderApplicationSupport) {
    const fs::path root = platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models";
    struct Row {
        std::optional<Repo> repo;
        fs::path expected;
    };
    const Row rows[] = {
        {std::nullopt, root},
        {Repo::parakeetV3, root / folderName(Repo::parakeetV3)},
        {Repo::parakeetEou160, root / "parakeet-eou-streaming" / "160ms"},
        {Repo::lseendAmi, root / "ls-eend" / "ami"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.repo ? std::string(caseName(*row.repo)) : "no repository");
        const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(row.repo);
        EXPECT_EQ(folder, row.expected);
        // Two parents above the root is Application Support. A folder outside it would give a
        // relative path that begins with two dots.
        EXPECT_EQ(folder.lexically_relative(root.parent_path().parent_path()).begin()->string(), "Murmelix");
        // Asking for the path must not create the folder.
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory().filename(), "Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory().parent_path().filename(), "Murmelix");
}

} // namespace
} // namespace murmelix
