// Capture, the device choice, the warm window, start errors, the hooks and the permission.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/Thrown.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

using platform::foundation::DomainError;
using Kind = platform::sim::AudioFeed::Kind;

// Drives a recorder over simulated audio hardware and virtual time, then checks the samples,
// durations, hook calls and log lines that come out. A typical test sets devices, feeds and
// settings first, calls start(), moves the clock with advance() so that buffers can arrive, and
// calls stop() for the samples. Log lines are compared as whole texts and in order, which is how a
// test tells a freshly built session from a reused warm one. The parameterised suites keep one
// scenario in the test body and put the inputs and expected results in rows.
const std::string warmLine = "voice rec: мгновенный старт (тёплая сессия)";

// Whether the take's lines show a session being built or the warm one reused.
bool builtASession(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), builtLine) != lines.end();
}
bool reusedTheWarmSession(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), warmLine) != lines.end();
}

// One second holds about fifteen buffers of 1024 samples at 16,000 a second. Comparing the full
// list of lines therefore also fails if the first-buffer line is repeated for a later buffer.
TEST_F(RecorderTest, StartLogsTheBuildTheDeviceAndTheFirstBufferOnce) {
    hw().setFeed(platform::sim::builtInMicrophoneUID, constantFeed(0.25f));
    recorder->start();
    EXPECT_TRUE(recorder->isRecording());
    advance(1.0);
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              builtLine,
                              builtInInputLine,
                              "voice rec: первый буфер RMS=0.2500 frames=1024 buffers=1",
                          }));
    // The duration grows by whole buffers, so it trails the clock by the part of a buffer not yet
    // delivered.
    EXPECT_NEAR(recorder->duration(), 1.0, 2 * bufferSeconds);
}

struct ChoiceCase {
    std::string name;
    std::string pinned;
    std::optional<std::string> frameworkDefault;
    std::vector<std::string> expected; // the lines of the build, the first buffer's left out
};

class DeviceChoice : public RecorderTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DeviceChoice, OpensTheExpectedDevice) {
    const auto& c = GetParam();
    // The second device, the framework default and the pin must all be in place before start(),
    // because the device is chosen there.
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    hw().setFrameworkDefaultInput(c.frameworkDefault);
    settings().setVoiceMicUID(c.pinned);
    recorder->start();
    advance(0.5);
    std::vector<std::string> got;
    // The first-buffer line reports the signal, not the choice of device, so it is filtered out
    // before the comparison.
    for (const auto& l : newLines())
        if (!l.starts_with("voice rec: первый буфер")) got.push_back(l);
    EXPECT_EQ(got, c.expected);
}

// A fallback or an overruled suggestion is logged before the build line, and the order in each row
// fixes that. In the last row the framework offers USB Mic, yet the session opens on the system's
// own default.
INSTANTIATE_TEST_SUITE_P(
    AudioRecorder, DeviceChoice,
    ::testing::Values(
        ChoiceCase{"system default", "", std::nullopt, {builtLine, builtInInputLine}},
        ChoiceCase{"pinned device present",
                   "USB-1",
                   std::nullopt,
                   {builtLine, "voice rec: вход=USB Mic (железо 44100Hz)"}},
        ChoiceCase{"pinned device absent",
                   "USB-9",
                   std::nullopt,
                   {"voice rec: выбранный микрофон недоступен → системный по умолчанию", builtLine,
                    builtInInputLine}},
        ChoiceCase{
            "framework default differs from the system's",
            "",
            "USB-1",
            {"voice rec: система выбрала «MacBook Pro Microphone», AVFoundation предлагала «USB Mic» — "
             "берём системный",
             builtLine, builtInInputLine}}),
    NamedCase());

