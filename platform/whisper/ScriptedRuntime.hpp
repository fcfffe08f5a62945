#pragma once
// A Whisper runtime for tests and scenarios: it loads any file, answers what it was scripted to
// (the mel result, the detected language, the full pass's result, segments and language) and
// records every call with its parameters. A full pass spends its scripted duration on the
// dispatch clock (virtual time in tests), as a real recognition would block its queue.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/whisper/Runtime.hpp"

namespace platform::whisper {

class ScriptedRuntime final : public Runtime {
  public:
    struct Segment {
        std::optional<std::string> text; // none: the library answers a null text
        float noSpeechProb = 0.0f;
    };
    struct Script {
        bool loadFails = false;
        whisper_context_params contextDefaults;
        whisper_full_params fullDefaults;
        int melResult = 0;
        // The detection's answer: a code of languages() with its probability; empty answers -1.
        std::string detectedLanguage;
        float detectedProbability = 0.0f;
        // Answered instead, with no probability written (a library answering outside its table).
        std::optional<int> detectedId;
        int fullResult = 0;
        // The segments of a full pass that succeeds.
        std::vector<Segment> segments;
        // The language the full pass reports; empty: the language passed when it is a code of
        // languages(), else none (-1).
        std::string fullLanguage;
        // Seconds a full pass takes.
        double duration = 0.0;
    };

    struct Load {
        std::string path;
        whisper_context_params params;
    };
    struct MelCall {
        int sampleCount = 0;
        int threads = 0;
    };
    struct DetectCall {
        int offsetMs = 0;
        int threads = 0;
    };
    struct FullCall {
        whisper_full_params params; // its text pointers cleared: the texts are copied beside it
        std::optional<std::string> initialPrompt;
        std::optional<std::string> language;
        int sampleCount = 0;
    };

    // Makes one, installs it for the process and answers it.
    static std::shared_ptr<ScriptedRuntime> install();

    // The language table: the id is the index.
    static const std::vector<std::string>& languages();
    static int languageId(const std::string& code);

    void setScript(Script script);
    Script script() const;

    std::vector<Load> loads() const;
    std::vector<MelCall> melCalls() const;
    std::vector<DetectCall> detections() const;
    std::vector<FullCall> fullCalls() const;
    // Contexts made and not yet freed.
    int liveContexts() const;

    whisper_context_params contextDefaultParams() override;
    whisper_full_params fullDefaultParams(whisper_sampling_strategy strategy) override;
    whisper_context* initFromFile(const char* path, const whisper_context_params& params) override;
    void free(whisper_context* ctx) override;
    int pcmToMel(whisper_context* ctx, const float* samples, int count, int threads) override;
    int langMaxId() override;
    int langAutoDetect(whisper_context* ctx, int offsetMs, int threads, float* probabilities) override;
    const char* langStr(int id) override;
    int full(whisper_context* ctx, const whisper_full_params& params, const float* samples,
             int count) override;
    int fullNSegments(whisper_context* ctx) override;
    float segmentNoSpeechProb(whisper_context* ctx, int segment) override;
    const char* segmentText(whisper_context* ctx, int segment) override;
    int fullLangId(whisper_context* ctx) override;

  private:
    mutable std::mutex m_;
    Script script_;
    std::vector<Load> loads_;
    std::vector<MelCall> melCalls_;
    std::vector<DetectCall> detections_;
    std::vector<FullCall> fullCalls_;
    int live_ = 0;
};

} // namespace platform::whisper
