// The search over the store's kept search forms: the same entries as the search that lowers every
// text, for every query, and the forms follow the list as entries come, go and load.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "history/HistoryPolicy.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"

namespace quorvel::test {
namespace {

namespace dispatch = platform::dispatch;

// Runs each query along two paths and expects the same entries from both: foundByForms() matches
// the forms the store keeps beside its list, and foundByEntries() matches the entries directly.
// The first path also rebuilds every form from its entry, so a form left stale by a change shows
// up even when the query would not reveal it. The tests drive the shared store through additions,
// removals, the clipboard cap, retention and a load from disk, moving the scheduler's clock by
// hand so that ages and dates are exact.
class HistorySearchFormTest : public VoiceHistoryFixture {
  protected:
    // The key and the clipboard setting are in place before a test body first asks for the store,
    // since the tests add clipboard copies and read encrypted history.
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        putKeychainKey(key);
        AppSettings::shared().setClipboardHistoryEnabled(true);
    }
    static double now() { return dispatch::Clock::secondsSince2001(); }

    // The texts of the entries the kept forms find, oldest first; beside it, each form is checked to
    // be the one its entry makes now.
    static std::vector<std::string> foundByForms(const std::string& query) {
        // Filled by all() in the same call that returns the entries, so both describe one state of
        // the store; forms[i] belongs to entries[i].
        VoiceHistory::SearchForms forms;
        const auto entries = VoiceHistory::shared().all(forms);
        EXPECT_EQ(forms.size(), entries.size());
        std::vector<std::string> found;
        // Built once per query and then applied to each form, so the query is not prepared again
        // for every entry.
        const HistoryPolicy::Matcher matches(query);
        // Bounded by both sizes because the size check above does not stop the function: a fatal
        // assertion cannot be used in one that returns a value.
        for (std::size_t i = 0; i < entries.size() && i < forms.size(); ++i) {
            const auto fresh = HistoryPolicy::searchForm(entries[i]);
            EXPECT_EQ(forms[i]->text, fresh.text) << entries[i].text;
            EXPECT_EQ(forms[i]->app, fresh.app) << entries[i].text;
            if (matches(*forms[i])) found.push_back(entries[i].text);
        }
        return found;
    }
    // The same query through the search that lowers each entry as it goes.
    static std::vector<std::string> foundByEntries(const std::string& query) {
        std::vector<std::string> found;
        for (const auto& entry : VoiceHistory::shared().all())
            if (HistoryPolicy::matches(entry, query)) found.push_back(entry.text);
        return found;
    }
    // Moves the clock on by a second first, so entries added one after another have different
    // dates and remove(), which takes date and text, can tell them apart.
    static void addSpaced(const std::string& text) {
        dispatch::Scheduler::advance(1);
        VoiceHistory::shared().add(text, std::nullopt, std::nullopt);
    }

