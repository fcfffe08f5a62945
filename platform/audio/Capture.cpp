/*
 * Runs capture sessions by pulling audio from a device feed and handing it to delegates. Starting
 * a session registers event handlers with the machine and creates a FeedRun; feedTick then repeats
 * on the session's serial device queue, produces one buffer per output and posts it to that
 * output's callback queue. SessionState is shared by the Session, the ticks and the machine's
 * handlers, and its mutex guards the lists, the running flag and the current run. Functions ending
 * in Locked expect the caller to hold that mutex. A run is ended by setting its cancelled flag,
 * which ticks and already queued deliveries check for themselves.
 */
#include "platform/audio/Capture.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "platform/audio/AudioBackend.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace platform::audio::capture {

namespace {

constexpr const char* captureErrorDomain = "AVFoundationErrorDomain";
constexpr int deviceNotConnectedError = -11814;
// Looked up at each use, not cached. A running session does not rely on this: it keeps the machine
// it registered with in SessionState::hardware.
Machine& captureHardware() { return backend().machine(); }

// Whether the device object still stands for a plugged-in input of this machine.
bool isPluggedIn(Machine& hw, const std::shared_ptr<Device>& device) {
    if (!device) return false;
    const auto plugged = hw.deviceWithUID(device->uniqueID());
    // The objects are compared, not just the ids: if the machine now hands out another object for
    // the same id, the old Device no longer counts as plugged in.
    return plugged && hw.captureDevice(plugged->id) == device;
}

// The format an output delivers: what its settings ask for, the device's own rate and channel
// count where they are silent.
std::optional<AudioFormat> deliveredFormat(const nlohmann::json& settings, const DeviceInfo& device) {
    // Example: settings with only a sample rate of 16000, on a 48000 Hz device with two inputs,
    // give 16000 Hz, two channels, non-interleaved. The other accepted keys are not read here
    // because setAudioSettings admits just one value for each of them.
    const double rate =
        settings.contains(sampleRateKey) ? settings[sampleRateKey].get<double>() : device.nominalSampleRate;
    const std::uint32_t channels = settings.contains(numberOfChannelsKey)
                                       ? settings[numberOfChannelsKey].get<std::uint32_t>()
                                       : std::max<std::uint32_t>(1, device.inputChannels);
    const bool nonInterleaved = settings.contains(linearPCMIsNonInterleavedKey)
                                    ? settings[linearPCMIsNonInterleavedKey].get<bool>()
                                    : true;
    return AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, channels, !nonInterleaved);
}

// A buffer that carries (almost) nothing, as some devices deliver while they settle.
SampleBuffer tinyBuffer(const AudioFormat& format) {
    // Only the format description is filled in, so a delegate can still tell what format the
    // stream has.
    SampleBuffer buffer;
    buffer.formatDescription = AudioFormatDescription{format.streamDescription()};
    return buffer;
}

// One run of a device's feed into a session's outputs, from the start of running until the
// session stops, the feed changes or the device goes. Its producers live on the device queue.
struct FeedRun {
    // Atomic because ticks and delivery blocks read it without holding the session's mutex.
    std::atomic<bool> cancelled{false};
    std::shared_ptr<Device> device;
    std::shared_ptr<const InputFeed> feed;
    // The uptime at which the next buffer is due. It advances by whole buffer lengths, not from
    // the time a tick happened to run, so delays do not add up.
    double nextDue = 0;
    struct OutputFeed {
        // Weak, so a run does not keep a removed output alive; feedTick prunes slots whose output
        // is gone.
        std::weak_ptr<AudioDataOutput> output;
        // The settings the producer was opened with, kept to notice a change between two ticks.
        nlohmann::json settings;
        std::unique_ptr<FeedSource> producer;
    };
    std::vector<OutputFeed> outputs;
    // Goes up with each producer opened, so no two producers of a run get the same seed until the
    // counter wraps.
    std::uint32_t seeds = 1;

