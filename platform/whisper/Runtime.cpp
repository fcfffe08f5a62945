/*
 * Holds the runtime in force for the process and supplies a fallback that refuses every model
 * load. The getter creates the fallback on demand under the same mutex the installer takes, and
 * hands out shared ownership, so a caller's runtime survives a later replacement.
 */
#include "platform/whisper/Runtime.hpp"

#include <atomic>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/system/SystemLog.hpp"

namespace platform::whisper {

namespace {

// Said once per process, however often the program tries to load a model.
struct MissingLibraryNotice {
    std::atomic<bool> said{false};
};

class MissingLibraryRuntime final : public Runtime {
  public:
    whisper_context* initFromFile(const char*, const whisper_context_params&) override {
        // exchange returns the previous value, so when several threads load at once exactly one
        // sees false and writes the line.
        if (!ProcessContext::current().get<MissingLibraryNotice>().said.exchange(true))
            system::systemLog(missingLibraryLine);
        return nullptr;
    }
    // Without a context nothing below can be reached; the answers are the library's failures.
    int pcmToMel(whisper_context*, const float*, int, int) override { return -1; }
    int langMaxId() override { return -1; }
    int langAutoDetect(whisper_context*, int, int, float*) override { return -1; }
    const char* langStr(int) override { return nullptr; }
    int full(whisper_context*, const whisper_full_params&, const float*, int) override { return -1; }
    int fullNSegments(whisper_context*) override { return 0; }
    float segmentNoSpeechProb(whisper_context*, int) override { return 0.0f; }
    const char* segmentText(whisper_context*, int) override { return nullptr; }
    int fullLangId(whisper_context*) override { return -1; }
};

struct InstalledWhisperRuntime {
    std::mutex m;
    std::shared_ptr<Runtime> runtime;
};

} // namespace

std::shared_ptr<Runtime> installedRuntime() {
    auto& s = ProcessContext::current().get<InstalledWhisperRuntime>();
    std::lock_guard lock(s.m);
    // Made lazily, which is also how installing null works: the slot stays empty until the next
    // call here fills it with a fresh fallback.
    if (!s.runtime) s.runtime = std::make_shared<MissingLibraryRuntime>();
    return s.runtime;
}

void installRuntime(std::shared_ptr<Runtime> runtime) {
    auto& s = ProcessContext::current().get<InstalledWhisperRuntime>();
    std::lock_guard lock(s.m);
    // Only this slot's reference is dropped; contexts and callers still holding the former runtime
    // keep it alive.
    s.runtime = std::move(runtime);
}

} // namespace platform::whisper
