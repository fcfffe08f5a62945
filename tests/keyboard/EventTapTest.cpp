/*
 * Sends key, mouse and marker events through the event tap on simulated time and checks which of
 * them the tap swallows, passes on or hands to its handler. A test posts or types input, calls
 * run() or wait() so that it is delivered, and then compares the handler's recorded calls, the
 * key-downs and key-ups that reached the application, and the number of matching log lines.
 * Further tests disable the tap on purpose to check when it suspends itself, when it comes back
 * and when it stays off. Settings, health flags and the voice gate are shared objects, so a test
 * sets those it depends on before it plays its keys.
 */
#include "platform/events/EventTap.hpp"
#include "keyboard/ConversionTailSpans.hpp"
#include "keyboard/InputEventOrigin.hpp"
#include "tests/keyboard/TapFixture.hpp"
#include "tests/support/CaseNames.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace ev = platform::events;
namespace Keys = platform::sim::Keys;

// Builds a key event without posting it. The tag in userData is what tells our own events from the
// user's, and modifiers exist only as the given flags: no modifier key is pressed for them.
ev::EventRef keyEvent(std::int64_t keyCode, bool down, std::int64_t userData, std::uint64_t flags = 0) {
    auto e = ev::Event::createKeyboardEvent(nullptr, static_cast<std::uint16_t>(keyCode), down);
    e->setIntegerValueField(ev::EventField::eventSourceUserData, userData);
    e->setFlags(flags);
    return e;
}

// A handler that is the layout-correction engine as far as the tap can tell.
class EngineLikeHandler : public RecordingHandler, public InlineFixHooks {
  public:
    std::vector<std::string> hooks;
    // Posts through the function it is given, not through ev::post. The Backspace carries the
    // synthetic marker, so the tap lets it by as our own event and does not offer it to the engine
    // as typing.
    void handlePauseFixMarker(const TapPostFunction& post) override {
        hooks.push_back("pauseFix");
        post(keyEvent(Keys::deleteKey, true, qvSyntheticMarker()));
    }
    void forgetInlineSwallowedKey() override { hooks.push_back("forget"); }
    void disableInlineAfterTapTimeout() override { hooks.push_back("disableInline"); }
    // Returning false tells the tap that the engine has no claim on this key-up, so it goes on to
    // the application. The call is still recorded, which lets the tests check its place among the
    // other hooks.
    bool consumeInlineSwallowedKeyUp(std::int64_t keyCode) override {
        hooks.push_back("keyUp " + std::to_string(keyCode));
        return false;
    }
};

class EventTapTest : public TapTest {};

// The first argument is the event's tag, followed by the synthetic and the pause marker. With 7,
// 7, 7 both markers match, and the pause marker has to win. A tag of 0 means real input, hence the
// checks that neither marker is 0 and that the two differ: otherwise user keys would pass for
// ours, or one marker for the other.
TEST_F(EventTapTest, OriginIsClassifiedPauseMarkerFirst) {
    EXPECT_EQ(InputEventOrigins::classify(7, 7, 7), InputEventOrigin::pauseMarker);
    EXPECT_EQ(InputEventOrigins::classify(5, 5, 7), InputEventOrigin::synthetic);
    EXPECT_EQ(InputEventOrigins::classify(0, 5, 7), InputEventOrigin::real);
    EXPECT_NE(qvSyntheticMarker(), 0);
    EXPECT_NE(qvPauseFixMarker(), 0);
    EXPECT_NE(qvSyntheticMarker(), qvPauseFixMarker());
    EXPECT_EQ(label(InputEventOrigin::pauseMarker), "маркер паузы");
}

TEST_F(EventTapTest, OwnSyntheticEventsPassUntouchedEvenWhenTheyMatchAShortcut) {
    // Control+Option+T is the translation shortcut.
    const std::uint64_t ctrlOpt = 0xC0000;
    // 0xC0000 is Control (0x40000) plus Option (0x80000), so these flags match the shortcut
    // exactly. Only the synthetic marker keeps the pair from being translated, and both halves
    // must arrive.
    ev::post(ev::EventTapLocation::hid, keyEvent(Keys::t, true, qvSyntheticMarker(), ctrlOpt));
    ev::post(ev::EventTapLocation::hid, keyEvent(Keys::t, false, qvSyntheticMarker(), ctrlOpt));
    run();
    EXPECT_TRUE(handler->calls.empty());
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::t});
    EXPECT_EQ(appKeyUps(), std::vector<std::int64_t>{Keys::t});
    // The same keys from the user do translate.
    kb().chord({Keys::control, Keys::option}, Keys::t);
    run();
    EXPECT_EQ(handler->actions(), std::vector<std::string>{"translate"});
}