    FeedSource& producerFor(const std::shared_ptr<AudioDataOutput>& output, const nlohmann::json& settings,
                            const AudioFormat& format) {
        // Finds the output's producer or opens one on first use. Changed settings replace the
        // producer in place, since the old one was opened for another format; unchanged settings
        // keep it, and with it its position in the feed. Needs a non-null feed, which
        // startFeedLocked checks before it schedules any tick.
        for (auto& slot : outputs)
            if (slot.output.lock() == output) {
                if (slot.settings != settings) {
                    slot.settings = settings;
                    slot.producer = feed->open(format, seeds++);
                }
                return *slot.producer;
            }
        outputs.push_back(OutputFeed{output, settings, feed->open(format, seeds++)});
        return *outputs.back().producer;
    }
};

} // namespace

struct SessionState {
    std::mutex m;
    // Set by the Session constructor and used as the sender of the runtime error notification. It
    // is a plain back pointer and owns nothing.
    const Session* owner = nullptr;
    // Above zero between beginConfiguration and its matching commit; input changes leave the feed
    // alone until it is back at zero.
    int configurationDepth = 0;
    std::vector<std::shared_ptr<DeviceInput>> inputs;
    std::vector<std::shared_ptr<AudioDataOutput>> outputs;
    bool running = false;
    // The machine the running session is registered with; cleared when that machine goes.
    Machine* hardware = nullptr;
    // Zero means not registered. It can stay set while running is false, because a runtime error
    // or an unplugged device stops the session without removing the registration.
    std::uint64_t registration = 0;
    // The current run. A tick compares itself with this pointer, so a replaced run ends even if
    // its timer still fires.
    std::shared_ptr<FeedRun> feed;
    // The device's own clock and thread: buffers are made here and handed to each output's queue.
    std::shared_ptr<dispatch::Queue> deviceQueue;
};

namespace {

// The flag must be set before the pointer is dropped: the scheduled tick holds its own reference
// to the run, and resetting ours would not stop it.
void stopFeedLocked(SessionState& state) {
    if (state.feed) state.feed->cancelled = true;
    state.feed.reset();
}

// Seconds between buffers: the frames per buffer at the first output's rate.
double bufferPeriod(Machine& hw, const std::vector<std::shared_ptr<AudioDataOutput>>& outputs,
                    const DeviceInfo& device) {
    // Used when there is no output yet or its format cannot be made. Example: 480 frames per
    // buffer at 48000 Hz give 0.01 s, and at this fallback 0.03 s.
    double rate = 16000;
    if (!outputs.empty())
        if (auto format = deliveredFormat(outputs.front()->audioSettings(), device))
            rate = format->sampleRate();
    return hw.bufferFrames() / rate;
}

// Makes one round of buffers on the device queue. Returns the seconds until the next round, or
// nullopt when the run is over: cancelled, replaced, its session gone or its device unplugged.
std::optional<double> feedTick(const std::weak_ptr<SessionState>& weakState,
                               const std::shared_ptr<FeedRun>& run) {
    if (run->cancelled) return std::nullopt;
    auto state = weakState.lock();
    if (!state) return std::nullopt;
    std::vector<std::shared_ptr<AudioDataOutput>> outputs;
    Machine* hw;
    {
        // Just the list and the machine pointer are copied under the lock. Producing buffers and
        // asking outputs for their settings happen without it, so a slow round does not block
        // calls on the session.
        std::lock_guard lock(state->m);
        if (state->feed != run || !state->hardware) return std::nullopt;
        outputs = state->outputs;
        hw = state->hardware;
    }
    const auto plugged = hw->deviceWithUID(run->device->uniqueID());
    if (!plugged) return std::nullopt;
    const std::uint32_t frames = hw->bufferFrames();
    const bool tiny = hw->tinyBuffers();
    double rate = 16000;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& output = outputs[i];
        const nlohmann::json settings = output->audioSettings();
        const auto format = deliveredFormat(settings, *plugged);
        if (!format) continue;
        // The first output sets the pace for the whole round; if its format cannot be made, the
        // rate stays at 16000.
        if (i == 0) rate = format->sampleRate();
        // The producer advances before the delegate is looked at, so audio passes by while nobody
        // listens and a delegate attached later starts at the current position. During tiny
        // buffers no producer is asked, so the feed does not advance.
        SampleBuffer buffer =
            tiny ? tinyBuffer(*format) : run->producerFor(output, settings, *format).next(frames);
        auto queue = output->sampleBufferCallbackQueue();
        if (!queue || !output->sampleBufferDelegate()) continue;
        // The run is held weakly and its flag checked again on the callback queue, so buffers
        // still waiting when the session stops are dropped. The delegate is also fetched again
        // there, so a delegate swapped in the meantime receives the buffer and a detached one does
        // not.
        queue->async([weakRun = std::weak_ptr<FeedRun>(run), output, buffer = std::move(buffer)] {
            auto live = weakRun.lock();
            if (!live || live->cancelled) return;
            if (auto delegate = output->sampleBufferDelegate()) delegate->captureOutput(*output, buffer);
        });
    }
    // Forgets producers of outputs that were destroyed or removed from the session. An output that
    // is added again later gets a newly opened producer.
    std::erase_if(run->outputs, [&](const FeedRun::OutputFeed& slot) {
        auto output = slot.output.lock();
        return !output || std::find(outputs.begin(), outputs.end(), output) == outputs.end();
    });
    // Example: with 480 frames at 48000 Hz the due time moves by 0.01 s; a tick that finishes
    // 0.004 s late returns 0.006. When more than a whole buffer behind, it returns 0 and the
    // following ticks catch up.
    run->nextDue += frames / rate;
    return std::max(0.0, run->nextDue - dispatch::Clock::uptime());
}

