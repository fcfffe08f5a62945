/*
 * Simulates capturing the system's sound: process taps and aggregate devices are created, tied to
 * an IO block and started, and buffers then arrive in timed cycles. All settings and objects sit
 * in one SystemCapture under its mutex. A client creates the tap first, then an aggregate that
 * names the tap's uuid, then an IO proc on the aggregate, and starts it last. Starting builds an
 * IORun, whose ioTick repeats on one serial queue, copies the settings under the lock, renders
 * outside it and posts the buffers to the client's queue. Stopping or destroying sets the run's
 * cancelled flag, which both the tick and the queued deliveries check.
 */
#include "platform/sim/SystemCapture.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/audio/AudioBackend.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace platform::sim {

namespace hw = audio::hardware;

namespace {

// Audio objects of taps and aggregates, apart from the devices' ids.
constexpr std::uint32_t firstCaptureObject = 0x1000;

// The whole of a buffer converted to mono float at the rate.
std::vector<float> convertWhole(const std::shared_ptr<audio::PCMBuffer>& input, double rate) {
    // Stays empty for a null or empty input and when the format, the converter or the chunk can't
    // be made, so callers see silence instead of an error.
    std::vector<float> out;
    const auto format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, rate, 1, false);
    if (!input || !format || input->frameLength() == 0) return out;
    auto converter = audio::Converter::make(input->format(), *format);
    auto chunk = audio::PCMBuffer::make(*format, 8192);
    if (!converter || !chunk) return out;
    bool given = false;
    for (;;) {
        std::optional<foundation::DomainError> error;
        const auto status =
            converter->convert(*chunk, error, [&](std::uint32_t, audio::ConverterInputStatus& s) {
                // The converter may ask for input several times, but the whole buffer is handed
                // over once; each later request gets a null buffer and endOfStream, which ends the
                // conversion.
                s = given ? audio::ConverterInputStatus::endOfStream : audio::ConverterInputStatus::haveData;
                if (given) return std::shared_ptr<audio::PCMBuffer>();
                given = true;
                return input;
            });
        const float* data = chunk->floatChannelData()[0];
        // Appended before the status is looked at, because the last pass can bring frames together
        // with a status other than haveData. Any such status ends the loop and keeps what came out
        // so far.
        out.insert(out.end(), data, data + chunk->frameLength());
        if (status != audio::ConverterOutputStatus::haveData) break;
    }
    return out;
}

// What the system audio plays, mono at the rate, from its start; empty for nothing.
std::vector<float> renderSystemAudio(const SystemAudio& audio, double rate) {
    try {
        if (audio.kind == SystemAudio::Kind::tones) {
            // The spoken samples are taken as 16000 Hz mono and converted to the aggregate's rate;
            // one second of them becomes about 48000 frames at 48000 Hz.
            const auto spoken = ToneSpeaker().speak(audio.text);
            return convertWhole(audio::PCMBuffer::makeMonoFloat(16000, spoken.samples), rate);
        }
        if (audio.kind == SystemAudio::Kind::file) {
            auto file = audio::AudioFile::openForReading(audio.file);
            // A negative length counts as no frames, and the buffer below still gets room for one,
            // so an empty file never asks for a buffer of capacity 0.
            const auto frames = static_cast<std::uint32_t>(std::max<std::int64_t>(0, file->length()));
            auto buffer =
                audio::PCMBuffer::make(file->processingFormat(), std::max<std::uint32_t>(frames, 1));
            if (!buffer) return {};
            file->read(*buffer, frames);
            return convertWhole(buffer, rate);
        }
    } catch (const std::exception&) {
        // A file that cannot be read, or text without tones, plays as nothing.
    }
    return {};
}

// What an aggregate was found to consist of when it was created. A run works on its own copy, so
// it doesn't look the device up again during its cycles.
struct Aggregate {
    std::uint32_t id = 0;
    double rate = 48000;
    std::string micUID; // "" without a microphone sub-device
    std::uint32_t micChannels = 1;
    bool tap = false;
};

