// The history record: its derived kind, equality and its JSON form inside the history file, written
// with the optional keys only when present and read strictly enough that a damaged record fails the
// whole array.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/HistoryEntry.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::historyentry {
namespace {

using nlohmann::json;

class HistoryEntryTest : public PlatformTest {};

// Leaves audio, wave and app unset, so comparing a read entry with one of these also checks that
// those fields are absent.
HistoryEntry record(double date, std::string text, std::optional<HistoryKind> kind = std::nullopt) {
    HistoryEntry entry;
    entry.date = date;
    entry.text = std::move(text);
    entry.kind = kind;
    return entry;
}

// Reads a whole array, as the history file holds one, so a fault in one record shows its effect on
// all of them. Failures come out as json::exception.
std::vector<HistoryEntry> readArray(const std::string& text) {
    return json::parse(text).get<std::vector<HistoryEntry>>();
}

// nlohmann::json keeps an object's keys sorted, so the names come back alphabetically, whatever
// order they were written in.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(HistoryEntryTest, ARecordOfDateAndTextHasExactlyThoseKeys) {
    const json written = record(760000000.5, "привет");
    // Optional fields that are unset leave no key at all, not a key with null.
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"date", "text"}));
    EXPECT_EQ(written.at("text"), "привет");
}

TEST_F(HistoryEntryTest, EveryFieldSurvivesASaveAndALoad) {
    HistoryEntry entry = record(760000000.25, "созвон", HistoryKind::call);
    entry.audio = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // Includes 0 and 255, the two ends of what a byte can hold.
    entry.wave = std::vector<std::uint8_t>{0, 7, 15, 255};
    entry.app = "Планёрка";
    const json written = entry;
    EXPECT_EQ(written.at("kind"), "call");
    EXPECT_EQ(written.at("wave"), json::array({0, 7, 15, 255}));
    // Goes through the text form and not just the json value, so what the file would hold is what
    // gets compared.
    EXPECT_EQ(json::parse(written.dump()).get<HistoryEntry>(), entry);
}

TEST_F(HistoryEntryTest, DatesSurviveASaveAndALoadBitForBit) {
    // Values that a fixed number of decimals would lose: a repeating fraction, the double just
    // below a whole number, a negative date and the smallest positive double.
    const double dates[] = {760000000.123456789, 1.0 / 3.0, std::nextafter(760000000.0, 0.0),
                            -978307200.000001,   5e-324,    0.0};
    std::vector<HistoryEntry> entries;
    for (double date : dates) entries.push_back(record(date, "t"));
    const auto back = readArray(json(entries).dump());
    ASSERT_EQ(back.size(), entries.size());
    // Compares bit patterns, since == would take 0.0 and -0.0 as equal.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i].date), std::bit_cast<std::uint64_t>(dates[i]))
            << dates[i];
}

// The parser gives 760000000 an integer type and not a floating one, so the reader has to accept
// both for a date.
TEST_F(HistoryEntryTest, AWholeNumberDateReads) {
    EXPECT_EQ(readArray(R"([{"date":760000000,"text":"t"}])").at(0).date, 760000000.0);
}

// The kind is the one lenient field: an unknown word or a value of the wrong type reads as absent
// instead of failing the array. Matching is exact, so "Dictation" with a capital is unknown too.
TEST_F(HistoryEntryTest, AKindThatIsNoRawValueReadsAsADictation) {
    for (const char* kind : {R"("voice")", R"("Dictation")", "7", "true", "null", R"(["call"])", "{}"}) {
        const auto entry = readArray(std::string(R"([{"date":1,"text":"t","kind":)") + kind + "}]").at(0);
        EXPECT_EQ(entry.kind, std::nullopt) << kind;
        EXPECT_EQ(entry.resolvedKind(), HistoryKind::dictation) << kind;
    }
}

