// The end of the program's process keeps the machine it ran on: the next start finds the time, the
// desktop, the preferences and the files as they were, and nothing of the process before it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "tests/support/PlatformFixture.hpp"

namespace {

using platform::ProcessContext;
namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
namespace ui = platform::ui;

// What the slots' destructors saw, in order.
std::vector<std::string>& endedSlots() {
    static std::vector<std::string> log;
    return log;
}

struct EndedOlder {
    int value = 0;
    ~EndedOlder() { endedSlots().push_back("older " + std::to_string(value)); }
};

// Leaves a job behind as it goes, as a piece that posts from its destructor does.
struct EndedNewer {
    std::shared_ptr<bool> ran = std::make_shared<bool>(false);
    ~EndedNewer() {
        endedSlots().push_back("newer");
        dispatch::Queue::main().async([ran = ran] { *ran = true; });
    }
};

class ProcessEndTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        endedSlots().clear();
    }
    static ProcessContext& context() { return ProcessContext::current(); }
};

TEST_F(ProcessEndTest, EverySlotAndJobGoesWhileTheClocksGoOn) {
    dispatch::Clock::setWallClock(1.8e9);
    dispatch::Scheduler::advance(250);
    context().get<EndedOlder>().value = 3;
    auto ranLater = std::make_shared<bool>(false);
    dispatch::Queue::main().asyncAfter(5, [ranLater] { *ranLater = true; });
    auto ranInDestructor = context().get<EndedNewer>().ran;
    const double uptime = dispatch::Clock::uptime();
    const double wall = dispatch::Clock::secondsSince1970();

    context().endProcess();

    EXPECT_EQ(endedSlots(), (std::vector<std::string>{"newer", "older 3"}));
    EXPECT_FALSE(context().has<EndedOlder>());
    EXPECT_FALSE(context().has<EndedNewer>());
    EXPECT_EQ(dispatch::Scheduler::pendingCount(), 0u);
    EXPECT_EQ(dispatch::Clock::uptime(), uptime);
    EXPECT_DOUBLE_EQ(dispatch::Clock::secondsSince1970(), wall);
    dispatch::Scheduler::advance(10);
    EXPECT_FALSE(*ranLater);
    EXPECT_FALSE(*ranInDestructor);
    EXPECT_DOUBLE_EQ(dispatch::Clock::secondsSince1970(), wall + 10);
}

TEST_F(ProcessEndTest, TheMachineStaysAndWhatTheProcessKeptInTheStandInsGoes) {
    auto& desktop = platform::sim::Desktop::current();
    int pid = desktop.launch("com.apple.TextEdit", "TextEdit");
    desktop.activate(pid);
    desktop.focusedElement()->setText("typed before");
    auto& defaults = foundation::UserDefaults::standard();
    // Its save is still waiting on its queue.
    defaults.set("keptKey", 7);
    const auto file = foundation::FileLocations::applicationSupport() / "process-end-test.txt";
    ASSERT_TRUE(platform::system::writeFileAtomically(file, "kept", 0600));
    ui::Alert alert;
    alert.messageText = "Shown before";
    alert.runModal();

    int heard = 0;
    foundation::NotificationCenter::defaultCenter().addObserver("processEndTestNote", nullptr, nullptr,
                                                                [&](const auto&) { ++heard; });
    ui::StatusBar::system().statusItem(24);
    ui::Application::shared().setMainMenu(std::make_shared<ui::Menu>());
    desktop.activateOwnApplication(nullptr);
    desktop.ownApplication().setActivationPolicy(ui::ActivationPolicy::accessory);
    desktop.ownApplication().setDockImage(std::make_shared<ui::Image>());

    context().endProcess();

    // The machine.
    ASSERT_TRUE(desktop.frontmost());
    EXPECT_EQ(desktop.frontmost()->pid, pid);
    EXPECT_EQ(desktop.focusedElement()->text(), "typed before");
    EXPECT_EQ(defaults.integerForKey("keptKey"), 7);
    auto saved = platform::system::readFile(foundation::FileLocations::config() / "quorvel" /
                                            (defaults.domainName() + ".json"));
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"keptKey\": 7"), std::string::npos) << *saved;
    EXPECT_EQ(platform::system::readFile(file), "kept");
    std::filesystem::remove(file);
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(ui::Alert::shown()[0].messageText, "Shown before");

    // The process's own pieces.
    foundation::NotificationCenter::defaultCenter().post("processEndTestNote");
    dispatch::Scheduler::advance(0);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(ui::StatusBar::system().items().empty());
    EXPECT_EQ(ui::Application::shared().mainMenu(), nullptr);
    EXPECT_FALSE(desktop.ownApplication().isActive());
    EXPECT_EQ(desktop.ownApplication().keyWindow(), nullptr);
    EXPECT_EQ(desktop.ownApplication().activationPolicy(), ui::ActivationPolicy::regular);
    EXPECT_EQ(desktop.ownApplication().dockImage(), nullptr);

    // Later changes of the preferences are saved again.
    defaults.set("laterKey", true);
    dispatch::Scheduler::advance(1);
    saved = platform::system::readFile(foundation::FileLocations::config() / "quorvel" /
                                       (defaults.domainName() + ".json"));
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"laterKey\": true"), std::string::npos) << *saved;
}

} // namespace
