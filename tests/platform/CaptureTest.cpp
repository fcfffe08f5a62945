/*
 * Plays simulated microphones through a capture session into a delegate and checks which samples
 * arrive, when, and on which queue. The delivery tests first set up the simulated hardware, then
 * build a Capture, whose constructor starts the session, and then advance the virtual clock,
 * without which no buffer comes. The remaining tests cover what surrounds delivery: refused inputs
 * and settings, runtime errors, unplugged devices, microphone access and the buffer list of a
 * sample buffer. Hardware settings outlast a single table row, so rows that need a fresh machine
 * reset the process first.
 */
#include <any>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Capture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dsp/Dsp.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "support/AudioFixture.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace capture = platform::audio::capture;
using platform::audio::AudioBufferList;
using platform::audio::SampleBuffer;
namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::foundation::DomainError;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::sim::AudioDeviceSpec;
using platform::sim::AudioFeed;
using platform::sim::AudioHardware;
using platform::sim::Desktop;

// The settings an output accepts, which the refusal test spoils one key at a time. Mono samples of
// 32 bits make 4 bytes a frame, from which the byte counts below follow: 1024 frames are 4096
// bytes.
nlohmann::json dictationSettings() {
    return {{capture::formatIDKey, platform::audio::audioFormatLinearPCM},
            {capture::sampleRateKey, 16000.0},
            {capture::numberOfChannelsKey, 1},
            {capture::linearPCMBitDepthKey, 32},
            {capture::linearPCMIsFloatKey, true},
            {capture::linearPCMIsBigEndianKey, false},
            {capture::linearPCMIsNonInterleavedKey, true}};
}

// Keeps every buffer's first channel, checking that it arrives on the queue it was promised.
class Collector : public capture::SampleBufferDelegate {
  public:
    explicit Collector(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    void captureOutput(capture::AudioDataOutput&, const SampleBuffer& buffer) override {
        EXPECT_TRUE(queue_->isCurrent());
        // A failed ASSERT leaves only this callback; the test goes on, with that buffer missing
        // from the records.
        AudioBufferList list;
        ASSERT_EQ(buffer.audioBufferList(list), 0);
        ASSERT_EQ(list.buffers.size(), 1u);
        bytes.push_back(list.buffers[0].dataByteSize);
        times.push_back(Clock::uptime());
        const auto* from = static_cast<const float*>(list.buffers[0].data);
        // A buffer without data still counts in `bytes` and `times` and adds no samples, which is
        // how the tiny buffers are seen. The 4 is the size of one float sample.
        if (from) samples.insert(samples.end(), from, from + list.buffers[0].dataByteSize / 4);
    }
    std::vector<float> samples;
    std::vector<std::uint32_t> bytes;
    std::vector<double> times;

  private:
    std::shared_ptr<Queue> queue_;
};

// One session from a device into a collector, as dictation builds it.
struct Capture {
    // Declared ahead of the collector, whose initializer takes the queue; members are initialized
    // in the order of their declaration.
    std::shared_ptr<Queue> queue = Queue::makeSerial("ru.quorvel.test.samples");
    std::shared_ptr<Collector> collector = std::make_shared<Collector>(queue);
    std::shared_ptr<capture::AudioDataOutput> output = capture::AudioDataOutput::make();
    std::shared_ptr<capture::Session> session = capture::Session::make();
    std::shared_ptr<capture::Device> device;

