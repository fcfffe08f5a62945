// The key-down shortcut chain, as one table of cases: each sets the settings, plays keys on virtual
// time, and states the handler's actions and the key-downs that reached the application.

#include <functional>

#include "platform/foundation/ProcessInfo.hpp"
#include "tests/keyboard/TapFixture.hpp"
#include "tests/support/CaseNames.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace Keys = platform::sim::Keys;
using Keyboard = platform::sim::Keyboard;

// One row for playCase. Actions, key-downs and key-ups are compared in full, so an empty list is a
// claim as well: no action, or everything swallowed.
struct DispatchCase {
    const char* name;
    std::function<void(AppSettings&, FakePicker&, FakeDictation&)> setup;
    // Plays the keys; `wait` moves virtual time.
    std::function<void(Keyboard&, const std::function<void(double)>& wait)> play;
    std::vector<std::string> actions;
    std::vector<std::int64_t> appKeyDowns;
    std::vector<std::int64_t> appKeyUps;
    // Null means that the log is not checked; otherwise the text must occur exactly logCount
    // times.
    const char* logLine = nullptr;
    int logCount = 1;
    // Passed keys normally went through the engine; a few are passed before it.
    bool engineSawPassedKeys = true;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class KeyDispatchTest : public TapTest {
  protected:
    AppSettings& s() { return AppSettings::shared(); }

    // Applies the setup, plays the keys and compares the results. It is a fixture method so that
    // single tests can play a row that needs access to the fixture, as the picker test below does.
    void playCase(const DispatchCase& c) {
        c.setup(s(), picker, dictation);
        // Delivers the keys played so far before moving the clock, so that the gaps between
        // presses are the ones the row states.
        c.play(kb(), [this](double sec) {
            run();
            wait(sec);
        });
        run();
        EXPECT_EQ(handler->actions(), c.actions);
        EXPECT_EQ(appKeyDowns(), c.appKeyDowns);
        EXPECT_EQ(appKeyUps(), c.appKeyUps);
        if (c.logLine) {
            EXPECT_EQ(logCount(c.logLine), c.logCount);
        }
        // The engine saw only the keys that reached the application.
        int engineKeys = 0;
        // Keys offered to the engine are recorded as "key ", then the code and character; actions
        // are recorded under other words. The comparison yields true or false and so adds 1 or 0.
        for (auto& call : handler->calls) engineKeys += call.starts_with("key ");
        // Where a shortcut is swallowed the engine must not have seen it, so the count equals the
        // key-downs that passed. Rows with engineSawPassedKeys off expect 0: their keys went to
        // the application without being offered to the engine.
        EXPECT_EQ(engineKeys, c.engineSawPassedKeys ? static_cast<int>(c.appKeyDowns.size()) : 0);
        // The flag is global; a row that turned it on would otherwise disable shortcuts in the
        // tests after it.
        HotkeyRecording::active() = false;
    }
};

// Gives one key-down, the stated number of autorepeats and one key-up. With 3 repeats a shortcut
// that reacts to autorepeat fires 4 times.
void hold(Keyboard& k, std::int64_t key, int repeats) {
    k.press(key);
    for (int i = 0; i < repeats; ++i) k.repeat(key);
    k.release(key);
}

// Holds the modifiers, holds the key through its autorepeats, releases everything.
void holdWith(Keyboard& k, const std::vector<std::int64_t>& mods, std::int64_t key, int repeats) {
    // The key goes down after the modifiers and comes up before them, so its key-up still carries
    // them. The modifiers are then released in reverse order.
    for (auto m : mods) k.press(m);
    hold(k, key, repeats);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) k.release(*it);
}

using Setup = std::function<void(AppSettings&, FakePicker&, FakeDictation&)>;

// Turns on the filter that drops a key repeated too quickly. Like the helpers after it, it returns
// a setup function that the table stores and playCase calls later.
Setup chatter() {
    return [](AppSettings& s, FakePicker&, FakeDictation&) { s.setDedupeChatter(true); };
}

// Puts instant switching on Caps Lock. The rows using it press LANG1, the code under which the
// remapped key arrives.
Setup instantOnCaps() {
    return [](AppSettings& s, FakePicker&, FakeDictation&) {
        s.setInstantSwitchEnabled(true);
        s.setInstantSwitchMode("modkey");
        s.setInstantSwitchKeyCode(Keys::capsLock);
    };
}