TEST_F(EventTapTest, PauseFixMarkerIsSwallowedWhateverTheHandler) {
    // Key code 255 is only a carrier here; the tag decides. The key-down is dropped even though
    // the handler in place records nothing for it.
    ev::post(ev::EventTapLocation::hid, keyEvent(255, true, qvPauseFixMarker()));
    ev::post(ev::EventTapLocation::hid, keyEvent(255, false, qvPauseFixMarker()));
    run();
    EXPECT_TRUE(appKeyDowns().empty());
    EXPECT_EQ(appKeyUps(), std::vector<std::int64_t>{255}); // the key-up is ordinary input
    EXPECT_TRUE(handler->calls.empty());
}

TEST_F(EventTapTest, PauseFixMarkerGoesToTheEngineWhichPostsThroughTheProxy) {
    auto engine = std::make_shared<EngineLikeHandler>();
    // The local shared_ptr keeps the engine alive to the end of the test, where its hooks are
    // read.
    tap->handler = engine;
    ev::post(ev::EventTapLocation::hid, keyEvent(255, true, qvPauseFixMarker()));
    ev::post(ev::EventTapLocation::hid, keyEvent(255, false, qvPauseFixMarker()));
    run();
    // The marker's key-down gives "pauseFix", and its key-up is offered as an ordinary one. The
    // Backspace posted in between adds no hook, which shows that a synthetic event does not come
    // back to the engine.
    EXPECT_EQ(engine->hooks, (std::vector<std::string>{"pauseFix", "keyUp 255"}));
    // The engine's own Backspace reached the application; the marker did not.
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::deleteKey});
}

TEST_F(EventTapTest, OrdinaryKeysReachTheHandlerWithTheirCharacters) {
    // The two characters are typed 0.1 s apart, so the wait of 0.5 s covers both. The handler gets
    // the character with its case applied: key 4 arrives as "H", not "h".
    kb().type("Hi", 0.1);
    wait(0.5);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"key 4 H", "key 34 i"}));
    EXPECT_EQ(appKeyDowns(), (std::vector<std::int64_t>{Keys::h, Keys::i}));
    // A key the handler swallows never reaches the application, and its key-up is not ours to swallow.
    handler->swallowKeys = true;
    kb().tap(Keys::a);
    run();
    // The two key-downs are still those of "Hi"; the swallowed A added none, while its key-up
    // became the last one delivered.
    EXPECT_EQ(appKeyDowns().size(), 2u);
    EXPECT_EQ(appKeyUps().back(), Keys::a);
    // The matched text contains the running total, so this counts only the line that reports the
    // first fallback, not any with a higher number.
    EXPECT_EQ(logCount("chars: кэш пуст → CG-строка события (всего 1)"), 1);
}

struct Disable {
    double at;    // seconds since the test started
    bool timeout; // else user input
};

