#pragma once
// The part of whisper.cpp's C interface that the program uses, under the library's own names and
// with the parameter fields it sets or relies on. whisper.cpp is not packaged here: every call goes
// to the runtime the program installed (Runtime.hpp), whose default reports the library missing.
// Calls on a context go to the runtime that made it, even after another one was installed.

namespace platform::whisper {

struct whisper_context; // made by a runtime (Runtime.hpp)

enum whisper_sampling_strategy {
    WHISPER_SAMPLING_GREEDY,
    WHISPER_SAMPLING_BEAM_SEARCH,
};

struct whisper_context_params {
    bool use_gpu = false;
};

struct whisper_full_params {
    whisper_sampling_strategy strategy = WHISPER_SAMPLING_GREEDY;
    int n_threads = 4;
    int n_max_text_ctx = 16384;
    bool translate = false;
    bool no_context = true;
    bool no_timestamps = false;
    bool single_segment = false;
    bool print_special = false;
    bool print_progress = true;
    bool print_realtime = false;
    bool print_timestamps = true;
    int audio_ctx = 0;
    // Both texts are read during the call only; the caller owns them.
    const char* initial_prompt = nullptr;
    bool carry_initial_prompt = false;
    const char* language = "en";
    bool detect_language = false;
    bool suppress_blank = true;
    float temperature = 0.0f;
    float temperature_inc = 0.2f;
    float entropy_thold = 2.4f;
    float logprob_thold = -1.0f;
    float no_speech_thold = 0.6f;
    struct {
        int best_of = 5;
    } greedy;
};

whisper_context_params whisper_context_default_params();
// A context over the model file, or null when the runtime cannot load it.
whisper_context* whisper_init_from_file_with_params(const char* path_model, whisper_context_params params);
// Null is allowed.
void whisper_free(whisper_context* ctx);

whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy);

// 0 when the mel spectrogram of the samples is now in the context.
int whisper_pcm_to_mel(whisper_context* ctx, const float* samples, int n_samples, int n_threads);
// The largest language id; ids run from 0.
int whisper_lang_max_id();
// The most likely language id of the context's mel spectrogram (negative on failure); `lang_probs`
// holds whisper_lang_max_id() + 1 entries and gets every language's probability.
int whisper_lang_auto_detect(whisper_context* ctx, int offset_ms, int n_threads, float* lang_probs);
// The code of a language id ("ru"), null for an unknown id.
const char* whisper_lang_str(int id);

// 0 on success. With n_samples 0 the mel spectrogram already in the context is used.
int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples);
int whisper_full_n_segments(whisper_context* ctx);
float whisper_full_get_segment_no_speech_prob(whisper_context* ctx, int i_segment);
// Valid until the next call on the context; may be null.
const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment);
// The language of the last full pass, negative when none.
int whisper_full_lang_id(whisper_context* ctx);

} // namespace platform::whisper