// One running aggregate: from start until stop or the machine's end.
struct IORun {
    // Atomic because deliveries read it on the client's queue without the capture's lock.
    std::atomic<bool> cancelled{false};
    Aggregate device;
    // Not owned: ticks post to it through this pointer, so the client's queue has to outlive the
    // run.
    dispatch::Queue* queue = nullptr;
    hw::IOBlock block;
    std::unique_ptr<audio::FeedSource> mic;
    // The uptime at which the next cycle is due; ioTick moves it on by exactly one period each
    // time.
    double nextDue = 0;
    // The system audio as this run last rendered it.
    std::uint64_t generation = 0;
    std::vector<float> track;
    // The frame of the track at which the next cycle begins. It may run past the track's end,
    // which reads as silence.
    std::int64_t trackPosition = 0;
};

} // namespace

// Held by AudioHardware, while the repeating ticks refer to it weakly. The mutex guards every
// field, and the setters take effect in running aggregates at their next tick.
struct AudioHardware::SystemCapture {
    mutable std::mutex m;
    // Set once when the machine ends; a tick that finds it set doesn't go on.
    bool gone = false;
    SystemAudio audio;
    double audioSince = 0;
    std::uint64_t audioGeneration = 1;
    SystemAudioPermission permission = SystemAudioPermission::granted;
    // The status each step is made to answer with, indexed by CaptureStep: 0 creates a tap, 1 an
    // aggregate, 2 an IO proc, and 3 starts the device.
    std::array<hw::Status, 4> stepStatus{};
    // A positive rate replaces that of aggregates created from then on. Zero, a negative number or
    // NaN leaves their rate alone but makes reading the nominal rate fail.
    std::optional<double> rateOverride;
    IOBufferShape shape = IOBufferShape::normal;
    bool stalled = false;
    std::function<void()> deliveryGate;
    // Destroyed taps and aggregates stay in these records with a flag, so the history can still be
    // read afterwards.
    std::vector<ProcessTapRecord> taps;
    std::vector<AggregateDeviceRecord> aggregateRecords;
    std::map<std::uint32_t, Aggregate> aggregates;
    struct Proc {
        std::uint32_t device = 0;
        dispatch::Queue* queue = nullptr;
        hw::IOBlock block;
        std::shared_ptr<IORun> run;
    };
    std::map<hw::IOProcID, Proc> procs;
    // Taps and aggregates draw from this one counter, so their ids never coincide with each other.
    std::uint32_t nextObject = firstCaptureObject;
    hw::IOProcID nextProc = 1;
    // Made at the first start and shared by all runs. As it is serial, ticks don't overlap, and a
    // run's microphone and track need no lock of their own.
    std::shared_ptr<dispatch::Queue> ioQueue;
};

// The audio's start time is set here too, so a position in it can be worked out even if
// setSystemAudio is never called.
std::shared_ptr<AudioHardware::SystemCapture> makeSystemCapture() {
    auto capture = std::make_shared<AudioHardware::SystemCapture>();
    capture->audioSince = dispatch::Clock::uptime();
    return capture;
}

// Only sets flags and doesn't wait: a block that is already executing finishes, while queued
// deliveries find their run cancelled.
void endSystemCapture(AudioHardware::SystemCapture& capture) {
    std::lock_guard lock(capture.m);
    capture.gone = true;
    for (auto& [id, proc] : capture.procs)
        if (proc.run) proc.run->cancelled = true;
}

