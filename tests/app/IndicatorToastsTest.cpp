// The start-up points the engine's toasts at the dictation indicator, keeping a stand-in already set.

#include <gtest/gtest.h>

#include "app/MenuBarFixture.hpp"
#include "app/StartupFixture.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "layout/EngineServices.hpp"

namespace quorvel::test {
namespace {

class IndicatorToastsTest : public StartupTest {};

TEST_F(IndicatorToastsTest, TheEnginesToastsShowOnTheIndicator) {
    auto& d = make();
    d.applicationDidFinishLaunching();
    auto* toasts = EngineServices::shared().toasts;
    ASSERT_TRUE(toasts);
    int clicks = 0;
    toasts->showToast("Nothing dictated yet", [&] { ++clicks; });
    // Simulated time has to move before the indicator is read, so the checks below do not depend
    // on the toast appearing within the call.
    platform::dispatch::Scheduler::advance(1);
    auto& hud = VoiceIndicator::shared();
    EXPECT_EQ(hud.mode(), VoiceIndicator::Mode::toast);
    EXPECT_TRUE(hud.isVisible());
    EXPECT_EQ(hud.label().text(), "Nothing dictated yet");
    // Pressing the label stands in for a click; the counter proves that the toast's own callback
    // came along with its text.
    EXPECT_TRUE(hud.label().accessibilityPerformPress());
    EXPECT_EQ(clicks, 1);
}

TEST_F(IndicatorToastsTest, AStandInSetBeforeTheLaunchIsKept) {
    RecordedToasts recorded;
    // Goes in before make(), so the launch finds the slot taken; comparing addresses afterwards
    // shows that it was not replaced.
    EngineServices::shared().toasts = &recorded;
    make().applicationDidFinishLaunching();
    EXPECT_EQ(EngineServices::shared().toasts, &recorded);
}

} // namespace
} // namespace quorvel::test
