// A minute and five minutes of spoken tones through the chunk loop: the application's configuration (no mel context,
// chunks starting at quiet points) gives back the text exactly, whatever the worker count and
// whether the audio is in memory or read from a file the disk-backed way.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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

// The minute five times over: the same words recur in many overlaps.
std::string fiveMinuteText() {
    std::string text = minuteText;
    for (int i = 1; i < 5; ++i) text += std::string(" ") + minuteText;
    return text;
}

ASRConfig configWith(std::int64_t workers, bool melChunkContext) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                     preset.streamingThreshold, melChunkContext, false);
}

struct LongCase {
    std::string name;
    std::string text;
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

    std::string transcribe(const std::string& text, const ASRConfig& config, bool diskBacked) {
        AsrManager manager(
            config, AsrModels::load(folder_, nullptr, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
        TdtDecoderState state(manager.decoderLayerCount());
        if (!diskBacked) {
            const auto samples = platform::sim::ToneSpeaker().speak(text).samples;
            return manager.transcribe(std::span<const float>(samples), state).text;
        }
        const fs::path file = store_.path() / "minute.wav";
        platform::sim::ToneSpeaker().writeWav(text, file);
        return manager.transcribe(file, state).text;
    }

    quorvel::test::TemporaryFolder store_;
    fs::path folder_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

TEST_F(ToneLongAudioTest, TheTextsLastAboutAMinuteAndFiveMinutes) {
    const auto minute = platform::sim::ToneSpeaker().speak(minuteText).samples.size();
    EXPECT_GE(minute, 55u * 16000u);
    EXPECT_LE(minute, 65u * 16000u);
    const auto five = platform::sim::ToneSpeaker().speak(fiveMinuteText()).samples.size();
    EXPECT_GE(five, 280u * 16000u);
    EXPECT_LE(five, 320u * 16000u);
}

class ToneLongAudioTable : public ToneLongAudioTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(ToneLongAudioTable, ComesBackExactly) {
    const LongCase& c = GetParam();
    EXPECT_EQ(transcribe(c.text, configWith(c.workers, false), c.diskBacked), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ToneLongAudioTable,
    ::testing::Values(LongCase{"a minute in memory, one worker", minuteText, 1, false},
                      LongCase{"a minute in memory, four workers", minuteText, 4, false},
                      LongCase{"a minute disk-backed, one worker", minuteText, 1, true},
                      LongCase{"a minute disk-backed, four workers", minuteText, 4, true},
                      LongCase{"five minutes in memory, four workers", fiveMinuteText(), 4, false},
                      LongCase{"five minutes disk-backed, one worker", fiveMinuteText(), 1, true}),
    quorvel::test::NamedCase{});

} // namespace
} // namespace murmelix::tone_long_audio_test
