// A vocabulary must give a piece for every token the joint can emit: a set whose vocabulary lacks one
// would turn that token into nothing in every transcript, so it does not load.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/AsrModels.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::AsrModels;
using murmelix::AsrModelsError;
using murmelix::AsrModelsErrorKind;
using murmelix::AsrModelVersion;
namespace tones = platform::sim::tones;

// The tone set in the test's own store, loaded offline as the application loads v3.
class VocabularyCoverageTest : public murmelix::test::HubTest {
  protected:
    // The base set-up comes first, because the store is made below scratch. The installed
    // vocabulary is parsed once here, so that a case can edit the JSON and write it back instead
    // of spelling out 8192 pieces.
    void SetUp() override {
        HubTest::SetUp();
        murmelix::DownloadUtils::setEnforceOffline(true);
        registration.emplace();
        folder = platform::sim::installToneModels(scratch / "store");
        std::ifstream file(vocabularyFile());
        toneVocabulary = nlohmann::json::parse(file);
    }
    // Takes SetUp back in reverse order. The offline switch does not belong to the fixture, so it
    // would stay on for later tests if it were not turned off here.
    void TearDown() override {
        registration.reset();
        murmelix::DownloadUtils::setEnforceOffline(false);
        HubTest::TearDown();
    }

    fs::path vocabularyFile() const { return folder / platform::sim::toneVocabularyFile; }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the text is written out before load() reads it.
    void writeVocabulary(const std::string& text) const {
        std::ofstream(vocabularyFile(), std::ios::binary | std::ios::trunc) << text;
    }
    AsrModels load() const { return AsrModels::load(folder, nullptr, AsrModelVersion::v3); }

    std::optional<platform::sim::ToneModelRegistration> registration;
    fs::path folder;
    nlohmann::json toneVocabulary;
};

std::string missingMessage(const fs::path& file, std::int64_t id) {
    return "Failed to load ASR models: Vocabulary file at " + file.string() + " has no entry for token id " +
           std::to_string(id) + " (the joint emits ids 0 to 8191)";
}

struct CoverageCase {
    std::string name;
    // The vocabulary's text, made from the tone set's own.
    std::function<std::string(nlohmann::json toneVocabulary)> text;
    // The first id missing; none: the vocabulary is too large to be read at all.
    std::optional<std::int64_t> missing;
};

void PrintTo(const CoverageCase& c, std::ostream* out) { *out << c.name; }

// The rows are built before a fixture exists, which is why a row holds a function that gets the
// tone vocabulary later, and not a ready text. The JSON is passed by value, so a row edits its own
// copy.
std::vector<CoverageCase> coverageCases() {
    return {
        {"an empty object", [](nlohmann::json) { return std::string("{}"); }, 0},
        {"an empty array", [](nlohmann::json) { return std::string("[]"); }, 0},
        {"without the comma the joint emits",
         [](nlohmann::json v) {
             v.erase("7952");
             return v.dump();
         },
         7952},
        {"the sounded pieces alone",
         [](nlohmann::json) {
             // Keeps the ids of the alphabet and drops the rest. The row counts on no tone having
             // id 0, which makes 0 the first gap.
             nlohmann::json v = nlohmann::json::object();
             for (const tones::Tone& tone : tones::alphabet()) v[std::to_string(tone.tokenId)] = tone.piece;
             return v.dump();
         },
         0},
        {"an array one short",
         [](nlohmann::json) { return nlohmann::json(std::vector<std::string>(8191, "x")).dump(); }, 8191},
        {"ids beside the range do not fill a gap",
         [](nlohmann::json v) {
             // One entry goes and two come, which leaves 8193, more than the 8192 needed.
             // Comparing counts would let this text pass; looking for the ids themselves finds 3
             // missing.
             v.erase("3");
             v["-3"] = "m";
             v["8192"] = "b";
             return v.dump();
         },
         3},
        {"10 million entries",
         [](nlohmann::json) {
             // The first piece takes 3 bytes, the other 9,999,999 take 4 and the brackets 2, which
             // makes 40,000,001 bytes. The 41,943,040 reserved hold them without growing.
             std::string text = "[";
             text.reserve(std::size_t{40} << 20);
             for (int i = 0; i < 10'000'000; ++i) text += i ? ",\"a\"" : "\"a\"";
             return text + "]";
         },
         std::nullopt},
    };
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in ::testing::Test a
// second time, beside the one the fixture already has.
class VocabularyCoverageTable : public VocabularyCoverageTest,
                                public ::testing::WithParamInterface<CoverageCase> {};

// Overwrites the good vocabulary with the row's text and expects the load to throw. The log tells
// the two failures apart: a gap is reported by the exception alone, while a file that is too large
// also leaves one ERROR line.
TEST_P(VocabularyCoverageTable, AVocabularyThatMissesAnEmittedIdFailsTheLoad) {
    const CoverageCase& c = GetParam();
    writeVocabulary(c.text(toneVocabulary));
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsErrorKind::loadingFailed);
        if (c.missing) {
            EXPECT_EQ(e.description(), missingMessage(vocabularyFile(), *c.missing));
        } else {
            // The parser's cause follows, naming the file.
            EXPECT_TRUE(e.description().starts_with("Failed to load ASR models: Vocabulary parsing failed: "))
                << e.description();
            EXPECT_NE(e.description().find(vocabularyFile().string()), std::string::npos) << e.description();
        }
    }
    const auto errors = echoedBy("AsrModels", "ERROR");
    if (c.missing) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("Failed to load or parse vocabulary file at " +
                                          vocabularyFile().string() + ": "))
            << errors[0];
    }
    // The set on disk is left as it is, and nothing is fetched for it.
    for (std::string_view bundle : {platform::sim::tonePreprocessorBundle, platform::sim::toneEncoderBundle,
                                    platform::sim::toneDecoderBundle, platform::sim::toneJointBundle})
        EXPECT_TRUE(fs::exists(folder / bundle / "coremldata.bin")) << bundle;
    EXPECT_TRUE(hub->requests().empty());
}

