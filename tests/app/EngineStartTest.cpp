// Starting the engine, retrying until it runs, the watchdog's revivals with their back-off and
// ceilings, and the Input Monitoring request and watch.

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppHealthState.hpp"
#include "app/DelegateEngineFixture.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/TextElement.hpp"
#include "settings/Permissions.hpp"
#include "tests/layout/EngineAccess.hpp"

namespace quorvel::test {
namespace {

using platform::sim::AccessState;

const std::string waitLine = "жду доступ к Accessibility — движок НЕ запущен; конверсия и диктовка работать "
                             "не будут, пока не разрешат";
const std::string askLine =
    "нет доступа «Мониторинг ввода» — tap поднят, но событий он не получит; запрашиваю";
const std::string grantLine = "доступ «Мониторинг ввода» выдан — предупреждение снято, ввод виден";
// logCount also accepts part of a line: this text is counted five times below, although the
// attempt numbers logged after it differ.
const std::string revivalLine = "сторож: движок мёртв, а мы считали его запущенным — поднимаю заново";
const std::string rowCeilingLine = "сторож: движок мёртв, 5 попыток подряд не помогли — прекращаю. Скорее "
                                   "всего отозван доступ к Accessibility "
                                   "либо залип TCC; лечится перезапуском приложения";
const std::string runCeilingLine =
    "сторож: 12 воскрешений за сессию — прекращаю совсем. Дальше только перезапуск приложения";

class EngineStartTest : public DelegateTest {
  protected:
    // The probe may be unset, so it is tested before it is called; a missing probe reads as a dead
    // tap.
    bool tapLive() const { return AppHealth::flags().isEngineLive && AppHealth::flags().isEngineLive(); }
    bool warning() const { return app->menuBar()->needsPermission; }

