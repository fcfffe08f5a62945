#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HubFixture.hpp"
#include "ModelsTool.hpp"
#include "support/FakeHub.hpp"

namespace {

namespace fs = std::filesystem;

// The developer tool as a person runs it, against the tests' hub on loopback.
class ModelsToolTest : public murmelix::test::HubTest {
  protected:
    using Run = murmelix::test::ToolRun;
    Run run(const std::vector<std::string>& arguments) {
        return murmelix::test::runModelsTool(arguments, fake.baseURL());
    }
    quorvel::test::FakeHub fake;
};

TEST_F(ModelsToolTest, DownloadFetchesTheRepositoryAndListsItsFiles) {
    std::vector<quorvel::test::HubFile> files;
    for (const char* bundle :
         {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"})
        files.push_back({std::string(bundle) + "/coremldata.bin", "model", 0, false});
    files.push_back({"parakeet_vocab.json", "[]", 0, false});
    files.push_back({"README.md", "not needed", 0, false});
    fake.repository("Vorthane/parakeet-tdt-0.6b-v3-coreml", files);

    const Run first = run({"download", "Vorthane/parakeet-tdt-0.6b-v3-coreml", (scratch / "store").string()});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.rfind("progress 0.000 listing\n", 0), 0u) << first.output;
    EXPECT_NE(first.output.find("progress 0.500 downloading 5/5\n"), std::string::npos) << first.output;
    EXPECT_NE(
        first.output.find("\nDecoder.mlmodelc/coremldata.bin\nEncoder.mlmodelc/coremldata.bin\n"
                          "JointDecisionv3.mlmodelc/coremldata.bin\nPreprocessor.mlmodelc/coremldata.bin\n"
                          "parakeet_vocab.json\n"),
        std::string::npos)
        << first.output;
    EXPECT_TRUE(fs::exists(scratch / "store" / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json"));
}

TEST_F(ModelsToolTest, AFailedDownloadPrintsItsErrorAndExitsNonZero) {
    // The hub knows no such repository: every listing is a 404.
    const Run failed =
        run({"download", "Vorthane/parakeet-tdt-0.6b-v3-coreml", (scratch / "store").string()});
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("murmelix-models: "), std::string::npos) << failed.output;
}

} // namespace
