// The sliding-window recogniser's windows share 4 s with their neighbours: tone speech streamed in
// 160 ms pieces gives the batch recogniser's text, whatever falls into those stretches, for files
// of one join, of several and for speech that repeats itself.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"

namespace murmelix::sliding_window_join_test {
namespace {

// The last piece of a recording may be shorter, so the sample count need not be a multiple of
// this.
constexpr std::size_t pieceSamples = 2560; // 160 ms

struct JoinCase {
    std::string name;
    std::string text;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

// `count` texts of `shortest` to `longest` seconds, their lengths drawn from the seed.
std::vector<JoinCase> seededTexts(std::uint64_t seed, int count, double shortest, double longest) {
    std::vector<JoinCase> cases;
    std::uint64_t state = seed;
    for (int i = 0; i < count; ++i) {
        // The unsigned product wraps modulo 2^64, which is well defined, so every platform draws
        // the same lengths. Shifting by 40 keeps the top 24 bits, and dividing by 2^24 gives a
        // fraction in [0, 1), so `longest` itself is never drawn.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double seconds = shortest + (longest - shortest) * static_cast<double>(state >> 40) / (1 << 24);
        // Seed 1 yields text seeds 1000 to 1039 and seed 2 yields 2000 to 2029, so the two groups
        // share no seed as long as `count` stays at or below 1000.
        const std::uint64_t textSeed = seed * 1000 + static_cast<std::uint64_t>(i);
        // The cast truncates, so 12.37 s is named 123 tenths. The text seed keeps names apart when
        // two lengths agree.
        cases.push_back({"seed " + std::to_string(textSeed) + ", " +
                             std::to_string(static_cast<int>(seconds * 10)) + " tenths of a second",
                         quorvel::test::toneWordsText(textSeed, seconds)});
    }
    return cases;
}

// GoogleTest calls this while it registers the suite, before any fixture is set up, so nothing
// here may depend on SetUp.
std::vector<JoinCase> joinCases() {
    std::vector<JoinCase> cases = seededTexts(1, 40, 10.5, 13);
    const std::vector<JoinCase> longer = seededTexts(2, 30, 20, 60);
    cases.insert(cases.end(), longer.begin(), longer.end());
    std::string goes = "go go go";
    // Counting starts at 1 because the string already holds the first group: 61 more make 62, or
    // 186 words.
    for (int i = 1; i < 62; ++i) goes += " go go go";
    cases.push_back({"go go go 62 times", goes});
    return cases;
}

class SlidingWindowJoinTest : public quorvel::test::PlatformTest,
                              public ::testing::WithParamInterface<JoinCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        models_ = AsrModels::load(platform::sim::installToneModels(store_.path()), nullptr,
                                  AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    }
    void TearDown() override {
        // Teardown mirrors SetUp in reverse. Left to the destructor, the models and the
        // registration would outlive PlatformTest::TearDown.
        models_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    // Manager and decoder state are new for each call, so no earlier transcription can colour the
    // reference text.
    std::string batch(const std::vector<float>& samples) {
        AsrManager manager(quorvel::test::longAudioConfig(1), *models_);
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(std::span<const float>(samples), state).text;
    }

    // As the transcription tool streams: the live draft's windows, each confirmed as soon as its
    // confidence allows.
    std::string streamed(const std::vector<float>& samples) {
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::streaming();
        config.minContextForConfirmation = 0;
        SlidingWindowAsrManager manager(config);
        manager.loadModels(*models_);
        manager.startStreaming();
        const std::span<const float> all(samples);
        // 10000 samples go out as three pieces of 2560 and one of 2320; without the min the last
        // subspan would reach past the end.
        for (std::size_t at = 0; at < all.size(); at += pieceSamples)
            manager.streamAudio(platform::audio::PCMBuffer::makeMonoFloat(
                16000, all.subspan(at, std::min(pieceSamples, all.size() - at))));
        platform::dispatch::Scheduler::runUntilIdle();
        const std::string text = manager.finish();
        manager.cleanup();
        return text;
    }

  private:
    // Members are destroyed from the bottom up, so the folder outlives the models loaded from it.
    quorvel::test::TemporaryFolder store_;
    std::optional<platform::sim::ToneModelRegistration> registration_;
    std::optional<AsrModels> models_;
};

TEST_P(SlidingWindowJoinTest, StreamingGivesTheBatchText) {
    const JoinCase& c = GetParam();
    const std::vector<float> samples = platform::sim::ToneSpeaker().speak(c.text).samples;
    // The batch text is checked against the spoken text first, so two equally wrong transcripts
    // cannot pass as agreement.
    const std::string whole = batch(samples);
    EXPECT_EQ(whole, c.text);
    EXPECT_EQ(streamed(samples), whole);
}

INSTANTIATE_TEST_SUITE_P(ToneTexts, SlidingWindowJoinTest, ::testing::ValuesIn(joinCases()),
                         quorvel::test::NamedCase());

} // namespace
} // namespace murmelix::sliding_window_join_test