    // A trusted launch with Input Monitoring granted: the engine runs.
    void runningLaunch() {
        // Both permissions come before the launch, because the engine is expected to run at once.
        // The ASSERT ends this helper alone: a test that calls it still goes on after a failure.
        trust(true);
        inputMonitoring(AccessState::granted);
        launchEngine();
        ASSERT_TRUE(app->engineRunning());
    }
    // Watchdog ticks for a while, killing the tap after each one when asked; the uptimes at which
    // the watchdog revived the engine.
    std::vector<double> tickFor(double seconds, bool keepKilling) {
        // One step is 2 s, the watchdog's period, so 28 s make 14 ticks; other lengths are rounded
        // up, 3 s to two steps. A revival shows as a change of revivalsTotal across a step, and
        // its time is the app's own lastRevivalAt.
        std::vector<double> at;
        for (double t = 0; t < seconds; t += 2.0) {
            auto before = app->status().revivalsTotal;
            advance(2.0);
            if (app->status().revivalsTotal != before) at.push_back(app->status().lastRevivalAt);
            // The kill follows the reading, so a tap revived in this step is dead again before the
            // next tick and no healthy ticks add up.
            if (keepKilling) killTap();
        }
        return at;
    }
};

TEST_F(EngineStartTest, FirstRunWindowWaitsSilentlyThenTheAlertComesOnce) {
    app->setWelcomePending(true);
    launchEngine();
    advance(10);
    EXPECT_FALSE(app->engineRunning());
    EXPECT_TRUE(warning());
    EXPECT_EQ(logCount(waitLine), 1);
    EXPECT_TRUE(platform::ui::Alert::shown().empty());
    EXPECT_EQ(desktop().accessibilityPromptCount(), 0);

    // The window closed: the next failed attempt shows the alert, once.
    app->setWelcomePending(false);
    advance(5);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Quorvel needs Accessibility access"});
    EXPECT_EQ(logCount(waitLine), 1);
}

TEST_F(EngineStartTest, FirstRunWindowWithPermissionStartsAndEndsTheWait) {
    trust(true);
    inputMonitoring(AccessState::granted);
    app->setWelcomePending(true);
    app->tryStart();
    EXPECT_TRUE(app->engineRunning());
    EXPECT_FALSE(app->status().welcomePending);
    EXPECT_FALSE(warning());
    EXPECT_EQ(logCount(waitLine), 0);
    EXPECT_EQ(logCount("engine STARTED ok (AX=true InputMon=true)"), 1);
}

// Accessibility is granted, so the bundle path alone holds the start back; it must be set before
// the launch. Such refusals make no tap and leave retryTicks at 0 through 5 s, so they do not
// count towards the relaunch offer at the sixth failure.
TEST_F(EngineStartTest, TranslocatedCopyNeverStartsAndKeepsRetrying) {
    trust(true);
    platform::foundation::Bundle::main().setBundlePath(
        std::filesystem::path("/private/var/folders/x/AppTranslocation/ABCD/d/Quorvel.app"));
    launchEngine();
    advance(5);
    EXPECT_FALSE(app->engineRunning());
    EXPECT_FALSE(tapLive());
    EXPECT_EQ(desktop().events().tapCount(), 0u);
    EXPECT_TRUE(warning());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Move Quorvel to Applications"});
    ASSERT_TRUE(app->retryTimer());
    EXPECT_TRUE(app->retryTimer()->isValid());
    EXPECT_EQ(app->status().retryTicks, 0);
}

struct FailedStartsCase {
    bool trusted;
    int failures;
    bool offered;
};

// "6_failures_trusted"
std::string failedStartsName(const ::testing::TestParamInfo<FailedStartsCase>& info) {
    return std::to_string(info.param.failures) + "_failures_" +
           (info.param.trusted ? "trusted" : "untrusted");
}

void PrintTo(const FailedStartsCase& c, std::ostream* os) { *os << failedStartsName({c, 0}); }

class FailedStartsTest : public EngineStartTest, public ::testing::WithParamInterface<FailedStartsCase> {};

TEST_P(FailedStartsTest, ShowThePermissionAlertOnceAndOfferARelaunchAtTheSixthWhileTrusted) {
    const auto& c = GetParam();
    trust(c.trusted);
    refuseTaps(true); // granted or not, the system hands out no tap
    // Parentheses make four answers of 1; braces would make the two answers 4 and 1. Four are more
    // than the two alerts a row can expect.
    platform::ui::Alert::scriptAnswers(std::vector<int>(4, 1));
    for (int i = 0; i < c.failures; ++i) app->tryStart();
    advance(0);
    EXPECT_FALSE(app->engineRunning());
    EXPECT_EQ(app->status().retryTicks, c.failures);
    EXPECT_TRUE(warning());
    std::vector<std::string> expected{"Quorvel needs Accessibility access"};
    if (c.offered) expected.push_back("Relaunch Quorvel?");
    EXPECT_EQ(alertTitles(), expected);
    EXPECT_EQ(app->status().relaunchOffered, c.offered);
}

// Five and six trusted failures lie on either side of the offer, twelve show that it is not
// repeated, and twelve untrusted ones that it does not come without Accessibility.
INSTANTIATE_TEST_SUITE_P(FailedStarts, FailedStartsTest,
                         ::testing::Values(FailedStartsCase{true, 5, false}, FailedStartsCase{true, 6, true},
                                           FailedStartsCase{true, 12, true},
                                           FailedStartsCase{false, 12, false}),
                         failedStartsName);

TEST_F(EngineStartTest, SuccessRequestsMissingInputMonitoringOnceAndWatchesItForAMinute) {
    trust(true);
    inputMonitoring(AccessState::denied);
    launchEngine();
    ASSERT_TRUE(app->engineRunning());
    EXPECT_EQ(desktop().inputMonitoringRequestCount(), 1);
    EXPECT_EQ(logCount(askLine), 1);
    EXPECT_EQ(logCount("engine STARTED ok (AX=true InputMon=false)"), 1);
    EXPECT_TRUE(warning());
    EXPECT_TRUE(platform::ui::Alert::shown().empty());

    // 59.5 s is just inside the minute and 60.5 s just past it. The timer is held in watch because
    // the app drops its own pointer at the end, and the timer itself must be invalidated as well.
    advance(59.5);
    EXPECT_FALSE(app->retryTimer()->isValid());
    ASSERT_TRUE(app->inputMonitoringWatchTimer());
    auto watch = app->inputMonitoringWatchTimer();
    advance(1);
    EXPECT_FALSE(app->inputMonitoringWatchTimer());
    EXPECT_FALSE(watch->isValid());
    EXPECT_TRUE(warning());
    EXPECT_EQ(logCount(grantLine), 0);

    // A revival later asks nothing again.
    killTap();
    advance(2);
    EXPECT_EQ(app->status().revivalsTotal, 1);
    EXPECT_TRUE(app->engineRunning());
    EXPECT_EQ(desktop().inputMonitoringRequestCount(), 1);
    EXPECT_EQ(logCount(askLine), 1);
}

TEST_F(EngineStartTest, InputMonitoringGrantedDuringTheWatchClearsTheWarning) {
    trust(true);
    inputMonitoring(AccessState::denied);
    launchEngine();
    // The grant comes 10.5 s into the watch and must be noticed within the next second. The
    // further minute shows that the watch has ended: the line is not logged again.
    advance(10.5);
    ASSERT_TRUE(app->inputMonitoringWatchTimer());
    desktop().setInputMonitoring(AccessState::granted);
    advance(1);
    EXPECT_FALSE(app->inputMonitoringWatchTimer());
    EXPECT_FALSE(warning());
    EXPECT_EQ(logCount(grantLine), 1);
    advance(60);
    EXPECT_EQ(logCount(grantLine), 1);
}

TEST_F(EngineStartTest, ALateGrantStartsTheEngineAndRemovesTheAccessibilityObserver) {
    launchEngine();
    app->observeAccessibilityChanges();
    auto retry = app->retryTimer();
    advance(3);
    EXPECT_FALSE(app->engineRunning());
    EXPECT_TRUE(retry->isValid());

    // Input Monitoring is set first: trust posts the change that triggers the start, and the log
    // line expected below already says InputMon=true.
    inputMonitoring(AccessState::granted);
    trust(true); // posts the Accessibility change
    // The start must follow the posted change within a quarter of a second. It also undoes the
    // waiting state: observer removed, timer invalidated, failure count back to 0, warning
    // cleared.
    advance(0.25);
    EXPECT_TRUE(app->engineRunning());
    EXPECT_FALSE(app->status().observingAccessibility);
    EXPECT_FALSE(retry->isValid());
    EXPECT_EQ(app->retryTimer(), retry); // the property keeps the invalidated timer
    EXPECT_EQ(app->status().retryTicks, 0);
    EXPECT_FALSE(warning());
    EXPECT_EQ(logCount("engine STARTED ok (AX=true InputMon=true)"), 1);
    // The permission alert of the failed attempts was shown once.
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Quorvel needs Accessibility access"});
}

TEST_F(EngineStartTest, RevivalsBackOffAndStopAfterFiveInARow) {
    runningLaunch();
    double launchedAt = uptime();
    // One second in, the kills fall midway between the watchdog's 2 s ticks, so a kill and a tick
    // do not share a moment.
    advance(1);
    killTap();
    // Counted from the launch, the revivals come at 2, 6, 14, 30 and 62 s. Another doubling would
    // put a sixth at 126 s, well inside the 200 s, so it is the ceiling of five and not the
    // back-off that ends the row.
    auto at = tickFor(200, true);
    ASSERT_EQ(at.size(), 5u);
    // The first comes on the next tick; then 4, 8, 16 and 32 s apart, on the 2 s ticks.
    EXPECT_DOUBLE_EQ(at[0] - launchedAt, 2);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i] - at[i - 1], double(2 << i)) << i;
    EXPECT_EQ(logCount(revivalLine), 5);
    EXPECT_EQ(logCount(revivalLine + " (попытка 5 из 5, за сессию 5 из 12)"), 1);
    EXPECT_EQ(logCount(rowCeilingLine), 1);
    EXPECT_TRUE(warning());
    EXPECT_EQ(app->status().revivals, 5);
}

