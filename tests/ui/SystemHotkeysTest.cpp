// The system's own shortcuts as the program reads them.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SystemShortcuts.hpp"
#include "platform/system/Files.hpp"
#include "settings/L10n.hpp"
#include "settings/SettingsFixture.hpp"
#include "ui/SystemHotkeys.hpp"

namespace quorvel::test {
namespace {

using platform::foundation::UserDefaults;
using platform::foundation::Value;
namespace SystemShortcuts = platform::sim::SystemShortcuts;

// Bits of the modifier masks, as stored in an entry's third parameter and as passed to takenBy.
// controlMod is 262144 in decimal, the number that a case below stores as text to get a mask of
// the wrong type.
constexpr std::uint64_t shiftMod = 0x20000, controlMod = 0x40000, optionMod = 0x80000, commandMod = 0x100000,
                        fnMod = 0x800000, capsMod = 0x10000;
// The cases below also store this code as the doubles 49.0, which counts as 49, and 49.5, which
// matches no key.
constexpr std::int64_t spaceKey = 49;
// The name expected for ids 60 and 61, which both stand for it in these tests.
const std::string layoutSwitch = "переключение раскладки";
const std::string generic = "a macOS system function";

// Both arguments are Values rather than a bool and an array, so that a case can put a wrong type
// in either place. The parameters are read by position: the second is the key code, the third the
// modifier mask.
Value hotkeyEntry(Value enabled, Value parameters) {
    return Value{{"enabled", std::move(enabled)},
                 {"value", Value{{"parameters", std::move(parameters)}, {"type", "standard"}}}};
}

// The tests put a table in place, through the domain or straight into its file, and then ask
// takenBy. Which name comes back tells which entry answered.
class SystemHotkeysTest : public SettingsTest {
  protected:
    // The same domain that SystemHotkeys reads: once takenBy has read the file afresh, the new
    // table shows up here too, and holdsId depends on that.
    static UserDefaults& domain() { return UserDefaults::domain(SystemHotkeys::domainName); }
    // The table as System Settings would have stored it, through the domain.
    static void storeTable(Value table) { domain().set(SystemHotkeys::tableKey, std::move(table)); }
    // Another process replaces the domain's file; this one has not read it yet.
    static void writeBehindItsBack(const Value& table) {
        // An ASSERT in this helper leaves the helper alone; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(domain().synchronize());
        const auto file = platform::foundation::FileLocations::config() / "quorvel" /
                          (std::string(SystemHotkeys::domainName) + ".json");
        // The file is replaced whole and holds nothing but this table, so ids stored earlier are
        // gone at the next fresh read.
        ASSERT_TRUE(platform::system::writeFileAtomically(
            file, Value{{SystemHotkeys::tableKey, table}}.dump(), 0600));
    }
    // Looks at what the domain holds at present without making it read the file, so after
    // writeBehindItsBack it stays false until takenBy has caused a read. A table that is no
    // dictionary counts as not holding the id.
    static bool holdsId(const std::string& id) {
        auto table = domain().persistentObject(SystemHotkeys::tableKey);
        return table && table->is_object() && table->contains(id);
    }
};

TEST_F(SystemHotkeysTest, AKeyWithoutModifiersAnswersNoneWithoutReading) {
    // Were it read, this table would hold Space without modifiers, and F without them too.
    writeBehindItsBack(Value{{"200", hotkeyEntry(true, {32, spaceKey, 0})},
                             {"201", hotkeyEntry(true, {102, 3, controlMod})}});
    // Caps Lock and Fn do not count as modifiers: the four masks, from 0 to 0x810000, all amount
    // to a bare key.
    for (std::uint64_t mods : {std::uint64_t(0), capsMod, fnMod, capsMod | fnMod})
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, mods), std::nullopt) << mods;
    EXPECT_FALSE(holdsId("200"));
    // A key with a modifier reads the file afresh.
    EXPECT_EQ(SystemHotkeys::takenBy(3, controlMod), generic);
    EXPECT_TRUE(holdsId("200"));
}