// The names hold spaces, which gtest does not accept in a test's name, so they pass through
// caseName.
INSTANTIATE_TEST_SUITE_P(Vocabularies, VocabularyCoverageTable, ::testing::ValuesIn(coverageCases()),
                         [](const auto& testCase) { return quorvel::test::caseName(testCase.param.name); });

TEST_F(VocabularyCoverageTest, TheToneSetsOwnVocabularyLoads) {
    const AsrModels models = load();
    // The keys are unique and sorted, so 8192 of them from 0 to 8191 leave no room for a gap. A
    // wrong size stops the test, since the first entry of an empty map can't be read.
    ASSERT_EQ(models.vocabulary->size(), 8192u);
    EXPECT_EQ(models.vocabulary->begin()->first, 0);
    EXPECT_EQ(models.vocabulary->rbegin()->first, 8191);
    for (const tones::Tone& tone : tones::alphabet())
        EXPECT_EQ(models.vocabulary->at(tone.tokenId), tone.piece);

    // Entries past the joint's tokens are no fault.
    toneVocabulary["8192"] = "b";
    // Both extra entries are kept in the loaded map, not dropped: 8192 + 2 = 8194.
    toneVocabulary["-1"] = "m";
    writeVocabulary(toneVocabulary.dump());
    EXPECT_EQ(load().vocabulary->size(), 8194u);
}

// A joint that declares no readable size is not checked; one that does is held to it.
class DeclaringJoint final : public platform::ml::ModelImplementation {
  public:
    explicit DeclaringJoint(std::map<std::string, std::string> metadata) : metadata_(std::move(metadata)) {}
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        description.creatorDefinedMetadata = metadata_;
        return description;
    }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions&) const override {
        return {};
    }

  private:
    std::map<std::string, std::string> metadata_;
};

TEST_F(VocabularyCoverageTest, OnlyADeclaredSizeIsChecked) {
    struct Row {
        // None leaves the key out of the metadata; an empty text puts the key there with nothing
        // in it.
        std::optional<std::string> declared;
        std::optional<std::int64_t> missing;
    };
    // The vocabulary below ends at id 2, so a size of 3 is covered and a size of 4 lacks id 3.
    // Texts with a sign, a space or letters, and one beyond 64 bits, count as no size. The largest
    // 64-bit size has to fail at the first gap, as walking its whole range would take far too
    // long.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"three", std::nullopt},
        {"-4", std::nullopt},
        {"+4", std::nullopt},
        {"4 ", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"3", std::nullopt},
        {"4", 3},
        {"9223372036854775807", 3},
    };
    const AsrModels::Vocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}};
    const fs::path bundle = quorvel::test::makeFakeBundle(scratch, "CoverageJoint.mlmodelc");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.declared.value_or("(nothing)"));
        // The other key is there so that a row without vocab_size tests a missing key and not
        // empty metadata.
        std::map<std::string, std::string> metadata{{"author", "tests"}};
        if (row.declared) metadata["vocab_size"] = *row.declared;
        // Lives for one turn of the loop, so the next row can register its own joint under the
        // same bundle name.
        platform::ml::ScopedModelRegistration joint(
            "CoverageJoint.mlmodelc",
            [metadata](const fs::path&, const std::shared_ptr<platform::ml::ModelConfiguration>&) {
                return std::make_shared<DeclaringJoint>(metadata);
            });
        const auto model = platform::ml::Model::open(bundle);
        if (!row.missing) {
            EXPECT_NO_THROW(
                AsrModels::checkVocabularyCoverage(vocabulary, *model, folder, AsrModelVersion::v3));
            continue;
        }
        try {
            // The folder lends the path for the message. Its file holds all 8192 ids, yet id 3 is
            // missing, since the map passed in is what counts.
            AsrModels::checkVocabularyCoverage(vocabulary, *model, folder, AsrModelVersion::v3);
            ADD_FAILURE() << "passed";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::loadingFailed);
            // The last id is the declared size less one: "4" gives "0 to 3".
            EXPECT_EQ(e.description(), "Failed to load ASR models: Vocabulary file at " +
                                           vocabularyFile().string() +
                                           " has no entry for token id 3 (the joint emits ids 0 to " +
                                           std::to_string(std::stoll(*row.declared) - 1) + ")");
        }
    }
}

} // namespace
