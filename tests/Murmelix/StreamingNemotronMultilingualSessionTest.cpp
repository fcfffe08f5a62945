// The multilingual streaming recogniser's state and settings: what a new recogniser holds, the
// prompt id of a language, the forced prefix before any model is loaded, and the detected language.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::multilingual_session_test {
namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::thrown;
using Manager = StreamingNemotronMultilingualAsrManager;

// At the 16000 Hz these tests give their buffers, 17920 samples are 1.12 seconds. The chunk tests
// below derive their sizes from this constant, so it must stay equal to the length at which the
// recogniser cuts.
constexpr std::size_t chunk = 17920; // 112 mel frames of 160 samples

// A model whose prediction the test writes; the decoder's returns the state it was fed, its first
// element counting the tokens fed.
class Scripted : public platform::ml::ModelImplementation {
  public:
    using Run = std::function<std::map<std::string, FeatureValue>(const FeatureProvider&)>;
    // Both arguments are taken by value and moved in, so a Scripted owns its function and does not
    // depend on the caller's copy staying alive.
    explicit Scripted(Run run, platform::ml::ModelDescription description = {})
        : run_(std::move(run)), description_(std::move(description)) {}
    platform::ml::ModelDescription description() const override { return description_; }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        // An empty function would throw std::bad_function_call here, so a model that should
        // deliver nothing needs a function that returns an empty map.
        return run_(inputs);
    }

  private:
    Run run_;
    platform::ml::ModelDescription description_;
};

// Plays one decoder step: for h and c it makes an array of the same shape and type as the state it
// was given and sets element 0 to the old element 0 plus the token id. Fed token 6 twice from a
// zero state, element 0 goes 0, 6, 12. The input arrays are left unwritten, so the caller's old
// state survives the step.
std::map<std::string, FeatureValue> seedDecoder(const FeatureProvider& in) {
    std::map<std::string, FeatureValue> out;
    for (const char* name : {"h", "c"}) {
        const auto state = in.multiArray(std::string(name) + "_in");
        auto next = MultiArray::make(state->shape(), state->dataType());
        next->setValue(std::int64_t{0},
                       state->value(std::int64_t{0}) + in.multiArray("token")->value(std::int64_t{0}));
        out.emplace(std::string(name) + "_out", FeatureValue::fromMultiArray(next));
    }
    return out;
}

