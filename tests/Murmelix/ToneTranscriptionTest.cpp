// The tone model set end to end: spoken text through the installed bundles, loaded as the v3 set,
// and the recogniser with its real token-and-duration decoder, back to the same text with token
// times on the tones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/Language.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneRecogniserFixture.hpp"

namespace {

namespace fs = std::filesystem;

// A result reduced to what the tests compare. The three vectors run in parallel: index i is the
// same token in each.
struct ToneTranscript {
    std::string text{};
    std::vector<std::int64_t> tokens{};
    std::vector<double> tokenStarts{}; // seconds
    std::vector<float> confidences{};
    float confidence = 0;
    // Compares the floating-point members exactly, with no tolerance, so equal transcripts agree
    // in each time and confidence as well as in the text.
    bool operator==(const ToneTranscript&) const = default;
};

ToneTranscript transcriptOf(const murmelix::ASRResult& result) {
    ToneTranscript transcript{result.text, {}, {}, {}, result.confidence};
    // A result without timings gives empty vectors, just as an empty list of timings does.
    // value_or returns its vector by value, and the loop keeps that copy alive.
    for (const murmelix::TokenTiming& timing :
         result.tokenTimings.value_or(std::vector<murmelix::TokenTiming>{})) {
        transcript.tokens.push_back(timing.tokenId);
        transcript.tokenStarts.push_back(timing.startTime);
        transcript.confidences.push_back(timing.confidence);
    }
    return transcript;
}

// White noise 20 dB below the signal's mean power, from a fixed seed.
std::vector<float> withNoise(std::vector<float> samples) {
    double power = 0;
    for (float x : samples) power += static_cast<double>(x) * x;
    // The mean of the squares; the lower bound of 1 avoids dividing zero by zero for an empty
    // input.
    power /= static_cast<double>(std::max<std::size_t>(1, samples.size()));
    // A new generator for each call, so the same samples get the same noise within one build. The
    // standard does not fix the algorithm of normal_distribution, so another standard library may
    // give other values.
    std::mt19937 random(20);
    // 20 dB is a factor of 100 in power, and the root turns power into amplitude: a mean power of
    // 0.04 gives a deviation of 0.02.
    std::normal_distribution<double> noise(0.0, std::sqrt(power / 100.0));
    for (float& x : samples) x += static_cast<float>(noise(random));
    return samples;
}

// The tone set installed into a store of the test's own, loaded as the application loads v3, and
// recognised by the recogniser with the application's configuration.
class ToneTranscriptionTest : public quorvel::test::ToneRecogniserTest {
  protected:
    void configure(murmelix::ASRConfig& config) override { config.melChunkContext = false; }

    ToneTranscript transcribe(const std::vector<float>& samples,
                              std::optional<murmelix::Language> language = std::nullopt) {
        // The decoder state is new for each call, sized by the recogniser's layer count, so no
        // context passes from one transcription to the next.
        murmelix::TdtDecoderState state(recogniser().decoderLayerCount());
        return transcriptOf(recogniser().transcribe(std::span<const float>(samples), state, language));
    }
    ToneTranscript transcribe(const fs::path& file) {
        murmelix::TdtDecoderState state(recogniser().decoderLayerCount());
        return transcriptOf(recogniser().transcribe(file, state));
    }
};

struct SpokenCase {
    std::string name;
    std::string text;
    // How the text reaches the recogniser. The expected text, tokens and times are the same for
    // each route.
    enum class Route { clean, noisy, file44100Stereo, russianHint } route;
};

// Kept apart from its base so that the tests without a parameter can use the base fixture with
// TEST_F.
class ToneTranscriptionTable : public ToneTranscriptionTest,
                               public ::testing::WithParamInterface<SpokenCase> {};

TEST_P(ToneTranscriptionTable, ComesBackExactlyWithEachTokenOnItsTone) {
    const SpokenCase& c = GetParam();
    using Route = SpokenCase::Route;
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(c.text);
    // Holds each text to the sample limit of one model input; a longer one stops the test before
    // anything is transcribed.
    ASSERT_LE(spoken.samples.size(), static_cast<std::size_t>(murmelix::ASRConstants::maxModelSamples));
    ToneTranscript transcript;
    switch (c.route) {
    case Route::clean: transcript = transcribe(spoken.samples); break;
    case Route::noisy: transcript = transcribe(withNoise(spoken.samples)); break;
    // The texts are in Latin letters, so the hint must leave them unchanged.
    case Route::russianHint: transcript = transcribe(spoken.samples, murmelix::Language::russian); break;
    case Route::file44100Stereo: {
        const fs::path file = store_.path() / "spoken.wav";
        // Spoken anew from the text at 44.1 kHz in two channels. The expectations still come from
        // the 16 kHz samples, which works because token times are compared in seconds.
        platform::sim::ToneSpeaker().writeWav(c.text, file, 44100, 2);
        transcript = transcribe(file);
        break;
    }
    }

    EXPECT_EQ(transcript.text, c.text);
    EXPECT_GE(transcript.confidence, 0.9f);
    // Must stop on a mismatch, as the loop indexes the transcript by the tone's number. This one
    // check covers all three vectors, which transcriptOf fills together.
    ASSERT_EQ(transcript.tokens.size(), spoken.tones.size());
    for (std::size_t i = 0; i < spoken.tones.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i) + " \"" + spoken.tones[i].piece + "\"");
        EXPECT_EQ(transcript.tokens[i], spoken.tones[i].tokenId);
        // The tolerance of 0.08 s is 1280 samples at 16 kHz: a tone starting at sample 4800, or
        // 0.3 s, may be reported from 0.22 to 0.38 s.
        EXPECT_NEAR(transcript.tokenStarts[i], static_cast<double>(spoken.tones[i].startSample) / 16000.0,
                    0.08);
        EXPECT_GE(transcript.confidences[i], 0.9f);
    }
}

