// The one shortcut recording: how it begins, is kept alive and ends, on virtual time.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/HotkeyRecordingSession.hpp"

namespace quorvel::test {
namespace {

namespace Rec = HotkeyRecording;
namespace Scheduler = platform::dispatch::Scheduler;

// Runs the one shortcut recording on virtual time and checks what can end it: the caller, a second
// recording, three minutes in all, ninety seconds without a key, the watched window closing, or
// leaving the program. A forced end runs the stop action given to begin(), while the caller's own
// end() does not, so the stop counter and the log line together tell the two apart. The session is
// a single shared object, which lets the tests look at its observers and timers directly.
const std::string started = "хоткей: запись комбинации начата";
const std::string ended = "хоткей: запись комбинации завершена";
// The reason is the part that differs between forced ends, so counting this line also proves which
// rule fired.
std::string forced(const std::string& reason) {
    return "хоткей: запись прервана (" + reason + ") — движок снова работает";
}

class HotkeyRecordingSessionTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A session has to start with the program in front. The queue is run as well, so that this
        // activation is not delivered to a session begun later.
        platform::sim::Desktop::current().activateOwnApplication(nullptr);
        Scheduler::advance(0);
    }
    // The window is optional; passing one adds a second observer next to the one for leaving the
    // program.
    void begin(const platform::ui::AppWindow* window = nullptr) {
        Rec::begin([this] { ++stops; }, window);
    }
    void wait(double seconds) { Scheduler::advance(seconds); }
    // Nothing of a session is left once it ended.
    static void expectIdle() {
        EXPECT_FALSE(Rec::active());
        EXPECT_TRUE(Rec::session().observers.empty());
        EXPECT_FALSE(Rec::session().watchdog);
        EXPECT_FALSE(Rec::session().hardCap);
        EXPECT_FALSE(Rec::session().stop);
    }
    static void leaveTheProgram() {
        platform::sim::Desktop::current().deactivateOwnApplication();
        Scheduler::advance(0);
    }
    int stops = 0;
};

TEST_F(HotkeyRecordingSessionTest, EndingWithoutASessionOrTwiceDoesNothing) {
    Rec::end();
    EXPECT_EQ(logged().size(), 0u);
    begin();
    EXPECT_TRUE(Rec::active());
    Rec::end();
    Rec::end();
    EXPECT_EQ(logCount(started), 1);
    EXPECT_EQ(logCount(ended), 1);
    EXPECT_EQ(stops, 0); // the caller's own end runs no stop action
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, ActivityWithoutASessionArmsNoTimer) {
    Rec::noteActivity();
    EXPECT_FALSE(Rec::session().watchdog);
    EXPECT_FALSE(Rec::session().hardCap);
    // Longer than both the 90 s and the 180 s limits, so a timer armed by mistake would have
    // fired.
    wait(200);
    EXPECT_EQ(logged().size(), 0u);
}

TEST_F(HotkeyRecordingSessionTest, ASecondBeginStopsTheFirstOnceAndDropsItsTimersAndObservers) {
    auto window = platform::ui::AppWindow::make({0, 0, 300, 200}, platform::ui::StyleMask::titled);
    begin(window.get());
    // Holding the timer itself allows asking whether it is still valid after the session has let
    // go of it.
    const auto firstWatchdog = Rec::session().watchdog;
    EXPECT_EQ(Rec::session().observers.size(), 2u);
    int secondStops = 0;
    Rec::begin([&] { ++secondStops; }, nullptr);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logCount(forced("начата запись другой комбинации")), 1);
    EXPECT_FALSE(firstWatchdog->isValid());
    EXPECT_EQ(Rec::session().observers.size(), 1u); // the new one has no window
    EXPECT_TRUE(Rec::active());
    // The first session's window closing no longer ends anything.
    window->close();
    wait(1);
    EXPECT_TRUE(Rec::active());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(secondStops, 0);
}