namespace {

using Capture = AudioHardware::SystemCapture;

// The caller holds the capture's lock. The repeating tick still owns the run until it next sees
// the flag, and the empty pointer lets startDevice make a new run for the same proc.
void cancelRun(Capture::Proc& proc) {
    if (proc.run) proc.run->cancelled = true;
    proc.run.reset();
}

// One IO cycle of a running aggregate: the microphone's buffer, then the tap's, to the block's queue.
std::optional<double> ioTick(const std::weak_ptr<Capture>& weak, const std::shared_ptr<IORun>& run) {
    if (run->cancelled) return std::nullopt;
    auto capture = weak.lock();
    if (!capture) return std::nullopt;
    // The length of a cycle in seconds; if ioCycleFrames were 480, a 48000 Hz device would have a
    // cycle of 0.01 s.
    const double period = ioCycleFrames / run->device.rate;
    SystemAudio audio;
    double since;
    std::uint64_t generation;
    SystemAudioPermission permission;
    IOBufferShape shape;
    bool stalled;
    std::function<void()> gate;
    {
        // Everything is copied out at once, so that rendering, which may read a file, happens
        // without the lock. Runs are cancelled under this same lock, hence the second check.
        std::lock_guard lock(capture->m);
        if (capture->gone || run->cancelled) return std::nullopt;
        // Counted from the previous due time and not from now, so a late tick doesn't shift the
        // ones after it.
        run->nextDue += period;
        stalled = capture->stalled;
        gate = capture->deliveryGate;
        audio = capture->audio;
        since = capture->audioSince;
        generation = capture->audioGeneration;
        permission = capture->permission;
        shape = capture->shape;
    }
    // The cycle delivered is the one that just ended. Started at 10.00 with a period of 0.01,
    // nextDue begins at 10.01 and is 10.02 by now, so the first cycle starts at 10.00.
    const double cycleStart = run->nextDue - 2 * period;
    auto streams = std::make_shared<std::vector<std::pair<std::uint32_t, std::vector<float>>>>();
    if (run->mic) {
        // Read before the stall is considered, so the microphone moves on during stalled cycles as
        // well.
        const audio::SampleBuffer buffer = run->mic->next(ioCycleFrames);
        std::vector<float> samples(buffer.data.size() / sizeof(float));
        // Copied as bytes into a float vector, which gives the samples the alignment a float
        // needs. They hold micChannels values per frame.
        std::memcpy(samples.data(), buffer.data.data(), samples.size() * sizeof(float));
        streams->emplace_back(run->device.micChannels, std::move(samples));
    }
    if (run->device.tap) {
        // A run starts with generation 0 and the capture with 1, so the first tick of a tapped run
        // renders; later ones do so only after setSystemAudio.
        if (generation != run->generation) {
            run->generation = generation;
            run->track = renderSystemAudio(audio, run->device.rate);
            // Joins audio that is already playing at the right place: set at 5.0 and first
            // captured from 7.5, it begins at frame 120000 at 48000 Hz. Audio set in the middle of
            // a cycle begins at frame 0.
            run->trackPosition = std::llround(std::max(0.0, cycleStart - since) * run->device.rate);
        }
        std::vector<float> samples(ioCycleFrames, 0.0f);
        // Silent permission leaves the zeros in place, but the position still advances. Denied
        // permission has no effect here; it is answered when a tap is created.
        if (permission != SystemAudioPermission::silent)
            for (std::uint32_t i = 0; i < ioCycleFrames; ++i) {
                const std::int64_t at = run->trackPosition + i;
                // Past the end of the track the samples stay zero; the audio doesn't repeat.
                if (at >= 0 && at < static_cast<std::int64_t>(run->track.size()))
                    samples[i] = run->track[static_cast<std::size_t>(at)];
            }
        streams->emplace_back(1, std::move(samples));
    }
    run->trackPosition += ioCycleFrames;
    // A stalled device's clock runs on, and what plays meanwhile is lost.
    if (stalled) return std::max(0.0, run->nextDue - dispatch::Clock::uptime());
    // The shared streams keep the sample memory alive until the block has returned, and the weak
    // reference keeps a queued delivery from prolonging the run.
    run->queue->async([weakRun = std::weak_ptr<IORun>(run), streams, shape, gate] {
        // The gate comes before the cancelled check, so a delivery held here is dropped if its run
        // is stopped meanwhile.
        if (gate) gate();
        auto live = weakRun.lock();
        if (!live || live->cancelled) return;
        audio::AudioBufferList list;
        for (auto& [channels, samples] : *streams) {
            audio::AudioBuffer buffer;
            buffer.numberChannels = channels;
            buffer.data = samples.data();
            // The size in bytes over all channels: 512 stereo frames are 1024 samples and so 4096
            // bytes. The tiny shape claims 2 bytes, less than one float, and the remaining one
            // claims none, though the data pointer stays set.
            buffer.dataByteSize = shape == IOBufferShape::normal
                                      ? static_cast<std::uint32_t>(samples.size() * 4)
                                  : shape == IOBufferShape::tiny ? 2u
                                                                 : 0u;
            list.buffers.push_back(buffer);
        }
        // The local shared pointer keeps the run and its block alive during the call, even if the
        // device is stopped meanwhile.
        live->block(list);
    });
    // A tick that is already late gets a delay of 0, so missed cycles are caught up instead of
    // skipped.
    return std::max(0.0, run->nextDue - dispatch::Clock::uptime());
}

} // namespace