    // An empty uid takes the default device. The session is already started when the constructor
    // returns, so a feed, buffer size or refusal meant to hold from the first buffer must be set
    // before a Capture is built.
    explicit Capture(const std::string& uid) {
        device = uid.empty() ? capture::Device::defaultAudioDevice() : capture::Device::withUniqueID(uid);
        auto input = capture::DeviceInput::make(device);
        output->setAudioSettings(dictationSettings());
        output->setSampleBufferDelegate(collector, queue);
        session->beginConfiguration();
        session->addInput(input);
        session->addOutput(output);
        session->commitConfiguration();
        session->startRunning();
    }
};

float levelOf(std::span<const float> samples) { return platform::dsp::rootMeanSquare(samples); }

class CaptureTest : public quorvel::test::PlatformTest {
  protected:
    // Asked for anew at each call, so that no reference to the hardware is held across a
    // resetProcess().
    AudioHardware& audio() { return Desktop::current().audio(); }
    // Two channels at 44100 Hz, unlike the mono 16000 Hz the output is set to. Calling it again
    // after removeDevice plugs in a device with the same uid.
    void plugUSBMic() {
        AudioDeviceSpec usb;
        usb.uid = "usb-mic";
        usb.name = "USB Mic";
        usb.inputChannels = 2;
        usb.nominalSampleRate = 44100;
        audio().addDevice(usb);
    }
    quorvel::test::TemporaryFolder folder_;
};

// A rise from 0 to 0.5 over two seconds, the channels 0.1 above and below it: their mean is the ramp.
float rampAt(double seconds) { return static_cast<float>(0.25 * seconds); }

TEST_F(CaptureTest, TwoSecondsOfAStereoWavArriveAs32000MonoSamplesInOrderThenTheNoiseFloor) {
    const auto wav = folder_.path() / "ramp.wav";
    // 88200 frames at 44100 Hz are two seconds, or 32000 samples at 16000 Hz. The 0.1 added to one
    // channel and taken from the other cancels only in their mean; a single channel taken alone
    // would miss the ramp by ten times the tolerance of 0.01.
    quorvel::test::audio::writeWav(wav, 44100, 2, 88200, [](std::int64_t frame, std::uint32_t channel) {
        return rampAt(frame / 44100.0) + (channel == 0 ? 0.1f : -0.1f);
    });
    AudioFeed feed;
    feed.kind = AudioFeed::Kind::wav;
    feed.wav = wav;
    audio().setFeed(platform::sim::builtInMicrophoneUID, feed);
    const double start = Clock::uptime();
    Capture capture("");
    Scheduler::advance(2.5);

    const auto& got = capture.collector->samples;
    // One 1024-frame buffer every 64 ms, the first after the first 64 ms.
    ASSERT_EQ(capture.collector->bytes.size(), 39u);
    for (auto bytes : capture.collector->bytes) EXPECT_EQ(bytes, 4096u);
    EXPECT_NEAR(capture.collector->times.front() - start, 0.064, 1e-9);
    // 2.5 s hold 39 whole periods of 64 ms, the last ending at 2.496 s; a fortieth buffer would be
    // due at 2.56 s.
    EXPECT_NEAR(capture.collector->times.back() - start, 39 * 0.064, 1e-9);
    // Checks every 97th sample and leaves out 200 at each end of the ramp. Sample 16000, for
    // example, lies at 1 s and should be near 0.25.
    for (std::size_t i = 200; i < 31800; i += 97) {
        SCOPED_TRACE(i);
        ASSERT_NEAR(got[i], rampAt(i / 16000.0), 0.01);
    }
    // The file ends about 32000 samples in; the quiet noise floor follows.
    std::size_t end = 16000;
    while (end < got.size() && std::abs(got[end] - rampAt(end / 16000.0)) < 0.05) ++end;
    // The scan stops at the first sample 0.05 or more away from the ramp. Where the file ends the
    // ramp has reached 0.5 and the noise is close to 0, so the break is plain; 100 samples are
    // 6.25 ms of leeway.
    EXPECT_NEAR(static_cast<double>(end), 32000.0, 100.0);
    // Starts 300 samples behind the end of the file, clear of the leeway above. The level must be
    // above zero as well as small, which tells the noise floor from digital silence.
    std::span<const float> after(got.begin() + 32300, got.end());
    EXPECT_GT(levelOf(after), 0.0f);
    EXPECT_LT(levelOf(after), 0.001f);
}

TEST_F(CaptureTest, BuffersCarryTheFramesTheHardwareIsSetTo) {
    struct Case {
        const char* name;
        std::uint32_t frames; // 0: as on a fresh machine
        bool tiny;
        std::uint32_t bytes;
        std::size_t perSecond;
    };
    // At 16000 Hz 1024 frames last 64 ms, so 15 whole buffers fit in a second; 1300 frames last
    // 81.25 ms and make 5200 bytes, so 12 fit. Tiny buffers come at the usual pace but hold 0
    // bytes.
    const Case cases[] = {
        {"fresh machine", 0, false, 4096, 15},
        {"1300 frames", 1300, false, 5200, 12},
        {"tiny buffers", 0, true, 0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the machine back to fresh, so that the 1300 frames of one row do not carry over
        // into the next.
        quorvel::test::resetProcess();
        if (c.frames) audio().setBufferFrames(c.frames);
        audio().setTinyBuffers(c.tiny);
        Capture capture("");
        Scheduler::advance(1.0);
        EXPECT_EQ(capture.collector->bytes.size(), c.perSecond);
        for (auto bytes : capture.collector->bytes) EXPECT_EQ(bytes, c.bytes);
    }
}

TEST_F(CaptureTest, EachFeedDeliversItsOwnLevel) {
    struct Case {
        const char* name;
        std::function<AudioFeed()> feed;
        bool delivers;
        float minRms;
        float maxRms;
    };
    // Digital zero has both bounds at 0 and so must be exact, while the untouched machine gives
    // faint noise. A wav file that cannot be read is held to the same bounds as that noise: the
    // session still delivers, and neither fails nor falls silent.
    const Case cases[] = {
        {"noise floor of a fresh machine", [] { return AudioFeed{}; }, true, 0.0003f, 0.0007f},
        {"digital zero",
         [] {
             AudioFeed f;
             f.kind = AudioFeed::Kind::zeros;
             return f;
         },
         true, 0.0f, 0.0f},
        {"noise of a level",
         [] {
             AudioFeed f;
             f.kind = AudioFeed::Kind::noise;
             f.noiseLevel = 0.1f;
             return f;
         },
         true, 0.09f, 0.11f},
        {"no buffers at all",
         [] {
             AudioFeed f;
             f.kind = AudioFeed::Kind::none;
             return f;
         },
         false, 0, 0},
        {"a file that cannot be read",
         [] {
             AudioFeed f;
             f.kind = AudioFeed::Kind::wav;
             f.wav = "/nonexistent/quorvel.wav";
             return f;
         },
         true, 0.0003f, 0.0007f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorvel::test::resetProcess();
        audio().setFeed(platform::sim::builtInMicrophoneUID, c.feed());
        Capture capture(platform::sim::builtInMicrophoneUID);
        Scheduler::advance(1.0);
        const auto& got = capture.collector->samples;
        EXPECT_EQ(!capture.collector->bytes.empty(), c.delivers);
        // Without buffers there is no level to measure.
        if (!c.delivers) continue;
        EXPECT_GE(levelOf(got), c.minRms);
        EXPECT_LE(levelOf(got), c.maxRms);
    }
}

TEST_F(CaptureTest, AGeneratorPlaysAtItsOwnRateUntilItEnds) {
    // Half a second of the ramp at 8 kHz, handed out in whatever pieces are asked for.
    auto next = std::make_shared<std::int64_t>(0);
    AudioFeed feed;
    feed.kind = AudioFeed::Kind::generator;
    feed.generatorRate = 8000;
    // The position lives behind a shared pointer, so it carries on from call to call even if the
    // function object is copied. Returning fewer samples than were asked for is how the generator
    // tells that it has ended: after 4000 of them it returns 0.
    feed.generator = [next](std::span<float> out) {
        std::size_t made = 0;
        for (; made < out.size() && *next < 4000; ++made, ++*next) out[made] = rampAt(*next / 8000.0);
        return made;
    };
    audio().setFeed(platform::sim::builtInMicrophoneUID, feed);
    Capture capture("");
    Scheduler::advance(1.0);
    const auto& got = capture.collector->samples;
    ASSERT_GT(got.size(), 12000u);
    // 4000 samples at 8000 Hz last half a second and become 8000 at 16000 Hz. The comparison
    // against the ramp at 16000 Hz therefore fails if the generator's own rate is ignored.
    for (std::size_t i = 200; i < 7800; i += 53) {
        SCOPED_TRACE(i);
        ASSERT_NEAR(got[i], rampAt(i / 16000.0), 0.01);
    }
    // From 300 samples past the end the noise floor takes over, as it does after a file.
    std::span<const float> after(got.begin() + 8300, got.end());
    EXPECT_GT(levelOf(after), 0.0f);
    EXPECT_LT(levelOf(after), 0.001f);
}

TEST_F(CaptureTest, AFeedStartsWhenTheSessionRunsAndAtOnceWhenChangedWhileItRuns) {
    const auto wav = folder_.path() / "ramp.wav";
    quorvel::test::audio::writeWav(wav, 16000, 1, 32000,
                                   [](std::int64_t frame, std::uint32_t) { return rampAt(frame / 16000.0); });
    AudioFeed file;
    file.kind = AudioFeed::Kind::wav;
    file.wav = wav;
    audio().setFeed(platform::sim::builtInMicrophoneUID, file);
    // Time before the start plays no part.
    Scheduler::advance(1.0);
    Capture capture("");
    Scheduler::advance(0.5);
    const auto& got = capture.collector->samples;
    ASSERT_GE(got.size(), 4096u);
    // Sample 4000 is 0.25 s into the session, where the ramp is at 0.0625. Had the file been
    // playing since setFeed, a second earlier, the value would be 0.3125.
    EXPECT_NEAR(got[4000], rampAt(0.25), 0.005);

    AudioFeed zeros;
    zeros.kind = AudioFeed::Kind::zeros;
    audio().setFeed(platform::sim::builtInMicrophoneUID, zeros);
    // `got` refers to the collector's own vector and keeps growing, so its size marks where the
    // new feed begins. The change comes at 0.5 s, between the buffers of 0.448 s and 0.512 s, and
    // the level of exactly 0 asks that the very next buffer is all zeros.
    const std::size_t before = got.size();
    Scheduler::advance(0.5);
    ASSERT_GT(got.size(), before);
    EXPECT_EQ(levelOf(std::span<const float>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end())),
              0.0f);

    // The file again plays from its start.
    audio().setFeed(platform::sim::builtInMicrophoneUID, file);
    const std::size_t restart = got.size();
    Scheduler::advance(0.5);
    ASSERT_GE(got.size(), restart + 4096);
    // Counted from the switch, sample 4000 is again at 0.25 s of the file. The tolerance of 0.005
    // is 20 ms of the ramp, too little for a file that went on from where it was replaced.
    EXPECT_NEAR(got[restart + 4000], rampAt(0.25), 0.005);
}

TEST_F(CaptureTest, ADeviceInputThatCannotBeMadeThrowsTheDesktopsError) {
    audio().setDeviceInputError(platform::sim::builtInMicrophoneUID, "Cannot use MacBook Pro Microphone");
    // The device is still found; the error comes only when an input is made from it.
    auto device = capture::Device::withUniqueID(platform::sim::builtInMicrophoneUID);
    ASSERT_NE(device, nullptr);
    try {
        capture::DeviceInput::make(device);
        FAIL() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "AVFoundationErrorDomain");
        EXPECT_EQ(e.code(), -11814);
        EXPECT_EQ(e.localizedDescription(), "Cannot use MacBook Pro Microphone");
    }
    // Taking the error away is enough for the same device object to give an input again.
    audio().setDeviceInputError(platform::sim::builtInMicrophoneUID, std::nullopt);
    EXPECT_NE(capture::DeviceInput::make(device), nullptr);
}

TEST_F(CaptureTest, ASessionRefusesWhatTheKnobsRefuse) {
    struct Case {
        const char* name;
        bool refuseInput;
        bool refuseOutput;
    };
    const Case cases[] = {{"nothing refused", false, false},
                          {"input refused", true, false},
                          {"output refused", false, true},
                          {"both refused", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both knobs are set in every row, so no row depends on the one before it.
        audio().setSessionRefusesInput(c.refuseInput);
        audio().setSessionRefusesOutput(c.refuseOutput);
        auto session = capture::Session::make();
        auto input = capture::DeviceInput::make(capture::Device::defaultAudioDevice());
        auto output = capture::AudioDataOutput::make();
        EXPECT_EQ(session->canAddInput(input), !c.refuseInput);
        EXPECT_EQ(session->canAddOutput(output), !c.refuseOutput);
        if (c.refuseInput) {
            // addInput throws for what canAddInput has turned down, so callers are to ask first.
            EXPECT_THROW(session->addInput(input), std::invalid_argument);
        }
        // Asking adds nothing, and neither does an addInput that throws.
        EXPECT_TRUE(session->inputs().empty());
    }
}

TEST_F(CaptureTest, ASessionThatNeverRunsDeliversNothing) {
    audio().setSessionNeverRuns(true);
    Capture capture("");
    // startRunning() reports no error when the session fails to start, so isRunning() is the way
    // to find out.
    EXPECT_FALSE(capture.session->isRunning());
    Scheduler::advance(1.0);
    EXPECT_TRUE(capture.collector->bytes.empty());
    audio().setSessionNeverRuns(false);
    // The same session can be started once the knob is released, with no need to configure it
    // again.
    capture.session->startRunning();
    EXPECT_TRUE(capture.session->isRunning());
}

TEST_F(CaptureTest, ARuntimeErrorIsPostedOnTheMainQueueWithTheSessionAndItsCode) {
    Capture capture("");
    Scheduler::advance(0.2);
    std::vector<Notification> posted;
    // The observer names the main queue, while buffers go to the capture's own queue; the callback
    // checks that it really runs there.
    NotificationCenter::defaultCenter().addObserver(capture::sessionRuntimeErrorNotification, nullptr,
                                                    &Queue::main(), [&](const Notification& n) {
                                                        EXPECT_TRUE(Queue::main().isCurrent());
                                                        posted.push_back(n);
                                                    });
    audio().postRuntimeError(-11819);
    // Lets the queued notification reach its observer before `posted` is read.
    Scheduler::runUntilIdle();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].sender, capture.session.get());
    // The error travels as JSON with a domain, a code and a description, not as a DomainError
    // object.
    const auto& error = posted[0].userInfo.at(capture::sessionErrorKey);
    EXPECT_EQ(error.at("domain"), "AVFoundationErrorDomain");
    EXPECT_EQ(error.at("code"), -11819);
    EXPECT_FALSE(error.at("description").get<std::string>().empty());
    // The failed session has stopped.
    EXPECT_FALSE(capture.session->isRunning());
    const std::size_t buffers = capture.collector->bytes.size();
    // A session still running would bring at least seven more buffers in this half second.
    Scheduler::advance(0.5);
    EXPECT_EQ(capture.collector->bytes.size(), buffers);
}

