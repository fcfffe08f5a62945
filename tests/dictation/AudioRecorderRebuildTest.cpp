// What rebuilds the session mid-take, and the two dead-input chains.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/CaseNames.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

using Kind = platform::sim::AudioFeed::Kind;

// Drives the recorder through the events that make it rebuild its session, and reads the outcome
// mainly from its log. A test sets up devices, feeds and the pinned UID, starts the recorder,
// advances the simulated clock and compares the lines with the expected ones, along with
// isRecording(), the died count and the notices. newLines() hands over each line once, so every
// call covers just the time since the call before and the order of calls matters. Single events
// are covered by a table, the dead inputs by timed steps on either side of each check.
const std::string onUsb = "voice rec: вход=USB Mic (железо 44100Hz)";
// The RMS of a constant signal is its own level, so a feed of 0.25 gives exactly 0.2500.
const std::string firstQuarter = "voice rec: первый буфер RMS=0.2500 frames=1024 buffers=1";
// A feed of zeros still delivers buffers and so logs a first one; a feed of Kind::none never gets
// this far. That difference separates the two chains below.
const std::string firstZero = "voice rec: первый буфер RMS=0.0000 frames=1024 buffers=1";

struct TriggerCase {
    std::string name;
    // The UID chosen in the settings; empty means that the recorder follows the system input.
    std::string pinned;
    // Runs inside the test once the take is under way, not when the table is built.
    std::function<void()> trigger;
    // Only the lines logged after the trigger, in order; an empty list means that the event must
    // be ignored.
    std::vector<std::string> expected;
    bool recording;
    int died;
};

class RebuildTrigger : public RecorderTest, public ::testing::WithParamInterface<TriggerCase> {};

// Each case triggers one event half a second into a healthy take and looks at the next half
// second.
TEST_P(RebuildTrigger, RebuildsOnlyForItsOwnSessionAndDevice) {
    const auto& c = GetParam();
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    // Both devices get the same level, so the first buffer's line reads the same whichever one the
    // rebuild lands on.
    hw().setFeed("USB-1", constantFeed(0.25f));
    hw().setFeed(platform::sim::builtInMicrophoneUID, constantFeed(0.25f));
    settings().setVoiceMicUID(c.pinned);
    recorder->start();
    advance(0.5);
    // Drops the lines of the start, leaving only the trigger's effect to compare.
    newLines();
    c.trigger();
    advance(0.5);
    EXPECT_EQ(newLines(), c.expected);
    EXPECT_EQ(recorder->isRecording(), c.recording);
    EXPECT_EQ(died, c.died);
    // Holds for the case that ends the take too: a failed restart is reported through died, not
    // through a notice.
    EXPECT_TRUE(notices.empty());
}

// A change of the system input matters only while nothing is pinned, and an unplugged device only
// if it is the one in use. When the pinned device goes, its UID is no longer found and the rebuild
// falls back to the system input; the take ends only if that one refuses as well.
INSTANTIATE_TEST_SUITE_P(
    AudioRecorder, RebuildTrigger,
    ::testing::Values(
        TriggerCase{"runtime error",
                    "",
                    [] { desktopAudio().postRuntimeError(-11819); },
                    {"voice rec: сессия упала (runtime error -11819) — пересборка", builtLine,
                     "voice rec: сессия упала — переключился, запись продолжается", builtInInputLine,
                     firstQuarter},
                    true,
                    0},
        TriggerCase{"system input changed while following it",
                    "",
                    [] { desktopAudio().setDefaultInput("USB-1"); },
                    {builtLine, "voice rec: сменился системный вход — переключился, запись продолжается",
                     onUsb, firstQuarter},
                    true,
                    0},
        TriggerCase{"system input changed while pinned",
                    platform::sim::builtInMicrophoneUID,
                    [] { desktopAudio().setDefaultInput("USB-1"); },
                    {},
                    true,
                    0},
        TriggerCase{
            "another device unplugged", "", [] { desktopAudio().removeDevice("USB-1"); }, {}, true, 0},
        TriggerCase{"active device unplugged",
                    "USB-1",
                    [] { desktopAudio().removeDevice("USB-1"); },
                    {"voice rec: выбранный микрофон недоступен → системный по умолчанию", builtLine,
                     "voice rec: устройство отключено — переключился, запись продолжается", builtInInputLine,
                     firstQuarter},
                    true,
                    0},
        TriggerCase{"active device unplugged and the rest refuse",
                    "USB-1",
                    [] {
                        // The refusal is set before the unplugging, because the unplugging is what
                        // makes the recorder open the built-in microphone.
                        desktopAudio().setDeviceInputError(platform::sim::builtInMicrophoneUID,
                                                           "Device busy");
                        desktopAudio().removeDevice("USB-1");
                    },
                    {"voice rec: выбранный микрофон недоступен → системный по умолчанию",
                     "voice rec: не открыть вход MacBook Pro Microphone: Device busy",
                     "voice rec: устройство отключено, рестарт не удался: Device busy"},
                    false,
                    1}),
    NamedCase());