// Raising the generation makes running taps render again, so setting the same audio twice plays it
// from its start a second time.
void AudioHardware::setSystemAudio(SystemAudio audio) {
    std::lock_guard lock(capture_->m);
    capture_->audio = std::move(audio);
    capture_->audioSince = dispatch::Clock::uptime();
    ++capture_->audioGeneration;
}

SystemAudio AudioHardware::systemAudio() const {
    std::lock_guard lock(capture_->m);
    return capture_->audio;
}

void AudioHardware::setSystemAudioPermission(SystemAudioPermission permission) {
    std::lock_guard lock(capture_->m);
    capture_->permission = permission;
}

SystemAudioPermission AudioHardware::systemAudioPermission() const {
    std::lock_guard lock(capture_->m);
    return capture_->permission;
}

// The status stays until it is set again: any value but noError fails that step each time it is
// reached.
void AudioHardware::setCaptureStepStatus(CaptureStep step, hw::Status status) {
    std::lock_guard lock(capture_->m);
    capture_->stepStatus[static_cast<std::size_t>(step)] = status;
}

hw::Status AudioHardware::captureStepStatus(CaptureStep step) const {
    std::lock_guard lock(capture_->m);
    return capture_->stepStatus[static_cast<std::size_t>(step)];
}

void AudioHardware::setAggregateNominalRate(std::optional<double> rate) {
    std::lock_guard lock(capture_->m);
    capture_->rateOverride = rate;
}

std::optional<double> AudioHardware::aggregateNominalRate() const {
    std::lock_guard lock(capture_->m);
    return capture_->rateOverride;
}

void AudioHardware::setIOBufferShape(IOBufferShape shape) {
    std::lock_guard lock(capture_->m);
    capture_->shape = shape;
}

IOBufferShape AudioHardware::ioBufferShape() const {
    std::lock_guard lock(capture_->m);
    return capture_->shape;
}

void AudioHardware::setAggregateStalled(bool on) {
    std::lock_guard lock(capture_->m);
    capture_->stalled = on;
}

// Each tick copies the gate into its delivery, so deliveries already queued keep the earlier one.
// It is called on the client's queue without the capture's lock, so waiting in it doesn't block
// these methods.
void AudioHardware::setDeliveryGate(std::function<void()> gate) {
    std::lock_guard lock(capture_->m);
    capture_->deliveryGate = std::move(gate);
}

bool AudioHardware::aggregateStalled() const {
    std::lock_guard lock(capture_->m);
    return capture_->stalled;
}

std::vector<ProcessTapRecord> AudioHardware::processTapRecords() const {
    std::lock_guard lock(capture_->m);
    return capture_->taps;
}

std::vector<AggregateDeviceRecord> AudioHardware::aggregateDeviceRecords() const {
    std::lock_guard lock(capture_->m);
    return capture_->aggregateRecords;
}

// The step's set status wins over the permission, and on failure the id is left untouched.
hw::Status AudioHardware::createProcessTap(const hw::ProcessTapDescription& description, std::uint32_t& id) {
    std::lock_guard lock(capture_->m);
    if (const hw::Status status = capture_->stepStatus[0]; status != hw::noError) return status;
    if (capture_->permission == SystemAudioPermission::denied) return hw::illegalOperationError;
    id = capture_->nextObject++;
    capture_->taps.push_back(ProcessTapRecord{id, description, false});
    return hw::noError;
}