// Covers the conversion from 44,100 Hz stereo to 16,000 Hz mono. The file lasts three seconds and
// the take two, so the take ends before the ramp does.
TEST_F(RecorderTest, TwoSecondsOfAStereoWavComeBackAsOneOrderedMonoArray) {
    auto folder = std::filesystem::temp_directory_path() / "recorder-wav";
    std::filesystem::create_directories(folder);
    auto wav = folder / "ramp.wav";
    // A slow rise over three seconds: any reordering or dropped stretch breaks it.
    audio::writeWav(wav, 44100, 2, 3 * 44100, [](std::int64_t frame, std::uint32_t) {
        // The value runs from -0.5 at frame 0 to just under 0.5 at the last frame and crosses zero
        // at 1.5 s, near output sample 24,000.
        return -0.5f + static_cast<float>(frame) / (3.0f * 44100.0f);
    });
    platform::sim::AudioFeed feed;
    feed.kind = Kind::wav;
    feed.wav = wav;
    hw().setFeed(platform::sim::builtInMicrophoneUID, feed);

    recorder->start();
    advance(2.0);
    auto samples = recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    // Two seconds at 16,000 a second make 32,000 samples, and the slack is a little over one
    // buffer of 1024. It has to be an ASSERT, since the indexing below relies on there being more
    // than 1000 samples.
    ASSERT_NEAR(static_cast<double>(samples.size()), 32000.0, 1100.0);
    EXPECT_DOUBLE_EQ(recorder->duration(), static_cast<double>(samples.size()) / 16000.0);
    // Samples 250 apart are 1/64 s apart, in which the ramp climbs by about 0.005. Starting at
    // 1000 also keeps the unsigned i - 250 from wrapping.
    for (std::size_t i = 1000; i < samples.size(); i += 250) {
        SCOPED_TRACE(i);
        ASSERT_GT(samples[i], samples[i - 250]);
    }
    EXPECT_LT(samples[1000], 0.0f);
    EXPECT_GT(samples.back(), samples[samples.size() / 2]);
    std::filesystem::remove_all(folder);
}

// The samples of a take keep pace with virtual time: a take of H seconds holds H × 16,000 of them,
// give or take one buffer, from a freshly built session and from a warm one whose buffers run on a
// grid of their own, and from a device of another rate.
TEST_F(RecorderTest, ATakeHoldsAsManySamplesAsItLasted) {
    struct Start {
        const char* name;
        bool warm;
        double nominalRate;
    };
    const Start starts[] = {
        {"cold, 48 kHz", false, 48000}, {"warm, 48 kHz", true, 48000}, {"cold, 44.1 kHz", false, 44100}};
    for (const auto& start : starts)
        for (double seconds : {0.01, 0.15, 0.20, 0.29, 1.0}) {
            SCOPED_TRACE(std::string(start.name) + ", " + std::to_string(seconds) + " s");
            // The fixture is torn down and set up again for each of the fifteen takes, so no
            // session or setting carries over. The order keeps the calls paired: the first
            // TearDown() closes the framework's own SetUp(), and the last SetUp() is closed by the
            // framework after the body.
            TearDown();
            SetUp();
            // The lambda is called on the spot, so the device already has its nominal rate when it
            // is added.
            hw().addDevice([&] {
                auto spec = inputSpec("USB-1", "USB Mic");
                spec.nominalSampleRate = start.nominalRate;
                return spec;
            }());
            settings().setVoiceMicUID("USB-1");
            settings().setVoiceWarmWindow(start.warm);
            if (start.warm) {
                recorder->start();
                advance(0.5 + bufferSeconds / 3); // the next take starts between two buffers
                recorder->stop();
            }
            recorder->start();
            advance(seconds);
            const auto samples = recorder->stop();
            // For 0.01 s the target is 160 samples, so both an empty take and one whole buffer of
            // 1024 pass. For 1.0 s the range is 14,976 to 17,024, which a lost or doubled stretch
            // of more than a buffer would leave.
            EXPECT_NEAR(static_cast<double>(samples.size()), seconds * 16000.0, 1024.0);
            EXPECT_NEAR(recorder->duration(), seconds, bufferSeconds);
        }
}

// The clock doesn't move between the two calls, so no buffer has been delivered and the duration
// is exactly zero.
TEST_F(RecorderTest, StopRightAfterStartGivesNothing) {
    recorder->start();
    EXPECT_TRUE(recorder->stop().empty());
    EXPECT_EQ(recorder->duration(), 0.0);
    EXPECT_FALSE(recorder->isRecording());
}

