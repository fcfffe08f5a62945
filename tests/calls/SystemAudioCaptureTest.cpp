// Both sides of a call from the simulated machine: the tap and aggregate made and always cleaned
// up, deliveries turned into one mixed mono stream, and which streams were ever heard.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/MonoResampler.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tests/dictation/AudioHardwareFixture.hpp"

namespace quorvel::test::systemaudiocapture {
namespace {

namespace hw = platform::audio::hardware;
using platform::sim::CaptureStep;
using Capture = quorvel::SystemAudioCapture;

// The fixture has the same name as the class under test and hides it in this namespace, which is
// why the tests refer to the class as Capture.
class SystemAudioCapture : public AudioHardwareTest {
  protected:
    std::shared_ptr<Capture> makeCapture() {
        // Each call replaces the queue, but every capture made here appends to the same
        // `delivered`. Tests that make several captures and look at the deliveries clear it in
        // between.
        queue = platform::dispatch::Queue::makeSerial("test.call-audio");
        return std::make_shared<Capture>(
            queue, [this](std::vector<float> samples) { delivered.push_back(std::move(samples)); });
    }
    // No tap and no aggregate device is left on the machine.
    static bool nothingLeft() {
        // Records stay in the list after destruction with their flag set, so the flags are checked
        // and not whether the list is empty. With no records at all the answer is also true.
        for (const auto& tap : hardware().processTapRecords())
            if (!tap.destroyed) return false;
        for (const auto& device : hardware().aggregateDeviceRecords())
            if (!device.destroyed) return false;
        return true;
    }
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::vector<std::vector<float>> delivered;
};

// A delivery's buffers over the given interleaved samples.
struct Delivery {
    // The list made below points into these vectors, so the Delivery must outlive it and the
    // vectors must not be resized meanwhile. `channels` needs an entry for each element of `data`.
    std::vector<std::vector<float>> data;
    std::vector<std::uint32_t> channels;
    // Buffer sizes are in bytes, 4 for each float, counted over all channels: 1024 stereo samples
    // are 4096 bytes and 512 frames.
    platform::audio::AudioBufferList list() {
        platform::audio::AudioBufferList list;
        for (std::size_t i = 0; i < data.size(); ++i)
            list.buffers.push_back(
                {channels[i], static_cast<std::uint32_t>(data[i].size() * 4), data[i].data()});
        return list;
    }
};

TEST_F(SystemAudioCapture, PreparesAPrivateMonoTapAndAggregateWithTheMicrophoneAsMain) {
    auto capture = makeCapture();
    capture->prepare(platform::sim::builtInMicrophoneUID);
    const auto taps = hardware().processTapRecords();
    ASSERT_EQ(taps.size(), 1u);
    const auto& tap = taps[0].description;
    EXPECT_EQ(tap.name, "Quorvel call tap");
    // An exclusive tap lists the processes to leave out, so an empty list takes in the sound of
    // all of them. Unmuted means that the user still hears the call while it is tapped.
    EXPECT_TRUE(tap.isPrivate && tap.mono && tap.exclusive && tap.processes.empty());
    EXPECT_EQ(tap.muteBehavior, hw::TapMuteBehavior::unmuted);
    EXPECT_EQ(capture->tapID(), taps[0].id);

    const auto devices = hardware().aggregateDeviceRecords();
    ASSERT_EQ(devices.size(), 1u);
    const auto& d = devices[0].description;
    EXPECT_EQ(d["name"], "Quorvel Call");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The size check then requires 36 more characters after it.
    EXPECT_EQ(d["uid"].get<std::string>().rfind("ru.quorvel.call.", 0), 0u);
    EXPECT_EQ(d["uid"].get<std::string>().size(), std::string("ru.quorvel.call.").size() + 36);
    EXPECT_EQ(d["private"], true);
    EXPECT_EQ(d["subdevices"], nlohmann::json::parse(R"([{"uid":"BuiltInMicrophoneDevice","drift":true}])"));
    // The tap's own uuid is what ties it to the aggregate, so the tap has to exist before the
    // aggregate is described.
    EXPECT_EQ(d["taps"], nlohmann::json::array({{{"uid", tap.uuid}, {"drift", true}}}));
    EXPECT_EQ(d["master"], "BuiltInMicrophoneDevice");
    EXPECT_EQ(capture->aggregateID(), devices[0].id);
    EXPECT_EQ(capture->sampleRate(), 48000);
    capture->stop();
}

TEST_F(SystemAudioCapture, WithoutAMicrophoneTheTapIsTheOnlyStream) {
    // A file of another rate and channel count plays as well as tones; nothing is digital zero.
    const auto wav = std::filesystem::path(::testing::TempDir()) / "far-side.wav";
    platform::sim::ToneSpeaker().writeWav("call", wav, 44100, 2);
    using Kind = platform::sim::SystemAudio::Kind;
    // Without a microphone the tap moves up to stream 0, hence {0} where the tests with a
    // microphone expect 1. When nothing plays, the stream still counts and still delivers, but is
    // not heard.
    const std::vector<std::pair<platform::sim::SystemAudio, std::set<int>>> cases = {
        {{Kind::tones, "call", {}}, {0}}, {{Kind::file, "", wav}, {0}}, {{Kind::nothing, "", {}}, {}}};
    for (const auto& [playing, heard] : cases) {
        hardware().setSystemAudio(playing);
        delivered.clear();
        auto capture = makeCapture();
        capture->start(std::nullopt);
        // Records of earlier rounds remain, so the newest device is the last one.
        const auto d = hardware().aggregateDeviceRecords().back().description;
        EXPECT_EQ(d["subdevices"], nlohmann::json::array());
        EXPECT_FALSE(d.contains("master"));
        platform::dispatch::Scheduler::advance(1.0);
        capture->stop();
        EXPECT_EQ(capture->streamCount(), 1);
        EXPECT_EQ(capture->heardStreams(), heard) << static_cast<int>(playing.kind);
        ASSERT_FALSE(delivered.empty());
        // The handler gets one mono sample for each frame of an IO cycle, whatever the channel
        // count of the source.
        EXPECT_EQ(delivered.front().size(), platform::sim::ioCycleFrames);
    }
    std::filesystem::remove(wav);
}

struct StepCase {
    CaptureStep step;
    Capture::CaptureError::Kind kind;
};

TEST_F(SystemAudioCapture, AFailingStepThrowsItsErrorAndLeavesNothingBehind) {
    using Kind = Capture::CaptureError::Kind;
    const std::vector<StepCase> cases = {
        {CaptureStep::tap, Kind::tap},
        {CaptureStep::aggregate, Kind::aggregate},
        {CaptureStep::ioProc, Kind::ioProc},
        {CaptureStep::start, Kind::start},
    };
    for (const auto& c : cases) {
        // Each step fails with a status of its own, so the comparison below shows that the error
        // carries the status of the step that failed and not a fixed code.
        const hw::Status status = -50 - static_cast<int>(c.step);
        hardware().setCaptureStepStatus(c.step, status);
        auto capture = makeCapture();
        try {
            capture->start(platform::sim::builtInMicrophoneUID);
            // Reached only if start did not throw; without it a start that wrongly succeeds would
            // skip the checks in the handler.
            ADD_FAILURE() << static_cast<int>(c.step);
        } catch (const Capture::CaptureError& error) {
            EXPECT_EQ(error, Capture::CaptureError(c.kind, status));
            EXPECT_NE(std::string(error.what()).find(std::to_string(status)), std::string::npos);
        }
        // Checked before stop is called, so the cleanup has to be the work of the failing start
        // itself. A failure at the last step has a tap, an aggregate and an IO proc to undo.
        EXPECT_TRUE(nothingLeft()) << static_cast<int>(c.step);
        EXPECT_EQ(capture->tapID(), 0u);
        EXPECT_EQ(capture->aggregateID(), 0u);
        EXPECT_FALSE(capture->procID());
        // Stopping after a failed start must be harmless, because the ids are already back at 0.
        capture->stop();
        // The simulated machine is shared by the rounds; a status left in place would make the
        // next round fail at this step and not at its own.
        hardware().setCaptureStepStatus(c.step, hw::noError);
    }
}

TEST_F(SystemAudioCapture, DeniedPermissionRefusesTheTapAndRunWithoutPrepareFails) {
    auto capture = makeCapture();
    try {
        // Without prepare there is no device to run, which is reported as a start error with
        // status -1. The same capture is used again below, so the failed run must leave it usable.
        capture->run();
        ADD_FAILURE();
    } catch (const Capture::CaptureError& error) {
        EXPECT_EQ(error, Capture::CaptureError(Capture::CaptureError::Kind::start, -1));
    }
    hardware().setSystemAudioPermission(platform::sim::SystemAudioPermission::denied);
    try {
        capture->start(std::nullopt);
        ADD_FAILURE();
    } catch (const Capture::CaptureError& error) {
        EXPECT_EQ(error, Capture::CaptureError(Capture::CaptureError::Kind::tap, hw::illegalOperationError));
    }
    // No record at all, not even a destroyed one: the refusal comes before a tap exists.
    EXPECT_TRUE(hardware().processTapRecords().empty());
}

TEST_F(SystemAudioCapture, StopTwiceTearsDownOnceAndDeliveriesEnd) {
    auto capture = makeCapture();
    capture->start(platform::sim::builtInMicrophoneUID);
    ASSERT_TRUE(capture->procID());
    platform::dispatch::Scheduler::advance(0.1);
    capture->stop();
    EXPECT_TRUE(nothingLeft());
    const auto count = delivered.size();
    capture->stop();
    // Stopping again must not create or record anything further.
    EXPECT_EQ(hardware().processTapRecords().size(), 1u);
    EXPECT_EQ(hardware().aggregateDeviceRecords().size(), 1u);
    // Time goes on after the stop, so a device still running would show up as further deliveries.
    platform::dispatch::Scheduler::advance(0.5);
    EXPECT_EQ(delivered.size(), count);
    // The stream count outlives the teardown and can be read after the call.
    EXPECT_EQ(capture->streamCount(), 2);
}

TEST_F(SystemAudioCapture, TheNominalRateIsTheDevicesOrDefaults) {
    // The first value is what the device reports and the second is what the capture uses. No rate,
    // zero and negative rates all fall back to 48000, so later arithmetic never divides by a rate
    // of 0.
    const std::vector<std::pair<std::optional<double>, double>> cases = {
        {std::nullopt, 48000}, {16000.0, 16000}, {44100.0, 44100}, {0.0, 48000}, {-1.0, 48000}};
    for (const auto& [knob, expected] : cases) {
        hardware().setAggregateNominalRate(knob);
        auto capture = makeCapture();
        capture->prepare(std::nullopt);
        EXPECT_EQ(capture->sampleRate(), expected) << knob.value_or(-99);
        capture->stop();
    }
}

TEST_F(SystemAudioCapture, HandleMixesToTheShortestAndSkipsEmptyBuffers) {
    auto capture = makeCapture();
    // The stereo buffer's 1024 samples are 512 frames that average to 0.5. The mix is cut to the
    // mono buffer's 480 frames, each 0.25 + 0.5 = 0.75.
    Delivery delivery{{std::vector<float>(480, 0.25f), std::vector<float>(1024, 0.5f)}, {1, 2}};
    // Calling handle directly needs neither prepare nor start, which gives the test full control
    // over the buffers.
    capture->handle(delivery.list());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], std::vector<float>(480, 0.75f));

