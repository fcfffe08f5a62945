/*
 * Serves the audio facade from the simulated hardware. The backend looks up the current desktop's
 * machine at each call, and that machine forwards to an AudioHardware, converting records where
 * the facade has its own types. Sound takes a longer path: inputFeed wraps a device's feed, open
 * makes a FeedProducer for one output, and each next() returns one buffer for it. The producer
 * pulls a file or generator through a converter and fills whatever is missing with noise or zeros.
 */
#include "platform/sim/SimAudioBackend.hpp"

#include <algorithm>
#include <filesystem>
#include <random>
#include <span>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"

namespace platform::sim {

namespace {

// Frames asked from a file or a generator at a time, at most.
constexpr std::uint32_t feedChunkFrames = 8192;

// What one output hears of a device's feed: the file or generator converted to the output's
// format until it ends, then the noise floor; or zeros, or noise, throughout.
class FeedProducer final : public audio::FeedSource {
  public:
    FeedProducer(const AudioFeed& feed, const audio::AudioFormat& output, std::uint32_t seed)
        : output_(output), random_(seed) {
        // The member defaults already describe the noise floor, so kinds that set nothing, and a
        // file or generator that cannot be started, end up playing that.
        switch (feed.kind) {
        case AudioFeed::Kind::zeros: source_ = Source::zeros; break;
        case AudioFeed::Kind::noise: level_ = feed.noiseLevel; break;
        case AudioFeed::Kind::wav: openFile(feed.wav); break;
        case AudioFeed::Kind::generator: openGenerator(feed); break;
        case AudioFeed::Kind::noiseFloor:
        case AudioFeed::Kind::none: break;
        }
    }

    // Returns a buffer of exactly the frames asked for, whatever the source delivers, or an empty
    // SampleBuffer when no PCM buffer can be made.
    audio::SampleBuffer next(std::uint32_t frames) override {
        // The buffer is reused while the request size stays the same. Its capacity then equals the
        // request, which the full frame length set below needs.
        if (!buffer_ || buffer_->frameCapacity() != frames) buffer_ = audio::PCMBuffer::make(output_, frames);
        if (!buffer_) return audio::SampleBuffer{};
        std::uint32_t filled = 0;
        if (source_ == Source::converted) {
            std::optional<foundation::DomainError> error;
            // The converter calls pull back from inside convert whenever it wants input. The
            // error's details are not used: any status but haveData ends the source for good.
            const auto status = converter_->convert(
                *buffer_, error,
                [this](std::uint32_t hint, audio::ConverterInputStatus& s) { return pull(hint, s); });
            // Read before the length is raised to the full request. If 512 frames are asked for
            // and the file's last 200 come out, frames 0 to 199 are sound and 200 to 511 become
            // noise floor in the same buffer.
            filled = buffer_->frameLength();
            if (status != audio::ConverterOutputStatus::haveData) endSource();
        }
        // Has to come before fillFrom, which writes up to the buffer's frame length.
        buffer_->setFrameLength(frames);
        fillFrom(filled);
        return audio::SampleBuffer::fromPCM(*buffer_);
    }

  private:
    enum class Source { converted, zeros, noise };

    void openFile(const std::filesystem::path& path) {
        try {
            file_ = audio::AudioFile::openForReading(path);
        } catch (const foundation::DomainError&) {
            return; // an unreadable file plays as the noise floor
        }
        startConverter(file_->processingFormat());
    }

    void openGenerator(const AudioFeed& feed) {
        generator_ = feed.generator;
        // pull hands the generator channel 0 as one plain run of floats, so the format must be a
        // single Float32 channel.
        const auto format =
            audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, feed.generatorRate, 1, false);
        if (generator_ && format) startConverter(*format);
    }

    void startConverter(const audio::AudioFormat& input) {
        converter_ = audio::Converter::make(input, output_);
        input_ = audio::PCMBuffer::make(input, feedChunkFrames);
        // source_ turns to converted only when both the converter and the input buffer exist, so
        // next() and pull can use them without checking.
        if (converter_ && input_) source_ = Source::converted;
    }

    // Runs inside convert. The status starts as endOfStream, so each early return reports the end;
    // only the last path changes it to haveData.
    std::shared_ptr<audio::PCMBuffer> pull(std::uint32_t hint, audio::ConverterInputStatus& status) {
        status = audio::ConverterInputStatus::endOfStream;
        if (inputEnded_) return nullptr;
        // Keeps the request within input_'s capacity and above zero: a hint of 0 becomes 1 and one
        // of 20000 becomes 8192.
        const std::uint32_t frames = std::clamp<std::uint32_t>(hint, 1, feedChunkFrames);
        try {
            if (file_) {
                file_->read(*input_, frames);
            } else {
                const std::size_t made = generator_(std::span<float>(input_->floatChannelData()[0], frames));
                // The count is capped in case the generator reports more than the span holds.
                input_->setFrameLength(static_cast<std::uint32_t>(std::min<std::size_t>(made, frames)));
                // A short answer is the generator's last. Asked for 4096 frames and making 1000,
                // it still has those 1000 delivered, and the next pull reports the end.
                if (made < frames) inputEnded_ = true;
            }
        } catch (const std::exception&) {
            // A failing read or generator is treated as the end of the sound, so the exception
            // does not pass through the converter.
            inputEnded_ = true;
            return nullptr;
        }
        if (input_->frameLength() == 0) {
            inputEnded_ = true;
            return nullptr;
        }
        status = audio::ConverterInputStatus::haveData;
        return input_;
    }