// Fn and Caps Lock are left out of the comparison: a stored 0x840000 matches an asked 0x40000.
// Shift stays in it, so an asked 0x60000 does not match a stored 0x40000.
TEST_F(SystemHotkeysTest, AnEntryCountsOnlyWhenEnabledOnThatKeyWithThoseModifiers) {
    // The name is nullopt where the entry must not match. In the last case 49.0 and 262144.0 are
    // doubles with whole values and count as the integers.
    struct Case {
        const char* what;
        Value entry;
        std::uint64_t mods;
        std::optional<std::string> name;
    } cases[] = {
        {"enabled on the key", hotkeyEntry(true, {32, spaceKey, controlMod}), controlMod, layoutSwitch},
        {"disabled", hotkeyEntry(false, {32, spaceKey, controlMod}), controlMod, std::nullopt},
        {"only Fn differs (stored)", hotkeyEntry(true, {32, spaceKey, controlMod | fnMod}), controlMod,
         layoutSwitch},
        {"only Fn and Caps Lock differ (asked)", hotkeyEntry(true, {32, spaceKey, controlMod}),
         controlMod | fnMod | capsMod, layoutSwitch},
        {"Shift differs", hotkeyEntry(true, {32, spaceKey, controlMod}), controlMod | shiftMod, std::nullopt},
        {"another key", hotkeyEntry(true, {32, 48, controlMod}), controlMod, std::nullopt},
        {"a whole-number double", hotkeyEntry(true, {32, 49.0, double(controlMod)}), controlMod,
         layoutSwitch},
    };
    for (const auto& c : cases) {
        // Storing replaces the table, so id 61 holds the present case and nothing of the one
        // before.
        storeTable(Value{{"61", c.entry}});
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, c.mods), c.name) << c.what;
    }
}

TEST_F(SystemHotkeysTest, AnIdMissingFromTheKnownOnesGetsTheGenericName) {
    storeTable(Value{{"200", hotkeyEntry(true, {106, 38, controlMod | commandMod})}});
    EXPECT_EQ(SystemHotkeys::takenBy(38, controlMod | commandMod), generic);
    // The same text by its key in the string table, so the literal above and the table cannot
    // drift apart unnoticed.
    EXPECT_EQ(SystemHotkeys::takenBy(38, controlMod | commandMod), L10n::t("hk.sysGeneric"));
    // An id that is no number is one the program does not know either.
    storeTable(Value{{"next", hotkeyEntry(true, {106, 38, controlMod | commandMod})}});
    EXPECT_EQ(SystemHotkeys::takenBy(38, controlMod | commandMod), generic);
}

// A sign is accepted and dropped, so "-61" gives 61 and -1 stays free to mean that the text is no
// id. Spaces, a second sign, a trailing letter and a number too large for an int all give -1.
TEST_F(SystemHotkeysTest, AnIdIsDecimalWithAnOptionalSign) {
    const std::pair<const char*, int> cases[] = {
        {"61", 61},  {"+61", 61}, {"-61", 61}, {"0", 0},    {"", -1},     {"+", -1},
        {"abc", -1}, {"6a", -1},  {" 61", -1}, {"61 ", -1}, {"+-61", -1}, {"99999999999", -1},
    };
    for (const auto& [key, id] : cases) EXPECT_EQ(SystemHotkeys::parsedId(key), id) << '"' << key << '"';
    for (const char* key : {"+61", "-61"}) {
        // The signed key has to lead to the known name as well; were the sign not understood, the
        // generic name would come back.
        storeTable(Value{{key, hotkeyEntry(true, {32, spaceKey, controlMod})}});
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), layoutSwitch) << key;
    }
}