// One row of the suspension rule: a series of disables and the number of suspensions it must end
// with. A count of 0 also means that the tap must still exist afterwards.
struct StormCase {
    const char* name;
    std::vector<Disable> disables;
    int suspensions;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in place of its
// raw bytes.
void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

class StormRuleTest : public EventTapTest, public ::testing::WithParamInterface<StormCase> {};

// Every disable counts towards the three, but only a time-out can trigger the suspension.
// User-input disables at 0 and 5 s and a time-out at 30 s suspend, while five user-input disables
// do not. With time-outs at 0, 59 and 61 s the first is already 61 s old at the third, so only two
// fall within the minute.
TEST_P(StormRuleTest, SuspendsOnlyOnATimeoutThatMakesThreeInAMinute) {
    const auto& c = GetParam();
    double clock = 0;
    for (auto& d : c.disables) {
        // Times in a row count from the start, so the wait is the difference: 0, 10, 20 becomes
        // waits of 0, 10 and 10 s. Rows must therefore be in ascending order.
        wait(d.at - clock);
        clock = d.at;
        pipeline().disableTaps(d.timeout);
        run();
    }
    EXPECT_EQ(tap->suspensions(), c.suspensions);
    EXPECT_EQ(AppHealth::flags().tapSuspended, c.suspensions > 0);
    EXPECT_EQ(tap->hasTap(), c.suspensions == 0);
}

INSTANTIATE_TEST_SUITE_P(
    StormRule, StormRuleTest,
    ::testing::Values(
        StormCase{
            "user input never suspends", {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}}, 0},
        StormCase{"three time-outs within 60 s", {{0, true}, {10, true}, {20, true}}, 1},
        StormCase{"two user-input disables then a time-out", {{0, false}, {5, false}, {30, true}}, 1},
        StormCase{"spread time-outs", {{0, true}, {50, true}, {100, true}, {150, true}}, 0},
        StormCase{"two in a minute, the third too late", {{0, true}, {59, true}, {61, true}}, 0}),
    NamedCase());

TEST_F(EventTapTest, SuspensionsResumeTwiceThenStayOff) {
    int suspendedCalls = 0;
    AppHealth::flags().onTapSuspended = [&] { ++suspendedCalls; };
    // Three time-outs at one virtual instant, enough for exactly one suspension. The storms below
    // lie 301 s apart, so disables of an earlier one are outside the minute of the next.
    auto storm = [&] {
        for (int i = 0; i < 3; ++i) {
            pipeline().disableTaps(true);
            run();
        }
    };
    storm();
    EXPECT_EQ(logCount("(снятие 1 из 3)"), 1);
    EXPECT_TRUE(AppHealth::flags().tapSuspended);
    EXPECT_FALSE(AppHealth::flags().isEngineLive());
    // The tap is still off at 299 s and back at 301 s, which places the resume between the two
    // without pinning the exact moment.
    wait(299);
    EXPECT_TRUE(AppHealth::flags().tapSuspended);
    wait(2);
    EXPECT_FALSE(AppHealth::flags().tapSuspended);
    EXPECT_TRUE(AppHealth::flags().isEngineLive());
    EXPECT_EQ(logCount("tap: пауза истекла — пробую вернуть перехват"), 1);
    EXPECT_EQ(suspendedCalls, 2); // after the suspension and after the resume

    storm();
    EXPECT_EQ(logCount("(снятие 2 из 3)"), 1);
    wait(301);
    EXPECT_TRUE(tap->hasTap());

    storm();
    // The third suspension logs a different line and plans no resume: after 1000 s more, the count
    // of resume lines is still 2, from the first two suspensions.
    EXPECT_EQ(logCount("tap: снимаю перехват НАСОВСЕМ — 3 снятий за сессию"), 1);
    wait(1000);
    EXPECT_TRUE(AppHealth::flags().tapSuspended);
    EXPECT_FALSE(tap->hasTap());
    EXPECT_EQ(logCount("tap: пауза истекла"), 2);
    // Keys now go straight to the application.
    kb().tap(Keys::a);
    run();
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::a});
}

// The delayed resume checks the tapSuspended flag when it is due. If the flag is already down, it
// neither creates a tap nor logs, so it cannot interfere with whoever cleared it.
TEST_F(EventTapTest, AResumeThatFindsTheFlagClearedDoesNothing) {
    for (int i = 0; i < 3; ++i) {
        pipeline().disableTaps(true);
        run();
    }
    AppHealth::flags().tapSuspended = false; // someone else restarted the engine
    wait(301);
    EXPECT_FALSE(tap->hasTap());
    EXPECT_EQ(logCount("tap: пауза истекла"), 0);
}

