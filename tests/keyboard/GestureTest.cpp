// Modifier gestures as one table: settings, a sequence of physical modifier presses on virtual time,
// and the actions and swallowed modifier events that result.

#include <functional>

#include "tests/keyboard/TapFixture.hpp"
#include "tests/support/CaseNames.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace Keys = platform::sim::Keys;
using Keyboard = platform::sim::Keyboard;

// One row of the table, used by the Plays test below: setup changes the settings, play presses the
// keys, and the remaining fields are what must come out.
struct GestureCase {
    const char* name;
    std::function<void(AppSettings&)> setup;
    // The wait passed in delivers everything pressed so far before it moves the clock, so a press
    // is handled at the time it was made.
    std::function<void(Keyboard&, const std::function<void(double)>& wait)> play;
    std::vector<std::string> actions;
    int appFlagsEvents = -1; // flags-changed events that reached the application; -1: not checked
    // Compared in every row: leaving it empty states that no key-down reached the application.
    std::vector<std::int64_t> appKeyDowns = {};
};

// Instant switching on Globe. It reports "layoutOnly", where the main switch reports "switch", so
// a row can tell which of the two fired.
void globeSwitch(AppSettings& s) {
    s.setInstantSwitchEnabled(true);
    s.setInstantSwitchMode("globe");
    s.setInstantSwitchKeyCode(Keys::function);
}

// Turns the main switch from its default chord into a double tap; 0x20000 is the Shift mask.
void doubleTapShift(AppSettings& s) {
    s.setHotkeyMode("doubletap");
    s.setHotkeyModifiers(0x20000);
}

// Dictation alone on right Option; the default main switch chord (Shift+Option) would fire too when
// Shift joins, so it is moved out of the way unless the case sets its own.
void voiceOnRightOption(AppSettings& s, const char* hold) {
    // Replaces only the default chord mode. A row that wants its own main switch must therefore
    // set it before calling this function, as the row that shares right Option does.
    if (s.hotkeyMode() == "combo") s.setHotkeyMode("key");
    s.setVoiceHotkeyMode("modkey");
    s.setVoiceHotkeyKeyCode(Keys::rightOption);
    s.setVoiceHotkeyModifiers(0x80000);
    s.setVoiceHoldMode(hold);
}

// Press and release at the same virtual instant; the gap between two taps comes solely from the
// wait between the calls.
void tapKey(Keyboard& k, std::int64_t key) {
    k.press(key);
    k.release(key);
}

void PrintTo(const GestureCase& c, std::ostream* os) { *os << c.name; }

class GestureTest : public TapTest {};