// (Re)starts the feed of the session's input device from its beginning, when the session runs.
void startFeedLocked(const std::shared_ptr<SessionState>& state) {
    // Done before the checks below, so calling this on a session that is stopped or has no inputs
    // simply ends the feed.
    stopFeedLocked(*state);
    if (!state->running || !state->hardware || state->inputs.empty()) return;
    Machine& hw = *state->hardware;
    auto device = state->inputs.front()->device();
    if (!isPluggedIn(hw, device)) return;
    auto run = std::make_shared<FeedRun>();
    run->device = device;
    run->feed = hw.inputFeed(device->uniqueID());
    // Stored even when the device has no feed, so that the feedChanged handler finds a run with
    // this device id and can start it once a feed appears.
    state->feed = run;
    if (!run->feed) return;
    const double period = bufferPeriod(hw, state->outputs, *hw.deviceWithUID(device->uniqueID()));
    run->nextDue = dispatch::Clock::uptime() + period;
    // The session state is captured weakly because it owns the queue that holds this closure; a
    // strong reference would form a cycle and keep both alive.
    dispatch::detail::repeatOn(*state->deviceQueue, period, [weak = std::weak_ptr<SessionState>(state), run] {
        return feedTick(weak, run);
    });
}

// After a change of the inputs: a running session feeds from its (new) first input.
void refreshFeedLocked(const std::shared_ptr<SessionState>& state) {
    if (state->configurationDepth > 0) return;
    std::shared_ptr<Device> wanted;
    if (state->running && !state->inputs.empty()) wanted = state->inputs.front()->device();
    const std::shared_ptr<Device> current = state->feed ? state->feed->device : nullptr;
    // Same device, or none on both sides: the feed plays on undisturbed. Adding a second input
    // therefore does not restart the first one's audio.
    if (wanted == current) return;
    startFeedLocked(state);
}