// A model set with a bare decoder and joint, a tokenizer with the tags <en> (5) and <de> (6), and
// a chunk step that records what it is handed.
class SessionFixture {
  public:
    // Registers the four scripted models by bundle name and writes the tokenizer file. Both have
    // to exist before ready() is called, because models() opens the bundles by those names and
    // tokenizer() reads that file. A test passes its own decoder to change what seeding gets back,
    // and shapelessState to make the state reset fail.
    explicit SessionFixture(Scripted::Run decoder = seedDecoder, bool shapelessState = false) {
        // Predicts no outputs at all. That is enough for the preprocessor, encoder and joint,
        // since ready() replaces the chunk step that would otherwise need their results.
        const auto none = [](const FeatureProvider&) { return std::map<std::string, FeatureValue>{}; };
        registrations_.push_back(registration("ml-preprocessor.mlmodelc", none));
        // A stateful encoder, as the multilingual sets may have.
        platform::ml::ModelDescription stateful;
        stateful.stateDescriptionsByName["encoder_state"] = {
            "encoder_state", platform::ml::FeatureType::multiArray,
            platform::ml::MultiArrayConstraint{{1, 4}, platform::ml::MultiArrayDataType::float32}};
        // A state without a shape cannot be made: the reset that tries fails.
        if (shapelessState) stateful.stateDescriptionsByName["encoder_state"].multiArrayConstraint.reset();
        registrations_.push_back(registration("ml-encoder.mlmodelc", none, stateful));
        registrations_.push_back(registration("ml-decoder.mlmodelc", std::move(decoder)));
        registrations_.push_back(registration("ml-joint.mlmodelc", none));
        std::ofstream(folder_.path() / "tokenizer.json")
            << R"({"1": "\u2581hello", "2": "\u2581world", "5": "<en>", "6": "<de>"})";
    }
    // Sets the preprocessor, the encoder and the bare decoder and joint; the other fields of the
    // set keep their defaults.
    Manager::ModelSet models() const {
        Manager::ModelSet set;
        set.preprocessor = open("ml-preprocessor.mlmodelc");
        set.encoder = open("ml-encoder.mlmodelc");
        set.decoder = open("ml-decoder.mlmodelc");
        set.joint = open("ml-joint.mlmodelc");
        return set;
    }
    // The set {5, 6} names the ids that are language tags and has to match <en> and <de> in the
    // JSON written by the constructor.
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() const {
        return std::make_shared<const NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                     std::set<std::int64_t>{5, 6});
    }
    // A recogniser over the set and the built-in configuration, with the recording step.
    Manager ready() {
        // The step captures this, so the fixture must outlive the recogniser. The tests declare
        // the fixture first, which makes it the last of the two to be destroyed.
        return Manager(NemotronMultilingualStreamingConfig(), models(), tokenizer(),
                       [this](std::span<const float> samples, std::optional<std::span<const float>> next) {
                           // The failure comes before anything is recorded, so a chunk that failed
                           // leaves no entry and its retry appears as the first one.
                           if (failures > 0) {
                               --failures;
                               throw std::runtime_error("chunk step broke");
                           }
                           // Spans do not own their samples, so both are copied; the tests read
                           // them long after the step has returned.
                           chunks.emplace_back(samples.begin(), samples.end());
                           lookAheads.push_back(next ? std::optional<std::vector<float>>(
                                                           std::vector<float>(next->begin(), next->end()))
                                                     : std::nullopt);
                       });
    }

    // Filled together by the step: lookAheads[i] belongs to chunks[i], and nullopt there means
    // that no look-ahead was handed over, which is different from an empty one.
    std::vector<std::vector<float>> chunks;
    std::vector<std::optional<std::vector<float>>> lookAheads;
    // How many of the coming steps throw; the step counts it down, so 1 fails once and then lets
    // the retry through.
    int failures = 0;

  private:
    std::shared_ptr<platform::ml::Model> open(const std::string& name) const {
        return platform::ml::Model::open(quorvel::test::makeFakeBundle(folder_.path(), name));
    }
    // The factory captures the function and description by value, because it is called after the
    // constructor's locals are gone, and it builds a new Scripted each time it is asked.
    static platform::ml::ScopedModelRegistration
    registration(const std::string& name, Scripted::Run run,
                 platform::ml::ModelDescription description = {}) {
        return {name, [run, description](const auto&, const auto&) {
                    return std::make_shared<Scripted>(run, description);
                }};
    }
    // Members are destroyed in reverse order, so the registrations go before the folder that holds
    // their bundles.
    quorvel::test::TemporaryFolder folder_;
    std::vector<platform::ml::ScopedModelRegistration> registrations_;
};

// Samples numbered from `from`, so that a chunk tells where it was cut.
std::vector<float> numbered(std::size_t count, float from = 1) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = from + static_cast<float>(i);
    return samples;
}

class MultilingualSessionTest : public quorvel::test::PlatformTest {};

TEST_F(MultilingualSessionTest, ANewRecogniserHoldsTheBuiltInDefaults) {
    const StreamingNemotronMultilingualAsrManager manager;
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.currentPromptIdValue(), 101);
    EXPECT_EQ(manager.lastToken(), 13087);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    EXPECT_FALSE(manager.detectedLanguage());
    EXPECT_EQ(manager.lastDecodeStats(),
              (StreamingNemotronMultilingualAsrManager::DecodeStats{0, std::nullopt, 0}));
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_FALSE(manager.appendTerminalPunctuation());
    EXPECT_EQ(manager.chunkCount(), 0);
    EXPECT_EQ(manager.prepNanos(), 0u);
    const auto configuration = manager.mlConfiguration();
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->computeUnits(), platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration->allowLowPrecisionAccumulationOnGPU());

    auto given = platform::ml::ModelConfiguration::make();
    // A configuration passed to the constructor is kept as the same object, not replaced by the
    // default one checked above.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager(given).mlConfiguration(), given);
}

TEST_F(MultilingualSessionTest, TheTranscriptWithoutATokenizerIsEmpty) {
    StreamingNemotronMultilingualAsrManager manager;
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_FALSE(manager.detectedLanguage());
}

