/*
 * Sends chunks through the recogniser and checks what it fed the models, which caches and counters
 * moved and what text came out. Single chunks go in through processChunk, with or without a next
 * chunk to prefetch; the retry tests use process and finish, where a failed chunk stays buffered
 * and is decoded again. The script's call counts tell which path was taken. At the default three
 * frames per chunk, chunk 1 holds stream frames 0 to 2, chunk 2 holds 3 to 5 and chunk 3 holds 6
 * to 8. The gate tests run in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "tests/Murmelix/StreamingNemotronMultilingualChunkFixture.hpp"

namespace murmelix::test::chunk {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using quorvel::test::thrown;

class MultilingualChunkTest : public quorvel::test::PlatformTest {
  protected:
    // A new fixture object is made for each test, so the files a ScriptedSet writes are not shared
    // between tests.
    quorvel::test::TemporaryFolder folder;
};

// The error text of a chunk that fails.
std::string failureOf(Manager& manager, const std::vector<float>& samples) {
    const auto error = thrown<ASRError>([&] { manager.processChunk(samples, std::nullopt); });
    // The fallback text matches none of the expected messages, so a chunk that wrongly succeeds
    // fails the comparison in the test.
    return error ? error->what() : "no error";
}

// The check for missing parts comes before the chunk is counted and before any model runs, so a
// refused chunk leaves chunkCount at 0.
TEST_F(MultilingualChunkTest, ARecogniserWithoutAModelOrItsTokenizerRefusesTheChunkUncounted) {
    ScriptedSet models(folder.path());
    const std::vector<float> loud = chunkOf(0.5f);
    for (const char* missing : {"preprocessor", "encoder", "tokenizer", "everything"}) {
        SCOPED_TRACE(missing);
        auto set = models.set({"decoder_joint"});
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer =
            std::make_shared<NemotronMultilingualTokenizer>(folder.path() / "tokenizer.json",
                                                            std::set<std::int64_t>{5, 6});
        // Each case takes one part away from an otherwise complete recogniser, so the refusal can
        // only come from that part.
        if (std::string(missing) == "preprocessor") set.preprocessor.reset();
        if (std::string(missing) == "encoder") set.encoder.reset();
        if (std::string(missing) == "tokenizer") tokenizer.reset();
        Manager manager(NemotronMultilingualStreamingConfig(folder.path() / "metadata.json"), set, tokenizer);
        // A recogniser cleaned up holds no caches or decoder state either.
        if (std::string(missing) == "everything") manager.cleanup();
        const auto error = thrown<ASRError>([&] { manager.processChunk(loud, std::nullopt); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ASRErrorKind::notInitialized);
        EXPECT_EQ(manager.chunkCount(), 0);
    }
    // Looks at the map's size because reading an entry with [] would add it. No model ran in any
    // of the four cases, so the map is still empty.
    EXPECT_EQ(models.script->calls.size(), 0u);
}

// The order inside processChunk shows here: the chunk is counted first, then the preprocessor
// runs, and its time is added only once there is a mel. The encoder is not reached.
TEST_F(MultilingualChunkTest, APreprocessorWithoutMelFailsTheCountedChunkBeforeItsTime) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    // The preprocessor still runs; its only output is erased from the answer afterwards.
    models.script->omit["preprocessor"] = "mel";
    EXPECT_EQ(failureOf(*manager, chunkOf(0.5f)),
              "ASR processing failed: Preprocessor failed to produce mel output");
    EXPECT_EQ(manager->chunkCount(), 1);
    EXPECT_EQ(manager->prepNanos(), 0u);
    EXPECT_EQ(models.script->calls["encoder"], 0);
}

// The encoder's mel is 109 frames wide: 9 carried from the chunk before, then up to 100 of the
// chunk's own, then zeros. The three lengths cover a mel one frame too long, one shorter than the
// carried tail and one well over the limit.
TEST_F(MultilingualChunkTest, TheEncoderSeesTheCarriedMelThenTheChunksOwnFrames) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    Script& s = *models.script;
    // Chunk 1: 101 frames; chunk 2: 5 frames; chunk 3: 105 frames, more than the 100 the encoder
    // takes after the carried ones.
    for (const std::int64_t frames : {101, 5, 105}) {
        s.melFrames = frames;
        manager->processChunk(chunkOf(0.5f), std::nullopt);
    }
    ASSERT_EQ(s.mels.size(), 3u);
    // The recorded mel is flat and row-major, so feature 3 at frame 9 is element 3 * 109 + 9 =
    // 336.
    const auto at = [&](std::size_t call, std::int64_t feature, std::int64_t t) {
        return s.mels[call][std::size_t(feature * totalMelFrames + t)];
    };
    // The first and the last feature are enough to show a wrong row stride, since each frame holds
    // the same value in every feature.
    for (const std::int64_t f : {0, 3}) {
        for (std::int64_t t = 0; t < preEncodeCache; ++t)
            EXPECT_EQ(at(0, f, t), 0) << "no cache before the first";
        // Frame 100 of the 101 is not sent to the encoder, yet it counts for the tail: the last
        // nine frames are 92 to 100, which is where the 92 below comes from.
        for (std::int64_t t = 0; t < 100; ++t) EXPECT_EQ(at(0, f, preEncodeCache + t), 1000 + t);
        // The first chunk's last nine frames lead the second chunk's mel.
        for (std::int64_t t = 0; t < preEncodeCache; ++t) EXPECT_EQ(at(1, f, t), 1000 + 92 + t);
        for (std::int64_t t = 0; t < 5; ++t) EXPECT_EQ(at(1, f, preEncodeCache + t), 2000 + t);
        for (std::int64_t t = preEncodeCache + 5; t < totalMelFrames; ++t) EXPECT_EQ(at(1, f, t), 0);
        // A five-frame tail: frames 0-4, zeros up to the cache's end.
        for (std::int64_t t = 0; t < 5; ++t) EXPECT_EQ(at(2, f, t), 2000 + t);
        for (std::int64_t t = 5; t < preEncodeCache; ++t) EXPECT_EQ(at(2, f, t), 0);
        // The window's last place is 108, which is 9 + 99, so it holds frame 99 of the third mel;
        // frames 100 to 104 are cut off.
        EXPECT_EQ(at(2, f, totalMelFrames - 1), 3000 + 99) << "only the first 100 frames are sent";
    }
    // The length given is the full window even for the five-frame chunk, whose rest is zeros.
    EXPECT_EQ(s.melLengths, (std::vector<double>{109, 109, 109}));
    // The tail kept is the last nine of the whole 105-frame mel.
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    // 105 - 9 = 96, so the carried frames are 96 to 104. They include the five frames that the
    // encoder was not sent in the third chunk.
    EXPECT_EQ(s.mels[3][0], 3000 + 96);
    EXPECT_EQ(s.mels[3][8], 3000 + 104);
}

// The caches are compared as objects: a replaced cache is another array, a kept one is the same
// array. The prompt id set on the manager has to reach the encoder with them.
TEST_F(MultilingualChunkTest, TheExplicitEncoderReplacesOnlyTheCachesItAnswers) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    manager->setPromptId(2);
    // Holding the arrays from before the chunk keeps them alive, so both their identity and their
    // old contents can be checked afterwards.
    const auto channel = manager->cacheChannel(), time = manager->cacheTime(), length = manager->cacheLen();
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(models.script->encoderInputs.back(),
              (std::set<std::string>{"mel", "mel_length", "cache_channel", "cache_time", "cache_len",
                                     "prompt_id"}));
    EXPECT_EQ(models.script->prompts.back(), 2);
    EXPECT_NE(manager->cacheChannel(), channel);
    // The scripted encoder answers each cache one higher in element 0, so a difference of one
    // means a single run was taken over.
    EXPECT_EQ(manager->cacheLen()->value(std::int64_t{0}), length->value(std::int64_t{0}) + 1);
    EXPECT_EQ(channel->value(std::int64_t{0}), 0) << "the caches held are never written into";

    // An encoder answering only "cache_len_out" leaves channel and time.
    ScriptedSet lean(folder.path());
    auto other = lean.manager({"decoder_joint"});
    const auto leanChannel = other->cacheChannel(), leanTime = other->cacheTime(),
               leanLength = other->cacheLen();
    // Only the channel cache is left out of the answer, so the channel array must stay while time
    // and length are replaced.
    lean.script->omit["encoder"] = "cache_channel_out";
    other->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(other->cacheChannel(), leanChannel);
    EXPECT_NE(other->cacheTime(), leanTime);
    EXPECT_NE(other->cacheLen(), leanLength);
}

// Both ways of carrying the caches are tried on one manager. With the state in use, channel and
// time are neither sent nor replaced, and only the length still travels as an array.
TEST_F(MultilingualChunkTest, AStatefulEncoderKeepsChannelAndTimeInItsStateOnlyWhereTheSystemHasThem) {
    ScriptedSet models(folder.path(), true);
    auto manager = models.manager({"decoder_joint"});
    ASSERT_NE(manager->encoderState(), nullptr);
    const auto channel = manager->cacheChannel(), time = manager->cacheTime(), length = manager->cacheLen();
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(models.script->encoderInputs.back(),
              (std::set<std::string>{"mel", "mel_length", "cache_len", "prompt_id"}));
    // The scripted encoder answers channel and time outputs even when it was not given them, as
    // one-element arrays. Taking those over would lose the manager's own caches, so both must be
    // the same objects as before.
    EXPECT_EQ(manager->cacheChannel(), channel);
    EXPECT_EQ(manager->cacheTime(), time);
    EXPECT_NE(manager->cacheLen(), length);
    // The state's first element rises by one for each run made with the state.
    EXPECT_EQ(manager->encoderState()->buffer("encoder_state")->value(std::int64_t{0}), 1);

    // At macOS 14 the same state is left alone and the caches travel.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 0, 0});
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(models.script->encoderInputs.back().count("cache_channel"), 1u);
    EXPECT_NE(manager->cacheChannel(), channel);
    // Still 1: the second run went through the prediction without a state.
    EXPECT_EQ(manager->encoderState()->buffer("encoder_state")->value(std::int64_t{0}), 1);
    // The version is set for the whole process, not for this manager, so it is put back.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
}

// The state is changed in place by the encoder, so replacing an array cannot undo it. processChunk
// itself has to restore the contents when a later stage throws.
TEST_F(MultilingualChunkTest, AFailedChunkPutsTheStatefulEncodersStateBack) {
    ScriptedSet models(folder.path(), true);
    auto manager = models.manager({"decoder_joint"});
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    // Set after the first chunk, so the state stands at 1 when the second begins. The second
    // encoder run takes it to 2 before the decoding step throws.
    models.script->failing = "decoder_joint";
    models.script->tokens[3] = {hallo};
    EXPECT_TRUE(thrown<std::exception>([&] { manager->processChunk(chunkOf(0.5f), std::nullopt); }));
    EXPECT_EQ(models.script->calls["encoder"], 2) << "the encoder ran and advanced the state";
    EXPECT_EQ(manager->encoderState()->buffer("encoder_state")->value(std::int64_t{0}), 1);
}

// The caches are taken over before "encoded" is looked for, so this failure leaves them advanced.
// Undoing that is the work of the session's process call, not of processChunk.
TEST_F(MultilingualChunkTest, AnEncoderWithoutEncodedFailsWithTheCachesAdvanced) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    const auto length = manager->cacheLen();
    models.script->omit["encoder"] = "encoded";
    EXPECT_EQ(failureOf(*manager, chunkOf(0.5f)), "ASR processing failed: Encoder failed to produce output");
    EXPECT_NE(manager->cacheLen(), length);
    EXPECT_EQ(manager->processedChunks(), 0);
}

// One manager decodes all the cases, so a switch that was read once and remembered would fail at
// the first change. "0", "False" and "NO" turn the speculative path off; the other values and no
// value leave it on.
TEST_F(MultilingualChunkTest, TheSmartSpeculativeSwitchIsReadForEveryChunk) {
    ScriptedSet models(folder.path());
    // Both paths are possible with this set: the decoder and the batched joint serve the
    // speculative one, decoder_joint the greedy one.
    auto manager = models.manager({"decoder", "joint_noencproj_batched", "decoder_joint"});
    Script& s = *models.script;
    struct Case {
        std::optional<std::string> value;
        bool speculative;
    };
    // The unset case has to come first, because every later case leaves a value in the
    // environment.
    for (const Case& c : {Case{std::nullopt, true}, Case{"False", false}, Case{"NO", false}, Case{"1", true},
                          Case{"yes", true}, Case{"", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.value.value_or("unset"));
        if (c.value)
            platform::foundation::ProcessInfo::setEnvironment("MURMELIX_ENABLE_SMART_SPECULATIVE", *c.value);
        // The counts add up over the cases, so each one compares with the counts just before its
        // chunk.
        const int batched = s.calls["joint_noencproj_batched"], fused = s.calls["decoder_joint"];
        manager->processChunk(chunkOf(0.5f), std::nullopt);
        EXPECT_EQ(s.calls["joint_noencproj_batched"] > batched, c.speculative);
        EXPECT_EQ(s.calls["decoder_joint"] > fused, !c.speculative);
    }
    // Without "encoder_proj" the greedy loop decodes whatever the switch says.
    platform::foundation::ProcessInfo::setEnvironment("MURMELIX_ENABLE_SMART_SPECULATIVE", "1");
    // The switch is on and the models are there, but without a projection the batched joint has
    // nothing to work on.
    s.projection = false;
    const int batched = s.calls["joint_noencproj_batched"];
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(s.calls["joint_noencproj_batched"], batched);
}

// The choice between the paths does not look at the number of frames, so even an empty chunk
// reaches the speculative path's own check of the projection.
TEST_F(MultilingualChunkTest, AChunkOfNoFramesGoesToTheSpeculativePathBeforeAnyFrameCount) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder", "joint_noencproj_batched", "decoder_joint"});
    // A projection the speculative path refuses shows that it was taken.
    models.script->frames = 0;
    // The script keeps one projection row for a chunk of no frames, and a width of 3 makes the
    // speculative path throw its own message.
    models.script->projectionWidth = 3;
    const std::string failure = failureOf(*manager, chunkOf(0.5f));
    EXPECT_TRUE(failure.find("Speculative encoder_proj must be") != std::string::npos) << failure;
}

// The greedy loop has nothing to step over, so the decoder state stays the same pair of arrays and
// the last token stays blank. The chunk still counts as processed, and no partial text is
// announced.
TEST_F(MultilingualChunkTest, AChunkOfNoFramesOnTheGreedyPathCallsNoModelAndIsCounted) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    int callbacks = 0;
    manager->setPartialCallback([&](const std::string&) { ++callbacks; });
    models.script->frames = 0;
    const auto h = manager->hState(), c = manager->cState();
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(models.script->calls["decoder_joint"], 0);
    EXPECT_EQ(manager->hState(), h);
    EXPECT_EQ(manager->cState(), c);
    EXPECT_EQ(manager->lastToken(), blankId);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(manager->processedChunks(), 1);
}

// The callback gets the whole text so far, not the new words, and a chunk that emits nothing does
// not repeat it: three chunks give two calls.
TEST_F(MultilingualChunkTest, TheCallbackComesOnlyForAChunkThatEmittedWithTheWholeTranscript) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    models.script->tokens = {{1, {hallo}}, {7, {welt}}}; // chunk 1 and chunk 3
    for (int n = 0; n < 3; ++n) manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(partials, (std::vector<std::string>{"hallo", "hallo welt"}));
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_GT(manager->encNanos(), 0u);
}

// Runs the same audio with and without a fault and compares both the text and the decode
// statistics, so anything left over from the failed attempt would show. deTag is a language tag
// and must not appear in the text.
TEST_F(MultilingualChunkTest, AChunkThatFailsInTheSessionIsUndoneAndDecodesTheSameWhenRetried) {
    const auto run = [&](bool fault) {
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder", "joint"});
        models.script->tokens = {{1, {hallo}}, {4, {deTag, welt}}, {7, {hallo}}};
        std::vector<float> audio = chunkOf(0.5f, 3 * chunkSamples);
        manager->process(std::span<const float>(audio).subspan(0, chunkSamples));
        if (fault) {
            // Chunk 2 fails at its joint, after the encoder advanced the caches and the tokens grew.
            models.script->failing = "joint";
            EXPECT_TRUE(thrown<std::exception>([&] {
                manager->process(std::span<const float>(audio).subspan(chunkSamples, chunkSamples));
            }));
            // The session is back where it stood after chunk 1, in its count as well as its text.
            EXPECT_EQ(manager->processedChunks(), 1);
            EXPECT_EQ(manager->getPartialTranscript(), "hallo");
            models.script->failing.clear();
            // The encoder's frames run on from where the failed chunk started.
            models.script->framesSoFar = 3;
            // Frames 0 to 2 are not decoded again, so clearing all the step counts is enough for
            // the retry.
            models.script->stepsAt.clear();
            // An empty call brings no samples but decodes what is buffered, and the failed chunk
            // is still there.
            manager->process(std::span<const float>{});
        } else {
            manager->process(std::span<const float>(audio).subspan(chunkSamples, chunkSamples));
        }
        manager->process(std::span<const float>(audio).subspan(2 * chunkSamples));
        const std::string text = manager->finish();
        return std::make_pair(text, manager->lastDecodeStats());
    };
    const auto clean = run(false);
    EXPECT_EQ(clean.first, "hallo welt hallo");
    EXPECT_EQ(run(true), clean);
}

// Chunk 1 with chunk 2 as its look-ahead, then chunk 2: frames 0-2 and 3-5 of the stream.
struct TwoChunks {
    int preprocessorRuns = 0, encoderRuns = 0;
    std::string text;
};
TwoChunks twoChunks(ScriptedSet& models, Manager& manager) {
    models.script->tokens = {{1, {hallo}}, {4, {welt}}};
    const std::vector<float> first = chunkOf(0.5f), second = chunkOf(0.5f);
    manager.processChunk(first, std::span<const float>(second));
    // Counted between the two calls, so the numbers show what the first call did by itself: 1 and
    // 1 without a prefetch, 2 and 2 with one.
    TwoChunks out{models.script->calls["preprocessor"], models.script->calls["encoder"], ""};
    manager.processChunk(second, std::nullopt);
    out.text = manager.getPartialTranscript();
    return out;
}

// The first call runs the encoder twice, once for each chunk. The second call finds that result
// and runs neither preprocessor nor encoder, yet its text continues as if it had.
TEST_F(MultilingualChunkTest, TheNextChunkIsEncodedWhileThisOneDecodesAndAdoptedByTheNextCall) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    models.script->tokens = {{1, {hallo}}, {4, {welt}}};
    const std::vector<float> first = chunkOf(0.5f), second = chunkOf(0.5f);
    manager->processChunk(first, std::span<const float>(second));
    EXPECT_EQ(models.script->calls["encoder"], 2);
    // The caches already stand after chunk 2.
    EXPECT_EQ(manager->cacheLen()->value(std::int64_t{0}), 3);
    // The encoder's time must not be added again when the prefetched output is adopted, while the
    // second call still adds to the preparation time.
    const std::uint64_t enc = manager->encNanos(), prep = manager->prepNanos();
    manager->processChunk(second, std::nullopt);
    EXPECT_EQ(models.script->calls["preprocessor"], 2);
    EXPECT_EQ(models.script->calls["encoder"], 2);
    EXPECT_EQ(manager->encNanos(), enc);
    EXPECT_GT(manager->prepNanos(), prep);
    EXPECT_EQ(manager->getPartialTranscript(), "hallo welt");
    EXPECT_EQ(manager->processedChunks(), 2);
    // The prefetched encoder saw chunk 2's mel after chunk 1's tail.
    EXPECT_EQ(models.script->mels[1][0], 1000 + 92);
    // Element 9 of the first feature is the first place after the carried frames, so it holds
    // frame 0 of the second mel.
    EXPECT_EQ(models.script->mels[1][preEncodeCache], 2000);
}

// The prefetch runs while this chunk's frames are still being decoded. If both runs wrote into the
// same backing, the frames of chunk 2 would replace those the decoder is still reading.
TEST_F(MultilingualChunkTest, ThePrefetchsEncoderGetsNoBackingWhileTheChunksOwnUsesTheStoredOnes) {
    ScriptedSet models(folder.path());
    Manager manager;
    // A folder load, unlike the fixture's manager(), prepares the stored options with backings.
    // The registrations held by models make the bundles open as scripted models here too.
    manager.loadModels(folder.path());
    const auto stored = manager.predictionOptions().encoder;
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->outputBackings.count("encoded"), 1u);
    models.script->encoderBackings.clear(); // the warm-up's
    const std::vector<float> first = chunkOf(0.5f), second = chunkOf(0.5f);
    manager.processChunk(first, std::span<const float>(second));
    // The chunk's own run comes first: the prefetch starts after it.
    EXPECT_EQ(models.script->encoderBackings, (std::vector<std::set<std::string>>{{"encoded"}, {}}));
    manager.processChunk(second, std::nullopt);
    EXPECT_EQ(models.script->encoderBackings.size(), 2u) << "chunk 2 adopted the prefetched output";
    EXPECT_EQ(manager.processedChunks(), 2);
}

// Each case must give the right text with one encoder run per call, so a missing prefetch costs
// time but changes nothing in the result.
TEST_F(MultilingualChunkTest, NoPrefetchRunsWhereItCannotOrMayNot) {
    struct Case {
        const char* name;
        bool stateful;
        const char* tripleStage; // set before the case, none: left as it is
    };
    // The switch cannot be unset: the cases that set it come last.
    for (const Case& c : {Case{"stateful encoder", true, nullptr}, Case{"switch empty", false, ""},
                          Case{"switch 0", false, "0"}}) {
        SCOPED_TRACE(c.name);
        if (c.tripleStage)
            platform::foundation::ProcessInfo::setEnvironment("MURMELIX_DISABLE_TRIPLE_STAGE", c.tripleStage);
        ScriptedSet models(folder.path(), c.stateful);
        auto manager = models.manager({"decoder_joint"});
        const TwoChunks run = twoChunks(models, *manager);
        EXPECT_EQ(run.preprocessorRuns, 1);
        EXPECT_EQ(run.encoderRuns, 1);
        EXPECT_EQ(models.script->calls["encoder"], 2) << "chunk 2 ran its own encoder";
        EXPECT_EQ(run.text, "hallo welt");
    }
}

// Without a next chunk there is nothing to prefetch, so each model runs for this chunk alone.
TEST_F(MultilingualChunkTest, ALastChunkStartsNoPrefetch) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(models.script->calls["preprocessor"], 1);
    EXPECT_EQ(models.script->calls["encoder"], 1);
}

// A prefetch is adopted only if it has the encoded frames and all three caches. With one missing
// it is dropped without an error, and the next call encodes the chunk itself.
TEST_F(MultilingualChunkTest, APrefetchWithoutARequiredOutputGivesNoResultAndNoError) {
    for (const char* output : {"encoded", "cache_channel_out", "cache_time_out", "cache_len_out"}) {
        SCOPED_TRACE(output);
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder_joint"});
        models.script->omit["encoder"] = output;
        models.script->faultsFrom = models.script->faultsUntil = 2; // the prefetch's run only
        const TwoChunks run = twoChunks(models, *manager);
        EXPECT_EQ(run.encoderRuns, 2);
        // Only the counts are checked here, not the text: the dropped run used up stream frames 3
        // to 5, so the third run holds frames 6 to 8 and the token at frame 4 is not decoded.
        EXPECT_EQ(models.script->calls["encoder"], 3) << "chunk 2 ran its own encoder";
        EXPECT_EQ(manager->processedChunks(), 2);
    }
    // Without "encoder_proj" the result is adopted with none.
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    // The projection is the one output a prefetch may lack. The greedy path decodes without it, so
    // the result is still used and chunk 2 needs no third run.
    models.script->projection = false;
    const TwoChunks run = twoChunks(models, *manager);
    EXPECT_EQ(models.script->calls["encoder"], 2);
    EXPECT_EQ(run.text, "hallo welt");
}

// An error in the prefetch belongs to the next chunk, so it must not spoil the one being decoded:
// that chunk finishes and the error is only logged.
TEST_F(MultilingualChunkTest, AFailingPrefetchIsLoggedAndTheNextChunkRunsItsOwnEncoder) {
    quorvel::test::LogRecorder log("NemotronMultilingualStreaming");
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    models.script->failing = "encoder";
    // Run 1 is the first chunk's own and works. Run 2 is the prefetch, and run 3 is the second
    // chunk's own attempt, which fails openly.
    models.script->faultsFrom = 2;
    models.script->tokens = {{1, {hallo}}};
    const std::vector<float> first = chunkOf(0.5f), second = chunkOf(0.5f);
    manager->processChunk(first, std::span<const float>(second));
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->getPartialTranscript(), "hallo");
    const auto lines = log.logged(platform::system::LogType::error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.front().starts_with("Next-chunk prefetch failed: ")) << lines.front();
    // A lasting fault fails the chunk it belongs to.
    EXPECT_TRUE(thrown<std::exception>([&] { manager->processChunk(second, std::nullopt); }));
    EXPECT_EQ(models.script->calls["encoder"], 3);
}

// The prefetch works beside the decoder, so a decoding error may not leave the call while it still
// runs. The hold makes the two overlap for certain: the step throws only after the encoder's
// second run has entered, and that run goes on only after the throw.
TEST_F(MultilingualChunkTest, ADecodingFailureWaitsForThePrefetchDropsItAndIsUndoneByTheSession) {
    const auto run = [&](bool fault) {
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder_joint"});
        Script& s = *models.script;
        s.tokens = {{1, {hallo}}, {4, {welt}}, {7, {hallo}}};
        const std::vector<float> audio = chunkOf(0.5f, 3 * chunkSamples);
        if (fault) {
            // Chunk 1 fails at its first step while the prefetch's encoder is held until then.
            s.holdSecondEncoderRun = true;
            s.failingOnce = "decoder_joint";
            EXPECT_TRUE(thrown<std::exception>([&] { manager->process(audio); }));
            EXPECT_TRUE(s.secondEncoderRunEnded) << "returned before the prefetch ended";
            EXPECT_EQ(manager->processedChunks(), 0);
            // Chunk 1's own encoder run gives 1. The failed call neither adopts the prefetch's
            // caches nor undoes this run by the time it is compared with them.
            EXPECT_EQ(manager->cacheLen()->value(std::int64_t{0}), 1) << "the prefetch was adopted";
            // All 48000 samples are still buffered, so nothing has to be sent again.
            EXPECT_EQ(manager->bufferedSampleCount(), std::size_t(3 * chunkSamples));
            // The retry hears the stream from its start again.
            s.framesSoFar = 0;
            // The fault has cleared itself and the hold concerns only the encoder's run 2, so the
            // retry, which starts at run 3, is neither failed nor held.
            s.stepsAt.clear();
            manager->process(std::span<const float>{});
        } else {
            manager->process(audio);
        }
        return std::make_pair(manager->finish(), manager->lastDecodeStats());
    };
    const auto clean = run(false);
    EXPECT_EQ(clean.first, "hallo welt hallo");
    EXPECT_EQ(run(true), clean);
}

// The gate's settings are read once per process: each setting runs in a process of its own.
class MultilingualChunkTestInSubprocess : public MultilingualChunkTest {
  protected:
    void SetUp() override {
        // The base class sets up first, because the tests rely on its fixture as well as on the
        // style chosen below.
        MultilingualChunkTest::SetUp();
        // In this style the child starts the test program afresh and runs up to its own death
        // test. A plain fork would inherit settings that an earlier test in this process had
        // already caused to be read.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // Loud (L), quiet (q) and empty (e) chunks in turn: which were decoded, and the skip count.
    std::string gate(const std::string& chunks) {
        // The answer reads, for example, "ddssd 2 5": a letter for each chunk, decoded or skipped,
        // then the number skipped and the number of chunks counted, skipped ones included.
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder_joint"});
        std::string decoded;
        for (const char kind : chunks) {
            const int before = models.script->calls["preprocessor"];
            // A skipped chunk must leave the stream untouched, so the same arrays have to be in
            // place after it.
            const auto length = manager->cacheLen(), h = manager->hState();
            const std::int64_t processed = manager->processedChunks();
            const std::vector<float> samples =
                kind == 'e' ? std::vector<float>{} : chunkOf(kind == 'L' ? 0.5f : 0.001f);
            manager->processChunk(samples, std::nullopt);
            const bool ran = models.script->calls["preprocessor"] > before;
            // Without a next chunk the encoder runs once per preprocessor run, so both counts are
            // equal before the chunk and the preprocessor's count can serve as the limit for the
            // encoder's too.
            if (!ran && (manager->cacheLen() != length || manager->hState() != h ||
                         manager->processedChunks() != processed || models.script->calls["encoder"] > before))
                return "a skipped chunk changed the stream";
            decoded += ran ? 'd' : 's';
        }
        return decoded + " " + std::to_string(manager->vadSkipCount()) + " " +
               std::to_string(manager->chunkCount());
    }
    // A loud chunk given a quiet or an empty next one: the preprocessor runs, then the next chunk.
    std::string prefetchGate(bool empty) {
        // Gives two counts of preprocessor runs, after the loud chunk and after the quiet one. "1
        // 2" means the quiet chunk was not prepared ahead but decoded in its own call; "2 2" means
        // it was prefetched and adopted.
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder_joint"});
        const std::vector<float> loud = chunkOf(0.5f);
        const std::vector<float> quiet = empty ? std::vector<float>{} : chunkOf(0.001f);
        manager->processChunk(loud, std::span<const float>(quiet));
        std::string runs = std::to_string(models.script->calls["preprocessor"]);
        // The hangover still decodes it, in its own call.
        manager->processChunk(quiet, std::nullopt);
        return runs + " " + std::to_string(models.script->calls["preprocessor"]);
    }
};

// Has to be called before the process handles its first chunk, since later changes are not seen. A
// null argument leaves that variable as it is.
void setGate(const char* threshold, const char* hangover) {
    if (threshold) ::setenv("MURMELIX_VAD_RMS_THRESHOLD", threshold, 1);
    if (hangover) ::setenv("MURMELIX_VAD_HANGOVER_CHUNKS", hangover, 1);
}

// The child can hand back only an exit code, so it compares the result itself and exits with 0 on
// a match. The result also goes to stderr, which the test report shows when the exit code is
// wrong. The statement runs inside the fixture, which is how it can call gate().
#define EXPECT_GATE(threshold, hangover, chunks, expected)                                                   \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            setGate(threshold, hangover);                                                                    \
            const std::string got = gate(chunks);                                                            \
            std::cerr << got;                                                                                \
            std::exit(got == (expected) ? 0 : 1);                                                            \
        },                                                                                                   \
        ::testing::ExitedWithCode(0), "")

TEST_F(MultilingualChunkTestInSubprocess, TheGateSkipsTheQuietChunksPastItsHangover) {
    const char* none = nullptr;
    // With nothing set there is no gate, and even the quiet chunks are decoded.
    EXPECT_GATE(none, none, "LqqqL", std::string("ddddd 0 5"));
    // Quiet chunks are counted from the last loud one, and the one whose count reaches the
    // hangover is the first to be skipped. With 2, the first quiet chunk is decoded and the second
    // and third are skipped.
    EXPECT_GATE("0.01", "2", "LqqqL", std::string("ddssd 2 5"));
    // The counter went back to 0 at the loud chunk: the next quiet one has its hangover again.
    EXPECT_GATE("0.01", "2", "LqqqLqq", std::string("ddssdds 3 7"));
    // With a hangover of 1 the very first quiet chunk reaches it and is skipped.
    EXPECT_GATE("0.01", "1", "LqL", std::string("dsd 1 3"));
    // An empty chunk is treated like a quiet one.
    EXPECT_GATE("0.01", "1", "Le", std::string("ds 1 2"));
}

// The next chunk's loudness is looked at before a prefetch starts. A quiet one may turn out to be
// skipped, so it is left to its own call, where a hangover of 2 still lets this first one through.
TEST_F(MultilingualChunkTestInSubprocess, TheGateSparesThePrefetchOfAQuietNextChunk) {
    for (const bool empty : {false, true})
        EXPECT_EXIT(
            {
                setGate("0.01", "2");
                const std::string got = prefetchGate(empty);
                std::cerr << got;
                std::exit(got == "1 2" ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (empty ? "empty" : "quiet");
    // Without the gate the quiet chunk is prefetched.
    EXPECT_EXIT(
        {
            const std::string got = prefetchGate(false);
            std::cerr << got;
            std::exit(got == "2 2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace murmelix::test::chunk
