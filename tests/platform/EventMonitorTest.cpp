/*
 * Tests local key monitors, which stand between the simulated keyboard and the focused field of
 * the key window. A key goes through the monitors in the order they were added; each one passes
 * the event on, hands over a changed copy, or consumes it by returning nullopt, and what is left
 * is typed into the field. The tests compare what the callbacks recorded with the field's text.
 * Keys are handled on virtual time, so the scheduler has to be advanced between sending them and
 * checking. Tokens returned on registration are what removes a monitor, also from within a
 * callback.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
namespace Keys = platform::events::Keys;
using platform::events::EventType;
using platform::sim::Desktop;

// A key window with a focused text field, the control the keys reach when no monitor takes them.
class EventMonitorTest : public quorvel::test::PlatformTest {
  protected:
    // The order matters: the field has to sit in the window's content view before it can become
    // first responder, and the application has to be active with this window as key for typed keys
    // to arrive. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        PlatformTest::SetUp();
        window = ui::AppWindow::make({100, 100, 400, 300}, ui::StyleMask::titled | ui::StyleMask::closable);
        window->setContentView(std::make_shared<ui::FlippedView>());
        field = std::make_shared<ui::TextField>();
        field->setFrame({20, 40, 200, 22});
        window->contentView()->addSubview(field);
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(window->makeFirstResponder(field.get()));
    }
    void TearDown() override {
        // The test's references to the window and field are dropped before the base fixture tears
        // down.
        window.reset();
        field.reset();
        PlatformTest::TearDown();
    }
    static void type(const std::string& text) {
        Desktop::current().keyboard().type(text, 0.01);
        // Characters are spaced 0.01 s apart, so one virtual second is enough for texts of up to
        // about a hundred characters.
        dispatch::Scheduler::advance(1);
    }
    static void tap(std::int64_t key) {
        Desktop::current().keyboard().tap(key);
        dispatch::Scheduler::advance(0.1);
    }

    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<ui::TextField> field;
};

TEST_F(EventMonitorTest, AConsumedKeyNeverReachesTheFocusedControlAndAPassedOneDoes) {
    std::vector<std::string> seen;
    ui::addLocalMonitor(ui::EventMask::keyDown,
                        [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                            seen.push_back(event.characters);
                            // The key is recorded before it is consumed, so "b" shows up in seen
                            // but not in the field.
                            if (event.keyCode == Keys::b) return std::nullopt;
                            return event;
                        });
    type("abc");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"})) << "the monitor sees every key first";
    EXPECT_EQ(field->stringValue(), "ac");
}

TEST_F(EventMonitorTest, AKeyDownNamesItsKeyWithoutTheModifiersButShift) {
    std::vector<std::pair<std::string, std::string>> seen;
    ui::addLocalMonitor(ui::EventMask::keyDown,
                        [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                            seen.emplace_back(event.characters, event.charactersIgnoringModifiers);
                            return std::nullopt;
                        });
    auto& keyboard = platform::sim::Desktop::current().keyboard();
    // Control turns D into the control character U+0004, while charactersIgnoringModifiers still
    // names the key "d". Shift is the modifier that is not ignored, so the second chord reports
    // "D" in both.
    keyboard.chord({Keys::control}, Keys::d);
    keyboard.chord({Keys::shift}, Keys::d);
    platform::dispatch::Scheduler::advance(0);
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen, (Seen{{"\x04", "d"}, {"D", "D"}}));
}

TEST_F(EventMonitorTest, AChangedEventIsWhatTheKeyWindowGets) {
    ui::addLocalMonitor(ui::EventMask::keyDown,
                        [](ui::KeyboardEvent event) -> std::optional<ui::KeyboardEvent> {
                            if (event.characters == "a") event.characters = "z";
                            return event;
                        });
    // The next monitor sees the event as the first one passed it on.
    std::vector<std::string> second;
    ui::addLocalMonitor(ui::EventMask::keyDown,
                        [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                            second.push_back(event.characters);
                            return event;
                        });
    type("ab");
    EXPECT_EQ(second, (std::vector<std::string>{"z", "b"}));
    // The field gets "z" for the first key because the change made by the first monitor passes
    // through the second one.
    EXPECT_EQ(field->stringValue(), "zb");
}

TEST_F(EventMonitorTest, OnlyTheEventTypesOfTheMaskAreSeen) {
    struct Case {
        std::uint64_t mask;
        std::vector<EventType> seen;
    };
    // Shift down, A, Shift up: two modifier changes around one key-down.
    const Case cases[] = {
        {ui::EventMask::keyDown, {EventType::keyDown}},
        {ui::EventMask::flagsChanged, {EventType::flagsChanged, EventType::flagsChanged}},
        {0x1400, {EventType::flagsChanged, EventType::keyDown, EventType::flagsChanged}},
        {ui::EventMask::keyDown << 1, {}}, // key-up: no local monitor hears it
    };
    for (const auto& c : cases) {
        std::vector<EventType> seen;
        std::vector<std::uint64_t> flags;
        auto token = ui::addLocalMonitor(
            c.mask, [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                seen.push_back(event.type);
                // Just the shift bit is kept, since a held modifier may set further bits that this
                // test does not compare.
                flags.push_back(event.modifierFlags & platform::events::Flags::shift);
                return event;
            });
        Desktop::current().keyboard().chord({Keys::shift}, Keys::a);
        dispatch::Scheduler::advance(0.1);
        EXPECT_EQ(seen, c.seen) << "mask " << c.mask;
        if (c.mask == 0x1400) {
            EXPECT_EQ(flags, (std::vector<std::uint64_t>{platform::events::Flags::shift,
                                                         platform::events::Flags::shift, 0}))
                << "a modifier change carries the modifiers held after it";
        }
        // Without this the monitor would stay registered into the next case and write to vectors
        // that have gone out of scope.
        ui::removeLocalMonitor(token);
    }
    // Each of the four cases types one shifted A, and no callback consumed any, not even for the
    // mask that hears nothing.
    EXPECT_EQ(field->stringValue(), "AAAA") << "the key-downs that passed were typed";
}

TEST_F(EventMonitorTest, ARemovedMonitorSeesNothingMoreEvenWithinTheEventBeingHandled) {
    std::vector<std::string> journal;
    // Optional because the first callback refers to this token before the second monitor exists;
    // it is filled in below, ahead of any key.
    std::optional<ui::EventMonitorToken> second;
    auto first = ui::addLocalMonitor(ui::EventMask::keyDown,
                                     [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                                         journal.push_back("first " + event.characters);
                                         // The first removes the second while the event is on its way.
                                         if (event.characters == "b" && second)
                                             ui::removeLocalMonitor(*second);
                                         return event;
                                     });
    second = ui::addLocalMonitor(ui::EventMask::keyDown,
                                 [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
                                     journal.push_back("second " + event.characters);
                                     return std::nullopt;
                                 });
    EXPECT_EQ(ui::localMonitorCount(), 2u);
    type("ab");
    // For "a" both run and the second consumes it. For "b" the first removes the second while the
    // event is under way, so the second is skipped and the key reaches the field.
    EXPECT_EQ(journal, (std::vector<std::string>{"first a", "second a", "first b"}));
    EXPECT_EQ(field->stringValue(), "b") << "the second consumed a, and was gone for b";

    ui::removeLocalMonitor(first);
    ui::removeLocalMonitor(first); // an unknown token changes nothing
    EXPECT_EQ(ui::localMonitorCount(), 0u);
    type("c");
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(field->stringValue(), "bc");
}

TEST_F(EventMonitorTest, AMonitorCanRemoveItselfAndMonitorsGoWithTheProcess) {
    int calls = 0;
    // Captured by reference, so the callback reads the value assigned after registration. That is
    // in place in time, because no key is sent before type().
    ui::EventMonitorToken token = 0;
    token = ui::addLocalMonitor(ui::EventMask::keyDown,
                                [&](const ui::KeyboardEvent&) -> std::optional<ui::KeyboardEvent> {
                                    ++calls;
                                    // The answer given after removing itself still counts: "a" is
                                    // consumed, and "b" finds no monitor and is typed.
                                    ui::removeLocalMonitor(token);
                                    return std::nullopt;
                                });
    type("ab");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(field->stringValue(), "b");

    // This monitor is left registered on purpose, so that the reset has something to clear.
    ui::addLocalMonitor(ui::EventMask::keyDown,
                        [](const ui::KeyboardEvent&) { return std::optional<ui::KeyboardEvent>{}; });
    quorvel::test::resetProcess();
    EXPECT_EQ(ui::localMonitorCount(), 0u);
}

TEST_F(EventMonitorTest, KeysOfAnotherApplicationInFrontNeverReachTheMonitors) {
    auto& desktop = Desktop::current();
    desktop.launch("com.apple.TextEdit", "TextEdit");
    int calls = 0;
    ui::addLocalMonitor(0x1400, [&](const ui::KeyboardEvent& event) -> std::optional<ui::KeyboardEvent> {
        ++calls;
        return event;
    });
    window->close(); // the program's last window: the editor has the keyboard again
    // If the application were still active, zero calls would prove nothing about keys meant for
    // another one.
    ASSERT_FALSE(ui::Application::shared().isActive());
    type("Hi");
    EXPECT_EQ(calls, 0);
    // The text did arrive, in the other application's focused element, so the keys were not simply
    // lost.
    EXPECT_EQ(desktop.focusedElement()->text(), "Hi");
}

} // namespace
