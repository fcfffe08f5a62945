/*
 * Exercises the keyboard input sources of a simulated desktop: listing and selecting them, the
 * preferences and notifications that mirror their state, and the text that typing produces under
 * each layout. A selection made by the program or by the user changes the current source. The
 * preference arrays follow it, and a notification is queued for the main thread. Tests change
 * state first and then run or advance the scheduler, since notifications and delayed effects do
 * not show before that. The typing tests add a frontmost editor whose focused field receives the
 * characters.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/TextElement.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::inputsources;
using platform::foundation::UserDefaults;
using platform::foundation::Value;
using platform::sim::Desktop;
using platform::sim::InputSourceSystem;
using platform::sim::TextElement;
namespace Scheduler = platform::dispatch::Scheduler;
namespace Keys = platform::sim::Keys;

using IDs = std::vector<std::string>;

// A missing list and an empty one both come out as no IDs, so a test that cares about the
// difference compares the optional itself. A source without an ID shows as a question mark and
// still keeps its place.
IDs idsOf(const std::optional<std::vector<InputSourceRef>>& list) {
    IDs ids;
    if (list)
        for (auto& s : *list) ids.push_back(s->inputSourceID().value_or("?"));
    return ids;
}

// Searches the installed sources and not just the enabled ones, so it also finds sources that
// cannot be selected yet. The result is null unless exactly one source matches.
InputSourceRef installed(const std::string& id) {
    Filter f{std::nullopt, id};
    auto list = createInputSourceList(&f, true);
    return list && list->size() == 1 ? list->front() : nullptr;
}

std::string currentID() {
    auto s = copyCurrentKeyboardInputSource();
    return s ? s->inputSourceID().value_or("") : "";
}

// A key that is absent reads as a default Value, so a comparison with an expected array fails
// instead of dereferencing nothing.
Value hitoolbox(const char* key) {
    return UserDefaults::domain("com.apple.HIToolbox").object(key).value_or(Value());
}

// The shape of a plain layout in the preference arrays. An input method is stored with a bundle
// and a mode instead, as in the Hiragana entry below.
Value layoutEntry(int id, const char* name) {
    return {{"InputSourceKind", "Keyboard Layout"}, {"KeyboardLayout ID", id}, {"KeyboardLayout Name", name}};
}

const Value kABCEntry = layoutEntry(252, "ABC");
const Value kRussianPCEntry = layoutEntry(19458, "RussianWin");
const Value kHiraganaEntry = {{"Bundle ID", "com.apple.inputmethod.Kotoeri.RomajiTyping"},
                              {"Input Mode", "com.apple.inputmethod.Japanese"},
                              {"InputSourceKind", "Input Mode"}};

class InputSourcesTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The fixture clears the preferences after it makes the desktop; a new one writes them again.
        Desktop::reset();
        auto& center = platform::foundation::DistributedNotificationCenter::shared();
        // One observer body serves both names and turns each notification into a short line: the
        // thread it ran on, then the kind. A selection heard on the main thread becomes "main
        // selected".
        for (const char* name : {kSelectedKeyboardInputSourceChanged, kEnabledKeyboardInputSourcesChanged})
            center.addObserver(name, [this](const std::string& n, const std::string&, const Value&) {
                notes.push_back(
                    (platform::dispatch::isMainThread() ? "main " : "other ") +
                    std::string(n == kSelectedKeyboardInputSourceChanged ? "selected" : "enabled"));
            });
    }

    // Looks the system up on each call, so tests that reset the process between cases do not hold
    // on to the earlier desktop's object.
    InputSourceSystem& system() { return Desktop::current().inputSources(); }
    // Dereferences the focused element, which is null on a fresh desktop. An application has to be
    // launched first, as the typing fixture does.
    TextElement& field() { return *Desktop::current().focusedElement(); }

    // Lines in order of arrival. They appear once the scheduler has run the queued deliveries.
    std::vector<std::string> notes;
};

TEST_F(InputSourcesTest, AFreshDesktop) {
    EXPECT_EQ(currentID(), Layouts::kABC);
    EXPECT_EQ(idsOf(createInputSourceList(nullptr, false)), (IDs{Layouts::kABC, Layouts::kRussianPC}));
    EXPECT_EQ(getKbdType(), kKeyboardANSI);
    // The lookup yields null until a test makes the function available, so callers have to check
    // the pointer before calling it.
    EXPECT_EQ(lookUpLayoutTypeFunction(), nullptr);
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kABCEntry}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"), Value::array({kABCEntry, kRussianPCEntry}));
    EXPECT_EQ(Desktop::current().focusedElement(), nullptr);
}

TEST_F(InputSourcesTest, PropertiesOfEachSource) {
    struct Case {
        const char* id;
        const char* name;
        std::optional<IDs> languages;
        bool ascii;
        bool hasLayout;
        const char* category;
        bool selectable;
    };
    // Two rows differ from the plain layouts. Hiragana can be selected but has no layout data. The
    // palette has no language list at all, which is not the same as an empty one, and cannot be
    // selected.
    const Case cases[] = {
        {Layouts::kABC, "ABC", IDs{"en"}, true, true, kCategoryKeyboardInputSource, true},
        {Layouts::kUS, "U.S.", IDs{"en"}, true, true, kCategoryKeyboardInputSource, true},
        {Layouts::kRussian, "Russian", IDs{"ru"}, false, true, kCategoryKeyboardInputSource, true},
        {Layouts::kRussianPC, "Russian – PC", IDs{"ru"}, false, true, kCategoryKeyboardInputSource, true},
        {Layouts::kGerman, "German", IDs{"de"}, true, true, kCategoryKeyboardInputSource, true},
        {Layouts::kUkrainian, "Ukrainian", IDs{"uk"}, false, true, kCategoryKeyboardInputSource, true},
        {Layouts::kGreek, "Greek", IDs{"el"}, false, true, kCategoryKeyboardInputSource, true},
        {Layouts::kUSInternationalPC, "U.S. International – PC", IDs{"en"}, true, true,
         kCategoryKeyboardInputSource, true},
        {Layouts::kHiragana, "Hiragana", IDs{"ja"}, false, false, kCategoryKeyboardInputSource, true},
        {Layouts::kCharacterPalette, "Emoji & Symbols", std::nullopt, false, false,
         kCategoryPaletteInputSource, false},
    };
    for (const auto& c : cases) {
        auto s = installed(c.id);
        // Stops at a source that was not found, because the checks below go through the pointer.
        ASSERT_TRUE(s) << c.id;
        EXPECT_EQ(s->localizedName(), c.name);
        EXPECT_EQ(s->languages(), c.languages) << c.id;
        EXPECT_EQ(s->isASCIICapable(), c.ascii) << c.id;
        EXPECT_EQ(s->unicodeKeyLayoutData() != nullptr, c.hasLayout) << c.id;
        EXPECT_EQ(s->category(), c.category) << c.id;
        EXPECT_EQ(s->isSelectCapable(), c.selectable) << c.id;
    }
    auto hiragana = installed(Layouts::kHiragana);
    EXPECT_EQ(hiragana->inputModeID(), "com.apple.inputmethod.Japanese");
    EXPECT_EQ(hiragana->bundleID(), "com.apple.inputmethod.Kotoeri.RomajiTyping");
    EXPECT_EQ(installed(Layouts::kABC)->inputModeID(), std::nullopt);
    EXPECT_EQ(installed("com.example.nothing"), nullptr);
}

TEST_F(InputSourcesTest, ListingFiltersAndEnabledFlags) {
    system().enable(Layouts::kCharacterPalette);
    Filter keyboards{kCategoryKeyboardInputSource, std::nullopt};
    Filter palettes{kCategoryPaletteInputSource, std::nullopt};
    Filter german{std::nullopt, std::string(Layouts::kGerman)};
    // Both parts of a filter must match. This one pairs the palette category with the ID of a
    // keyboard layout and so finds nothing, even among all installed sources.
    Filter russianPalette{kCategoryPaletteInputSource, std::string(Layouts::kRussianPC)};

    EXPECT_EQ(idsOf(createInputSourceList(nullptr, false)),
              (IDs{Layouts::kABC, Layouts::kRussianPC, Layouts::kCharacterPalette}));
    EXPECT_EQ(idsOf(createInputSourceList(&keyboards, false)), (IDs{Layouts::kABC, Layouts::kRussianPC}));
    EXPECT_EQ(idsOf(createInputSourceList(&palettes, false)), (IDs{Layouts::kCharacterPalette}));
    // German is installed but not enabled, so the same filter is empty here and finds it on the
    // next line, where the flag widens the search.
    EXPECT_EQ(idsOf(createInputSourceList(&german, false)), IDs{});
    EXPECT_EQ(idsOf(createInputSourceList(&german, true)), (IDs{Layouts::kGerman}));
    EXPECT_EQ(idsOf(createInputSourceList(&russianPalette, true)), IDs{});

    // Everything installed: the enabled ones first, in their order, then the rest.
    auto all = createInputSourceList(&keyboards, true);
    ASSERT_TRUE(all);
    EXPECT_EQ(idsOf(all),
              (IDs{Layouts::kABC, Layouts::kRussianPC, Layouts::kUS, Layouts::kRussian, Layouts::kGerman,
                   Layouts::kUkrainian, Layouts::kGreek, Layouts::kUSInternationalPC, Layouts::kHiragana}));
    for (auto& s : *all)
        EXPECT_EQ(s->isEnabled(),
                  s->inputSourceID() == Layouts::kABC || s->inputSourceID() == Layouts::kRussianPC)
            << *s->inputSourceID();

    // When the list itself cannot be had the result is an empty optional, which callers can tell
    // apart from a list without matches.
    system().setSourceListAvailable(false);
    EXPECT_EQ(createInputSourceList(nullptr, true), std::nullopt);
}

TEST_F(InputSourcesTest, SelectingChangesTheSourceAndNotifiesOnTheMainQueue) {
    EXPECT_EQ(selectInputSource(installed(Layouts::kRussianPC)), 0);
    EXPECT_EQ(currentID(), Layouts::kRussianPC);
    EXPECT_TRUE(notes.empty()); // delivered as a main-queue job
    Scheduler::runUntilIdle();
    EXPECT_EQ(notes, (IDs{"main selected"}));

    // The same source again changes nothing; what is not enabled or selectable is refused.
    EXPECT_EQ(selectInputSource(installed(Layouts::kRussianPC)), 0);
    // German is installed but not enabled, so it is refused with the same status as a null source.
    EXPECT_EQ(selectInputSource(installed(Layouts::kGerman)), -50);
    EXPECT_EQ(selectInputSource(nullptr), -50);
    system().enable(Layouts::kCharacterPalette);
    EXPECT_EQ(selectInputSource(installed(Layouts::kCharacterPalette)), -50);
    Scheduler::runUntilIdle();
    EXPECT_EQ(currentID(), Layouts::kRussianPC);
    // The repeated and the refused selections posted nothing. The one new line comes from enabling
    // the palette.
    EXPECT_EQ(notes, (IDs{"main selected", "main enabled"}));
    // Requests are counted whatever their outcome: the successful one, its repeat, German, null
    // and the palette make five.
    EXPECT_EQ(system().selectRequestCount(), 5);

    // The user's switch is the same change.
    EXPECT_TRUE(system().userSelect(Layouts::kABC));
    // The user's path is bound by the same rule: a source that is not enabled cannot be chosen,
    // and the current one stays.
    EXPECT_FALSE(system().userSelect(Layouts::kGerman));
    EXPECT_EQ(currentID(), Layouts::kABC);
    Scheduler::runUntilIdle();
    EXPECT_EQ(notes.back(), "main selected");
}

TEST_F(InputSourcesTest, SelectKnobs) {
    auto russian = installed(Layouts::kRussianPC);
    struct Step {
        double advance;
        std::string expected;
    };
    struct Case {
        const char* name;
        std::function<void(InputSourceSystem&)> knob;
        std::vector<int> statuses; // of consecutive selects of Russian – PC, made now
        std::vector<Step> then;
    };
    // The optional count limits the refusals: with 2 the statuses run -25, -25, 0, and without a
    // count they go on. In the delayed cases the status is 0 at once while the current source
    // still lags, so success alone does not prove that the switch has happened.
    const std::vector<Case> cases = {
        {"refuse twice", [](auto& s) { s.refuseSelects(-25, 2); }, {-25, -25, 0}, {{0, Layouts::kRussianPC}}},
        {"refuse always", [](auto& s) { s.refuseSelects(-50); }, {-50, -50, -50}, {{10, Layouts::kABC}}},
        {"accept, follow later",
         [](auto& s) { s.acceptSelectsWithoutFollowing(1.0); },
         {0},
         {{0.9, Layouts::kABC}, {0.2, Layouts::kRussianPC}}},
        {"accept, never follow",
         [](auto& s) { s.acceptSelectsWithoutFollowing(std::nullopt); },
         {0},
         {{100, Layouts::kABC}}},
        {"follow after a delay",
         [](auto& s) { s.followSelectsAfter(0.5); },
         {0},
         {{0.4, Layouts::kABC}, {0.2, Layouts::kRussianPC}}},
    };
    for (const auto& c : cases) {
        quorvel::test::resetProcess();
        // The setting goes in after the reset, on the desktop this case will use, and before the
        // first selection.
        c.knob(system());
        std::vector<int> statuses;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) statuses.push_back(selectInputSource(russian));
        EXPECT_EQ(statuses, c.statuses) << c.name;
        for (auto& step : c.then) {
            // The steps add up. With a delay of 1.0, advancing 0.9 still shows ABC, and 0.2 more
            // makes 1.1, past the delay, so Russian is current.
            Scheduler::advance(step.advance);
            EXPECT_EQ(currentID(), step.expected) << c.name << " after " << step.advance;
        }
    }
}

TEST_F(InputSourcesTest, AUserSwitchOvertakesASelectThatHasNotFollowed) {
    system().followSelectsAfter(1.0);
    system().enable(Layouts::kGerman);
    EXPECT_EQ(selectInputSource(installed(Layouts::kRussianPC)), 0);
    // The user's choice comes while the accepted selection is still waiting out its second.
    // Advancing 5 goes well past that delay, so a leftover switch to Russian would show here.
    system().userSelect(Layouts::kGerman);
    Scheduler::advance(5);
    EXPECT_EQ(currentID(), Layouts::kGerman);

    // Back to normal: a select follows at once.
    system().selectImmediately();
    EXPECT_EQ(selectInputSource(installed(Layouts::kRussianPC)), 0);
    EXPECT_EQ(currentID(), Layouts::kRussianPC);
}

TEST_F(InputSourcesTest, PreferenceArraysFollowTheState) {
    system().userSelect(Layouts::kRussianPC);
    // The selected array is read without running the scheduler: with no lag set, preferences are
    // written as part of the change, while notifications wait in the queue.
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kRussianPCEntry}));

    system().enable(Layouts::kHiragana);
    system().userSelect(Layouts::kHiragana);
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kHiraganaEntry}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"),
              Value::array({kABCEntry, kRussianPCEntry, kHiraganaEntry}));

    EXPECT_TRUE(system().reorder({Layouts::kHiragana, Layouts::kABC, Layouts::kRussianPC}));
    // The new order leaves out Hiragana, which is enabled. A partial list is refused and does not
    // disable what it omits, as the array below shows.
    EXPECT_FALSE(system().reorder({Layouts::kABC, Layouts::kRussianPC}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"),
              Value::array({kHiraganaEntry, kABCEntry, kRussianPCEntry}));

    // Disabling the selected source selects the first other enabled one.
    EXPECT_TRUE(system().disable(Layouts::kHiragana));
    // The order was Hiragana, ABC, Russian when the first was disabled, so the next in line takes
    // over.
    EXPECT_EQ(currentID(), Layouts::kABC);
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kABCEntry}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"), Value::array({kABCEntry, kRussianPCEntry}));
    Scheduler::runUntilIdle();
    // The six lines follow the changes above: select Russian, enable Hiragana, select Hiragana,
    // reorder, and then two from the disabling, which first moves the selection and then shrinks
    // the list. The refused reorder posted nothing.
    EXPECT_EQ(notes, (IDs{"main selected", "main enabled", "main selected", "main enabled", "main selected",
                          "main enabled"}));

    // The last keyboard source stays.
    EXPECT_TRUE(system().disable(Layouts::kRussianPC));
    EXPECT_FALSE(system().disable(Layouts::kABC));
    EXPECT_EQ(system().enabledIDs(), IDs{Layouts::kABC});
}

TEST_F(InputSourcesTest, PreferencesLagBehindTheSelection) {
    system().setPreferencesLag(2.0);
    system().userSelect(Layouts::kRussianPC);
    system().enable(Layouts::kGerman);
    // The live state changes at once; the lag holds back only the stored arrays, so for a while
    // the two disagree.
    EXPECT_EQ(currentID(), Layouts::kRussianPC);
    Scheduler::advance(1.9);
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kABCEntry}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"), Value::array({kABCEntry, kRussianPCEntry}));
    // Now 2.1 in total has passed, beyond the lag of 2.0, and both arrays catch up with the
    // selection and the newly enabled German.
    Scheduler::advance(0.2);
    EXPECT_EQ(hitoolbox("AppleSelectedInputSources"), Value::array({kRussianPCEntry}));
    EXPECT_EQ(hitoolbox("AppleEnabledInputSources"),
              Value::array({kABCEntry, kRussianPCEntry, layoutEntry(3, "German")}));
}

TEST_F(InputSourcesTest, CurrentASCIICapableSource) {
    auto ascii = [] {
        auto s = copyCurrentASCIICapableKeyboardLayoutInputSource();
        return s ? s->inputSourceID().value_or("") : "";
    };
    system().enable(Layouts::kUS);
    system().enable(Layouts::kHiragana);
    struct Step {
        std::string select;
        std::string disable;
        std::string expected;
    };
    // The rows build on each other. US is remembered as the last ASCII-capable selection while
    // Russian and then Hiragana are current, since neither of those qualifies. Disabling US
    // removes the remembered source, and the answer falls back to ABC.
    const Step steps[] = {
        {Layouts::kRussianPC, "", Layouts::kABC},
        {Layouts::kUS, "", Layouts::kUS},
        {Layouts::kRussianPC, "", Layouts::kUS}, // the most recently selected one
        {Layouts::kHiragana, "", Layouts::kUS},
        {"", Layouts::kUS, Layouts::kABC}, // gone: the first enabled one
    };
    for (const auto& s : steps) {
        // An empty string means that the row skips that action, so each row makes a single change
        // before the check.
        if (!s.select.empty()) system().userSelect(s.select);
        if (!s.disable.empty()) system().disable(s.disable);
        EXPECT_EQ(ascii(), s.expected) << s.select << s.disable;
    }
}

TEST_F(InputSourcesTest, LayoutTypeFunctionWhenTheSystemOffersIt) {
    system().setLayoutTypeFunctionAvailable(true);
    auto layoutType = lookUpLayoutTypeFunction();
    // The pointer is called in the loop below, so a null result has to end the test here.
    ASSERT_NE(layoutType, nullptr);
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {kKeyboardANSI, 0x414E5349}, {kKeyboardISO, 0x49534F20}, {kKeyboardJIS, 0x4A495320}};
    for (auto [type, expected] : cases) {
        // The type is set first and read back through getKbdType, so the function gets its
        // argument the way a caller would obtain it, narrowed to 16 bits.
        system().setKeyboardType(type);
        EXPECT_EQ(getKbdType(), type);
        EXPECT_EQ(layoutType(static_cast<std::int16_t>(getKbdType())), expected) << type;
    }
}

// --- typing on the desktop

class DesktopTypingTest : public InputSourcesTest {
  protected:
    // The editor is launched last because the base set-up replaces the desktop, and an application
    // launched earlier would be lost with it.
    void SetUp() override {
        InputSourcesTest::SetUp();
        launchEditor();
    }
    // The keys go to the focused element of the frontmost application.
    static void launchEditor() { Desktop::current().launch("com.apple.TextEdit", "TextEdit"); }
    platform::sim::Keyboard& keyboard() { return Desktop::current().keyboard(); }
    // The string names keys by what they give on a US keyboard; the selected layout decides what
    // is inserted. The scheduler then runs, so the text can be read on return.
    void typeKeys(const std::string& usKeys) {
        keyboard().type(usKeys);
        Scheduler::runUntilIdle();
    }
    // Presses the key together with the given modifiers and lets the result settle, so consecutive
    // calls are separate keystrokes.
    void tap(std::int64_t key, std::vector<std::int64_t> modifiers = {}) {
        keyboard().chord(modifiers, key);
        Scheduler::runUntilIdle();
    }
};

TEST_F(DesktopTypingTest, TheSelectedLayoutTypes) {
    struct Case {
        const char* layout;
        std::string usKeys;
        std::string expected;
    };
    // In the last case the quotes are dead keys. A quote and e give é, a quote and a give á, two
    // quotes give one, a quote before t has nothing to combine with and both appear, and a double
    // quote and u give ü. In the second case the shifted and the plain backquote key give Ё and ё.
    const Case cases[] = {
        {Layouts::kRussianPC, "ghbdtn", "привет"},
        {Layouts::kRussianPC, "Ghbdtn~`", "ПриветЁё"},
        {Layouts::kABC, "Hello, world", "Hello, world"},
        // An input method without layout data types what ABC would.
        {Layouts::kHiragana, "ghbdtn", "ghbdtn"},
        {Layouts::kUSInternationalPC, "'e'a'' 't\"u", "éá' 'tü"},
    };
    for (const auto& c : cases) {
        quorvel::test::resetProcess();
        // The reset leaves no focused element, so the editor has to be running again before
        // field() is used.
        launchEditor();
        system().enable(c.layout);
        system().userSelect(c.layout);
        typeKeys(c.usKeys);
        EXPECT_EQ(field().text(), c.expected) << c.layout;
        // Each string ends with its accents resolved. A leftover state would show that a dead key
        // was still waiting for its letter.
        EXPECT_EQ(system().keyboardDeadState(), 0u) << c.layout;
    }
}

TEST_F(DesktopTypingTest, KeyEventsCarryTheLayoutsCharacters) {
    system().enable(Layouts::kUSInternationalPC);
    system().userSelect(Layouts::kUSInternationalPC);
    tap(Keys::quote);
    EXPECT_NE(system().keyboardDeadState(), 0u); // the key-up left the accent pending
    // The pending accent combines with this key into é, inserted as a single character.
    tap(Keys::e);
    system().userSelect(Layouts::kRussianPC);
    tap(Keys::c, {Keys::command}); // Command takes no part in the characters
    tap(Keys::a, {Keys::control});
    std::vector<std::u16string> downs;
    for (auto& e : Desktop::current().events().delivered())
        if (e.type == platform::events::EventType::keyDown) downs.push_back(e.characters);
    // Every press is recorded, dead key and shortcuts included. The dead key carries no
    // characters, and the two chords carry the Cyrillic letters of the selected layout.
    EXPECT_EQ(downs, (std::vector<std::u16string>{u"", u"é", u"с", u"ф"}));
    // The two chords had characters in their events but inserted none of them, so the field still
    // holds just the accented letter.
    EXPECT_EQ(field().text(), "é");

    // One tap leaves Caps Lock on for the keys that follow, so the z key gives the capital Я.
    tap(Keys::capsLock);
    typeKeys("z");
    EXPECT_EQ(field().text(), "éЯ");
}

TEST_F(DesktopTypingTest, FieldEditing) {
    struct Case {
        std::string text;
        // A start and a length in UTF-16 units, so {1, 1} in "abc" covers the b and a length of 0
        // is a plain caret.
        TextElement::Range selection;
        std::vector<std::int64_t> keys;
        std::string expected;
        TextElement::Range after;
    };
    // A family emoji is one character of 8 UTF-16 units.
    const std::string family = "👨‍👩‍👧";
    // Editing moves by whole characters although positions count units. The first text has 2 + 8 +
    // 1 = 11 units: deleting from 11 removes c and leaves the caret at 10, and deleting again
    // removes the whole emoji and lands on 2. Three right arrows go 1, 2, 10. With a selection,
    // the arrows collapse it to its start or end without moving further.
    const Case cases[] = {
        {"ab" + family + "c", {11, 0}, {Keys::deleteKey, Keys::deleteKey}, "ab", {2, 0}},
        {"ab" + family + "c", {2, 0}, {Keys::forwardDelete}, "abc", {2, 0}},
        {"ab" + family + "c",
         {0, 0},
         {Keys::rightArrow, Keys::rightArrow, Keys::rightArrow},
         "ab" + family + "c",
         {10, 0}},
        {"ab" + family + "c",
         {11, 0},
         {Keys::leftArrow, Keys::leftArrow, Keys::x},
         "abx" + family + "c",
         {3, 0}},
        {"abc", {1, 1}, {Keys::deleteKey}, "ac", {1, 0}},
        {"abc", {1, 1}, {Keys::x}, "axc", {2, 0}},
        {"abc", {1, 1}, {Keys::leftArrow}, "abc", {1, 0}},
        {"abc", {1, 1}, {Keys::rightArrow}, "abc", {2, 0}},
        {"ab", {1, 0}, {Keys::returnKey}, "a\nb", {2, 0}},
        {"ab", {0, 0}, {Keys::deleteKey, Keys::leftArrow, Keys::escape, Keys::upArrow}, "ab", {0, 0}},
        {"ab", {2, 0}, {Keys::forwardDelete, Keys::tab}, "ab\t", {3, 0}},
    };
    for (const auto& c : cases) {
        // The one field is reused for the whole table. The text goes in first because the
        // selection refers to positions within it.
        field().setText(c.text);
        field().setSelection(c.selection);
        // The keys go straight to the keyboard, and the scheduler runs once after the last of
        // them, so a row's keys are handled as one burst in order.
        for (auto k : c.keys) keyboard().tap(k);
        Scheduler::runUntilIdle();
        EXPECT_EQ(field().text(), c.expected) << c.text;
        EXPECT_EQ(field().selection(), c.after) << c.text;
    }
}

TEST_F(DesktopTypingTest, ShortcutsInsertNothing) {
    field().setText("x");
    tap(Keys::v, {Keys::command});
    tap(Keys::a, {Keys::control});
    tap(Keys::c, {Keys::rightCommand, Keys::shift});
    tap(Keys::o, {Keys::option});
    // The chords with Command, Control, and right Command with Shift add nothing. Option by itself
    // is part of typing, so the last chord inserts ø after the x.
    EXPECT_EQ(field().text(), "xø");
}

} // namespace