// Each device feeds a constant of its own sign, so the sign of a sample tells which session
// recorded it.
TEST_F(RecorderTest, ADeviceSwitchMidTakeKeepsBothSessionsInOneOrderedArray) {
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    hw().setFeed("USB-1", constantFeed(0.25f));
    hw().setFeed(platform::sim::builtInMicrophoneUID, constantFeed(-0.25f));
    settings().setVoiceMicUID("USB-1");
    recorder->start();
    advance(1.0);
    // The pinned device goes away one second into the take, and the second advance() gives the
    // replacement session time to record.
    ASSERT_TRUE(hw().removeDevice("USB-1"));
    advance(1.0);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(died, 0);
    auto samples = recorder->stop();

    EXPECT_EQ(countLines("voice rec: устройство отключено — переключился, запись продолжается"), 1);
    auto firstOfNew = std::find_if(samples.begin(), samples.end(), [](float s) { return s < 0; });
    // Both checks are needed because std::all_of is true for an empty range: without them a take
    // from one device alone could pass.
    ASSERT_NE(firstOfNew, samples.end());
    ASSERT_NE(firstOfNew, samples.begin());
    EXPECT_TRUE(
        std::all_of(samples.begin(), firstOfNew, [](float s) { return std::abs(s - 0.25f) < 1e-3f; }));
    EXPECT_TRUE(std::all_of(firstOfNew, samples.end(), [](float s) { return std::abs(s + 0.25f) < 1e-3f; }));
    // The slack is about two buffers here, since each of the two sessions can lose part of one.
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 2200.0);
}

TEST_F(RecorderTest, UnpluggingTheActiveDeviceInTheWarmWindowReleasesIt) {
    settings().setVoiceWarmWindow(true);
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    settings().setVoiceMicUID("USB-1");
    recorder->start();
    advance(0.5);
    recorder->stop();
    // Drops the lines of the take itself, so the comparison below sees only what the unplugging
    // logs.
    newLines();
    ASSERT_TRUE(hw().removeDevice("USB-1"));
    advance(0.1);
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "voice rec: устройство отключено в тёплом простое — сессия отпущена"}));
    // Sixty seconds is twice the thirty that an unset window falls back to, so an expiry timer
    // still running would have logged by then.
    advance(60);
    EXPECT_EQ(newLines(), std::vector<std::string>{}) << "released: no warm window left to end";

    recorder->start();
    auto next = newLines();
    EXPECT_TRUE(builtASession(next));
    EXPECT_FALSE(reusedTheWarmSession(next));
    EXPECT_EQ(died, 0);
}

// One row of the reuse test. Either function may be null, and the test checks for that before
// calling, because calling an empty std::function throws.
struct WarmCase {
    std::string name;
    std::function<void(RecorderTest&)> before; // before the first take
    double firstTakeSeconds;
    std::function<void(RecorderTest&)> between; // between the takes
    bool reused;
};

class WarmReuse : public RecorderTest, public ::testing::WithParamInterface<WarmCase> {
  public:
    // Static and public because the row lambdas are not members of the fixture. It goes through
    // the shared settings for the same reason.
    static void pin(const std::string& uid) { AppSettings::shared().setVoiceMicUID(uid); }
};

// The two expectations are opposites, so a start that logs both the build and the reuse line, or
// neither, fails in every row.
TEST_P(WarmReuse, TheNextTakeReusesOnlyASessionBuiltForTheSetting) {
    const auto& c = GetParam();
    settings().setVoiceWarmWindow(true);
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    // Runs after the warm window is switched on and the USB device added, so a row can switch the
    // window off again or pin that device.
    if (c.before) c.before(*this);
    recorder->start();
    advance(c.firstTakeSeconds);
    recorder->stop();
    if (c.between) c.between(*this);
    advance(1.0);
    newLines();
    recorder->start();
    auto next = newLines();
    EXPECT_EQ(reusedTheWarmSession(next), c.reused);
    EXPECT_EQ(builtASession(next), !c.reused);
    EXPECT_TRUE(recorder->isRecording());
}

