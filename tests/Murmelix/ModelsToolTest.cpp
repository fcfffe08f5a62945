#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HubFixture.hpp"
#include "ModelsTool.hpp"
#include "support/FakeHub.hpp"
#include "support/FileSizeLimit.hpp"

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

// A listed name that holds a bidirectional control is refused with the control written as an
// escape: shown raw, it would turn the rest of the terminal's line around.
TEST_F(ModelsToolTest, ARefusedNameShowsItsBidirectionalControlEscaped) {
    std::vector<quorvel::test::HubFile> files;
    for (const char* bundle :
         {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"})
        files.push_back({std::string(bundle) + "/coremldata.bin", "model", 0, false});
    files.push_back({"Encoder.mlmodelc/\u202Enib.exe", "x", 0, false});
    files.push_back({"parakeet_vocab.json", "[]", 0, false});
    fake.repository("Vorthane/parakeet-tdt-0.6b-v3-coreml", files);
    const Run refused =
        run({"download", "Vorthane/parakeet-tdt-0.6b-v3-coreml", (scratch / "store").string()});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.output.find("\u202E"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("Failed to download Encoder.mlmodelc/\\u{202E}nib.exe: The listed path "
                                  "Encoder.mlmodelc/\\u{202E}nib.exe is not a plain relative path (a "
                                  "bidirectional control character)"),
              std::string::npos)
        << refused.output;
}

// A download whose temporary file cannot grow names the file and says the disk is full. The limit
// on the size of any file the tool writes stands in for a full disk.
TEST_F(ModelsToolTest, ADownloadIntoAFullTemporaryFolderNamesTheFileAndTheFullDisk) {
    std::vector<quorvel::test::HubFile> files;
    for (const char* bundle : {"Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"})
        files.push_back({std::string(bundle) + "/coremldata.bin", "model", 0, false});
    files.push_back({"Encoder.mlmodelc/coremldata.bin", "", 1 << 20, true});
    files.push_back({"parakeet_vocab.json", "[]", 0, false});
    fake.repository("Vorthane/parakeet-tdt-0.6b-v3-coreml", files);
    Run full;
    {
        const quorvel::test::FileSizeLimit limit(64 * 1024);
        full = run({"download", "Vorthane/parakeet-tdt-0.6b-v3-coreml", (scratch / "store").string()});
    }
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_NE(full.output.find("Failed to download Encoder.mlmodelc/coremldata.bin: The disk is full: the "
                               "download could not be written into the temporary folder "),
              std::string::npos)
        << full.output;
    EXPECT_EQ(full.output.find("The file could not be written."), std::string::npos) << full.output;
}

} // namespace