// A tap can be destroyed once; a second try gets badObjectError, as an unknown id does. Aggregates
// noted the tap when they were created, so theirs doesn't change.
hw::Status AudioHardware::destroyProcessTap(std::uint32_t id) {
    std::lock_guard lock(capture_->m);
    for (auto& tap : capture_->taps)
        if (tap.id == id && !tap.destroyed) {
            tap.destroyed = true;
            return hw::noError;
        }
    return hw::badObjectError;
}

// The devices are looked up before the lock is taken; the taps and the step's status are read
// under it.
hw::Status AudioHardware::createAggregateDevice(const nlohmann::json& description, std::uint32_t& id) {
    Aggregate aggregate;
    // A missing key, a value that isn't text or a parent that isn't an object all read as "", so a
    // malformed description doesn't throw here.
    const auto text = [&](const nlohmann::json& object, const char* key) {
        return object.is_object() && object.contains(key) && object[key].is_string()
                   ? object[key].get<std::string>()
                   : std::string();
    };
    const std::string mainUID = text(description, hw::aggregateMainSubDeviceKey);
    if (description.contains(hw::aggregateSubDeviceListKey) &&
        description[hw::aggregateSubDeviceListKey].is_array())
        for (const auto& sub : description[hw::aggregateSubDeviceListKey]) {
            const auto input = deviceWithUID(text(sub, hw::subDeviceUIDKey));
            // The first sub-device with input channels becomes the microphone; further ones are
            // passed over.
            if (input && input->spec.inputChannels > 0 && aggregate.micUID.empty()) {
                aggregate.micUID = input->spec.uid;
                aggregate.micChannels = input->spec.inputChannels;
            }
        }
    const auto main = mainUID.empty() ? std::nullopt : deviceWithUID(mainUID);
    const auto output = this->device(defaultOutput());
    // The main sub-device sets the rate, then the default output, then 48000. A positive override
    // below replaces all three: a 44100 Hz main device with an override of 16000 runs at 16000.
    aggregate.rate = main ? main->spec.nominalSampleRate : output ? output->spec.nominalSampleRate : 48000;
    std::lock_guard lock(capture_->m);
    if (const hw::Status status = capture_->stepStatus[1]; status != hw::noError) return status;
    if (text(description, hw::aggregateUIDKey).empty()) return hw::illegalOperationError;
    // Only taps that exist by now and aren't destroyed are matched, by uuid. If none matches, the
    // aggregate is still created, just without a tap stream.
    if (description.contains(hw::aggregateTapListKey) && description[hw::aggregateTapListKey].is_array())
        for (const auto& sub : description[hw::aggregateTapListKey])
            for (const auto& tap : capture_->taps)
                if (!tap.destroyed && tap.description.uuid == text(sub, hw::subTapUIDKey))
                    aggregate.tap = true;
    if (capture_->rateOverride && *capture_->rateOverride > 0) aggregate.rate = *capture_->rateOverride;
    aggregate.id = id = capture_->nextObject++;
    capture_->aggregates[id] = aggregate;
    capture_->aggregateRecords.push_back(AggregateDeviceRecord{id, description, aggregate.rate, false});
    return hw::noError;
}

hw::Status AudioHardware::destroyAggregateDevice(std::uint32_t id) {
    std::lock_guard lock(capture_->m);
    if (!capture_->aggregates.erase(id)) return hw::badObjectError;
    // The device's procs go with it under the same lock, so every proc left belongs to an existing
    // aggregate; startDevice relies on that.
    for (auto it = capture_->procs.begin(); it != capture_->procs.end();)
        if (it->second.device == id) {
            cancelRun(it->second);
            it = capture_->procs.erase(it);
        } else {
            ++it;
        }
    for (auto& record : capture_->aggregateRecords)
        if (record.id == id) record.destroyed = true;
    return hw::noError;
}

