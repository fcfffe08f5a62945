// A minute of spoken tones through the chunk loop: the application's configuration (no mel context,
// chunks starting at quiet points) gives back the text exactly, whatever the worker count and
// whether the audio is in memory or read from a file the disk-backed way.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::tone_long_audio_test {
namespace {

namespace fs = std::filesystem;

const char* const minuteText =
    "a long recording goes through the recogniser in chunks of fifteen seconds. each chunk overlaps "
    "the next by two seconds, so words near a boundary are heard twice. the merge keeps one copy of "
    "them. workers decode chunks at the same time, and the results are joined in order. is it the "
    "same? yes.";

ASRConfig configWith(std::int64_t workers, bool melChunkContext) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                     preset.streamingThreshold, melChunkContext, false);
}

struct LongCase {
    std::string name;
    std::int64_t workers;
    bool diskBacked;
};

class ToneLongAudioTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        folder_ = platform::sim::installToneModels(store_.path());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        registration_.reset();
        PlatformTest::TearDown();
    }

    std::string transcribe(const ASRConfig& config, bool diskBacked) {
        AsrManager manager(config, AsrModels::load(folder_, nullptr, AsrModelVersion::v3,
                                                   ParakeetEncoderPrecision::int8));
        TdtDecoderState state(manager.decoderLayerCount());
        if (!diskBacked) {
            const auto samples = platform::sim::ToneSpeaker().speak(minuteText).samples;
            return manager.transcribe(std::span<const float>(samples), state).text;
        }
        const fs::path file = store_.path() / "minute.wav";
        platform::sim::ToneSpeaker().writeWav(minuteText, file);
        return manager.transcribe(file, state).text;
    }

    quorvel::test::TemporaryFolder store_;
    fs::path folder_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

TEST_F(ToneLongAudioTest, TheTextLastsAboutAMinute) {
    const auto samples = platform::sim::ToneSpeaker().speak(minuteText).samples.size();
    EXPECT_GE(samples, 55u * 16000u);
    EXPECT_LE(samples, 65u * 16000u);
}

class ToneLongAudioTable : public ToneLongAudioTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(ToneLongAudioTable, ComesBackExactly) {
    const LongCase& c = GetParam();
    EXPECT_EQ(transcribe(configWith(c.workers, false), c.diskBacked), minuteText);
}

INSTANTIATE_TEST_SUITE_P(Routes, ToneLongAudioTable,
                         ::testing::Values(LongCase{"in memory, one worker", 1, false},
                                           LongCase{"in memory, four workers", 4, false},
                                           LongCase{"disk-backed, one worker", 1, true},
                                           LongCase{"disk-backed, four workers", 4, true}),
                         quorvel::test::NamedCase{});

} // namespace
} // namespace murmelix::tone_long_audio_test
