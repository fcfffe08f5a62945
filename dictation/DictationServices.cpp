/*
 * Adapts the audio hardware's input list and the recorder's permission calls to the shell's
 * interfaces, and forwards clip saving and deletion to optional hooks. The installer publishes raw
 * pointers to adapters that the process context owns. Clip hooks are looked up on each call, so
 * one set later takes effect from the next call.
 */
#include "dictation/DictationServices.hpp"

#include "dictation/AudioDevices.hpp"
#include "dictation/AudioRecorder.hpp"
#include "platform/audio/Capture.hpp"

namespace quorvel {

namespace {
struct SystemAudioServices {
    SystemAudioInputList inputs;
    SystemMicrophoneAccess microphone;
};
} // namespace

std::vector<AudioInput> SystemAudioInputList::inputs() {
    std::vector<AudioInput> out;
    // Moving empties the strings of the list being walked, so its entries must not be read
    // afterwards.
    for (auto& device : AudioDevices::inputs())
        out.push_back({std::move(device.name), std::move(device.uid)});
    return out;
}

MicrophoneAuthorization SystemMicrophoneAccess::status() {
    if (AudioRecorder::authorized()) return MicrophoneAuthorization::authorized;
    // The undecided, denied and restricted cases tell the start-up whether asking makes sense.
    using Status = platform::audio::capture::AuthorizationStatus;
    switch (platform::audio::capture::authorizationStatus()) {
    case Status::authorized: return MicrophoneAuthorization::authorized;
    case Status::denied: return MicrophoneAuthorization::denied;
    case Status::restricted: return MicrophoneAuthorization::restricted;
    // Leaves the switch for the final return, which also answers for a value outside the four
    // named here.
    case Status::notDetermined: break;
    }
    return MicrophoneAuthorization::notDetermined;
}

void SystemMicrophoneAccess::requestAccess(std::function<void(bool)> completion) {
    AudioRecorder::requestAccess(std::move(completion));
}

void installSystemAudioServices() {
    auto& system = platform::ProcessContext::current().get<SystemAudioServices>();
    auto& services = DictationServices::shared();
    // Each slot is tested separately: with only the microphone preset, the input list is still
    // installed, and a repeated call changes nothing.
    if (!services.audioInputs) services.audioInputs = &system.inputs;
    if (!services.microphone) services.microphone = &system.microphone;
}

std::optional<SavedClip> saveDictationClip(const std::vector<float>& samples) {
    const auto& save = DictationServices::shared().saveClip;
    return save ? save(samples) : std::nullopt;
}

void deleteDictationClip(const std::optional<std::string>& clipId) {
    const auto& remove = DictationServices::shared().deleteClip;
    // A take whose clip was not saved has no id, so the hook is not called.
    if (clipId && remove) remove(*clipId);
}

} // namespace quorvel
