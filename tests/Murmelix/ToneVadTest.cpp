#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/VadManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneVadModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::VadConfig;
using murmelix::VadManager;
using murmelix::VadResult;
using murmelix::VadSegment;
using platform::sim::SpokenText;
using platform::sim::ToneSpeaker;

constexpr std::int64_t chunk = 4096;

// Speech probabilities and segments of the tone voice-activity set, loaded offline from a store it
// was installed into, on recordings of the tone speaker.
class ToneVadTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        platform::sim::installToneVadModels(store.path() / "Models");
        murmelix::DownloadUtils::setEnforceOffline(true);
        manager_ = std::make_unique<VadManager>(VadConfig::defaultConfig(), store.path());
    }
    void TearDown() override {
        manager_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    static std::vector<float> probabilitiesOf(const std::vector<VadResult>& results) {
        std::vector<float> out;
        for (const VadResult& result : results) out.push_back(result.probability);
        return out;
    }
    std::vector<float> probabilities(const std::vector<float>& samples) {
        return probabilitiesOf(manager_->processAudioSamples(samples));
    }
    std::vector<VadSegment> segments(const std::vector<float>& samples) {
        return manager_->segmentSpeech(samples);
    }

    static SpokenText spoken(const std::string& text,
                             const platform::sim::ToneDegradations& degradations = {}) {
        return ToneSpeaker().speak(text, degradations);
    }
    // The first chunk after the last tone of the text has ended.
    static std::int64_t firstSilentChunk(const SpokenText& text) {
        const std::int64_t end = text.tones.back().startSample + ToneSpeaker::toneSamples;
        return (end + chunk - 1) / chunk;
    }
    // Two chunks of the tone of "a" at that amplitude.
    static std::vector<float> tone(double amplitude) {
        const double hertz = platform::sim::tones::alphabet()[1].frequency;
        std::vector<float> out(2 * chunk);
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n] = static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(n) / 16000));
        return out;
    }
    static std::vector<float> whiteNoise(std::size_t count, double rms) {
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0f, static_cast<float>(rms));
        std::vector<float> out(count);
        for (float& sample : out) sample = normal(random);
        return out;
    }

    quorvel::test::TemporaryFolder store;
    std::optional<platform::sim::ToneVadModelRegistration> registration_;
    std::unique_ptr<VadManager> manager_;
};

TEST_F(ToneVadTest, TonesAreSpeechTheirStateFadesAfterThemAndNoiseIsNot) {
    // "hi": silence to sample 4800, tones to 11840, silence to 16640.
    const SpokenText hi = spoken("hi");
    ASSERT_EQ(hi.samples.size(), 16640u);
    platform::sim::ToneDegradations tenDecibelsOfNoise;
    tenDecibelsOfNoise.noiseSnrDb = 10;
    struct Row {
        const char* what;
        std::vector<float> samples;
        std::vector<float> expected;
    };
    const Row rows[] = {
        {"silence", std::vector<float>(2 * chunk, 0.0f), {0, 0}},
        // Silence, two chunks with tones, then the first and second chunk after them.
        {"a text", hi.samples, {0, 1, 1, 0.5f, 0.25f}},
        {"white noise alone", whiteNoise(4 * chunk, 0.1), {0, 0, 0, 0}},
        // The third chunk holds only the end of "ß", a tone of the multilingual table alone.
        {"a text of the multilingual table",
         ToneSpeaker(platform::sim::ToneTable::multilingual).speak("\u00df").samples,
         {0, 1, 1, 0.5f}},
        // Only a chunk from -80 dBFS on (its root mean square) is heard.
        {"a tone at -83 dBFS", tone(1e-4), {0, 0}},
        {"a tone at -77 dBFS", tone(2e-4), {1, 1}},
        // Each tone chunk holds more than 100 ms of tones.
        {"a text under noise 10 dB below it",
         spoken("hi", tenDecibelsOfNoise).samples,
         {0, 1, 1, 0.5f, 0.25f}},
        {"quiet white noise after speech",
         [&] {
             std::vector<float> samples(hi.samples.begin(), hi.samples.begin() + 3 * chunk);
             const std::vector<float> quiet = whiteNoise(2 * chunk, 0.01);
             samples.insert(samples.end(), quiet.begin(), quiet.end());
             return samples;
         }(),
         {0, 1, 1, 0.5f, 0.25f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(probabilities(row.samples), row.expected);
    }
}

TEST_F(ToneVadTest, TheStateCountsTheChunksHeard) {
    const std::vector<VadResult> results = manager_->processAudioSamples(spoken("hi").samples);
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outputState.cellState[0], static_cast<float>(i + 1));
        EXPECT_EQ(results[i].outputState.hiddenState[0], results[i].probability);
    }
}

