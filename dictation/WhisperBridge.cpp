/*
 * Loads a speech model into a context that the bridge owns, and runs utterances through it. For
 * "auto" a first pass computes the spectrogram and detects the language; that result steers both
 * the prompt and the run language, and the main pass reuses the spectrogram, so nothing else may
 * use the context between the two. The prompt is needed again after the pass, to cut its echo from
 * the text. The thread count and the last hint size live in process-wide state behind a mutex,
 * shared by all bridges.
 */
#include "dictation/WhisperBridge.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include <fmt/core.h>

#include "dictation/VoiceDictionary.hpp"
#include "dictation/WhisperPrompt.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/system/HostFacts.hpp"
#include "platform/text/Text.hpp"
#include "platform/whisper/Whisper.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace w = platform::whisper;

// The mutex guards both fields. The hint count starts at -1, which no real count equals, so the
// first hint is always logged.
struct WhisperBridge::State {
    std::mutex m;
    std::optional<int> threads;
    int lastHintCount = -1;
};

namespace {

WhisperBridge::State& bridgeState() {
    return platform::ProcessContext::current().get<WhisperBridge::State>();
}

// The number of logical performance cores, when the machine reports them.
std::optional<std::int32_t> performanceCores() {
    std::int32_t value = 0;
    std::size_t size = sizeof value;
    // The call reports the size through the same variable; a value of another width would not fill
    // the integer properly, so it counts as not reported.
    if (!platform::system::HostFacts::systemValue("hw.perflevel0.logicalcpu", &value, &size) ||
        size != sizeof value)
        return std::nullopt;
    return value;
}

// The words of a dictionary hint: its pieces between commas, empty ones not counted.
int hintWordCount(const std::string& hint) {
    // For "a,,b" the pieces are "a", an empty one and "b", which gives 2. A piece made of spaces
    // alone would still count, since nothing is trimmed.
    int count = 0;
    std::size_t start = 0;
    for (;;) {
        auto comma = hint.find(',', start);
        auto end = comma == std::string::npos ? hint.size() : comma;
        if (end > start) ++count;
        if (comma == std::string::npos) return count;
        start = comma + 1;
    }
}

} // namespace

WhisperBridge::HintSource WhisperBridge::standardHint() {
    return [](int maxChars) {
        // A negative budget is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned number.
        return VoiceDictionary::shared().recognitionHint(static_cast<std::size_t>(std::max(maxChars, 0)));
    };
}

bool WhisperBridge::runtimeAvailable() {
    // The language table needs no model: a library that answers none is not there.
    return w::whisper_lang_max_id() >= 0;
}

int WhisperBridge::transcribeThreads() {
    auto& s = bridgeState();
    // Held through the whole computation, so that simultaneous first calls settle on one value and
    // log it once.
    std::lock_guard lock(s.m);
    if (s.threads) return *s.threads;
    if (auto cores = performanceCores(); cores && *cores >= 2) {
        // Six performance cores give 5 threads, and twelve give 8. A single core takes the other
        // branch, as it would leave 0 threads here.
        s.threads = std::min(*cores - 1, 8);
        qvLog("whisper: потоков {} (производительных ядер {}, одно оставлено системе)", *s.threads, *cores);
    } else {
        const int active = platform::foundation::ProcessInfo::activeProcessorCount();
        // Two active processors would give 0, which is raised to 1; sixteen would give 14, which
        // is cut to 8.
        s.threads = std::clamp(active - 2, 1, 8);
        qvLog("whisper: потоков {} (ядер {}, деления на P/E нет)", *s.threads, active);
    }
    return *s.threads;
}

std::unique_ptr<WhisperBridge> WhisperBridge::create(const std::filesystem::path& modelPath,
                                                     HintSource hint) {
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined is treated as
    // having no file.
    if (!std::filesystem::exists(modelPath, ec)) return nullptr;
    auto params = w::whisper_context_default_params();
    params.use_gpu = true;
    w::whisper_context* ctx = w::whisper_init_from_file_with_params(modelPath.c_str(), params);
    if (!ctx) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. From here on the bridge
    // owns the context and frees it in its destructor.
    return std::unique_ptr<WhisperBridge>(new WhisperBridge(ctx, std::move(hint)));
}

WhisperBridge::WhisperBridge(w::whisper_context* ctx, HintSource hint) : ctx_(ctx), hint_(std::move(hint)) {}

WhisperBridge::~WhisperBridge() { w::whisper_free(ctx_); }

std::string WhisperBridge::buildPrompt(const std::string& promptLanguage) {
    auto blocks = WhisperPrompt::blocks(promptLanguage);
    // Returning here also means that the dictionary is not asked for a hint when the language has
    // no primer.
    if (!blocks) return {};
    const auto& [head, tail] = *blocks;
    std::string middle;
    std::optional<std::string> hint;
    // Calling an empty std::function would throw, so a bridge made without a hint source simply
    // gets no hint.
    if (hint_) hint = hint_(hintBudget);
    if (hint && !hint->empty()) {
        const int count = hintWordCount(*hint);
        bool changed = false;
        {
            // The inner scope releases the lock before the message is logged.
            auto& s = bridgeState();
            std::lock_guard lock(s.m);
            changed = count != s.lastHintCount;
            s.lastHintCount = count;
        }
        if (changed) qvLog("voice: в подсказку распознавания подмешано {} слов из словаря диктовки", count);
        // The Russian lead-in also serves "auto", where this block follows the Russian primer and
        // comes before the English one.
        middle = (promptLanguage == "en" ? " Words that often come up: " : " Часто встречаются слова: ") +
                 *hint + ".";
    }
    std::string prompt = head + middle + tail;
    // The length is counted in characters, not bytes. An oversized prompt loses the whole hint
    // instead of being cut in the middle of a word.
    if (const auto chars = platform::text::characterCount(prompt); chars > promptCap) {
        qvLog("voice: подсказка распознавания не влезла в затравку ({} симв.) — словарь опущен", chars);
        prompt = head + tail;
    }
    return prompt;
}

