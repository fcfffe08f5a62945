// The store's list handed out whole: a held snapshot never changes under its holder, whatever the
// store does next, and the next one shows the change with a search form beside every entry.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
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

// Takes a snapshot, changes the store, takes another, and checks that the first is untouched while
// the second shows the change. Each change is a small function in a table, run against the same
// three entries written to disk afresh. A full copy made before the change serves as the yardstick
// for the held snapshot. The second test looks at identity instead of content: an unchanged store
// hands out the same list, a changed one a different list.
class HistorySnapshotTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        putKeychainKey(key);
        AppSettings::shared().setClipboardHistoryEnabled(true);
    }
    static double now() { return dispatch::Clock::secondsSince2001(); }

    // Each entry's form is the one the entry makes now, and there is one per entry.
    static void expectFormsMatch(const VoiceHistory::List& list, const std::string& where) {
        // Fatal because the loop indexes forms by the entries' count; it leaves only this
        // function, and the caller carries on.
        ASSERT_EQ(list.forms.size(), list.entries.size()) << where;
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            const auto fresh = HistoryPolicy::searchForm(list.entries[i]);
            EXPECT_EQ(list.forms[i]->text, fresh.text) << where << ": " << list.entries[i].text;
            EXPECT_EQ(list.forms[i]->app, fresh.app) << where << ": " << list.entries[i].text;
        }
    }

    const Bytes key = keyOf(41);
};

TEST_F(HistorySnapshotTest, AHeldSnapshotStaysAsItWasAndTheNextOneShowsTheChange) {
    struct Case {
        const char* name;
        // Gets the store and the time the entries were dated from, so that a removal can name its
        // entry by the exact date, such as t - 60.
        std::function<void(VoiceHistory&, double)> change;
        std::vector<std::string> after; // texts of the next snapshot, oldest first
    };
    // Two cases are unlike the rest. Forgetting the audio leaves all the texts as they were, so
    // only the comparison of whole entries can catch an edit made inside the held list. The
    // pruning case changes just a setting: the snapshot() call that follows has to drop "old",
    // which is 60 minutes old against a limit of 30.
    const Case cases[] = {
        {"a dictation added",
         [](VoiceHistory& h, double) { h.add("Новая диктовка", std::nullopt, std::nullopt); },
         {"old", "Копия", "audio", "Новая диктовка"}},
        {"a clipboard entry added",
         [](VoiceHistory& h, double) { h.addClipboard("Ещё копия", std::string("Mail")); },
         {"old", "Копия", "audio", "Ещё копия"}},
        {"a transcript imported",
         [](VoiceHistory& h, double) { h.addImported("Разговор", "talk.m4a", std::nullopt, std::nullopt); },
         {"old", "Копия", "audio", "Разговор"}},
        {"an entry removed", [](VoiceHistory& h, double t) { h.remove(t - 60, "Копия"); }, {"old", "audio"}},
        {"the clipboard entries removed",
         [](VoiceHistory& h, double) { h.removeClipboardEntries(); },
         {"old", "audio"}},
        // Changes the entries in place rather than the list's length.
        {"the audio forgotten", [](VoiceHistory& h, double) { h.forgetAudio(); }, {"old", "Копия", "audio"}},
        {"expired entries pruned by the next snapshot",
         [](VoiceHistory&, double) { AppSettings::shared().setVoiceHistoryMinutes(30); },
         {"Копия", "audio"}},
        {"everything cleared", [](VoiceHistory& h, double) { h.clear(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start on the three entries.
        restart();
        wipeHistory();
        putKeychainKey(key);
        AppSettings::shared().setClipboardHistoryEnabled(true);
        // Zero keeps the hour-old entry until the change is made; the pruning case sets 30, so
        // each round starts by putting this back.
        AppSettings::shared().setVoiceHistoryMinutes(0);
        const double t = now();
        // Placed on disk before the round first asks for the store. The ages straddle the
        // 30-minute limit, and the last entry carries audio for the case that forgets it.
        writeHistory(key, {entry(t - 3600, "old"), entry(t - 60, "Копия", HistoryKind::clipboard),
                           entry(t - 30, "audio", HistoryKind::dictation, "A")});
        auto& history = VoiceHistory::shared();
        const auto held = history.snapshot();
        // Copies the list itself, not the handle; a second handle would change along with the held
        // one and the comparison below would prove nothing.
        const VoiceHistory::List before = *held;
        ASSERT_EQ(textsOf(before.entries), (std::vector<std::string>{"old", "Копия", "audio"}));

        dispatch::Scheduler::advance(1);
        c.change(history, t);
        const auto next = history.snapshot();

        // Whole entries are compared, not just texts, so a changed audio field would be noticed
        // too.
        EXPECT_EQ(held->entries, before.entries);
        ASSERT_EQ(held->forms.size(), before.forms.size());
        // With the count checked first, this goes place by place: a form added to, taken from or
        // swapped in the held list would fail.
        for (std::size_t i = 0; i < before.forms.size(); ++i) EXPECT_EQ(held->forms[i], before.forms[i]);
        EXPECT_EQ(textsOf(next->entries), c.after);
        EXPECT_EQ(next->entries, history.all());
        expectFormsMatch(*next, c.name);
    }
}

TEST_F(HistorySnapshotTest, ASnapshotIsTheStoresListNotACopy) {
    auto& history = VoiceHistory::shared();
    history.add("один", std::nullopt, std::nullopt);
    // Kept to the end of the test, so this list stays alive and its address cannot be reused by
    // the one made after the change.
    const auto first = history.snapshot();
    // Nothing changed: the same list again.
    EXPECT_EQ(history.snapshot().get(), first.get());
    dispatch::Scheduler::advance(1);
    history.add("два", std::nullopt, std::nullopt);
    const auto second = history.snapshot();
    // A new list has to be made for the change, since the old one is still held here.
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(textsOf(second->entries), (std::vector<std::string>{"один", "два"}));
    expectFormsMatch(*second, "after the change");
}

} // namespace
} // namespace quorvel::test