// Builds the handlers the machine calls while the session is registered. They hold the state
// weakly, so a registration does not keep a session's state alive, and each does nothing once the
// state is gone.
SessionEvents registrationFor(const std::weak_ptr<SessionState>& weak) {
    SessionEvents session;
    session.deviceRemoved = [weak](const std::string& uid) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->m);
        // Only the first input feeds the session, so unplugging the device of a later input does
        // not stop it.
        if (state->running && !state->inputs.empty() && state->inputs.front()->device()->uniqueID() == uid) {
            stopFeedLocked(*state);
            state->running = false;
        }
    };
    session.runtimeError = [weak](int code) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->m);
            // A session that is already stopped reports nothing: this return also skips the
            // notification below.
            if (!state->running) return;
            stopFeedLocked(*state);
            state->running = false;
        }
        // The session is stopped at once, but the notification goes out later on the main queue.
        // It is posted after the mutex is released, so observers may call back into the session.
        dispatch::Queue::main().async([weak, code] {
            auto state = weak.lock();
            if (!state) return;
            const Session* owner;
            {
                std::lock_guard lock(state->m);
                owner = state->owner;
            }
            const foundation::DomainError error(captureErrorDomain, code);
            foundation::NotificationCenter::defaultCenter().post(
                sessionRuntimeErrorNotification, owner, {},
                nlohmann::json{{sessionErrorKey,
                                {{"domain", error.domain()},
                                 {"code", error.code()},
                                 {"description", error.localizedDescription()}}}});
        });
    };
    session.feedChanged = [weak](const std::string& uid) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->m);
        // Restarting opens new producers, so the changed feed is heard from its beginning.
        if (state->feed && state->feed->device->uniqueID() == uid) startFeedLocked(state);
    };
    session.machineGone = [weak] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->m);
        stopFeedLocked(*state);
        state->running = false;
        // Clearing both fields keeps stopRunning from calling a machine that no longer exists, and
        // lets the next startRunning register with the current one.
        state->hardware = nullptr;
        state->registration = 0;
    };
    return session;
}

} // namespace

// ---------------------------------------------------------------------------------------------

AuthorizationStatus authorizationStatus() {
    // The clamp keeps the cast within the enum's four values whatever number the machine reports.
    return static_cast<AuthorizationStatus>(std::clamp(captureHardware().microphoneAuthorization(), 0, 3));
}

void requestAccess(std::function<void(bool granted)> completion) {
    Machine& hw = captureHardware();
    const auto status = authorizationStatus();
    // The prompt is shown on the caller's thread and only while the status is undecided; otherwise
    // the stored decision is the answer. It comes before the completion check, so a call without a
    // completion still prompts.
    const bool granted = status == AuthorizationStatus::notDetermined
                             ? hw.promptForMicrophone()
                             : status == AuthorizationStatus::authorized;
    if (!completion) return;
    dispatch::Queue::global().async([completion = std::move(completion), granted] { completion(granted); });
}

std::shared_ptr<Device> Device::withUniqueID(const std::string& uniqueID) {
    if (uniqueID.empty()) return nullptr;
    Machine& hw = captureHardware();
    const auto device = hw.deviceWithUID(uniqueID);
    return device ? hw.captureDevice(device->id) : nullptr;
}

// Tries the framework's own default, then the machine's default input, then the listed devices in
// order. Each step falls through when it yields no capture device, so null means that none of them
// did.
std::shared_ptr<Device> Device::defaultAudioDevice() {
    Machine& hw = captureHardware();
    if (const auto own = hw.frameworkDefaultInput())
        if (const auto device = hw.deviceWithUID(*own))
            if (auto captured = hw.captureDevice(device->id)) return captured;
    if (auto captured = hw.captureDevice(hw.defaultInput())) return captured;
    for (const auto& device : hw.devices())
        if (auto captured = hw.captureDevice(device.id)) return captured;
    return nullptr;
}