// The lines expected once time reaches `at` since the start, and whether the take is still on.
struct Step {
    double at;
    std::vector<std::string> lines;
    bool recording;
};

class DeadInputTest : public RecorderTest {
  protected:
    // Turns the times since the start into advances: steps at 1.9 and 2.1 move the clock by 1.9
    // and then by 0.2. Call it right after start(), since it counts from zero. Lines logged
    // between two steps belong to the later one, so a step with no lines proves that nothing
    // happened in between.
    void play(const std::vector<Step>& steps) {
        double now = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.at);
            advance(step.at - now);
            now = step.at;
            EXPECT_EQ(newLines(), step.lines);
            EXPECT_EQ(recorder->isRecording(), step.recording);
        }
    }
};

// Each session gets 2 s to deliver a buffer, counted anew after every rebuild, so the checks fall
// at about 2, 4 and 6 s. The first two rebuild on the system input and the third gives up.
TEST_F(DeadInputTest, NoBuffersRebuildTwiceOnTheSystemInputThenGiveUp) {
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    hw().setFeed("USB-1", kindFeed(Kind::none));
    // The system input is silent too; otherwise the first rebuild would cure the take and the
    // chain would stop there.
    hw().setFeed(platform::sim::builtInMicrophoneUID, kindFeed(Kind::none));
    settings().setVoiceMicUID("USB-1");
    recorder->start();
    auto rebuild = [](int attempt) {
        return std::vector<std::string>{
            "voice rec: 2с без единого буфера (попытка " + std::to_string(attempt) +
                ") — пересборка на системном входе",
            builtLine, "voice rec: нет звука с выбранного микрофона — переключился, запись продолжается",
            builtInInputLine};
    };
    // Steps 0.1 s before and after each check pin its time. The last one, at 20 s, shows that
    // nothing goes on after the take has ended.
    play({
        {1.9, {builtLine, onUsb}, true},
        {2.1, rebuild(1), true},
        {3.9, {}, true},
        {4.1, rebuild(2), true},
        {5.9, {}, true},
        {6.1, {"voice rec: 3 пересборки без звука — сдаёмся"}, false},
        {20, {}, false},
    });
    // The owner is told once, at the end, and not for each rebuild.
    EXPECT_EQ(died, 1);
    EXPECT_TRUE(notices.empty());
}

struct ZeroCase {
    std::string name;
    // Without the built-in microphone the last resort is missing, yet the chain must still run its
    // full length.
    bool builtInPresent;
    // Changes only the wording of the end, that is giveUpLine and notice; the steps and their
    // times stay the same.
    bool executableMissing;
    std::string giveUpLine;
    std::string notice;
};

class DigitalZeroChain : public DeadInputTest, public ::testing::WithParamInterface<ZeroCase> {};

