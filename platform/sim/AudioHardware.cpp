/*
 * Keeps the simulated audio machine: its devices and defaults, volumes, input feeds, failure
 * switches and microphone permission, all guarded by m_. Changes follow one pattern: edit the
 * state under the lock, copy out the callbacks concerned, release the lock, then notify. Listeners
 * for the default input run as jobs on their own queues, while running sessions are called
 * directly on the thread that made the change. Devices are known by uid to those who set up the
 * machine and by numeric id to those who query it, with 0 as the id for no device.
 */
#include "platform/sim/AudioHardware.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/audio/AudioBackend.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/SimAudioBackend.hpp"
#include "platform/sim/SystemCapture.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace platform::sim {

// Renders the whole text up front, so the generator keeps no reference to `text`. The samples and
// the read position are shared by copies of the generator, so two readers of one feed split the
// stream between them instead of each hearing it from the start.
AudioFeed spokenFeed(std::string_view text) {
    auto spoken = std::make_shared<const std::vector<float>>(ToneSpeaker().speak(text).samples);
    auto position = std::make_shared<std::size_t>(0);
    AudioFeed feed;
    feed.kind = AudioFeed::Kind::generator;
    feed.generatorRate = 16000;
    feed.generator = [spoken, position](std::span<float> out) {
        // The last buffer may be filled only in part: with 20 samples left and room for 512, it
        // writes 20 and returns 20, then 0 on later calls. The rest of `out` is left untouched.
        const std::size_t n = std::min(out.size(), spoken->size() - *position);
        std::copy_n(spoken->begin() + static_cast<std::ptrdiff_t>(*position), n, out.begin());
        *position += n;
        return n;
    };
    return feed;
}