TEST_F(ToneVadTest, HelloWorldIsOneSegmentFromItsFirstToneToTheEnd) {
    const std::vector<VadSegment> found = segments(spoken("hello world").samples);
    ASSERT_EQ(found.size(), 1u);
    // The chunk at 0.256 s less 0.1 s of padding; the file ends at 2.690 s.
    EXPECT_NEAR(found[0].startTime, 0.156, 1e-9);
    EXPECT_NEAR(found[0].endTime, 2.690, 1e-9);
}

TEST_F(ToneVadTest, ATextUnderNoiseTenDecibelsBelowItStartsWhereItDoesWithoutNoise) {
    const std::string text = "is it? yes, hello world.";
    const std::vector<VadSegment> clean = segments(spoken(text).samples);
    platform::sim::ToneDegradations noisy;
    noisy.noiseSnrDb = 10;
    const std::vector<VadSegment> underNoise = segments(spoken(text, noisy).samples);
    ASSERT_EQ(clean.size(), 1u);
    ASSERT_EQ(underNoise.size(), 1u);
    EXPECT_EQ(underNoise[0].startTime, clean[0].startTime);
}

TEST_F(ToneVadTest, TwoTextsThreeSecondsApartAreTwoSegments) {
    const SpokenText first = spoken("hello world");
    const SpokenText second = spoken("the quick brown fox");
    std::vector<float> samples = first.samples;
    samples.insert(samples.end(), 3 * 16000, 0.0f);
    samples.insert(samples.end(), second.samples.begin(), second.samples.end());
    const std::vector<VadSegment> found = segments(samples);
    ASSERT_EQ(found.size(), 2u);
    // The speech ends where the first silent chunk starts; the padding adds 0.1 s.
    EXPECT_NEAR(found[0].endTime, static_cast<double>(firstSilentChunk(first) * chunk) / 16000 + 0.1, 1e-9);
    const auto secondStart =
        static_cast<std::int64_t>(first.samples.size()) + 3 * 16000 + second.tones.front().startSample;
    // The second starts at the chunk its first tone sounds in, less the padding.
    EXPECT_NEAR(found[1].startTime, static_cast<double>(secondStart / chunk * chunk) / 16000 - 0.1, 1e-9);
    EXPECT_NEAR(found[1].endTime, static_cast<double>(samples.size()) / 16000, 1e-9);
}

// A file and a buffer are converted to 16 kHz mono first: the same speech is found in each; the
// file's error passes unchanged.
TEST_F(ToneVadTest, AFileAndABufferAreHeardAsTheirSamples) {
    const SpokenText hello = spoken("hello world");
    const fs::path wav = store.path() / "hello-44k-stereo.wav";
    ToneSpeaker().writeWav("hello world", wav, 44100, 2);
    const std::vector<VadResult> fromFile = manager_->process(platform::foundation::URL::fileURL(wav));
    ASSERT_EQ(fromFile.size(), (hello.samples.size() + chunk - 1) / chunk);
    const std::vector<VadSegment> found =
        manager_->segmentSpeech(fromFile, static_cast<std::int64_t>(hello.samples.size()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].startTime, 0.156, 1e-9);

    const auto buffer = platform::audio::PCMBuffer::makeMonoFloat(16000, hello.samples);
    EXPECT_EQ(probabilitiesOf(manager_->process(*buffer)), probabilities(hello.samples));
    EXPECT_THROW(manager_->process(platform::foundation::URL::fileURL(store.path() / "absent.wav")),
                 platform::foundation::DomainError);
}

} // namespace