TEST_F(CaptureTest, UnpluggingADeviceEndsItsDeliveryAndPostsItsDisconnection) {
    plugUSBMic();
    // Two sessions run side by side, so the test can tell that unplugging one microphone leaves
    // the other one delivering.
    Capture usb("usb-mic");
    Capture builtIn(platform::sim::builtInMicrophoneUID);
    std::vector<std::shared_ptr<capture::Device>> disconnected;
    NotificationCenter::defaultCenter().addObserver(
        capture::deviceWasDisconnectedNotification, nullptr, &Queue::main(), [&](const Notification& n) {
            EXPECT_TRUE(Queue::main().isCurrent());
            // The notification carries the device as a shared pointer in `object` and its address
            // in `sender`. The cast throws if `object` holds another type.
            auto device = std::any_cast<std::shared_ptr<capture::Device>>(n.object);
            EXPECT_EQ(n.sender, device.get());
            disconnected.push_back(device);
        });
    Scheduler::advance(0.5);
    ASSERT_FALSE(usb.collector->bytes.empty());
    ASSERT_TRUE(audio().removeDevice("usb-mic"));
    // Taken after the removal and before the clock moves on, so that any later buffer from the
    // unplugged device would show.
    const std::size_t usbBuffers = usb.collector->bytes.size(),
                      builtInBuffers = builtIn.collector->bytes.size();
    Scheduler::advance(0.5);
    EXPECT_EQ(usb.collector->bytes.size(), usbBuffers);
    EXPECT_GT(builtIn.collector->bytes.size(), builtInBuffers);
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0], usb.device);
    EXPECT_EQ(capture::Device::withUniqueID("usb-mic"), nullptr);
    // The device object outlives the hardware because the capture still holds it, but it no longer
    // gives an input.
    EXPECT_THROW(capture::DeviceInput::make(usb.device), DomainError);
}

