/*
 * Runs the `murmelix-models parakeet` command against a scratch folder and a fake hub, and checks
 * its exit status, its printed text and what is left on disk. A test first lays out the disk or
 * the hub, then runs the tool, then reads the result and, where it matters, the hub's request log.
 * Status 1 goes with a set that could not be loaded, status 2 with arguments that were refused.
 * Since loads fail here, the tests tell runs apart by how far they got: whether the set was found,
 * the hub was asked and the files were kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "HubFixture.hpp"
#include "ModelsTool.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"

namespace {
namespace parakeet_tool {

namespace fs = std::filesystem;
using quorvel::test::makeFakeBundle;

// `murmelix-models parakeet` as a person runs it. No model runtime is registered in the tool's own
// process, so a set it finds cannot be opened, as a real downloaded set cannot here.
class ParakeetToolTest : public murmelix::test::HubTest {
  protected:
    using Run = murmelix::test::ToolRun;
    Run run(const std::vector<std::string>& arguments) {
        return murmelix::test::runModelsTool(arguments, fake.baseURL());
    }
    fs::path store() const { return scratch / "store"; }
    void v3OnDisk() {
        for (const char* name :
             {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
            makeFakeBundle(store() / "parakeet-tdt-0.6b-v3", name);
        // An ofstream creates no folders, so the vocabulary is written after the bundles have
        // brought their folder into being.
        std::ofstream(store() / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json") << "[\"a\"]";
    }
    static bool has(const Run& r, const std::string& text) {
        return r.output.find(text) != std::string::npos;
    }

    quorvel::test::FakeHub fake;
};

TEST_F(ParakeetToolTest, ACompleteSetIsReportedAndItsLoadFailsWithTheRuntimesText) {
    v3OnDisk();
    const Run r = run({"parakeet", (store() / "parakeet-tdt-0.6b-v3").string(), "--offline"});
    EXPECT_EQ(r.status, 1) << r.output;
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // modelsExist line to be the first thing printed.
    EXPECT_EQ(r.output.rfind("modelsExist true\n", 0), 0u) << r.output;
    EXPECT_TRUE(has(r, "murmelix-models: no model runtime for Preprocessor.mlmodelc on this platform\n"))
        << r.output;
    // Offline, the failed open deletes nothing.
    EXPECT_TRUE(fs::exists(store() / "parakeet-tdt-0.6b-v3" / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fake.requests().empty());
}

// Online with the hub out of reach, the load's failure leads to a fresh download that cannot
// happen: the complete set stays, all five files of it.
TEST_F(ParakeetToolTest, OnlineWithTheHubOutOfReachACompleteSetIsKept) {
    v3OnDisk();
    // Calls the tool directly, since run() would give it the address of the fake hub, which does
    // answer.
    const Run r = murmelix::test::runModelsTool({"parakeet", (store() / "parakeet-tdt-0.6b-v3").string()},
                                                "http://127.0.0.1:9");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind("modelsExist true\n", 0), 0u) << r.output;
    for (const char* name : {"Preprocessor.mlmodelc/coremldata.bin", "Encoder.mlmodelc/coremldata.bin",
                             "Decoder.mlmodelc/coremldata.bin", "JointDecisionv3.mlmodelc/coremldata.bin",
                             "parakeet_vocab.json"})
        EXPECT_TRUE(fs::exists(store() / "parakeet-tdt-0.6b-v3" / name)) << name;
}

TEST_F(ParakeetToolTest, TheVersionChoosesTheSetThatIsCheckedAndLoaded) {
    v3OnDisk();
    // The Japanese set is looked for beside the folder, and is missing.
    const Run r = run({"parakeet", (store() / "parakeet-tdt-0.6b-v3").string(), "tdtJa", "--offline"});
    EXPECT_EQ(r.status, 1) << r.output;
    // The v3 set is complete, yet the answer is false: the check follows the version argument, not
    // the folder named on the command line.
    EXPECT_EQ(r.output.rfind("modelsExist false\n", 0), 0u) << r.output;
    EXPECT_TRUE(has(r, "murmelix-models: Murmelix offline mode: required models missing for parakeet-ja: "
                       "Decoderv2.mlmodelc, Encoder.mlmodelc, Jointerv2.mlmodelc, Preprocessor.mlmodelc\n"))
        << r.output;
    // The path names no version: v3 by default.
    const Run inferred = run({"parakeet", (store() / "models").string(), "--offline"});
    // Nothing was put at store/models, so a true answer shows that the v3 folder beside the given
    // path was checked.
    EXPECT_EQ(inferred.output.rfind("modelsExist true\n", 0), 0u) << inferred.output;
}

TEST_F(ParakeetToolTest, OnlineAMissingSetIsDownloadedBeforeTheLoadFails) {
    std::vector<quorvel::test::HubFile> files;
    for (const char* bundle :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
        files.push_back({std::string(bundle) + "/coremldata.bin", "model", 0, false});
    files.push_back({"parakeet_vocab.json", "[]", 0, false});
    fake.repository("Vorthane/parakeet-tdt-0.6b-v3-coreml", files);

    const Run r = run({"parakeet", (store() / "parakeet-tdt-0.6b-v3").string()});
    EXPECT_EQ(r.status, 1) << r.output;
    // Reports the state before the download, even though the files are there by the end of the
    // run.
    EXPECT_EQ(r.output.rfind("modelsExist false\n", 0), 0u) << r.output;
    EXPECT_TRUE(has(r, "murmelix-models: no model runtime for Preprocessor.mlmodelc on this platform\n"))
        << r.output;
    EXPECT_TRUE(fs::exists(store() / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json"));
    // A lower bound, because a load that fails online can set off another download of the same
    // file.
    EXPECT_GT(fake.requestCount(
                  "/Vorthane/parakeet-tdt-0.6b-v3-coreml/resolve/main/Encoder.mlmodelc/coremldata.bin"),
              0u);
}

TEST_F(ParakeetToolTest, WrongArgumentsAreRefusedWithStatusTwo) {
    const std::string dir = (store() / "parakeet-tdt-0.6b-v3").string();
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The flag does not count as the folder, it has to come after the version, and version names
    // are case-sensitive, so V3 is refused as unknown.
    const Row rows[] = {
        {{"parakeet"}, "wrong number of arguments for parakeet"},
        {{"parakeet", "--offline"}, "wrong number of arguments for parakeet"},
        {{"parakeet", dir, "v3", "extra"}, "wrong number of arguments for parakeet"},
        {{"parakeet", dir, "--offline", "v3"}, "wrong number of arguments for parakeet"},
        {{"parakeet", dir, "V3"}, "unknown Parakeet version: V3"},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& a : row.arguments) joined += a + " ";
        SCOPED_TRACE(joined);
        const Run r = run(row.arguments);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(r, row.message)) << r.output;
        EXPECT_TRUE(has(r, "murmelix-models parakeet DIR [VERSION] [--offline]")) << r.output;
    }
    // Refusal comes before any work on disk: none of the rows may create the store.
    EXPECT_FALSE(fs::exists(store()));
}

} // namespace parakeet_tool
} // namespace