// Dictation on the D key with the modifiers, in hold or toggle mode.
Setup voiceOnD(std::uint64_t mods, const char* holdMode) {
    // The arguments are captured by value because the function runs long after this call has
    // returned. holdMode is only a pointer, so it must be a string literal or something else that
    // lives as long.
    return [mods, holdMode](AppSettings& s, FakePicker&, FakeDictation&) {
        s.setVoiceHotkeyMode("key");
        s.setVoiceHotkeyKeyCode(Keys::d);
        s.setVoiceHotkeyModifiers(mods);
        s.setVoiceHoldMode(holdMode);
    };
}

// Binds the main switch to Option+Space; 0x80000 is the Option mask.
Setup mainSwitchOnOptionSpace() {
    return [](AppSettings& s, FakePicker&, FakeDictation&) {
        s.setHotkeyMode("key");
        s.setHotkeyKeyCode(Keys::space);
        s.setHotkeyModifiers(0x80000);
    };
}

// Grouped by shortcut, in rows that often come in pairs: one just inside a rule and one just
// outside it.
std::vector<DispatchCase> dispatchCases() {
    const auto none = [](AppSettings&, FakePicker&, FakeDictation&) {};
    return {
        {"chatter: a repeat 20 ms later is swallowed with its key-up",
         chatter(),
         [](Keyboard& k, auto wait) {
             // The second press comes 20 ms after the first, below the 30 ms limit. Its key-up has
             // to go too, or the application would get a release without a press; so one key-down
             // and one key-up remain.
             k.tap(Keys::a);
             wait(0.02);
             k.tap(Keys::a);
         },
         {},
         {Keys::a},
         {Keys::a},
         "дребезг: повтор клавиши 0 быстрее 30 мс — проглочен"},
        {"chatter: 40 ms apart both pass",
         chatter(),
         [](Keyboard& k, auto wait) {
             // 40 ms is above the limit of 30 ms, so a fast but real double letter survives.
             k.tap(Keys::a);
             wait(0.04);
             k.tap(Keys::a);
         },
         {},
         {Keys::a, Keys::a},
         {Keys::a, Keys::a}},
        {"chatter: two different keys 5 ms apart pass",
         chatter(),
         [](Keyboard& k, auto wait) {
             // The gap of 5 ms is far below the limit, but the filter compares presses of the same
             // key only, so fast typing is not harmed.
             k.tap(Keys::a);
             wait(0.005);
             k.tap(Keys::s);
         },
         {},
         {Keys::a, Keys::s},
         {Keys::a, Keys::s}},
        {"chatter: Command+V twice within 20 ms is not chatter",
         chatter(),
         [](Keyboard& k, auto wait) {
             // A repeat with Command held is exempt, so two quick pastes both pass. The next row
             // shows that Shift gives no such exemption, as it is part of ordinary typing.
             k.chord({Keys::command}, Keys::v);
             wait(0.01);
             k.chord({Keys::command}, Keys::v);
         },
         {},
         {Keys::v, Keys::v},
         {Keys::v, Keys::v}},
        {"chatter: Shift+A twice within 20 ms is",
         chatter(),
         [](Keyboard& k, auto wait) {
             k.chord({Keys::shift}, Keys::a);
             wait(0.01);
             k.chord({Keys::shift}, Keys::a);
         },
         {},
         {Keys::a},
         {Keys::a}},
        {"Escape cancels a recording and is swallowed",
         [](AppSettings&, FakePicker&, FakeDictation& d) { d.recordingNow = true; },
         [](Keyboard& k, auto) { k.tap(Keys::escape); },
         {},
         {},
         {}},
        {"Command+Escape passes and the dictation goes on",
         [](AppSettings&, FakePicker&, FakeDictation& d) { d.recordingNow = true; },
         [](Keyboard& k, auto) { k.chord({Keys::command}, Keys::escape); },
         {},
         {Keys::escape},
         {Keys::escape},
         "voice: Escape с модификатором — считаю промахом мимо хоткея, диктовку НЕ отменяю",
         1,
         false},
        {"Escape passes when it may not cancel",
         [](AppSettings& s, FakePicker&, FakeDictation& d) {
             d.recordingNow = true;
             // With the setting off, Escape is an ordinary key again, although a recording is
             // running.
             s.setEscCancelsDictation(false);
         },
         [](Keyboard& k, auto) { k.tap(Keys::escape); },
         {},
         {Keys::escape},
         {Keys::escape}},
        {"a shortcut on key 10 matches key 50",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // Stored as 10 and pressed as 50: the two codes count as one key for shortcuts. The
             // next row tests the opposite direction with another shortcut.
             s.setCaseChangeKeyCode(10);
             s.setCaseChangeModifiers(0x100000);
         },
         [](Keyboard& k, auto) { k.chord({Keys::command}, Keys::grave); },
         {"case"},
         {},
         {}},
        {"a shortcut on key 50 matches key 10",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             s.setPasteDictationKeyCode(50);
             s.setPasteDictationModifiers(0x40000);
         },
         [](Keyboard& k, auto) { k.chord({Keys::control}, Keys::section); },
         {"pasteDictation"},
         {},
         {}},
        {"instant switch stored without modifiers types normally, warned once",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // A bare F as a shortcut would make the letter impossible to type. The stored setting
             // is therefore ignored, both presses pass, and the warning appears once, not once per
             // press.
             s.setInstantSwitchEnabled(true);
             s.setInstantSwitchMode("key");
             s.setInstantSwitchKeyCode(Keys::f);
             s.setInstantSwitchMods(0);
         },
         [](Keyboard& k, auto) {
             k.tap(Keys::f);
             k.tap(Keys::f);
         },
         {},
         {Keys::f, Keys::f},
         {Keys::f, Keys::f},
         "мгновенное переключение: сохранена клавиша без модификаторов (keyCode 3) — не перехватываю, назначь комбинацию заново"},
        {"instant switch by key fires once per press",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // One press and 3 autorepeats make 4 key-downs. The first switches and the others are
             // swallowed without effect, since each further switch would change the layout again.
             s.setInstantSwitchEnabled(true);
             s.setInstantSwitchMode("key");
             s.setInstantSwitchKeyCode(Keys::space);
             s.setInstantSwitchMods(0x40000);
         },
         [](Keyboard& k, auto) { holdWith(k, {Keys::control}, Keys::space, 3); },
         {"layoutOnly"},
         {},
         {}},
        {"Caps Lock through LANG1 switches; held it does nothing more; its key-up is swallowed",
         instantOnCaps(),
         [](Keyboard& k, auto) { hold(k, Keys::lang1, 4); },
         {"layoutOnly"},
         {},
         {}},
        {"Shift with remapped Caps Lock toggles the real Caps Lock",
         instantOnCaps(),
         [](Keyboard& k, auto) { k.chord({Keys::shift}, Keys::lang1); },
         {},
         {},
         {}},
        {"the main switch on Caps Lock through LANG1",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // No modifiers are set here. The main switch stored as Caps Lock must also react to
             // LANG1, as the instant switch does in the rows above.
             s.setHotkeyMode("modkey");
             s.setHotkeyKeyCode(Keys::capsLock);
         },
         [](Keyboard& k, auto) { k.tap(Keys::lang1); },
         {"switch"},
         {},
         {}},
        {"a neighbouring code of a remapped Caps Lock is logged once",
         instantOnCaps(),
         [](Keyboard& k, auto) {
             // 105 is next to the expected 104. It is passed on like any other key and only
             // reported, once for the two presses, to help find the real code.
             k.tap(105);
             k.tap(105);
         },
         {},
         {105, 105},
         {105, 105},
         "caps-режим: keyDown keyCode=105, ожидаем LANG1=104 — если Caps «молчит», настоящий код таков"},
        {"dictation key in toggle mode: two presses 0.2 s apart toggle once",
         voiceOnD(0x40000, "toggle"),
         [](Keyboard& k, auto wait) {
             // The second press comes too soon after the first and does not toggle, which would
             // end the dictation just begun. It is still swallowed, so no D is typed.
             k.chord({Keys::control}, Keys::d);
             wait(0.2);
             k.chord({Keys::control}, Keys::d);
         },
         {"voiceBegin"},
         {},
         {}},
        {"dictation key in toggle mode: 0.4 s apart toggle twice",
         voiceOnD(0x40000, "toggle"),
         [](Keyboard& k, auto wait) {
             // At 0.4 s the press counts as intended and ends the dictation.
             k.chord({Keys::control}, Keys::d);
             wait(0.4);
             k.chord({Keys::control}, Keys::d);
         },
         {"voiceBegin", "voiceEnd"},
         {},
         {}},
        {"dictation key hold-to-talk: starts on the key-down, repeats swallowed, ends on the key-up",
         voiceOnD(0x40000, "hold"),
         [](Keyboard& k, auto) { holdWith(k, {Keys::control}, Keys::d, 5); },
         {"voiceBegin", "voiceEnd"},
         {},
         {}},
        {"a dictation key stored without modifiers never matches",
         voiceOnD(0, "hold"),
         [](Keyboard& k, auto) { k.tap(Keys::d); },
         {},
         {Keys::d},
         {Keys::d}},
        {"picker open: Option+3 closes it and the key goes on to the engine",
         [](AppSettings&, FakePicker& p, FakeDictation&) { p.open = true; },
         [](Keyboard& k, auto) { k.chord({Keys::option}, Keys::three); },
         {},
         {Keys::three},
         {Keys::three}},
        {"picker open: 0 picks the last dictation when shown",
         [](AppSettings&, FakePicker& p, FakeDictation&) {
             // Zero has a meaning in the picker only while the last dictation is shown. In the
             // next row it is not, so the same key closes the picker and is typed.
             p.open = true;
             p.lastDictation = true;
         },
         [](Keyboard& k, auto) { k.tap(Keys::zero); },
         {"pasteDictation"},
         {},
         {}},
        {"picker open: 0 without the last dictation closes it and types",
         [](AppSettings&, FakePicker& p, FakeDictation&) { p.open = true; },
         [](Keyboard& k, auto) { k.tap(Keys::zero); },
         {},
         {Keys::zero},
         {Keys::zero}},
        {"picker open: Escape closes it and is swallowed",
         [](AppSettings&, FakePicker& p, FakeDictation&) { p.open = true; },
         [](Keyboard& k, auto) { k.tap(Keys::escape); },
         {},
         {},
         {}},
        {"a bare-key picker shortcut opens it on that key without modifiers",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // A mask of 0 is accepted for this shortcut, unlike for instant switching and
             // dictation, where a key stored without modifiers is ignored.
             s.setSnippetPickKeyCode(Keys::section);
             s.setSnippetPickModifiers(0);
         },
         [](Keyboard& k, auto) {
             k.tap(Keys::section);
             k.chord({Keys::shift}, 12); // a different key with Shift types
         },
         {},
         {12},
         {12}},
        {"plain paste fires again on autorepeat",
         [](AppSettings& s, FakePicker&, FakeDictation&) { s.setPlainPaste(true); },
         [](Keyboard& k, auto) {
             // All three key-downs are swallowed. The action list is empty because plain paste is
             // not a handler action; a separate test below counts its three runs in the log.
             holdWith(k, {Keys::command, Keys::shift}, Keys::v, 2);
         },
         {},
         {},
         {}},
        {"translate fires again on autorepeat",
         none,
         [](Keyboard& k, auto) {
             // One key-down and 2 repeats give three translations.
             holdWith(k, {Keys::control, Keys::option}, Keys::t, 2);
         },
         {"translate", "translate", "translate"},
         {},
         {}},
        {"change case fires once per press",
         [](AppSettings& s, FakePicker&, FakeDictation&) {
             // 0x120000 is Command (0x100000) plus Shift (0x20000).
             s.setCaseChangeKeyCode(Keys::u);
             s.setCaseChangeModifiers(0x120000);
         },
         [](Keyboard& k, auto) {
             // 4 key-downs give one "case": repeats are swallowed without changing the text again.
             holdWith(k, {Keys::command, Keys::shift}, Keys::u, 3);
         },
         {"case"},
         {},
         {}},
        {"the main switch by key fires again on autorepeat",
         mainSwitchOnOptionSpace(),
         [](Keyboard& k, auto) { holdWith(k, {Keys::option}, Keys::space, 1); },
         {"switch", "switch"},
         {},
         {}},
        {"the main switch by key with a mismatching modifier types",
         mainSwitchOnOptionSpace(),
         [](Keyboard& k, auto) {
             // Modifiers must match exactly. Option is in the mask, but the extra Shift makes it
             // another combination, so the space is typed.
             k.chord({Keys::option, Keys::shift}, Keys::space);
         },
         {},
         {Keys::space},
         {Keys::space}},
        {"nothing fires while a shortcut is being recorded",
         [](AppSettings&, FakePicker&, FakeDictation&) { HotkeyRecording::active() = true; },
         [](Keyboard& k, auto) {
             // The translation shortcut has to pass whole so that it can be recorded. Neither key
             // is offered to the engine, hence the false at the end of the row.
             k.chord({Keys::control, Keys::option}, Keys::t);
             k.tap(Keys::a);
         },
         {},
         {Keys::t, Keys::a},
         {Keys::t, Keys::a},
         nullptr,
         1,
         false},
    };
}