TEST_F(CaptureTest, ASessionDroppedWhileRunningLeavesNothingBehind) {
    auto capture = std::make_unique<Capture>("");
    Scheduler::advance(0.2);
    // Holding the collector keeps its counts readable after the capture itself is gone.
    auto collector = capture->collector;
    const std::size_t buffers = collector->bytes.size();
    ASSERT_GT(buffers, 0u);
    // The session goes without being stopped; the output and its delegate stay.
    capture->session.reset();
    Scheduler::advance(1.0);
    // The output still has its delegate and queue, so a buffer produced without the session would
    // be counted here.
    EXPECT_EQ(collector->bytes.size(), buffers);
    capture.reset();
    Scheduler::advance(1.0);
    // No timer or job may stay in the scheduler, where it would fire into a later part of the
    // program.
    EXPECT_EQ(Scheduler::pendingCount(), 0u);
}

TEST_F(CaptureTest, DevicesAreInputsFoundByUniqueIDAndStayTheSameObjectWhilePluggedIn) {
    plugUSBMic();
    AudioDeviceSpec speakers;
    speakers.uid = "hdmi";
    speakers.outputChannels = 2;
    audio().addDevice(speakers);
    const auto usb = capture::Device::withUniqueID("usb-mic");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->localizedName(), "USB Mic");
    EXPECT_EQ(capture::Device::withUniqueID("usb-mic"), usb);
    // A device with output channels only is not a capture device, and an unknown or empty uid
    // gives null, not an exception.
    EXPECT_EQ(capture::Device::withUniqueID("hdmi"), nullptr);
    EXPECT_EQ(capture::Device::withUniqueID(""), nullptr);
    EXPECT_EQ(capture::Device::defaultAudioDevice()->uniqueID(), platform::sim::builtInMicrophoneUID);
    audio().setFrameworkDefaultInput("usb-mic");
    EXPECT_EQ(capture::Device::defaultAudioDevice(), usb);
    ASSERT_TRUE(audio().removeDevice("usb-mic"));
    // With the chosen default unplugged, the built-in microphone becomes the default again.
    EXPECT_EQ(capture::Device::defaultAudioDevice()->uniqueID(), platform::sim::builtInMicrophoneUID);
    plugUSBMic();
    // Plugging in again makes a new object even under the same uid. `usb` is still held here, so
    // its address cannot have been used again and comparing the pointers is sound.
    EXPECT_NE(capture::Device::withUniqueID("usb-mic"), usb);
    ASSERT_TRUE(audio().removeDevice("usb-mic"));
    ASSERT_TRUE(audio().removeDevice(platform::sim::builtInMicrophoneUID));
    // With the last input gone the default is null, so callers have to check it.
    EXPECT_EQ(capture::Device::defaultAudioDevice(), nullptr);
}