// The row (revivals, lastRevivalAt) and the run's total are separate: 15 healthy ticks clear the
// row, while revivalsTotal keeps its value and goes on counting towards the ceiling of twelve.
TEST_F(EngineStartTest, FifteenHealthyTicksResetTheRow) {
    runningLaunch();
    killTap();
    advance(2);
    ASSERT_EQ(app->status().revivals, 1);
    double revivedAt = app->status().lastRevivalAt;
    EXPECT_GT(revivedAt, 0);

    tickFor(28, false); // 14 healthy ticks
    EXPECT_EQ(app->status().revivals, 1);
    advance(2);
    EXPECT_EQ(
        logCount(
            "сторож: движок устойчиво жив 15 тиков — сбрасываю back-off (попыток было 1, всего за сессию 1)"),
        1);
    EXPECT_EQ(app->status().revivals, 0);
    EXPECT_EQ(app->status().lastRevivalAt, 0);
    EXPECT_EQ(app->status().revivalsTotal, 1);
    // Five more ticks bring healthyTicks to 15 + 5 = 20: the count runs on past the reset, which
    // is logged just once. The next revival sets it back to 0.
    tickFor(10, false);
    EXPECT_EQ(app->status().healthyTicks, 20);
    EXPECT_EQ(logCount("сторож: движок устойчиво жив"), 1);

    // With the row reset, a death is revived on the next tick again.
    killTap();
    advance(2);
    EXPECT_EQ(app->status().revivals, 1);
    EXPECT_EQ(app->status().revivalsTotal, 2);
    EXPECT_EQ(app->status().healthyTicks, 0);
}