    // A buffer of no bytes does not count as a stream; one of 2 bytes is a stream without samples.
    float sample = 0.1f;
    platform::audio::AudioBufferList list;
    list.buffers.push_back({1, 0, &sample});
    list.buffers.push_back({1, 4, nullptr});
    list.buffers.push_back({1, 2, &sample});
    capture->handle(list);
    // With no samples to mix the handler is not called, not even with an empty vector.
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(capture->streamCount(), 2);
    // Both streams were heard in the first delivery, and a delivery without samples does not take
    // that back.
    EXPECT_EQ(capture->heardStreams(), (std::set<int>{0, 1}));
}

TEST_F(SystemAudioCapture, AStreamIsHeardOnceAboveTheThresholdAndForGood) {
    auto capture = makeCapture();
    // 0.002 in either direction is still not heard: the level has to be above the threshold, not
    // at it.
    Delivery quiet{{std::vector<float>(512, 0.002f), std::vector<float>(512, -0.002f)}, {1, 1}};
    capture->handle(quiet.list());
    EXPECT_TRUE(capture->heardStreams().empty());
    Delivery once{{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)}, {1, 1}};
    // One sample of 512 just over the threshold is enough, and its sign does not matter. The quiet
    // delivery that follows must not remove the stream from the set.
    once.data[1][100] = -0.0021f;
    capture->handle(once.list());
    capture->handle(quiet.list());
    EXPECT_EQ(capture->heardStreams(), std::set<int>{1});
}