TEST_F(MultilingualSessionTest, ALanguageSetsItsPromptIdAndAnUnknownOneTheDefault) {
    LogRecorder log("NemotronMultilingualStreaming");
    StreamingNemotronMultilingualAsrManager manager;
    // No language is logged as "auto" and gets the default id. The expected log below has exactly
    // two lines, so setPromptId(7) writes none at info level, and "xx" then overwrites the 7 with
    // the default 101.
    manager.setLanguage(std::nullopt);
    manager.setPromptId(7);
    EXPECT_EQ(manager.promptId(), 7);
    manager.setLanguage("xx");
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(log.logged(LogType::info), (std::vector<std::string>{"Prompt id set to 101 for language auto",
                                                                   "Prompt id set to 101 for language xx"}));
    // An id that does not fit 32 bits is refused, not cut.
    for (const std::int64_t id : {std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
                                  std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1}) {
        // The bounds are widened to 64 bits before the 1 is added or taken away, so the test
        // values are a true 2147483648 and -2147483649. The check after the throw shows that the
        // earlier id is kept.
        EXPECT_THROW(manager.setPromptId(id), std::out_of_range);
        EXPECT_EQ(manager.promptId(), 101);
    }
    // The limit itself still fits and is accepted.
    manager.setPromptId(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(manager.promptId(), std::numeric_limits<std::int32_t>::min());
}

TEST_F(MultilingualSessionTest, TheForcedPrefixBeforeALoadOnlySaysSo) {
    LogRecorder log("NemotronMultilingualStreaming");
    StreamingNemotronMultilingualAsrManager manager;
    manager.setForcedPrefix(true);
    EXPECT_TRUE(manager.forcedPrefixEnabled());
    EXPECT_EQ(log.logged(LogType::info), std::vector<std::string>{"Forced prefix enabled"});
    EXPECT_TRUE(log.logged(LogType::error).empty());
    // Without a loaded model set "de" gets the default 101 as well. The prefix is on at this
    // point, yet the log gains no seeding message, since there is no decoder to seed.
    manager.setLanguage("de");
    manager.setForcedPrefix(false);
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{"Forced prefix enabled", "Prompt id set to 101 for language de",
                                        "Forced prefix disabled"}));
    EXPECT_EQ(manager.lastToken(), 13087) << "nothing was seeded";
}

TEST_F(MultilingualSessionTest, TheFirstDetectedLanguageWins) {
    struct Case {
        std::vector<std::string> pieces;
        std::string recorded;
    };
    // Brackets are dropped when a piece has both: "<ja>" gives "ja" and "<>" gives an empty
    // string. "<" and "<de" lack a closing bracket of their own and are kept whole, and "fr" is
    // recorded as it stands. Where a "<de>" follows, it changes nothing.
    for (const Case& c : {Case{{"<ja>", "<de>"}, "ja"}, Case{{"<>"}, ""}, Case{{"fr", "<de>"}, "fr"},
                          Case{{"<"}, "<"}, Case{{"<de"}, "<de"}}) {
        StreamingNemotronMultilingualAsrManager manager;
        for (const auto& piece : c.pieces) manager.recordDetectedLanguage(piece);
        // An empty optional does not equal "", so the "<>" case passes only if an empty language
        // was really recorded.
        EXPECT_EQ(manager.detectedLanguage(), c.recorded) << c.pieces.front();
    }
}

TEST_F(MultilingualSessionTest, WithoutModelsAudioIsOnlyBuffered) {
    Manager manager;
    // process() checks for models before it buffers, so a refused call leaves no samples behind.
    // appendAudio() below has no such check, and finish() throws without dropping what was
    // appended.
    const auto none = thrown<ASRError>([&] { manager.process(numbered(chunk)); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind(), ASRErrorKind::notInitialized);
    EXPECT_EQ(manager.bufferedSampleCount(), 0u) << "nothing appended";
    manager.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, numbered(100)));
    EXPECT_EQ(manager.bufferedSampleCount(), 100u);
    EXPECT_TRUE(thrown<ASRError>([&] { manager.finish(); }));
    EXPECT_EQ(manager.bufferedSampleCount(), 100u);
}

TEST_F(MultilingualSessionTest, ChunksAreCutWithTheNextOneAsLookAhead) {
    SessionFixture fixture;
    Manager manager = fixture.ready();
    EXPECT_EQ(manager.process(numbered(chunk - 1)), "");
    EXPECT_TRUE(fixture.chunks.empty()) << "less than a chunk waits";
    // The first call left 17919 samples, numbered 1 to 17919. These 17921 run from 17920 to 35840,
    // which makes exactly two chunks, the first ending one sample into this call.
    manager.process(numbered(chunk + 1, static_cast<float>(chunk)));
    ASSERT_EQ(fixture.chunks.size(), 2u);
    EXPECT_EQ(fixture.chunks[0], numbered(chunk));
    EXPECT_EQ(fixture.lookAheads[0], numbered(chunk, static_cast<float>(chunk + 1)));
    EXPECT_EQ(fixture.chunks[1], numbered(chunk, static_cast<float>(chunk + 1)));
    // Nothing follows the second chunk, so it is decoded without a look-ahead instead of waiting
    // for one.
    EXPECT_FALSE(fixture.lookAheads[1]);
    // The offset counts consumed samples still held at the front of the buffer, while
    // bufferedSampleCount() leaves them out: 35840 against 0.
    EXPECT_EQ(manager.audioBufferOffset(), static_cast<std::int64_t>(2 * chunk));
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
}