struct AudioHardware::ListenerEntry {
    // Not owned, so the queue has to outlive the registration. It is never null, because
    // listenerQueue replaces null with the main queue.
    dispatch::Queue* queue;
    Listener listener;
    // Cleared on removal, so a job already posted stays silent.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

namespace {

AudioDeviceSpec builtInMicrophone() {
    AudioDeviceSpec spec;
    spec.uid = builtInMicrophoneUID;
    spec.name = "MacBook Pro Microphone";
    spec.inputChannels = 1;
    spec.nominalSampleRate = 48000;
    // Only element 0 is filled in; elements 1 and 2 keep the defaults of AudioDeviceSpec.
    spec.inputVolume[0] = VolumeElement{true, true, true, 0.5f, std::nullopt};
    return spec;
}

AudioDeviceSpec builtInOutput() {
    AudioDeviceSpec spec;
    spec.uid = builtInOutputUID;
    spec.name = "MacBook Pro Speakers";
    spec.outputChannels = 2;
    spec.nominalSampleRate = 48000;
    spec.outputVolume[0] = VolumeElement{true, true, true, 0.5f, std::nullopt};
    return spec;
}

// Each listener runs as a job of its own queue, and only while it is still registered.
template <class Entries> void postListenerJobs(const Entries& entries) {
    for (const auto& entry : entries)
        entry->queue->async([live = entry->live, listener = entry->listener] {
            if (live->load()) listener();
        });
}

// Registration and removal both map the queue through here, so a listener added with null can be
// removed with either null or the main queue.
dispatch::Queue* listenerQueue(dispatch::Queue* queue) { return queue ? queue : &dispatch::Queue::main(); }

} // namespace

// makeAudioMachine receives *this before the body adds any device. The first input and the first
// output added become the defaults, so the microphone and the speakers take those places here.
AudioHardware::AudioHardware() : capture_(makeSystemCapture()), machine_(makeAudioMachine(*this)) {
    addDevice(builtInMicrophone());
    addDevice(builtInOutput());
}

AudioHardware::~AudioHardware() {
    // Capture is ended before m_ is taken and before listeners and sessions are torn down.
    endSystemCapture(*capture_);
    std::vector<std::function<void()>> gone;
    {
        std::lock_guard lock(m_);
        for (auto& [id, entry] : listeners_) entry->live->store(false);
        for (auto& [id, session] : sessions_)
            if (session.hardwareGone) gone.push_back(session.hardwareGone);
        sessions_.clear();
    }
    // Called without the lock but inside the destructor body, while the members still exist. The
    // session table is already empty, so a session that removes itself in response erases nothing.
    for (auto& tell : gone) tell();
}

std::uint32_t AudioHardware::addDevice(AudioDeviceSpec spec) {
    std::vector<std::shared_ptr<ListenerEntry>> notify;
    std::uint32_t id;
    {
        std::lock_guard lock(m_);
        id = nextId_++;
        // Read before `spec` is moved into the list, after which its fields can no longer be
        // relied on.
        const bool input = spec.inputChannels > 0, output = spec.outputChannels > 0;
        devices_.push_back(AudioDevice{id, std::move(spec)});
        // A new device becomes the default only when there is none; it never displaces a current
        // one. Listeners watch the default input alone, so a new default output is set without
        // telling anyone.
        if (input && defaultInput_ == 0) {
            defaultInput_ = id;
            for (auto& [key, entry] : listeners_) notify.push_back(entry);
        }
        if (output && defaultOutput_ == 0) defaultOutput_ = id;
    }
    postListenerJobs(notify);
    return id;
}

// Removes the first device with this uid and returns false if there is none. Defaults that pointed
// to it move on, and sessions hear of the removal whether or not they use the device, so each has
// to compare the uid.
bool AudioHardware::removeDevice(const std::string& uid) {
    std::vector<std::shared_ptr<ListenerEntry>> notify;
    std::vector<std::function<void(const std::string&)>> removed;
    std::shared_ptr<audio::capture::Device> captured;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const AudioDevice& d) { return d.spec.uid == uid; });
        if (it == devices_.end()) return false;
        const std::uint32_t id = it->id;
        // Observers get the very object they opened (made now when nobody asked for it yet).
        captured = captureDevice(id);
        devices_.erase(
            std::find_if(devices_.begin(), devices_.end(), [&](const AudioDevice& d) { return d.id == id; }));
        captureDevices_.erase(id);
        // Runs after the erase, so the removed device cannot be chosen again. It picks the
        // earliest added device with channels in the wanted direction, or 0 when none is left.
        auto firstOf = [&](bool wantInput) -> std::uint32_t {
            for (const auto& d : devices_)
                if ((wantInput ? d.spec.inputChannels : d.spec.outputChannels) > 0) return d.id;
            return 0;
        };
        if (defaultInput_ == id) {
            defaultInput_ = firstOf(true);
            for (auto& [key, entry] : listeners_) notify.push_back(entry);
        }
        if (defaultOutput_ == id) defaultOutput_ = firstOf(false);
        for (auto& [key, session] : sessions_)
            if (session.deviceRemoved) removed.push_back(session.deviceRemoved);
    }
    // Delivery ends at once; the framework's notification follows on the main queue.
    for (auto& tell : removed) tell(uid);
    // Null for a device without input channels, which posts no notification. The job holds the
    // shared pointer, so the object outlives its removal from the cache until observers have seen
    // it.
    if (captured)
        dispatch::Queue::main().async([captured] {
            foundation::NotificationCenter::defaultCenter().post(
                audio::capture::deviceWasDisconnectedNotification, captured.get(), captured);
        });
    postListenerJobs(notify);
    return true;
}

std::vector<AudioDevice> AudioHardware::devices() const {
    std::lock_guard lock(m_);
    return devices_;
}

std::optional<AudioDevice> AudioHardware::device(std::uint32_t id) const {
    std::lock_guard lock(m_);
    for (const auto& d : devices_)
        if (d.id == id) return d;
    return std::nullopt;
}

std::optional<AudioDevice> AudioHardware::deviceWithUID(const std::string& uid) const {
    std::lock_guard lock(m_);
    for (const auto& d : devices_)
        if (d.spec.uid == uid) return d;
    return std::nullopt;
}

// Gives null for an unknown id or a device without input. One object is kept per id, so repeated
// calls return the same pointer and the disconnect notification carries the object callers already
// hold.
std::shared_ptr<audio::capture::Device> AudioHardware::captureDevice(std::uint32_t id) const {
    std::lock_guard lock(m_);
    auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const AudioDevice& d) { return d.id == id; });
    if (it == devices_.end() || it->spec.inputChannels == 0) return nullptr;
    auto& cached = captureDevices_[id];
    if (!cached) cached = std::make_shared<audio::capture::Device>(it->spec.uid, it->spec.name.value_or(""));
    return cached;
}

std::uint32_t AudioHardware::defaultInput() const {
    std::lock_guard lock(m_);
    return defaultInput_;
}

std::uint32_t AudioHardware::defaultOutput() const {
    std::lock_guard lock(m_);
    return defaultOutput_;
}

