// A minute and five minutes of spoken tones through the chunk loop: the application's configuration (no mel context,
// chunks starting at quiet points) gives back the text exactly, whatever the worker count and
// whether the audio is in memory or read from a file the disk-backed way. Besides the one minute
// said over and over, texts that never repeat, with doubled letters at the chunk boundaries.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
#include "support/ToneLongText.hpp"

namespace murmelix::tone_long_audio_test {
namespace {

namespace fs = std::filesystem;

using quorvel::test::toneMinutesText;
using quorvel::test::toneMinuteText;
using quorvel::test::toneWordsText;

// The boundary of the third chunk falls inside "bookkeeper".
const char* const bookkeeperText =
    "in has an an we let so in not her yellow put she so dog and her she do too who letter has the quick "
    "brown bookkeeper banana moon sun tree";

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
        // Set before any model is loaded, so the tests work from the folder installed below and
        // not from a download.
        DownloadUtils::setEnforceOffline(true);
        // The registration is held from here until TearDown, so it covers the installation of the
        // models as well as every load that transcribe makes.
        registration_.emplace();
        folder_ = platform::sim::installToneModels(store_.path());
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failure through its argument instead of throwing, so a
        // folder that was never made or cannot be removed does not fail the test.
        fs::remove_all(AudioSourceFactory::temporaryFolder(), ignored);
        registration_.reset();
        PlatformTest::TearDown();
    }

    // Each call loads the models and builds its own manager and decoder state, so no decoder state
    // carries over from one text to the next. The speaker turns the text into samples, and the
    // returned text is what the manager made of them.
    std::string transcribe(const std::string& text, const ASRConfig& config, bool diskBacked) {
        AsrManager manager(
            config, AsrModels::load(folder_, nullptr, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
        // The state is sized by the manager's layer count, so the manager has to exist first.
        TdtDecoderState state(manager.decoderLayerCount());
        if (!diskBacked) {
            // The samples need a name of their own: the span below only points at them and must
            // stay valid until transcribe returns.
            const auto samples = platform::sim::ToneSpeaker().speak(text).samples;
            return manager.transcribe(std::span<const float>(samples), state).text;
        }
        // Passing a path instead of a span picks the file overload, which is the disk-backed
        // route. The file lies in the fixture's temporary folder.
        const fs::path file = store_.path() / "minute.wav";
        platform::sim::ToneSpeaker().writeWav(text, file);
        return manager.transcribe(file, state).text;
    }

    quorvel::test::TemporaryFolder store_;
    fs::path folder_;

  private:
    // Optional, so that SetUp and TearDown decide when the registration begins and ends, not the
    // fixture's construction.
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

// Guards the lengths that the case names below promise. At 16000 samples a second, the minute must
// hold 880000 to 1040000 samples.
TEST_F(ToneLongAudioTest, TheTextsLastAboutAMinuteAndFiveMinutes) {
    const auto minute = platform::sim::ToneSpeaker().speak(toneMinuteText).samples.size();
    EXPECT_GE(minute, 55u * 16000u);
    EXPECT_LE(minute, 65u * 16000u);
    const auto five = platform::sim::ToneSpeaker().speak(toneMinutesText(5)).samples.size();
    EXPECT_GE(five, 280u * 16000u);
    EXPECT_LE(five, 320u * 16000u);
    // The word texts fill their time to within one word.
    for (const auto& [seed, seconds] : {std::pair<std::uint64_t, double>{1, 25}, {3, 1140}}) {
        const auto samples = platform::sim::ToneSpeaker().speak(toneWordsText(seed, seconds)).samples.size();
        EXPECT_LE(static_cast<double>(samples), seconds * 16000);
        // A text may stop short by the length of one word, for which 2.5 s is allowed: 25 s of
        // words must give 360000 to 400000 samples.
        EXPECT_GE(static_cast<double>(samples), (seconds - 2.5) * 16000);
    }
}

class ToneLongAudioTable : public ToneLongAudioTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(ToneLongAudioTable, ComesBackExactly) {
    const LongCase& c = GetParam();
    // The whole strings are compared, so one letter lost or doubled where two chunks meet is
    // enough to fail.
    EXPECT_EQ(transcribe(c.text, quorvel::test::longAudioConfig(c.workers), c.diskBacked), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ToneLongAudioTable,
    ::testing::Values(LongCase{"a minute in memory, one worker", toneMinuteText, 1, false},
                      LongCase{"a minute in memory, four workers", toneMinuteText, 4, false},
                      LongCase{"a minute disk-backed, one worker", toneMinuteText, 1, true},
                      LongCase{"a minute disk-backed, four workers", toneMinuteText, 4, true},
                      LongCase{"five minutes in memory, four workers", toneMinutesText(5), 4, false},
                      LongCase{"five minutes disk-backed, one worker", toneMinutesText(5), 1, true},
                      LongCase{"25 seconds of words, one worker", toneWordsText(1, 25), 1, false},
                      LongCase{"29 seconds split inside bookkeeper, one worker", bookkeeperText, 1, false},
                      LongCase{"29 seconds split inside bookkeeper, disk-backed", bookkeeperText, 4, true},
                      LongCase{"five minutes of words, four workers", toneWordsText(2, 300), 4, false},
                      LongCase{"nineteen minutes of words, four workers", toneWordsText(3, 1140), 4, false}),
    quorvel::test::NamedCase{});

} // namespace
} // namespace murmelix::tone_long_audio_test