TEST_F(MultilingualSessionTest, TheConsumedSamplesGoOnlyAfterSixteenChunks) {
    SessionFixture fixture;
    Manager manager = fixture.ready();
    // 16 * 17920 + 5 = 286725 samples: sixteen chunks are decoded and five samples wait behind an
    // offset of 286720.
    manager.process(numbered(16 * chunk + 5));
    EXPECT_EQ(fixture.chunks.size(), 16u);
    EXPECT_EQ(manager.audioBufferOffset(), static_cast<std::int64_t>(16 * chunk)) << "exactly sixteen: kept";
    // These 17915 samples complete the five that wait, so chunk seventeen starts at number 286721.
    // The offset would then be 304640, above sixteen chunks, so the consumed front is removed and
    // the offset returns to 0.
    manager.process(numbered(chunk - 5, 1 + static_cast<float>(16 * chunk + 5)));
    ASSERT_EQ(fixture.chunks.size(), 17u);
    EXPECT_EQ(fixture.chunks[16], numbered(chunk, 1 + static_cast<float>(16 * chunk)));
    EXPECT_EQ(manager.audioBufferOffset(), 0);
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
}

TEST_F(MultilingualSessionTest, AFailingChunkStaysPendingAndIsRetriedByTheNextCall) {
    SessionFixture fixture;
    Manager manager = fixture.ready();
    fixture.failures = 1;
    // The samples are buffered before the step runs and are consumed only once it succeeds, so the
    // exception reaches the caller and the whole chunk stays pending.
    EXPECT_THROW(manager.process(numbered(chunk)), std::runtime_error);
    EXPECT_EQ(manager.bufferedSampleCount(), chunk);
    // An empty call adds no audio but still decodes what is pending, which is how a caller can
    // retry without sending the chunk twice.
    manager.process(std::span<const float>());
    ASSERT_EQ(fixture.chunks.size(), 1u);
    EXPECT_EQ(fixture.chunks[0], numbered(chunk));
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
}

TEST_F(MultilingualSessionTest, FinishDecodesEveryPendingChunkThenPadsTheRest) {
    SessionFixture fixture;
    Manager manager = fixture.ready();
    // Two chunks and 100 samples buffered without decoding: all of them are heard.
    manager.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, numbered(2 * chunk + 100)));
    EXPECT_EQ(manager.finish(), "");
    ASSERT_EQ(fixture.chunks.size(), 3u);
    EXPECT_TRUE(fixture.lookAheads[0]);
    // Only 100 samples follow the second chunk. A partial chunk is not handed over as look-ahead,
    // so this one gets none, and neither does the padded last one.
    EXPECT_FALSE(fixture.lookAheads[1]);
    EXPECT_FALSE(fixture.lookAheads[2]);
    const auto& last = fixture.chunks[2];
    ASSERT_EQ(last.size(), chunk);
    // The 100 real samples end at index 99 with number 35940; the other 17920 - 100 = 17820 must
    // all be zero.
    EXPECT_EQ(last[99], static_cast<float>(2 * chunk + 100));
    EXPECT_EQ(std::count(last.begin() + 100, last.end(), 0.0f), 17820) << "padded with zeros";
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    EXPECT_EQ(manager.audioBufferOffset(), 0);

    // A second finish decodes nothing and says so in its statistics.
    manager.setAppendTerminalPunctuation(true);
    // Terminal punctuation is on, yet an empty transcript does not become a lone full stop.
    EXPECT_EQ(manager.finish(), "") << "an empty text stays empty";
    EXPECT_EQ(fixture.chunks.size(), 3u);
    EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 0}));
}

TEST_F(MultilingualSessionTest, AStatefulEncoderGetsAFreshStateAtEveryResetWhereTheSystemHasThem) {
    SessionFixture fixture;
    Manager manager = fixture.ready();
    const auto first = manager.encoderState();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->buffer("encoder_state"), nullptr);
    manager.reset();
    EXPECT_NE(manager.encoderState(), first);

    // The version is a process-wide setting and is read when the state is made, so it must change
    // before ready() builds the recogniser. It is set to 15 again at the end of the test.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 0, 0});
    Manager older = fixture.ready();
    EXPECT_EQ(older.encoderState(), nullptr);
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
}