class ShortcutChainTest : public KeyDispatchTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(ShortcutChainTest, Plays) { playCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ShortcutChain, ShortcutChainTest, ::testing::ValuesIn(dispatchCases()), NamedCase());

// The picker is opened again between the keys, so this case is played with the fixture's.
TEST_F(KeyDispatchTest, PickerOpenDigitsPickRowsWithShiftAndCommandFurtherOn) {
    // Shift moves the digit 9 rows on and Command 18: key 3 has index 2, so it picks 2, 2 + 9 = 11
    // and 2 + 18 = 20.
    playCase({"picker open: 3 picks row index 2, Shift+3 index 11, Command+3 index 20",
              [](AppSettings&, FakePicker& p, FakeDictation&) { p.open = true; },
              [&](Keyboard& k, auto) {
                  k.tap(Keys::three);
                  // A pick closes the picker, and with it closed the next digit would be typed
                  // instead.
                  picker.open = true;
                  k.chord({Keys::shift}, Keys::three);
                  picker.open = true;
                  k.chord({Keys::command}, Keys::three);
              },
              {"snippet row2", "snippet row11", "snippet row20"},
              {},
              {}});
}

TEST_F(KeyDispatchTest, EscapeCancelsThroughTheDictationController) {
    // Both are set by hand: the fake has to report a recording and the gate has to be up, so that
    // the test can see Escape cancel the one and lower the other.
    dictation.recordingNow = true;
    VoiceGate::set(true);
    kb().tap(Keys::escape);
    run();
    EXPECT_EQ(dictation.cancels, 1);
    EXPECT_FALSE(VoiceGate::isActive());
}

