#pragma once
// What stands behind the Whisper C interface (Whisper.hpp). The program installs a runtime in the
// process context; until it does, and after a reset, the default one is in force: whisper.cpp is
// not part of this build, so no model ever loads, and the first attempt says so once in the
// system log. Tests install a ScriptedRuntime.
//
// A runtime's operations may be called from any thread; one context is used by one thread at a time.

#include <memory>

#include "platform/whisper/Whisper.hpp"

namespace platform::whisper {

class Runtime;

// A loaded model. Each runtime derives its own; the C interface keeps the runtime that made it here.
struct whisper_context {
    virtual ~whisper_context() = default;
    std::shared_ptr<Runtime> runtime;
};

class Runtime {
  public:
    virtual ~Runtime() = default;

    virtual whisper_context_params contextDefaultParams() { return {}; }
    virtual whisper_full_params fullDefaultParams(whisper_sampling_strategy strategy) {
        whisper_full_params params;
        params.strategy = strategy;
        return params;
    }
    // A new context (owned by the caller until free), or null.
    virtual whisper_context* initFromFile(const char* path, const whisper_context_params& params) = 0;
    virtual void free(whisper_context* ctx) { delete ctx; }

    virtual int pcmToMel(whisper_context* ctx, const float* samples, int count, int threads) = 0;
    virtual int langMaxId() = 0;
    virtual int langAutoDetect(whisper_context* ctx, int offsetMs, int threads, float* probabilities) = 0;
    virtual const char* langStr(int id) = 0;
    virtual int full(whisper_context* ctx, const whisper_full_params& params, const float* samples,
                     int count) = 0;
    virtual int fullNSegments(whisper_context* ctx) = 0;
    virtual float segmentNoSpeechProb(whisper_context* ctx, int segment) = 0;
    virtual const char* segmentText(whisper_context* ctx, int segment) = 0;
    virtual int fullLangId(whisper_context* ctx) = 0;
};

// The runtime in force (the default one when none was installed).
std::shared_ptr<Runtime> installedRuntime();
// Installs a runtime for the process; null puts the default back. Contexts made earlier stay with
// the runtime that made them.
void installRuntime(std::shared_ptr<Runtime> runtime);

// The default runtime's line in the system log.
inline constexpr const char* missingLibraryLine =
    "whisper: whisper.cpp is not part of this build, no Whisper model can be loaded";

} // namespace platform::whisper