std::shared_ptr<DeviceInput> DeviceInput::make(std::shared_ptr<Device> device) {
    if (!device) throw std::invalid_argument("DeviceInput: no device");
    Machine& hw = captureHardware();
    // An error the machine sets for this device comes first and carries its own description; the
    // plain connection check below words its own. Both use the same code.
    if (const auto error = hw.deviceInputError(device->uniqueID()))
        throw foundation::DomainError::withDescription(captureErrorDomain, deviceNotConnectedError, *error);
    if (!isPluggedIn(hw, device))
        throw foundation::DomainError::withDescription(captureErrorDomain, deviceNotConnectedError,
                                                       "The device “" + device->localizedName() +
                                                           "” is not connected.");
    return std::make_shared<DeviceInput>(std::move(device));
}

// ---------------------------------------------------------------------------------------------

void AudioDataOutput::setAudioSettings(nlohmann::json settings) {
    if (settings.is_null()) settings = nlohmann::json::object();
    if (!settings.is_object())
        throw std::invalid_argument("AudioDataOutput: the audio settings must be a dictionary");
    auto refuse = [](const std::string& key) {
        throw std::invalid_argument("AudioDataOutput: unsupported audio setting " + key);
    };
    // Every key is checked before the lock is taken and the settings replaced, so a refused
    // dictionary leaves the previous settings in force. Type checks come before the value is read,
    // because get would otherwise throw a JSON error or convert silently.
    for (const auto& [key, value] : settings.items()) {
        if (key == formatIDKey) {
            if (!value.is_number_integer() || value.get<std::int64_t>() != audioFormatLinearPCM) refuse(key);
        } else if (key == sampleRateKey) {
            if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() <= 0)
                refuse(key);
        } else if (key == numberOfChannelsKey) {
            // Accepts 1 to 64 channels; 0, 65 and a fractional number such as 2.0 are refused.
            if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 64)
                refuse(key);
        } else if (key == linearPCMBitDepthKey) {
            if (!value.is_number_integer() || value.get<std::int64_t>() != 32) refuse(key);
        } else if (key == linearPCMIsFloatKey) {
            if (!value.is_boolean() || !value.get<bool>()) refuse(key);
        } else if (key == linearPCMIsBigEndianKey) {
            if (!value.is_boolean() || value.get<bool>()) refuse(key);
        } else if (key == linearPCMIsNonInterleavedKey) {
            if (!value.is_boolean()) refuse(key);
        } else {
            refuse(key);
        }
    }
    std::lock_guard lock(m_);
    settings_ = std::move(settings);
}

nlohmann::json AudioDataOutput::audioSettings() const {
    std::lock_guard lock(m_);
    return settings_;
}

void AudioDataOutput::setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                              std::shared_ptr<dispatch::Queue> queue) {
    std::lock_guard lock(m_);
    delegate_ = std::move(delegate);
    // Without a live delegate the queue is dropped as well, and feedTick then skips delivery for
    // this output.
    queue_ = delegate_.expired() ? nullptr : std::move(queue);
}

std::shared_ptr<SampleBufferDelegate> AudioDataOutput::sampleBufferDelegate() const {
    std::lock_guard lock(m_);
    return delegate_.lock();
}