bool AudioHardware::setDefaultInput(const std::string& uid) {
    std::vector<std::shared_ptr<ListenerEntry>> notify;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const AudioDevice& d) { return d.spec.uid == uid; });
        if (it == devices_.end() || it->spec.inputChannels == 0) return false;
        // Choosing the current default again succeeds but wakes no listener, since nothing
        // changed.
        if (defaultInput_ == it->id) return true;
        defaultInput_ = it->id;
        for (auto& [key, entry] : listeners_) notify.push_back(entry);
    }
    postListenerJobs(notify);
    return true;
}

// Unlike setDefaultInput, this notifies nobody, as the listeners here are only for the default
// input.
bool AudioHardware::setDefaultOutput(const std::string& uid) {
    std::lock_guard lock(m_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const AudioDevice& d) { return d.spec.uid == uid; });
    if (it == devices_.end() || it->spec.outputChannels == 0) return false;
    defaultOutput_ = it->id;
    return true;
}

// Kept apart from defaultInput_: the uid is not checked against the devices and no listener is
// told.
void AudioHardware::setFrameworkDefaultInput(std::optional<std::string> uid) {
    std::lock_guard lock(m_);
    frameworkDefault_ = std::move(uid);
}

std::optional<std::string> AudioHardware::frameworkDefaultInput() const {
    std::lock_guard lock(m_);
    return frameworkDefault_;
}

std::optional<VolumeElement> AudioHardware::volumeElement(std::uint32_t id, bool input,
                                                          std::uint32_t element) const {
    std::lock_guard lock(m_);
    // Valid elements are 0 to 2, and the check guards the array index below. An unknown device and
    // an element marked as not present give the same empty result.
    if (element > 2) return std::nullopt;
    for (const auto& d : devices_)
        if (d.id == id) {
            const VolumeElement& e = (input ? d.spec.inputVolume : d.spec.outputVolume)[element];
            if (!e.present) return std::nullopt;
            return e;
        }
    return std::nullopt;
}

// Replaces the whole element, flags included, without asking whether it is settable; writeVolume
// is the path that obeys those flags. An unknown uid changes nothing.
void AudioHardware::setVolumeElement(const std::string& uid, bool input, std::uint32_t element,
                                     VolumeElement value) {
    std::lock_guard lock(m_);
    if (element > 2) return;
    for (auto& d : devices_)
        if (d.spec.uid == uid) (input ? d.spec.inputVolume : d.spec.outputVolume)[element] = value;
}

bool AudioHardware::writeVolume(std::uint32_t id, bool input, std::uint32_t element, float value) {
    std::lock_guard lock(m_);
    if (element > 2) return false;
    for (auto& d : devices_)
        if (d.id == id) {
            VolumeElement& e = (input ? d.spec.inputVolume : d.spec.outputVolume)[element];
            if (!e.present || !e.settable || !e.accepts) return false;
            // A set readBackAfterWrite wins over the written value: writing 0.8 with a read-back
            // of 0.5 stores 0.5 and still returns true, so callers learn the real level only by
            // reading it again.
            e.value = e.readBackAfterWrite.value_or(value);
            return true;
        }
    return false;
}

// The feed is stored even if no device has this uid yet. Sessions are told after the lock is
// released and can fetch the new feed with feed(uid); each is told about any uid.
void AudioHardware::setFeed(const std::string& uid, AudioFeed feed) {
    std::vector<std::function<void(const std::string&)>> changed;
    {
        std::lock_guard lock(m_);
        feeds_[uid] = std::move(feed);
        for (auto& [key, session] : sessions_)
            if (session.feedChanged) changed.push_back(session.feedChanged);
    }
    for (auto& tell : changed) tell(uid);
}

AudioFeed AudioHardware::feed(const std::string& uid) const {
    std::lock_guard lock(m_);
    auto it = feeds_.find(uid);
    return it == feeds_.end() ? AudioFeed{} : it->second;
}

void AudioHardware::setBufferFrames(std::uint32_t frames) {
    std::lock_guard lock(m_);
    // Zero is raised to 1, so a buffer always holds at least one frame.
    bufferFrames_ = std::max<std::uint32_t>(frames, 1);
}

std::uint32_t AudioHardware::bufferFrames() const {
    std::lock_guard lock(m_);
    return bufferFrames_;
}

void AudioHardware::setTinyBuffers(bool on) {
    std::lock_guard lock(m_);
    tinyBuffers_ = on;
}

bool AudioHardware::tinyBuffers() const {
    std::lock_guard lock(m_);
    return tinyBuffers_;
}

void AudioHardware::setDeviceInputError(const std::string& uid, std::optional<std::string> description) {
    std::lock_guard lock(m_);
    if (description)
        inputErrors_[uid] = std::move(*description);
    else
        inputErrors_.erase(uid);
}