hw::Status AudioHardware::aggregateNominalRate(std::uint32_t id, double& rate) const {
    std::lock_guard lock(capture_->m);
    const auto found = capture_->aggregates.find(id);
    if (found == capture_->aggregates.end()) return hw::badObjectError;
    // Written as "not greater than zero" so that NaN fails too. An unknown id is reported before
    // this.
    if (capture_->rateOverride && !(*capture_->rateOverride > 0)) return hw::unknownPropertyError;
    rate = found->second.rate;
    return hw::noError;
}

// Only registers the block; nothing is delivered until startDevice. The aggregate must exist, and
// that is checked before the step's set status.
hw::Status AudioHardware::createIOProc(std::uint32_t device, dispatch::Queue* queue, hw::IOBlock block,
                                       std::optional<hw::IOProcID>& procID) {
    std::lock_guard lock(capture_->m);
    if (!capture_->aggregates.contains(device)) return hw::badObjectError;
    if (const hw::Status status = capture_->stepStatus[2]; status != hw::noError) return status;
    const hw::IOProcID id = capture_->nextProc++;
    capture_->procs[id] = SystemCapture::Proc{device, queue, std::move(block), nullptr};
    procID = id;
    return hw::noError;
}

hw::Status AudioHardware::destroyIOProc(std::uint32_t device, hw::IOProcID procID) {
    std::lock_guard lock(capture_->m);
    const auto found = capture_->procs.find(procID);
    if (found == capture_->procs.end() || found->second.device != device) return hw::badObjectError;
    cancelRun(found->second);
    capture_->procs.erase(found);
    return hw::noError;
}

// Works in two locked parts, with the microphone opened between them outside the lock.
hw::Status AudioHardware::startDevice(std::uint32_t device, hw::IOProcID procID) {
    Aggregate aggregate;
    {
        std::lock_guard lock(capture_->m);
        const auto found = capture_->procs.find(procID);
        if (found == capture_->procs.end() || found->second.device != device) return hw::badObjectError;
        if (const hw::Status status = capture_->stepStatus[3]; status != hw::noError) return status;
        // Starting a proc that already runs succeeds and leaves its run as it is.
        if (found->second.run) return hw::noError;
        // This can't miss: a proc is erased together with its aggregate.
        aggregate = capture_->aggregates.at(device);
    }
    auto run = std::make_shared<IORun>();
    run->device = aggregate;
    // The microphone plays from the start of the capture, in its own channel count.
    if (!aggregate.micUID.empty())
        if (const auto feed = machine().inputFeed(aggregate.micUID))
            if (const auto format =
                    audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, aggregate.rate,
                                             aggregate.micChannels, aggregate.micChannels > 1))
                run->mic = feed->open(*format, 1);
    std::lock_guard lock(capture_->m);
    // Looked up again because the proc may have been destroyed while the lock was released.
    const auto found = capture_->procs.find(procID);
    if (found == capture_->procs.end()) return hw::badObjectError;
    run->queue = found->second.queue;
    run->block = found->second.block;
    found->second.run = run;
    if (!capture_->ioQueue)
        capture_->ioQueue =
            dispatch::Queue::makeSerial("com.apple.audio.IOThread.client", dispatch::QoS::userInteractive);
    const double period = ioCycleFrames / aggregate.rate;
    // The first cycle is due one period after the start, when a full cycle's worth of sound has
    // passed.
    run->nextDue = dispatch::Clock::uptime() + period;
    dispatch::detail::repeatOn(
        *capture_->ioQueue, period,
        [weak = std::weak_ptr<SystemCapture>(capture_), run] { return ioTick(weak, run); });
    return hw::noError;
}

// The proc stays registered and can be started again, with a fresh run and a newly opened
// microphone. Stopping one that isn't running succeeds as well.
hw::Status AudioHardware::stopDevice(std::uint32_t device, hw::IOProcID procID) {
    std::lock_guard lock(capture_->m);
    const auto found = capture_->procs.find(procID);
    if (found == capture_->procs.end() || found->second.device != device) return hw::badObjectError;
    cancelRun(found->second);
    return hw::noError;
}

} // namespace platform::sim