    // Called from next() once convert has returned, never from pull: resetting the converter there
    // would destroy it while it is running. pull sets inputEnded_ instead.
    void endSource() {
        source_ = Source::noise;
        level_ = noiseFloorLevel;
        converter_.reset();
        file_.reset();
        generator_ = nullptr;
    }

    // Fills each channel from the given frame to the buffer's length. Samples of one channel lie
    // stride apart, so with a stride of 2 frame 3 is at index 6. Every noise sample is its own
    // draw, so channels differ, and level_ is the standard deviation. Zeros draw nothing from the
    // generator.
    void fillFrom(std::uint32_t first) {
        float* const* channels = buffer_->floatChannelData();
        const std::size_t stride = buffer_->stride();
        for (std::uint32_t c = 0; c < output_.channelCount(); ++c)
            for (std::uint32_t f = first; f < buffer_->frameLength(); ++f)
                channels[c][f * stride] = source_ == Source::zeros ? 0.0f : normal_(random_) * level_;
    }

    audio::AudioFormat output_;
    Source source_ = Source::noise;
    float level_ = noiseFloorLevel;
    std::unique_ptr<audio::AudioFile> file_;
    std::function<std::size_t(std::span<float>)> generator_;
    std::unique_ptr<audio::Converter> converter_;
    std::shared_ptr<audio::PCMBuffer> input_;
    bool inputEnded_ = false;
    std::shared_ptr<audio::PCMBuffer> buffer_;
    // Seeded once for each producer, so the same seed and the same sequence of requests repeat the
    // same noise within one build.
    std::mt19937 random_;
    std::normal_distribution<float> normal_{0.0f, 1.0f};
};

// An input's feed as it was when the session started on it.
class SimInputFeed final : public audio::InputFeed {
  public:
    explicit SimInputFeed(AudioFeed feed) : feed_(std::move(feed)) {}
    // Every call makes a new producer, so outputs on the same input each have their own open file,
    // converter and noise.
    std::unique_ptr<audio::FeedSource> open(const audio::AudioFormat& output,
                                            std::uint32_t seed) const override {
        return std::make_unique<FeedProducer>(feed_, output, seed);
    }

  private:
    AudioFeed feed_;
};

// The values are given by position, so their order must follow DeviceInfo's.
audio::DeviceInfo facadeDeviceInfo(const AudioDevice& device) {
    const AudioDeviceSpec& spec = device.spec;
    return audio::DeviceInfo{
        device.id, spec.uid, spec.name, spec.inputChannels, spec.outputChannels, spec.nominalSampleRate};
}

// Lets the lookups by id and UID pass "not found" straight on to the facade.
std::optional<audio::DeviceInfo> facadeDeviceInfo(const std::optional<AudioDevice>& device) {
    if (!device) return std::nullopt;
    return facadeDeviceInfo(*device);
}

class SimAudioMachine final : public audio::Machine {
  public:
    // Keeps only a reference, so the hardware must outlive the machine.
    explicit SimAudioMachine(AudioHardware& hardware) : hardware_(hardware) {}

    std::vector<audio::DeviceInfo> devices() override {
        std::vector<audio::DeviceInfo> out;
        for (const auto& device : hw().devices()) out.push_back(facadeDeviceInfo(device));
        return out;
    }
    std::optional<audio::DeviceInfo> device(std::uint32_t id) override {
        return facadeDeviceInfo(hw().device(id));
    }
    std::optional<audio::DeviceInfo> deviceWithUID(const std::string& uid) override {
        return facadeDeviceInfo(hw().deviceWithUID(uid));
    }
    std::uint32_t defaultInput() override { return hw().defaultInput(); }
    std::uint32_t defaultOutput() override { return hw().defaultOutput(); }
    std::optional<audio::VolumeInfo> volume(std::uint32_t id, bool input, std::uint32_t element) override {
        const auto found = hw().volumeElement(id, input, element);
        // No such volume element is reported as none, distinct from an element that exists but
        // cannot be set.
        if (!found) return std::nullopt;
        return audio::VolumeInfo{found->value, found->settable};
    }
    bool writeVolume(std::uint32_t id, bool input, std::uint32_t element, float value) override {
        return hw().writeVolume(id, input, element, value);
    }
    std::uint64_t addDefaultInputListener(std::function<void()> listener, dispatch::Queue* queue) override {
        return hw().addDefaultInputListener(std::move(listener), queue);
    }
    bool removeDefaultInputListener(std::uint64_t id, dispatch::Queue* queue) override {
        return hw().removeDefaultInputListener(id, queue);
    }