    const Bytes key = keyOf(23);
};

TEST_F(HistorySearchFormTest, KeptFormsFindWhatTheEntriesThemselvesFind) {
    // About 33,000 characters, with "финал Station" only at the very end: a form cut short would
    // lose the hits for "st" and "финал station".
    const std::string longText = [] {
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "слово word ";
        return text + "финал Station";
    }();
    auto& history = VoiceHistory::shared();
    addSpaced("Meet at the Station at nine");
    addSpaced("Встречаемся на ВОКЗАЛЕ в девять");
    dispatch::Scheduler::advance(1);
    history.addClipboard("ёжик в тумане", std::string("Telegram"));
    dispatch::Scheduler::advance(1);
    history.addClipboard("ежевика", std::string("Safari"));
    addSpaced("Мой дом");       // "й" as one character
    addSpaced("Мои\u0306 сад"); // "й" as "и" and a combining breve
    dispatch::Scheduler::advance(1);
    history.addImported(longText, "созвон.m4a", std::nullopt, std::nullopt);
    addSpaced("plain ascii text");

    // In the order of adding, which is the order a search returns; the cases below pick from it by
    // index.
    const std::vector<std::string> everything = {"Meet at the Station at nine",
                                                 "Встречаемся на ВОКЗАЛЕ в девять",
                                                 "ёжик в тумане",
                                                 "ежевика",
                                                 "Мой дом",
                                                 "Мои\u0306 сад",
                                                 longText,
                                                 "plain ascii text"};
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    // "еж" finds only "ежевика" because "ё" is a letter of its own here, while "й" finds both
    // spellings, one character or two. "telegram", "SAFARI", "созвон" and "M4A" occur in no text
    // and are found through the app. A query of blanks alone counts as empty and finds everything.
    const std::vector<Case> cases = {
        {"st", {everything[0], longText}},
        {"ST", {everything[0], longText}},
        {"вокз", {everything[1]}},
        {"ВОКЗ", {everything[1]}},
        {"  вокз\t", {everything[1]}},
        {"ёж", {"ёжик в тумане"}},
        {"Ёж", {"ёжик в тумане"}},
        {"еж", {"ежевика"}},
        {"й", {"Мой дом", "Мои\u0306 сад"}},
        {"и\u0306", {"Мой дом", "Мои\u0306 сад"}},
        {"Й", {"Мой дом", "Мои\u0306 сад"}},
        {"telegram", {"ёжик в тумане"}},
        {"SAFARI", {"ежевика"}},
        {"созвон", {longText}},
        {"M4A", {longText}},
        {"финал station", {longText}},
        {"word", {longText}},
        {"ascii", {"plain ascii text"}},
        {"", everything},
        {"   ", everything},
        {"\t ", everything},
        {"qqqq", {}},
        {"ёжик в тумане!", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(foundByForms(test.query), test.found) << "\"" << test.query << "\"";
        // Agreement alone would not be enough, as both paths could be wrong in the same way; the
        // fixed list checked above rules that out.
        EXPECT_EQ(foundByForms(test.query), foundByEntries(test.query)) << "\"" << test.query << "\"";
    }
}

TEST_F(HistorySearchFormTest, AnEntryAddedReplacedDeletedPrunedOrCappedIsSeenAtTheNextKeystroke) {
    auto& history = VoiceHistory::shared();
    addSpaced("Первая запись");
    EXPECT_EQ(foundByForms("перв"), std::vector<std::string>{"Первая запись"});

    // Added.
    addSpaced("Вторая запись");
    EXPECT_EQ(foundByForms("втор"), std::vector<std::string>{"Вторая запись"});

    // Its text replaced: the old text is no longer found, the new one is.
    const auto second = history.all().back();
    // The replacement is a removal followed by an addition. The entry was copied out beforehand,
    // so its date and text stay valid while the list changes.
    history.remove(second.date, second.text);
    addSpaced("Исправленная запись");
    EXPECT_TRUE(foundByForms("втор").empty());
    EXPECT_EQ(foundByForms("исправ"), std::vector<std::string>{"Исправленная запись"});

    // Deleted.
    const auto first = history.all().front();
    history.remove(first.date, first.text);
    EXPECT_TRUE(foundByForms("перв").empty());
    EXPECT_EQ(foundByForms("запись"), std::vector<std::string>{"Исправленная запись"});

    // Capped: the oldest copy goes when one more than the cap comes.
    for (int i = 0; i <= HistoryPolicy::maxClipboard; ++i) {
        dispatch::Scheduler::advance(1);
        history.addClipboard("копия " + std::to_string(i), std::string("Notes"));
    }
    // No other number begins with 0, so this query can match the first copy alone.
    EXPECT_TRUE(foundByForms("копия 0").empty());
    EXPECT_EQ(foundByForms("копия 1").size(), 12u); // 1, 10 to 19 and 100
    // Every copy still kept is found by its app, and the dictation in the list takes no place
    // under the clipboard cap.
    EXPECT_EQ(foundByForms("notes").size(), static_cast<std::size_t>(HistoryPolicy::maxClipboard));

    // Pruned: what the retention removes is gone from the very next search.
    AppSettings::shared().setVoiceHistoryMinutes(30);
    // 31 minutes put everything added so far past the 30-minute limit, the latest copy included.
    // Nothing here asks for pruning outright; adding and searching have to bring it about.
    dispatch::Scheduler::advance(31 * 60);
    addSpaced("Свежая запись");
    EXPECT_EQ(foundByForms("запись"), std::vector<std::string>{"Свежая запись"});
    EXPECT_TRUE(foundByForms("notes").empty());
}

TEST_F(HistorySearchFormTest, AStoreReadFromDiskIsSearchableAtOnce) {
    const double t = now();
    // Written before this test first asks for the store, so the forms must come from loading, not
    // from an addition.
    writeHistory(key, {entry(t - 90, "Поезд в ДЕВЯТЬ"), entry(t - 60, "Мои\u0306 вокзал"),
                       entry(t - 30, "Скопированный текст", HistoryKind::clipboard)});
    EXPECT_EQ(foundByForms("девять"), std::vector<std::string>{"Поезд в ДЕВЯТЬ"});
    // The query has "й" as one character and the stored text has it as two, so loaded entries need
    // the same normalising as added ones.
    EXPECT_EQ(foundByForms("мой"), std::vector<std::string>{"Мои\u0306 вокзал"});
    EXPECT_EQ(foundByForms("NOTES"), std::vector<std::string>{"Скопированный текст"}); // its app
    // The single space is trimmed to an empty query, so it compares the full list as well.
    for (const char* query : {"девять", "мой", "notes", " ", "qqqq"})
        EXPECT_EQ(foundByForms(query), foundByEntries(query)) << query;
}

} // namespace
} // namespace quorvel::test