TEST_F(SystemAudioCapture, SilentPermissionMeansTheSystemStreamIsNeverHeard) {
    hardware().setSystemAudio({platform::sim::SystemAudio::Kind::tones, "hello", {}});
    // Unlike a denied permission, this one lets start succeed and the tap run, but with silence. A
    // system stream that is counted yet never heard is the only sign of it.
    hardware().setSystemAudioPermission(platform::sim::SystemAudioPermission::silent);
    auto capture = makeCapture();
    capture->start(platform::sim::builtInMicrophoneUID);
    platform::dispatch::Scheduler::advance(2.0);
    capture->stop();
    EXPECT_EQ(capture->streamCount(), 2);
    EXPECT_FALSE(capture->heardStreams().contains(1));
}

TEST_F(SystemAudioCapture, AStalledDeviceDeliversNothingUntilResumed) {
    auto capture = makeCapture();
    capture->start(std::nullopt);
    platform::dispatch::Scheduler::advance(0.2);
    hardware().setAggregateStalled(true);
    // A short wait before the count is taken lets a delivery that was already under way arrive, so
    // that it is not mistaken for one made during the stall.
    platform::dispatch::Scheduler::advance(0.05);
    const auto count = delivered.size();
    platform::dispatch::Scheduler::advance(1.0);
    EXPECT_EQ(delivered.size(), count);
    hardware().setAggregateStalled(false);
    platform::dispatch::Scheduler::advance(0.2);
    EXPECT_GT(delivered.size(), count);
    capture->stop();
}

