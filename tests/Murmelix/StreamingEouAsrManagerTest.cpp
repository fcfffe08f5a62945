/*
 * Drives the streaming recogniser with scripted models and checks both what reaches the encoder
 * and what comes out: chunk boundaries, padding, token times, callbacks, failures, reset and
 * loading. A test builds EouModels, loads a manager from its folder, scripts tokens by run and
 * frame, and then feeds samples. The script records the mels and cache lengths it was given, and
 * the mels are compared with ones computed here from the same audio. At ms160 a chunk is 2560
 * samples and advances by 1280, or 80 ms, which explains many of the numbers below.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/OfflineError.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/EouModels.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::streaming_eou_test {
namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::TemporaryFolder;
using quorvel::test::thrown;

using namespace quorvel::test::eou;

// Wraps the samples as 16 kHz mono float audio. The buffer is made with room for all samples, but
// its frame length is set separately, after the copy, to say how many frames are valid.
std::shared_ptr<platform::audio::PCMBuffer> bufferOf(const std::vector<float>& samples) {
    const auto format =
        platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<std::uint32_t>(samples.size()));
    std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// The mel of samples [start, start + length) of the audio, zeros past its end, as the model gets it:
// a front end of its own, each chunk pre-emphasised from 0.
std::vector<float> expectedMel(const std::vector<float>& audio, std::size_t start, std::size_t length) {
    std::vector<float> chunk(length, 0.0f);
    for (std::size_t i = 0; i < length && start + i < audio.size(); ++i) chunk[i] = audio[start + i];
    // These settings have to agree with the front end of the manager, because the tests compare
    // the mel values for exact equality. With a hop of 160, a chunk of 2560 samples gives 2560 /
    // 160 + 1 = 17 frames.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    return mel.computeFlat(chunk, 0.0f).mel;
}

class StreamingEouAsrManagerTest : public quorvel::test::PlatformTest {};

// Loads straight from the folder of the scripted models, so no model store or download is
// involved. The size given here has to be the one the models were built for.
std::unique_ptr<StreamingEouAsrManager> loaded(const EouModels& models, StreamingChunkSize size,
                                               int debounceMs = 1280, bool debug = false) {
    auto manager = std::make_unique<StreamingEouAsrManager>(nullptr, size, debounceMs, debug);
    manager->loadModels(models.folder());
    return manager;
}

// Returns the kind of the ASRError that the call threw, or nothing if there was none, so one
// comparison checks both that it failed and how.
std::optional<ASRErrorKind> asrErrorOf(const std::function<void()>& call) {
    const auto error = thrown<ASRError>(call);
    return error ? std::optional(error->kind()) : std::nullopt;
}

TEST_F(StreamingEouAsrManagerTest, CutsOverlappingChunksAndFinishPadsTheRest) {
    struct Case {
        const char* name;
        StreamingChunkSize size;
        std::size_t samples;
        std::vector<std::size_t> chunkStarts;
        std::optional<std::size_t> finishChunkStart; // none: finish decodes nothing
        bool appendOnly = false;                     // finish is the first to decode
    };
    // At ms160 the starts are 1280 apart, so neighbouring chunks share half their samples. At
    // ms1280 they are 20480 apart, the full chunk length, so 40960 samples leave nothing for
    // finish. At ms320 the third start, 10240, has only 5760 samples behind it, too few for a
    // chunk until finish pads them.
    const Case cases[] = {
        // 1440 left after the second chunk: finish pads them with 1120 zeros.
        {"ms160", StreamingChunkSize::ms160, 4000, {0, 1280}, 2560},
        {"ms320", StreamingChunkSize::ms320, 16000, {0, 5120}, 10240},
        {"ms1280, an exact multiple", StreamingChunkSize::ms1280, 40960, {0, 20480}, std::nullopt},
        {"fewer than one chunk", StreamingChunkSize::ms160, 2559, {}, 0},
        // Appended only: finish decodes the complete chunks before it pads, as processing would.
        {"ms160 appended only", StreamingChunkSize::ms160, 4000, {0, 1280}, 2560, true},
        {"ms1280 appended only", StreamingChunkSize::ms1280, 40960, {0, 20480}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EouModels models(c.size);
        auto manager = loaded(models, c.size);
        const std::vector<float> audio = chirp(c.samples);
        const auto chunk = static_cast<std::size_t>(chunkSamples(c.size));

        if (c.appendOnly) {
            manager->appendAudio(*bufferOf(audio));
            // Appending alone must not run the encoder; the decoding is left to finish.
            EXPECT_EQ(models.script->runs(), 0);
        } else {
            EXPECT_EQ(manager->process(*bufferOf(audio)), "");
            EXPECT_EQ(models.script->runs(), static_cast<int>(c.chunkStarts.size()));
        }

        manager->finish();
        // The padded remainder counts as one more run, and only where the case expects one.
        const std::size_t afterFinish = c.chunkStarts.size() + (c.finishChunkStart ? 1 : 0);
        ASSERT_EQ(models.script->runs(), static_cast<int>(afterFinish));
        for (std::size_t i = 0; i < c.chunkStarts.size(); ++i)
            EXPECT_EQ(models.script->mels[i], expectedMel(audio, c.chunkStarts[i], chunk)) << "chunk " << i;
        if (c.finishChunkStart) {
            EXPECT_EQ(models.script->mels.back(), expectedMel(audio, *c.finishChunkStart, chunk));
        }
        // The padded last chunk reports the full frame count too, not just the frames that hold
        // real audio.
        for (const int length : models.script->lengths) EXPECT_EQ(length, melFrames(c.size));

        manager->finish(); // the buffer was emptied
        EXPECT_EQ(models.script->runs(), static_cast<int>(afterFinish));
    }
}

TEST_F(StreamingEouAsrManagerTest, AFailingChunkStaysBufferedAndAddsNoToken) {
    struct Case {
        const char* name;
        bool encoderThrows; // otherwise the encoder leaves out its output
    };
    for (const Case c : {Case{"encoder failure", true}, Case{"missing encoder output", false}}) {
        SCOPED_TRACE(c.name);
        EouModels models(StreamingChunkSize::ms160);
        auto manager = loaded(models, StreamingChunkSize::ms160);
        // Runs 0 and 1 both have a word, so the retry yields text whichever of the two the script
        // counts it as. That is also why the final check asks for some text and not for a
        // particular word.
        models.script->tokenAt(0, 0, hello);
        models.script->tokenAt(1, 0, world);
        const std::vector<float> audio = chirp(2560);
        if (c.encoderThrows) {
            // Just one prediction fails, so the retry below reaches a working encoder.
            platform::ml::ModelRuntime::shared().failNextPredictions("streaming_encoder.mlmodelc", 1);
            EXPECT_THROW(manager->process(*bufferOf(audio)), platform::ml::ModelError);
        } else {
            models.script->omitEncodedOutput = true;
            const auto error = thrown<ASRError>([&] { manager->process(*bufferOf(audio)); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
            EXPECT_EQ(error->message(), "Missing encoder output");
            models.script->omitEncodedOutput = false;
        }
        EXPECT_EQ(manager->getPartialTranscript(), "");
        EXPECT_TRUE(manager->getTokenTimestampsMs().empty());

        // The same samples are decoded again.
        manager->processBufferedAudio();
        // Had the failed attempt moved on by its 1280 samples, only 1280 would be left, too few
        // for a chunk, and the retry would not run.
        EXPECT_EQ(models.script->mels.back(), expectedMel(audio, 0, 2560));
        EXPECT_FALSE(manager->getPartialTranscript().empty());
    }
}

TEST_F(StreamingEouAsrManagerTest, TokenTimesCountTheDecodedFramesOfEveryChunk) {
    struct Case {
        const char* name;
        StreamingChunkSize size;
        int frameOneOfChunkFourMs;
    };
    // The expected time is three chunk advances plus one frame: 3 × 80 + 40 = 280 ms, 3 × 320 + 80
    // = 1040 ms and 3 × 1280 + 80 = 3920 ms. A frame therefore stands for 40 ms at ms160 and for
    // 80 ms at the two larger sizes.
    for (const Case& c :
         {Case{"ms160", StreamingChunkSize::ms160, 280}, Case{"ms320", StreamingChunkSize::ms320, 1040},
          Case{"ms1280", StreamingChunkSize::ms1280, 3920}}) {
        SCOPED_TRACE(c.name);
        EouModels models(c.size);
        auto manager = loaded(models, c.size);
        // An id without a vocabulary entry keeps its time and shows up as a raw token, but adds
        // nothing to the transcript.
        models.script->tokenAt(0, 0, unknownId);
        models.script->tokenAt(3, 1, hello);
        // One chunk and three advances make exactly four chunks, so run 3 is the last.
        manager->process(
            *bufferOf(chirp(static_cast<std::size_t>(chunkSamples(c.size) + 3 * shiftSamples(c.size)))));

        EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<int>{0, c.frameOneOfChunkFourMs}));
        EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"<id:900>", "▁hello"}));
        EXPECT_EQ(manager->getPartialTranscript(), "hello");
    }
}

TEST_F(StreamingEouAsrManagerTest, ThePartialCallbackGetsTheWholeTranscriptAfterChunksWithText) {
    EouModels models(StreamingChunkSize::ms160);
    auto manager = loaded(models, StreamingChunkSize::ms160);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    models.script->tokenAt(0, 0, hello);
    models.script->tokenAt(0, 1, world);
    models.script->tokenAt(1, 0, eou);
    models.script->tokenAt(3, 1, again);

    // Four chunks lead to two calls. Chunk 0 has two words but reports once, chunk 1 has only the
    // end of utterance, and chunk 2 has no token. The 1280 samples left over are padded by finish
    // and add no text.
    manager->process(*bufferOf(chirp(2560 + 3 * 1280)));

    EXPECT_EQ(partials, (std::vector<std::string>{"hello world", "hello world again"}));
    EXPECT_EQ(manager->finish(), "hello world again");
}

// One chunk of 80 ms at a time; the chunk after which the end of utterance stood confirmed, if any.
struct DebounceRun {
    // Counted from 0 and set only once, at the first chunk where the manager reports the end of
    // utterance.
    std::optional<int> confirmedAfter;
    std::vector<std::string> callbacks;
};

// The first 1280 zeros are half a chunk and decode nothing. From then on, each further 1280
// completes one chunk together with the 1280 kept from before, so chunk n of the loop is the n-th
// run of this stream, counted from 0.
DebounceRun runChunks(StreamingEouAsrManager& manager, int chunks) {
    DebounceRun run;
    manager.setEouCallback([&run](const std::string& text) { run.callbacks.push_back(text); });
    manager.process(*bufferOf(std::vector<float>(1280, 0.0f)));
    for (int chunk = 0; chunk < chunks; ++chunk) {
        manager.process(*bufferOf(std::vector<float>(1280, 0.0f)));
        if (manager.eouDetected() && !run.confirmedAfter) run.confirmedAfter = chunk;
    }
    return run;
}

TEST_F(StreamingEouAsrManagerTest, TheEndOfUtteranceIsConfirmedAfterTheDebounceOfCandidateChunks) {
    struct Case {
        const char* name;
        int debounceMs;
        int chunks;
        std::vector<int> textChunks; // every other chunk reports the end of utterance only
        std::optional<int> confirmedAfter;
        int confirmedAtMs;
    };
    // Confirmation needs the debounce to pass after the first candidate: 1280 / 80 = 16 more
    // chunks. Candidates from chunk 0 confirm at 16, which is the 17th, so 16 candidates are not
    // enough. Text in chunks 0 to 2 moves the first candidate to 3 and the confirmation to 3 + 16
    // = 19. Text at chunk 10 discards the count so far, and 11 + 16 = 27. The time is the end of
    // the confirming chunk, such as (16 + 1) × 80 = 1360 ms.
    const Case cases[] = {
        {"16 candidates", 1280, 16, {}, std::nullopt, 0},
        {"the 17th candidate", 1280, 17, {}, 16, 1360},
        {"after 20 chunks", 1280, 20, {0, 1, 2}, 19, 1600},
        {"text restarts the count", 1280, 30, {10}, 27, 2240},
        {"no debounce", 0, 3, {0}, 1, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EouModels models(StreamingChunkSize::ms160);
        auto manager = loaded(models, StreamingChunkSize::ms160, c.debounceMs);
        for (int chunk = 0; chunk < c.chunks; ++chunk) {
            const bool text =
                std::find(c.textChunks.begin(), c.textChunks.end(), chunk) != c.textChunks.end();
            models.script->tokenAt(chunk, 0, text ? hello : eou);
            if (text) models.script->tokenAt(chunk, 1, eou); // text and the token together: no candidate
        }
        // Recording starts after the load, so that anything logged while loading stays out of the
        // exact comparison below.
        LogRecorder log("StreamingEOU");

        const DebounceRun run = runChunks(*manager, c.chunks);

        EXPECT_EQ(run.confirmedAfter, c.confirmedAfter);
        if (c.confirmedAfter) {
            const std::string line = "EOU confirmed at chunk " + std::to_string(*c.confirmedAfter) +
                                     " after " + std::to_string(c.debounceMs) + "ms silence";
            EXPECT_EQ(log.logged(LogType::info), std::vector<std::string>{line});
            EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<int>{c.confirmedAtMs});
            // The final transcript can stand for the text passed to the callback because no case
            // has text after its confirming chunk.
            const std::string said = c.textChunks.empty() ? "" : manager->getPartialTranscript();
            EXPECT_EQ(run.callbacks, std::vector<std::string>{said});
        } else {
            EXPECT_TRUE(manager->getEouTimestampsMs().empty());
            EXPECT_TRUE(run.callbacks.empty());
        }
    }
}

TEST_F(StreamingEouAsrManagerTest, OneEndOfUtterancePerStreamUntilReset) {
    EouModels models(StreamingChunkSize::ms160);
    auto manager = loaded(models, StreamingChunkSize::ms160, 0);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    models.script->tokenAt(0, 0, eou);
    models.script->tokenAt(1, 0, hello);
    models.script->tokenAt(2, 0, eou);

    EXPECT_EQ(runChunks(*manager, 3).callbacks.size(), 1u); // chunk 0 confirms; chunk 2 changes nothing
    EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<int>{80});
    // The cache length grows by one with each run, which shows that the encoder state is carried
    // from chunk to chunk.
    EXPECT_EQ(models.script->cacheLengthsSeen, (std::vector<int>{0, 1, 2}));

    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(manager->getEouTimestampsMs().empty());
    // The script goes on counting runs across the reset: the first stream used runs 0 to 2, so the
    // new stream begins with run 3.
    models.script->tokenAt(3, 0, eou);
    const DebounceRun second = runChunks(*manager, 1); // one chunk of the new stream
    EXPECT_EQ(second.callbacks, std::vector<std::string>{""});
    // Fresh encoder caches and counters: the new stream's first chunk is at 80 ms again.
    EXPECT_EQ(models.script->cacheLengthsSeen.back(), 0);
    EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<int>{80});
    EXPECT_EQ(partials, std::vector<std::string>{"hello"}); // the callback stayed installed
}

TEST_F(StreamingEouAsrManagerTest, AResetThatCannotRecreateTheStatesDropsTheOldOnes) {
    EouModels models(StreamingChunkSize::ms160);
    FailingStatesManager manager;
    manager.loadModels(models.folder());
    manager.process(*bufferOf(chirp(2560)));
    LogRecorder log("StreamingEOU");

    // Set only after loading and one decoded chunk, so that there are old states to drop. The
    // reset itself does not throw; it logs the error, and the next process call fails instead of
    // decoding with stale states.
    manager.failing = true;
    manager.reset();

    EXPECT_EQ(log.logged(LogType::error), std::vector<std::string>{"Failed to reset states: std::bad_alloc"});
    EXPECT_EQ(asrErrorOf([&] { manager.process(*bufferOf(chirp(2560))); }), ASRErrorKind::notInitialized);
    EXPECT_EQ(models.script->runs(), 1);
}

TEST_F(StreamingEouAsrManagerTest, WithoutModelsNothingDecodes) {
    EouModels models(StreamingChunkSize::ms160);
    StreamingEouAsrManager manager(nullptr, StreamingChunkSize::ms160, 1280, false);
    // An empty buffer gives an empty transcript even without models, since there is nothing to
    // decode.
    EXPECT_EQ(manager.finish(), "");
    // The samples are buffered before the missing models are noticed, which is why the next finish
    // has something to fail on.
    EXPECT_EQ(asrErrorOf([&] { manager.process(*bufferOf(chirp(2560))); }), ASRErrorKind::notInitialized);
    // Still buffered: finish pads and fails the same way.
    EXPECT_EQ(asrErrorOf([&] { manager.finish(); }), ASRErrorKind::notInitialized);

    manager.loadModels(models.folder()); // a load empties the buffer
    models.script->tokenAt(0, 0, hello);
    manager.process(*bufferOf(chirp(2560)));
    EXPECT_EQ(manager.finish(), "hello");
    // The first finish also cleared the transcript, so the second starts from nothing.
    EXPECT_EQ(manager.finish(), "");

    LogRecorder log("StreamingEOU");
    manager.cleanup();
    EXPECT_EQ(log.logged(LogType::info),
              std::vector<std::string>{"StreamingEouAsrManager resources cleaned up"});
    EXPECT_EQ(asrErrorOf([&] { manager.process(*bufferOf(chirp(2560))); }), ASRErrorKind::notInitialized);
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST_F(StreamingEouAsrManagerTest, InjectedSilenceIsBufferedWithoutDecoding) {
    EouModels models(StreamingChunkSize::ms160);
    auto manager = loaded(models, StreamingChunkSize::ms160);
    manager->injectSilence(0.5);
    // Negative and NaN durations add no samples; otherwise the run count and the remainder checked
    // below would change.
    manager->injectSilence(-1);
    manager->injectSilence(std::nan(""));
    EXPECT_EQ(models.script->runs(), 0);

    // 8000 zeros and 160 samples: five chunks, then 1600 zeros and the 160 samples are left.
    const std::vector<float> tail = chirp(160);
    manager->appendAudio(*bufferOf(tail));
    manager->processBufferedAudio();
    EXPECT_EQ(models.script->runs(), 5);
    manager->finish();
    // 8160 − 5 × 1280 = 1760 samples remain, and finish pads them with 800 zeros. Rebuilding the
    // remainder here also checks that the appended samples follow directly after the silence.
    std::vector<float> rest(1600, 0.0f);
    rest.insert(rest.end(), tail.begin(), tail.end());
    EXPECT_EQ(models.script->mels.back(), expectedMel(rest, 0, 2560));
}

TEST_F(StreamingEouAsrManagerTest, LoadsFromTheModelStoreWhenTheFolderIsComplete) {
    EouModels models(StreamingChunkSize::ms160);
    LogRecorder log("StreamingEOU");
    StreamingEouAsrManager manager(nullptr, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(models.base(), nullptr, {});
    EXPECT_EQ(log.logged(LogType::info)[1],
              "Using cached Parakeet EOU models at " + models.folder().string());
    models.script->tokenAt(0, 0, hello);
    manager.process(*bufferOf(chirp(2560)));
    EXPECT_EQ(manager.getPartialTranscript(), "hello");

    // An incomplete folder is downloaded, which offline mode refuses.
    std::filesystem::remove(models.folder() / "vocab.json");
    // The switch belongs to DownloadUtils and not to this manager, so it is turned off again right
    // after the check; left on, it would also affect later downloads in the same process.
    DownloadUtils::setEnforceOffline(true);
    EXPECT_TRUE(thrown<DownloadUtils::OfflineError>([&] { manager.loadModels(models.base(), nullptr, {}); }));
    DownloadUtils::setEnforceOffline(false);
    // The message is logged before the download is attempted, so it is there although the attempt
    // was refused.
    EXPECT_EQ(log.logged(LogType::info).back(),
              "Downloading Parakeet EOU models to " + models.base().string() + "...");
}

TEST_F(StreamingEouAsrManagerTest, SavesTheMelFeaturesOfEveryChunk) {
    EouModels models(StreamingChunkSize::ms160);
    auto manager = loaded(models, StreamingChunkSize::ms160, 1280, true);
    const std::vector<float> audio = chirp(2560);
    manager->process(*bufferOf(audio));
    const TemporaryFolder out;
    const auto file = out.path() / "features.json";
    LogRecorder log("StreamingEOU");

    manager->saveDebugFeatures(file);

    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n  "), std::string::npos); // pretty-printed
    const nlohmann::json json = nlohmann::json::parse(text);
    // 128 mel bands times the 17 frames of one 2560-sample chunk, 2176 values in all.
    EXPECT_EQ(json.at("count"), 128 * 17);
    EXPECT_EQ(json.at("mel_features").get<std::vector<float>>(), expectedMel(audio, 0, 2560));
    EXPECT_EQ(log.logged(LogType::info),
              std::vector<std::string>{"Dumped 2176 features to " + file.string()});
    // A missing parent folder is not created; the save throws.
    EXPECT_ANY_THROW(manager->saveDebugFeatures(out.path() / "missing" / "features.json"));
}

TEST_F(StreamingEouAsrManagerTest, DisplayNamesGiveTheChunkDuration) {
    EXPECT_EQ(StreamingEouAsrManager(nullptr, StreamingChunkSize::ms160, 0, false).displayName(),
              "Parakeet EOU 120M (160ms)");
    // The name shows how long a chunk is, not how far it advances: ms320 moves on by 320 ms but is
    // listed with 630 ms.
    EXPECT_EQ(StreamingEouAsrManager(nullptr, StreamingChunkSize::ms320, 0, false).displayName(),
              "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(StreamingEouAsrManager(nullptr, StreamingChunkSize::ms1280, 0, false).displayName(),
              "Parakeet EOU 120M (1280ms)");
}

} // namespace
} // namespace murmelix::streaming_eou_test
