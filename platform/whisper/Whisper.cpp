/*
 * Forwards the C-style calls to a runtime object after checking their arguments. Loading ties the
 * new context to the runtime that made it, and later calls on that context go through the stored
 * pointer. Calls without a context, such as those for defaults and language codes, ask whichever
 * runtime is installed at that moment.
 */
#include "platform/whisper/Whisper.hpp"

#include "platform/whisper/Runtime.hpp"

namespace platform::whisper {

whisper_context_params whisper_context_default_params() { return installedRuntime()->contextDefaultParams(); }

whisper_context* whisper_init_from_file_with_params(const char* path_model, whisper_context_params params) {
    if (!path_model) return nullptr;
    // One reference serves both the load and the context, so an installation in between cannot
    // pair the context with another runtime.
    auto runtime = installedRuntime();
    whisper_context* ctx = runtime->initFromFile(path_model, params);
    if (ctx) ctx->runtime = std::move(runtime);
    return ctx;
}

void whisper_free(whisper_context* ctx) {
    if (!ctx) return;
    // The context may hold the last reference to its runtime.
    auto runtime = std::move(ctx->runtime);
    // The local reference keeps the runtime alive until its free has returned, although ctx is
    // destroyed inside it.
    runtime->free(ctx);
}

whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy) {
    return installedRuntime()->fullDefaultParams(strategy);
}

int whisper_pcm_to_mel(whisper_context* ctx, const float* samples, int n_samples, int n_threads) {
    // Null samples pass only with a zero count: null with 16000 is refused, null with 0 is
    // forwarded.
    if (!ctx || (!samples && n_samples > 0) || n_samples < 0) return -1;
    return ctx->runtime->pcmToMel(ctx, samples, n_samples, n_threads);
}

int whisper_lang_max_id() { return installedRuntime()->langMaxId(); }

int whisper_lang_auto_detect(whisper_context* ctx, int offset_ms, int n_threads, float* lang_probs) {
    if (!ctx) return -1;
    return ctx->runtime->langAutoDetect(ctx, offset_ms, n_threads, lang_probs);
}

const char* whisper_lang_str(int id) { return installedRuntime()->langStr(id); }

int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples) {
    // A null buffer with zero samples must get through, since that asks for a pass over the mel
    // data already in the context.
    if (!ctx || (!samples && n_samples > 0) || n_samples < 0) return -1;
    return ctx->runtime->full(ctx, params, samples, n_samples);
}

int whisper_full_n_segments(whisper_context* ctx) { return ctx ? ctx->runtime->fullNSegments(ctx) : 0; }

float whisper_full_get_segment_no_speech_prob(whisper_context* ctx, int i_segment) {
    return ctx ? ctx->runtime->segmentNoSpeechProb(ctx, i_segment) : 0.0f;
}

const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment) {
    return ctx ? ctx->runtime->segmentText(ctx, i_segment) : nullptr;
}

int whisper_full_lang_id(whisper_context* ctx) { return ctx ? ctx->runtime->fullLangId(ctx) : -1; }

} // namespace platform::whisper
