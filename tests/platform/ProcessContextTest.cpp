#include "platform/context/ProcessContext.hpp"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "tests/support/PlatformFixture.hpp"

namespace {

using platform::ProcessContext;

// What the slots' destructors saw, in order.
std::vector<std::string>& destroyed() {
    // Kept in a plain static and not in a slot, since it has to outlive the resets it records.
    static std::vector<std::string> log;
    return log;
}

struct Counter {
    int value = 0;
    ~Counter() { destroyed().push_back("counter " + std::to_string(value)); }
};

struct Name {
    std::string text = "fresh";
    ~Name() { destroyed().push_back("name " + text); }
};

// Uses a counter while it is made, so the counter is the older of the two.
struct UsesCounter {
    // Asking for the counter here completes its slot before this object's own construction is
    // over.
    UsesCounter() { ++ProcessContext::current().get<Counter>().value; }
    ~UsesCounter() { destroyed().push_back("uses counter"); }
};

// First used only after a reset of the process, as a piece that joins late does.
struct Late {
    bool touched = false;
    ~Late() { destroyed().push_back(std::string("late ") + (touched ? "touched" : "untouched")); }
};

// Has no default constructor, so its slot can be made only through the factory passed to get. It
// writes nothing to the log, so it doesn't appear in the expected orders.
struct Made {
    explicit Made(int v) : value(v) {}
    int value;
};

class ProcessContextTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Cleared after the base set-up, so that slots destroyed during it leave no entries in
        // this test's log.
        destroyed().clear();
    }
    static ProcessContext& context() { return ProcessContext::current(); }
};

TEST_F(ProcessContextTest, ASlotIsMadeOnFirstUseAndIsTheSameAfterwards) {
    EXPECT_FALSE(context().has<Counter>());
    auto& first = context().get<Counter>();
    first.value = 7;
    EXPECT_TRUE(context().has<Counter>());
    EXPECT_EQ(&context().get<Counter>(), &first);
    EXPECT_EQ(context().get<Counter>().value, 7);
}

TEST_F(ProcessContextTest, TheResetBringsEverySlotBackNewestFirst) {
    context().get<Counter>().value = 3;
    context().get<Name>().text = "changed";
    context().get<Made>([] { return new Made(5); }).value = 9;
    context().reset();
    // Name was first used after Counter, so it goes first. The values are those at the time of
    // destruction, 3 and "changed", not the ones the slots began with.
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"name changed", "counter 3"}));
    EXPECT_FALSE(context().has<Counter>());
    EXPECT_FALSE(context().has<Name>());
    EXPECT_FALSE(context().has<Made>());
    EXPECT_EQ(context().get<Counter>().value, 0);
    EXPECT_EQ(context().get<Name>().text, "fresh");
    // The 9 written earlier went with the old object; the factory runs again and gives 5.
    EXPECT_EQ(context().get<Made>([] { return new Made(5); }).value, 5);
}

TEST_F(ProcessContextTest, WhatASlotUsedWhileItWasMadeOutlivesIt) {
    context().get<UsesCounter>();
    EXPECT_EQ(context().get<Counter>().value, 1);
    context().reset();
    // The counter was finished first and is therefore the older one. Newest first means that a
    // slot may still use, in its destructor, whatever it asked for in its constructor.
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"uses counter", "counter 1"}));
}

TEST_F(ProcessContextTest, ASlotFirstUsedLateIsResetToo) {
    context().get<Counter>().value = 1;
    context().reset();
    destroyed().clear();
    context().get<Late>().touched = true;
    // Compared with the size just before the reset rather than with a fixed number, so the test
    // doesn't depend on how many other slots exist.
    std::size_t before = context().size();
    context().reset();
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"late touched"}));
    EXPECT_LT(context().size(), before);
    EXPECT_FALSE(context().get<Late>().touched);
}

TEST_F(ProcessContextTest, DropRemakesOneSlotAndLeavesTheOthers) {
    context().get<Counter>().value = 4;
    context().get<Name>().text = "kept";
    context().drop<Counter>();
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"counter 4"}));
    EXPECT_EQ(context().get<Counter>().value, 0);
    EXPECT_EQ(context().get<Name>().text, "kept");
}

