/*
 * Follows a sentence from its characters to a reading for each polyphonic one: the vocabulary
 * numbers the characters, the tokenizer frames and pads them, the network scores the labels for
 * one target position, and the best scored candidate in the catalogue is the answer. The first
 * tests check the tokenizer alone. The next ones put a scripted network behind the real caller; it
 * copies every run's inputs into a recorder shared with the fixture and takes its logits from
 * there. The last ones use the simulated tone model, whose registration is made before its bundle
 * is opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/system/Files.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::MandarinBertTokenizer;
using murmelix::MandarinG2pwModel;
using murmelix::MandarinPolyphoneCatalog;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Scores = std::vector<float>;

// Labels in class order: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3; 行 [1, 0], 长 [2, 3].
constexpr const char* polyCatalogText = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n";
// [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 长 5, 业 6, 人 7, 度 8.
constexpr const char* polyVocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n业\n人\n度\n";
// The registration, the fake bundle and the runtime's counters are all looked up by this name, so
// the three uses must stay the same.
constexpr const char* recordedBundle = "RecordedG2pw.mlmodelc";

// A run's inputs copied out by name, with the elements flattened in index order, so they can be
// checked after the arrays are gone.
struct RecordedRun {
    std::map<std::string, std::vector<std::int32_t>> values;
    std::map<std::string, std::vector<std::int64_t>> shapes;
    std::map<std::string, MultiArrayDataType> types;
    // Throws if the run had no target input or an empty one, so a caller that forgets it cannot
    // pass unnoticed.
    std::int32_t target() const { return values.at("target_position").at(0); }
};

// Records every run's inputs and answers with the logits its script makes for the target position
// (none: no "logits" output); it also notes how many runs overlapped.
struct PolyRecorder {
    // The argument is the token position, which is the character's index plus one because [CLS]
    // comes first. It is called after the run has been stored and without the mutex, so a script
    // that throws still leaves its run in the list.
    std::function<std::shared_ptr<MultiArray>(std::int32_t)> logits;
    bool slow = false;
    // Guards the run list and the two counters. The script and the slow flag are set by a test
    // before the calls that read them.
    std::mutex mutex;
    std::vector<RecordedRun> runs;
    int inFlight = 0;
    int mostInFlight = 0;
};

class RecordingG2pwModel : public platform::ml::ModelImplementation {
  public:
    explicit RecordingG2pwModel(std::shared_ptr<PolyRecorder> recorder) : recorder_(std::move(recorder)) {}
    platform::ml::ModelDescription description() const override {
        // Only the names are given here; the shapes and types the caller sends are checked from
        // the recorded runs.
        platform::ml::ModelDescription d;
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids", "target_position"})
            d.inputDescriptionsByName[name] = platform::ml::FeatureDescription{name};
        d.outputDescriptionsByName["logits"] = platform::ml::FeatureDescription{"logits"};
        return d;
    }
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        RecordedRun run;
        for (const std::string& name : inputs.featureNames()) {
            const std::shared_ptr<MultiArray> array = inputs.multiArray(name);
            run.shapes[name] = array->shape();
            run.types[name] = array->dataType();
            // Every element is cast to int32 whatever the array holds, which is why the element
            // type is recorded separately above.
            for (std::int64_t i = 0; i < array->count(); ++i)
                run.values[name].push_back(static_cast<std::int32_t>(array->value(i)));
        }
        {
            std::lock_guard<std::mutex> hold(recorder_->mutex);
            // The increment happens before the comparison, so a run counts itself: one run alone
            // gives 1, and a second that starts before the first has finished gives 2.
            recorder_->mostInFlight = std::max(recorder_->mostInFlight, ++recorder_->inFlight);
        }
        // Widens the window in which an unserialised second caller would overlap this run.
        if (recorder_->slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Read now because the run is moved into the recorder below, and the script still needs
        // its target.
        const std::int32_t target = run.target();
        {
            std::lock_guard<std::mutex> hold(recorder_->mutex);
            --recorder_->inFlight;
            // Runs are listed in the order they finish, which is also the order they start as long
            // as none overlap.
            recorder_->runs.push_back(std::move(run));
        }
        std::shared_ptr<MultiArray> logits = recorder_->logits(target);
        if (!logits) return {};
        return {{"logits", FeatureValue::fromMultiArray(std::move(logits))}};
    }

  private:
    std::shared_ptr<PolyRecorder> recorder_;
};

std::shared_ptr<MultiArray> denseLogits(const Scores& scores,
                                        MultiArrayDataType type = MultiArrayDataType::float32) {
    // One row of scores, with a column for each label in class order. The scores are converted to
    // the requested element type as they are set.
    auto array = MultiArray::make({1, static_cast<std::int64_t>(scores.size())}, type);
    for (std::size_t i = 0; i < scores.size(); ++i) array->setValue(static_cast<std::int64_t>(i), scores[i]);
    return array;
}

std::vector<std::string> repeated(const std::string& character, std::size_t count) {
    return std::vector<std::string>(count, character);
}

// Holds a temporary folder for each test and the recorder that the scripted network writes to. The
// registration is made only when a test asks for the recorded model, so the tokenizer and tone
// tests run without it.
class PolyphoneModelTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        recorder_ = std::make_shared<PolyRecorder>();
        // Equal scores make every choice a tie, so by default 行 reads ㄒㄧㄥˊ and 长 reads ㄓㄤˇ, the
        // first candidate of each. Tests about inputs can rely on that without a script.
        recorder_->logits = [](std::int32_t) { return denseLogits({0, 0, 0, 0}); };
    }
    void TearDown() override {
        // The registration ends while the platform fixture is still set up, since it was made
        // after that set-up.
        registration_.reset();
        PlatformTest::TearDown();
    }

    MandarinBertTokenizer tokenizer() const { return loadVocab(polyVocabText); }
    MandarinBertTokenizer loadVocab(const std::string& text) const {
        const fs::path path = store_.path() / "vocab.txt";
        // A non-fatal check, because the fatal ASSERT forms return nothing and cannot be used in a
        // function with a result. Every call writes to the same path, so each text replaces the
        // one before.
        EXPECT_TRUE(platform::system::writeFileAtomically(path, text, 0600));
        return MandarinBertTokenizer::load(path);
    }

    // The model over the recorder, with the test catalogue and vocabulary.
    std::unique_ptr<MandarinG2pwModel> recordedModel(std::int64_t maxLength = 16) {
        // Registered once per test, so a test may call this several times. The factory holds its
        // own reference to the recorder, and every model opened from it therefore writes to the
        // same list.
        if (!registration_) {
            auto recorder = recorder_;
            registration_.emplace(recordedBundle, [recorder](const auto&, const auto&) {
                return std::make_shared<const RecordingG2pwModel>(recorder);
            });
        }
        const fs::path bundle = quorvel::test::makeFakeBundle(store_.path(), recordedBundle);
        // The default length of 16 leaves room for 14 characters, since [CLS] and [SEP] take two
        // places.
        return std::make_unique<MandarinG2pwModel>(Model::open(bundle), tokenizer(),
                                                   MandarinPolyphoneCatalog(polyCatalogText), maxLength);
    }
    // This is the runtime's count for the bundle name, not for one model object, so it adds up
    // over the models a test opens and does not depend on the recorder.
    int runCount() const { return platform::ml::ModelRuntime::shared().counters(recordedBundle).predictions; }

    // The tone polyphone model over the test catalogue and vocabulary, in a folder of its own.
    fs::path installTone(bool float16) const {
        platform::sim::ToneG2pwInstallOptions options;
        // Each row gives a character, its right-hand neighbour and the reading to choose there.
        // The neighbour in the last row is not in the vocabulary, and the install must accept it
        // all the same.
        options.context = {{"行", "业", "ㄏㄤˊ"},
                           {"长", "度", "ㄔㄤˊ"},
                           {"行", "人", "ㄓㄤˇ"}, // not a reading of 行: its first candidate stays
                           {"行", "absent", "ㄏㄤˊ"}};
        options.float16Logits = float16;
        // The two logit types go into separate folders, so one test can install both.
        return platform::sim::installToneG2pwModel(store_.path() / (float16 ? "half" : "full"),
                                                   polyCatalogText, polyVocabText, options);
    }

    quorvel::test::TemporaryFolder store_;
    std::shared_ptr<PolyRecorder> recorder_;
    std::optional<platform::ml::ScopedModelRegistration> registration_;
};

TEST_F(PolyphoneModelTest, EncodesClsCharactersSepAndPadding) {
    const MandarinBertTokenizer t = tokenizer();
    // Fatal, because the expected encodings below are written with these numbers.
    ASSERT_EQ((std::vector<std::int32_t>{t.padId(), t.unkId(), t.clsId(), t.sepId()}),
              (std::vector<std::int32_t>{0, 1, 2, 3}));
    struct Case {
        std::vector<std::string> chars;
        std::int64_t maxLength;
        MandarinBertTokenizer::Encoded expected;
    };
    // For 行 and X at length 5 the ids are [CLS] 2, 行 4, [UNK] 1, [SEP] 3 and one [PAD] 0. The mask
    // covers the first four, and the characters sit at positions 1 and 2. A character that is cut
    // off gets no position, so the last list can be shorter than the sentence; at length 2 it is
    // empty.
    const Case cases[] = {
        {{}, 4, {{2, 3, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {}}},
        // A character missing from the vocabulary is [UNK] and still has its position.
        {{"行", "X"}, 5, {{2, 4, 1, 3, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {1, 2}}},
        // Looked up exactly: no case folding.
        {{"[pad]"}, 3, {{2, 1, 3}, {1, 1, 1}, {0, 0, 0}, {1}}},
        // Only maxLength − 2 characters fit.
        {{"行", "长", "业"}, 4, {{2, 4, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2}}},
        {{"行"}, 2, {{2, 3}, {1, 1}, {0, 0}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chars) + " at " + std::to_string(c.maxLength));
        const MandarinBertTokenizer::Encoded got = t.encode(c.chars, c.maxLength);
        EXPECT_EQ(got.inputIds, c.expected.inputIds);
        EXPECT_EQ(got.attentionMask, c.expected.attentionMask);
        EXPECT_EQ(got.tokenTypeIds, c.expected.tokenTypeIds);
        EXPECT_EQ(got.tokenPositionForChar, c.expected.tokenPositionForChar);
    }
}

TEST_F(PolyphoneModelTest, NumbersTheVocabularyByLine) {
    // Fits only the texts that list the four special tokens first, in this order; the other cases
    // spell out their whole table.
    const MandarinBertTokenizer::Vocab specials{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}};
    auto with = [&](std::initializer_list<std::pair<const std::string, std::int32_t>> more) {
        MandarinBertTokenizer::Vocab v = specials;
        for (const auto& entry : more) v.insert_or_assign(entry.first, entry.second);
        return v;
    };
    struct Case {
        std::string text;
        MandarinBertTokenizer::Vocab expected;
    };
    const Case cases[] = {
        // A trailing line feed gives no empty token.
        {"[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n", with({{"行", 4}})},
        {"[PAD]\n[UNK]\n[CLS]\n[SEP]\n行", with({{"行", 4}})},
        {"[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n", with({{"行", 4}})},
        // A blank line in the middle gives the empty token an id and counts for the ones after it.
        {"[PAD]\n[UNK]\n\n行\n[CLS]\n[SEP]\n",
         {{"[PAD]", 0}, {"[UNK]", 1}, {"", 2}, {"行", 3}, {"[CLS]", 4}, {"[SEP]", 5}}},
        // A token listed twice keeps its last line; only one CR is taken off.
        {"行\n[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\r\r\n",
         {{"[PAD]", 1}, {"[UNK]", 2}, {"[CLS]", 3}, {"[SEP]", 4}, {"行", 5}, {"长\r", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MandarinBertTokenizer t = loadVocab(c.text);
        EXPECT_EQ(t.vocab(), c.expected);
        // The special ids must come from where the tokens stand in the file: with the blank line
        // in the third position, [CLS] is 4 and not the usual 2.
        EXPECT_EQ(t.clsId(), c.expected.at("[CLS]"));
        EXPECT_EQ(t.sepId(), c.expected.at("[SEP]"));
        EXPECT_EQ(t.padId(), c.expected.at("[PAD]"));
        EXPECT_EQ(t.unkId(), c.expected.at("[UNK]"));
    }
}

TEST_F(PolyphoneModelTest, RefusesAVocabularyWithoutSpecialTokensOrText) {
    // The same path loadVocab writes to, needed here because the message for an empty file quotes
    // it.
    const fs::path path = store_.path() / "vocab.txt";
    struct Case {
        std::string text;
        MandarinBertTokenizer::LoadErrorKind kind;
        std::string description;
    };
    // Where two tokens are missing, the message names only one: [PAD] is reported before [UNK],
    // and [CLS] before [SEP].
    const Case cases[] = {
        {"[CLS]\n[SEP]\n", MandarinBertTokenizer::LoadErrorKind::missingSpecialToken,
         "BERT vocab is missing required special token '[PAD]'"},
        {"[PAD]\n[UNK]\n", MandarinBertTokenizer::LoadErrorKind::missingSpecialToken,
         "BERT vocab is missing required special token '[CLS]'"},
        {"[CLS]\n[SEP]\n[PAD]\n", MandarinBertTokenizer::LoadErrorKind::missingSpecialToken,
         "BERT vocab is missing required special token '[UNK]'"},
        {"", MandarinBertTokenizer::LoadErrorKind::emptyVocab,
         "BERT vocab at " + path.string() + " is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            loadVocab(c.text);
            // Reached only if nothing was thrown. An exception of another type passes the handler
            // below and fails the test through the framework.
            ADD_FAILURE() << "loaded";
        } catch (const MandarinBertTokenizer::LoadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.errorDescription(), c.description);
        }
    }
    // Bytes that are not UTF-8 and a missing file are the file's read errors.
    EXPECT_THROW(loadVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n\xff\n"), platform::foundation::DomainError);
    EXPECT_THROW(MandarinBertTokenizer::load(store_.path() / "absent.txt"),
                 platform::foundation::DomainError);
}

TEST_F(PolyphoneModelTest, RunsOncePerTargetWithTheEncodedSentence) {
    const auto model = recordedModel(8);
    const auto result = model->disambiguate({"行", "X", "长"}, {2, 0});
    // The answer is keyed by character index, not token position, and a map sorts its keys, so the
    // order of the runs can only be seen in the recorder.
    EXPECT_EQ(result, (std::map<std::int64_t, std::string>{{0, "ㄒㄧㄥˊ"}, {2, "ㄓㄤˇ"}}));
    ASSERT_EQ(recorder_->runs.size(), 2u);
    // Character 2 stands at token position 3, after [CLS], 行 and X.
    EXPECT_EQ(recorder_->runs[0].target(), 3); // in the order given
    EXPECT_EQ(recorder_->runs[1].target(), 1);
    for (const RecordedRun& run : recorder_->runs) {
        // Both runs carry the whole sentence, 2 4 1 5 3 and three pads, so only the target differs
        // between them. X is encoded as [UNK] and still holds its place, which keeps 长 at position
        // 3.
        EXPECT_EQ(run.values.at("input_ids"), (std::vector<std::int32_t>{2, 4, 1, 5, 3, 0, 0, 0}));
        EXPECT_EQ(run.values.at("attention_mask"), (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
        EXPECT_EQ(run.values.at("token_type_ids"), std::vector<std::int32_t>(8, 0));
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
            EXPECT_EQ(run.shapes.at(name), (std::vector<std::int64_t>{1, 8})) << name;
        EXPECT_EQ(run.shapes.at("target_position"), std::vector<std::int64_t>{1});
        for (const auto& [name, type] : run.types) EXPECT_EQ(type, MultiArrayDataType::int32) << name;
    }
}

TEST_F(PolyphoneModelTest, AnswersOnlyTargetsThatAreEncodedAndCatalogued) {
    // No targets: no run.
    {
        const auto model = recordedModel();
        EXPECT_TRUE(model->disambiguate({"行"}, {}).empty());
        EXPECT_EQ(runCount(), 0);
    }
    // Out of range and outside the catalogue: no entry, while the others are answered.
    {
        const auto model = recordedModel();
        // Of four characters, -1 and 4 are outside the sentence, and 人 at 0 and 业 at 2 are not in
        // the catalogue. That leaves 1 and 3, and the run count shows that the others cost no run.
        const auto result = model->disambiguate({"人", "行", "业", "长"}, {-1, 0, 1, 2, 4, 3});
        EXPECT_EQ(result, (std::map<std::int64_t, std::string>{{1, "ㄒㄧㄥˊ"}, {3, "ㄓㄤˇ"}}));
        EXPECT_EQ(runCount(), 2);
    }
    // 600 characters at 512: characters 0 to 509 are encoded, 510 on are no target.
    {
        // The block before left two runs in the shared recorder.
        recorder_->runs.clear();
        std::vector<std::string> chars = repeated("人", 600);
        // Index 509 is the last character that fits, 510 the first that does not, and 599 the end
        // of the sentence.
        chars[509] = chars[510] = chars[599] = "行";
        const auto model = recordedModel(512);
        const auto result = model->disambiguate(chars, {510, 509, 599});
        EXPECT_EQ(result, (std::map<std::int64_t, std::string>{{509, "ㄒㄧㄥˊ"}}));
        ASSERT_EQ(recorder_->runs.size(), 1u);
        const RecordedRun& run = recorder_->runs[0];
        // Character 509 plus the place taken by [CLS].
        EXPECT_EQ(run.target(), 510);
        // 人 has id 7 and fills the row. [CLS] is at 0, the encoded 行 at 510 and [SEP] at 511, so
        // there is no padding and the mask is all ones.
        std::vector<std::int32_t> ids(512, 7);
        ids[0] = 2;
        ids[510] = 4;
        ids[511] = 3;
        EXPECT_EQ(run.values.at("input_ids"), ids);
        EXPECT_EQ(run.values.at("attention_mask"), std::vector<std::int32_t>(512, 1));
    }
}

TEST_F(PolyphoneModelTest, ChoosesTheBestScoredCandidateInCatalogueOrder) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Scores scores;
        std::string expected; // for 行, candidates ㄒㄧㄥˊ (1) then ㄏㄤˊ (0)
    };
    // A candidate replaces the current choice only with a higher score, and NaN never counts as
    // one. With {7, NaN} the first candidate, label 1, has no usable score and ㄏㄤˊ wins with 7.
    // With {2} label 1 lies past the end, so label 0 is the only one scored. When nothing can be
    // compared, as with two NaNs or no scores at all, the first candidate stays.
    const Case cases[] = {
        {{0, 5, 0, 0}, "ㄒㄧㄥˊ"},
        {{5, 1, 9, 9}, "ㄏㄤˊ"},   // labels of other characters do not count
        {{3, 3, 0, 0}, "ㄒㄧㄥˊ"}, // a tie keeps the earlier candidate
        {{nan, nan, 1, 1}, "ㄒㄧㄥˊ"},
        {{-inf, -inf, 1, 1}, "ㄒㄧㄥˊ"},
        {{7, nan, 0, 0}, "ㄏㄤˊ"},
        {{-inf, -5, 0, 0}, "ㄒㄧㄥˊ"},
        {{-5, -inf, 0, 0}, "ㄏㄤˊ"},
        {{2}, "ㄏㄤˊ"}, // a candidate beyond the scores is passed over
        {{}, "ㄒㄧㄥˊ"},
    };
    const auto model = recordedModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scores));
        recorder_->logits = [&](std::int32_t) {
            // An array without elements is still an output, so the call answers with the first
            // candidate. A null array would leave the output out and make the call fail.
            return c.scores.empty() ? MultiArray::make({0}, MultiArrayDataType::float32)
                                    : denseLogits(c.scores);
        };
        EXPECT_EQ(model->disambiguate({"行"}, {0}), (std::map<std::int64_t, std::string>{{0, c.expected}}));
    }
}

TEST_F(PolyphoneModelTest, ReadsLogitsOfAnyTypeAndLayoutInIndexOrder) {
    // Row-major scores [2, 1, 3, 0] choose ㄏㄤˊ for 行 and ㄓㄤˇ for 长; read in storage order the
    // two arrays of other strides below would choose ㄒㄧㄥˊ for 行.
    const Scores scores{2, 1, 3, 0};
    auto strided = [] {
        // Every other element, the gaps holding 100.
        auto* block = new float[8]{2, 100, 1, 100, 3, 100, 0, 100};
        // Strides count elements: score i is at block[2 * i]. Reading the block straight through
        // would give label 1 the value 100 and choose ㄒㄧㄥˊ. The deleter receives a void pointer
        // and must cast it back to the type that was allocated.
        return MultiArray::wrap(block, {1, 4}, MultiArrayDataType::float32, {8, 2},
                                [](void* p) { delete[] static_cast<float*>(p); });
    };
    auto transposed = [] {
        // [[2, 1], [3, 0]] stored column by column.
        auto* block = new double[4]{2, 3, 1, 0};
        // With strides {1, 2}, element [0][1] is block[2], which is 1, and element [1][0] is
        // block[1], which is 3. In storage order label 1 would score 3 and beat the 2 of label 0.
        return MultiArray::wrap(block, {2, 2}, MultiArrayDataType::float64, {1, 2},
                                [](void* p) { delete[] static_cast<double*>(p); });
    };
    // Makers instead of arrays, so each of the two runs in a call gets a fresh array with its own
    // buffer.
    const std::pair<const char*, std::function<std::shared_ptr<MultiArray>()>> cases[] = {
        {"float32", [&] { return denseLogits(scores); }},
        {"float16", [&] { return denseLogits(scores, MultiArrayDataType::float16); }},
        {"float64", [&] { return denseLogits(scores, MultiArrayDataType::float64); }},
        {"int32", [&] { return denseLogits(scores, MultiArrayDataType::int32); }},
        {"strided float32", strided},
        {"transposed float64", transposed},
    };
    const auto model = recordedModel();
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        recorder_->logits = [&](std::int32_t) { return make(); };
        // 行 compares 2 at label 0 with 1 at label 1, and 长 compares 3 at label 2 with 0 at label
        // 3. The answer for 行 is its second candidate, so it cannot come from the default for
        // unread scores.
        EXPECT_EQ(model->disambiguate({"行", "长"}, {0, 1}),
                  (std::map<std::int64_t, std::string>{{0, "ㄏㄤˊ"}, {1, "ㄓㄤˇ"}}));
    }
}

TEST_F(PolyphoneModelTest, AFailingRunFailsTheWholeCall) {
    const auto model = recordedModel();
    // A null array makes the network return no outputs at all. That is reported as the caller's
    // own error, unlike a network that throws, which arrives as a ModelError below.
    recorder_->logits = [](std::int32_t) { return std::shared_ptr<MultiArray>(); };
    try {
        model->disambiguate({"行"}, {0});
        ADD_FAILURE() << "answered without logits";
    } catch (const MandarinG2pwModel::InferenceError& e) {
        EXPECT_EQ(e.kind(), MandarinG2pwModel::InferenceErrorKind::missingOutput);
        EXPECT_EQ(e.errorDescription(), "g2pW model output 'logits' is missing");
    }
    // The second run fails after the first was answered: the call gives nothing.
    recorder_->logits = [](std::int32_t target) -> std::shared_ptr<MultiArray> {
        // Token position 2 is the second character, so the run for 行 succeeds first and its answer
        // must be dropped.
        if (target == 2) throw std::runtime_error("the network broke");
        return denseLogits({0, 0, 0, 0});
    };
    recorder_->runs.clear();
    try {
        model->disambiguate({"行", "长"}, {0, 1});
        ADD_FAILURE() << "answered";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelErrorKind::predictionFailed);
        // The text of the network's exception has to survive inside the ModelError.
        EXPECT_NE(std::string(e.what()).find("the network broke"), std::string::npos) << e.what();
    }
    // The failing run is counted because the recorder stores a run before it asks for the logits.
    EXPECT_EQ(recorder_->runs.size(), 2u);
}

TEST_F(PolyphoneModelTest, CallsOnOneModelRunOneAtATimeEachCallsRunsTogether) {
    // Set before the threads start, since the network reads it without the lock.
    recorder_->slow = true;
    const auto model = recordedModel();
    constexpr int rounds = 4;
    auto caller = [&](std::vector<std::string> chars) {
        for (int i = 0; i < rounds; ++i) model->disambiguate(chars, {0, 1, 2});
    };
    std::thread first(caller, std::vector<std::string>{"行", "长", "行"});
    // The two sentences encode differently, 4 5 4 against 5 4 5, so a run from the other caller
    // inside a group of three would show in its ids.
    std::thread second(caller, std::vector<std::string>{"长", "行", "长"});
    first.join();
    second.join();
    EXPECT_EQ(recorder_->mostInFlight, 1);
    // Two callers, four rounds and three targets make 24 runs. The check is fatal because the loop
    // below steps through the list in threes.
    ASSERT_EQ(recorder_->runs.size(), 2u * rounds * 3);
    // A call's three runs follow one another with its sentence and targets 1, 2, 3.
    for (std::size_t i = 0; i < recorder_->runs.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(recorder_->runs[i + k].values.at("input_ids"),
                      recorder_->runs[i].values.at("input_ids"));
            EXPECT_EQ(recorder_->runs[i + k].target(), static_cast<std::int32_t>(k + 1));
        }
}

// The tone polyphone model.

TEST_F(PolyphoneModelTest, ToneScoresTheContextReadingElseTheFirstCandidate) {
    // The tone model can be opened only while this object lives, so it is declared before any
    // bundle is opened and lasts to the end of the test.
    const platform::sim::ToneG2pwRegistration tone;
    for (const bool float16 : {false, true}) {
        SCOPED_TRACE(float16 ? "float16" : "float32");
        const fs::path folder = installTone(float16);
        EXPECT_EQ(platform::system::readFile(folder / "POLYPHONIC_CHARS.txt"), polyCatalogText);
        EXPECT_EQ(platform::system::readFile(folder / "vocab.txt"), polyVocabText);
        const auto model = Model::open(folder / "g2pw.mlmodelc");
        const MandarinG2pwModel g2pw(model, MandarinBertTokenizer::load(folder / "vocab.txt"),
                                     MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"));
        struct Case {
            std::vector<std::string> chars;
            std::int64_t target;
            std::string expected;
        };
        // Only the right-hand neighbour decides: 行 before 业 reads ㄏㄤˊ, also with another character
        // in front. 行 before 人 has a row, but its reading belongs to 长, so the first candidate
        // stays; 长 before 业 has no row and gets its first candidate as well.
        const Case cases[] = {
            {{"行", "业"}, 0, "ㄏㄤˊ"}, {{"行", "人"}, 0, "ㄒㄧㄥˊ"}, {{"人", "行"}, 1, "ㄒㄧㄥˊ"},
            {{"长", "度"}, 0, "ㄔㄤˊ"}, {{"长", "业"}, 0, "ㄓㄤˇ"},   {{"业", "行", "业"}, 1, "ㄏㄤˊ"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.chars));
            EXPECT_EQ(g2pw.disambiguate(c.chars, {c.target}),
                      (std::map<std::int64_t, std::string>{{c.target, c.expected}}));
        }
        // The raw scores: 10 for the reading, 0 for every other label.
        const MandarinBertTokenizer::Encoded encoded = g2pw.tokenizer().encode({"长", "度"}, 6);
        auto sequence = [](const std::vector<std::int32_t>& values) {
            auto array =
                MultiArray::make({1, static_cast<std::int64_t>(values.size())}, MultiArrayDataType::int32);
            for (std::size_t i = 0; i < values.size(); ++i)
                array->setValue(static_cast<std::int64_t>(i), values[i]);
            return FeatureValue::fromMultiArray(array);
        };
        auto target = MultiArray::make({1}, MultiArrayDataType::int32);
        // Points at 长, the first character after [CLS].
        target->setValue(std::int64_t{0}, 1);
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"input_ids", sequence(encoded.inputIds)},
             {"attention_mask", sequence(encoded.attentionMask)},
             {"token_type_ids", sequence(encoded.tokenTypeIds)},
             {"target_position", FeatureValue::fromMultiArray(target)}});
        // Asks the network directly, because the caller above returns only the chosen reading and
        // would hide the scores and their type.
        const auto logits = model->prediction(inputs)->multiArray("logits");
        ASSERT_TRUE(logits);
        EXPECT_EQ(logits->dataType(), float16 ? MultiArrayDataType::float16 : MultiArrayDataType::float32);
        EXPECT_EQ(logits->shape(), (std::vector<std::int64_t>{1, 4}));
        // 长 before 度 reads ㄔㄤˊ, which is label 3.
        for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(logits->value(i), i == 3 ? 10 : 0) << i;
    }
}

TEST_F(PolyphoneModelTest, ToneRefusesOtherInputs) {
    const platform::sim::ToneG2pwRegistration tone;
    const auto model = Model::open(installTone(false) / "g2pw.mlmodelc");
    auto ints = [](std::vector<std::int64_t> shape, MultiArrayDataType type = MultiArrayDataType::int32) {
        auto array = MultiArray::make(std::move(shape), type);
        return FeatureValue::fromMultiArray(array);
    };
    // Builds a new set for every case, so a change made in one cannot reach the next.
    auto good = [&] {
        return std::map<std::string, FeatureValue>{{"input_ids", ints({1, 6})},
                                                   {"attention_mask", ints({1, 6})},
                                                   {"token_type_ids", ints({1, 6})},
                                                   {"target_position", ints({1})}};
    };
    // The unchanged inputs must be accepted first; otherwise the refusals below could have some
    // other cause than the one change each makes.
    ASSERT_NO_THROW(model->prediction(platform::ml::DictionaryFeatureProvider(good())));
    auto position = [&](double p) {
        auto array = MultiArray::make({1}, MultiArrayDataType::int32);
        array->setValue(std::int64_t{0}, p);
        return FeatureValue::fromMultiArray(array);
    };
    // Each case breaks one rule. The flat types have the same six elements but the wrong rank, the
    // two sentences change all three rows together so that only the batch size is wrong, and with
    // six tokens the positions 0 to 5 are valid, so 6 and -1 lie just outside.
    const std::pair<const char*, std::function<void(std::map<std::string, FeatureValue>&)>> cases[] = {
        {"another input",
         [&](auto& in) {
             in.emplace("position_ids", ints({1, 6}));
         }},
        {"float32 ids",
         [&](auto& in) {
             in.insert_or_assign("input_ids", ints({1, 6}, MultiArrayDataType::float32));
         }},
        {"float16 target",
         [&](auto& in) { in.insert_or_assign("target_position", ints({1}, MultiArrayDataType::float16)); }},
        {"shorter mask",
         [&](auto& in) {
             in.insert_or_assign("attention_mask", ints({1, 5}));
         }},
        {"flat types", [&](auto& in) { in.insert_or_assign("token_type_ids", ints({6})); }},
        {"two sentences",
         [&](auto& in) {
             for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
                 in.insert_or_assign(name, ints({2, 6}));
         }},
        {"target of two", [&](auto& in) { in.insert_or_assign("target_position", ints({2})); }},
        {"target past the end", [&](auto& in) { in.insert_or_assign("target_position", position(6)); }},
        {"negative target", [&](auto& in) { in.insert_or_assign("target_position", position(-1)); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        std::map<std::string, FeatureValue> inputs = good();
        change(inputs);
        try {
            model->prediction(platform::ml::DictionaryFeatureProvider(inputs));
            ADD_FAILURE() << "predicted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::predictionFailed) << e.what();
        }
    }
}

TEST_F(PolyphoneModelTest, ToneOpensOnlyBundlesMarkedWithItsFamily) {
    const platform::sim::ToneG2pwRegistration tone;
    const fs::path bundle = installTone(false) / "g2pw.mlmodelc";
    // The bundle opens as installed, so the failures below come from the marker file that each
    // case replaces.
    ASSERT_NO_THROW(Model::open(bundle));
    struct Case {
        std::string contents;
        std::string named;
    };
    // The cases get further into the check one by one: no tone header, a header without a family,
    // another family, and finally the right family with nothing after it. The order in the list
    // differs, but each message must name its own reason.
    const Case cases[] = {
        {"quorvel tone model\ng2pw.mlmodelc\nfamily speaker embedding\n", "\"speaker embedding\" family"},
        {"quorvel tone model\ng2pw.mlmodelc\n", "names no family"},
        {"a compiled network\n", "is not a tone model"},
        {"quorvel tone model\ng2pw.mlmodelc\nfamily g2pw\n", "no polyphone tables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        // Overwrites the same file every time and leaves the rest of the bundle as it was
        // installed.
        ASSERT_TRUE(platform::system::writeFileAtomically(bundle / "coremldata.bin", c.contents, 0600));
        try {
            Model::open(bundle);
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed);
            // Matches only a part of the message, so its other wording may change.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST_F(PolyphoneModelTest, ToneDefaultContextNamesAnotherReadingOverTheReferenceData) {
    const platform::sim::ToneG2pwRegistration tone;
    const fs::path reference = fs::path(QUORVEL_RESOURCE_DIR) / "mandarin";
    const std::optional<std::string> catalogText =
        platform::system::readFile(reference / "POLYPHONIC_CHARS.txt");
    const std::optional<std::string> vocabText = platform::system::readFile(reference / "vocab.txt");
    // Fatal, because both texts are dereferenced in the install below.
    ASSERT_TRUE(catalogText && vocabText);
    const fs::path folder = platform::sim::installToneG2pwModel(
        store_.path() / "reference", *catalogText, *vocabText, {platform::sim::defaultToneG2pwContext()});
    const MandarinG2pwModel g2pw(Model::open(folder / "g2pw.mlmodelc"),
                                 MandarinBertTokenizer::load(folder / "vocab.txt"),
                                 MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"));
    // Walks the table that was just installed, so a row added to the defaults is tested without a
    // change here.
    for (const platform::sim::ToneG2pwContext& row : platform::sim::defaultToneG2pwContext()) {
        SCOPED_TRACE(row.character + row.right);
        const std::vector<std::int64_t>* candidates = g2pw.catalog().candidates(row.character);
        // Must stop the test before front() is used on the list.
        ASSERT_NE(candidates, nullptr);
        // If a row named the first candidate, the next check would pass even with the context
        // ignored, so every row has to choose a different reading.
        EXPECT_NE(g2pw.catalog().bopomofo(candidates->front()), row.reading);
        EXPECT_EQ(g2pw.disambiguate({row.character, row.right}, {0}),
                  (std::map<std::int64_t, std::string>{{0, row.reading}}));
        // Without its neighbour the character reads as its first candidate.
        EXPECT_EQ(g2pw.disambiguate({row.character}, {0}),
                  (std::map<std::int64_t, std::string>{{0, *g2pw.catalog().bopomofo(candidates->front())}}));
    }
}

} // namespace