// A warm session is reused only while it matches the current setting. In the "setting changed" row
// it was built for the system default, and pinning USB-1 between the takes forces a new build.
INSTANTIATE_TEST_SUITE_P(
    AudioRecorder, WarmReuse,
    ::testing::Values(
        WarmCase{"following the system default", nullptr, 0.5, nullptr, true},
        WarmCase{"pinned device", [](RecorderTest&) { WarmReuse::pin("USB-1"); }, 0.5, nullptr, true},
        WarmCase{"warm window off", [](RecorderTest&) { AppSettings::shared().setVoiceWarmWindow(false); },
                 0.5, nullptr, false},
        WarmCase{"setting changed", nullptr, 0.5, [](RecorderTest&) { WarmReuse::pin("USB-1"); }, false},
        // No buffer from the pinned device: the take goes on on the system input, a fallback.
        WarmCase{"fallback session",
                 [](RecorderTest&) {
                     WarmReuse::pin("USB-1");
                     // The silent device makes the recorder give up after two seconds without a
                     // buffer. The first take lasts 2.5 s to get past that point: after 0.5 s, as
                     // in the other rows, the session would still be the pinned one.
                     desktopAudio().setFeed("USB-1", kindFeed(Kind::none));
                 },
                 2.5, nullptr, false}),
    NamedCase());

// `setting` is the stored value and `seconds` the window it must produce. They differ for zero and
// negative values, which both give thirty.
struct WarmSecondsCase {
    std::string name;
    std::int64_t setting;
    double seconds;
};

class WarmExpiry : public RecorderTest, public ::testing::WithParamInterface<WarmSecondsCase> {};

// Brackets the expiry: for a ten-second window nothing is logged 9.9 s after the stop, and exactly
// one line by 10.1 s. A window counted from the start of the take would end 9.5 s after the stop
// and fail the first check.
TEST_P(WarmExpiry, TheWindowEndsAfterTheSetSeconds) {
    const auto& c = GetParam();
    settings().setVoiceWarmWindow(true);
    settings().setVoiceWarmSeconds(c.setting);
    recorder->start();
    advance(0.5);
    recorder->stop();
    const std::string expired = "voice rec: тёплое окно истекло — микрофон отпущен";
    advance(c.seconds - 0.1);
    EXPECT_EQ(countLines(expired), 0);
    advance(0.2);
    EXPECT_EQ(countLines(expired), 1);
    newLines();
    recorder->start();
    EXPECT_TRUE(builtASession(newLines()));
}

INSTANTIATE_TEST_SUITE_P(AudioRecorder, WarmExpiry,
                         ::testing::Values(WarmSecondsCase{"ten seconds", 10, 10},
                                           WarmSecondsCase{"zero reads thirty", 0, 30},
                                           WarmSecondsCase{"negative reads thirty", -5, 30}),
                         NamedCase());

// The warm window is on, so only the immediate release explains why the next start builds a
// session.
TEST_F(RecorderTest, ReleaseNowSkipsTheWarmWindow) {
    settings().setVoiceWarmWindow(true);
    recorder->start();
    advance(0.5);
    newLines();
    recorder->releaseNow();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "voice rec: запись отброшена — микрофон отпущен сразу, без тёплого окна"}));
    recorder->start();
    EXPECT_TRUE(builtASession(newLines()));
}

// `knob` breaks the simulated hardware and `undo` makes a start possible again, not always by
// restoring the old state: the first row removes the built-in microphone and later adds a USB one.
struct StartErrorCase {
    std::string name;
    std::function<void()> knob;
    std::function<void()> undo;
    std::string domain;
    int code;
    std::string description;
    std::string line;
};

class StartErrors : public RecorderTest, public ::testing::WithParamInterface<StartErrorCase> {};

