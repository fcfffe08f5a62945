// The audio facades reach the machine only through the bound backend: with a scripted machine in
// place of the simulated desktop's, the hardware properties and a capture session's buffers are
// the scripted ones.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/audio/Hardware.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/SimAudioBackend.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace audio = platform::audio;
namespace capture = platform::audio::capture;
namespace hw = platform::audio::hardware;
namespace Scheduler = platform::dispatch::Scheduler;

constexpr std::uint32_t seamMicId = 7;
constexpr const char* seamMicUID = "scripted-mic";

// Every buffer holds its own number in every sample: 1, 2, 3, ...
class CountingSource final : public audio::FeedSource {
  public:
    // The format is kept because each later buffer is built from it.
    explicit CountingSource(const audio::AudioFormat& format) : format_(format) {}
    audio::SampleBuffer next(std::uint32_t frames) override {
        auto buffer = audio::PCMBuffer::make(format_, frames);
        buffer->setFrameLength(frames);
        // Counted before filling, so the first buffer carries 1, not 0. A lost, repeated or
        // reordered buffer therefore shows in the sample values alone. Only channel 0 is written,
        // which is enough for the mono microphone.
        ++count_;
        for (std::uint32_t f = 0; f < frames; ++f)
            buffer->floatChannelData()[0][f] = static_cast<float>(count_);
        return audio::SampleBuffer::fromPCM(*buffer);
    }

  private:
    audio::AudioFormat format_;
    int count_ = 0;
};

class CountingFeed final : public audio::InputFeed {
  public:
    // Each call makes a new source whose count starts over, so a stream opened later begins at 1
    // again. The second argument is ignored.
    std::unique_ptr<audio::FeedSource> open(const audio::AudioFormat& output, std::uint32_t) const override {
        return std::make_unique<CountingSource>(output);
    }
};

// One mono 16 kHz microphone, the default input, delivering 160-frame buffers.
class ScriptedMachine final : public audio::Machine, public audio::Backend {
  public:
    // One object plays both roles: the backend hands itself out as the machine, so the device
    // answers and the session bookkeeping share the same state.
    audio::Machine& machine() override { return *this; }

    std::vector<audio::DeviceInfo> devices() override { return {mic()}; }
    // Every lookup knows just the one microphone. Any other id or UID gives an empty result, as a
    // missing device would.
    std::optional<audio::DeviceInfo> device(std::uint32_t id) override {
        return id == seamMicId ? std::optional(mic()) : std::nullopt;
    }
    std::optional<audio::DeviceInfo> deviceWithUID(const std::string& uid) override {
        return uid == seamMicUID ? std::optional(mic()) : std::nullopt;
    }
    std::uint32_t defaultInput() override { return seamMicId; }
    std::uint32_t defaultOutput() override { return 0; }
    // Volume exists only for the microphone's input side at element 0. An output scope or another
    // element has none.
    std::optional<audio::VolumeInfo> volume(std::uint32_t id, bool input, std::uint32_t element) override {
        if (id != seamMicId || !input || element != 0) return std::nullopt;
        return audio::VolumeInfo{volume_, true};
    }
    bool writeVolume(std::uint32_t id, bool input, std::uint32_t element, float value) override {
        // Reading through volume() first applies the same address check to writes, so a refused
        // write returns false and leaves volume_ as it was.
        if (!volume(id, input, element)) return false;
        volume_ = value;
        return true;
    }
    // The listener is dropped, not stored: the default input never changes here, so there would be
    // nothing to report.
    std::uint64_t addDefaultInputListener(std::function<void()>, platform::dispatch::Queue*) override {
        return 1;
    }
    bool removeDefaultInputListener(std::uint64_t, platform::dispatch::Queue*) override { return true; }
    // Hands out the same device object on each call, so callers that compare devices by pointer
    // see one device.
    std::shared_ptr<capture::Device> captureDevice(std::uint32_t id) override {
        return id == seamMicId ? device_ : nullptr;
    }
    std::optional<std::string> frameworkDefaultInput() override { return std::nullopt; }
    int microphoneAuthorization() override { return 3; }
    bool promptForMicrophone() override { return true; }
    std::optional<std::string> deviceInputError(const std::string&) override { return std::nullopt; }
    bool sessionRefusesInput() override { return false; }
    bool sessionRefusesOutput() override { return false; }
    bool sessionNeverRuns() override { return false; }
    std::uint32_t bufferFrames() override { return 160; }
    bool tinyBuffers() override { return false; }
    std::shared_ptr<const audio::InputFeed> inputFeed(const std::string&) override {
        return std::make_shared<CountingFeed>();
    }
    // Ids start at 1 and are never reused within one machine. The entry stays until
    // removeRunningSession gets the same id; erasing an unknown id does nothing.
    std::uint64_t addRunningSession(audio::SessionEvents events) override {
        sessions[next_] = std::move(events);
        return next_++;
    }
    void removeRunningSession(std::uint64_t id) override { sessions.erase(id); }

