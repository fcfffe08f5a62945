// The Whisper C interface over its runtimes: the default one of a build without whisper.cpp, the
// scripted one of the tests, and a context that stays with the runtime that made it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/whisper/Runtime.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "platform/whisper/Whisper.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::whisper;

class WhisperRuntimeTest : public quorvel::test::PlatformTest {};

TEST_F(WhisperRuntimeTest, WithoutTheLibraryNothingLoadsAndTheSystemLogSaysSoOnce) {
    std::vector<std::string> lines;
    platform::system::setSystemLogSink([&](const std::string& line) { lines.push_back(line); });
    // Two different model files are tried, so the single log line shows that the message belongs
    // to the missing library and is not repeated for each file.
    EXPECT_EQ(whisper_init_from_file_with_params("/any/ggml-small.bin", whisper_context_default_params()),
              nullptr);
    EXPECT_EQ(whisper_init_from_file_with_params("/any/ggml-base.bin", whisper_context_default_params()),
              nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{missingLibraryLine});
    // The remaining calls must also cope without a runtime or a context: they answer null or -1.
    // whisper_free has no result, so the check is simply that it returns.
    EXPECT_EQ(whisper_lang_str(0), nullptr);
    EXPECT_EQ(whisper_full(nullptr, whisper_full_default_params(WHISPER_SAMPLING_GREEDY), nullptr, 0), -1);
    whisper_free(nullptr);
}

TEST_F(WhisperRuntimeTest, ScriptedRunsAnswerTheirScriptAndAreRecorded) {
    auto runtime = ScriptedRuntime::install();
    ScriptedRuntime::Script script;
    script.detectedLanguage = "ru";
    script.detectedProbability = 0.75f;
    // The second segment has no text but does have a no-speech probability. Its text must read as
    // null while the probability still answers; index 2, past the end, reads as null too.
    script.segments = {{"Да", 0.3f}, {std::nullopt, 0.9f}};
    script.duration = 2.0;
    runtime->setScript(script);

    whisper_context* ctx = whisper_init_from_file_with_params("/m.bin", whisper_context_default_params());
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> samples(320, 0.0f);
    EXPECT_EQ(whisper_pcm_to_mel(ctx, samples.data(), 320, 3), 0);
    // Language ids start at 0 and include whisper_lang_max_id, hence the extra slot. The detected
    // id then serves as the index of its own probability.
    std::vector<float> probabilities(static_cast<std::size_t>(whisper_lang_max_id() + 1), 0.0f);
    const int id = whisper_lang_auto_detect(ctx, 0, 3, probabilities.data());
    ASSERT_GE(id, 0);
    EXPECT_STREQ(whisper_lang_str(id), "ru");
    EXPECT_EQ(probabilities[static_cast<std::size_t>(id)], 0.75f);

    std::string prompt = "Привет!";
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.initial_prompt = prompt.c_str();
    params.language = "ru";
    // The scripted duration is spent on the platform's clock inside the call, so the clock must
    // stand 2 seconds further on when whisper_full returns.
    const double before = platform::dispatch::Clock::uptime();
    EXPECT_EQ(whisper_full(ctx, params, samples.data(), 0), 0);
    EXPECT_DOUBLE_EQ(platform::dispatch::Clock::uptime() - before, 2.0);
    // Changing the string now shows that the recorded call holds its own copy of the prompt and
    // not just the pointer from the parameters.
    prompt = "changed after the call";

    EXPECT_EQ(whisper_full_n_segments(ctx), 2);
    EXPECT_STREQ(whisper_full_get_segment_text(ctx, 0), "Да");
    EXPECT_EQ(whisper_full_get_segment_text(ctx, 1), nullptr);
    EXPECT_EQ(whisper_full_get_segment_text(ctx, 2), nullptr);
    EXPECT_EQ(whisper_full_get_segment_no_speech_prob(ctx, 1), 0.9f);
    EXPECT_STREQ(whisper_lang_str(whisper_full_lang_id(ctx)), "ru");

    ASSERT_EQ(runtime->melCalls().size(), 1u);
    EXPECT_EQ(runtime->melCalls()[0].threads, 3);
    ASSERT_EQ(runtime->fullCalls().size(), 1u);
    EXPECT_EQ(runtime->fullCalls()[0].initialPrompt, "Привет!");
    EXPECT_EQ(runtime->fullCalls()[0].language, "ru");
    EXPECT_EQ(runtime->fullCalls()[0].sampleCount, 0);

    // A failing pass leaves no segments of the one before.
    script.fullResult = 3;
    runtime->setScript(script);
    // The scripted code comes back unchanged, and the same context, which held two segments and a
    // language a moment ago, must now report none and a negative id.
    EXPECT_EQ(whisper_full(ctx, params, samples.data(), 320), 3);
    EXPECT_EQ(whisper_full_n_segments(ctx), 0);
    EXPECT_LT(whisper_full_lang_id(ctx), 0);
    whisper_free(ctx);
    EXPECT_EQ(runtime->liveContexts(), 0);
}

TEST_F(WhisperRuntimeTest, AContextStaysWithTheRuntimeThatMadeIt) {
    auto runtime = ScriptedRuntime::install();
    whisper_context* ctx = whisper_init_from_file_with_params("/m.bin", whisper_context_default_params());
    ASSERT_NE(ctx, nullptr);
    // Installing null brings back the runtime that cannot load anything, so a new context is
    // refused below. The existing one still reaches the scripted runtime: its call is counted
    // there, and freeing it brings that runtime's live contexts to 0.
    installRuntime(nullptr);
    const std::vector<float> samples(16, 0.0f);
    EXPECT_EQ(whisper_full(ctx, whisper_full_default_params(WHISPER_SAMPLING_GREEDY), samples.data(), 16), 0);
    EXPECT_EQ(runtime->fullCalls().size(), 1u);
    // Negative counts never reach a runtime.
    EXPECT_EQ(whisper_full(ctx, whisper_full_default_params(WHISPER_SAMPLING_GREEDY), samples.data(), -1),
              -1);
    EXPECT_EQ(runtime->fullCalls().size(), 1u);
    EXPECT_EQ(whisper_init_from_file_with_params("/m.bin", whisper_context_default_params()), nullptr);
    whisper_free(ctx);
    EXPECT_EQ(runtime->liveContexts(), 0);
}

} // namespace