    std::shared_ptr<audio::capture::Device> captureDevice(std::uint32_t id) override {
        return hw().captureDevice(id);
    }
    std::optional<std::string> frameworkDefaultInput() override { return hw().frameworkDefaultInput(); }
    int microphoneAuthorization() override { return hw().microphoneAuthorization(); }
    bool promptForMicrophone() override { return hw().promptForMicrophone(); }
    std::optional<std::string> deviceInputError(const std::string& uid) override {
        return hw().deviceInputError(uid);
    }
    bool sessionRefusesInput() override { return hw().sessionRefusesInput(); }
    bool sessionRefusesOutput() override { return hw().sessionRefusesOutput(); }
    bool sessionNeverRuns() override { return hw().sessionNeverRuns(); }
    std::uint32_t bufferFrames() override { return hw().bufferFrames(); }
    bool tinyBuffers() override { return hw().tinyBuffers(); }
    std::shared_ptr<const audio::InputFeed> inputFeed(const std::string& uid) override {
        AudioFeed feed = hw().feed(uid);
        // A device without a feed gives null, while one with a noise floor feed gives a real
        // source. The feed is taken at this moment, and the producers opened from it keep using
        // it.
        if (feed.kind == AudioFeed::Kind::none) return nullptr;
        return std::make_shared<SimInputFeed>(std::move(feed));
    }
    // Moves the facade's handlers into the hardware's own session record. The names differ in one
    // place: machineGone becomes hardwareGone. The id returned is the one removeRunningSession
    // takes.
    std::uint64_t addRunningSession(audio::SessionEvents events) override {
        AudioHardware::RunningSession session;
        session.deviceRemoved = std::move(events.deviceRemoved);
        session.runtimeError = std::move(events.runtimeError);
        session.feedChanged = std::move(events.feedChanged);
        session.hardwareGone = std::move(events.machineGone);
        return hw().addRunningSession(std::move(session));
    }
    void removeRunningSession(std::uint64_t id) override { hw().removeRunningSession(id); }

    audio::hardware::Status createProcessTap(const audio::hardware::ProcessTapDescription& description,
                                             audio::hardware::ObjectID& id) override {
        return hw().createProcessTap(description, id);
    }
    audio::hardware::Status destroyProcessTap(audio::hardware::ObjectID id) override {
        return hw().destroyProcessTap(id);
    }
    audio::hardware::Status createAggregateDevice(const nlohmann::json& description,
                                                  audio::hardware::ObjectID& id) override {
        return hw().createAggregateDevice(description, id);
    }
    audio::hardware::Status destroyAggregateDevice(audio::hardware::ObjectID id) override {
        return hw().destroyAggregateDevice(id);
    }
    audio::hardware::Status aggregateNominalRate(audio::hardware::ObjectID id, double& rate) override {
        return hw().aggregateNominalRate(id, rate);
    }
    audio::hardware::Status createIOProc(audio::hardware::ObjectID device, dispatch::Queue* queue,
                                         audio::hardware::IOBlock block,
                                         std::optional<audio::hardware::IOProcID>& procID) override {
        return hw().createIOProc(device, queue, std::move(block), procID);
    }
    audio::hardware::Status destroyIOProc(audio::hardware::ObjectID device,
                                          audio::hardware::IOProcID procID) override {
        return hw().destroyIOProc(device, procID);
    }
    audio::hardware::Status startDevice(audio::hardware::ObjectID device,
                                        audio::hardware::IOProcID procID) override {
        return hw().startDevice(device, procID);
    }
    audio::hardware::Status stopDevice(audio::hardware::ObjectID device,
                                       audio::hardware::IOProcID procID) override {
        return hw().stopDevice(device, procID);
    }

  private:
    AudioHardware& hw() const { return hardware_; }

    AudioHardware& hardware_;
};

class SimAudioBackend final : public audio::Backend {
  public:
    // Looked up at each call and not cached, so after a change of desktop the facade reaches the
    // new desktop's machine.
    audio::Machine& machine() override { return Desktop::current().audio().machine(); }
};

} // namespace

// Makes the adapter for code that cannot name its class, which is local to this file. The caller
// owns the result and must drop it before the hardware goes.
std::unique_ptr<audio::Machine> makeAudioMachine(AudioHardware& hardware) {
    return std::make_unique<SimAudioMachine>(hardware);
}

audio::Backend& audioBackend() {
    // Never destroyed: sessions released at exit still reach the machine through it.
    static auto* const backend = new SimAudioBackend;
    return *backend;
}

} // namespace platform::sim
