/*
 * Tests the simulated input pipeline from key press or post to the application. An event is
 * stamped and queued, then passes the HID taps and after them the session taps; each filtering tap
 * may pass, change or swallow it before the application gets it. The fixture's taps write to one
 * shared log, while appGot lists what was delivered, and the tests compare both after pumping the
 * scheduler. Taps need accessibility permission at creation and a run loop source to hear
 * anything. Later tests cover time stamps, modifier flags, the US layout, timed typing, global
 * mouse monitors and the time since the last input.
 */
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::events;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::AccessState;
using platform::sim::Desktop;
using platform::sim::EventPipeline;
using platform::sim::Keyboard;
using platform::sim::TimestampUnit;
namespace Keys = platform::sim::Keys;
namespace USLayout = platform::sim::USLayout;

using Lines = std::vector<std::string>;

constexpr std::uint64_t kKeyDown = eventMaskBit(EventType::keyDown);
constexpr std::uint64_t kKeyboardMask = 0x5C00; // key-down, key-up, flags-changed, system-defined
constexpr auto kSession = EventTapLocation::session;
constexpr auto kHid = EventTapLocation::hid;
constexpr auto kHead = EventTapPlacement::headInsert;
constexpr auto kTail = EventTapPlacement::tailAppend;

// Gives events a short text so that tap logs and deliveries can be compared as lists of strings.
// Types without a name here show their number, as "type 1" for a left mouse-down; system events
// leave out the key code.
std::string describe(EventType type, std::int64_t keyCode) {
    switch (type) {
    case EventType::keyDown: return "down " + std::to_string(keyCode);
    case EventType::keyUp: return "up " + std::to_string(keyCode);
    case EventType::flagsChanged: return "flags " + std::to_string(keyCode);
    case EventType::systemDefined: return "system";
    case EventType::tapDisabledByTimeout: return "disabled by timeout";
    case EventType::tapDisabledByUserInput: return "disabled by user input";
    default: return "type " + std::to_string(static_cast<std::uint32_t>(type));
    }
}

// A tap that writes "<name> <event>" to a shared log and then does what `act` says (pass by default).
struct Probe {
    std::string name;
    // Points at the fixture's log, not owned. It has to be set before an event can reach the
    // callback.
    Lines* log = nullptr;
    std::function<EventRef(TapProxy, EventType, const EventRef&)> act;
    // Holding this keeps the tap alive: resetting it removes the tap even while the source is
    // still held elsewhere.
    std::shared_ptr<MachPort> port;
    std::shared_ptr<RunLoopSource> source;
};

// userInfo is the address of the Probe, which therefore must not move while its tap exists. The
// event is logged before act runs, so the log shows it as it came in, even if act then changes or
// swallows it. Returning null swallows the event.
EventRef probeCallback(TapProxy proxy, EventType type, const EventRef& event, void* userInfo) {
    auto* probe = static_cast<Probe*>(userInfo);
    probe->log->push_back(probe->name + " " +
                          describe(type, event->integerValueField(EventField::keyboardEventKeycode)));
    return probe->act ? probe->act(proxy, type, event) : event;
}

// Builds an event without a source. The user data is a tag by which a test recognises its own
// events later.
EventRef key(std::int64_t keyCode, bool down = true, std::int64_t userData = 0) {
    auto e = Event::createKeyboardEvent(nullptr, static_cast<std::uint16_t>(keyCode), down);
    e->setIntegerValueField(EventField::eventSourceUserData, userData);
    return e;
}

class EventPipelineTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Creating a filtering tap is refused without this permission, and addTap uses filtering
        // taps by default.
        Desktop::current().setAccessibilityTrusted(true);
    }

    // A fresh machine inside one test, for tables of cases.
    void fresh() {
        // The probes go first, so that their ports are released while the desktop they belong to
        // still exists. References returned earlier by addTap are invalid after this.
        probes.clear();
        log.clear();
        quorvel::test::resetProcess();
        // The reset brings a new desktop, so the permission has to be granted again.
        Desktop::current().setAccessibilityTrusted(true);
    }

    EventPipeline& pipeline() { return Desktop::current().events(); }
    Keyboard& kb() { return Desktop::current().keyboard(); }
    void run() { Scheduler::runUntilIdle(); }

    Probe& addTap(const std::string& name, EventTapLocation location = kSession,
                  EventTapPlacement placement = kTail, std::uint64_t mask = kKeyDown,
                  EventTapOptions options = EventTapOptions::defaultTap, bool addSource = true) {
        // Appending to a deque leaves references to its elements valid. Both the reference
        // returned here and the pointer given to createTap depend on that; a vector could move the
        // probes as it grows.
        auto& probe = probes.emplace_back();
        probe.name = name;
        probe.log = &log;
        probe.port = MachPort::createTap(location, placement, options, mask, &probeCallback, &probe);
        EXPECT_TRUE(probe.port) << name;
        // After a refused creation the failure is already recorded, and the probe comes back with
        // neither port nor source.
        if (!probe.port) return probe;
        probe.source = RunLoopSource::forTap(probe.port);
        // Without this step the tap exists and counts as enabled but hears nothing.
        if (addSource) probe.source->addToMainRunLoop();
        return probe;
    }

    Lines appGot() {
        Lines out;
        for (auto& e : pipeline().delivered()) out.push_back(describe(e.type, e.keyCode));
        return out;
    }

    Lines namesInLog() {
        Lines out;
        // Takes the text up to the first space, "A down 0" becoming "A", so tap names must not
        // contain spaces.
        for (auto& line : log) out.push_back(line.substr(0, line.find(' ')));
        return out;
    }

    Lines log;
    // Declared after log and so destroyed before it: the probes hold pointers to the log.
    std::deque<Probe> probes;
};

