// The English streaming recogniser on the tone streaming set, fed as a live stream is: in 160 ms
// pieces, for each chunk size, with partial transcripts that only grow.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/AudioSource.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/SlidingWindowAsrSession.hpp"
#include "Murmelix/StreamingModelVariant.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"

namespace murmelix::tone_streaming_test {
namespace {

// About 14 s of tones: many chunks of each size, with tones cut by their boundaries.
const std::string fourteenSeconds =
    "the quick brown fox jumps over the lazy dog. is it the same? yes, it is.";

// One row of the table: the size picks both the recogniser's setting and its model folder, and the
// text is both what is spoken and what must be heard back.
struct StreamCase {
    std::string name;
    NemotronChunkSize size;
    std::string text;
};

class ToneStreamingTest : public quorvel::test::PlatformTest,
                          public ::testing::WithParamInterface<StreamCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Made after the base set-up and released before the base tear-down, so the registration's
        // life lies within the platform's.
        registration_.emplace();
        folders_ = platform::sim::installToneStreamingModels(store_.path());
    }
    void TearDown() override {
        // Without this reset the member would live until the fixture is destroyed, which is after
        // the base tear-down has run.
        registration_.reset();
        PlatformTest::TearDown();
    }
    // Relies on the installer returning its folders in the order of allCases: the position of the
    // size there is the index here, so the third size takes folders_[2]. The size must be in
    // allCases, as the index is not checked.
    std::filesystem::path folderOf(NemotronChunkSize size) const {
        const auto at =
            std::find(NemotronChunkSizes::allCases.begin(), NemotronChunkSizes::allCases.end(), size);
        return folders_[static_cast<std::size_t>(at - NemotronChunkSizes::allCases.begin())];
    }

    // The final text, and every partial transcript on the way.
    std::pair<std::string, std::vector<std::string>> streamed(NemotronChunkSize size,
                                                              const std::string& text) {
        // Each call makes its own recogniser, so a second run starts with nothing heard in the
        // first.
        StreamingNemotronAsrManager recogniser(nullptr, size);
        std::vector<std::string> partials;
        // Set before the models are loaded and audio arrives, so that the list starts with the
        // first partial.
        recogniser.setPartialTranscriptCallback(
            [&](const std::string& partial) { partials.push_back(partial); });
        recogniser.loadModels(folderOf(size));
        const auto samples = platform::sim::ToneSpeaker().speak(text).samples;
        const std::span<const float> all(samples);
        // At 16 kHz, 2560 samples are 160 ms. The last piece takes what is left: 16640 samples
        // give six full pieces and one of 1280. A 560 ms chunk is three and a half pieces, so
        // pieces and chunks do not end together.
        for (std::size_t at = 0; at < all.size(); at += 2560) {
            const auto piece = all.subspan(at, std::min<std::size_t>(2560, all.size() - at));
            // The buffer is a temporary that ends with this statement; the processing below works
            // on what appendAudio took in.
            recogniser.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, piece));
            recogniser.processBufferedAudio();
        }
        // finish runs before partials is copied, so a partial delivered while finishing is in the
        // returned list too.
        return {recogniser.finish(), partials};
    }

  private:
    std::optional<platform::sim::ToneStreamingModelRegistration> registration_;
    quorvel::test::TemporaryFolder store_;
    std::vector<std::filesystem::path> folders_;
};

// Installs no models itself: the test puts them in the default model store, where the session's
// engine looks for them.
class ToneStreamingSessionTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

  private:
    std::optional<platform::sim::ToneStreamingModelRegistration> registration_;
};

TEST_P(ToneStreamingTest, HearsTheTextExactlyWithGrowingPartials) {
    const auto& c = GetParam();
    const auto [text, partials] = streamed(c.size, c.text);
    EXPECT_EQ(text, c.text);
    // Starts at the second partial, as each is compared with the one before it. A repeated partial
    // passes, and so does a run with none or one.
    for (std::size_t k = 1; k < partials.size(); ++k)
        EXPECT_TRUE(partials[k].starts_with(partials[k - 1])) << partials[k - 1] << " → " << partials[k];
    // Speaks, loads and streams everything again, and compares with the first result, so a
    // difference between runs shows even when the first text was wrong.
    EXPECT_EQ(streamed(c.size, c.text).first, text) << "a second run hears the same";
}

// Two texts at three sizes. "hello world" lasts about 2.69 s, a little over one 2240 ms chunk but
// nearly five of 560 ms, so the short text meets few boundaries and the long one many.
INSTANTIATE_TEST_SUITE_P(
    ChunkSizes, ToneStreamingTest,
    ::testing::Values(StreamCase{"HelloWorld560", NemotronChunkSize::ms560, "hello world"},
                      StreamCase{"HelloWorld1120", NemotronChunkSize::ms1120, "hello world"},
                      StreamCase{"HelloWorld2240", NemotronChunkSize::ms2240, "hello world"},
                      StreamCase{"FourteenSeconds560", NemotronChunkSize::ms560, fourteenSeconds},
                      StreamCase{"FourteenSeconds1120", NemotronChunkSize::ms1120, fourteenSeconds},
                      StreamCase{"FourteenSeconds2240", NemotronChunkSize::ms2240, fourteenSeconds}),
    quorvel::test::NamedCase());

// The sliding-window session's Nemotron variant makes the package's recogniser over the model store:
// with the tone set installed there, it hears what the recogniser made directly hears.
TEST_F(ToneStreamingSessionTest, TheSessionsNemotronVariantHearsTheSame) {
    const std::filesystem::path store = MLModelConfigurationUtils::defaultModelsDirectory();
    // Clears the folder from the shared store however the test ends, also when the assertion below
    // returns early or the installation throws. Being declared before the session and the engine,
    // it is destroyed after them. The error_code overload keeps a failed removal from throwing out
    // of the destructor.
    struct Removal {
        std::filesystem::path folder;
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removal{store / "nemotron-streaming"};
    platform::sim::installToneStreamingModels(store);

    SlidingWindowAsrSession session(SlidingWindowAsrSession::Collaborators::standard());
    const auto engine = session.createEngine(StreamingModelVariant::nemotron1120ms, AudioSource::system);
    // Stops here on null, since the lines below dereference the engine.
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (1120ms)");
    const auto samples = platform::sim::ToneSpeaker().speak(fourteenSeconds).samples;
    const std::span<const float> all(samples);
    // The same 160 ms feeding as in the direct test, through the engine's interface; only the
    // final text is compared.
    for (std::size_t at = 0; at < all.size(); at += 2560) {
        engine->appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(
            16000, all.subspan(at, std::min<std::size_t>(2560, all.size() - at))));
        engine->processBufferedAudio();
    }
    EXPECT_EQ(engine->finish(), fourteenSeconds);
}

} // namespace
} // namespace murmelix::tone_streaming_test