// Each shape alone gives none; beside a sound entry on the same key it is passed over and the walk
// goes on to that one.
TEST_F(SystemHotkeysTest, EntriesOfAnotherShapeAreSkippedOneByOne) {
    // Sound parameters, which two cases also use in the wrong place: as the value itself and as
    // the entire entry.
    const Value parameters = {32, spaceKey, controlMod};
    const struct Case {
        const char* what;
        Value entry;
    } cases[] = {
        {"parameters of length 2", hotkeyEntry(true, {32, spaceKey})},
        {"a key code that is text", hotkeyEntry(true, {32, "49", controlMod})},
        {"a mask that is text", hotkeyEntry(true, {32, spaceKey, "262144"})},
        {"a fractional key code", hotkeyEntry(true, {32, 49.5, controlMod})},
        {"parameters not an array", hotkeyEntry(true, Value{{"1", spaceKey}})},
        {"enabled false", hotkeyEntry(false, parameters)},
        {"enabled a number", hotkeyEntry(1, parameters)},
        {"enabled a text", hotkeyEntry("true", parameters)},
        {"enabled absent", Value{{"value", Value{{"parameters", parameters}}}}},
        {"a value that is not a dictionary", Value{{"enabled", true}, {"value", parameters}}},
        {"no value", Value{{"enabled", true}}},
        {"an entry that is not a dictionary", parameters},
    };
    for (const auto& c : cases) {
        storeTable(Value{{"200", c.entry}});
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), std::nullopt) << c.what;
        // Were the odd entry under 200 accepted, its name would be the generic one; layoutSwitch
        // shows that 61 answered. As text "200" sorts before "61", so a walk in key order meets
        // the odd entry first.
        storeTable(Value{{"200", c.entry}, {"61", hotkeyEntry(true, parameters)}});
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), layoutSwitch) << c.what;
    }
}

TEST_F(SystemHotkeysTest, ATableThatIsNotADictionaryGivesNone) {
    // A sound entry, so that the array below fails for its container alone.
    const Value entry = hotkeyEntry(true, {32, spaceKey, controlMod});
    for (const Value& table : {Value::array({entry}), Value("61"), Value(61)}) {
        storeTable(table);
        EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), std::nullopt) << table.dump();
    }
    // With no table at all the answer is none too: the shortcuts of a fresh machine are not
    // assumed in its place.
    domain().removeObject(SystemHotkeys::tableKey);
    EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), std::nullopt);
}

TEST_F(SystemHotkeysTest, AChangeInSystemSettingsIsSeenAtTheVeryNextCall) {
    // A fresh machine holds the previous input source on ⌃Space.
    EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), layoutSwitch);
    // True because id 60 is in the table; the last test shows the refusal for an id that is not.
    ASSERT_TRUE(SystemShortcuts::setEnabled(60, false));
    EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod), std::nullopt);
    EXPECT_EQ(SystemHotkeys::takenBy(38, controlMod | commandMod), std::nullopt);
    SystemShortcuts::setShortcut(200, 38, std::int64_t(controlMod | commandMod));
    EXPECT_EQ(SystemHotkeys::takenBy(38, controlMod | commandMod), generic);
    // Mission Control is on ⌃↑, stored with the Fn bit.
    EXPECT_EQ(SystemHotkeys::takenBy(126, controlMod), "Mission Control");
    // Moves id 32 from ⌃↑ to ⌃⌥↑, so the old combination must be free and the new one taken at
    // once, with the stored Fn bit ignored.
    SystemShortcuts::setShortcut(32, 126, std::int64_t(controlMod | optionMod | fnMod));
    EXPECT_EQ(SystemHotkeys::takenBy(126, controlMod), std::nullopt);
    EXPECT_EQ(SystemHotkeys::takenBy(126, controlMod | optionMod), "Mission Control");
    // What another process writes is seen as well.
    writeBehindItsBack(Value{{"179", hotkeyEntry(true, {32, spaceKey, controlMod | commandMod})}});
    EXPECT_EQ(SystemHotkeys::takenBy(spaceKey, controlMod | commandMod), "панель эмодзи");
    // The other process's file holds id 179 alone, so Mission Control's ⌃⌥↑ went with the table it
    // replaced.
    EXPECT_EQ(SystemHotkeys::takenBy(126, controlMod | optionMod), std::nullopt);
}

// Switching on an id without an entry is refused and leaves no half-made entry behind.
TEST_F(SystemHotkeysTest, SystemSettingsCannotSwitchAShortcutItDoesNotHave) {
    EXPECT_FALSE(SystemShortcuts::setEnabled(200, true));
    EXPECT_FALSE(holdsId("200"));
}

} // namespace
} // namespace quorvel::test