TEST_F(EngineStartTest, TheTwelfthRevivalOfARunHappensTheThirteenthDoesNot) {
    runningLaunch();
    // A round is 2 s to the revival and then 15 healthy ticks that clear the row, so the row does
    // not get past one and its ceiling of five plays no part. The total still climbs to twelve,
    // and that ceiling is final: 50 more ticks bring neither a revival nor a second log line.
    for (int i = 1; i <= 12; ++i) {
        killTap();
        advance(2);
        ASSERT_EQ(app->status().revivalsTotal, i);
        ASSERT_TRUE(app->engineRunning());
        tickFor(30, false); // healthy long enough to reset the row
        ASSERT_EQ(app->status().revivals, 0);
    }
    EXPECT_FALSE(warning());
    killTap();
    tickFor(100, false);
    EXPECT_EQ(app->status().revivalsTotal, 12);
    EXPECT_FALSE(tapLive());
    EXPECT_EQ(logCount(runCeilingLine), 1);
    EXPECT_EQ(logCount(rowCeilingLine), 0);
    EXPECT_TRUE(warning());
}

TEST_F(EngineStartTest, WatchdogIdlesWhileTheTapIsSuspended) {
    runningLaunch();
    // Suspended before the kill, so the watchdog meets a dead tap it must leave alone; it counts
    // no healthy ticks either. Once the flag is cleared, the next tick revives.
    AppHealth::flags().tapSuspended = true;
    killTap();
    tickFor(20, false);
    EXPECT_EQ(app->status().revivalsTotal, 0);
    EXPECT_EQ(app->status().healthyTicks, 0);
    AppHealth::flags().tapSuspended = false;
    advance(2);
    EXPECT_EQ(app->status().revivalsTotal, 1);
}

TEST_F(EngineStartTest, WatchdogIdlesWhileTheEngineIsNotBelievedRunning) {
    // A start that never succeeded leaves nothing to watch.
    launchEngine();
    tickFor(20, false);
    EXPECT_EQ(app->status().revivalsTotal, 0);
    EXPECT_EQ(logCount(revivalLine), 0);
}

TEST_F(EngineStartTest, AFailedRevivalKeepsRetryingUntilTheEngineRunsAgain) {
    runningLaunch();
    platform::ui::Alert::scriptAnswers({1, 1}); // "Later", "Not now"
    // The successful launch has left this timer invalidated, so the failed revival has to bring a
    // new one; comparing the two pointers shows it.
    auto firstRetry = app->retryTimer();
    killTap();
    refuseTaps(true);
    advance(2);
    EXPECT_EQ(app->status().revivalsTotal, 1);
    EXPECT_FALSE(app->engineRunning());
    ASSERT_TRUE(app->retryTimer());
    EXPECT_NE(app->retryTimer(), firstRetry);
    EXPECT_TRUE(app->retryTimer()->isValid());
    EXPECT_TRUE(warning());

    // Five seconds bring ten or more failed retries, past the sixth, so the relaunch offer can
    // come up as well as the permission alert; hence the two scripted answers.
    advance(5);
    EXPECT_FALSE(app->engineRunning());
    EXPECT_GE(app->status().retryTicks, 10);

    refuseTaps(false);
    advance(0.5);
    EXPECT_TRUE(app->engineRunning());
    EXPECT_TRUE(tapLive());
    EXPECT_FALSE(app->retryTimer()->isValid());
    EXPECT_EQ(logCount("engine STARTED ok"), 2);
    // Only one revival was counted for the whole episode.
    tickFor(10, false);
    EXPECT_EQ(app->status().revivalsTotal, 1);
}

// Small language data in which only "хорошо" reads as Russian, so "[jhj" is fixed while typed.
class EngineStartTypingTest : public EngineStartTest {
  protected:
    // The order matters: the base fixture comes first because the path is built from
    // emptyResources, the files are written before the variable names their folder, and the shared
    // layout data is dropped last so that the next use reads the new folder.
    void SetUp() override {
        EngineStartTest::SetUp();
        dataDir = emptyResources.parent_path() / "delegate-small-data";
        std::filesystem::create_directories(dataDir);
        auto put = [&](const char* name, const nlohmann::json& j) {
            std::ofstream(dataDir / (std::string(name) + ".json")) << j.dump();
        };
        // These are the six trigrams of the word with a space on either side. The English table
        // stays empty, so it gives no English letters a score.
        put("trigrams_ru",
            {{" хо", -2.0}, {"хор", -2.0}, {"оро", -2.0}, {"рош", -2.0}, {"ошо", -2.0}, {"шо ", -2.0}});
        put("trigrams_en", nlohmann::json::object());
        put("words_ru", nlohmann::json::array({"привет", "хорошо"}));
        put("words_en", nlohmann::json::array({"hello", "world"}));
        data.emplace("QUORVEL_DATA_DIR", dataDir.c_str());
        platform::ProcessContext::current().drop<LayoutData::Shared>();
    }
    void TearDown() override {
        EngineStartTest::TearDown();
        data.reset();
        std::filesystem::remove_all(dataDir);
    }
    std::string fieldText() {
        auto field = desktop().focusedElement();
        return field ? field->text() : "(no field)";
    }

