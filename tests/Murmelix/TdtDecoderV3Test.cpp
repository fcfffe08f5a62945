/*
 * Runs the V3 decoder against scripted decoder and joint models and checks what a call returns,
 * what it leaves in the carried state and which model runs it took. A test scripts the joint
 * replies in the order they will be used, prepares a TdtDecoderState, calls the fixture's decode()
 * and reads the recorded runs. A call picks a start frame, steps through the frames until they run
 * out or the token cap is met, flushes if the chunk is the last, and then writes the last token
 * and the time jump back to the state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/TdtFixture.hpp"
#include "support/Thrown.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::tdt_decoder_v3_test {
namespace {

using platform::dispatch::CancellationToken;
using platform::ml::MultiArray;
using quorvel::test::JointCall;
using quorvel::test::makeTestArray;
using quorvel::test::makeTokenEncoder;
using quorvel::test::ScriptedJointReply;
using quorvel::test::TdtModels;
using quorvel::test::TdtModelsOptions;
using quorvel::test::thrown;

// Has to equal the default blank id of TdtConfig, because tdtConfig() leaves that field alone and
// a fresh state's first prediction run is expected to be fed this number.
constexpr int blank = 8192;
// Shared by framesOf() and the ASRConfig built in decode(), so that the encoder arrays and the
// configured hidden size agree.
constexpr std::int64_t hidden = 8;

// The duration bin is an index into the configured bins, not a number of frames. With the default
// bins the two coincide from 0 to 4, so bin 2 lasts two frames, while 5 is past the end and makes
// the call throw.
ScriptedJointReply token(int id, int durationBin = 1) { return {.token = id, .durationBin = durationBin}; }
ScriptedJointReply blankReply(int durationBin = 1) { return {.token = blank, .durationBin = durationBin}; }
std::vector<ScriptedJointReply> repeated(ScriptedJointReply reply, int count) {
    return std::vector<ScriptedJointReply>(static_cast<std::size_t>(count), reply);
}
// Puts partial scripts together in order, so that a test can write the replies meant for the main
// loop and those meant for the flush apart.
std::vector<ScriptedJointReply> joined(std::vector<std::vector<ScriptedJointReply>> parts) {
    std::vector<ScriptedJointReply> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The encoder frame a joint run was fed: every element but the first holds frame + 0.5.
int frameOf(const JointCall& call) { return static_cast<int>(call.frame.at(1)); }
// The cast in frameOf() drops the half, so 3.5 reads as frame 3. Frames are listed in run order
// with those of the flush after those of the main loop, which is why some tests cut the list to
// its start or erase its front.
std::vector<int> framesFed(const TdtModels& models) {
    std::vector<int> frames;
    for (const JointCall& call : models.jointCalls()) frames.push_back(frameOf(call));
    return frames;
}
// Lists the tokens in the order the prediction network was run on them. A fresh state adds a
// leading blank and a continuing state without a cached projection adds its last token; with a
// cached projection nothing comes before the first emission.
std::vector<int> tokensFed(const TdtModels& models) {
    std::vector<int> tokens;
    for (const auto& call : models.predictionCalls()) tokens.push_back(call.token);
    return tokens;
}

// Sets the three limits the tests vary and leaves the rest, such as the duration bins and the
// blank id, at the TdtConfig defaults.
TdtConfig tdtConfig(int maxSymbolsPerStep = 10, int maxTokensPerChunk = 150, int consecutiveBlankLimit = 5) {
    TdtConfig config;
    config.maxSymbolsPerStep = maxSymbolsPerStep;
    config.maxTokensPerChunk = maxTokensPerChunk;
    config.consecutiveBlankLimit = consecutiveBlankLimit;
    return config;
}

// Makes frames that carry no token. In scripted tests their number and position matter but not
// their content, as the reply comes from the script.
std::shared_ptr<MultiArray> framesOf(int count) {
    return makeTokenEncoder(std::vector<int>(count, -1), hidden);
}

// Builds a new decoder for each decode() call, so what one call hands to the next has to go
// through the state argument. A test can therefore use one state for two chunks and see exactly
// what is carried over.
class TdtDecoderV3Test : public quorvel::test::PlatformTest {
  protected:
    // `length` is the encoder sequence length, the encoder's frames when none.
    TdtHypothesis decode(const TdtModels& models, TdtDecoderState& state,
                         const std::shared_ptr<MultiArray>& encoder, const DecodeRequest& request = {},
                         TdtConfig tdt = tdtConfig(), std::optional<std::int64_t> length = std::nullopt,
                         const Vocabulary* vocabulary = nullptr) {
        const ASRConfig config(16000, std::move(tdt), hidden, 1, true, 480000, true, false);
        const TdtDecoderV3 decoder(AppLogger("TDT"), config, TdtModelInference());
        // The default length is taken from axis 2, the time axis of the arrays framesOf() makes. A
        // time-major encoder has its hidden size there, so a test using one has to pass the length
        // itself.
        return decoder.decodeWithTimings(encoder, length.value_or(encoder->shape()[2]), models.decoder(),
                                         models.joint(), state, vocabulary, request);
    }
};

// The frames to decode end at the smaller of the encoder length and the actual audio frames. With
// 6 and 5 the limit is 5, and the jump of 3 plus an adjustment of 2 starts at 5, so nothing is
// left. An override takes the place of that sum, and 9 lies beyond the limit of 6.
TEST_F(TdtDecoderV3Test, ReturnsAtOnceWithoutFramesToDecode) {
    struct Case {
        const char* name;
        int frames;
        std::int64_t length;
        std::optional<std::int64_t> audioFrames;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
    };
    // The state carries a time jump of 3.
    const Case cases[] = {
        {"encoder length 1", 6, 1, std::nullopt, 0, std::nullopt},
        {"encoder length 0", 6, 0, std::nullopt, 0, std::nullopt},
        {"jump plus adjustment at the effective length", 6, 6, 5, 2, std::nullopt},
        {"override beyond the length", 6, 6, std::nullopt, 0, 9},
        {"no audio frames", 6, 6, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        // Scripted so that a step taken after all would record token 5 and show up in the result.
        models.scriptJoint({token(5)});
        TdtDecoderState state(1);
        state.lastToken = 42;
        state.timeJump = 3;
        // The state is filled with values that can be recognised afterwards, to show that the
        // early return neither resets the LSTM arrays nor drops the cached projection.
        auto cached = makeTestArray({1, 640, 1}, {42});
        state.predictorOutput = cached;
        state.hiddenState->setValue(std::int64_t{0}, 7);
        const DecodeRequest request{.actualAudioFrames = c.audioFrames,
                                    .contextFrameAdjustment = c.adjustment,
                                    .initialTimeIndexOverride = c.override};
        const TdtHypothesis result =
            decode(models, state, framesOf(c.frames), request, tdtConfig(), c.length);

        EXPECT_TRUE(result.ySequence.empty());
        EXPECT_TRUE(result.timestamps.empty());
        EXPECT_EQ(result.score, 0);
        EXPECT_EQ(result.lastToken, std::nullopt);
        ASSERT_TRUE(result.decState);
        // This compares pointers: the returned state shares the caller's LSTM arrays and holds no
        // copy of them.
        EXPECT_EQ(result.decState->hiddenState, state.hiddenState);
        EXPECT_EQ(result.decState->lastToken, 42);
        EXPECT_EQ(result.decState->timeJump, 3);
        EXPECT_EQ(state.lastToken, 42);
        EXPECT_EQ(state.timeJump, 3);
        EXPECT_EQ(state.predictorOutput, cached);
        EXPECT_EQ(state.hiddenState->value(std::int64_t{0}), 7);
        EXPECT_TRUE(models.predictionCalls().empty());
        EXPECT_TRUE(models.jointCalls().empty());
    }
}

TEST_F(TdtDecoderV3Test, StartsAtTheCarriedJumpPlusTheAdjustment) {
    struct Case {
        const char* name;
        std::optional<int> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
        int start;
    };
    // The start is the jump plus the adjustment, held at 0 from below: -3 + 1 gives -2 and so 0. A
    // missing jump counts as nothing, leaving the adjustment alone. A jump of 0 with an adjustment
    // of 0 is a case of its own and starts at 25, but a missing jump does not trigger it, nor does
    // a jump of 0 with an adjustment of 3. An override goes before all of this.
    const Case cases[] = {
        {"zero jump, zero adjustment", 0, 0, std::nullopt, 25},
        {"no jump, zero adjustment", std::nullopt, 0, std::nullopt, 0},
        {"no jump, adjustment 4", std::nullopt, 4, std::nullopt, 4},
        {"jump -3, adjustment 1", -3, 1, std::nullopt, 0},
        {"jump 5, adjustment 2", 5, 2, std::nullopt, 7},
        {"jump 0, adjustment 3", 0, 3, std::nullopt, 3},
        {"override over a zero jump", 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        TdtDecoderState state(1);
        state.lastToken = 11;
        state.timeJump = c.timeJump;
        const TdtHypothesis result =
            decode(models, state, framesOf(30),
                   {.contextFrameAdjustment = c.adjustment, .initialTimeIndexOverride = c.override});
        const std::vector<int> frames = framesFed(models);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), c.start);
        // Replies beyond the script are blanks of one frame, so the number of runs equals the
        // frames that were left: a start at 7 leaves 23 of 30.
        EXPECT_EQ(static_cast<int>(frames.size()), 30 - c.start);
        EXPECT_TRUE(result.ySequence.empty());
        // The jump is the frame where the loop stopped less the number of frames. Blanks of one
        // frame stop at exactly 30, and 30 - 30 is 0.
        EXPECT_EQ(state.timeJump, 0);
    }
}

TEST_F(TdtDecoderV3Test, AnAllBlankChunkAdvancesOneFramePerStep) {
    // A blank of class 0 maps to no frames at all, and the decoder has to raise it to one. Without
    // that the loop would stay at frame 0 for good.
    TdtModels models({.decoderLayers = 2, .afterScript = blankReply(0)});
    TdtDecoderState state(2);
    const TdtHypothesis result = decode(models, state, framesOf(10));

    EXPECT_EQ(framesFed(models), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(result.ySequence.empty());
    EXPECT_TRUE(result.tokenDurations.empty());
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(result.lastToken, std::nullopt);
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_EQ(state.lastToken, std::nullopt);
    // The fresh state's one run on the blank; blanks never run the network.
    EXPECT_EQ(tokensFed(models), (std::vector<int>{blank}));
    // The projection made for the blank serves the joint runs of this call but is not handed on,
    // neither in the returned state nor in the caller's.
    ASSERT_TRUE(result.decState);
    EXPECT_EQ(result.decState->predictorOutput, nullptr);
    EXPECT_EQ(state.predictorOutput, nullptr);
}

TEST_F(TdtDecoderV3Test, FailuresEndTheCallWithTheirMessage) {
    struct Case {
        const char* name;
        TdtModelsOptions::DecoderOutput decoderOutput;
        std::vector<ScriptedJointReply> script;
        bool isLastChunk;
        std::optional<Language> language;
        std::string message;
    };
    // Gives ids without their logits. The pair is checked once a language hint makes the decoder
    // look at the candidates, and the flush makes the same check although it does not filter by
    // language.
    const ScriptedJointReply idsAlone{.token = 5, .durationBin = 1, .topKIds = std::vector<int>{5, 6}};
    const auto array = TdtModelsOptions::DecoderOutput::array;
    // Each script puts the failing reply where a particular branch will read it. One leading blank
    // places it inside a run of blanks. Four blanks of one frame use up the four frames, so the
    // fifth reply goes to the first step of the flush. The rows without a usable decoder output
    // need no script, because the fresh state's run on the blank throws before the joint model has
    // a projection to work with.
    const Case cases[] = {
        {"class 5 at the first step",
         array,
         {token(5, 5)},
         false,
         std::nullopt,
         "Duration bin index out of range: 5"},
        {"class 5 over a blank run",
         array,
         {blankReply(), token(5, 5)},
         false,
         std::nullopt,
         "Duration bin index out of range: 5"},
        {"class -1", array, {blankReply(-1)}, false, std::nullopt, "Duration bin index out of range: -1"},
        {"class 5 in the flush", array, joined({repeated(blankReply(), 4), {token(5, 5)}}), true,
         std::nullopt, "Duration bin index out of range: 5"},
        {"no decoder output",
         TdtModelsOptions::DecoderOutput::missing,
         {},
         false,
         std::nullopt,
         "Invalid decoder output"},
        {"a decoder output that is no array",
         TdtModelsOptions::DecoderOutput::notAnArray,
         {},
         false,
         std::nullopt,
         "Invalid decoder output"},
        {"top-K ids alone with a hint",
         array,
         {idsAlone},
         false,
         Language::english,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {"top-K ids alone with a hint in the flush", array, joined({repeated(blankReply(), 4), {idsAlone}}),
         true, Language::english,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models({.decoderOutput = c.decoderOutput});
        models.scriptJoint(c.script);
        TdtDecoderState state(1);
        const auto error = thrown<ASRError>([&] {
            decode(models, state, framesOf(4), {.isLastChunk = c.isLastChunk, .language = c.language});
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(error->message(), c.message);
        // The last token and the time jump are written back once the whole call has succeeded.
        // Both stay unset even when the flush throws, by which time the main loop has already
        // finished.
        EXPECT_EQ(state.lastToken, std::nullopt);
        EXPECT_EQ(state.timeJump, std::nullopt);
    }
}

TEST_F(TdtDecoderV3Test, TopKIdsAloneAreNotReadWithoutAHint) {
    TdtModels models;
    // Without a hint the joint's own choice, token 5, is taken and the candidates stay unread, so
    // the absent logits do not matter. The same reply with a hint makes the call throw.
    models.scriptJoint({{.token = 5, .durationBin = 1, .topKIds = std::vector<int>{5, 6}}});
    TdtDecoderState state(1);
    const TdtHypothesis result = decode(models, state, framesOf(4));
    EXPECT_EQ(result.ySequence, (std::vector<int>{5}));
}

TEST_F(TdtDecoderV3Test, TheTokenCapEndsTheLoopBeforeTheTokenOverIt) {
    struct Case {
        const char* name;
        int cap;
        int frames;
    };
    const Case cases[] = {
        {"the default cap of 150", 150, 200},
        {"a cap of 2", 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        std::vector<ScriptedJointReply> script;
        // Scripts one token more than the cap. Each lasts one frame, so token 1000 + i falls on
        // frame i.
        for (int i = 0; i <= c.cap; ++i) script.push_back(token(1000 + i));
        models.scriptJoint(script);
        TdtDecoderState state(1);
        const TdtHypothesis result =
            decode(models, state, framesOf(c.frames), {.globalFrameOffset = 40}, tdtConfig(10, c.cap));

        ASSERT_EQ(static_cast<int>(result.ySequence.size()), c.cap);
        EXPECT_EQ(result.ySequence.back(), 1000 + c.cap - 1);
        EXPECT_EQ(result.timestamps.front(), 40);
        EXPECT_EQ(result.timestamps.back(), 40 + c.cap - 1);
        EXPECT_EQ(result.lastToken, 1000 + c.cap - 1);
        EXPECT_EQ(state.lastToken, 1000 + c.cap - 1);
        // The token over the cap was neither fed nor followed by another step.
        const std::vector<int> fed = tokensFed(models);
        EXPECT_EQ(static_cast<int>(fed.size()), 1 + c.cap);
        EXPECT_EQ(fed.back(), 1000 + c.cap - 1);
        // The joint has to run once more to find the token over the cap. With a cap of 2 and 10
        // frames, that token is seen at frame 2 and the loop has moved on to 3 before it stops,
        // which leaves a jump of 3 - 10 = -7.
        EXPECT_EQ(static_cast<int>(models.jointCalls().size()), c.cap + 1);
        // Counted from the next frame of the token over the cap, inside the chunk.
        EXPECT_EQ(state.timeJump, c.cap + 1 - c.frames);
    }
}

// The emit frame is global and inclusive: for a chunk at 100 and a limit of 103, the tokens at 100
// to 102 go through the network and count towards the cap without being recorded. A cap of 3 is
// then used up by 11, 12 and 13, and token 14, the first that could have been recorded, is already
// over it.
TEST_F(TdtDecoderV3Test, TokensBeforeTheEmitFrameAreDecodedButNotRecorded) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> emitAfter;
        int cap;
        std::vector<int> recorded;
        std::vector<int> timestamps;
        int lastToken;
        int timeJump;
    };
    // Tokens 11..15 at frames 0..4 of a chunk at global frame 100, then a blank at frame 5.
    const Case cases[] = {
        {"no emit frame", std::nullopt, 150, {11, 12, 13, 14, 15}, {100, 101, 102, 103, 104}, 15, 0},
        {"emit from frame 103", 103, 150, {14, 15}, {103, 104}, 15, 0},
        {"emit from 103 with a cap of 3", 103, 3, {}, {}, 13, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        models.scriptJoint({token(11), token(12), token(13), token(14), token(15), blankReply()});
        TdtDecoderState state(1);
        const TdtHypothesis result = decode(
            models, state, framesOf(6), {.globalFrameOffset = 100, .emitTokensAfterGlobalFrame = c.emitAfter},
            tdtConfig(10, c.cap));

        EXPECT_EQ(result.ySequence, c.recorded);
        EXPECT_EQ(result.timestamps, c.timestamps);
        EXPECT_EQ(result.tokenConfidences.size(), c.recorded.size());
        // Each scripted token has a probability of 1, so the score equals the number of recorded
        // tokens and shows that the skipped ones add nothing to it.
        EXPECT_FLOAT_EQ(result.score, static_cast<float>(c.recorded.size()));
        EXPECT_EQ(result.lastToken, c.lastToken);
        EXPECT_EQ(state.lastToken, c.lastToken);
        // The skipped tokens still have to be fed, since later predictions depend on them. The
        // last token follows them too, even when nothing was recorded.
        std::vector<int> fed{blank};
        for (int id = 11; id <= c.lastToken; ++id) fed.push_back(id);
        EXPECT_EQ(tokensFed(models), fed);
        // In the capped row token 14 at frame 3 has already moved the loop to frame 4, and 4 - 6
        // is -2.
        EXPECT_EQ(state.timeJump, c.timeJump);
    }
}

TEST_F(TdtDecoderV3Test, EmissionsAtOneFrameMoveOn) {
    struct Case {
        const char* name;
        int maxSymbolsPerStep;
        std::vector<ScriptedJointReply> script;
        std::vector<int> timestamps;
        std::vector<int> durations;
        std::vector<int> frames; // joint runs until the first blank
    };
    // An emission moves on by its mapped duration, with two corrections. A class-0 token at the
    // same frame as the emission before it gets a duration of 1. When the symbols reach the limit
    // per step, one more frame is added, which does not appear in the recorded duration. In the
    // third row token 6 goes from frame 1 to 1 + 2 + 1 = 4; in the fourth it goes from 0 to 0 + 1
    // + 1 = 2.
    const Case cases[] = {
        {"a second class-0 token at the frame takes one frame",
         10,
         {token(5, 0), token(6, 0)},
         {0, 0},
         {0, 1},
         {0, 0, 1}},
        {"a class-0 token after a blank keeps its 0",
         10,
         {blankReply(), token(5, 0), token(6, 0)},
         {1, 1},
         {0, 1},
         {0, 1, 1, 2}},
        {"one symbol per step forces every emission on",
         1,
         {token(5, 0), token(6, 2)},
         {0, 1},
         {0, 2},
         {0, 1, 4}},
        {"the second symbol of two forces the frame on",
         2,
         {token(5, 0), token(6, 0)},
         {0, 0},
         {0, 1},
         {0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        auto script = c.script;
        // Two blanks of four frames are enough to end the call in these rows: from frame 1 they
        // lead to 5 and then 9, past the 8 frames. The frame of the first one shows where the last
        // emission left the loop.
        script.push_back({.token = blank, .durationBin = 4});
        script.push_back({.token = blank, .durationBin = 4});
        models.scriptJoint(script);
        TdtDecoderState state(1);
        const TdtHypothesis result = decode(models, state, framesOf(8), {}, tdtConfig(c.maxSymbolsPerStep));

        EXPECT_EQ(result.ySequence, (std::vector<int>{5, 6}));
        EXPECT_EQ(result.timestamps, c.timestamps);
        EXPECT_EQ(result.tokenDurations, c.durations);
        std::vector<int> frames = framesFed(models);
        // Cuts off the run of the second closing blank, which the third row does not reach because
        // 4 + 4 already ends the chunk.
        frames.resize(c.frames.size());
        EXPECT_EQ(frames, c.frames);
    }
}

TEST_F(TdtDecoderV3Test, ATokenReachingTheEndIsLeftToTheFlush) {
    struct Case {
        const char* name;
        bool isLastChunk;
        std::vector<int> recorded;
        std::vector<int> timestamps;
        std::optional<int> timeJump;
    };
    // Token 9 at frame 2 lasts two frames, and 2 + 2 reaches the frame count of 4, so the main
    // loop does not record it. On the last chunk the flush asks again and takes the fourth reply
    // at the last frame, 3. Otherwise the jump is 4 - 4 = 0 and finding the token is left to the
    // next chunk, as far as the two overlap.
    const Case cases[] = {
        {"not the last chunk", false, {}, {}, 0},
        {"the last chunk", true, {9}, {3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        // Frames 0 and 1 blank, then token 9 at frame 2 lasting to frame 4, past the last.
        models.scriptJoint({blankReply(), blankReply(), token(9, 2), token(9, 1)});
        TdtDecoderState state(1);
        const TdtHypothesis result = decode(models, state, framesOf(4), {.isLastChunk = c.isLastChunk});
        EXPECT_EQ(result.ySequence, c.recorded);
        EXPECT_EQ(result.timestamps, c.timestamps);
        EXPECT_EQ(state.timeJump, c.timeJump);
        std::vector<int> frames = framesFed(models);
        // Keeps the runs of the main loop, which are the same in both rows, and drops those of the
        // flush.
        frames.resize(3);
        EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
    }
}

// The flush takes as many steps as there are symbols per step, here at most 10, and stops sooner
// after a full run of blanks. An emission starts that run again: in the third row one blank, token
// 8 and five more blanks make 7 steps, where a count that was not reset would stop after 6.
TEST_F(TdtDecoderV3Test, TheLastChunkFlushes) {
    struct Case {
        const char* name;
        TdtConfig config;
        std::vector<ScriptedJointReply> flush;
        std::vector<int> recorded;
        std::vector<int> durations; // as mapped, with no same-frame rule
        std::vector<int> frames;
    };
    // The main loop sees three blanks (frames 0, 1, 2) and ends at frame 3; the flush then chooses
    // frames min(2, f), 2 (the last) and 1 (the one before it) in turn.
    const Case cases[] = {
        {"at most ten steps",
         tdtConfig(),
         repeated(token(7, 0), 12),
         std::vector<int>(10, 7),
         std::vector<int>(10, 0),
         {2, 2, 1, 2, 2, 1, 2, 2, 1, 2}},
        {"as many steps as symbols per step",
         tdtConfig(3),
         repeated(token(7, 0), 12),
         {7, 7, 7},
         {0, 0, 0},
         {2, 2, 1}},
        {"five blanks in a row end it",
         tdtConfig(),
         joined({{blankReply(), token(8, 3)}, repeated(blankReply(), 6)}),
         {8},
         {3},
         {2, 2, 1, 2, 2, 1, 2}},
        {"the blank limit", tdtConfig(10, 150, 2), repeated(blankReply(), 6), {}, {}, {2, 2}},
        {"no symbols per step: no flush", tdtConfig(0), repeated(token(7), 3), {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        models.scriptJoint(joined({repeated(blankReply(), 3), c.flush}));
        TdtDecoderState state(1);
        // A jump of 4 would start past the three frames and return at once, so the override of 0
        // is needed to get into the loop. It also lets the test see that a last chunk clears the
        // jump.
        state.timeJump = 4;
        const TdtHypothesis result =
            decode(models, state, framesOf(3),
                   {.isLastChunk = true, .globalFrameOffset = 50, .initialTimeIndexOverride = 0}, c.config);

        std::vector<int> frames = framesFed(models);
        // The first three runs belong to the main loop over frames 0, 1 and 2; the rest are the
        // flush's.
        frames.erase(frames.begin(), frames.begin() + 3);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(result.ySequence, c.recorded);
        EXPECT_EQ(result.tokenDurations, c.durations);
        // The loop stands at frame 3 when the flush begins, and the timestamp is held to the last
        // frame: 50 + 2 = 52. This holds even for a token the joint model found while looking at
        // frame 1.
        EXPECT_EQ(result.timestamps, std::vector<int>(c.recorded.size(), 52));
        EXPECT_EQ(state.timeJump, std::nullopt);
        EXPECT_EQ(state.predictorOutput, nullptr);
        // Each flush emission is fed to the network like any other.
        EXPECT_EQ(tokensFed(models).size(), 1 + c.recorded.size());
        EXPECT_EQ(state.lastToken, c.recorded.empty() ? std::nullopt : std::optional<int>(c.recorded.back()));
    }
}

TEST_F(TdtDecoderV3Test, TheLanguageFilterActsInTheMainLoopButNotInTheFlush) {
    const Vocabulary vocabulary{{5, "\u2581hello"}, {6, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"}};
    // Token 5 is the joint's own choice and has the higher logit, 2 against 1. Token 6 can
    // therefore come out only through the filter, which goes by the writing system of the
    // vocabulary's text.
    const ScriptedJointReply latin{.token = 5,
                                   .durationBin = 1,
                                   .topKIds = std::vector<int>{5, 6},
                                   .topKLogits = std::vector<float>{2, 1}};
    struct Case {
        const char* name;
        std::optional<Language> language;
        std::vector<int> recorded;
    };
    // Frame 0 in the main loop, then the flush's first step over the last frame.
    const Case cases[] = {
        {"russian", Language::russian, {6, 5}},
        {"no hint", std::nullopt, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        // The first three replies cover the three frames and the fourth goes to the flush. The
        // same reply is used at both ends, so under the Russian hint it gives 6 in the main loop
        // and 5 in the flush.
        models.scriptJoint({latin, blankReply(), blankReply(), latin});
        TdtDecoderState state(1);
        const TdtHypothesis result =
            decode(models, state, framesOf(3), {.isLastChunk = true, .language = c.language}, tdtConfig(),
                   std::nullopt, &vocabulary);
        EXPECT_EQ(result.ySequence, c.recorded);
    }
}

// The last token counts whether it was emitted by this call or carried in: starting from 7952 with
// no emission clears the cache as well. The end of the audio clears it even when the token is not
// punctuation.
TEST_F(TdtDecoderV3Test, APunctuationTokenLastClearsTheCachedProjection) {
    struct Case {
        const char* name;
        int startToken;
        std::optional<int> emitted;
        bool isLastChunk;
        bool keepsCache;
    };
    // A continuing state with a cached projection: an emission keeps the cache the state had when the
    // working state was made, unless the call's last token is punctuation.
    const Case cases[] = {
        {"7883 emitted", 50, 7883, false, false},
        {"7952 emitted", 50, 7952, false, false},
        {"7948 emitted", 50, 7948, false, false},
        {"another token emitted", 50, 100, false, true},
        {"7952 carried, nothing emitted", 7952, std::nullopt, false, false},
        {"another token carried, nothing emitted", 50, std::nullopt, false, true},
        {"another token carried to the end of the audio", 50, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        if (c.emitted) models.scriptJoint({token(*c.emitted)});
        TdtDecoderState state(1);
        state.lastToken = c.startToken;
        // The first element holds the token the projection belongs to, and projectionToken() reads
        // it back from what the joint run was given.
        auto cached = makeTestArray({1, 640, 1}, {static_cast<double>(c.startToken)});
        state.predictorOutput = cached;
        decode(models, state, framesOf(4), {.isLastChunk = c.isLastChunk});
        EXPECT_EQ(state.lastToken, c.emitted.value_or(c.startToken));
        // This compares pointers, so a kept cache has to be the very array put in above, also in
        // the row where token 100 was emitted after it.
        EXPECT_EQ(state.predictorOutput, c.keepsCache ? cached : nullptr);
        // The cached projection served the first step without a network run.
        EXPECT_EQ(models.jointCalls().front().projectionToken(), c.startToken);
        // The carried token is missing from this list because its projection was cached. Without
        // the cache it would have to be run first, as the continuing rows of the next test show.
        EXPECT_EQ(tokensFed(models), c.emitted ? std::vector<int>{*c.emitted} : std::vector<int>{});
    }
}

TEST_F(TdtDecoderV3Test, ThePredictionNetworkRunsOncePerEmissionAndNeverForBlanks) {
    struct Case {
        const char* name;
        bool continuing; // lastToken 7 and no cached projection, as a previous call leaves it
        bool isLastChunk;
        std::vector<ScriptedJointReply> script;
        std::vector<int> fed;
        std::vector<int> projections; // token of the projection each joint run saw, for the first runs
    };
    // The projection changes with an emission and stays the same over blanks. In the second row
    // the first joint run sees the blank and gives 21, the next two see 21, and the run after 22
    // was emitted sees 22. In the last row six blanks use up the six frames, so token 23 comes
    // from the flush and is fed like an emission of the main loop.
    const Case cases[] = {
        {"fresh, all blank", false, false, {}, {blank}, {blank, blank, blank}},
        {"fresh, two tokens",
         false,
         false,
         {token(21), blankReply(), token(22)},
         {blank, 21, 22},
         {blank, 21, 21, 22}},
        {"continuing, all blank: one run for the last token", true, false, {}, {7}, {7, 7, 7, 7}},
        {"continuing, one token", true, false, {blankReply(), token(21)}, {7, 21}, {7, 7, 21, 21}},
        {"continuing last chunk, blank flush", true, true, {}, {7}, {7, 7, 7, 7}},
        {"fresh last chunk, a flush token",
         false,
         true,
         joined({repeated(blankReply(), 6), {token(23)}}),
         {blank, 23},
         {blank, blank}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        models.scriptJoint(c.script);
        TdtDecoderState state(1);
        if (c.continuing) state.lastToken = 7;
        decode(models, state, framesOf(6), {.isLastChunk = c.isLastChunk});
        EXPECT_EQ(tokensFed(models), c.fed);
        // A projection recomputed for the last token is not kept for the next call.
        EXPECT_EQ(state.predictorOutput, nullptr);
        const std::vector<JointCall> calls = models.jointCalls();
        // The rows list just the first runs, so the number of calls is checked as a lower bound
        // before they are indexed.
        ASSERT_GE(calls.size(), c.projections.size());
        for (std::size_t i = 0; i < c.projections.size(); ++i)
            EXPECT_EQ(calls[i].projectionToken(), c.projections[i]);
    }
}

// The first call ends on a jump of 0 with token 22 last and no cached projection. The second has
// to make that projection again before its first joint run, at the cost of one extra network run.
TEST_F(TdtDecoderV3Test, TheNextCallRerunsTheNetworkOnceOnTheLastToken) {
    TdtModels models;
    models.scriptJoint({token(21), token(22), blankReply(4), blankReply(4)});
    TdtDecoderState state(1);
    decode(models, state, framesOf(6));
    EXPECT_EQ(state.lastToken, 22);
    EXPECT_EQ(state.predictorOutput, nullptr);
    EXPECT_EQ(state.hiddenState->value(std::int64_t{0}), 3); // blank, 21, 22

    // Drops the recorded calls of the first chunk, but the run numbers go on: the three runs so
    // far make the next one run 4.
    models.clearCalls();
    models.scriptJoint({blankReply(), blankReply(), token(23), blankReply(4)});
    // The carried jump is 0 and there is no adjustment, which would start at frame 25, past the
    // six frames. The override of 0 keeps the call from returning at once.
    decode(models, state, framesOf(6), {.initialTimeIndexOverride = 0});
    EXPECT_EQ(tokensFed(models), (std::vector<int>{22, 23}));
    const auto calls = models.predictionCalls();
    EXPECT_EQ(calls[0].hiddenSeen[0], 3); // over the LSTM already advanced by 22
    EXPECT_EQ(calls[1].hiddenSeen[0], 4);
    std::vector<int> runs;
    for (const JointCall& call : models.jointCalls()) runs.push_back(call.projectionRun());
    // The first three joint runs share the projection of run 4, made for token 22. The third of
    // them gives token 23, whose run 5 the fourth then sees.
    EXPECT_EQ(runs, (std::vector<int>{4, 4, 4, 5}));
}

TEST_F(TdtDecoderV3Test, CopiesOfAStateSeeTheLstmAdvance) {
    TdtModels models({.decoderLayers = 2});
    models.scriptJoint({token(21), token(22)});
    TdtDecoderState original(2);
    // The 9s make the reset visible. A state without a last token is set to zeros when the call
    // starts, and without that step the first run would see these values.
    for (std::int64_t i = 0; i < original.hiddenState->count(); ++i) original.hiddenState->setValue(i, 9);
    // Copying a state copies the pointers and not the arrays behind them. The decoder writes the
    // LSTM results into those arrays, so `original` advances although only `copy` is passed in. A
    // caller that wants to go back to an earlier state would need arrays of its own.
    TdtDecoderState copy = original;
    const TdtHypothesis result = decode(models, copy, framesOf(6));

    // A fresh state starts from zeros; each run goes on from the arrays the last one wrote.
    const auto calls = models.predictionCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].hiddenSeen, std::vector<float>(2 * 640, 0.0f));
    EXPECT_EQ(calls[1].hiddenSeen[0], 1);
    // The scripted network keeps the number of runs in element 0 and the token it was last fed in
    // element 1. The third run therefore sees the 21 that the second one left there.
    EXPECT_EQ(calls[2].hiddenSeen[1], 21);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.hiddenBackedByInput);
        EXPECT_EQ(call.targetLength, 1);
        EXPECT_EQ(call.backedOutputs, (std::set<std::string>{"c_out", "h_out"}));
    }
    for (const JointCall& call : models.jointCalls())
        EXPECT_EQ(call.backedOutputs, (std::set<std::string>{"duration", "token_id", "token_prob"}));
    // The reset has to happen in place too: putting new arrays into `copy` would part it from
    // `original`, and this check would no longer hold.
    EXPECT_EQ(original.hiddenState, copy.hiddenState);
    EXPECT_EQ(original.hiddenState->value(std::int64_t{0}), 3);
    EXPECT_EQ(original.hiddenState->value(std::int64_t{1}), 22);
    EXPECT_EQ(original.cellState->value(std::int64_t{0}), 3);
    ASSERT_TRUE(result.decState);
    EXPECT_EQ(result.decState->hiddenState, original.hiddenState);
}

TEST_F(TdtDecoderV3Test, TwoChunksOfTheFramePairGiveEachTokenOnce) {
    struct Case {
        const char* name;
        bool projectionHiddenOnAxis1;
        bool writesIntoBackings;
        bool secondTimeMajor;
    };
    // The second row changes the axis order of the projection, uses models that return outputs of
    // their own instead of filling the arrays offered to them, and turns the second encoder
    // around. The same tokens must come out, so the decoder has to read the layouts from the
    // shapes and copy outputs that were not written in place.
    const Case cases[] = {
        {"[1, 640, 1] projection, backed outputs", true, true, false},
        {"[1, 1, 640] projection, copied outputs, time-major encoder", false, false, true},
    };
    // 20 frames of audio; chunk 1 covers frames 0-11, chunk 2 frames 8-19 and starts where chunk 1's
    // last step would have gone on (its jump 0, plus an adjustment of 3 back to frame 11).
    std::vector<int> audio(20, -1);
    // Two tokens sit where a chunk border could harm them: 103 at frame 9 lies in the overlap and
    // could be given twice, and 104 at frame 11 is on the last frame of chunk 1 and could be lost.
    audio[2] = 101, audio[5] = 102, audio[9] = 103, audio[11] = 104, audio[14] = 105;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models({.projectionHiddenOnAxis1 = c.projectionHiddenOnAxis1,
                          .writesIntoBackings = c.writesIntoBackings,
                          .frameMode = true});
        TdtDecoderState state(1);
        // Token 104 at frame 11 lasts until 12, the frame count, so this call leaves it out and
        // carries a jump of 12 - 12 = 0.
        const TdtHypothesis first = decode(
            models, state, makeTokenEncoder(std::vector<int>(audio.begin(), audio.begin() + 12), hidden));
        EXPECT_EQ(first.ySequence, (std::vector<int>{101, 102, 103}));
        EXPECT_EQ(first.timestamps, (std::vector<int>{2, 5, 9}));
        EXPECT_EQ(first.tokenConfidences, (std::vector<float>{1, 1, 1}));
        EXPECT_EQ(first.tokenDurations, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(state.timeJump, 0);

        const auto secondEncoder =
            makeTokenEncoder(std::vector<int>(audio.begin() + 8, audio.end()), hidden, c.secondTimeMajor);
        // Starts at local frame 0 + 3 = 3, which is global frame 11: past token 103 at local frame
        // 1 and right on token 104. The length of 12 is passed explicitly because axis 2 is not
        // the time axis in the time-major row.
        const TdtHypothesis second = decode(
            models, state, secondEncoder,
            {.contextFrameAdjustment = 3, .isLastChunk = true, .globalFrameOffset = 8}, tdtConfig(), 12);
        EXPECT_EQ(second.ySequence, (std::vector<int>{104, 105}));
        EXPECT_EQ(second.timestamps, (std::vector<int>{11, 14}));
        EXPECT_EQ(second.lastToken, 105);
        EXPECT_EQ(state.timeJump, std::nullopt);
        // Token 103 is fed twice, since the second call has to make the carried token's projection
        // again. Token 104 is fed once, because the first call left it out before running the
        // network on it.
        EXPECT_EQ(tokensFed(models), (std::vector<int>{blank, 101, 102, 103, 103, 104, 105}));
    }
}

// Cancellation is looked for before a joint run and not during one, in the main loop, inside a run
// of blanks and in the flush. A joint run that has begun is completed, and the call then ends with
// a CancellationError in place of a result.
TEST_F(TdtDecoderV3Test, ACancelledTokenEndsTheCall) {
    struct Case {
        const char* name;
        bool cancelBefore;
        int cancellingRun; // the joint run that cancels, 1-based; 0: none
        bool isLastChunk;
        std::size_t jointRuns;
    };
    // Script: blank, token 21, blank (dur 4 to the end); a last chunk then flushes.
    const Case cases[] = {
        {"cancelled before the call", true, 0, false, 0},
        {"cancelled at a blank, seen by the blank run", false, 1, false, 1},
        {"cancelled at an emission, seen by the next step", false, 2, false, 2},
        {"cancelled in the flush", false, 4, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtModels models;
        CancellationToken cancellation;
        if (c.cancelBefore) cancellation.cancel();
        // The first three replies cover the four frames: a blank at 0, token 21 at 1 and a blank
        // at 2 that lasts until 6. On a last chunk the fourth reply is the first step of the
        // flush, and the fifth is there for a flush that failed to stop.
        std::vector<ScriptedJointReply> script{blankReply(), token(21), blankReply(4), blankReply(),
                                               blankReply()};
        // The hook fires while the joint model runs, so the cancel reaches a call that is already
        // under way. This works because the token in the request shares its state with the local
        // one.
        if (c.cancellingRun)
            script[static_cast<std::size_t>(c.cancellingRun - 1)].onRun = [&] { cancellation.cancel(); };
        models.scriptJoint(script);
        TdtDecoderState state(1);
        state.timeJump = 2;
        const auto error = thrown<CancellationError>([&] {
            decode(
                models, state, framesOf(4),
                {.isLastChunk = c.isLastChunk, .initialTimeIndexOverride = 0, .cancellation = cancellation});
        });
        EXPECT_TRUE(error);
        EXPECT_EQ(models.jointCalls().size(), c.jointRuns);
        // Token 21 was emitted before the cancel took effect in the last two rows, yet the state
        // shows no last token and still has its jump of 2. As with a failure, these two fields are
        // left as they were before the call.
        EXPECT_EQ(state.lastToken, std::nullopt);
        EXPECT_EQ(state.timeJump, 2);
    }
}

} // namespace
} // namespace murmelix::tdt_decoder_v3_test