// Each row holds some keys, taps Escape beside them and expects either a cancel or the line about
// a slip. A cancel must also keep the later release of the shortcut from reporting "voiceEnd".
TEST_F(KeyDispatchTest, EscapeBesideAHeldHoldToTalkShortcutCancels) {
    // The shortcut's own modifiers are the hand still holding it; any other one makes a slip.
    struct Case {
        const char* name;
        ::Setup setup;
        std::vector<std::int64_t> held; // pressed in order and kept down for the Escape
        bool cancels;
        int voiceEnds; // the dictation ended by the keys themselves
    };
    // Sets the hold mode and nothing else, so these rows rely on right Option being the default
    // dictation key.
    const auto rightOption = [](const char* holdMode) -> ::Setup {
        return [holdMode](AppSettings& s, FakePicker&, FakeDictation&) { s.setVoiceHoldMode(holdMode); };
    };
    // Control+Option+D cancels because both modifiers held belong to the shortcut, 0xC0000. With
    // Command added the dictation ends by itself, giving one "voiceEnd", and Escape then counts as
    // a slip.
    const Case cases[] = {
        {"right Option held", rightOption("hold"), {Keys::rightOption}, true, 0},
        // Command beside the held modifier makes a chord, which ends the dictation first.
        {"right Option held, Command beside it",
         rightOption("hold"),
         {Keys::rightOption, Keys::command},
         false,
         1},
        {"Control+Option+D held", voiceOnD(0xC0000, "hold"), {Keys::control, Keys::option, Keys::d}, true, 0},
        {"Control+Option+D held, Command beside it",
         voiceOnD(0xC0000, "hold"),
         {Keys::control, Keys::option, Keys::d, Keys::command},
         false,
         1},
        // In toggle mode the shortcut is not held: an Option down with the Escape is a slip.
        {"toggle mode, Option down", rightOption("toggle"), {Keys::option}, false, 0},
    };
    const std::string slip =
        "voice: Escape с модификатором — считаю промахом мимо хоткея, диктовку НЕ отменяю";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that each row starts with its own log, counters and handler calls; the
        // checks below expect 0 or 1 per row. It runs in addition to the calls GoogleTest makes
        // around the whole test.
        SetUp();
        c.setup(s(), picker, dictation);
        dictation.recordingNow = true;
        // The keys are delivered before Escape is tapped, so that a held shortcut has taken effect
        // by then.
        for (auto key : c.held) kb().press(key);
        run();
        kb().tap(Keys::escape);
        run();
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) kb().release(*it);
        run();
        EXPECT_EQ(dictation.cancels, c.cancels ? 1 : 0);
        // Exactly one of the two happens in a row: either the cancel or the slip line.
        EXPECT_EQ(logCount(slip), c.cancels ? 0 : 1);
        // A cancelled take is not ended again when the shortcut is let go.
        const auto actions = handler->actions();
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "voiceEnd"), c.voiceEnds);
        TearDown();
    }
}