const char* const longText = "the quick brown fox jumps over the lazy dog, then naps in the sun.";

std::vector<SpokenCase> spokenCases() {
    std::vector<SpokenCase> cases;
    // Five texts by four routes make twenty cases. The loop variable is a std::string so that the
    // suffixes below can be added to it.
    for (const std::string text : {"hello world", "a", "abc, def.", "is it? yes.", longText}) {
        using Route = SpokenCase::Route;
        cases.push_back({text, text, Route::clean});
        // The suffix only keeps the names of one text's cases apart; the expected text stays
        // without it.
        cases.push_back({text + " in noise", text, Route::noisy});
        cases.push_back({text + " from a 44.1 kHz stereo file", text, Route::file44100Stereo});
        cases.push_back({text + " with a Russian hint", text, Route::russianHint});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, ToneTranscriptionTable, ::testing::ValuesIn(spokenCases()),
                         quorvel::test::NamedCase{});

// Guards the table's long case: an edit to longText must keep it between 224000 and 240000
// samples.
TEST_F(ToneTranscriptionTest, TheLongTextFillsMostOfTheWindow) {
    const auto samples = platform::sim::ToneSpeaker().speak(longText).samples.size();
    EXPECT_GE(samples, 14u * 16000u);
    EXPECT_LE(samples, 15u * 16000u);
}

TEST_F(ToneTranscriptionTest, SilenceAndNoiseAloneGiveNothing) {
    // An empty transcript still carries the minimum confidence, not zero, and the exact comparison
    // needs that value.
    const ToneTranscript nothing{.confidence = murmelix::ASRConstants::minConfidence};
    EXPECT_EQ(transcribe(std::vector<float>(32000, 0.0f)), nothing);
    std::vector<float> noise(32000);
    std::mt19937 random(7);
    // A deviation of 0.02 is about -34 dBFS, so this is plain noise and not near silence.
    std::normal_distribution<double> normal(0.0, 0.02);
    for (float& x : noise) x = static_cast<float>(normal(random));
    EXPECT_EQ(transcribe(noise), nothing);
}

TEST_F(ToneTranscriptionTest, TwoRunsAreIdentical) {
    const auto samples = withNoise(platform::sim::ToneSpeaker().speak("hello world").samples);
    const ToneTranscript first = transcribe(samples);
    // Checked first, so that two equal but empty or wrong transcripts do not pass.
    EXPECT_EQ(first.text, "hello world");
    EXPECT_EQ(transcribe(samples), first);
}

TEST_F(ToneTranscriptionTest, UnmarkedBundlesOfTheSameNamesFailToOpen) {
    const fs::path folder = platform::sim::installToneModels(store_.path());
    for (std::string_view bundle : {platform::sim::tonePreprocessorBundle, platform::sim::toneEncoderBundle,
                                    platform::sim::toneDecoderBundle, platform::sim::toneJointBundle}) {
        SCOPED_TRACE(std::string(bundle));
        // Replaces the whole content of the file. The stream is a temporary, closed at the end of
        // the statement, so the text is written before the bundle is opened.
        std::ofstream(folder / bundle / "coremldata.bin", std::ios::trunc) << "a downloaded model\n";
        try {
            platform::ml::Model::open(folder / bundle);
            // Records the failure without stopping, so the remaining bundles are still tried.
            ADD_FAILURE() << "an unmarked bundle opened";
        } catch (const platform::ml::ModelError& error) {
            EXPECT_EQ(error.kind(), platform::ml::ModelErrorKind::openFailed);
            // The kind alone would not tell this refusal from another failure to open, so the
            // message must name the marker.
            EXPECT_NE(std::string(error.what()).find("tone marker"), std::string::npos) << error.what();
        }
    }
    // By now the loop has overwritten the file in all four bundles, so loading the set must fail
    // too; the type of the exception is left open.
    EXPECT_ANY_THROW(murmelix::AsrModels::load(folder, nullptr, murmelix::AsrModelVersion::v3,
                                               murmelix::ParakeetEncoderPrecision::int8));
}

} // namespace