TEST_F(EventTapTest, DisablesForgetSwallowedKeysAndTellTheEngine) {
    auto engine = std::make_shared<EngineLikeHandler>();
    tap->handler = engine;
    AppSettings::shared().setPlainPaste(true);
    kb().press(Keys::command);
    kb().press(Keys::shift);
    kb().press(Keys::v); // plain paste swallows the key-down and would swallow its key-up
    run();
    pipeline().disableTaps(true);
    run();
    // V is released only after the tap was disabled. Had the tap still remembered the swallowed
    // key-down, it would swallow this key-up too; its arrival in the application proves that the
    // memory was cleared.
    kb().release(Keys::v);
    run();
    EXPECT_EQ(appKeyUps(), std::vector<std::int64_t>{Keys::v});
    // Order matters: swallowed keys are forgotten first, then inline work is switched off, and
    // only the later release of V is offered as "keyUp 9".
    EXPECT_EQ(engine->hooks, (std::vector<std::string>{"forget", "disableInline", "keyUp 9"}));
    EXPECT_EQ(
        logCount(
            "tap ОТКЛЮЧЁН системой (таймаут колбэка) — включаю обратно; нажатия за этот промежуток потеряны"),
        1);
    pipeline().disableTaps(false);
    run();
    EXPECT_EQ(logCount("(ввод пользователя)"), 1);
}

struct TimestampCase {
    const char* name;
    platform::sim::TimestampUnit unit;
    const char* unitLine;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

class TimeStampsTest : public EventTapTest, public ::testing::WithParamInterface<TimestampCase> {};

// The unit is worked out from the first events and logged once, although two taps deliver four of
// them. The delay is added only afterwards, so the lag is measured with a known unit. One delayed
// tap gives two lines, for its key-down and its key-up.
TEST_P(TimeStampsTest, TheirUnitAndTheSlowEventLine) {
    const auto& c = GetParam();
    pipeline().setTimestampUnit(c.unit);
    kb().tap(Keys::a);
    kb().tap(Keys::b);
    run();
    EXPECT_EQ(logCount("tap: единицы event.timestamp определены — "), 1);
    EXPECT_EQ(logCount(std::string("определены — ") + c.unitLine + " (отношение "), 1);
    EXPECT_EQ(logCount("ввод придержан"), 0);
    // Held up for 30 ms in the system's queue.
    pipeline().setDeliveryDelay(0.03);
    kb().tap(Keys::c);
    wait(0.1);
    EXPECT_EQ(logCount("ввод придержан: реальный ввод · событие пролежало 30 мс, обработка 0.0 мс"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    TimeStamps, TimeStampsTest,
    ::testing::Values(TimestampCase{"nanoseconds", platform::sim::TimestampUnit::nanoseconds, "наносекунды"},
                      TimestampCase{"ticks", platform::sim::TimestampUnit::ticks, "тики"}),
    NamedCase());

// An event without a timestamp must not be read as ancient: even half a second in the queue gives
// no lag line and no unit line, and eventUptime falls back to the current time.
TEST_F(EventTapTest, UnstampedEventsHaveNoLagAndTheTimeOfNow) {
    pipeline().setTimestampUnit(platform::sim::TimestampUnit::zero);
    pipeline().setDeliveryDelay(0.5);
    kb().tap(Keys::a);
    wait(1);
    EXPECT_EQ(logCount("ввод придержан"), 0);
    EXPECT_EQ(logCount("единицы event.timestamp"), 0);
    ev::Event e;
    EXPECT_DOUBLE_EQ(EventTap::eventUptime(e), platform::dispatch::Clock::uptime());
}

TEST_F(EventTapTest, SlowProcessingIsLogged) {
    // Runs the loop inside the handler, so 12 ms of virtual time pass while the key-down is being
    // processed. The key-up is not slowed, hence one line.
    handler->duringKeyDown = [] { platform::dispatch::RunLoop::runFor(0.012); };
    kb().tap(Keys::a);
    run();
    EXPECT_EQ(logCount("ввод придержан: реальный ввод · событие пролежало 0 мс, обработка 12.0 мс"), 1);
}

TEST_F(EventTapTest, MouseDownResetsContextAndCancelsAnArmedGesture) {
    auto& s = AppSettings::shared();
    s.setHotkeyMode("modkey");
    s.setHotkeyKeyCode(Keys::rightCommand);
    s.setHotkeyModifiers(0x100000);
    picker.open = true;
    kb().press(Keys::rightCommand);
    run();
    // The click falls between press and release. It must disarm the gesture, reset the context and
    // close the picker, so the release that follows yields no action.
    pipeline().mouseDown();
    run();
    kb().release(Keys::rightCommand);
    run();
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"contextReset"}));
    EXPECT_FALSE(picker.open);
    // Without the click the same gesture switches.
    kb().press(Keys::rightCommand);
    kb().release(Keys::rightCommand);
    run();
    EXPECT_EQ(handler->actions(), std::vector<std::string>{"switch"});
}