std::string WhisperBridge::transcribe(std::span<const float> samples, const std::string& language) {
    // The library counts samples in 32 bits; callers pass single utterances, far below that.
    if (!ctx_ || samples.empty() || samples.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int threads = transcribeThreads();
    const int sampleCount = static_cast<int>(samples.size());
    const std::uint64_t started = platform::dispatch::Clock::uptimeNanos();
    auto elapsedMs = [started] {
        return static_cast<long long>((platform::dispatch::Clock::uptimeNanos() - started) / 1000000);
    };

    std::optional<std::string> detected;
    float detectedP = 0.0f;
    if (language == "auto") {
        // Leaves the spectrogram in the context, where the detection below reads it. On failure
        // the id stays -1 and the main pass gets the samples instead.
        const int mel = w::whisper_pcm_to_mel(ctx_, samples.data(), sampleCount, threads);
        int id = -1;
        if (mel == 0) {
            const int maxId = w::whisper_lang_max_id();
            // Ids run from 0 to maxId, so the table needs maxId + 1 entries; a maxId of -1 gives
            // an empty one.
            std::vector<float> probabilities(static_cast<std::size_t>(std::max(maxId, -1) + 1), 0.0f);
            id = w::whisper_lang_auto_detect(ctx_, 0, threads, probabilities.data());
            // An id outside the table has no probability to read.
            if (id >= 0 && id <= maxId)
                if (const char* code = w::whisper_lang_str(id)) {
                    detected = code;
                    detectedP = probabilities[static_cast<std::size_t>(id)];
                }
        }
        if (!detected)
            qvLog("whisper: язык заранее не определился (mel={} id={}), распознаю одним проходом", mel, id);
    }

    const std::string promptLanguage = WhisperPrompt::promptLanguage(language, detected, detectedP);
    const std::string prompt = buildPrompt(promptLanguage);
    // A detected language is used for the run whatever its probability, while the prompt asks for
    // a confident one: "de" at 0.3 runs as "de" with the "auto" prompt. Without a detection "auto"
    // itself is passed on.
    const std::string runLanguage = detected.value_or(language);

    auto params = w::whisper_full_default_params(w::WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.translate = false;
    // Keeps the text of an earlier utterance in the same context from influencing this one.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.audio_ctx = 0;
    if (!prompt.empty()) {
        // The parameters hold bare pointers into prompt and runLanguage, so both strings must stay
        // alive and unchanged until whisper_full returns.
        params.initial_prompt = prompt.c_str();
        params.carry_initial_prompt = true;
    } else {
        params.initial_prompt = nullptr;
    }
    params.language = runLanguage.c_str();
    params.suppress_blank = true;
    params.temperature = 0.0f;
    // When a decode fails the library's quality checks, it is retried at a higher temperature,
    // rising from 0 in steps of 0.2.
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.no_speech_thold = 0.6f;

    // With the language detected, the mel spectrogram is already in the context.
    const int passed = detected ? 0 : sampleCount;
    // A count of 0 tells the library to keep the spectrogram it has; passing the samples again
    // would compute it a second time.
    if (const int rc = w::whisper_full(ctx_, params, samples.data(), passed); rc != 0) {
        qvLog("whisper: rc={} segments=-1 lang={} samples={} за={}мс", rc, qvLogValue(language), sampleCount,
              elapsedMs());
        return {};
    }

    const int segments = w::whisper_full_n_segments(ctx_);
    std::string text;
    float noSpeechMax = 0.0f;
    for (int i = 0; i < segments; ++i) {
        noSpeechMax = std::max(noSpeechMax, w::whisper_full_get_segment_no_speech_prob(ctx_, i));
        // Appending a null pointer to a std::string is undefined, so a segment without text is
        // skipped.
        if (const char* piece = w::whisper_full_get_segment_text(ctx_, i)) text += piece;
    }

    std::string shownLanguage = language;
    if (language == "auto") {
        const int id = w::whisper_full_lang_id(ctx_);
        const char* code = id >= 0 ? w::whisper_lang_str(id) : nullptr;
        shownLanguage = std::string("auto→") + (code ? code : "?");
        if (detected) shownLanguage += fmt::format(" p={:.2f}", detectedP);
        shownLanguage += " затравка=" + (prompt.empty() ? std::string("нет") : promptLanguage);
    }
    qvLog("whisper: rc=0 segments={} lang={} samples={} ac=0 за={}мс noSpeechMax={:.2f}", segments,
          qvLogValue(shownLanguage), sampleCount, elapsedMs(), noSpeechMax);

    // Must be given the very prompt used for the run, since the pieces to look for are derived
    // from it. With an empty prompt the text is just trimmed.
    auto stripped = WhisperPrompt::stripEcho(text, prompt);
    if (stripped.removed > 0) qvLog("whisper: срезано эхо initial_prompt ({} кусков)", stripped.removed);
    // A member of a local object is not moved implicitly on return, so without std::move the text
    // would be copied.
    return std::move(stripped.text);
}

} // namespace quorvel