TEST_P(StartErrors, ThrowLogAndLeaveTheRecorderReleased) {
    const auto& c = GetParam();
    c.knob();
    auto error = thrown<DomainError>([&] { recorder->start(); });
    // The checks below dereference the error, so the test must end here if nothing was thrown.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), c.domain);
    EXPECT_EQ(error->code(), c.code);
    // A row with an empty description leaves the text unchecked.
    if (!c.description.empty()) {
        EXPECT_EQ(error->localizedDescription(), c.description);
    }
    EXPECT_EQ(newLines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(recorder->isRecording());
    // Ten seconds is well past the two-second wait for a first buffer, so a watchdog left behind
    // by the failed start would show up in the log.
    advance(10);
    EXPECT_EQ(newLines(), std::vector<std::string>{}) << "no session, no watchdog";
    EXPECT_EQ(died, 0);

    // The same recorder object must start normally once the cause is gone, which shows that the
    // failure left no half-built state in it.
    c.undo();
    recorder->start();
    EXPECT_TRUE(builtASession(newLines()));
    EXPECT_TRUE(recorder->isRecording());
}

// A refused input and a refused output share code 2 and the same log line. An error from opening
// the device instead keeps its own domain, code and text, and the text is appended to the line.
INSTANTIATE_TEST_SUITE_P(
    AudioRecorder, StartErrors,
    ::testing::Values(
        StartErrorCase{"no input device",
                       [] { desktopAudio().removeDevice(platform::sim::builtInMicrophoneUID); },
                       [] { desktopAudio().addDevice(inputSpec("USB-1", "USB Mic")); }, "quorvel.voice", 1,
                       "", "voice rec: нет ни одного входного устройства"},
        StartErrorCase{"session refuses the input", [] { desktopAudio().setSessionRefusesInput(true); },
                       [] { desktopAudio().setSessionRefusesInput(false); }, "quorvel.voice", 2, "",
                       "voice rec: сессия не принимает вход/выход (MacBook Pro Microphone)"},
        StartErrorCase{"session refuses the output", [] { desktopAudio().setSessionRefusesOutput(true); },
                       [] { desktopAudio().setSessionRefusesOutput(false); }, "quorvel.voice", 2, "",
                       "voice rec: сессия не принимает вход/выход (MacBook Pro Microphone)"},
        StartErrorCase{
            "device input cannot be made",
            [] { desktopAudio().setDeviceInputError(platform::sim::builtInMicrophoneUID, "Device busy"); },
            [] { desktopAudio().setDeviceInputError(platform::sim::builtInMicrophoneUID, std::nullopt); },
            "AVFoundationErrorDomain", -11814, "Device busy",
            "voice rec: не открыть вход MacBook Pro Microphone: Device busy"}),
    NamedCase());

struct CadenceCase {
    std::string name;
    std::uint32_t frames;
    int buffersPerLevel;
};

class LevelCadence : public RecorderTest, public ::testing::WithParamInterface<CadenceCase> {};

// A level is sent once at least 1300 frames have gathered, and the count then restarts from zero.
// With 1024-frame buffers the second one reaches 2048 and sends. If the extra 748 were carried
// over, the third would reach 1772 and send too, and the count below would not match.
TEST_P(LevelCadence, LevelsComeEveryThirteenHundredFramesWithTheBuffersOwnLevel) {
    const auto& c = GetParam();
    hw().setBufferFrames(c.frames);
    hw().setFeed(platform::sim::builtInMicrophoneUID, constantFeed(0.25f));
    std::vector<float> levels;
    std::size_t chunkFrames = 0, draftFrames = 0;
    int chunks = 0;
    recorder->setChunkHook([&](const std::vector<float>& s) {
        ++chunks;
        chunkFrames += s.size();
        EXPECT_EQ(s.size(), c.frames);
    });
    recorder->setDraftHook([&](const std::vector<float>& s) { draftFrames += s.size(); });
    recorder->setLevelHook([&](float level) { levels.push_back(level); });
    recorder->start();
    advance(3.0);
    auto samples = recorder->stop();
    // Guards against an empty run, in which all the comparisons below would hold as zero against
    // zero.
    ASSERT_GE(chunks, 10);
    // Integer division drops an unfinished group: 46 buffers of 1024 give 23 levels, and a 47th
    // would add none.
    EXPECT_EQ(static_cast<int>(levels.size()), chunks / c.buffersPerLevel);
    for (float level : levels) EXPECT_NEAR(level, 0.25f, 1e-4f);
    EXPECT_EQ(chunkFrames, samples.size());
    EXPECT_EQ(draftFrames, samples.size());
}

INSTANTIATE_TEST_SUITE_P(AudioRecorder, LevelCadence,
                         ::testing::Values(CadenceCase{"1024 frames", 1024, 2},
                                           CadenceCase{"1300 frames", 1300, 1},
                                           CadenceCase{"2000 frames", 2000, 1},
                                           CadenceCase{"650 frames", 650, 2}),
                         NamedCase());

// Both hooks share one counter. It must rise during the take, to show that they are connected, and
// then stand still for two seconds while the session is kept warm.
TEST_F(RecorderTest, HooksStayQuietOutsideATakeAndInTheWarmWindow) {
    settings().setVoiceWarmWindow(true);
    int calls = 0;
    recorder->setChunkHook([&](const std::vector<float>&) { ++calls; });
    recorder->setLevelHook([&](float) { ++calls; });
    recorder->start();
    advance(0.5);
    recorder->stop();
    int duringTake = calls;
    EXPECT_GT(duringTake, 0);
    advance(2.0);
    EXPECT_EQ(calls, duringTake);
}

TEST_F(RecorderTest, BuffersUnderFourBytesCountAsNotArrived) {
    hw().setTinyBuffers(true);
    int calls = 0;
    recorder->setChunkHook([&](const std::vector<float>&) { ++calls; });
    recorder->setLevelHook([&](float) { ++calls; });
    recorder->start();
    // Just past the two-second limit, so the rebuild for missing buffers has happened once.
    // Buffers this small must not reset that wait.
    advance(2.1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(recorder->duration(), 0.0);
    EXPECT_EQ(countLines("voice rec: первый буфер"), 0);
    EXPECT_EQ(countLines("voice rec: 2с без единого буфера (попытка 1) — пересборка на системном входе"), 1);
}

// Hooks replace themselves and query the recorder while it is delivering a buffer. The recorder
// must therefore keep a running hook alive until it returns, and must not hold a lock that these
// calls need.
TEST_F(RecorderTest, HooksMayCallBackIntoTheRecorder) {
    int chunks = 0, levels = 0;
    double lastDuration = 0;
    recorder->setChunkHook([&](const std::vector<float>&) {
        if (++chunks == 3) recorder->setChunkHook(nullptr);
    });
    recorder->setDraftHook([&](const std::vector<float>&) { lastDuration = recorder->duration(); });
    recorder->setLevelHook([&](float) {
        ++levels;
        EXPECT_TRUE(recorder->isRecording());
        // Only the first level reaches the outer hook. Later ones reach this replacement, so a
        // total above three shows that the exchange took effect.
        recorder->setLevelHook([&](float) { ++levels; });
    });
    recorder->start();
    advance(1.0);
    EXPECT_EQ(chunks, 3);
    EXPECT_GT(levels, 3);
    EXPECT_GT(lastDuration, 0.5);
    // The duration read inside the draft hook already includes the buffer being delivered, and
    // stop() adds nothing after it. Fifteen buffers of 1024 make 15,360 samples, or 0.96 s, and
    // rounding turns that back into 15,360.
    EXPECT_EQ(recorder->stop().size(), static_cast<std::size_t>(std::lround(lastDuration * 16000)));
}

struct AccessCase {
    std::string name;
    int status;
    bool promptAnswer;
    bool granted;
    int prompts;
};

class MicrophoneAccessRequest : public RecorderTest, public ::testing::WithParamInterface<AccessCase> {};

// Rows that must not prompt carry the prompt answer opposite to their expected result. A prompt
// shown by mistake would therefore change the outcome as well as the count.
TEST_P(MicrophoneAccessRequest, AnswersOnTheMainQueue) {
    const auto& c = GetParam();
    hw().setMicrophoneAuthorization(c.status);
    hw().setMicrophonePromptAnswer(c.promptAnswer);
    EXPECT_EQ(AudioRecorder::authorized(), c.status == 3);
    std::optional<bool> answer;
    AudioRecorder::requestAccess([&](bool granted) {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        answer = granted;
    });
    advance(0.1);
    // An optional without a value equals neither true nor false, so a callback that never ran
    // fails even in the rows that expect a refusal.
    EXPECT_EQ(answer, c.granted);
    EXPECT_EQ(hw().microphonePromptCount(), c.prompts);
    EXPECT_EQ(AudioRecorder::authorized(), c.granted);
}

INSTANTIATE_TEST_SUITE_P(AudioRecorder, MicrophoneAccessRequest,
                         ::testing::Values(AccessCase{"authorised", 3, false, true, 0},
                                           AccessCase{"undecided answered yes", 0, true, true, 1},
                                           AccessCase{"undecided answered no", 0, false, false, 1},
                                           AccessCase{"denied", 2, true, false, 0},
                                           AccessCase{"restricted", 1, true, false, 0}),
                         NamedCase());

} // namespace
} // namespace quorvel::test