    std::filesystem::path dataDir;
    // Optional, because the folder must exist before the variable is set, and the variable must go
    // before the folder is removed.
    std::optional<ScopedEnv> data;
};

TEST_F(EngineStartTypingTest, AStartAfterARefusedOneRunsTheEngineAndFixesDuringATypingPause) {
    platform::ui::Alert::scriptAnswers({1}); // the permission alert: later
    inputMonitoring(AccessState::granted);
    trust(false);
    launchEngine();
    advance(1.2);
    ASSERT_FALSE(app->engineRunning());
    EXPECT_FALSE(AppHealth::engineRunning());

    trust(true);
    advance(0.5); // the next retry takes
    ASSERT_TRUE(app->engineRunning());
    EXPECT_TRUE(AppHealth::engineRunning());
    EXPECT_EQ(AppHealth::iconState(), AppHealth::IconState::ok);

    desktop().activate(desktop().launch("com.apple.TextEdit", "TextEdit"));
    advance(0.1);
    // On the Russian layout the keys [ j h j are х о р о. Their trigrams are in the small table,
    // so the beginning of the word is corrected before it is finished.
    desktop().keyboard().type("[jhj", 0.12);
    advance(1.0);
    EXPECT_EQ(fieldText(), "хоро");

    // A word the keys left unfixed is fixed at the typing pause, through the marker and the tap.
    desktop().focusedElement()->setText("[jhj");
    // setText goes past the keyboard, so the engine's own state is made to agree with the field:
    // the buffer holds the same four characters, no earlier live fix is remembered, and the last
    // key lies 1 s back, which makes it a pause.
    auto& engine = *givenEngine;
    EngineTestAccess::buffer(engine).clear("test", __LINE__);
    EngineTestAccess::setLiveFixLast(engine, "");
    EngineTestAccess::buffer(engine).append("[jhj");
    EngineTestAccess::setLastRealKeyAt(engine, uptime() - 1.0);
    engine.liveCheck();
    // The fix takes two steps: liveCheck sends the marker at once, and the tap receives it and the
    // text changes once time advances.
    EXPECT_EQ(engine.inspect().pauseFixSentCount, 1);
    advance(0.3);
    EXPECT_EQ(engine.inspect().pauseFixGotCount, 1);
    EXPECT_EQ(fieldText(), "хоро");
    EXPECT_EQ(logCount("pause-fix (атомарно): 4→4 симв. LAT→CYR"), 1);
}

TEST_F(EngineStartTypingTest, TheRunningStateFollowsTheTapThroughLossAndRevival) {
    runningLaunch();
    EXPECT_TRUE(AppHealth::engineRunning());
    killTap();
    EXPECT_FALSE(AppHealth::engineRunning()) << "a tap the system took away is seen at once";
    EXPECT_EQ(AppHealth::iconState(), AppHealth::IconState::engineDown);
    advance(2.0); // the watchdog revives it
    EXPECT_EQ(app->status().revivalsTotal, 1);
    EXPECT_TRUE(AppHealth::engineRunning());

    desktop().activate(desktop().launch("com.apple.TextEdit", "TextEdit"));
    advance(0.1);
    desktop().keyboard().type("[jhj", 0.12);
    advance(1.0);
    EXPECT_EQ(fieldText(), "хоро");
}

TEST_F(EngineStartTest, TimersLetGoOfAGoneDelegate) {
    launchEngine();
    auto retry = app->retryTimer();
    auto watchdog = app->watchdogTimer();
    // The launch had no Accessibility, so both timers are still running when the delegate is
    // destroyed, and the 3 s let both fire without it.
    app.reset();
    advance(3);
    EXPECT_FALSE(retry->isValid());
    EXPECT_TRUE(watchdog->isValid()); // it only does nothing
}

} // namespace
} // namespace quorvel::test