    // Public so that a test can see how many sessions are registered while running and after a
    // stop.
    std::map<std::uint64_t, audio::SessionEvents> sessions;

  private:
    static audio::DeviceInfo mic() { return {seamMicId, seamMicUID, "Scripted Mic", 1, 0, 16000}; }
    std::shared_ptr<capture::Device> device_ = std::make_shared<capture::Device>(seamMicUID, "Scripted Mic");
    float volume_ = 0.25f;
    std::uint64_t next_ = 1;
};

class FirstSamples final : public capture::SampleBufferDelegate {
  public:
    // ASSERT_* only returns from this function, so a bad buffer is recorded as a failure and
    // skipped, while the test body carries on.
    void captureOutput(capture::AudioDataOutput&, const audio::SampleBuffer& buffer) override {
        audio::AudioBufferList list;
        ASSERT_EQ(buffer.audioBufferList(list), 0);
        ASSERT_EQ(list.buffers.size(), 1u);
        // A float takes 4 bytes, so 640 bytes in the single mono buffer are 160 frames. The first
        // sample is enough to identify the buffer, since CountingSource fills it with one value.
        frames.push_back(list.buffers[0].dataByteSize / 4);
        firsts.push_back(static_cast<const float*>(list.buffers[0].data)[0]);
    }
    std::vector<std::uint32_t> frames;
    std::vector<float> firsts;
};

class AudioBackendSeamTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first and the scripted backend bound afterwards, so that this
        // binding is the one in force during the test.
        PlatformTest::SetUp();
        platform::ProcessContext::current().bind<audio::Backend>(machine_);
    }
    void TearDown() override {
        // The reverse order of SetUp: the simulated desktop's backend is put back before the base
        // fixture tears down, so nothing after this point goes through machine_, which is
        // destroyed with the fixture.
        platform::ProcessContext::current().bind<audio::Backend>(platform::sim::audioBackend());
        PlatformTest::TearDown();
    }
    ScriptedMachine machine_;
};

TEST_F(AudioBackendSeamTest, HardwarePropertiesAreTheBoundMachines) {
    std::vector<hw::ObjectID> ids;
    ASSERT_EQ(hw::getProperty(hw::systemObject, {hw::devicesSelector}, ids), hw::noError);
    EXPECT_EQ(ids, std::vector<hw::ObjectID>{seamMicId});
    hw::ObjectID input = 0;
    ASSERT_EQ(hw::getProperty(hw::systemObject, {hw::defaultInputDeviceSelector}, input), hw::noError);
    EXPECT_EQ(input, seamMicId);
    std::string name;
    ASSERT_EQ(hw::getProperty(seamMicId, {hw::deviceNameSelector}, name), hw::noError);
    EXPECT_EQ(name, "Scripted Mic");
    const hw::PropertyAddress volume{hw::volumeScalarSelector, hw::inputScope, hw::mainElement};
    // Writing and reading back goes both ways through the backend: the machine starts at 0.25, so
    // 0.75 can only be read if the write reached volume_.
    ASSERT_EQ(hw::setProperty(seamMicId, volume, 0.75f), hw::noError);
    float read = 0;
    ASSERT_EQ(hw::getProperty(seamMicId, volume, read), hw::noError);
    EXPECT_FLOAT_EQ(read, 0.75f);
}

TEST_F(AudioBackendSeamTest, ASessionDeliversTheBoundMachinesFeedAndLetsGoOfItWhenItStops) {
    auto queue = platform::dispatch::Queue::makeSerial("ru.quorvel.test.seam");
    auto delegate = std::make_shared<FirstSamples>();
    auto output = capture::AudioDataOutput::make();
    output->setSampleBufferDelegate(delegate, queue);
    auto session = capture::Session::make();
    // The default device is resolved through the bound backend, so the session must be built after
    // SetUp has bound the scripted machine.
    session->addInput(capture::DeviceInput::make(capture::Device::defaultAudioDevice()));
    session->addOutput(output);
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    // Starting registers the session with the machine; the check after the stop expects that entry
    // to be gone.
    EXPECT_EQ(machine_.sessions.size(), 1u);
    // 160 frames at the device's own 16 kHz: one buffer every 10 ms.
    Scheduler::advance(0.035);
    // After 35 ms, buffers were due at 10, 20 and 30 ms. The fourth, due at 40 ms, must not arrive
    // once the session has stopped.
    session->stopRunning();
    // The delegate is called on its queue, so pending work has to finish before its records are
    // read. Running until idle also shows that a stopped session delivers nothing more.
    Scheduler::runUntilIdle();
    EXPECT_EQ(delegate->frames, (std::vector<std::uint32_t>{160, 160, 160}));
    EXPECT_EQ(delegate->firsts, (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(machine_.sessions.empty());
}

} // namespace