// ---------------------------------------------------------------------------------------------
// Taps and routing

TEST_F(EventPipelineTest, TapsRunInPlacementOrderWithHidTapsBeforeSessionTaps) {
    struct Spec {
        std::string name;
        EventTapLocation location;
        EventTapPlacement placement;
    };
    struct Case {
        std::vector<Spec> taps;
        Lines order;
    };
    // A head insert goes in front of the taps already at its location, so of two such taps the
    // later one runs first: A then B at the head and C at the tail give B, A, C. Placement orders
    // taps within one location; a HID tap at the tail still runs before a session tap at the head.
    const std::vector<Case> cases = {
        {{{"A", kSession, kTail}, {"B", kSession, kTail}}, {"A", "B"}},
        {{{"A", kSession, kTail}, {"B", kSession, kHead}}, {"B", "A"}},
        {{{"A", kSession, kHead}, {"B", kSession, kHead}, {"C", kSession, kTail}}, {"B", "A", "C"}},
        {{{"S", kSession, kHead}, {"H", kHid, kTail}}, {"H", "S"}},
        {{{"H1", kHid, kTail}, {"S", kSession, kHead}, {"H2", kHid, kHead}}, {"H2", "H1", "S"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.order));
        fresh();
        for (const auto& t : c.taps) addTap(t.name, t.location, t.placement);
        kb().press(Keys::a);
        run();
        EXPECT_EQ(namesInLog(), c.order);
        EXPECT_EQ(appGot(), Lines{"down 0"});
    }
}

TEST_F(EventPipelineTest, PostLocationDecidesWhichTapsSeeTheEvent) {
    struct Case {
        EventTapLocation location;
        Lines seen;
    };
    // A post enters the chain at its own location and skips the taps before it. Posted to the
    // annotated session it passes neither kind of tap, yet the application still receives it.
    const std::vector<Case> cases = {
        {kHid, {"H down 7", "S down 7"}},
        {kSession, {"S down 7"}},
        {EventTapLocation::annotatedSession, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.location));
        fresh();
        addTap("H", kHid);
        addTap("S", kSession);
        post(c.location, key(Keys::x));
        pipeline().drain();
        EXPECT_EQ(log, c.seen);
        EXPECT_EQ(appGot(), Lines{"down 7"});
    }
}

TEST_F(EventPipelineTest, SwallowingTapHidesTheEventFromLaterTapsAndTheApplication) {
    addTap("A");
    addTap("B").act = [](TapProxy, EventType, const EventRef& e) {
        // Null swallows the A key (code 0), so C and the application see just the B key (code 11),
        // while A and B log both.
        return e->integerValueField(EventField::keyboardEventKeycode) == Keys::a ? nullptr : e;
    };
    addTap("C");
    Lines sink;
    // The sink is handed the events themselves as the application receives them; it must agree
    // with the delivered list.
    pipeline().setApplicationSink([&](const EventRef& e) {
        sink.push_back(describe(e->type(), e->integerValueField(EventField::keyboardEventKeycode)));
    });

    kb().press(Keys::a);
    kb().press(Keys::b);
    run();

    EXPECT_EQ(log, (Lines{"A down 0", "B down 0", "A down 11", "B down 11", "C down 11"}));
    EXPECT_EQ(appGot(), Lines{"down 11"});
    EXPECT_EQ(sink, Lines{"down 11"});
}

TEST_F(EventPipelineTest, WhatATapReturnsIsWhatLaterTapsAndTheApplicationGet) {
    enum class Act { replace, changeInPlace, swallow };
    struct Case {
        Act act;
        EventTapOptions options;
        std::int64_t reaching; // the key code B and the application see
        EventFlags flags;
    };
    // A filtering tap gets its way whether it returns a new event or edits the one it was given.
    // The listening rows do the same things and expect the original key with no flags, so an edit
    // made in place by a listener must not leak into the event that travels on.
    const std::vector<Case> cases = {
        {Act::replace, EventTapOptions::defaultTap, Keys::b, Flags::command},
        {Act::changeInPlace, EventTapOptions::defaultTap, Keys::b, Flags::command},
        // A listener's answer and its scribbles are ignored.
        {Act::replace, EventTapOptions::listenOnly, Keys::a, 0},
        {Act::changeInPlace, EventTapOptions::listenOnly, Keys::a, 0},
        {Act::swallow, EventTapOptions::listenOnly, Keys::a, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.act) << " " << static_cast<int>(c.options));
        fresh();
        addTap("A", kSession, kTail, kKeyDown, c.options).act = [act = c.act](TapProxy, EventType,
                                                                              const EventRef& e) -> EventRef {
            switch (act) {
            case Act::replace: {
                auto other = key(Keys::b);
                other->setFlags(Flags::command);
                return other;
            }
            case Act::changeInPlace:
                e->setIntegerValueField(EventField::keyboardEventKeycode, Keys::b);
                e->setFlags(Flags::command);
                return e;
            case Act::swallow: return nullptr;
            }
            return e;
        };
        addTap("B");
        kb().press(Keys::a);
        run();
        // A logs key 0 in all cases because the probe writes its line before act changes anything.
        EXPECT_EQ(log, (Lines{"A down 0", "B " + describe(EventType::keyDown, c.reaching)}));
        auto got = pipeline().delivered();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].keyCode, c.reaching);
        EXPECT_EQ(got[0].flags, c.flags);
    }
}