// One combination of what each side plays, with the indices of the streams that should be heard.
struct SideCase {
    std::string name;
    platform::sim::AudioFeed mic;
    platform::sim::SystemAudio system;
    std::set<int> heard;
};

TEST_F(SystemAudioCapture, TheMicrophoneIsStreamZeroAndTheSystemAudioStreamOne) {
    // Exact zeros can never pass the hearing threshold, so only the system audio can be heard in
    // the first case. The noise level of 0.1 is far above 0.002.
    platform::sim::AudioFeed zeros;
    zeros.kind = platform::sim::AudioFeed::Kind::zeros;
    platform::sim::AudioFeed loud;
    loud.kind = platform::sim::AudioFeed::Kind::noise;
    loud.noiseLevel = 0.1f;
    const std::vector<SideCase> cases = {
        {"far side only", zeros, {platform::sim::SystemAudio::Kind::tones, "hi", {}}, {1}},
        {"user only", loud, {}, {0}},
        {"both", loud, {platform::sim::SystemAudio::Kind::tones, "hi", {}}, {0, 1}},
    };
    for (const auto& c : cases) {
        hardware().setFeed(platform::sim::builtInMicrophoneUID, c.mic);
        hardware().setSystemAudio(c.system);
        auto capture = makeCapture();
        capture->start(platform::sim::builtInMicrophoneUID);
        platform::dispatch::Scheduler::advance(1.0);
        capture->stop();
        EXPECT_EQ(capture->heardStreams(), c.heard) << c.name;
        // Two streams in every case: the count covers the buffers that arrive, whether or not they
        // hold sound.
        EXPECT_EQ(capture->streamCount(), 2) << c.name;
    }
}

