// The encoder-decoder recogniser on the tone encoder-decoder set: short and window-long texts come
// out exactly, long audio through its overlapping windows too, whichever decoder variant and cache
// type the set has.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/CoherePipeline.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace murmelix::tone_encoder_decoder_test {
namespace {

using Variant = CoherePipeline::DecoderVariant;
using platform::ml::MultiArrayDataType;

// Runs the recogniser end to end on synthetic speech and expects the spoken text back unchanged.
// Each case names a text, a decoder variant, a cache element type and whether to take the
// long-audio path. The fixture installs a model set with that cache type into a temporary folder,
// loads it, speaks the text and transcribes the samples. The model registration must be alive
// while this happens, so the fixture holds it from set-up to tear-down.
struct ToneCase {
    std::string name;
    std::string text;
    // These defaults let a case name only what it changes: a name and a text alone mean v2, a
    // float16 cache and the single-window path.
    Variant variant = Variant::v2;
    MultiArrayDataType cacheType = MultiArrayDataType::float16;
    bool longAudio = false;
};

class ToneEncoderDecoderTest : public quorvel::test::PlatformTest,
                               public ::testing::WithParamInterface<ToneCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The registration is made once the base set-up is done and dropped before the base
        // tear-down, the reverse order.
        registration_.emplace();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    CoherePipeline::TranscriptionResult heard(const ToneCase& c) {
        // The cache type is fixed when the set is installed, while the decoder variant is chosen
        // on loading, so both variants can be loaded from a set of either type.
        const auto folder = platform::sim::installToneEncoderDecoderModels(store_.path(), c.cacheType);
        const auto models = CoherePipeline::loadModels(folder, folder, folder, c.variant,
                                                       platform::ml::ComputeUnits::cpuOnly);
        CoherePipeline pipeline(
            std::make_shared<const CohereMelSpectrogram>(quorvel::tools::toneEncoderDecoderFrontEnd()));
        const auto samples = platform::sim::ToneSpeaker().speak(c.text).samples;
        // Only the single-window path has a length limit to check. The long path is also given
        // short audio on purpose, so no lower bound is set for it.
        if (!c.longAudio) {
            EXPECT_LE(samples.size(), std::size_t{CohereAsrConfig::maxSamples});
        }
        return c.longAudio
                   ? pipeline.transcribeLong(samples, models, CohereAsrConfig::Language::english, 200, 1.0f,
                                             0)
                   : pipeline.transcribe(samples, models, CohereAsrConfig::Language::english, 200, 1.0f, 0);
    }

  private:
    std::optional<platform::sim::ToneEncoderDecoderModelRegistration> registration_;
    quorvel::test::TemporaryFolder store_;
};

TEST_P(ToneEncoderDecoderTest, HearsTheTextExactly) {
    const auto& c = GetParam();
    const auto result = heard(c);
    EXPECT_EQ(result.text, c.text);
    // Bounds the ids as well as the text, since surplus ids need not show in the text. Long audio
    // gets a wider bound because its ids come from several windows.
    EXPECT_LE(result.tokenIds.size(), c.longAudio ? std::size_t{1000} : std::size_t{99});
}

// Shared by four cases, so a difference between them can come only from the variant or the cache
// type.
const std::string thirtySeconds = quorvel::test::toneWordsText(7, 30);
const std::string seventyFiveSeconds = quorvel::test::toneWordsText(11, 75);

// The thirty-second text covers all four pairs of variant and cache type. The long path runs once
// on audio that needs several windows and once on "hello world", which does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToneEncoderDecoderTest,
    ::testing::Values(
        ToneCase{"HelloWorld", "hello world"}, ToneCase{"Punctuation", "abc, def."},
        ToneCase{"Question", "is it the same? yes, it is."}, ToneCase{"ThirtySeconds", thirtySeconds},
        ToneCase{"ThirtySecondsV1", thirtySeconds, Variant::v1},
        ToneCase{"ThirtySeconds32Bit", thirtySeconds, Variant::v2, MultiArrayDataType::float32},
        ToneCase{"ThirtySecondsV1With32Bit", thirtySeconds, Variant::v1, MultiArrayDataType::float32},
        ToneCase{"SeventyFiveSecondsLong", seventyFiveSeconds, Variant::v2, MultiArrayDataType::float16,
                 true},
        ToneCase{"ShortThroughTheLongPath", "hello world", Variant::v1, MultiArrayDataType::float16, true}),
    quorvel::test::NamedCase());

} // namespace
} // namespace murmelix::tone_encoder_decoder_test