TEST_F(ProcessContextTest, TheStandInsStartAfreshWithTheRest) {
    std::vector<std::string> sunk;
    platform::system::setSystemLogSink([&](const std::string& line) { sunk.push_back(line); });
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"ru-RU"});
    platform::foundation::UserDefaults::standard().set("someKey", true);
    context().reset();
    platform::system::systemLog("after the reset");
    // The sink was set before the reset, so a line logged afterwards must no longer reach it.
    EXPECT_TRUE(sunk.empty());
    EXPECT_NE(platform::foundation::ProcessInfo::preferredLanguages(), std::vector<std::string>{"ru-RU"});
    EXPECT_FALSE(platform::foundation::UserDefaults::standard().hasObject("someKey"));
}

// Each stand-in puts itself back through the hook it registered: one reset, and every one of them
// is as on a fresh machine; a process end forgets only what belonged to the process.
TEST_F(ProcessContextTest, OneResetPutsBackEveryRegisteredStandIn) {
    namespace foundation = platform::foundation;
    namespace ui = platform::ui;
    // Read before anything is changed, to have the values that the reset must bring back.
    const auto version = foundation::ProcessInfo::operatingSystemVersion();
    const auto identifier = foundation::Bundle::main().bundleIdentifier();
    int posted = 0;
    std::unique_ptr<ui::Menu> menu;
    std::shared_ptr<ui::StatusItem> item;
    // Run once before each kind of ending. The menu and the status item are held by the test,
    // outside the lambda, so when they are no longer listed it is because of the context and not
    // because they were destroyed.
    auto change = [&] {
        menu = std::make_unique<ui::Menu>("open");
        menu->open();
        item = ui::StatusBar::system().statusItem(-1);
        ui::Alert alert;
        alert.messageText = "shown";
        ui::Alert::scriptAnswer({});
        alert.runModal();
        ui::Application::shared().setAppearanceName("NSAppearanceNameDarkAqua");
        foundation::UserDefaults::domain("ru.quorvel.reset-test").set("someKey", true);
        foundation::Bundle::main().setBundleIdentifier("other.bundle");
        foundation::ProcessInfo::setOperatingSystemVersion({13, 4, 1});
        foundation::NotificationCenter::defaultCenter().addObserver(
            "ping", nullptr, nullptr, [&](const foundation::Notification&) { ++posted; });
        // Shows that the change took hold, so that the checks in gone can't pass by default. A
        // failure here leaves only the lambda; the test itself goes on.
        ASSERT_EQ(ui::Menu::openMenu(), menu.get());
    };
    // What must vanish at either ending. The observer is tested by posting: the count stays at 0
    // only if the registration is gone.
    auto gone = [&] {
        EXPECT_EQ(ui::Menu::openMenu(), nullptr);
        EXPECT_TRUE(ui::StatusBar::system().items().empty());
        EXPECT_EQ(ui::Application::shared().appearanceName(), "");
        foundation::NotificationCenter::defaultCenter().post("ping");
        EXPECT_EQ(posted, 0);
    };

    {
        change();
        context().endProcess();
        gone();
        // One alert, because change has run once so far. This block has to come before the reset,
        // which clears the record.
        EXPECT_EQ(ui::Alert::shown().size(), 1u) << "the machine keeps its record of alerts";
        EXPECT_TRUE(foundation::UserDefaults::domain("ru.quorvel.reset-test").hasObject("someKey"));
        // The version set by change outlives the process, as it belongs to the machine; only the
        // reset below puts it back.
        EXPECT_EQ(foundation::ProcessInfo::operatingSystemVersion().major, 13);
    }
    {
        change();
        context().reset();
        gone();
        EXPECT_TRUE(ui::Alert::shown().empty());
        EXPECT_FALSE(foundation::UserDefaults::domain("ru.quorvel.reset-test").hasObject("someKey"));
        EXPECT_EQ(foundation::Bundle::main().bundleIdentifier(), identifier);
        const auto after = foundation::ProcessInfo::operatingSystemVersion();
        EXPECT_EQ(std::tuple(after.major, after.minor, after.patch),
                  std::tuple(version.major, version.minor, version.patch));
    }
}

} // namespace
