/*
 * Scripted models stand in for the real ones, so each test can lay down which tokens a frame
 * yields, push one chunk through the recogniser and compare what comes out with what was asked of
 * the models. The script is shared both ways: the test fills in frames, tokens and withheld
 * outputs before the chunk, and the models record in it the frames visited, the tokens and states
 * fed to them and the arrays used. It must therefore be filled before processChunk and read after
 * it. The last test loads its models from a folder, because its subject is the token buffer that
 * such a load creates.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "tests/Murmelix/StreamingNemotronMultilingualChunkFixture.hpp"

namespace murmelix::test::chunk {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using quorvel::test::thrown;

class MultilingualGreedyDecodeTest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder folder;
};

// Runs one chunk and returns the error text. A chunk that succeeds gives "no error", so an
// expected failure that does not happen shows as a plain text mismatch.
std::string chunkFailure(Manager& manager) {
    const auto error = thrown<ASRError>([&] { manager.processChunk(chunkOf(0.5f), std::nullopt); });
    return error ? error->what() : "no error";
}

// Each row drops the model that won the row before, or its projection, so the next one in the
// order has to take over: B3+B1, triple-fused, merged, then the bare pair.
TEST_F(MultilingualGreedyDecodeTest, EachStepTakesTheFirstLoadedVariant) {
    struct Case {
        std::vector<std::string> models;
        bool projection;
        std::string steps; // the model that chose the tokens
    };
    const std::vector<Case> cases = {
        {{"decoder_joint_noencproj", "decoder_joint_argmax", "decoder_joint", "decoder", "joint"},
         true,
         "decoder_joint_noencproj"},
        // Without a projection step B3+B1 is passed over.
        {{"decoder_joint_noencproj", "decoder_joint_argmax", "decoder_joint"}, false, "decoder_joint_argmax"},
        {{"decoder_joint_argmax", "decoder_joint", "decoder", "joint"}, true, "decoder_joint_argmax"},
        {{"decoder_joint", "decoder", "joint"}, true, "decoder_joint"},
        {{"decoder", "joint"}, true, "joint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        ScriptedSet models(folder.path());
        auto manager = models.manager(c.models);
        Script& s = *models.script;
        s.projection = c.projection;
        s.tokens = {{0, {hallo}}, {2, {welt}}};
        manager->processChunk(chunkOf(0.5f), std::nullopt);
        EXPECT_EQ(manager->getPartialTranscript(), "hallo welt");
        // Five steps are 2 for frame 0, 1 for frame 1 and 2 for frame 2. All five must come from
        // one model, so a switch of variant inside the chunk fails here.
        EXPECT_EQ(s.stepModels, std::vector<std::string>(5, c.steps));
        // Frame 0 twice (a token, then the blank), frames 1 and 2.
        EXPECT_EQ(s.stepFrames, (std::vector<int>{0, 0, 1, 2, 2}));
    }
}

// Each row withholds one output of one model, and the message has to name the variant that was
// running.
TEST_F(MultilingualGreedyDecodeTest, AMissingOutputFailsWithItsVariantsMessage) {
    struct Case {
        std::vector<std::string> models;
        std::string model, output, message;
    };
    const std::vector<Case> cases = {
        {{"decoder"}, "", "", "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"},
        {{"decoder_joint_noencproj"},
         "decoder_joint_noencproj",
         "logits",
         "B3+B1 fused decoder_joint_noencproj failed"},
        {{"decoder_joint_argmax"},
         "decoder_joint_argmax",
         "token_id",
         "Triple-fused decoder_joint_argmax failed"},
        {{"decoder_joint"}, "decoder_joint", "logits", "Fused decoder_joint failed"},
        {{"decoder", "joint"}, "decoder", "decoder_out", "Decoder failed"},
        {{"decoder", "joint"}, "joint", "logits", "Joint failed"},
        // A blank step still needs its state.
        {{"decoder_joint"}, "decoder_joint", "h_out", "Fused decoder_joint failed"},
        {{"decoder", "joint"}, "decoder", "c_out", "Decoder failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.output);
        ScriptedSet models(folder.path());
        auto manager = models.manager(c.models);
        // The first row names no model: a decoder without its joint forms no decode path, so there
        // is no output to withhold.
        if (!c.model.empty()) models.script->omit[c.model] = c.output;
        EXPECT_EQ(chunkFailure(*manager), "ASR processing failed: " + c.message);
        // A failed chunk is neither counted nor adds decoding time.
        EXPECT_EQ(manager->processedChunks(), 0);
        EXPECT_EQ(manager->decNanos(), 0u);
    }
}

TEST_F(MultilingualGreedyDecodeTest, TheStateAdvancesOnlyOnATokenAndAFrameTakesAtMostTen) {
    ScriptedSet models(folder.path());
    auto manager = models.manager({"decoder_joint"});
    Script& s = *models.script;
    // Frame 3 is there to show what frame 2's blank left behind: its step is fed the state that
    // frame 2 kept.
    s.frames = 4;
    // Frame 0 blank; frame 1 twelve tokens (the last two never asked for); frame 2 blank.
    s.tokens = {{1, std::vector<int>(12, hallo)}};
    // The tenth token differs from its neighbours, so the checks below can tell the last accepted
    // token from the ninth or the eleventh.
    s.tokens[1][9] = welt;
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    // Thirteen steps: 1 for frame 0, 10 for frame 1, 1 each for frames 2 and 3. Frame 1 ends at
    // the limit, with no further step to look for its blank.
    const std::vector<int> expectedFrames = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3};
    EXPECT_EQ(s.stepFrames, expectedFrames);
    // Frame 0's blank feeds frame 1 the same token and state.
    EXPECT_EQ(s.fedTokens[0], blankId);
    EXPECT_EQ(s.fedTokens[1], blankId);
    EXPECT_EQ(s.fedH[0], 0);
    EXPECT_EQ(s.fedH[1], 0);
    // Frame 2 starts from the tenth token and its state.
    EXPECT_EQ(s.fedTokens[11], welt);
    // Index 11 is frame 2's step, after 1 + 10 earlier ones. The scripted state goes up by one
    // with each accepted token, so it reads 10.
    EXPECT_EQ(s.fedH[11], 10);
    EXPECT_EQ(s.fedH[12], 10) << "frame 2's blank kept the state";
    EXPECT_EQ(manager->lastToken(), welt);
    EXPECT_EQ(manager->hState()->value(std::int64_t{0}), 10);
}

TEST_F(MultilingualGreedyDecodeTest, TheTripleFusedStepTakesElementZeroOfItsTokenId) {
    ScriptedSet models(folder.path());
    // The merged model is loaded as well, so the zero calls checked at the end show that it was
    // passed over and not just absent.
    auto manager = models.manager({"decoder_joint_argmax", "decoder_joint"});
    models.script->tokens = {{0, {welt}}, {1, {hallo}}};
    manager->processChunk(chunkOf(0.5f), std::nullopt);
    EXPECT_EQ(manager->getPartialTranscript(), "welt hallo");
    EXPECT_EQ(models.script->calls["decoder_joint"], 0);
}

// The first tag wins, as deTag before enTag gives "de". An empty language is still a recorded one
// and differs from none, which is what silentTag leaves.
TEST_F(MultilingualGreedyDecodeTest, LanguageTagsAreRecordedOnceAndStayAmongTheIds) {
    struct Case {
        std::vector<int> tokens;
        std::optional<std::string> language;
    };
    const std::vector<Case> cases = {
        {{enTag, hallo}, "en"},        {{emptyTag, hallo}, ""},
        {{plainTag, hallo}, "fr"},     {{silentTag, hallo}, std::nullopt},
        {{deTag, enTag, hallo}, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.value_or("none"));
        ScriptedSet models(folder.path());
        auto manager = models.manager({"decoder_joint"});
        models.script->tokens = {{0, c.tokens}};
        manager->processChunk(chunkOf(0.5f), std::nullopt);
        EXPECT_EQ(manager->detectedLanguage(), c.language);
        manager->finish();
        // Tags count as tokens although they are not words: deTag, enTag and hallo make 3.
        EXPECT_EQ(manager->lastDecodeStats().tokenCount, std::int64_t(c.tokens.size()));
    }
}

TEST_F(MultilingualGreedyDecodeTest, TheTokenArraysAreFreshForEveryStepWhenThePreallocationIsOff) {
    // A folder load gives the recogniser its token buffers.
    ScriptedSet scripted(folder.path());
    // With these bundles gone the merged decoder_joint is left to do every step, so the arrays
    // counted below belong to one variant.
    for (const char* unused :
         {"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched"})
        std::filesystem::remove_all(folder.path() / (std::string(unused) + ".mlmodelc"));
    const auto run = [&](std::optional<std::string> prealloc) {
        if (prealloc)
            platform::foundation::ProcessInfo::setEnvironment("MURMELIX_DISABLE_TOKEN_PREALLOC", *prealloc);
        Manager manager;
        manager.loadModels(folder.path());
        Script& s = *scripted.script;
        // Both runs share one script, and loading already runs models to warm them up. Clearing
        // here leaves just this chunk's arrays and lets the frame keys start at 0 again.
        s.tokenArrays.clear();
        s.stepsAt.clear();
        s.framesSoFar = 0;
        s.tokens = {{0, {hallo, welt}}, {2, {hallo}}};
        manager.processChunk(chunkOf(0.5f), std::nullopt);
        EXPECT_EQ(manager.getPartialTranscript(), "hallo welt hallo");
        // Counts distinct arrays by pointer. The recorded pointers keep the arrays alive, so a new
        // array cannot land at a freed address and pass for an old one.
        return std::set<std::shared_ptr<MultiArray>>(s.tokenArrays.begin(), s.tokenArrays.end()).size();
    };
    // The run without the variable has to come first, because the other run sets it and does not
    // take it back.
    EXPECT_EQ(run(std::nullopt), 1u) << "one token buffer for every step";
    // Six steps: hallo, welt and blank on frame 0, a blank on frame 1, hallo and blank on frame 2.
    // The value "0" also turns the preallocation off.
    EXPECT_EQ(run("0"), 6u) << "a new token array for each of the six steps";
}

} // namespace
} // namespace murmelix::test::chunk
