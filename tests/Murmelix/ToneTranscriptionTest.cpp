// The tone model set end to end: spoken text through the installed bundles, loaded as the v3 set,
// and the real token-and-duration decoder, back to the same text with token times on the tones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

struct ToneTranscript {
    std::string text;
    std::vector<int> tokens;
    std::vector<double> tokenStarts; // seconds
    std::vector<float> confidences;
    bool operator==(const ToneTranscript&) const = default;
};

// Installs the tone set into the store, loads it as the v3 set and recognises one 15 s window.
ToneTranscript transcribeTones(const fs::path& store, std::vector<float> samples) {
    using namespace murmelix;
    const AsrModels models = AsrModels::load(platform::sim::installToneModels(store), nullptr,
                                             AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    const auto valid = static_cast<std::int64_t>(samples.size());
    const std::int64_t frames = ASRConstants::calculateEncoderFrames(valid);
    samples.resize(ASRConstants::maxModelSamples, 0.0f);
    auto signal = MultiArray::make({1, ASRConstants::maxModelSamples}, MultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), static_cast<float*>(signal->dataPointer()));
    auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    length->setValue(std::int64_t{0}, static_cast<double>(frames * ASRConstants::samplesPerEncoderFrame));
    const platform::ml::DictionaryFeatureProvider input(
        {{"audio_signal", platform::ml::FeatureValue::fromMultiArray(signal)},
         {"audio_length", platform::ml::FeatureValue::fromMultiArray(length)}});
    const auto encoded = models.encoder->prediction(*models.preprocessor->prediction(input));

    TdtDecoderState state(decoderLayers(AsrModelVersion::v3));
    const TdtDecoderV3 decoder(AppLogger("TDT"), ASRConfig::defaultConfig(), TdtModelInference());
    const TdtHypothesis hypothesis = decoder.decodeWithTimings(
        encoded->featureValue("encoder")->multiArrayValue(),
        static_cast<std::int64_t>(encoded->featureValue("encoder_length")->multiArrayValue()->value(0)),
        frames, *models.decoder, *models.joint, state, 0, true, 0, std::nullopt, models.vocabulary.get(),
        std::nullopt, std::nullopt);

    ToneTranscript transcript{{}, hypothesis.ySequence, {}, hypothesis.tokenConfidences};
    for (std::size_t i = 0; i < hypothesis.ySequence.size(); ++i) {
        const std::string piece = models.vocabulary->at(hypothesis.ySequence[i]);
        transcript.text += piece == "\u2581" ? " " : piece;
        transcript.tokenStarts.push_back((hypothesis.timestamps[i] - 1) *
                                         ASRConstants::secondsPerEncoderFrame);
    }
    if (!transcript.text.empty() && transcript.text.front() == ' ') transcript.text.erase(0, 1);
    return transcript;
}

// White noise 20 dB below the signal's mean power, from a fixed seed.
std::vector<float> withNoise(std::vector<float> samples) {
    double power = 0;
    for (float x : samples) power += static_cast<double>(x) * x;
    power /= static_cast<double>(std::max<std::size_t>(1, samples.size()));
    std::mt19937 random(20);
    std::normal_distribution<double> noise(0.0, std::sqrt(power / 100.0));
    for (float& x : samples) x += static_cast<float>(noise(random));
    return samples;
}

class ToneTranscriptionTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        murmelix::DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }
    quorvel::test::TemporaryFolder store_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

struct SpokenCase {
    std::string name;
    std::string text;
    bool noisy;
};

class ToneTranscriptionTable : public ToneTranscriptionTest,
                               public ::testing::WithParamInterface<SpokenCase> {};

TEST_P(ToneTranscriptionTable, ComesBackExactlyWithEachTokenOnItsTone) {
    const SpokenCase& c = GetParam();
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(c.text);
    ASSERT_LE(spoken.samples.size(), static_cast<std::size_t>(murmelix::ASRConstants::maxModelSamples));
    const ToneTranscript transcript =
        transcribeTones(store_.path(), c.noisy ? withNoise(spoken.samples) : spoken.samples);

    EXPECT_EQ(transcript.text, c.text);
    ASSERT_EQ(transcript.tokens.size(), spoken.tones.size());
    for (std::size_t i = 0; i < spoken.tones.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i) + " \"" + spoken.tones[i].piece + "\"");
        EXPECT_EQ(transcript.tokens[i], spoken.tones[i].tokenId);
        EXPECT_NEAR(transcript.tokenStarts[i], static_cast<double>(spoken.tones[i].startSample) / 16000.0,
                    0.08);
        EXPECT_GE(transcript.confidences[i], 0.9f);
    }
}

const char* const longText = "the quick brown fox jumps over the lazy dog, then naps in the sun.";

std::vector<SpokenCase> spokenCases() {
    std::vector<SpokenCase> cases;
    for (const std::string text : {"hello world", "a", "abc, def.", "is it? yes.", longText}) {
        cases.push_back({text, text, false});
        cases.push_back({text + " in noise", text, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, ToneTranscriptionTable, ::testing::ValuesIn(spokenCases()),
                         quorvel::test::NamedCase{});

TEST_F(ToneTranscriptionTest, TheLongTextFillsMostOfTheWindow) {
    const auto samples = platform::sim::ToneSpeaker().speak(longText).samples.size();
    EXPECT_GE(samples, 14u * 16000u);
    EXPECT_LE(samples, 15u * 16000u);
}

TEST_F(ToneTranscriptionTest, SilenceAndNoiseAloneGiveNothing) {
    EXPECT_EQ(transcribeTones(store_.path(), std::vector<float>(32000, 0.0f)), ToneTranscript{});
    std::vector<float> noise(32000);
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, 0.02);
    for (float& x : noise) x = static_cast<float>(normal(random));
    EXPECT_EQ(transcribeTones(store_.path(), noise), ToneTranscript{});
}

TEST_F(ToneTranscriptionTest, TwoRunsAreIdentical) {
    const auto samples = withNoise(platform::sim::ToneSpeaker().speak("hello world").samples);
    const ToneTranscript first = transcribeTones(store_.path(), samples);
    EXPECT_EQ(first.text, "hello world");
    EXPECT_EQ(transcribeTones(store_.path(), samples), first);
}

TEST_F(ToneTranscriptionTest, UnmarkedBundlesOfTheSameNamesFailToOpen) {
    const fs::path folder = platform::sim::installToneModels(store_.path());
    for (std::string_view bundle : {platform::sim::tonePreprocessorBundle, platform::sim::toneEncoderBundle,
                                    platform::sim::toneDecoderBundle, platform::sim::toneJointBundle}) {
        SCOPED_TRACE(std::string(bundle));
        std::ofstream(folder / bundle / "coremldata.bin", std::ios::trunc) << "a downloaded model\n";
        try {
            platform::ml::Model::open(folder / bundle);
            ADD_FAILURE() << "an unmarked bundle opened";
        } catch (const platform::ml::ModelError& error) {
            EXPECT_EQ(error.kind(), platform::ml::ModelErrorKind::openFailed);
            EXPECT_NE(std::string(error.what()).find("tone marker"), std::string::npos) << error.what();
        }
    }
    EXPECT_ANY_THROW(murmelix::AsrModels::load(folder, nullptr, murmelix::AsrModelVersion::v3,
                                               murmelix::ParakeetEncoderPrecision::int8));
}

} // namespace