TEST_F(HotkeyRecordingSessionTest, TheHardCapEndsABusySessionAtThreeMinutes) {
    begin();
    // Keys at 60, 120 and 179.9 s keep the gaps under 90 s, so the watchdog stays quiet. The
    // session is alive at 179.9 s and gone at 180.1 s: activity does not extend the cap.
    for (int i = 0; i < 2; ++i) {
        wait(60);
        Rec::noteActivity();
    }
    wait(59.9);
    Rec::noteActivity();
    EXPECT_TRUE(Rec::active());
    wait(0.2);
    EXPECT_FALSE(Rec::active());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logCount(forced("запись идёт дольше 3 мин")), 1);
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, TheWatchdogEndsASessionNinetySecondsAfterTheLastKey) {
    begin();
    wait(50);
    Rec::noteActivity();
    // The key at 50 s restarts the count, so the end falls at 140 s: still active at 139.9, over
    // at 140.1, well before the cap at 180.
    wait(89.9);
    EXPECT_TRUE(Rec::active());
    wait(0.2);
    EXPECT_FALSE(Rec::active());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logCount(forced("ничего не нажимали 90с")), 1);
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, TheWindowClosingEndsOnlyTheSessionThatWatchesIt) {
    auto window = platform::ui::AppWindow::make({0, 0, 300, 200}, platform::ui::StyleMask::titled);
    begin();
    EXPECT_EQ(Rec::session().observers.size(), 1u);
    window->close();
    wait(1);
    EXPECT_TRUE(Rec::active());
    Rec::end();

    auto watched = platform::ui::AppWindow::make({0, 0, 300, 200}, platform::ui::StyleMask::titled);
    begin(watched.get());
    watched->close();
    wait(0);
    EXPECT_FALSE(Rec::active());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logCount(forced("окно закрыто")), 1);
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, LeavingLongAfterTheLastKeyEndsAtOnce) {
    begin();
    // Ten seconds without a key is past the 3 s grace, so the end comes with the notification and
    // needs no later check.
    wait(10);
    leaveTheProgram();
    EXPECT_FALSE(Rec::active());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logCount(forced("ушли из приложения")), 1);
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, LeavingRightAfterAKeyEndsThreeSecondsLaterOnlyIfStillAway) {
    begin();
    // No key is noted here, yet the grace applies: the start of a session counts as activity.
    wait(1);
    leaveTheProgram();
    wait(2.9);
    EXPECT_TRUE(Rec::active());
    wait(0.2);
    EXPECT_FALSE(Rec::active());
    EXPECT_EQ(stops, 1);

    // Back in front within the grace: the session goes on.
    begin();
    platform::sim::Desktop::current().activateOwnApplication(nullptr);
    wait(1);
    leaveTheProgram();
    wait(1);
    platform::sim::Desktop::current().activateOwnApplication(nullptr);
    // Leaving happened 1 s before the return, so this wait passes the check due at 3 s, which has
    // to find the program in front.
    wait(3);
    EXPECT_TRUE(Rec::active());
    EXPECT_EQ(stops, 1);
}

TEST_F(HotkeyRecordingSessionTest, TheStopActionFindsTheSessionOverAndItsOwnEndDoesNothing) {
    // Starts as true, so the false expected later also proves that the stop action ran.
    bool activeInStop = true;
    Rec::begin(
        [&] {
            activeInStop = Rec::active();
            Rec::end();
        },
        nullptr);
    wait(91);
    EXPECT_FALSE(activeInStop);
    EXPECT_EQ(logCount(ended), 0);
    EXPECT_EQ(logCount(forced("ничего не нажимали 90с")), 1);
    expectIdle();
}

TEST_F(HotkeyRecordingSessionTest, AnOlderSessionsDelayedCheckNeverTouchesANewerOne) {
    begin();
    wait(1);
    leaveTheProgram(); // a check falls due 3 s later for this session
    Rec::end();
    int newerStops = 0;
    Rec::begin([&] { ++newerStops; }, nullptr);
    // The old check is due 3 s after leaving, so 3.5 s goes past it. It finds the program away,
    // yet a session other than its own, and has to leave that one alone.
    wait(3.5); // still away when the old check runs
    EXPECT_TRUE(Rec::active());
    EXPECT_EQ(newerStops, 0);
    EXPECT_EQ(logCount(forced("ушли из приложения")), 0);
}

} // namespace
} // namespace quorvel::test
