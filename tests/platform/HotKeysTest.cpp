/*
 * Drives global hot keys through a simulated desktop, from registration through event posting to
 * the handler call. A posted key passes the event taps and the hot-key matcher on its way to the
 * application, and handler calls wait on the main queue until the scheduler runs. Taps and
 * handlers write into one journal, so a single list shows both what happened and in which order.
 * Tests therefore post first, run the scheduler until idle, and then compare the journal.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/HotKeys.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/SystemState.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::events;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
namespace Keys = platform::sim::Keys;

constexpr std::uint32_t kF15 = 113;
// Registration and events use different bit sets for the same three modifiers. Here control
// 0x1000, option 0x800 and shift 0x200 add up to 0x1A00.
constexpr std::uint32_t kCtrlOptShift = 0x1A00;
// The same combination as event flags: shift 0x20000, control 0x40000 and option 0x80000 make
// 0xE0000.
constexpr EventFlags kCtrlOptShiftFlags = 0xE0000;
constexpr EventHotKeyID kProbeID{fourCharCode("QVRL"), 1};
constexpr EventTypeSpec kHotKeyPressed{kEventClassKeyboard, kEventHotKeyPressed};

// The flags are set explicitly after creation, so an event carries exactly the modifiers a case
// names and none taken from the keyboard's state.
EventRef keyEvent(std::uint16_t keyCode, bool down, EventFlags flags) {
    auto event = Event::createKeyboardEvent(nullptr, keyCode, down);
    event->setFlags(flags);
    return event;
}

// Shared by the tap callback, which reaches it through a raw pointer, and the hot-key handlers, so
// the order of the lines is the order of the calls.
struct Journal {
    std::vector<std::string> lines;
};

// Returning the event lets it travel on. The user pointer has to be the Journal that addTap
// passes.
EventRef journalTap(TapProxy, EventType type, const EventRef& event, void* userInfo) {
    if (type == EventType::keyDown)
        static_cast<Journal*>(userInfo)->lines.push_back(
            "tap " + std::to_string(event->integerValueField(EventField::keyboardEventKeycode)));
    return event;
}

// A null return drops the event at this tap, so later stages do not see it.
EventRef swallowTap(TapProxy, EventType, const EventRef&, void*) { return nullptr; }

class HotKeysTest : public quorvel::test::PlatformTest {
  protected:
    // Trust is granted after the base set-up and before a test adds its taps. A test that resets
    // the process has to grant it again.
    void SetUp() override {
        PlatformTest::SetUp();
        Desktop::current().setAccessibilityTrusted(true);
    }

    // The probe's hot key: a handler on the application target that counts, and ⌃⌥⇧F15.
    void installProbeHotKey() {
        // The handler returns noErr, which marks the event as handled and keeps it from handlers
        // installed earlier. It captures the fixture, so it must not run after the fixture is
        // gone.
        ASSERT_EQ(installEventHandler(
                      getApplicationEventTarget(),
                      [this](const HotKeyEvent& e) {
                          journal.lines.push_back("hot key " + std::to_string(e.hotKeyID.id));
                          return noErr;
                      },
                      1, &kHotKeyPressed, &handler),
                  noErr);
        ASSERT_EQ(registerEventHotKey(kF15, kCtrlOptShift, kProbeID, getApplicationEventTarget(), 0, &hotKey),
                  noErr);
    }

    // The tap is put at the head of its location and asks for key-down events alone, so a chord's
    // release adds no journal line. It becomes active through a source on the main run loop, and
    // the port is kept in the fixture.
    void addTap(EventTapLocation location, TapCallback callback) {
        auto port = MachPort::createTap(location, EventTapPlacement::headInsert, EventTapOptions::defaultTap,
                                        eventMaskBit(EventType::keyDown), callback, &journal);
        ASSERT_NE(port, nullptr);
        auto source = RunLoopSource::forTap(port);
        source->addToMainRunLoop();
        ports.push_back(port);
    }

    // Posts the press and the release with the same flags. Nothing is checked here; the caller
    // still has to run the scheduler before it reads the journal.
    void postChord(EventTapLocation location, EventFlags flags, std::uint16_t keyCode = kF15) {
        post(location, keyEvent(keyCode, true, flags));
        post(location, keyEvent(keyCode, false, flags));
    }

    // Counts the presses that got through to an application, which tells a swallowed key from one
    // that merely fired no hot key.
    std::size_t appKeyDowns() const {
        std::size_t n = 0;
        for (const auto& e : Desktop::current().events().delivered())
            if (e.type == EventType::keyDown) ++n;
        return n;
    }

    Journal journal;
    EventHandlerRef handler;
    EventHotKeyRef hotKey;
    // Holds the ports of the added taps for as long as a test needs them; the table test empties
    // it between cases.
    std::vector<std::shared_ptr<MachPort>> ports;
};

TEST_F(HotKeysTest, StatusesOfInstallingAndRegistering) {
    auto target = getApplicationEventTarget();
    auto counting = [](const HotKeyEvent&) { return noErr; };
    EventHandlerRef ref;
    // These four calls each spoil one argument: the target, the handler, the number of event types
    // and the result pointer. The reference must stay empty after them.
    EXPECT_EQ(installEventHandler(EventTargetRef{}, counting, 1, &kHotKeyPressed, &ref), paramErr);
    EXPECT_EQ(installEventHandler(target, nullptr, 1, &kHotKeyPressed, &ref), paramErr);
    EXPECT_EQ(installEventHandler(target, counting, 0, &kHotKeyPressed, &ref), paramErr);
    EXPECT_EQ(installEventHandler(target, counting, 1, &kHotKeyPressed, nullptr), paramErr);
    EXPECT_FALSE(ref);

    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        OSStatus status;
        const char* why;
    };
    // The rows run in order against one registry, and the second fails only because the first
    // succeeded. Three rows succeed, which is the count expected further down.
    const std::vector<Case> cases{
        {kF15, kCtrlOptShift, noErr, "a fresh combination"},
        {kF15, kCtrlOptShift, eventHotKeyExistsErr, "the same combination again"},
        {kF15, controlKey | optionKey, noErr, "the same key with other modifiers"},
        {40, kCtrlOptShift, noErr, "another key with the same modifiers"},
        {40, kCtrlOptShift | 0x400, paramErr, "Caps Lock is no hot-key modifier"},
        {200, cmdKey, paramErr, "no such key code"},
    };
    std::vector<EventHotKeyRef> refs;
    for (const auto& c : cases) {
        EventHotKeyRef out;
        EXPECT_EQ(registerEventHotKey(c.keyCode, c.modifiers, kProbeID, target, 0, &out), c.status) << c.why;
        // The output reference is filled exactly when the call succeeds, so callers can test
        // either one.
        EXPECT_EQ(static_cast<bool>(out), c.status == noErr) << c.why;
        if (out) refs.push_back(out);
    }
    EXPECT_EQ(registerEventHotKey(kF15, cmdKey, kProbeID, target, 0, nullptr), paramErr);
    // The first reference is lent as the output of a call that fails. It must come back untouched,
    // because the unregistering below still needs it.
    EXPECT_EQ(registerEventHotKey(kF15, cmdKey, kProbeID, EventTargetRef{}, 0, &refs.front()), paramErr);

    EXPECT_EQ(Desktop::current().events().hotKeys().hotKeyCount(), 3u);
    EXPECT_EQ(unregisterEventHotKey(refs.front()), noErr);
    EXPECT_EQ(unregisterEventHotKey(refs.front()), eventHotKeyInvalidErr) << "already gone";
    EventHotKeyRef again;
    EXPECT_EQ(registerEventHotKey(kF15, kCtrlOptShift, kProbeID, target, 0, &again), noErr)
        << "free again once unregistered";
    EXPECT_EQ(unregisterEventHotKey(EventHotKeyRef{}), paramErr);

    ASSERT_EQ(installEventHandler(target, counting, 1, &kHotKeyPressed, &ref), noErr);
    EXPECT_EQ(removeEventHandler(ref), noErr);
    EXPECT_EQ(removeEventHandler(ref), paramErr);
}

TEST_F(HotKeysTest, ARegisteredCombinationFiresOnTheMainQueueWhereverItEntersAndUnderSecureInput) {
    struct Case {
        const char* name;
        EventTapLocation location;
        EventFlags flags;
        bool secure;
        std::vector<std::string> expected;
    };
    // Matching looks at the four chord modifiers and wants them exact. In the fourth row 0xE0000
    // with the extra bits becomes 0xF0102 and still fires, while 0x60000 lacks option's 0x80000
    // and adding Command is one modifier too many. An event posted at the annotated session enters
    // after both the matcher and the session tap, so the journal stays empty.
    const std::vector<Case> cases{
        {"HID post", EventTapLocation::hid, kCtrlOptShiftFlags, false, {"tap 113", "hot key 1"}},
        {"session post", EventTapLocation::session, kCtrlOptShiftFlags, false, {"tap 113", "hot key 1"}},
        {"under secure input the tap is blind",
         EventTapLocation::hid,
         kCtrlOptShiftFlags,
         true,
         {"hot key 1"}},
        {"Caps Lock and device bits are ignored",
         EventTapLocation::hid,
         kCtrlOptShiftFlags | 0x10000 | 0x2 | 0x100,
         false,
         {"tap 113", "hot key 1"}},
        {"a modifier missing", EventTapLocation::hid, 0x60000, false, {"tap 113"}},
        {"a modifier too many",
         EventTapLocation::hid,
         kCtrlOptShiftFlags | Flags::command,
         false,
         {"tap 113"}},
        {"the annotated session is past the window server",
         EventTapLocation::annotatedSession,
         kCtrlOptShiftFlags,
         false,
         {}},
    };
    for (const auto& c : cases) {
        // The reset gives each case fresh state, so the trust, the hot key and the tap are set up
        // again afterwards. The journal and the ports belong to the fixture and are cleared by
        // hand.
        quorvel::test::resetProcess();
        Desktop::current().setAccessibilityTrusted(true);
        journal.lines.clear();
        ports.clear();
        installProbeHotKey();
        addTap(EventTapLocation::session, journalTap);
        // Another process holds secure input.
        if (c.secure) {
            ASSERT_TRUE(Desktop::current().systemState().addSecureInputHold(::getpid()));
        }
        postChord(c.location, c.flags);
        Scheduler::runUntilIdle();
        EXPECT_EQ(journal.lines, c.expected) << c.name;
        // One press arrives in every case, whether or not the hot key fired: firing does not
        // consume the key.
        EXPECT_EQ(appKeyDowns(), 1u) << c.name << ": the key goes on to the application";
    }
}

TEST_F(HotKeysTest, TheUsersKeyAndItsRepeatFireEachTime) {
    installProbeHotKey();
    auto& keyboard = Desktop::current().keyboard();
    keyboard.press(Keys::control);
    keyboard.press(Keys::option);
    keyboard.press(Keys::shift);
    keyboard.press(kF15);
    // The auto-repeat counts as another press of the held combination, so two lines are expected.
    // The later tap comes after the modifiers are released and adds none.
    keyboard.repeat(kF15);
    keyboard.releaseAll();
    keyboard.tap(kF15); // without the modifiers
    Scheduler::runUntilIdle();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"hot key 1", "hot key 1"}));
}

TEST_F(HotKeysTest, MatchedBeforeTheSessionTapsButAfterTheHidOnes) {
    // A session tap that swallows the key does not stop the hot key; an HID one does.
    installProbeHotKey();
    addTap(EventTapLocation::session, swallowTap);
    postChord(EventTapLocation::hid, kCtrlOptShiftFlags);
    Scheduler::runUntilIdle();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"hot key 1"}));
    EXPECT_EQ(appKeyDowns(), 0u);

    journal.lines.clear();
    // The session tap from the first half is still in place. The new tap sits ahead of the
    // matcher, so the key is gone before a combination can be recognised.
    addTap(EventTapLocation::hid, swallowTap);
    postChord(EventTapLocation::hid, kCtrlOptShiftFlags);
    Scheduler::runUntilIdle();
    EXPECT_TRUE(journal.lines.empty());
}

TEST_F(HotKeysTest, HandlersInstalledWhenTheEventIsDispatchedGetItLatestFirstUntilOneHandlesIt) {
    installProbeHotKey();
    auto target = getApplicationEventTarget();
    EventHandlerRef passing;
    // This handler is installed second and so is asked first. Returning eventNotHandledErr hands
    // the event on to the probe's handler, which gives the order passes, then hot key 1.
    ASSERT_EQ(installEventHandler(
                  target,
                  [this](const HotKeyEvent&) {
                      journal.lines.push_back("passes");
                      return eventNotHandledErr;
                  },
                  1, &kHotKeyPressed, &passing),
              noErr);
    postChord(EventTapLocation::hid, kCtrlOptShiftFlags);
    Scheduler::runUntilIdle();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"passes", "hot key 1"}));

    // Removed between the press and the dispatch: it hears nothing.
    journal.lines.clear();
    postChord(EventTapLocation::hid, kCtrlOptShiftFlags);
    // Draining moves the posted keys through the pipeline but leaves the handler call waiting on
    // the main queue. Removing the handler in that gap shows that the list of handlers is read at
    // dispatch and not at the press.
    Desktop::current().events().drain();
    ASSERT_EQ(removeEventHandler(handler), noErr);
    Scheduler::runUntilIdle();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"passes"}));

    journal.lines.clear();
    // The passing handler is still installed, so the empty journal comes from the missing
    // registration and not from a lack of listeners.
    ASSERT_EQ(unregisterEventHotKey(hotKey), noErr);
    postChord(EventTapLocation::hid, kCtrlOptShiftFlags);
    Scheduler::runUntilIdle();
    EXPECT_TRUE(journal.lines.empty()) << "unregistered";
}

} // namespace
