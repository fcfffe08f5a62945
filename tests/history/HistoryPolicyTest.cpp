// The history's limits: capping per kind (newest kept, input order on both sides), the retention
// menu, picking the newest dictation or clipboard text, and the search field's matching.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/HistoryPolicy.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::historypolicy {
namespace {

// Feeds hand-built entry lists to the functions of HistoryPolicy and compares what comes back; the
// test bodies touch no store, file or clock. The lists run from oldest to newest, so an entry's
// place in its list stands for its age. entry() builds the input and texts() reduces a result to
// its texts, so one comparison covers both which entries came back and in what order. Limits are
// passed by position or left to their defaults.
class HistoryPolicyTest : public PlatformTest {};

// Sets only the text, kind and app; the other fields keep their defaults, the date included, so
// the tests must express age by order alone.
HistoryEntry entry(const std::string& text, std::optional<HistoryKind> kind,
                   std::optional<std::string> app = std::nullopt) {
    HistoryEntry out;
    out.text = text;
    out.kind = kind;
    out.app = std::move(app);
    return out;
}

std::vector<std::string> texts(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

TEST_F(HistoryPolicyTest, ImportedAndCallEntriesEachKeepTheirNewestTwenty) {
    std::vector<HistoryEntry> entries;
    // The two kinds alternate, 50 entries in all, so a cap counted over the whole list instead of
    // per kind would give a different result.
    for (int i = 0; i < 25; ++i) {
        entries.push_back(entry("imported " + std::to_string(i), HistoryKind::imported));
        entries.push_back(entry("call " + std::to_string(i), HistoryKind::call));
    }
    const auto result = HistoryPolicy::capped(entries);

    std::vector<std::string> kept, dropped;
    // With 25 of each kind and 20 kept, numbers 0 to 4 are dropped and 5 to 24 stay. The lists are
    // filled in the input's alternating order, so a result grouped by kind would fail.
    for (int i = 0; i < 25; ++i)
        for (const char* kind : {"imported ", "call "})
            (i < 5 ? dropped : kept).push_back(kind + std::to_string(i));
    EXPECT_EQ(texts(result.kept), kept);
    EXPECT_EQ(texts(result.dropped), dropped);
}

TEST_F(HistoryPolicyTest, AClipboardLimitOfZeroDropsOnlyClipboardEntries) {
    const std::vector<HistoryEntry> entries = {
        entry("c1", HistoryKind::clipboard), entry("d1", HistoryKind::dictation),
        entry("n1", std::nullopt),           entry("c2", HistoryKind::clipboard),
        entry("i1", HistoryKind::imported),  entry("k1", HistoryKind::call),
        entry("c3", HistoryKind::clipboard),
    };
    // The third argument is the clipboard limit; imported and call entries fall under the default
    // of the argument left out. Zero means none are kept, not that the limit is off.
    const auto result = HistoryPolicy::capped(entries, HistoryPolicy::maxDictation, 0);
    EXPECT_EQ(texts(result.kept), (std::vector<std::string>{"d1", "n1", "i1", "k1"}));
    EXPECT_EQ(texts(result.dropped), (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(HistoryPolicyTest, EntriesWithoutKindShareTheDictationLimit) {
    const std::vector<HistoryEntry> entries = {
        entry("old", std::nullopt), entry("mid", HistoryKind::dictation), entry("new", std::nullopt),
        entry("clip", HistoryKind::clipboard)};
    // Three entries count against the dictation limit of 2, so the oldest, "old", goes. If entries
    // without a kind had a count of their own, "old" and "new" would both fit and nothing would be
    // dropped.
    const auto result = HistoryPolicy::capped(entries, 2, 1, 1);
    EXPECT_EQ(texts(result.kept), (std::vector<std::string>{"mid", "new", "clip"}));
    EXPECT_EQ(texts(result.dropped), (std::vector<std::string>{"old"}));
}

TEST_F(HistoryPolicyTest, NegativeLimitsDropEveryEntryOfTheKind) {
    const std::vector<HistoryEntry> entries = {entry("d", HistoryKind::dictation),
                                               entry("c", HistoryKind::call)};
    // A limit of -3 acts as zero: "d" is moved to the dropped list, and the call entry is
    // untouched under its own limit of 20.
    const auto result = HistoryPolicy::capped(entries, -3, 100, 20);
    EXPECT_EQ(texts(result.kept), (std::vector<std::string>{"c"}));
    EXPECT_EQ(texts(result.dropped), (std::vector<std::string>{"d"}));
}

TEST_F(HistoryPolicyTest, AnEmptyListCapsToTwoEmptyLists) {
    const auto result = HistoryPolicy::capped({});
    EXPECT_TRUE(result.kept.empty());
    EXPECT_TRUE(result.dropped.empty());
}

TEST_F(HistoryPolicyTest, TheRetentionMenu) {
    // The fixed choices rise, with 0 last rather than first: it is the value that keeps the
    // history whole, so it ranks as the longest.
    const std::vector<std::int64_t> fixed = {30, 60, 480, 10080, 43200, 0};
    struct Case {
        std::int64_t current;
        std::vector<std::int64_t> menu;
    };
    // A current value that is not among the choices is inserted in order: 120 lands between 60 and
    // 480, and 100000 after 43200 but still before the closing 0. A value already present is not
    // doubled, and a negative one adds nothing.
    const Case cases[] = {
        {60, fixed},
        {0, fixed},
        {-5, fixed},
        {43200, fixed},
        {120, {30, 60, 120, 480, 10080, 43200, 0}},
        {1, {1, 30, 60, 480, 10080, 43200, 0}},
        {100000, {30, 60, 480, 10080, 43200, 100000, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(HistoryPolicy::retentionMenu(c.current), c.menu) << c.current;
}

TEST_F(HistoryPolicyTest, TheNewestDictationIsFoundBehindClipboardCopies) {
    const std::vector<HistoryEntry> entries = {
        entry("first", HistoryKind::dictation), entry("second", std::nullopt),
        entry("file", HistoryKind::imported), entry("copy 1", HistoryKind::clipboard),
        entry("copy 2", HistoryKind::clipboard)};
    // Walking back from the end, two copies and an imported file are passed over before "second",
    // which has no kind and so counts as a dictation.
    const HistoryEntry* last = HistoryPolicy::lastDictation(entries);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text, "second");
    EXPECT_EQ(HistoryPolicy::lastClipboardText(entries), "copy 2");
}

TEST_F(HistoryPolicyTest, ClipboardCopiesAloneHaveNoDictation) {
    const std::vector<HistoryEntry> copies = {entry("copy", HistoryKind::clipboard)};
    EXPECT_EQ(HistoryPolicy::lastDictation(copies), nullptr);
    // Neither an entry without a kind nor a call passes for a clipboard copy, so the answer is an
    // empty optional rather than an empty string.
    EXPECT_EQ(
        HistoryPolicy::lastClipboardText({entry("said", std::nullopt), entry("call", HistoryKind::call)}),
        std::nullopt);
}

TEST_F(HistoryPolicyTest, MatchingTheSearchField) {
    struct Case {
        const char* name;
        HistoryEntry entry;
        std::string query;
        bool matches;
    };
    const HistoryEntry said = entry("Купить Молоко завтра", std::nullopt);
    const HistoryEntry copied = entry("totally unrelated", HistoryKind::clipboard, "Safari Browser");
    const Case cases[] = {
        {"an empty query matches", said, "", true},
        {"spaces only match everything", said, "   ", true},
        {"tabs and no-break spaces only match", said, "\t\u00A0\u3000\u2009", true},
        {"surrounding spaces and another case", said, "  мОЛОКО\t", true},
        {"inner spaces must occur as they are", said, "молоко  завтра", false},
        {"the query is one string, not words", said, "купить завтра", false},
        {"a trailing line feed is kept", said, "молоко\n", false},
        {"a line feed the text holds matches", entry("молоко\nзавтра", std::nullopt), "молоко\n", true},
        {"a hit only in app", copied, "  browser", true},
        {"no app and no hit", said, "safari", false},
        {"a composed query in a decomposed text", entry("Cafe\u0301 ouvert", std::nullopt), "CAF\u00C9",
         true},
        {"a decomposed query in a composed text", entry("Ёлка", std::nullopt), "е\u0308л", true},
        {"no diacritic folding", entry("cafe", std::nullopt), "café", false},
        {"a letter is no match for its accented form", entry("caf\u00E9", std::nullopt), "cafe", false},
        {"upper-case Cyrillic Ё in app", entry("x", HistoryKind::imported, "ЗАПИСЬ ЁЖ.m4a"), "ёж", true},
    };
    for (const auto& c : cases) EXPECT_EQ(HistoryPolicy::matches(c.entry, c.query), c.matches) << c.name;
}

} // namespace
} // namespace quorvel::test::historypolicy