TEST_F(EventTapTest, AMediaKeyDuringTheChordKeepsItFromFiring) {
    // The default main switch is the chord Shift+Option.
    kb().press(Keys::shift);
    kb().press(Keys::option);
    // Sent while both modifiers are down, so the chord is no longer made of modifiers alone. The
    // second round, without it, shows that the chord recovers for the next press.
    kb().pressMediaKey();
    kb().release(Keys::shift);
    kb().release(Keys::option);
    run();
    EXPECT_TRUE(handler->actions().empty());
    kb().press(Keys::shift);
    kb().press(Keys::option);
    kb().release(Keys::option);
    kb().release(Keys::shift);
    run();
    EXPECT_EQ(handler->actions(), std::vector<std::string>{"switch"});
}

TEST_F(EventTapTest, ExternalToggleStopsARunningDictationEvenWhenDisabled) {
    auto& s = AppSettings::shared();
    s.setVoiceEnabled(false);
    tap->toggleVoiceExternally();
    run();
    EXPECT_TRUE(handler->actions().empty());
    // Sets the gate directly, as if a dictation were running while the setting is off. Stopping
    // must still work then, or the user could not end it.
    VoiceGate::set(true);
    tap->toggleVoiceExternally();
    run();
    EXPECT_EQ(handler->actions(), std::vector<std::string>{"voiceEnd"});
    EXPECT_FALSE(VoiceGate::isActive());
    s.setVoiceEnabled(true);
    tap->toggleVoiceExternally();
    run();
    EXPECT_EQ(handler->actions().back(), "voiceBegin");
    EXPECT_TRUE(tap->isVoiceActive());
}

TEST_F(EventTapTest, TapCreationRefusedWithoutPermission) {
    platform::sim::Desktop::current().setAccessibilityTrusted(false);
    auto other = EventTap::make();
    EXPECT_FALSE(other->start());
    // Each cause of refusal is lifted before the next is tried, so the second failure comes from
    // the pipeline alone.
    platform::sim::Desktop::current().setAccessibilityTrusted(true);
    pipeline().setRefuseTapCreation(true);
    EXPECT_FALSE(other->start());
    pipeline().setRefuseTapCreation(false);
    EXPECT_TRUE(other->start());
    EXPECT_TRUE(other->start()); // a running tap is only re-enabled
}

TEST_F(EventTapTest, HandlerGoneMeansKeysPassAndActionsDoNothing) {
    // Drops the handler while the tap goes on running. The shortcut is recognised and swallowed
    // with nobody to act on it, and the plain A passes.
    handler.reset();
    kb().chord({Keys::control, Keys::option}, Keys::t);
    kb().tap(Keys::a);
    run();
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::a}); // the shortcut is still swallowed
}

TEST(ConversionTailSpans, SlownessAndItsLine) {
    struct Case {
        ConversionTailSpans spans;
        bool slow;
    };
    // Both limits are exclusive: a total of 10 is not slow and 10.01 is. A third value of 5.01 is
    // slow although the total is just 6. The total is passed in and not summed, as the second
    // row's parts add up to 5 only.
    const Case cases[] = {
        {{5, 5, 0, 0, 0, 10}, false},
        {{1, 1, 1, 1, 1, 10.01}, true},
        {{0, 0, 5.01, 0, 0, 6}, true},
        {{0, 0, 0, 0, 5.0, 5}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spans.isSlow(), c.slow);
    // Values are printed with one decimal: 0.04 becomes 0.0, 2.26 becomes 2.3 and 10.79 becomes
    // 10.8.
    ConversionTailSpans s{7.5, 0.04, 2.26, 0, 1, 10.79};
    EXPECT_EQ(s.logLine(false), "хвост конверсии медленный: путь=авто; модель=7.5 мс; статистика=0.0 мс; "
                                "раскладка=2.3 мс; колбэк=0.0 мс; звук=1.0 мс; итого=10.8 мс");
    EXPECT_NE(s.logLine(true).find("путь=хоткей;"), std::string::npos);
    EXPECT_EQ(s, (ConversionTailSpans{7.5, 0.04, 2.26, 0, 1, 10.79}));
}

} // namespace