TEST_F(EventPipelineTest, HidPostFromACallbackComesBackThroughEveryTapBehindQueuedKeys) {
    addTap("H", kHid);
    addTap("own").act = [](TapProxy, EventType, const EventRef& e) {
        // User data 7 marks the event this tap posted, so it is recognised when it comes round and
        // not answered with another post.
        bool ours = e->integerValueField(EventField::eventSourceUserData) == 7;
        if (!ours && e->integerValueField(EventField::keyboardEventKeycode) == Keys::a)
            post(kHid, key(Keys::z, true, 7));
        return e;
    };
    kb().press(Keys::a);
    kb().press(Keys::b);
    run();

    // The posted Z (code 6) queues behind the B key pressed earlier and starts again at the HID
    // tap, ahead of the tap that posted it.
    EXPECT_EQ(log, (Lines{"H down 0", "own down 0", "H down 11", "own down 11", "H down 6", "own down 6"}));
    EXPECT_EQ(appGot(), (Lines{"down 0", "down 11", "down 6"}));
}

TEST_F(EventPipelineTest, ProxyPostContinuesAfterThePostingTapAndReachesTheAppFirst) {
    struct Case {
        bool postingTapSwallows;
        Lines taps;
        Lines app;
    };
    // An event posted through the proxy is handled at once, inside the callback, and starts with
    // the tap after B. C and the application therefore get 6 before the original 0, and H, A and B
    // do not see it. Swallowing the original afterwards does not take the posted event back.
    const std::vector<Case> cases = {
        {false, {"H down 0", "A down 0", "B down 0", "C down 6", "C down 0"}, {"down 6", "down 0"}},
        {true, {"H down 0", "A down 0", "B down 0", "C down 6"}, {"down 6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.postingTapSwallows);
        fresh();
        addTap("H", kHid);
        addTap("A");
        addTap("B").act = [swallow = c.postingTapSwallows](TapProxy proxy, EventType, const EventRef& e) {
            tapPostEvent(proxy, key(Keys::z));
            return swallow ? nullptr : e;
        };
        addTap("C");
        kb().press(Keys::a);
        run();
        EXPECT_EQ(log, c.taps);
        EXPECT_EQ(appGot(), c.app);
    }
}

TEST_F(EventPipelineTest, ProxyKeptPastItsCallbackStillPostsAfterItsTap) {
    TapProxy kept = nullptr;
    addTap("A");
    addTap("B").act = [&](TapProxy proxy, EventType, const EventRef& e) {
        // The proxy is kept beyond the callback to check that it still stands for this tap's place
        // in the chain.
        kept = proxy;
        return e;
    };
    addTap("C");
    kb().press(Keys::a);
    run();
    // Clears what the first key left behind, so that the checks below concern just the kept
    // proxy's post.
    log.clear();
    pipeline().clearDelivered();

    ASSERT_NE(kept, nullptr);
    tapPostEvent(kept, key(Keys::z));
    run();
    EXPECT_EQ(log, Lines{"C down 6"});
    EXPECT_EQ(appGot(), Lines{"down 6"});
}

TEST_F(EventPipelineTest, SecureInputHidesKeysFromTapsButNotFlagsAndTheAppStillGetsThem) {
    addTap("T", kSession, kTail, kKeyboardMask);
    pipeline().setSecureInput(true);
    // The chord makes four events: shift down, A down, A up, shift up. Under secure input the tap
    // hears the two modifier changes, while the application receives all four.
    kb().chord({Keys::shift}, Keys::a);
    run();
    EXPECT_EQ(log, (Lines{"T flags 56", "T flags 56"}));
    EXPECT_EQ(appGot(), (Lines{"flags 56", "down 0", "up 0", "flags 56"}));

    pipeline().setSecureInput(false);
    kb().tap(Keys::b);
    run();
    // The log was not cleared, so its first two lines are from the secure phase; the B key shows
    // that the tap hears keys again.
    EXPECT_EQ(log, (Lines{"T flags 56", "T flags 56", "T down 11", "T up 11"}));
}

TEST_F(EventPipelineTest, DisabledOrInvalidatedTapSeesNothing) {
    struct Case {
        bool invalidate;
        Lines afterReenable;
    };
    // Disabling can be undone: the tap stays in the pipeline and hears the B key once enabled.
    // Invalidating is final: the tap no longer counts, and enable(true) has no effect.
    for (const auto& c : std::vector<Case>{{false, {"T down 11"}}, {true, {}}}) {
        SCOPED_TRACE(c.invalidate);
        fresh();
        auto& t = addTap("T");
        if (c.invalidate)
            t.port->invalidate();
        else
            t.port->enable(false);
        EXPECT_FALSE(t.port->isEnabled());
        EXPECT_EQ(t.port->isValid(), !c.invalidate);
        EXPECT_EQ(pipeline().tapCount(), c.invalidate ? 0u : 1u);
        kb().press(Keys::a);
        run();
        EXPECT_TRUE(log.empty());

        t.port->enable(true);
        EXPECT_EQ(t.port->isEnabled(), !c.invalidate);
        kb().press(Keys::b);
        run();
        EXPECT_EQ(log, c.afterReenable);
        // The application gets both keys in either case, since a silent tap does not hold events
        // back.
        EXPECT_EQ(appGot(), (Lines{"down 0", "down 11"}));
    }
}

TEST_F(EventPipelineTest, SystemDisablingTellsEachListeningTapAndSilencesIt) {
    struct Case {
        bool byTimeout;
        std::string note;
    };
    for (const auto& c :
         std::vector<Case>{{true, "disabled by timeout"}, {false, "disabled by user input"}}) {
        SCOPED_TRACE(c.note);
        fresh();
        auto& a = addTap("A");
        a.act = [](TapProxy, EventType, const EventRef&) { return nullptr; }; // ignored for the notice
        // Having no source in the run loop, this tap is not listening and gets no notice, just
        // like the one switched off below.
        addTap("unsourced", kSession, kTail, kKeyDown, EventTapOptions::defaultTap, false);
        auto& off = addTap("off");
        off.port->enable(false);
        // Added last but told first, as the notice follows the order of the taps and HID comes
        // before session.
        auto& l = addTap("L", kHid, kTail, kKeyDown, EventTapOptions::listenOnly);

        // The log is checked without pumping the scheduler, because the notice is sent during this
        // call.
        pipeline().disableTaps(c.byTimeout);
        // Told at once, whatever the mask, with an event of the notice's own type.
        EXPECT_EQ(log, (Lines{"L " + c.note, "A " + c.note}));
        EXPECT_FALSE(a.port->isEnabled());
        EXPECT_FALSE(l.port->isEnabled());

        log.clear();
        kb().press(Keys::a);
        run();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(appGot(), Lines{"down 0"});

        // Enabling one tap leaves the others as they were, so L stays silent for the next key.
        a.port->enable(true);
        kb().press(Keys::b);
        run();
        EXPECT_EQ(log, Lines{"A down 11"});
    }
}

TEST_F(EventPipelineTest, TapThatReenablesItselfOnTheNoticeKeepsSeeing) {
    auto& t = addTap("T");
    t.act = [&t](TapProxy, EventType type, const EventRef& e) -> EventRef {
        // This lasts because the tap is already disabled when the notice arrives. If the disabling
        // came after the notice, it would undo the call and the next key would not be logged.
        if (type == EventType::tapDisabledByTimeout) t.port->enable(true);
        return e;
    };
    pipeline().disableTaps(true);
    kb().press(Keys::a);
    run();
    EXPECT_EQ(log, (Lines{"T disabled by timeout", "T down 0"}));
}

TEST_F(EventPipelineTest, DisablingFromInsideACallbackTellsTheTapAfterItReturns) {
    int depth = 0, deepest = 0;
    addTap("T").act = [&](TapProxy, EventType type, const EventRef& e) -> EventRef {
        // Counts how deeply the callback is nested. A notice sent from within the key's own
        // callback would raise the maximum to 2.
        deepest = std::max(deepest, ++depth);
        if (type == EventType::keyDown) pipeline().disableTaps(true);
        --depth;
        return e;
    };
    kb().press(Keys::a);
    kb().press(Keys::b);
    run();
    // The notice follows once the callback has returned, and by the second key the tap is off, so
    // just the application gets that one.
    EXPECT_EQ(log, (Lines{"T down 0", "T disabled by timeout"}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(appGot(), (Lines{"down 0", "down 11"}));
}

TEST_F(EventPipelineTest, TapCreationNeedsThePermissionsAndHeedsTheKnob) {
    struct Case {
        bool trusted;
        AccessState inputMonitoring;
        EventTapOptions options;
        bool refuseKnob;
        bool created;
    };
    const auto filter = EventTapOptions::defaultTap, listen = EventTapOptions::listenOnly;
    // A filtering tap needs accessibility; granted input monitoring does not replace it. For a
    // listening tap either of the two is enough, so it is created with accessibility even where
    // input monitoring is denied. The knob refuses both kinds whatever the permissions are.
    const std::vector<Case> cases = {
        {true, AccessState::undetermined, filter, false, true},
        {false, AccessState::undetermined, filter, false, false},
        {false, AccessState::granted, filter, false, false},
        {false, AccessState::granted, listen, false, true},
        {false, AccessState::denied, listen, false, false},
        {true, AccessState::denied, listen, false, true},
        {true, AccessState::granted, filter, true, false},
        {true, AccessState::granted, listen, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.trusted << " " << static_cast<int>(c.inputMonitoring) << " "
                                          << static_cast<int>(c.options) << " " << c.refuseKnob);
        // This grants accessibility, so the case's own value has to be set after it.
        fresh();
        Desktop::current().setAccessibilityTrusted(c.trusted);
        Desktop::current().setInputMonitoring(c.inputMonitoring);
        pipeline().setRefuseTapCreation(c.refuseKnob);
        // The null userInfo does no harm because no event is sent here; probeCallback would
        // dereference it.
        auto port = MachPort::createTap(kSession, kHead, c.options, kKeyDown, &probeCallback, nullptr);
        EXPECT_EQ(port != nullptr, c.created);
        EXPECT_EQ(pipeline().tapCount(), c.created ? 1u : 0u);
    }
}

TEST_F(EventPipelineTest, TapSeesEventsOnlyWhileItsRunLoopSourceIsAdded) {
    auto& t = addTap("T", kSession, kTail, kKeyDown, EventTapOptions::defaultTap, false);
    // Enabled and hearing events are separate states: the port is on, but with no source in the
    // run loop the key passes it by.
    EXPECT_TRUE(t.port->isEnabled());
    EXPECT_FALSE(t.source->isAdded());
    kb().press(Keys::a);
    run();
    EXPECT_TRUE(log.empty());

    t.source->addToMainRunLoop();
    kb().press(Keys::b);
    run();
    t.source->removeFromMainRunLoop();
    EXPECT_FALSE(t.source->isAdded());
    kb().press(Keys::c);
    run();
    // Just the B key fell between adding and removing the source; A came before and C after.
    EXPECT_EQ(log, Lines{"T down 11"});
    EXPECT_EQ(appGot(), (Lines{"down 0", "down 11", "down 8"}));
}

TEST_F(EventPipelineTest, DestroyedTapIsNeverCalled) {
    auto& gone = addTap("gone");
    // Inserted at the head so that it runs before victim and can destroy it while the same event
    // is still on its way there.
    auto& killer = addTap("killer", kSession, kHead);
    auto& victim = addTap("victim");
    killer.act = [&victim](TapProxy, EventType, const EventRef& e) {
        victim.port.reset(); // dies while the event is on its way
        return e;
    };
    // A copy of the pointer, so that the source can still be asked after its port has gone:
    // destroying the port also takes the source out of the run loop.
    auto goneSource = gone.source;
    gone.port.reset();
    EXPECT_FALSE(goneSource->isAdded());

    kb().press(Keys::a);
    run();
    EXPECT_EQ(log, Lines{"killer down 0"});
    EXPECT_EQ(pipeline().tapCount(), 1u);
    EXPECT_EQ(appGot(), Lines{"down 0"});
}

TEST_F(EventPipelineTest, TapsAndQueuedEventsOfAReplacedDesktopAreDropped) {
    auto& old = addTap("old");
    kb().press(Keys::a); // queued, never pumped
    Desktop::reset();
    Desktop::current().setAccessibilityTrusted(true);
    // The key queued on the old desktop must vanish here rather than turn up on the new one; the
    // final list has no "down 0".
    run();
    Desktop::current().keyboard().press(Keys::b);
    // A post finds the desktop that is current at this moment, and so arrives along with the key
    // pressed on it.
    post(kHid, key(Keys::c));
    run();

    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(old.port->isValid()); // the tap itself lives on; only the new desktop lacks it
    EXPECT_EQ(pipeline().tapCount(), 0u);
    EXPECT_EQ(appGot(), (Lines{"down 11", "down 8"}));
}

TEST_F(EventPipelineTest, MaskSelectsTheEventTypesATapSees) {
    struct Case {
        std::uint64_t mask;
        Lines seen;
    };
    const std::vector<Case> cases = {
        {eventMaskBit(EventType::keyDown), {"T down 0"}},
        {eventMaskBit(EventType::keyUp), {"T up 0"}},
        {eventMaskBit(EventType::flagsChanged), {"T flags 56", "T flags 56"}},
        {eventMaskBit(EventType::systemDefined), {"T system"}},
        {eventMaskBit(EventType::leftMouseDown), {"T type 1"}},
        {kKeyboardMask, {"T flags 56", "T down 0", "T up 0", "T flags 56", "T system"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        fresh();
        addTap("T", kSession, kTail, c.mask);
        // Together with the media key and the mouse-down this makes six events: two modifier
        // changes, A down and up, one system event and one mouse event. The application receives
        // all six whatever the tap's mask lets through, even with the empty mask.
        kb().chord({Keys::shift}, Keys::a);
        kb().pressMediaKey();
        pipeline().mouseDown(EventType::leftMouseDown);
        run();
        EXPECT_EQ(log, c.seen);
        EXPECT_EQ(appGot().size(), 6u);
    }
}

// ---------------------------------------------------------------------------------------------
// Events and time stamps

TEST_F(EventPipelineTest, EventCreationFillsTheFieldsAndFailsWithTheKnob) {
    // While the knob is on, both factory functions return null, which callers have to check before
    // using the event.
    pipeline().setFailEventCreation(true);
    EXPECT_EQ(Event::createKeyboardEvent(nullptr, Keys::a, true), nullptr);
    EXPECT_EQ(Event::create(EventType::flagsChanged), nullptr);
    pipeline().setFailEventCreation(false);

    auto source = EventSource::create(EventSourceStateID::privateState);
    // Events made with this source take over its user data, as the key-up below shows; an event
    // made without a source carries 0.
    source->setUserData(0x51564c);
    auto up = Event::createKeyboardEvent(source, Keys::v, false);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->type(), EventType::keyUp);
    EXPECT_EQ(up->integerValueField(EventField::keyboardEventKeycode), Keys::v);
    EXPECT_EQ(up->integerValueField(EventField::eventSourceUserData), 0x51564c);
    EXPECT_EQ(up->integerValueField(EventField::eventSourceStateID), -1);
    EXPECT_EQ(up->flags(), 0u);

    auto down = Event::createKeyboardEvent(nullptr, Keys::v, true);
    EXPECT_EQ(down->type(), EventType::keyDown);
    EXPECT_EQ(down->integerValueField(EventField::eventSourceUserData), 0);
    EXPECT_EQ(Event::create(EventType::systemDefined)->type(), EventType::systemDefined);

    const auto unknown = static_cast<EventField>(99);
    // Writing to a field the event does not know is ignored, and reading it gives 0.
    down->setIntegerValueField(unknown, 5);
    EXPECT_EQ(down->integerValueField(unknown), 0);

    // Lengths count UTF-16 units. The emoji takes two of them, so the text has 8, and a limit of 7
    // cuts the pair and leaves the lone first half 0xD83D.
    down->keyboardSetUnicodeString(u"h\u00e9llo \U0001F600");
    EXPECT_EQ(down->keyboardUnicodeString(3), u"h\u00e9l");
    EXPECT_EQ(down->keyboardUnicodeString(7), u"h\u00e9llo \xD83D");
    EXPECT_EQ(down->keyboardUnicodeString(), u"h\u00e9llo \U0001F600");
}

TEST_F(EventPipelineTest, HostClockTicksDifferFromNanosecondsByTheTimebase) {
    // Moves the clock well away from zero, where ticks and nanoseconds would be equal.
    Scheduler::advance(12.345);
    auto tb = machTimebase();
    // One tick is 125/3, about 41.7 ns, so 12.345 s is 296,280,000 ticks. Converting back can miss
    // the nanoseconds by up to one tick of rounding, hence the tolerance of 42.
    EXPECT_EQ(tb.numer, 125u);
    EXPECT_EQ(tb.denom, 3u);
    std::uint64_t ticks = machAbsoluteTime(), nanos = Clock::uptimeNanos();
    EXPECT_NE(ticks, nanos);
    EXPECT_NEAR(static_cast<double>(ticks) * tb.numer / tb.denom, static_cast<double>(nanos), 42.0);
}

TEST_F(EventPipelineTest, TimeStampsFollowTheDesktopUnit) {
    struct Case {
        TimestampUnit unit;
        // A function rather than a value, because the clock has to be read after the case has
        // advanced it.
        std::function<std::uint64_t()> expected;
    };
    const std::vector<Case> cases = {
        {TimestampUnit::nanoseconds, [] { return Clock::uptimeNanos(); }},
        {TimestampUnit::ticks, [] { return machAbsoluteTime(); }},
        {TimestampUnit::zero, [] { return std::uint64_t{0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        fresh();
        std::vector<std::uint64_t> stamps;
        addTap("T").act = [&](TapProxy, EventType, const EventRef& e) {
            stamps.push_back(e->timestamp());
            return e;
        };
        Scheduler::advance(3.5);
        pipeline().setTimestampUnit(c.unit);
        // Virtual time stands still until the scheduler moves it, so the stamps below can be
        // compared for equality with this reading.
        const std::uint64_t now = c.expected();
        EXPECT_EQ(pipeline().stampNow(), now);
        EXPECT_EQ(Event::createKeyboardEvent(nullptr, Keys::a, true)->timestamp(), now);
        kb().press(Keys::a);
        Scheduler::advance(1);
        // The key is handled while the clock is being advanced, yet its stamp is the moment of the
        // press.
        EXPECT_EQ(stamps, std::vector<std::uint64_t>{now});
    }
}

TEST_F(EventPipelineTest, DeliveryDelayMakesEventsArriveLaterThanTheirStamps) {
    std::vector<double> lagSeconds;
    addTap("T").act = [&](TapProxy, EventType, const EventRef& e) {
        lagSeconds.push_back(static_cast<double>(Clock::uptimeNanos() - e->timestamp()) / 1e9);
        return e;
    };
    pipeline().setDeliveryDelay(0.25);
    kb().press(Keys::a);
    Scheduler::advance(0.1);
    kb().press(Keys::b);
    // A was pressed at 0 s and B at 0.1 s, so they are due at 0.25 and 0.35 s. The checks fall at
    // 0.249 s with nothing yet, at 0.251 s with A, and at 0.351 s with both.
    Scheduler::advance(0.149);
    EXPECT_TRUE(log.empty());
    Scheduler::advance(0.002);
    EXPECT_EQ(log, Lines{"T down 0"});
    Scheduler::advance(0.1);
    EXPECT_EQ(log, (Lines{"T down 0", "T down 11"}));
    ASSERT_EQ(lagSeconds.size(), 2u);
    EXPECT_NEAR(lagSeconds[0], 0.25, 0.002);
    EXPECT_NEAR(lagSeconds[1], 0.25, 0.002);
}

TEST_F(EventPipelineTest, PostsFromOtherThreadsAllArriveInEachThreadsOrder) {
    constexpr int kThreads = 4, kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The user data packs thread and position: post 49 of thread 3 carries 3049, which the
            // checks split again with / 1000 and % 1000. This holds for up to 1000 posts per
            // thread.
            for (int i = 0; i < kPerThread; ++i) post(kHid, key(Keys::a, true, t * 1000 + i));
        });
    // Once the threads have ended all posts are queued, so a single run must deliver the full 200.
    for (auto& th : threads) th.join();
    run();
    auto got = pipeline().delivered();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<std::int64_t> last(kThreads, -1);
    for (auto& e : got) {
        auto t = e.userData / 1000;
        // Threads may interleave freely, but within one thread the positions must rise. Starting
        // from -1 lets position 0 pass.
        EXPECT_GT(e.userData % 1000, last[t]);
        last[t] = e.userData % 1000;
    }
}

// ---------------------------------------------------------------------------------------------
// The keyboard

TEST_F(EventPipelineTest, HeldFlagsTellLeftAndRightModifiersApart) {
    struct Step {
        bool press;
        std::int64_t keyCode;
        EventFlags flags;
    };
    // Each kind of modifier has one high bit for either side and a low bit for each side. Left
    // shift gives 0x20000 + 0x2, and right shift adds 0x4. Releasing the left one removes 0x2
    // alone, as the high bit stays while the other side is held; releasing the right one later
    // clears 0x20004 together.
    const std::vector<Step> steps = {
        {true, Keys::shift, 0x20002},          {true, Keys::rightShift, 0x20006},
        {false, Keys::shift, 0x20004},         {true, Keys::command, 0x12000C},
        {true, Keys::rightOption, 0x1A004C},   {false, Keys::rightShift, 0x180048},
        {true, Keys::control, 0x1C0049},       {true, Keys::rightControl, 0x1C2049},
        {false, Keys::control, 0x1C2048},      {true, Keys::function, 0x9C2048},
        {true, Keys::rightCommand, 0x9C2058},  {false, Keys::command, 0x9C2050},
        {false, Keys::rightCommand, 0x8C2040},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << (s.press ? "press " : "release ") << s.keyCode);
        s.press ? kb().press(s.keyCode) : kb().release(s.keyCode);
        run();
        EXPECT_EQ(kb().heldFlags(), s.flags);
        // The state query must agree with the keyboard's own account, without needing an event in
        // hand.
        EXPECT_EQ(flagsState(EventSourceStateID::hidSystemState), s.flags);
        auto got = pipeline().delivered();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().type, EventType::flagsChanged);
        EXPECT_EQ(got.back().keyCode, s.keyCode);
        EXPECT_EQ(got.back().flags, s.flags);
    }
    EXPECT_EQ(pipeline().delivered().size(), steps.size());

    kb().tap(Keys::a);
    run();
    auto got = pipeline().delivered();
    EXPECT_EQ(got.back().type, EventType::keyUp);
    // An ordinary key carries the modifiers still held from the last step: function, right control
    // and right option.
    EXPECT_EQ(got.back().flags, 0x8C2040u);
}

TEST_F(EventPipelineTest, CapsLockTogglesAlphaShiftOnEachPress) {
    kb().press(Keys::capsLock);
    EXPECT_EQ(kb().heldFlags(), Flags::alphaShift);
    // The release changes nothing, and the list below also shows no event for it; the next press
    // is what switches the flag off.
    kb().release(Keys::capsLock);
    EXPECT_EQ(kb().heldFlags(), Flags::alphaShift);
    kb().tap(Keys::a);
    kb().tap(Keys::one);
    kb().tap(Keys::capsLock);
    EXPECT_EQ(kb().heldFlags(), 0u);
    kb().tap(Keys::a);
    run();

    auto got = pipeline().delivered();
    std::vector<std::pair<std::string, EventFlags>> seen;
    for (auto& e : got)
        if (e.type != EventType::keyUp) seen.emplace_back(describe(e.type, e.keyCode), e.flags);
    const std::vector<std::pair<std::string, EventFlags>> expected = {
        {"flags 57", Flags::alphaShift},
        {"down 0", Flags::alphaShift},
        {"down 18", Flags::alphaShift},
        {"flags 57", 0},
        {"down 0", 0},
    };
    EXPECT_EQ(seen, expected);
    // The indices count all delivered events, key-ups included: 0 is caps lock, 1 and 2 are the A
    // key, 3 and 4 the digit. Caps lock raises the letter but leaves the digit as "1".
    EXPECT_EQ(got[1].characters, u"A");
    EXPECT_EQ(got[3].characters, u"1");
    EXPECT_EQ(got.back().characters, u"a");
}

TEST_F(EventPipelineTest, KeyCharactersFollowTheHeldModifiersAsTheUSLayoutHasThem) {
    struct Case {
        std::int64_t keyCode;
        EventFlags flags;
        std::u16string characters;
    };
    const EventFlags shift = Flags::shift | Flags::deviceLeftShift;
    // Shift picks the upper character, also together with command. Command or control alone leave
    // the letter as it is, so C with control is "c" and not a control character. Keys that type
    // nothing, such as an arrow, give an empty string.
    const std::vector<Case> cases = {
        {Keys::a, 0, u"a"},
        {Keys::a, shift, u"A"},
        {Keys::one, shift, u"!"},
        {Keys::slash, shift, u"?"},
        {Keys::grave, 0, u"`"},
        {Keys::quote, shift, u"\""},
        {Keys::space, shift, u" "},
        {Keys::returnKey, 0, u"\r"},
        {Keys::tab, 0, u"\t"},
        {Keys::deleteKey, 0, u"\b"},
        {Keys::escape, 0, u"\x1b"},
        {Keys::c, Flags::command | Flags::deviceLeftCommand, u"c"},
        {Keys::c, Flags::control | Flags::deviceLeftControl, u"c"},
        {Keys::four, Flags::command | shift, u"$"},
        {Keys::one, Flags::alphaShift, u"1"},
        {Keys::leftArrow, 0, u""},
        {Keys::section, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.keyCode << " " << c.flags);
        EXPECT_EQ(USLayout::characters(c.keyCode, c.flags), c.characters);
    }

    kb().chord({Keys::command}, Keys::c);
    // Set after the chord but before anything is delivered. The chord's key-down still carries "c"
    // below, so the characters are fixed when the key is pressed, and just the later repeat asks
    // the new source.
    kb().setCharacterSource([](std::int64_t, EventFlags) { return std::u16string(u"\u0441"); });
    kb().repeat(Keys::c);
    run();
    auto got = pipeline().delivered();
    // Four events come from the command chord and the fifth is the repeated key-down.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1].type, EventType::keyDown);
    EXPECT_EQ(got[1].flags, Flags::command | Flags::deviceLeftCommand);
    EXPECT_EQ(got[1].characters, u"c");
    EXPECT_FALSE(got[1].autorepeat);
    EXPECT_EQ(got[1].userData, 0);
    EXPECT_EQ(got[4].characters, u"\u0441");
    EXPECT_TRUE(got[4].autorepeat);
}

TEST_F(EventPipelineTest, USLayoutFindsTheKeyOfEveryCharacterItTypes) {
    // Goes there and back over printable ASCII: the key and shift state found for a character must
    // type that same character. The general shift flag is enough, without the bit for a side.
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        SCOPED_TRACE(static_cast<char>(c));
        auto found = USLayout::keyFor(c);
        ASSERT_TRUE(found);
        EventFlags flags = found->second ? Flags::shift : 0;
        EXPECT_EQ(USLayout::characters(found->first, flags), std::u16string(1, static_cast<char16_t>(c)));
    }
    struct Case {
        char32_t c;
        std::optional<std::pair<std::int64_t, bool>> key;
    };
    // Line feed and carriage return share the return key, a capital needs shift, and characters
    // outside the layout have no key at all.
    const std::vector<Case> cases = {
        {U'\n', std::pair{Keys::returnKey, false}},
        {U'\r', std::pair{Keys::returnKey, false}},
        {U'\t', std::pair{Keys::tab, false}},
        {U'\b', std::pair{Keys::deleteKey, false}},
        {U'\x1b', std::pair{Keys::escape, false}},
        {U'Q', std::pair{Keys::q, true}},
        {U'\u00e9', std::nullopt},
        {U'\u044f', std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(USLayout::keyFor(c.c), c.key);
    }
}

TEST_F(EventPipelineTest, TypedTextPressesTheKeysOneByOneOnVirtualTimeWithShiftWhereNeeded) {
    kb().type("Hi!\n", 0.5);
    struct Step {
        double advance;
        Lines app; // everything the application received so far
    };
    // Advances add up to 0, 0.25, 0.5, 1 and 1.5 s. Characters are due every 0.5 s from time 0, so
    // the second step brings nothing new. H and ! are wrapped in their own shift press and
    // release.
    const std::vector<Step> steps = {
        {0, {"flags 56", "down 4", "up 4", "flags 56"}},
        {0.25, {"flags 56", "down 4", "up 4", "flags 56"}},
        {0.25, {"flags 56", "down 4", "up 4", "flags 56", "down 34", "up 34"}},
        {0.5,
         {"flags 56", "down 4", "up 4", "flags 56", "down 34", "up 34", "flags 56", "down 18", "up 18",
          "flags 56"}},
        {0.5,
         {"flags 56", "down 4", "up 4", "flags 56", "down 34", "up 34", "flags 56", "down 18", "up 18",
          "flags 56", "down 36", "up 36"}},
    };
    for (const auto& s : steps) {
        Scheduler::advance(s.advance);
        EXPECT_EQ(appGot(), s.app);
    }
    std::u16string typed;
    std::vector<EventFlags> downFlags;
    for (auto& e : pipeline().delivered())
        if (e.type == EventType::keyDown) {
            typed += e.characters;
            downFlags.push_back(e.flags);
        }
    // The line feed went out as the return key, which types a carriage return.
    EXPECT_EQ(typed, u"Hi!\r");
    const EventFlags shift = Flags::shift | Flags::deviceLeftShift;
    EXPECT_EQ(downFlags, (std::vector<EventFlags>{shift, 0, shift, 0}));
    EXPECT_EQ(kb().heldFlags(), 0u);
}

TEST_F(EventPipelineTest, TypingStopsWithTheDesktopItWasMeantFor) {
    kb().type("abc", 0.1);
    // Types the first character on the old desktop; the other two are still scheduled, for 0.1 and
    // 0.2 s, when it is replaced.
    Scheduler::advance(0);
    Desktop::reset();
    Scheduler::advance(1);
    EXPECT_TRUE(pipeline().delivered().empty());
}

// ---------------------------------------------------------------------------------------------
// Mouse monitors and user input

TEST_F(EventPipelineTest, GlobalMonitorsHearMouseDownsOfTheirMaskAndInputIsNoted) {
    std::vector<std::pair<EventType, double>> heard;
    auto token =
        addGlobalMonitor(eventMaskBit(EventType::leftMouseDown) | eventMaskBit(EventType::rightMouseDown),
                         [&](const MouseEvent& e) { heard.emplace_back(e.type, e.timestamp); });
    ASSERT_TRUE(token);

    Scheduler::advance(5);
    EXPECT_NEAR(secondsSinceLastEventType(EventSourceStateID::combinedSessionState, kAnyInputEventType), 5,
                1e-9);
    // Noted before the click, because the monitor must report the time of the press and not the
    // time its callback ran.
    double pressedAt = Clock::uptime();
    pipeline().mouseDown(EventType::leftMouseDown);
    EXPECT_EQ(secondsSinceLastEventType(EventSourceStateID::combinedSessionState, kAnyInputEventType), 0);
    // The middle button is not in the mask, so the monitor must not hear it.
    pipeline().mouseDown(EventType::otherMouseDown);
    Scheduler::advance(1);
    pipeline().mouseDown(EventType::rightMouseDown);
    run();
    EXPECT_EQ(heard, (std::vector<std::pair<EventType, double>>{{EventType::leftMouseDown, pressedAt},
                                                                {EventType::rightMouseDown, pressedAt + 1}}));

    removeMonitor(*token);
    pipeline().mouseDown(EventType::leftMouseDown);
    run();
    // A removed monitor hears no further click, so the count stays at the two heard before.
    EXPECT_EQ(heard.size(), 2u);

    Scheduler::advance(3);
    kb().tap(Keys::a);
    // Read without pumping the scheduler: the press itself counts as input, not its later
    // delivery.
    EXPECT_EQ(secondsSinceLastEventType(EventSourceStateID::hidSystemState, kAnyInputEventType), 0);
    Scheduler::advance(2);
    post(kHid, key(Keys::b)); // a program's post is not the user's input
    run();
    EXPECT_NEAR(secondsSinceLastEventType(EventSourceStateID::hidSystemState, kAnyInputEventType), 2, 1e-9);
}

} // namespace
