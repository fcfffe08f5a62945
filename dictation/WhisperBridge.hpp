#pragma once
// One whisper.cpp context over a GGML model file, and one utterance of 16 kHz mono samples to text
// with it: the language settled (a detection pass of its own for "auto"), an initial prompt of
// primers and the user dictionary's hint, the full pass, the segments joined, the prompt's echo cut
// off. Every outcome goes to the application log; nothing is thrown.
//
// Not safe for concurrent use: the dictation controller makes, calls and drops a bridge on its one
// transcription queue. A call blocks that queue for the whole recognition.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::whisper {
struct whisper_context;
}

namespace quorvel {

class WhisperBridge final {
  public:
    // The user dictionary's hint for a character budget: a comma-separated list of written forms,
    // or none.
    using HintSource = std::function<std::optional<std::string>(int maxChars)>;
    // The dictionary's own hint (VoiceDictionary::shared()).
    static HintSource standardHint();

    // The dictionary's default budget, and the cap of the whole prompt, so that it stays within the
    // decoder's prompt budget; the hint is what is given up first.
    static constexpr int hintBudget = 180;
    static constexpr std::size_t promptCap = 600;

    // Whether the library is part of this build: only then can a model file be loaded at all.
    static bool runtimeAvailable();

    // None when no file is at the path or the library cannot load it.
    static std::unique_ptr<WhisperBridge> create(const std::filesystem::path& modelPath,
                                                 HintSource hint = standardHint());
    ~WhisperBridge();
    WhisperBridge(const WhisperBridge&) = delete;
    WhisperBridge& operator=(const WhisperBridge&) = delete;

    // The recognised text; "" with no samples or when the library fails. `language` is a code or
    // "auto".
    std::string transcribe(std::span<const float> samples, const std::string& language);

    // The thread count of every library call: computed (and logged) once per process.
    static int transcribeThreads();

    // Process-wide state: the thread count once computed, and how many dictionary words the last
    // prompt carried (only to log the hint again when it changes).
    struct State;

  private:
    WhisperBridge(platform::whisper::whisper_context* ctx, HintSource hint);

    // The prompt for a prompt language, "" when it has none.
    std::string buildPrompt(const std::string& promptLanguage);

    platform::whisper::whisper_context* ctx_ = nullptr;
    HintSource hint_;
};

} // namespace quorvel