std::shared_ptr<dispatch::Queue> AudioDataOutput::sampleBufferCallbackQueue() const {
    std::lock_guard lock(m_);
    return queue_;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<Session> Session::make() {
    return std::make_shared<Session>(std::make_shared<SessionState>());
}

// A null state is replaced by a new one, so state_ is set for the whole life of the session.
Session::Session(std::shared_ptr<SessionState> state) : state_(std::move(state)) {
    if (!state_) state_ = std::make_shared<SessionState>();
    state_->owner = this;
    if (!state_->deviceQueue)
        state_->deviceQueue = dispatch::Queue::makeSerial("com.apple.avfoundation.audio-capture",
                                                          dispatch::QoS::userInteractive);
}

// Cancels the run and removes the registration, so the machine does not keep handlers for a dead
// session.
Session::~Session() { stopRunning(); }

void Session::beginConfiguration() {
    std::lock_guard lock(state_->m);
    ++state_->configurationDepth;
}

void Session::commitConfiguration() {
    std::lock_guard lock(state_->m);
    // Calls nest: after two begins the first commit leaves the depth at 1 and the refresh below
    // does nothing. A commit without a begin stays at 0.
    state_->configurationDepth = std::max(0, state_->configurationDepth - 1);
    refreshFeedLocked(state_);
}

bool Session::canAddInput(const std::shared_ptr<DeviceInput>& input) const {
    if (!input || captureHardware().sessionRefusesInput()) return false;
    std::lock_guard lock(state_->m);
    // A different DeviceInput for a device already in the session is refused too.
    return std::none_of(state_->inputs.begin(), state_->inputs.end(), [&](const auto& added) {
        return added == input || added->device() == input->device();
    });
}

void Session::addInput(std::shared_ptr<DeviceInput> input) {
    // The check locks the mutex itself, so it must run before the lock below; std::mutex cannot be
    // locked twice by one thread.
    if (!canAddInput(input)) throw std::invalid_argument("Session: the input cannot be added");
    std::lock_guard lock(state_->m);
    state_->inputs.push_back(std::move(input));
    refreshFeedLocked(state_);
}

void Session::removeInput(const std::shared_ptr<DeviceInput>& input) {
    std::lock_guard lock(state_->m);
    // Removing the first input moves the feed to the next one in the list, or ends it when none is
    // left.
    std::erase(state_->inputs, input);
    refreshFeedLocked(state_);
}

std::vector<std::shared_ptr<DeviceInput>> Session::inputs() const {
    std::lock_guard lock(state_->m);
    return state_->inputs;
}

bool Session::canAddOutput(const std::shared_ptr<AudioDataOutput>& output) const {
    if (!output || captureHardware().sessionRefusesOutput()) return false;
    std::lock_guard lock(state_->m);
    return std::find(state_->outputs.begin(), state_->outputs.end(), output) == state_->outputs.end();
}

void Session::addOutput(std::shared_ptr<AudioDataOutput> output) {
    if (!canAddOutput(output)) throw std::invalid_argument("Session: the output cannot be added");
    std::lock_guard lock(state_->m);
    // No refresh is needed: each tick copies the current list, so a new output joins with the next
    // buffer.
    state_->outputs.push_back(std::move(output));
}

void Session::removeOutput(const std::shared_ptr<AudioDataOutput>& output) {
    std::lock_guard lock(state_->m);
    std::erase(state_->outputs, output);
}

std::vector<std::shared_ptr<AudioDataOutput>> Session::outputs() const {
    std::lock_guard lock(state_->m);
    return state_->outputs;
}

void Session::startRunning() {
    Machine& hw = captureHardware();
    std::lock_guard lock(state_->m);
    if (state_->running || hw.sessionNeverRuns()) return;
    state_->running = true;
    // A session stopped by an error or an unplugged device is still registered and reuses that
    // registration instead of adding a second one.
    if (state_->registration == 0) {
        state_->hardware = &hw;
        state_->registration = hw.addRunningSession(registrationFor(state_));
    }
    // This may start nothing, for instance without an input. The session still counts as running,
    // and the feed begins when an input is added.
    startFeedLocked(state_);
}

void Session::stopRunning() {
    Machine* hw;
    std::uint64_t registration;
    {
        // The machine and the registration are moved into locals and cleared under the lock, so a
        // second stop finds nothing to remove. The removal itself waits until the lock is
        // released, because the registered handlers take the same mutex.
        std::lock_guard lock(state_->m);
        stopFeedLocked(*state_);
        state_->running = false;
        hw = state_->hardware;
        registration = state_->registration;
        state_->hardware = nullptr;
        state_->registration = 0;
    }
    if (hw && registration) hw->removeRunningSession(registration);
}

bool Session::isRunning() const {
    std::lock_guard lock(state_->m);
    return state_->running;
}

} // namespace platform::audio::capture