TEST_F(HistoryEntryTest, TheFourKindsRead) {
    const auto entries =
        readArray(R"([{"date":1,"text":"a","kind":"dictation"},{"date":1,"text":"b","kind":"clipboard"},
                                       {"date":1,"text":"c","kind":"imported"},{"date":1,"text":"d","kind":"call"}])");
    ASSERT_EQ(entries.size(), 4u);
    // An explicit dictation is kept as a set value and not folded into an absent kind.
    EXPECT_EQ(entries[0].kind, HistoryKind::dictation);
    EXPECT_EQ(entries[1].kind, HistoryKind::clipboard);
    EXPECT_EQ(entries[2].kind, HistoryKind::imported);
    EXPECT_EQ(entries[3].kind, HistoryKind::call);
}

TEST_F(HistoryEntryTest, ARecordWithoutKindIsAPlainDictation) {
    const auto entry = readArray(R"([{"date":1,"text":"t"}])").at(0);
    EXPECT_EQ(entry.resolvedKind(), HistoryKind::dictation);
    EXPECT_FALSE(entry.isClipboard());
    EXPECT_FALSE(entry.isImported());
    // An absent kind is not the same record as an explicit dictation.
    EXPECT_NE(entry, record(1, "t", HistoryKind::dictation));
}

TEST_F(HistoryEntryTest, NullsAndUnknownKeysReadAsAbsent) {
    const auto entry =
        readArray(R"([{"text":"t","audio":null,"wave":null,"app":null,"kind":null,"extra":[1],"date":2}])")
            .at(0);
    // Equality covers every field at once. The date comes last in the JSON, after the unknown key,
    // so the order of keys does not matter either.
    EXPECT_EQ(entry, record(2, "t"));
}

TEST_F(HistoryEntryTest, ImportedAndCallEntriesAreImported) {
    EXPECT_TRUE(record(0, "", HistoryKind::imported).isImported());
    EXPECT_TRUE(record(0, "", HistoryKind::call).isImported());
    EXPECT_FALSE(record(0, "", HistoryKind::clipboard).isImported());
    EXPECT_TRUE(record(0, "", HistoryKind::clipboard).isClipboard());
}

// Each record follows a good one: the fault must fail the whole array, not just be skipped.
TEST_F(HistoryEntryTest, AFaultyRecordFailsTheWholeArray) {
    // Each element of wave must be an integer from 0 to 255. The two huge numbers do not fit a
    // signed 64-bit integer: 18446744073709551615 would wrap to -1, and to 255 as a byte, if it
    // were narrowed before the range check. 3.0 is refused for its type, although its value is
    // whole. Null is fine for an optional field but not for date or text.
    const char* faulty[] = {
        R"({"date":1,"text":"t","wave":[0,256]})",
        R"({"date":1,"text":"t","wave":[-1]})",
        R"({"date":1,"text":"t","wave":[9223372036854775808]})",
        R"({"date":1,"text":"t","wave":[18446744073709551615]})",
        R"({"date":1,"text":"t","wave":[1.5]})",
        R"({"date":1,"text":"t","wave":[3.0]})",
        R"({"date":1,"text":"t","wave":["3"]})",
        R"({"date":1,"text":"t","wave":7})",
        R"({"date":1,"text":"t","audio":5})",
        R"({"date":1,"text":"t","app":false})",
        R"({"text":"t"})",
        R"({"date":"1","text":"t"})",
        R"({"date":true,"text":"t"})",
        R"({"date":null,"text":"t"})",
        R"({"date":1})",
        R"({"date":1,"text":5})",
        R"({"date":1,"text":null})",
        R"(["date",1])",
    };
    // json::exception is the base of the library's errors, so a wrong type, a missing key and a
    // range error all count.
    for (const char* record : faulty)
        EXPECT_THROW(readArray(std::string(R"([{"date":1,"text":"good"},)") + record + "]"), json::exception)
            << record;
}

} // namespace
} // namespace quorvel::test::historyentry