// A modifier's press and release each make one flags event, so the expected counts can be worked
// out by hand: two Shift taps that pass give 4, and a swallowed Globe tap gives 0.
std::vector<GestureCase> gestureCases() {
    return {
        {"Globe alone switches; both its flags events are swallowed",
         globeSwitch,
         [](Keyboard& k, auto) { tapKey(k, Keys::function); },
         {"layoutOnly"},
         0},
        {"Globe+A does not switch",
         globeSwitch,
         [](Keyboard& k, auto) {
             // The A spoils the gesture but reaches the application. Globe's own two events stay
             // swallowed even though nothing fires, hence 0.
             k.press(Keys::function);
             k.tap(Keys::a);
             k.release(Keys::function);
         },
         {},
         0,
         {Keys::a}},
        {"Shift pressed while Globe is held: no switch",
         globeSwitch,
         [](Keyboard& k, auto) {
             // The 2 events are the press and release of Shift; those of Globe are swallowed.
             k.press(Keys::function);
             tapKey(k, Keys::shift);
             k.release(Keys::function);
         },
         {},
         2},
        {"Globe pressed while Shift is held: no switch",
         globeSwitch,
         [](Keyboard& k, auto) {
             // The same keys nested the other way round: Globe is not alone when it goes down, so
             // it does not arm. Shift's two events pass, Globe's do not.
             k.press(Keys::shift);
             tapKey(k, Keys::function);
             k.release(Keys::shift);
         },
         {},
         2},
        {"double-tap Shift 0.2 s apart switches once",
         doubleTapShift,
         [](Keyboard& k, auto wait) {
             // 0.2 s is within the allowed gap. All 4 flags events pass, because Shift has to keep
             // working as a modifier in the application.
             tapKey(k, Keys::shift);
             wait(0.2);
             tapKey(k, Keys::shift);
         },
         {"switch"},
         4},
        {"three quick Shift presses switch once",
         doubleTapShift,
         [](Keyboard& k, auto wait) {
             // Taps at 0, 0.1 and 0.2 s form two quick pairs. The second tap is used up by the
             // first switch, so the third has no partner and does not switch back.
             tapKey(k, Keys::shift);
             wait(0.1);
             tapKey(k, Keys::shift);
             wait(0.1);
             tapKey(k, Keys::shift);
         },
         {"switch"}},
        {"double tap 0.4 s apart does nothing",
         doubleTapShift,
         [](Keyboard& k, auto wait) {
             // At 0.4 s the first tap has expired. Together with the 0.2 s row this puts the limit
             // somewhere between the two.
             tapKey(k, Keys::shift);
             wait(0.4);
             tapKey(k, Keys::shift);
         },
         {}},
        {"a key typed between the taps prevents the switch",
         doubleTapShift,
         [](Keyboard& k, auto wait) {
             // The taps are just 0.1 s apart, well inside the limit, so the typed A alone is what
             // prevents the switch.
             tapKey(k, Keys::shift);
             wait(0.05);
             k.tap(Keys::a);
             wait(0.05);
             tapKey(k, Keys::shift);
         },
         {},
         -1,
         {Keys::a}},
        {"Shift pressed while Control is held resets the pair",
         doubleTapShift,
         [](Keyboard& k, auto wait) {
             // The outer taps are only 0.1 s apart and would count as a pair. The tap made under
             // Control has to clear the first one, not merely fail to count itself.
             tapKey(k, Keys::shift);
             wait(0.05);
             k.press(Keys::control);
             tapKey(k, Keys::shift);
             k.release(Keys::control);
             wait(0.05);
             tapKey(k, Keys::shift);
         },
         {}},
        {"combo Shift+Option released in any order switches once",
         [](AppSettings&) {},
         [](Keyboard& k, auto) {
             // The setup is empty because Shift+Option is the default main switch. Shift goes up
             // first here, the reverse of how the chord would unwind, and the switch still happens
             // once.
             k.press(Keys::shift);
             k.press(Keys::option);
             k.release(Keys::shift);
             k.release(Keys::option);
         },
         {"switch"},
         4},
        {"combo with a key pressed does not switch",
         [](AppSettings&) {},
         [](Keyboard& k, auto) {
             // The key makes this ordinary typing with modifiers: A is passed on and the later
             // releases do not fire the chord.
             k.press(Keys::shift);
             k.press(Keys::option);
             k.tap(Keys::a);
             k.release(Keys::option);
             k.release(Keys::shift);
         },
         {},
         -1,
         {Keys::a}},
        {"combo with Command added is disarmed",
         [](AppSettings&) {},
         [](Keyboard& k, auto) {
             // Command joins a complete chord. Once spoiled, the chord must stay so while its keys
             // are released one by one, even though Shift and Option were both held.
             k.press(Keys::shift);
             k.press(Keys::option);
             k.press(Keys::command);
             k.release(Keys::option);
             k.release(Keys::shift);
             k.release(Keys::command);
         },
         {}},
        {"main switch modkey on right Option shared with dictation: only dictation reacts",
         [](AppSettings& s) {
             // Set before voiceOnRightOption, which leaves a mode other than "combo" alone. Both
             // functions now sit on the same key, and dictation has to win without a "switch" in
             // the list.
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(Keys::rightOption);
             s.setHotkeyModifiers(0x80000);
             voiceOnRightOption(s, "hold");
         },
         [](Keyboard& k, auto) { tapKey(k, Keys::rightOption); },
         {"voiceBegin", "voiceEnd"}},
        {"dictation hold-to-talk on right Option: press starts, release ends",
         [](AppSettings& s) { voiceOnRightOption(s, "hold"); },
         [](Keyboard& k, auto wait) {
             // The two seconds show that holding the key neither repeats nor ends the dictation.
             // Its press and release still pass to the application, giving 2 events.
             k.press(Keys::rightOption);
             wait(2);
             k.release(Keys::rightOption);
         },
         {"voiceBegin", "voiceEnd"},
         2},
        {"dictation hold: adding Shift ends it as a chord",
         [](AppSettings& s) { voiceOnRightOption(s, "hold"); },
         [](Keyboard& k, auto) {
             // The dictation ends when Shift goes down, so the release of Option afterwards must
             // not add a second "voiceEnd".
             k.press(Keys::rightOption);
             k.press(Keys::shift);
             k.release(Keys::shift);
             k.release(Keys::rightOption);
         },
         {"voiceBegin", "voiceEnd"}},
        {"dictation toggle: a tap starts, the next tap stops",
         [](AppSettings& s) { voiceOnRightOption(s, "toggle"); },
         [](Keyboard& k, auto wait) {
             // In toggle mode a complete tap is one step, so the dictation runs through the second
             // between the taps.
             tapKey(k, Keys::rightOption);
             wait(1);
             tapKey(k, Keys::rightOption);
         },
         {"voiceBegin", "voiceEnd"}},
        {"dictation toggle: Option+Shift tapped together does nothing",
         [](AppSettings& s) { voiceOnRightOption(s, "toggle"); },
         [](Keyboard& k, auto) {
             // Shift is already down when Option is pressed, so this is a chord and not a tap of
             // Option alone.
             k.press(Keys::shift);
             k.press(Keys::rightOption);
             k.release(Keys::rightOption);
             k.release(Keys::shift);
         },
         {}},
        {"dictation chord in toggle mode toggles once per completion",
         [](AppSettings& s) {
             // 0x140000 is 0x40000 for Control plus 0x100000 for Command.
             s.setVoiceHotkeyMode("combo");
             s.setVoiceHotkeyModifiers(0x140000); // Control+Command
             s.setVoiceHoldMode("toggle");
         },
         [](Keyboard& k, auto) {
             k.press(Keys::control);
             k.press(Keys::command);
             // The right Command adds no new kind of modifier, so the chord stays complete through
             // its press and release and does not toggle again. The second full press of the chord
             // gives the "voiceEnd".
             k.press(Keys::rightCommand); // still the exact chord
             k.release(Keys::rightCommand);
             k.release(Keys::command);
             k.release(Keys::control);
             k.press(Keys::control);
             k.press(Keys::command);
             k.release(Keys::command);
             k.release(Keys::control);
         },
         {"voiceBegin", "voiceEnd"}},
        {"dictation chord in hold mode lasts while the chord is held",
         [](AppSettings& s) {
             s.setVoiceHotkeyMode("combo");
             s.setVoiceHotkeyModifiers(0x140000);
         },
         [](Keyboard& k, auto) {
             // Letting go of one of the two modifiers is enough to end the dictation; releasing
             // the other adds nothing. The row sets no hold mode and so relies on the default.
             k.press(Keys::control);
             k.press(Keys::command);
             k.release(Keys::control);
             k.release(Keys::command);
         },
         {"voiceBegin", "voiceEnd"}},
        {"Globe as the main switch key with a mask: its flags events are swallowed",
         [](AppSettings& s) {
             // The mask 0x800000 belongs to Globe itself. With it the key switches and both its
             // events are swallowed; the next row has the same key with mask 0, where nothing
             // fires and both pass.
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(Keys::function);
             s.setHotkeyModifiers(0x800000);
         },
         [](Keyboard& k, auto) { tapKey(k, Keys::function); },
         {"switch"},
         0},
        {"Globe as the main switch key with an empty mask: they pass",
         [](AppSettings& s) {
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(Keys::function);
             s.setHotkeyModifiers(0);
         },
         [](Keyboard& k, auto) { tapKey(k, Keys::function); },
         {},
         2},
        {"main switch modkey: extra modifiers at the press disarm",
         [](AppSettings& s) {
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(Keys::rightCommand);
             s.setHotkeyModifiers(0x100000);
         },
         [](Keyboard& k, auto) {
             // Shift is held before the gesture's key goes down, so the modifiers are more than
             // the mask 0x100000 allows and the press does not arm.
             k.press(Keys::shift);
             tapKey(k, Keys::rightCommand);
             k.release(Keys::shift);
         },
         {}},
        {"nothing changes while a shortcut is being recorded",
         [](AppSettings& s) {
             // Globe is set up to switch, so that recording is the only reason for nothing to
             // happen.
             globeSwitch(s);
             HotkeyRecording::active() = true;
         },
         [](Keyboard& k, auto) {
             // Two events for Globe, two presses and the two releases made by releaseAll add up to
             // 6: nothing is swallowed, not even Globe.
             tapKey(k, Keys::function);
             k.press(Keys::shift);
             k.press(Keys::option);
             k.releaseAll();
         },
         {},
         6},
    };
}

