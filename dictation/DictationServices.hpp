#pragma once
// What the shell uses of dictation: the controller's warm-up and termination, its state and
// missing-model callbacks, the microphone permission and the list of microphones (the dictionary's
// fuzzy-matching guard is VoiceDictionary's). Until the dictation controller is installed there is
// no warm-up and nothing to unload; the microphones and their permission are the system's once the
// start-up installed them (installSystemAudioServices).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

// The dictation state (the controller's State).
enum class VoiceState { idle, recording, processing };

class VoiceControllerService {
  public:
    virtual ~VoiceControllerService() = default;
    // Returns at once; warms the selected model in the background.
    virtual void preload() = 0;
    // Releases the models, waiting at most 2.0 s.
    virtual void unloadForTermination() = 0;
};

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

class MicrophoneAccess {
  public:
    virtual ~MicrophoneAccess() = default;
    virtual MicrophoneAuthorization status() = 0;
    // Asks the user; the completion runs on the main queue with the answer.
    virtual void requestAccess(std::function<void(bool)> completion) = 0;
};

// A saved dictation clip: its id and waveform envelope.
struct SavedClip {
    std::string id;
    std::vector<std::uint8_t> wave;
};

struct AudioInput {
    std::string name;
    std::string uid;
};

class AudioInputList {
  public:
    virtual ~AudioInputList() = default;
    // The capture devices in the system's order.
    virtual std::vector<AudioInput> inputs() = 0;
};

// The system's microphones: the input devices of the audio hardware, in its order.
class SystemAudioInputList final : public AudioInputList {
  public:
    std::vector<AudioInput> inputs() override;
};

// The system's microphone permission, asked for through the recorder.
class SystemMicrophoneAccess final : public MicrophoneAccess {
  public:
    MicrophoneAuthorization status() override;
    void requestAccess(std::function<void(bool)> completion) override;
};

// Held by the process context.
struct DictationServices {
    static DictationServices& shared() {
        return platform::ProcessContext::current().get<DictationServices>();
    }

    VoiceControllerService* voice = nullptr;
    MicrophoneAccess* microphone = nullptr;
    AudioInputList* audioInputs = nullptr;
    // Set by the application delegate; called by the controller on every state change and when a
    // dictation starts without a recognition model.
    std::function<void(VoiceState)> onStateChange;
    std::function<void()> onNeedModel;
    // Set once at start-up, before any dictation: every microphone level (the raw RMS of a capture
    // buffer), called on the capture samples queue.
    std::function<void(float)> onLevel;
    // Installed by the call recorder and the audio importer: while either answers true the
    // dictation controller keeps its models. Unset answers false.
    std::function<bool()> importRunning;
    std::function<bool()> callBusy;
    // Installed by the history store; until then a dictation is typed but kept nowhere. Adding an
    // entry runs on the main queue; saving and deleting a clip run on any thread. `saveClip` answers
    // none when audio saving is off or the clip cannot be written.
    std::function<void(const std::string& text, const std::optional<std::string>& clipId,
                       const std::optional<std::vector<std::uint8_t>>& wave)>
        addToHistory;
    std::function<std::optional<SavedClip>(const std::vector<float>& samples)> saveClip;
    std::function<void(const std::string& clipId)> deleteClip;
    // The switches of the streaming and live-draft paths as the controller reads them; unset, the
    // settings store answers. Only tests set them.
    std::function<bool()> voiceStreaming;
    std::function<bool()> voiceLiveDraft;
};

// The history store's clip hooks, each doing nothing (and saving none) while unset; any thread.
std::optional<SavedClip> saveDictationClip(const std::vector<float>& samples);
void deleteDictationClip(const std::optional<std::string>& clipId);

// Points the shell's microphone list and permission at the system's, held by the process context.
// One already set (a test's stand-in) is kept.
void installSystemAudioServices();

} // namespace quorvel