TEST_F(CaptureTest, AccessIsAskedForOnlyWhileUndecided) {
    struct Case {
        const char* name;
        int status;
        bool answer;
        bool granted;
        int prompts;
        capture::AuthorizationStatus after;
    };
    using S = capture::AuthorizationStatus;
    // In the decided rows the prepared answer is the opposite of the expected result: denied has a
    // user who would agree, authorised one who would refuse. If the prompt were consulted after
    // all, `granted` would come out wrong.
    const Case cases[] = {
        {"undecided, the user agrees", 0, true, true, 1, S::authorized},
        {"undecided, the user refuses", 0, false, false, 1, S::denied},
        {"restricted", 1, true, false, 0, S::restricted},
        {"denied", 2, true, false, 0, S::denied},
        {"authorised", 3, false, true, 0, S::authorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorvel::test::resetProcess();
        audio().setMicrophoneAuthorization(c.status);
        audio().setMicrophonePromptAnswer(c.answer);
        EXPECT_EQ(capture::authorizationStatus(), static_cast<S>(c.status));
        std::vector<bool> answers;
        // Both requests are made before the scheduler runs, so the second one arrives while the
        // first is still unanswered. Each gets its answer, yet an undecided status leads to a
        // single prompt.
        for (int i = 0; i < 2; ++i)
            capture::requestAccess([&](bool granted) {
                // The answer does not come on the main thread, so a callback that touches
                // main-thread state must hop over first.
                EXPECT_FALSE(platform::dispatch::isMainThread());
                answers.push_back(granted);
            });
        Scheduler::runUntilIdle();
        EXPECT_EQ(answers, (std::vector<bool>{c.granted, c.granted}));
        EXPECT_EQ(audio().microphonePromptCount(), c.prompts);
        EXPECT_EQ(capture::authorizationStatus(), c.after);
    }
}

TEST_F(CaptureTest, SettingsOtherThanNativeFloatPCMAreRefused) {
    struct Case {
        const char* name;
        nlohmann::json change;
    };
    const Case cases[] = {
        {"another format", {{capture::formatIDKey, 0x61616320}}},
        {"16-bit samples", {{capture::linearPCMBitDepthKey, 16}}},
        {"integer samples", {{capture::linearPCMIsFloatKey, false}}},
        {"big-endian samples", {{capture::linearPCMIsBigEndianKey, true}}},
        {"rate of 0", {{capture::sampleRateKey, 0}}},
        {"no channels", {{capture::numberOfChannelsKey, 0}}},
        {"an unknown key", {{"AVEncoderBitRateKey", 128000}}},
    };
    auto output = capture::AudioDataOutput::make();
    output->setAudioSettings(dictationSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = dictationSettings();
        // Overwrites or adds a single key in otherwise valid settings, so the refusal can only
        // come from that key.
        settings.update(c.change);
        EXPECT_THROW(output->setAudioSettings(settings), std::invalid_argument);
        // A refused call leaves the earlier settings in place, which also lets one output serve
        // all the rows.
        EXPECT_EQ(output->audioSettings(), dictationSettings());
    }
}

TEST(SampleBufferList, PointsAtTheSamplesOneBufferPerChannelUnlessInterleaved) {
    struct Case {
        const char* name;
        std::uint32_t channels;
        bool interleaved;
        std::size_t buffers;
        std::uint32_t channelsPerBuffer;
        std::uint32_t bytesPerBuffer;
    };
    // Ten frames of 4-byte floats are 40 bytes a channel. Separate channels give a buffer each,
    // while interleaved stereo shares one of 80 bytes.
    const Case cases[] = {
        {"mono", 1, false, 1, 1, 40},
        {"stereo, one block per channel", 2, false, 2, 1, 40},
        {"stereo, interleaved", 2, true, 1, 2, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pcm = quorvel::test::audio::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 16000,
                                                    c.channels, c.interleaved, 10,
                                                    quorvel::test::audio::channelRamp());
        const SampleBuffer buffer = SampleBuffer::fromPCM(*pcm);
        AudioBufferList list;
        ASSERT_EQ(buffer.audioBufferList(list), platform::audio::sampleBufferNoError);
        ASSERT_EQ(list.buffers.size(), c.buffers);
        for (std::size_t b = 0; b < c.buffers; ++b) {
            EXPECT_EQ(list.buffers[b].numberChannels, c.channelsPerBuffer);
            EXPECT_EQ(list.buffers[b].dataByteSize, c.bytesPerBuffer);
            // The list points into the sample buffer's own bytes, with the channel blocks one
            // behind the other, so it is valid only as long as that sample buffer lives unchanged.
            EXPECT_EQ(list.buffers[b].data, buffer.data.data() + b * c.bytesPerBuffer);
        }
    }
    SampleBuffer missing;
    AudioBufferList list;
    EXPECT_EQ(missing.audioBufferList(list), platform::audio::sampleBufferErrorRequiredParameterMissing);
    auto pcm = quorvel::test::audio::makeBuffer(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1,
                                                false, 10, quorvel::test::audio::channelRamp());
    SampleBuffer cut = SampleBuffer::fromPCM(*pcm);
    // 36 bytes hold nine of the ten frames. The buffer is refused as a whole, not handed out
    // shortened.
    cut.data.resize(36);
    EXPECT_EQ(cut.audioBufferList(list), platform::audio::sampleBufferErrorInvalidSampleData);
}

} // namespace
