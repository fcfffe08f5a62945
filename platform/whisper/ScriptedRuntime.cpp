/*
 * Plays back a script in place of speech recognition and records the calls that carry parameters.
 * A load makes a context, a full pass copies the scripted segments and language into it, and the
 * segment getters then read that copy, so changing the script later does not alter finished
 * results. One mutex guards the script, the records, the live count and the contexts' contents.
 * Accessors return copies taken under it.
 */
#include "platform/whisper/ScriptedRuntime.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::whisper {

namespace {

// What one context holds after its last calls.
struct ScriptedContext final : whisper_context {
    std::vector<ScriptedRuntime::Segment> segments;
    // -1 means no language: the state before the first full pass and after a failed one.
    int languageId = -1;
};

// The cast is unchecked: ctx must be non-null and made by a ScriptedRuntime.
ScriptedContext& scriptedContext(whisper_context* ctx) { return static_cast<ScriptedContext&>(*ctx); }

} // namespace

std::shared_ptr<ScriptedRuntime> ScriptedRuntime::install() {
    auto runtime = std::make_shared<ScriptedRuntime>();
    installRuntime(runtime);
    return runtime;
}

const std::vector<std::string>& ScriptedRuntime::languages() {
    // Ids are positions here, so reordering the table changes them. It lives until the program
    // exits, which keeps the pointers from langStr valid.
    static const std::vector<std::string> table{"en", "ru", "de", "uk", "fr", "es"};
    return table;
}

// "de" gives 2; a code outside the table, such as "it", gives -1.
int ScriptedRuntime::languageId(const std::string& code) {
    const auto& table = languages();
    auto at = std::find(table.begin(), table.end(), code);
    return at == table.end() ? -1 : static_cast<int>(at - table.begin());
}

void ScriptedRuntime::setScript(Script script) {
    std::lock_guard lock(m_);
    script_ = std::move(script);
}

ScriptedRuntime::Script ScriptedRuntime::script() const {
    std::lock_guard lock(m_);
    return script_;
}

std::vector<ScriptedRuntime::Load> ScriptedRuntime::loads() const {
    std::lock_guard lock(m_);
    return loads_;
}

std::vector<ScriptedRuntime::MelCall> ScriptedRuntime::melCalls() const {
    std::lock_guard lock(m_);
    return melCalls_;
}

std::vector<ScriptedRuntime::DetectCall> ScriptedRuntime::detections() const {
    std::lock_guard lock(m_);
    return detections_;
}

std::vector<ScriptedRuntime::FullCall> ScriptedRuntime::fullCalls() const {
    std::lock_guard lock(m_);
    return fullCalls_;
}

int ScriptedRuntime::liveContexts() const {
    std::lock_guard lock(m_);
    return live_;
}

whisper_context_params ScriptedRuntime::contextDefaultParams() {
    std::lock_guard lock(m_);
    return script_.contextDefaults;
}

whisper_full_params ScriptedRuntime::fullDefaultParams(whisper_sampling_strategy strategy) {
    std::lock_guard lock(m_);
    whisper_full_params params = script_.fullDefaults;
    params.strategy = strategy;
    return params;
}

whisper_context* ScriptedRuntime::initFromFile(const char* path, const whisper_context_params& params) {
    std::lock_guard lock(m_);
    // Recorded before the failure check, so refused loads are listed too. The path is copied into
    // a string and must not be null.
    loads_.push_back({path, params});
    if (script_.loadFails) return nullptr;
    ++live_;
    return new ScriptedContext();
}

void ScriptedRuntime::free(whisper_context* ctx) {
    {
        // The count drops under the lock, while the context is destroyed after it is released.
        std::lock_guard lock(m_);
        --live_;
    }
    delete ctx;
}

int ScriptedRuntime::pcmToMel(whisper_context*, const float*, int count, int threads) {
    std::lock_guard lock(m_);
    melCalls_.push_back({count, threads});
    return script_.melResult;
}

// Six languages give 5, so a probability buffer sized by this value plus one has room for every
// index langAutoDetect writes.
int ScriptedRuntime::langMaxId() { return static_cast<int>(languages().size()) - 1; }

int ScriptedRuntime::langAutoDetect(whisper_context*, int offsetMs, int threads, float* probabilities) {
    std::lock_guard lock(m_);
    detections_.push_back({offsetMs, threads});
    // The scripted id wins over the language and is returned unchecked, so nothing is written to
    // the buffer, where it could be out of range.
    if (script_.detectedId) return *script_.detectedId;
    const int id = languageId(script_.detectedLanguage);
    // Only the detected entry is written: "ru" at 0.9 sets probabilities[1] and returns 1. The
    // other entries keep what the caller put there.
    if (id >= 0 && probabilities) probabilities[id] = script_.detectedProbability;
    return id;
}

const char* ScriptedRuntime::langStr(int id) {
    const auto& table = languages();
    if (id < 0 || id >= static_cast<int>(table.size())) return nullptr;
    return table[static_cast<std::size_t>(id)].c_str();
}

int ScriptedRuntime::full(whisper_context* ctx, const whisper_full_params& params, const float*, int count) {
    FullCall call;
    call.params = params;
    // The caller's texts need to live only during the call, so the record keeps string copies and
    // drops the pointers that could dangle.
    call.params.initial_prompt = nullptr;
    call.params.language = nullptr;
    if (params.initial_prompt) call.initialPrompt = params.initial_prompt;
    if (params.language) call.language = params.language;
    call.sampleCount = count;
    double duration = 0;
    int result = 0;
    {
        std::lock_guard lock(m_);
        // Recorded whatever the scripted result, so failed passes are listed too.
        fullCalls_.push_back(call);
        duration = script_.duration;
        result = script_.fullResult;
        auto& context = scriptedContext(ctx);
        // Clearing first means a failing pass leaves no segments or language from the one before.
        context.segments.clear();
        context.languageId = -1;
        if (result == 0) {
            context.segments = script_.segments;
            // The scripted language goes first; otherwise a call passing "de" reports 2.
            context.languageId =
                languageId(script_.fullLanguage.empty() ? call.language.value_or("") : script_.fullLanguage);
        }
    }
    // Slept outside the lock, so other threads can read the records or change the script during a
    // long pass. Duration and result were copied beforehand, so such a change does not affect this
    // pass.
    if (duration > 0) dispatch::sleepFor(duration);
    return result;
}

int ScriptedRuntime::fullNSegments(whisper_context* ctx) {
    std::lock_guard lock(m_);
    return static_cast<int>(scriptedContext(ctx).segments.size());
}

float ScriptedRuntime::segmentNoSpeechProb(whisper_context* ctx, int segment) {
    std::lock_guard lock(m_);
    const auto& segments = scriptedContext(ctx).segments;
    if (segment < 0 || segment >= static_cast<int>(segments.size())) return 0.0f;
    return segments[static_cast<std::size_t>(segment)].noSpeechProb;
}

const char* ScriptedRuntime::segmentText(whisper_context* ctx, int segment) {
    std::lock_guard lock(m_);
    const auto& segments = scriptedContext(ctx).segments;
    if (segment < 0 || segment >= static_cast<int>(segments.size())) return nullptr;
    const auto& text = segments[static_cast<std::size_t>(segment)].text;
    // The pointer refers to the string inside the context: the next full pass or freeing the
    // context invalidates it.
    return text ? text->c_str() : nullptr;
}

int ScriptedRuntime::fullLangId(whisper_context* ctx) {
    std::lock_guard lock(m_);
    return scriptedContext(ctx).languageId;
}

} // namespace platform::whisper