TEST_F(KeyDispatchTest, ShiftWithCapsAndPlainPasteReachTheirOwners) {
    // The first pair of brackets makes the setup function and the second applies it at once to
    // this fixture.
    instantOnCaps()(s(), picker, dictation);
    kb().chord({Keys::shift}, Keys::lang1);
    s().setPlainPaste(true);
    holdWith(kb(), {Keys::command, Keys::shift}, Keys::v, 2);
    run();
    EXPECT_EQ(caps.toggles, 1);
    // With nothing on the pasteboard every press (down and two repeats) reaches the plain paste.
    EXPECT_EQ(logCount("вставка без форматирования: в буфере нет текста"), 3);
}

TEST_F(KeyDispatchTest, TranslateNeedsSystemVersion15) {
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
    kb().chord({Keys::control, Keys::option}, Keys::t);
    run();
    // The version is global, so it is put back before the checks for the sake of later tests. The
    // result is already fixed, because run() has delivered the keys.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    EXPECT_TRUE(handler->actions().empty());
    // On version 14.6 the shortcut is not swallowed either, so T reaches the application.
    EXPECT_EQ(appKeyDowns(), std::vector<std::int64_t>{Keys::t});
}

TEST_F(KeyDispatchTest, DigitIndexTable) {
    // The codes of the digit keys do not follow their digits: 23 gives index 4 but 22 gives 5, and
    // 25 comes last with 8. Arithmetic on the code would therefore fail. Index 2 for code 20 is
    // the row picked by key 3.
    const std::pair<std::int64_t, std::optional<int>> cases[] = {{18, 0},
                                                                 {19, 1},
                                                                 {20, 2},
                                                                 {21, 3},
                                                                 {23, 4},
                                                                 {22, 5},
                                                                 {26, 6},
                                                                 {28, 7},
                                                                 {25, 8},
                                                                 {24, std::nullopt},
                                                                 {27, std::nullopt},
                                                                 {29, std::nullopt},
                                                                 {17, std::nullopt},
                                                                 {0, std::nullopt}};
    for (auto& [code, index] : cases) EXPECT_EQ(EventTap::digitIndex(code), index) << code;
}