// The pinned device, the system input and the built-in microphone get 3 s of zeros each, so the
// checks fall at about 3, 6 and 9 s. Unlike a take without buffers, this one ends with a notice to
// the user.
TEST_P(DigitalZeroChain, SystemInputThenBuiltInThenTheNotice) {
    const auto& c = GetParam();
    hw().addDevice(inputSpec("USB-1", "USB Mic"));
    hw().addDevice(inputSpec("USB-2", "Desk Mic"));
    // The default is set explicitly after the removal, so that the system input is known to be
    // USB-1 and not the pinned USB-2.
    if (!c.builtInPresent) {
        ASSERT_TRUE(hw().removeDevice(platform::sim::builtInMicrophoneUID));
        ASSERT_TRUE(hw().setDefaultInput("USB-1"));
    }
    // Runs after the removal, so it covers exactly the inputs still plugged in; devices with
    // outputs alone are passed over.
    for (const auto& d : hw().devices())
        if (d.spec.inputChannels > 0) hw().setFeed(d.spec.uid, kindFeed(Kind::zeros));
    hw().setExecutableMissing(c.executableMissing);
    settings().setVoiceMicUID("USB-2");
    recorder->start();

    // The same line is expected after both rebuilds: with the built-in microphone it is the system
    // input as well, and without it the second rebuild falls back to the system input again.
    const std::string systemInput = c.builtInPresent ? builtInInputLine : onUsb;
    std::vector<std::string> second = {
        "voice rec: и системный вход отдаёт нули — пробую встроенный микрофон"};
    // Asking for the absent built-in microphone takes the same path as a pinned device that is
    // gone, and logs the same line before the session is built.
    if (!c.builtInPresent)
        second.push_back("voice rec: выбранный микрофон недоступен → системный по умолчанию");
    second.insert(second.end(),
                  {builtLine, "voice rec: нули и на системном входе — переключился, запись продолжается",
                   systemInput, firstZero});
    play({
        {2.9, {builtLine, "voice rec: вход=Desk Mic (железо 44100Hz)", firstZero}, true},
        {3.1,
         {"voice rec: 3с цифрового нуля — вход не отдаёт звук, пересборка на системном входе", builtLine,
          "voice rec: вход отдаёт тишину — переключился, запись продолжается", systemInput, firstZero},
         true},
        {5.9, {}, true},
        {6.1, second, true},
        {8.9, {}, true},
        {9.1, {c.giveUpLine}, false},
    });
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(died, 1);
}

const std::string micNotice = "The microphone yields silence. Check System Settings → Sound → Input.";
const std::string bundleNotice = "Quorvel's files changed on disk — relaunch the app to get the mic back.";
const std::string inPlace =
    "voice rec: нули на всех входах — сдаюсь; бинарь на диске на месте (микрофон/система)";
// At the last check the recorder also looks whether its executable is still on disk. If it is not,
// both the line and the notice blame the changed bundle instead of the input settings.
const std::string missingLine =
    "voice rec: нули на всех входах — сдаюсь; бинарь на диске ОТСУТСТВУЕТ (бандл изменён "
    "под работающим процессом → системный mic-мьют)";

INSTANTIATE_TEST_SUITE_P(AudioRecorder, DigitalZeroChain,
                         ::testing::Values(ZeroCase{"built in present", true, false, inPlace, micNotice},
                                           ZeroCase{"built in absent", false, false, inPlace, micNotice},
                                           ZeroCase{"executable missing", true, true, missingLine,
                                                    bundleNotice}),
                         NamedCase());

const std::string strike1 =
    "voice rec: 3с цифрового нуля — вход не отдаёт звук, пересборка на системном входе";
const std::string strike2 = "voice rec: и системный вход отдаёт нули — пробую встроенный микрофон";

// The digital-zero checks' own lines.
std::vector<std::string> zeroCheckLines(const std::vector<std::string>& lines) {
    // Keeps the lines of the three zero checks by their beginnings and in their order, so that the
    // tests below can ignore device and buffer lines.
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.starts_with("voice rec: 3с цифрового нуля") || l.starts_with("voice rec: и системный вход") ||
            l.starts_with("voice rec: нули на всех входах"))
            out.push_back(l);
    return out;
}

