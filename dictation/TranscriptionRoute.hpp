#pragma once
// Which recogniser takes a kept take, and the take's way through it: Parakeet on a global queue
// (the engine blocks its caller) with Whisper behind it on the Whisper queue, the clip, and the
// text back to the main queue. The controller owns the Whisper model and the generations; the
// route only carries a take from one queue to the next.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "settings/SettingsTypes.hpp"

namespace platform::dispatch {
class Queue;
} // namespace platform::dispatch

namespace quorvel {

class TranscriptionRoute final {
  public:
    enum class Engine { parakeet, whisper };

    // Parakeet when it is installed and chosen, or installed while the chosen Whisper model cannot
    // be used; Whisper otherwise (also when nothing can recognise: the start refuses that earlier).
    static Engine choose(std::optional<VoiceEngine> chosen, bool parakeetInstalled, bool whisperUsable);
    // Any thread: the choice for the settings and the files as they are now.
    static Engine current();
    // Any thread: the Whisper file of voiceModel exists.
    static bool whisperInstalled();
    // Any thread: that file exists and the runtime can load it.
    static bool whisperUsable();
    // Any thread: Parakeet is the chosen engine and installed (the live draft's engine).
    static bool parakeetChosenAndInstalled();

    // What a take needs of its controller; each hook answers that the controller is gone.
    struct Owner {
        std::shared_ptr<platform::dispatch::Queue> whisperQueue;
        // Any thread: the controller still lives.
        std::function<bool()> alive;
        // On whisperQueue: the take through Whisper, loading the model when needed; none without a
        // model (or a controller).
        std::function<std::optional<std::string>(const std::vector<float>& samples,
                                                 const std::string& language)>
            whisper;
        // On the main queue: the take's text and clip; false when nobody took them.
        std::function<bool(int gen, const std::string& text, const std::optional<SavedClip>& clip)> complete;
    };

    explicit TranscriptionRoute(Owner owner);

    // Main queue: one kept take of generation `gen` on its way through `engine`.
    void start(Engine engine, std::vector<float> samples, std::string language, int gen) const;

  private:
    std::shared_ptr<const Owner> owner_;
};

} // namespace quorvel
