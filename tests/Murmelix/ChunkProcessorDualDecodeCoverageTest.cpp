// Dual decoding of tone speech of 16 to 130 seconds gives the ordinary chunk loop's text: its
// chunks reach the end of the audio also when the last quiet-point start lies far before the grid.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"

namespace murmelix::dual_decode_coverage_test {
namespace {

constexpr std::int64_t stride = 207360;
constexpr double rate = 16000;

struct CoverageCase {
    std::string name;
    std::string text;
    // Silence put before the speech so that the audio lasts this many samples; none when 0.
    std::int64_t totalSamples = 0;
};

void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }

// Words from a seed, about `seconds` long.
CoverageCase wordsCase(std::uint64_t seed, double seconds) {
    return {"seed " + std::to_string(seed) + ", " + std::to_string(static_cast<int>(seconds)) + " s",
            quorvel::test::toneWordsText(seed, seconds)};
}

// Audio ending 12.5 s after the k-th grid position: the last grid chunk would reach 2.46 s past
// the end, so a start moved back to a pause more than that before the grid falls short of it.
CoverageCase strideEndCase(std::uint64_t seed, std::int64_t k) {
    const std::int64_t total = k * stride + 200000;
    return {"seed " + std::to_string(seed) + ", " + std::to_string(k) + " strides and 12.5 s",
            quorvel::test::toneWordsText(seed, static_cast<double>(total) / rate - 0.3), total};
}

std::vector<CoverageCase> coverageCases() {
    std::vector<CoverageCase> cases;
    // Lengths drawn from the seed, 16 to 130 s.
    std::uint64_t state = 111;
    for (std::uint64_t seed = 11; seed <= 20; ++seed) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        cases.push_back(wordsCase(seed, 16 + static_cast<double>((state >> 33) % 115)));
    }
    for (std::int64_t k = 1; k <= 9; k += 2)
        cases.push_back(strideEndCase(static_cast<std::uint64_t>(20 + k), k));
    // 77.71 s ending in three long words.
    cases.push_back({"77.71 s ending in override",
                     quorvel::test::toneWordsText(7, 70) + " suit separator, override", 1243360});
    return cases;
}

class DualDecodeCoverageTest : public quorvel::test::PlatformTest,
                               public ::testing::WithParamInterface<CoverageCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        folder_ = platform::sim::installToneModels(store_.path());
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    std::string transcribe(const std::vector<float>& samples, bool dualDecode) {
        const ASRConfig& preset = ASRConfig::defaultConfig();
        const ASRConfig config(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, 1, true,
                               preset.streamingThreshold, false, dualDecode);
        AsrManager manager(
            config, AsrModels::load(folder_, nullptr, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(std::span<const float>(samples), state).text;
    }

    quorvel::test::TemporaryFolder store_;
    std::filesystem::path folder_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

TEST_P(DualDecodeCoverageTest, GivesTheOrdinaryChunksText) {
    const CoverageCase& c = GetParam();
    std::vector<float> samples = platform::sim::ToneSpeaker().speak(c.text).samples;
    if (c.totalSamples > 0) {
        ASSERT_LE(static_cast<std::int64_t>(samples.size()), c.totalSamples);
        samples.insert(samples.begin(), static_cast<std::size_t>(c.totalSamples) - samples.size(), 0.0f);
    }
    const double seconds = static_cast<double>(samples.size()) / rate;
    ASSERT_GE(seconds, 16);
    ASSERT_LE(seconds, 130);
    const std::string ordinary = transcribe(samples, false);
    EXPECT_EQ(ordinary, c.text);
    EXPECT_EQ(transcribe(samples, true), ordinary);
}

INSTANTIATE_TEST_SUITE_P(ToneTexts, DualDecodeCoverageTest, ::testing::ValuesIn(coverageCases()),
                         quorvel::test::NamedCase{});

} // namespace
} // namespace murmelix::dual_decode_coverage_test