TEST_F(SystemAudioCapture, ACaptureOpenedLaterHearsWhatPlaysThen) {
    // "hi" is about a second of tones: it has ended by the time a capture opens 3 s later.
    hardware().setSystemAudio({platform::sim::SystemAudio::Kind::tones, "hi", {}});
    platform::dispatch::Scheduler::advance(3.0);
    auto capture = makeCapture();
    capture->start(std::nullopt);
    platform::dispatch::Scheduler::advance(1.0);
    capture->stop();
    EXPECT_TRUE(capture->heardStreams().empty());
    // Deliveries did arrive, so the empty set above means silence and not a capture that never
    // ran.
    EXPECT_FALSE(delivered.empty());
}

TEST_F(SystemAudioCapture, BuffersWithoutSamplesDeliverNothing) {
    using Shape = platform::sim::IOBufferShape;
    // The two shapes differ only in the count: an empty buffer is no stream, while a tiny one is a
    // stream that holds no whole sample. Neither may reach the handler.
    for (const auto& [shape, streams] :
         std::vector<std::pair<Shape, int>>{{Shape::empty, 0}, {Shape::tiny, 2}}) {
        hardware().setIOBufferShape(shape);
        delivered.clear();
        auto capture = makeCapture();
        capture->start(platform::sim::builtInMicrophoneUID);
        platform::dispatch::Scheduler::advance(0.5);
        capture->stop();
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(capture->streamCount(), streams);
    }
}

TEST_F(SystemAudioCapture, TheFarSideArrivesIntactAt16kHz) {
    // Played at 16 kHz, taken by the machine to the device's 48 kHz, resampled back per delivery.
    const auto spoken = platform::sim::ToneSpeaker().speak("hello").samples;
    hardware().setSystemAudio({platform::sim::SystemAudio::Kind::tones, "hello", {}});
    // One resampler serves the whole capture, because its filter state has to carry over from one
    // delivery to the next.
    auto resampler = MonoResampler::make(48000);
    ASSERT_TRUE(resampler);
    std::vector<float> heard;
    queue = platform::dispatch::Queue::makeSerial("test.call-audio");
    // The handler holds references to `resampler` and `heard`. Both are declared before the
    // capture and so are destroyed after it.
    auto capture = std::make_shared<Capture>(queue, [&](std::vector<float> samples) {
        const auto converted = resampler->convert(samples);
        heard.insert(heard.end(), converted.begin(), converted.end());
    });
    capture->start(std::nullopt);
    // The extra half second is about 8000 samples at 16 kHz, well beyond the 199 by which the
    // largest lag below reads past the length of the speech.
    platform::dispatch::Scheduler::advance(static_cast<double>(spoken.size()) / 16000 + 0.5);
    capture->stop();
    ASSERT_GT(heard.size(), spoken.size());
    // The best alignment within the filters' delay matches the spoken tones almost exactly.
    double best = 0;
    // For each lag this is the normalised correlation, 1 for the same shape at any volume and near
    // 0 for unrelated sound. If the heard part is all zero the quotient is not a number; the
    // comparison in max is then false and `best` keeps its value, so silence ends at 0 and fails.
    for (std::size_t lag = 0; lag < 200; ++lag) {
        double dot = 0, a = 0, b = 0;
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            dot += double(spoken[i]) * heard[i + lag];
            a += double(spoken[i]) * spoken[i];
            b += double(heard[i + lag]) * heard[i + lag];
        }
        best = std::max(best, dot / std::sqrt(a * b));
    }
    EXPECT_GT(best, 0.99);
}

} // namespace
} // namespace quorvel::test::systemaudiocapture