TEST_F(KeyDispatchTest, ModifierKeysAndTheMasksThatCoverThem) {
    namespace Flags = platform::events::Flags;
    // Left and right keys share one mask. Globe, Caps Lock and ordinary keys have 0 here, which
    // means that no mask covers them.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {Keys::shift, Flags::shift},
        {Keys::rightShift, Flags::shift},
        {Keys::control, Flags::control},
        {Keys::rightControl, Flags::control},
        {Keys::option, Flags::alternate},
        {Keys::rightOption, Flags::alternate},
        {Keys::command, Flags::command},
        {Keys::rightCommand, Flags::command},
        {Keys::function, 0},
        {Keys::capsLock, 0},
        {Keys::a, 0},
        {Keys::space, 0},
    };
    for (auto& [code, flag] : cases) {
        SCOPED_TRACE(code);
        // The last mask holds the flags of Globe and Caps Lock themselves. Even that one must not
        // cover their keys, since the expected value is 0 for them with any mask.
        for (std::uint64_t mask : {Flags::shift, Flags::control, Flags::alternate, Flags::command,
                                   Flags::shortcutModifiers, Flags::secondaryFn | Flags::alphaShift})
            EXPECT_EQ(HotkeyGuard::maskCovers(code, mask), (flag & mask) != 0) << mask;
    }
    // The ISO section key and the grave accent key are one key for shortcuts; no other pair is.
    EXPECT_TRUE(HotkeyGuard::sameKey(Keys::section, Keys::grave));
    // Checked in both directions, because either code may be the stored one and the other the
    // pressed one.
    EXPECT_TRUE(HotkeyGuard::sameKey(Keys::grave, Keys::section));
    EXPECT_TRUE(HotkeyGuard::sameKey(Keys::t, Keys::t));
    EXPECT_FALSE(HotkeyGuard::sameKey(Keys::section, Keys::a));
    EXPECT_FALSE(HotkeyGuard::sameKey(Keys::t, Keys::y));
}

} // namespace