// The count belongs to the recorder, not to one take, so a user who restarts on a dead input does
// not begin the chain afresh.
TEST_F(DeadInputTest, TheZeroCountCarriesOverStopAndStart) {
    hw().setFeed(platform::sim::builtInMicrophoneUID, kindFeed(Kind::zeros));
    struct Take {
        double seconds;
        std::vector<std::string> checks;
        // The total over all takes so far, since one recorder serves them all: 0, then 1, then 2.
        int died;
    };
    // 3.5 s leaves room for one check and 6.5 s for two. The second take starts with one strike,
    // so its check at 3 s is already strike 2 and the one at 6 s gives up. Giving up does not
    // clear the count, so the third take ends at its first check.
    const std::vector<Take> takes = {
        {3.5, {strike1}, 0},          // ends after strike 1
        {6.5, {strike2, inPlace}, 1}, // goes on at strike 2 and gives up
        {3.5, {inPlace}, 2},          // gives up at its first check
    };
    for (std::size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(i);
        recorder->start();
        advance(takes[i].seconds);
        // The second and third takes have already ended by themselves here; stopping them again
        // must not raise died.
        recorder->stop();
        EXPECT_EQ(zeroCheckLines(newLines()), takes[i].checks);
        EXPECT_EQ(died, takes[i].died);
    }
}

TEST_F(DeadInputTest, OneBufferAboveZeroClearsTheCount) {
    hw().setFeed(platform::sim::builtInMicrophoneUID, kindFeed(Kind::zeros));
    recorder->start();
    // Leaves the count at one strike, which the next take has to clear.
    advance(3.5);
    recorder->stop();
    ASSERT_EQ(zeroCheckLines(newLines()), std::vector<std::string>{strike1});

    // One buffer of sound, then zeros again.
    auto left = std::make_shared<std::size_t>(1024);
    platform::sim::AudioFeed once;
    once.kind = Kind::generator;
    once.generatorRate = 16000;
    // The remaining count sits behind a shared pointer, so it runs on from call to call and is
    // common to all copies of the feed.
    once.generator = [left](std::span<float> out) {
        for (auto& s : out) {
            s = *left > 0 ? 0.1f : 0.0f;
            // The count is unsigned and would wrap round below zero, which would bring the sound
            // back.
            if (*left > 0) --*left;
        }
        return out.size();
    };
    hw().setFeed(platform::sim::builtInMicrophoneUID, once);
    recorder->start();
    advance(3.5);
    recorder->stop();
    // The sound lasts 1024 samples, 0.064 s at 16000 Hz, and over 3 s of zeros follow; still no
    // check may fire in this take.
    EXPECT_EQ(zeroCheckLines(newLines()), std::vector<std::string>{});

    // A third take on pure zeros shows what the count was: had it survived, strike2 would be
    // logged here instead of strike1.
    hw().setFeed(platform::sim::builtInMicrophoneUID, kindFeed(Kind::zeros));
    recorder->start();
    advance(3.5);
    recorder->stop();
    EXPECT_EQ(zeroCheckLines(newLines()), std::vector<std::string>{strike1}) << "counting starts again at 1";
    EXPECT_EQ(died, 0);
}

// A session that does not start gets a single rebuild. The failure is therefore logged twice, the
// switch once, and the second failure ends the take.
TEST_F(DeadInputTest, ASessionThatNeverRunsIsRebuiltOnceThenTheTakeEnds) {
    hw().setSessionNeverRuns(true);
    recorder->start();
    advance(0.5);
    EXPECT_EQ(countLines("voice rec: сессия не запустилась (MacBook Pro Microphone)"), 2);
    EXPECT_EQ(countLines("voice rec: сессия не запустилась — переключился, запись продолжается"), 1);
    EXPECT_EQ(countLines("voice rec: сессия не запустилась, рестарт не удался: сессия снова не запустилась"),
              1);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(died, 1);
    newLines();
    // 20 s is far beyond the 2 s and 3 s checks, so any check left over from the ended take would
    // show up as a line.
    advance(20);
    EXPECT_EQ(newLines(), std::vector<std::string>{});
}

} // namespace
} // namespace quorvel::test