class GestureTableTest : public GestureTest, public ::testing::WithParamInterface<GestureCase> {};

// Each row runs as a test of its own: setup, play, then the comparison of actions, flags events
// and key-downs.
TEST_P(GestureTableTest, Plays) {
    const auto& c = GetParam();
    c.setup(AppSettings::shared());
    // run() comes first so that keys already pressed are handled before the clock moves; otherwise
    // the gaps that the rows rely on would not be the ones measured.
    c.play(kb(), [this](double sec) {
        run();
        wait(sec);
    });
    run();
    EXPECT_EQ(handler->actions(), c.actions);
    if (c.appFlagsEvents >= 0) {
        EXPECT_EQ(appFlagsEvents(), c.appFlagsEvents);
    }
    EXPECT_EQ(appKeyDowns(), c.appKeyDowns);
    // This flag is global and outlives the test, so it is cleared here for the rows that follow.
    // The checks above are EXPECTs, which do not return early on failure.
    HotkeyRecording::active() = false;
}

INSTANTIATE_TEST_SUITE_P(Gestures, GestureTableTest, ::testing::ValuesIn(gestureCases()), NamedCase());

TEST_F(GestureTest, SecureInputDisarmsAndIsLogged) {
    globeSwitch(AppSettings::shared());
    // Arms the Globe gesture before secure input is turned on, so that there is something to
    // disarm.
    kb().press(Keys::function);
    run();
    AppHealth::flags().secureInputOn = true;
    kb().press(Keys::shift); // a flags event under secure input
    kb().release(Keys::shift);
    kb().release(Keys::function);
    run();
    EXPECT_TRUE(handler->actions().empty());
    // Several flags events arrive under secure input, but the gesture is disarmed and logged once.
    EXPECT_EQ(
        logCount("жест по модификатору снят со взвода: держится Secure Input, обычные клавиши от нас скрыты"),
        1);
}

TEST_F(GestureTest, SecureInputHidesKeysButNotFlags) {
    // With secure input on, a key typed between two Shift taps is invisible to the tap, but the
    // secure-input rule still keeps the double tap from firing across it.
    doubleTapShift(AppSettings::shared());
    // The pipeline setting hides the key from the tap, and the health flag is what tells the tap
    // about it. Both are needed: the hidden A cannot break the double tap by itself.
    pipeline().setSecureInput(true);
    AppHealth::flags().secureInputOn = true;
    // No time passes between the two taps, so timing alone would allow the double tap.
    tapKey(kb(), Keys::shift);
    kb().tap(Keys::a);
    tapKey(kb(), Keys::shift);
    run();
    EXPECT_TRUE(handler->actions().empty());
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::a});
}

TEST_F(GestureTest, CapsLockFlagsReassertTheLight) {
    AppSettings::shared().setCapsLEDIndicator(true);
    tapKey(kb(), Keys::capsLock);
    run();
    // At least one, because press and release may each reassert the light.
    EXPECT_GE(caps.reasserts, 1);
}

} // namespace