TEST_F(MultilingualSessionTest, AResetThatFailsHalfWayLeavesTheRecogniserNotReadyUntilOneSucceeds) {
    LogRecorder log("NemotronMultilingualStreaming");
    SessionFixture fixture(seedDecoder, true);
    Manager manager = fixture.ready();
    // The reset run during construction catches the failure and logs it, so ready() still returns
    // a recogniser, but one that refuses audio until a later reset succeeds.
    EXPECT_EQ(log.logged(LogType::error).size(), 1u);
    EXPECT_TRUE(log.logged(LogType::error).front().starts_with("Failed to reset states: "))
        << log.logged(LogType::error).front();
    const auto error = thrown<ASRError>([&] { manager.process(numbered(chunk)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRErrorKind::notInitialized);
    EXPECT_TRUE(fixture.chunks.empty());

    // Where the system has no stateful models the reset succeeds, and the stream runs.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 0, 0});
    manager.reset();
    // One chunk is recorded after this call, not two, so the samples of the refused call above
    // were not kept.
    manager.process(numbered(chunk));
    EXPECT_EQ(fixture.chunks.size(), 1u);
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
}

TEST_F(MultilingualSessionTest, TidyingCapitalisesAndEndsTheText) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string tidied;
    };
    for (const Case& c : {Case{"hello", "en", "Hello."}, Case{"hello", "ja", "Hello\u3002"},
                          Case{"hello", "zh-CN", "Hello\u3002"}, Case{"hello", std::nullopt, "Hello."},
                          Case{"  is it? ", "en", "Is it?"}, Case{"   ", "en", "   "}, Case{"", "en", ""},
                          Case{"\u00e9t\u00e9\u2026", "fr", "\u00c9t\u00e9\u2026"}, Case{"ok", "Ja", "Ok."},
                          Case{"stra\u00dfe", "de", "Stra\u00dfe."}})
        EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.tidied) << c.text;
}

TEST_F(MultilingualSessionTest, TheForcedPrefixSeedsTheDecoderAtEveryReset) {
    LogRecorder log("NemotronMultilingualStreaming");
    SessionFixture fixture;
    Manager manager = fixture.ready();
    manager.setLanguage("xx");
    // Switching the prefix on seeds at once for the current language. The tokenizer has no tag for
    // "xx", so the attempt is logged and the last token stays at its default.
    manager.setForcedPrefix(true);
    EXPECT_EQ(manager.lastToken(), 13087);
    // With the prefix on, a change of language seeds again straight away. The tag <de> has id 6,
    // which becomes the last token, and the language counts as detected before any audio is
    // decoded.
    manager.setLanguage("de");
    EXPECT_EQ(manager.lastToken(), 6);
    EXPECT_EQ(manager.detectedLanguage(), "de");
    manager.reset();
    EXPECT_EQ(manager.lastToken(), 6) << "seeded again after the fresh state";
    // The log is copied before the clean-up, so the two seedings counted below are those of
    // setLanguage("de") and reset().
    const auto info = log.logged(LogType::info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Forced prefix: no lang-tag token for xx; skipping seed"),
              1);
    EXPECT_EQ(
        std::count(info.begin(), info.end(), "Forced prefix: seeded decoder with lang-tag token id 6 for de"),
        2);

    // Cleaning up resets once more, which seeds while the prefix is on.
    manager.cleanup();
    EXPECT_EQ(manager.detectedLanguage(), "de");
    // The prefix must be off before this second clean-up, or its reset would look to seed once
    // more; without it the detected language is gone afterwards. The models were released too, so
    // process() refuses audio.
    manager.setForcedPrefix(false);
    manager.cleanup();
    EXPECT_TRUE(thrown<ASRError>([&] { manager.process(numbered(chunk)); }));
    EXPECT_FALSE(manager.detectedLanguage());
}

TEST_F(MultilingualSessionTest, ADecoderWithoutStateOutputsLeavesTheStateUnseeded) {
    LogRecorder log("NemotronMultilingualStreaming");
    SessionFixture fixture([](const FeatureProvider&) { return std::map<std::string, FeatureValue>{}; });
    Manager manager = fixture.ready();
    manager.setLanguage("en");
    manager.setForcedPrefix(true);
    // A seed counts only when the decoder returns both new states; with neither, the last token
    // keeps its default and the reason is logged as an error, not thrown.
    EXPECT_EQ(manager.lastToken(), 13087);
    EXPECT_EQ(log.logged(LogType::error).back(),
              "Forced prefix: decoder did not return h_out/c_out; skipping");
}

} // namespace
} // namespace murmelix::multilingual_session_test
