// The one reset of the process brings back every piece of state the program keeps, whichever
// folder it belongs to.

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/DockPresence.hpp"
#include "app/Pause.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/HotkeyMatch.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/TextReplacer.hpp"
#include "keyboard/VoiceGate.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "platform/ui/Application.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {
namespace {

// Exists only to give the feedback pointer a real object to point at; the test needs its address,
// not its behaviour.
class NoFeedback : public FeedbackPresenter {
  public:
    void show() override {}
};

class ProcessResetTest : public AppTest {};

// Every value is first moved away from its default, then one reset runs, then each is read again.
// A new piece of state needs a line in both halves: without the change before the reset, the check
// after it would pass even if nothing was reset.
TEST_F(ProcessResetTest, EveryFolderStateIsBackAfterTheOneReset) {
    NoFeedback feedback;
    // Its address serves as a non-null pointer for services that are awkward to build here. No
    // such object exists behind the casts, so these pointers may be compared with null but must
    // not be dereferenced.
    int marker = 0;
    AppHealth::flags().tapSuspended = true;
    AppHealth::flags().fakeSecureInput = true;
    AppHealth::flags().isEngineLive = [] { return true; };
    TapServices::shared().capsLock = reinterpret_cast<CapsLockControl*>(&marker);
    // Always answers yes, so a no from isPaused() after the reset shows that this function is no
    // longer asked.
    EngineServices::shared().pauseActive = [] { return true; };
    DictationServices::shared().onNeedModel = [] {};
    HistoryServices::shared().historyLock = reinterpret_cast<HistoryLock*>(&marker);
    // The factory yields no detector; what matters is that one is set before the reset and none is
    // after it.
    HardwareServices::shared().makeSlapDetector = [](SlapSensitivity, std::function<void(const SlapEvent&)>) {
        return std::unique_ptr<SlapDetector>();
    };
    CallServices::shared().recorder = reinterpret_cast<CallRecorderService*>(&marker);
    UiServices::shared().feedback = &feedback;
    VoiceGate::set(true);
    HotkeyRecording::active() = true;
    TextReplacer::primeFirstKey() = true;
    Pause::onChange() = [] {};
    Pause::start(15);
    // This reason is left held on purpose. The release at the end names another one, so the
    // accessory policy can return only if the reset has dropped this one.
    DockPresence::acquire(DockPresence::Reason::settings);
    ASSERT_EQ(platform::ui::Application::shared().activationPolicy(),
              platform::ui::ActivationPolicy::regular);
    // The cache has to be filled before characters() can answer; after the reset the same question
    // gives an empty string.
    ASSERT_TRUE(KeyboardLayoutCache::refreshOnMain());
    std::uint32_t dead = 0;
    ASSERT_EQ(KeyboardLayoutCache::characters(0, 0, dead), "a");
    EngineServices::shared().secureInputQuery = [] { return std::optional<std::string>("replaced"); };
    EngineServices::shared().electronApps["com.example.app"] = true;
    settings().setAutoEnabled(false);
    ASSERT_TRUE(EngineServices::shared().isPaused());

    resetProcess();

    EXPECT_FALSE(AppHealth::flags().tapSuspended);
    EXPECT_FALSE(AppHealth::flags().fakeSecureInput);
    EXPECT_FALSE(AppHealth::engineRunning());
    EXPECT_EQ(TapServices::shared().capsLock, nullptr);
    EXPECT_FALSE(EngineServices::shared().isPaused());
    EXPECT_FALSE(DictationServices::shared().onNeedModel);
    EXPECT_EQ(HistoryServices::shared().historyLock, nullptr);
    EXPECT_FALSE(HardwareServices::shared().makeSlapDetector);
    EXPECT_EQ(CallServices::shared().recorder, nullptr);
    EXPECT_EQ(UiServices::shared().feedback, nullptr);
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_FALSE(HotkeyRecording::active());
    EXPECT_FALSE(TextReplacer::primeFirstKey());
    EXPECT_FALSE(Pause::onChange());
    // The end time also lives in the settings, and a fresh pause state reads it from there.
    // Dropping the memory alone would therefore bring the pause back, so this needs both to be
    // reset.
    EXPECT_FALSE(Pause::active());
    EXPECT_EQ(KeyboardLayoutCache::characters(0, 0, dead), "");
    EXPECT_FALSE(EngineServices::shared().secureInputQuery);
    EXPECT_TRUE(EngineServices::shared().electronApps.empty());
    EXPECT_TRUE(settings().autoEnabled());
    // The Dock reason went with the rest: the next release leaves no reason held.
    DockPresence::release(DockPresence::Reason::history);
    EXPECT_EQ(platform::ui::Application::shared().activationPolicy(),
              platform::ui::ActivationPolicy::accessory);
}

} // namespace
} // namespace quorvel::test
