/*
 * Checks how LSEENDFeatureProvider turns audio into model steps. Samples enter an audio queue,
 * whole audio chunks become mel frames normalised by a running mean, and the frames wait in a mel
 * queue until a full window can be emitted together with a slice of the decoder mask. The expected
 * counts follow from the small model description: 160 samples a hop, 20 mel frames a chunk and 23
 * frames a window. Because a prediction updates the state arrays in place, the fixture records
 * each step's inputs and resulting state before asking for the next one. The rollback and reset
 * tests compare those records for exact equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LSEENDTestModel.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/LSEENDError.hpp"
#include "Murmelix/LSEENDFeatureProvider.hpp"
#include "Murmelix/LSEENDModel.hpp"
#include "support/AudioFixture.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix {
namespace {

using test::smallLseendMetadata;

// A tone that changes over time, so frames differ from each other and from their mean.
std::vector<float> featureTone(std::int64_t count, std::int64_t offset = 0) {
    // The offset shifts time, not just the amplitude, so featureTone(7000, 6496) carries on where
    // featureTone(6496) stopped. Without it a stream fed in two parts would have a jump at the
    // seam.
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i + offset) / 16000.0;
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(2 * M_PI * (300 + 900 * t) * t) *
                                                              (0.6 + 0.4 * std::sin(7 * t)));
    }
    return out;
}

std::vector<float> arrayFloats(const platform::ml::MultiArray& array) {
    std::vector<float> out;
    for (double v : quorvel::test::valuesOf(array)) out.push_back(static_cast<float>(v));
    return out;
}

// What the model was given at each step, and the state after it.
struct StepRecord {
    std::vector<float> window, mask;
    std::int64_t warmup = 0;
    std::vector<float> state;
    // Compares element by element with no tolerance, so a replay has to reproduce each float.
    bool operator==(const StepRecord&) const = default;
};

// Joins the six state arrays in a fixed order into one vector, copying the values. The result
// stays as it was when later predictions write into the same arrays.
std::vector<float> stateFloats(const LSEENDState& s) {
    std::vector<float> out;
    for (const auto& array :
         {s.encRetKv, s.encRetScale, s.encConvCache, s.cnnWindow, s.decRetKv, s.decRetScale}) {
        const std::vector<float> values = arrayFloats(*array);
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

class LSEENDFeatureProviderTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The factory must be registered before the model is built on a bundle of the same name.
        registration.emplace(test::registerScriptedLseend(
            "lseend.mlmodelc", {smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::nullopt}));
        model = std::make_shared<LSEENDModel>(quorvel::test::makeFakeBundle(folder.path(), "lseend.mlmodelc"),
                                              platform::ml::ComputeUnits::cpuOnly);
    }
    void TearDown() override {
        // Released before the base class tears the platform down.
        registration.reset();
        PlatformTest::TearDown();
    }
    // Every step the provider can emit now, each predicted.
    std::vector<StepRecord> steps(LSEENDFeatureProvider& provider) {
        std::vector<StepRecord> out;
        while (LSEENDInput* input = provider.emitNextChunk()) {
            // The inputs are copied out before predict runs, and the state after it. The next step
            // overwrites the state arrays, so it cannot be collected at the end of the loop.
            StepRecord r{arrayFloats(*input->melFeatures()),
                         arrayFloats(*input->decoderMask()),
                         input->warmupFrames(),
                         {}};
            model->predict(*input);
            r.state = stateFloats(input->state());
            out.push_back(std::move(r));
        }
        return out;
    }

    quorvel::test::TemporaryFolder folder;
    std::optional<platform::ml::ScopedModelRegistration> registration;
    std::shared_ptr<LSEENDModel> model;
};

TEST_F(LSEENDFeatureProviderTest, ANewProviderHoldsOnlyItsLeftContexts) {
    LSEENDFeatureProvider provider(smallLseendMetadata());
    // Half a transform of zeros, 512 / 2, stands before the first sample.
    EXPECT_EQ(provider.audioQueue().unread().size(), 256u);  // nFFT / 2
    EXPECT_EQ(provider.melQueue().unread().size(), 2u * 8u); // contextSize frames of 8 bands
    // Named copies of the queues, so the buffers the loops walk over stay alive.
    const StreamingChunkQueue audio = provider.audioQueue(), mel = provider.melQueue();
    for (float v : audio.buffer()) EXPECT_EQ(v, 0.0f);
    for (float v : mel.buffer()) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    // convDelay zeros followed by chunkSize ones: 3 + 10 = 13 entries.
    EXPECT_EQ(provider.decoderMask(), (std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Silence for the right context and for the decoder's delay in mel frames, 2 + 3 × 2 = 8 hops,
    // plus half a transform: 1280 + 256 = 1536 samples.
    EXPECT_EQ(provider.flushSampleCount(), (2 + 3 * 2) * 160 + 256);
    EXPECT_EQ(provider.converter().targetFormat().sampleRate(), 16000.0);
}

TEST_F(LSEENDFeatureProviderTest, TheFirstStepWaitsForItsWholeMelWindow) {
    struct Row {
        const char* what;
        std::int64_t contextSize, subsampling, chunkSize;
        std::int64_t firstStepSamples; // no step one sample earlier
    };
    // hop × subsampling × chunk + nFFT / 2 − hop samples make the first audio chunk; with
    // contextSize + 1 > subsampling its frames do not fill the window's right context.
    for (const Row& row : {Row{"right context 0", 1, 2, 10, 3296}, Row{"right context −2", 7, 10, 1, 1696},
                           Row{"right context 1", 2, 2, 10, 3296 + 3200}}) {
        SCOPED_TRACE(row.what);
        LSEENDMetadata m = smallLseendMetadata();
        m.contextSize = row.contextSize;
        m.subsampling = row.subsampling;
        m.chunkSize = row.chunkSize;
        LSEENDFeatureProvider provider(m);
        const std::vector<float> audio = featureTone(row.firstStepSamples);
        // Everything but the last sample must give no step, and that one sample must then release
        // it. This pins the threshold from both sides.
        provider.enqueueAudio(std::span(audio).first(audio.size() - 1));
        EXPECT_EQ(provider.emitNextChunk(), nullptr);
        provider.enqueueAudio(std::span(audio).last(1));
        LSEENDInput* input = provider.emitNextChunk();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->melFeatures()->count(), m.melFrames() * m.nMels);
    }
}

TEST_F(LSEENDFeatureProviderTest, SamplesAtTheModelRateOrWithoutOneAreQueuedBitForBit) {
    // Values that arithmetic or a conversion could alter: a negative zero, a subnormal, a NaN and
    // a sample beyond full scale.
    const std::vector<float> odd = {-0.0f, 1e-40f, std::numeric_limits<float>::quiet_NaN(),
                                    0.3f,  -1.5f,  7e-30f};
    for (const std::optional<double> givenRate : {std::optional<double>(), std::optional<double>(16000.0)}) {
        LSEENDFeatureProvider provider(smallLseendMetadata());
        provider.enqueueAudio(odd, givenRate);
        const StreamingChunkQueue audio = provider.audioQueue();
        const std::span<const float> unread = audio.unread();
        ASSERT_EQ(unread.size(), 256u + odd.size());
        // Bytes are compared because == would treat −0 and 0 as equal and a NaN as different from
        // itself.
        EXPECT_EQ(std::memcmp(unread.data() + 256, odd.data(), odd.size() * sizeof(float)), 0);
    }
    LSEENDFeatureProvider provider(smallLseendMetadata());
    provider.enqueueAudio(std::vector<float>{}, 8000.0);
    // An empty buffer at a foreign rate adds nothing, so the 256 zeros of context are still the
    // whole queue.
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 256);
    const std::vector<float> narrow =
        quorvel::test::audio::samples(quorvel::test::audio::sine(440, 8000), 800);
    provider.enqueueAudio(narrow, 8000.0);
    // Going from 8000 to 16000 Hz doubles the 800 samples.
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 256 + 1600);
}

TEST_F(LSEENDFeatureProviderTest, DrainingPadsToAWholeChunkAndFlushTurnsEverySampleIntoFrames) {
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{5000}, std::int64_t{3296}}) {
        SCOPED_TRACE(count);
        LSEENDFeatureProvider provider(smallLseendMetadata());
        provider.enqueueAudio(featureTone(count));
        provider.drainRightContextWithSilence(true);
        const StreamingChunkQueue audio = provider.audioQueue();
        // What remains beyond the overlap must be a whole number of chunks, here none, because the
        // drain pads the last chunk with zeros and then consumes it.
        EXPECT_EQ((audio.unreadFloats() - audio.contextFloats()) % audio.chunkFloats(), 0);
        EXPECT_FALSE(audio.hasChunk());
        // Every sample and the drain's silence reached the mel queue: a frame per hop.
        const std::int64_t queued = 256 + count + provider.flushSampleCount();
        const std::int64_t frames = provider.cmnCount();
        // The 20 × n frames need 3200 × n + 352 samples, where 352 is the overlap 512 − 160. For
        // 5000 samples, 6792 are queued: 60 frames cover 9952, enough, while 40 frames cover 6752,
        // too few. The pair of checks therefore demands the smallest sufficient number of chunks.
        EXPECT_GE(frames * 160 + 352, queued);
        EXPECT_LT((frames - 20) * 160 + 352, queued);
        EXPECT_EQ(provider.melQueue().unreadFloats(), (2 + frames) * 8);
    }
    LSEENDFeatureProvider lazy(smallLseendMetadata());
    lazy.enqueueAudio(featureTone(5000));
    lazy.drainRightContextWithSilence(false);
    // With false, the padded samples stay in the audio queue and no frame is made yet, so the
    // running mean has counted nothing.
    EXPECT_EQ(lazy.cmnCount(), 0);
    EXPECT_EQ(lazy.audioQueue().readyChunks(), 3); // 256 + 5000 + 1536 samples, padded to 3 chunks
}

TEST_F(LSEENDFeatureProviderTest, FramesAreLog10MelNormalisedByTheRunningMean) {
    const LSEENDMetadata m = smallLseendMetadata();
    LSEENDFeatureProvider provider(m);
    const std::vector<float> audio = featureTone(3296 + 3200);
    // The last argument makes the frames at once instead of on the next emit, which is why the
    // count can be checked without taking a step.
    provider.enqueueAudio(audio, std::nullopt, true);
    ASSERT_EQ(provider.cmnCount(), 40);

    // The same front end by hand: periodic Hann, no pre-emphasis, ln(max(e, 1e-10)).
    AudioMelSpectrogram mel(16000, 8, 512, 160, 400, 0.0f, 1, 1e-10f,
                            AudioMelSpectrogram::LogFloorMode::clamped, true);
    std::vector<float> padded(256, 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    // 256 + 6496 is already 6752, the same as 6400 + 352, so the resize keeps the length that 40
    // frames need.
    padded.resize(256 + 6400 - 160 + 256, 0.0f);
    const auto raw = mel.computeFlatTransposed(std::span(padded).first(6400 + 352), 0.0f,
                                               AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    ASSERT_EQ(raw.melLength, 40);
    const StreamingChunkQueue melQueue = provider.melQueue();
    const std::span<const float> queued = melQueue.unread();
    std::vector<double> mean(8, 0.0);
    for (int f = 0; f < 40; ++f)
        for (int b = 0; b < 8; ++b) {
            // The front end gives natural logarithms, and the factor 1 / ln 10 turns them into
            // log10.
            const double x = raw.mel[static_cast<std::size_t>(f * 8 + b)] * 0.43429446;
            // The mean takes in the current frame before it is subtracted. For values 2 and then 4
            // the mean goes 2, 3 and the outputs are 0 and 1. Subtracting first would change each
            // frame, beginning with the zero expected for frame 0.
            mean[static_cast<std::size_t>(b)] += (x - mean[static_cast<std::size_t>(b)]) / (f + 1);
            // Skips the 2 context frames at the front of the mel queue.
            const float got = queued[static_cast<std::size_t>((2 + f) * 8 + b)];
            if (f == 0)
                EXPECT_EQ(got, 0.0f) << b; // the first frame is its own mean
            else
                EXPECT_NEAR(got, x - mean[static_cast<std::size_t>(b)], 1e-4) << f << " " << b;
        }
    for (int b = 0; b < 8; ++b)
        EXPECT_NEAR(provider.cmnMean()[static_cast<std::size_t>(b)], mean[static_cast<std::size_t>(b)], 1e-4);

    // Silence sits on the floor: log10(1e-10) in every band.
    LSEENDFeatureProvider quiet(m);
    quiet.enqueueAudio(std::vector<float>(3296, 0.0f), std::nullopt, true);
    for (float v : quiet.cmnMean()) EXPECT_NEAR(v, -10.0f, 1e-4f);
}

TEST_F(LSEENDFeatureProviderTest, MaskWindowsSlideToTheEndOfTheMask) {
    struct Row {
        std::int64_t convDelay;
        std::vector<std::int64_t> warmups;
        std::vector<std::vector<float>> masks;
    };
    const std::vector<float> ones(10, 1.0f), zeros(10, 0.0f);
    // The mask is convDelay zeros and then 10 ones, read in windows of 10. With a delay of 25 it
    // has 35 entries and the windows start at 0, 10, 20 and 25: the last start is held at 35 − 10,
    // so the stream goes on with ones.
    const std::vector<Row> rows = {
        {3, {3, 0, 0, 0}, {{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, ones, ones, ones}},
        {25, {10, 10, 5, 0}, {zeros, zeros, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, ones}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.convDelay);
        LSEENDMetadata m = smallLseendMetadata();
        m.convDelay = row.convDelay;
        LSEENDFeatureProvider provider(m);
        // Five audio chunks give 100 frames and 102 with the left context. Four windows use 23 + 3
        // × 20 = 83, and a fifth would need 103.
        provider.enqueueAudio(featureTone(3296 + 4 * 3200));
        std::vector<std::int64_t> warmups;
        std::vector<std::vector<float>> masks, windows;
        while (LSEENDInput* input = provider.emitNextChunk()) {
            warmups.push_back(input->warmupFrames());
            masks.push_back(arrayFloats(*input->decoderMask()));
            windows.push_back(arrayFloats(*input->melFeatures()));
        }
        EXPECT_EQ(warmups, row.warmups);
        EXPECT_EQ(masks, row.masks);
        // Consecutive windows share 2 × contextSize + 1 − subsampling = 3 frames.
        for (std::size_t k = 1; k < windows.size(); ++k)
            EXPECT_EQ(std::vector<float>(windows[k].begin(), windows[k].begin() + 24),
                      std::vector<float>(windows[k - 1].end() - 24, windows[k - 1].end()));
    }
}

TEST_F(LSEENDFeatureProviderTest, ARollbackReplaysTheSameStepsAndASnapshotStaysAsTaken) {
    LSEENDFeatureProvider provider(smallLseendMetadata());
    provider.enqueueAudio(featureTone(6496));
    ASSERT_EQ(steps(provider).size(), 1u);
    const LSEENDFeatureProvider::Snapshot snapshot = provider.takeSnapshot();
    // Shares its arrays with the provider, unlike the snapshot. This makes the check for unchanged
    // array identity below possible.
    const LSEENDState live = provider.state();

    const std::vector<float> more = featureTone(7000, 6496);
    provider.enqueueAudio(more);
    const std::vector<StepRecord> first = steps(provider);
    // 13496 samples in total allow three steps, and one was taken before the snapshot.
    ASSERT_EQ(first.size(), 2u);

    provider.rollback(snapshot, false);
    provider.enqueueAudio(more);
    EXPECT_EQ(steps(provider), first);

    // Again from the same snapshot: its state is still the one taken, and the arrays stay live.
    provider.rollback(snapshot, false);
    EXPECT_EQ(stateFloats(provider.state()), stateFloats(snapshot.state));
    // The rollback writes the old values into the existing arrays. Inputs and output backings
    // bound to those arrays remain valid.
    EXPECT_EQ(provider.state().encRetKv, live.encRetKv);
    provider.enqueueAudio(more);
    EXPECT_EQ(steps(provider), first);

    // Keeping the state: the audio goes back, the model's state stays where the steps left it.
    const std::vector<float> later = stateFloats(provider.state());
    // The second argument keeps the model's state. Audio, mean count and mask position still go
    // back, so the two sides are restored independently.
    provider.rollback(snapshot, true);
    EXPECT_EQ(stateFloats(provider.state()), later);
    EXPECT_EQ(provider.cmnCount(), snapshot.cmnCount);
    EXPECT_EQ(provider.audioQueue().buffer(), snapshot.audioQueue.buffer());
    EXPECT_EQ(provider.decoderMaskEnd(), snapshot.decoderMaskEnd);

    // A provider restored from the snapshot continues as the original did.
    LSEENDFeatureProvider restored(smallLseendMetadata(), &snapshot);
    restored.enqueueAudio(more);
    EXPECT_EQ(steps(restored), first);
}

TEST_F(LSEENDFeatureProviderTest, AResetReproducesAFirstRunExactly) {
    LSEENDFeatureProvider provider(smallLseendMetadata());
    const std::vector<float> audio = featureTone(12000);
    // Goes through both ways of queueing, at once and deferred, and then drains. 12000 samples,
    // the 256 of context and 1536 of silence pad to five chunks, which is four steps.
    auto run = [&] {
        provider.enqueueAudio(std::span(audio).first(5000), std::nullopt, true);
        provider.enqueueAudio(std::span(audio).subspan(5000));
        provider.drainRightContextWithSilence(true);
        return steps(provider);
    };
    const std::vector<StepRecord> first = run();
    ASSERT_EQ(first.size(), 4u);
    provider.reset();
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 256);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 16);
    EXPECT_EQ(provider.cmnCount(), 0);
    // The state must be zero again. The network continues from it, so leftover values would make
    // the second run differ from the first.
    for (float v : stateFloats(provider.state())) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(run(), first);
}

TEST_F(LSEENDFeatureProviderTest, AFileIsDecodedAndTurnedIntoFrames) {
    const auto path = folder.path() / "talk.wav";
    quorvel::test::audio::writeWav(path, 16000, 1, 3296, quorvel::test::audio::sine(440, 16000),
                                   platform::audio::CommonFormat::pcmFormatFloat32);
    LSEENDFeatureProvider provider(smallLseendMetadata());
    EXPECT_EQ(provider.enqueueAudioFile(path), 3296);
    EXPECT_EQ(provider.cmnCount(), 20);
    // A failed read must leave the frames and the queue as the good file left them, which the next
    // two lines check.
    EXPECT_ANY_THROW(provider.enqueueAudioFile(folder.path() / "missing.wav"));
    EXPECT_EQ(provider.cmnCount(), 20);
    // One chunk of 3200 was consumed, and the 352 samples of overlap wait for the next frames.
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 256 + 3296 - 3200);
}

} // namespace
} // namespace murmelix