std::optional<std::string> AudioHardware::deviceInputError(const std::string& uid) const {
    std::lock_guard lock(m_);
    auto it = inputErrors_.find(uid);
    if (it == inputErrors_.end()) return std::nullopt;
    return it->second;
}

void AudioHardware::setSessionRefusesInput(bool on) {
    std::lock_guard lock(m_);
    refusesInput_ = on;
}

bool AudioHardware::sessionRefusesInput() const {
    std::lock_guard lock(m_);
    return refusesInput_;
}

void AudioHardware::setSessionRefusesOutput(bool on) {
    std::lock_guard lock(m_);
    refusesOutput_ = on;
}

bool AudioHardware::sessionRefusesOutput() const {
    std::lock_guard lock(m_);
    return refusesOutput_;
}

void AudioHardware::setSessionNeverRuns(bool on) {
    std::lock_guard lock(m_);
    neverRuns_ = on;
}

bool AudioHardware::sessionNeverRuns() const {
    std::lock_guard lock(m_);
    return neverRuns_;
}

// The error is passed on but not stored, so a session added afterwards never hears of it.
void AudioHardware::postRuntimeError(int code) {
    std::vector<std::function<void(int)>> failed;
    {
        std::lock_guard lock(m_);
        for (auto& [key, session] : sessions_)
            if (session.runtimeError) failed.push_back(session.runtimeError);
    }
    for (auto& tell : failed) tell(code);
}

void AudioHardware::setExecutableMissing(bool on) {
    std::lock_guard lock(m_);
    executableMissing_ = on;
}

bool AudioHardware::executableMissing() const {
    std::lock_guard lock(m_);
    return executableMissing_;
}

int AudioHardware::microphoneAuthorization() const {
    std::lock_guard lock(m_);
    return authorization_;
}

void AudioHardware::setMicrophoneAuthorization(int raw) {
    std::lock_guard lock(m_);
    // Values outside 0 to 3 are pulled to the nearer end, so 7 becomes 3, the same value a granted
    // prompt leaves.
    authorization_ = std::clamp(raw, 0, 3);
}

void AudioHardware::setMicrophonePromptAnswer(bool granted) {
    std::lock_guard lock(m_);
    promptAnswer_ = granted;
}

bool AudioHardware::microphonePromptAnswer() const {
    std::lock_guard lock(m_);
    return promptAnswer_;
}

// Answers at once with the preset reply and records it as 3 for granted or 2 for refused. It
// counts and overwrites on every call without looking at the current value, so a caller that
// should prompt only once has to check microphoneAuthorization first.
bool AudioHardware::promptForMicrophone() {
    std::lock_guard lock(m_);
    ++prompts_;
    authorization_ = promptAnswer_ ? 3 : 2;
    return promptAnswer_;
}

int AudioHardware::microphonePromptCount() const {
    std::lock_guard lock(m_);
    return prompts_;
}

// The listener is not called on registration, only on later changes. Ids come from the counter
// that sessions use too, so a listener and a session never share one.
std::uint64_t AudioHardware::addDefaultInputListener(Listener listener, dispatch::Queue* queue) {
    std::lock_guard lock(m_);
    const std::uint64_t id = nextHandle_++;
    listeners_[id] =
        std::make_shared<ListenerEntry>(ListenerEntry{listenerQueue(queue), std::move(listener)});
    return id;
}

bool AudioHardware::removeDefaultInputListener(std::uint64_t id, dispatch::Queue* queue) {
    std::lock_guard lock(m_);
    auto it = listeners_.find(id);
    // The queue must match the one given at registration; otherwise the listener stays registered
    // and false is returned.
    if (it == listeners_.end() || it->second->queue != listenerQueue(queue)) return false;
    it->second->live->store(false);
    listeners_.erase(it);
    return true;
}

// Any callback in the session may be left empty, as each is tested before it is copied. They run
// without m_ held, on whichever thread made the change.
std::uint64_t AudioHardware::addRunningSession(RunningSession session) {
    std::lock_guard lock(m_);
    const std::uint64_t id = nextHandle_++;
    sessions_[id] = std::move(session);
    return id;
}

// An unknown id is ignored. A change under way on another thread may already have copied the
// callbacks, so one can still arrive after this returns.
void AudioHardware::removeRunningSession(std::uint64_t id) {
    std::lock_guard lock(m_);
    sessions_.erase(id);
}

} // namespace platform::sim
