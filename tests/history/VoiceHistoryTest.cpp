// The history store: additions, caps and retention, removals, what each change writes and announces
// (always later, on the main queue), the sealed file on disk, a failed write, and start-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel::test::voicehistory {
namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;

// Puts a known key in the keychain before the store first starts. Without it the store would make
// a random one, and the tests could neither seal a file for it to load nor open what it saved.
class VoiceHistoryTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        putKeychainKey(key);
    }
    // The scheduler's clock moves only when a test advances it, so a date taken here equals, to
    // the last bit, the date the store gives an entry added later in the same test.
    static double now() { return dispatch::Clock::secondsSince2001(); }

    const Bytes key = keyOf(11);
};

// "Rewritten" means that the sealed bytes differ. Each save uses a fresh nonce, so this shows a
// save even when the list itself did not change.
enum class FileAfter { unchanged, rewritten, gone };

// One row: the state before, one call on the store, and everything that call may leave behind.
// Both "before" and "call" are given the same "now", so that a row can name an entry by its exact
// date.
struct StoreCase {
    const char* name;
    // Sealed into the file before the store starts; their clips are on disk.
    std::function<std::vector<HistoryEntry>(double now)> before;
    std::function<void(AppSettings&)> settings; // after the start, before the call
    // These clips belong to no entry yet. Written any earlier, they would be swept away by the
    // start as orphans.
    std::vector<std::string> extraClips;        // on disk after the start, before the call
    std::function<void(VoiceHistory&, double now)> call;
    std::vector<std::string> after; // the texts left, oldest first
    FileAfter file;
    int notifications;
    std::set<std::string> clipsAfter;
    // Empty in most rows, so it is tested before it is called.
    std::function<void(const std::vector<HistoryEntry>&, double now)> alsoCheck = {};
};

// Fills the clipboard to its cap of 100, c0 to c99, dated from t - 200 to t - 101, with one
// dictation before them and one after. d1 is older than every copy, so a cap that dropped the
// oldest entry of any kind would take d1 instead of c0.
std::vector<HistoryEntry> clipboardAndDictations(double t) {
    std::vector<HistoryEntry> list{VoiceHistoryFixture::entry(t - 300, "d1")};
    for (int i = 0; i < 100; ++i)
        list.push_back(VoiceHistoryFixture::entry(t - 200 + i, std::string("c").append(std::to_string(i)),
                                                  HistoryKind::clipboard));
    list.push_back(VoiceHistoryFixture::entry(t - 50, "d2"));
    return list;
}
// Adding c100 makes 101 copies, so c0 goes and the loop starts at 1. Both dictations stay, and the
// new copy comes last, after d2.
std::vector<std::string> clipboardAndDictationsAfter() {
    std::vector<std::string> texts{"d1"};
    for (int i = 1; i < 100; ++i) texts.push_back(std::string("c").append(std::to_string(i)));
    texts.insert(texts.end(), {"d2", "c100"});
    return texts;
}
// Twenty imports and twenty calls in pairs of equal date, the import first. If the two kinds
// shared one cap, i0 would be the first to go; with a cap of 20 each, the 21st call can push out
// only k0.
std::vector<HistoryEntry> importsAndCalls(double t) {
    std::vector<HistoryEntry> list;
    for (int i = 0; i < 20; ++i) {
        const std::string number = std::to_string(i);
        list.push_back(VoiceHistoryFixture::entry(t - 100 + i, "i" + number, HistoryKind::imported));
        list.push_back(VoiceHistoryFixture::entry(t - 100 + i, "k" + number, HistoryKind::call));
    }
    return list;
}
std::vector<std::string> importsAndCallsAfter() {
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        const std::string number = std::to_string(i);
        texts.push_back("i" + number);
        // k0 is the single entry missing; its twin i0 of the same date stays.
        if (i > 0) texts.push_back("k" + number);
    }
    texts.push_back("k20");
    return texts;
}

// Each row starts a fresh store on a prepared file, makes one call, then checks the file, the
// list, the clips, the number of notifications and the log. The file and notification checks go
// together: a call that changes nothing should usually do neither, and the rows name the
// exceptions.
TEST_F(VoiceHistoryTest, EachChangeWritesAndAnnouncesExactlyWhatItChanged) {
    using E = VoiceHistoryFixture;
    const StoreCase cases[] = {
        {"the 101st clipboard entry drops only the oldest clipboard entry",
         clipboardAndDictations,
         [](AppSettings& s) { s.setClipboardHistoryEnabled(true); },
         {},
         [](VoiceHistory& h, double) { h.addClipboard("c100", "Notes"); },
         clipboardAndDictationsAfter(),
         FileAfter::rewritten,
         1,
         {}},
        {"the 21st call drops the oldest call and no import",
         importsAndCalls,
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) {
             // The explicit kind files this under calls, so it counts against their cap and not
             // that of the imports.
             h.addImported("k20", "Call", std::nullopt, std::nullopt, HistoryKind::call);
         },
         importsAndCallsAfter(),
         FileAfter::rewritten,
         1,
         {}},
        {"a dictation is added with its clip and dated now",
         [](double t) { return std::vector{E::entry(t - 60, "old")}; },
         [](AppSettings&) {},
         {"N"},
         [](VoiceHistory& h, double) {
             h.add("new", "N", Bytes{3, 4});
         },
         {"old", "new"},
         FileAfter::rewritten,
         1,
         {"N"},
         [](const std::vector<HistoryEntry>& list, double t) {
             // The whole entry is compared, date included, which works because the clock stands
             // still between taking t and the call.
             EXPECT_EQ(list.back(), (HistoryEntry{t, "new", "N", Bytes{3, 4}, HistoryKind::dictation, {}}));
         }},
        {"a 30-minute retention keeps an old import and the cut-off, and prunes 31 minutes with its clip",
         [](double t) {
             // With 30 minutes the cut-off is t - 1800 s. The entry dated exactly there stays and
             // the one at t - 1860 s goes with its clip C31, so only what is strictly older
             // expires. The import is 86400 s old and stays, as imports are exempt from the
             // retention.
             return std::vector{E::entry(t - 86400, "import of a day ago", HistoryKind::imported),
                                E::entry(t - 31 * 60, "31 minutes", HistoryKind::dictation, "C31"),
                                E::entry(t - 30 * 60, "at the cut-off"),
                                E::entry(t, "now", std::nullopt, "CN")};
         },
         [](AppSettings& s) { s.setVoiceHistoryMinutes(30); },
         {},
         [](VoiceHistory& h, double) { h.applyRetention(); },
         {"import of a day ago", "at the cut-off", "now"},
         FileAfter::rewritten,
         1,
         {"CN"}},
        {"all() prunes and saves without a notification",
         [](double t) {
             // The reader does the pruning itself. It saves the shorter list but announces
             // nothing, so an observer that answers a notification by calling all() does not set
             // off another one.
             return std::vector{E::entry(t - 31 * 60, "expired"), E::entry(t, "kept")};
         },
         [](AppSettings& s) { s.setVoiceHistoryMinutes(30); },
         {},
         [](VoiceHistory& h, double) { EXPECT_EQ(textsOf(h.all()), std::vector<std::string>{"kept"}); },
         {"kept"},
         FileAfter::rewritten,
         0,
         {}},
        {"remove with a date 1 ms off removes nothing but saves and notifies",
         [](double t) { return std::vector{E::entry(t - 10, "hello", std::nullopt, "H")}; },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double t) { h.remove(t - 10 + 0.001, "hello"); },
         {"hello"},
         FileAfter::rewritten,
         1,
         {"H"}},
        {"remove of the exact date and text removes the entry and its clip",
         [](double t) {
             // Both entries have the same date, so the text must decide which one goes. Together
             // with the row above, where 1 ms is enough to miss, this shows that both parts have
             // to match exactly.
             return std::vector{E::entry(t - 10, "hello", std::nullopt, "H"), E::entry(t - 10, "other")};
         },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double t) { h.remove(t - 10, "hello"); },
         {"other"},
         FileAfter::rewritten,
         1,
         {}},
        {"forgetAudio with no audio writes and posts nothing",
         [](double t) { return std::vector{E::entry(t - 10, "plain")}; },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) { h.forgetAudio(); },
         {"plain"},
         FileAfter::unchanged,
         0,
         {}},
        {"forgetAudio clears every clip id and wave and deletes no file",
         [](double t) { return std::vector{E::entry(t - 10, "with audio", std::nullopt, "A")}; },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) { h.forgetAudio(); },
         {"with audio"},
         FileAfter::rewritten,
         1,
         {"A"},
         [](const std::vector<HistoryEntry>& list, double) {
             // The entry lost its link to clip "A", but the clip file is still there, as
             // clipsAfter says. A later start would drop it as an orphan.
             EXPECT_FALSE(list[0].audio);
             EXPECT_FALSE(list[0].wave);
         }},
        {"removeClipboardEntries with none writes and posts nothing",
         [](double t) { return std::vector{E::entry(t - 10, "dictation")}; },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) { h.removeClipboardEntries(); },
         {"dictation"},
         FileAfter::unchanged,
         0,
         {}},
        {"removeClipboardEntries removes them all",
         [](double t) {
             // The copy goes whatever its age, and without the clipboard setting having to be on.
             return std::vector{E::entry(t - 10, "copied", HistoryKind::clipboard),
                                E::entry(t - 5, "dictation")};
         },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) { h.removeClipboardEntries(); },
         {"dictation"},
         FileAfter::rewritten,
         1,
         {}},
        {"clear leaves no file, no clip and one notification",
         [](double t) {
             // "A" belongs to an entry and "B" to none. Both must go, so clearing cannot simply
             // follow the clip ids in the list.
             return std::vector{E::entry(t - 10, "a", std::nullopt, "A"), E::entry(t, "b")};
         },
         [](AppSettings&) {},
         {"B"},
         [](VoiceHistory& h, double) { h.clear(); },
         {},
         FileAfter::gone,
         1,
         {}},
        {"history off: add with a clip deletes the clip and records nothing",
         [](double t) { return std::vector{E::entry(t - 10, "kept", std::nullopt, "K")}; },
         [](AppSettings& s) { s.setVoiceHistoryEnabled(false); },
         {"X"},
         [](VoiceHistory& h, double) { h.add("x", "X", Bytes{1}); },
         {"kept"},
         FileAfter::unchanged,
         0,
         {"K"}},
        {"history off: an import with a clip deletes the clip",
         [](double t) { return std::vector{E::entry(t - 10, "kept")}; },
         [](AppSettings& s) { s.setVoiceHistoryEnabled(false); },
         {"X"},
         [](VoiceHistory& h, double) { h.addImported("x", "a.m4a", "X", Bytes{1}); },
         {"kept"},
         FileAfter::unchanged,
         0,
         {}},
        {"clipboard history off: a copy is not recorded",
         [](double t) { return std::vector{E::entry(t - 10, "kept")}; },
         [](AppSettings&) {},
         {},
         [](VoiceHistory& h, double) { h.addClipboard("copied", "Notes"); },
         {"kept"},
         FileAfter::unchanged,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        wipeHistory();
        // The wipe empties the keychain too, so the known key is put back before anything is
        // sealed or loaded.
        putKeychainKey(key);
        // Zero minutes means no retention, so entries of any age survive the start and the row can
        // choose its own setting afterwards.
        AppSettings::shared().setVoiceHistoryMinutes(0);
        const double t = now();
        const auto before = c.before(t);
        writeHistory(key, before);
        // The clips of the listed entries must exist before the store starts, or the start-up
        // sweep would not have been tested against them.
        for (const auto& e : before)
            if (e.audio) writeClip(*e.audio);
        auto& history = VoiceHistory::shared();
        // Lets the work queued by the start finish, including the sweep of orphaned clips.
        // Otherwise it could run later and delete the extra clips written just below.
        dispatch::Scheduler::runUntilIdle();
        ASSERT_EQ(history.all(), before);
        for (const auto& id : c.extraClips) writeClip(id);
        // Taken after the start and the first read, so that only what the row itself does can make
        // a difference. The counter is set up here for the same reason.
        const auto file = bytesOf(VoiceHistory::fileURL());
        int& posted = countNotifications();

        c.settings(AppSettings::shared());
        c.call(history, t);
        // Notifications are queued on the main queue, so none may arrive while the call is still
        // running. An observer can then call back into the store without landing in the middle of
        // a change.
        EXPECT_EQ(posted, 0) << "announced before the call returned";
        dispatch::Scheduler::runUntilIdle();
        EXPECT_EQ(posted, c.notifications);

        switch (c.file) {
        case FileAfter::unchanged: EXPECT_EQ(bytesOf(VoiceHistory::fileURL()), file); break;
        case FileAfter::rewritten: {
            // Comparing bytes proves that a write took place; opening the file proves that what
            // was written is the current list.
            EXPECT_NE(bytesOf(VoiceHistory::fileURL()), file);
            auto saved = historyOn(key);
            ASSERT_TRUE(saved);
            EXPECT_EQ(*saved, history.all());
            break;
        }
        case FileAfter::gone: EXPECT_FALSE(fs::exists(VoiceHistory::fileURL())); break;
        }
        const auto list = history.all();
        EXPECT_EQ(textsOf(list), c.after);
        const auto ids = clipIds();
        // Compared as sets, since the order in which a folder lists its files means nothing.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.clipsAfter);
        if (c.alsoCheck) c.alsoCheck(list, t);
        EXPECT_TRUE(loggedStarting("voice history").empty());
    }
}

TEST_F(VoiceHistoryTest, TheFileIsTheCompactJsonSealedOwnerOnlyAndNoTextIsInTheClear) {
    auto& history = VoiceHistory::shared();
    history.add("qv-secret-dictation-5b1e", std::nullopt, std::nullopt);
    AppSettings::shared().setClipboardHistoryEnabled(true);
    history.addClipboard("qv-secret-copy-9c2d", "Terminal");

    const auto bytes = bytesOf(VoiceHistory::fileURL());
    ASSERT_TRUE(bytes);
    const auto json = jsonOf(history.all());
    // AES-GCM ciphertext is as long as its plaintext. The 28 extra bytes are the 12-byte nonce and
    // the 16-byte tag, so 100 bytes of JSON make a file of 128.
    EXPECT_EQ(bytes->size(), json.size() + 28);
    const auto plain = platform::crypto::openAesGcm(key, *bytes);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), json);
    EXPECT_EQ(platform::system::fileMode(VoiceHistory::fileURL()), 0600u);

    // Runs whatever the changes left queued before the search, so that files written late are
    // searched as well.
    dispatch::Scheduler::runUntilIdle();
    std::error_code ec;
    // Counts the files looked at. A walk that failed or began in an empty folder would find no
    // secret either, and would pass without this.
    int files = 0;
    for (fs::recursive_directory_iterator it(platform::foundation::FileLocations::home(), ec), end; it != end;
         it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        ++files;
        const auto content = platform::system::readFile(it->path()).value_or("");
        // Both texts share this prefix, so one search covers the dictation and the copy.
        EXPECT_EQ(content.find("qv-secret-"), std::string::npos) << it->path();
    }
    EXPECT_GE(files, 2); // the history and the keychain at least
}

TEST_F(VoiceHistoryTest, TwoSavesOfTheSameListDiffer) {
    auto& history = VoiceHistory::shared();
    history.add("one", std::nullopt, std::nullopt);
    const auto first = bytesOf(VoiceHistory::fileURL());
    // Nothing has this date, so the list stays the same, but remove() saves all the same: a second
    // sealing of identical content.
    history.remove(0, "nothing of this date");
    const auto second = bytesOf(VoiceHistory::fileURL());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The first 12 bytes are the nonce. AES-GCM loses its protection when a nonce is used twice
    // with one key, so every save needs a new one, even for the same list.
    EXPECT_NE(Bytes(first->begin(), first->begin() + 12), Bytes(second->begin(), second->begin() + 12));
    EXPECT_EQ(platform::crypto::openAesGcm(key, *first), platform::crypto::openAesGcm(key, *second));
}

TEST_F(VoiceHistoryTest, AWriteThatFailsIsLoggedAndTheListStaysInMemory) {
    auto& history = VoiceHistory::shared();
    // Nothing can be renamed over a folder.
    fs::create_directories(VoiceHistory::fileURL());
    history.add("kept in memory", std::nullopt, std::nullopt);
    EXPECT_EQ(textsOf(history.all()), std::vector<std::string>{"kept in memory"});
    EXPECT_EQ(loggedStarting("voice history save error: ").size(), 1u);
    // The failed save must not clear the obstacle out of its way; the folder is still in place.
    EXPECT_TRUE(fs::is_directory(VoiceHistory::fileURL()));

    // The next change tries the whole write again.
    fs::remove(VoiceHistory::fileURL());
    history.add("second", std::nullopt, std::nullopt);
    ASSERT_TRUE(historyOn(key));
    // Each save writes the whole list, not just the change, so the entry whose own save failed
    // reaches the disk with the next one.
    EXPECT_EQ(textsOf(*historyOn(key)), (std::vector<std::string>{"kept in memory", "second"}));
}

TEST_F(VoiceHistoryTest, TextThatIsNotUtf8IsRepairedAtEntryAndNeverStopsASave) {
    // Each producer takes outside text: a dictation, a copy from any application, an imported
    // file's name. The entry with broken bytes and the one after it are both saved and read back.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::function<void(VoiceHistory&)> addBroken;
        // One replacement stands for each bad byte: FF FE gives two, while a D0 or C3 without its
        // continuation byte gives one. The "(" after C3 is valid by itself and is kept. An empty
        // app stands for an entry without one.
        std::string text, app; // as stored
        std::string logged;
    } cases[] = {
        {"a dictation cut inside a letter",
         [](VoiceHistory& h) { h.add("при\xD0", std::nullopt, std::nullopt); }, "при" + replacement, "",
         "текст записи"},
        {"a copy with bytes no UTF-8 has",
         [](VoiceHistory& h) {
             // The literal is split because a hex escape takes every hex digit that follows, and
             // "b" would be read as part of \xFE.
             h.addClipboard("a\xFF\xFE"
                            "b",
                            std::string("Editor"));
         },
         "a" + replacement + replacement + "b", "Editor", "текст записи"},
        {"an import from a file whose name is not UTF-8",
         [](VoiceHistory& h) { h.addImported("words", "rec\xC3(.m4a", std::nullopt, std::nullopt); }, "words",
         "rec" + replacement + "(.m4a", "имя источника"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wipeHistory();
        restart();
        putKeychainKey(key);
        AppSettings::shared().setClipboardHistoryEnabled(true);
        auto& history = VoiceHistory::shared();
        c.addBroken(history);
        // A sound entry after the broken one shows that the list can still be saved with both in
        // it.
        history.add("after it", std::nullopt, std::nullopt);
        EXPECT_TRUE(loggedStarting("voice history save error: ").empty());
        // One line per repaired text, naming the part that was repaired. The entry after it adds
        // none.
        EXPECT_EQ(loggedStarting("voice history: "),
                  std::vector<std::string>{"voice history: " + c.logged +
                                           " не в UTF-8, неверные байты заменены на U+FFFD"});

        restart();
        // The key is not put back this time: a restart leaves the keychain item in place, and the
        // saved file must open with it.
        const auto reloaded = VoiceHistory::shared().all();
        ASSERT_EQ(reloaded.size(), 2u);
        EXPECT_EQ(reloaded[0].text, c.text);
        EXPECT_EQ(reloaded[0].app.value_or(""), c.app);
        EXPECT_EQ(reloaded[1].text, "after it");
    }
}

// With 30 minutes of retention the entry of an hour ago expires during the start. Its clip "E"
// then belongs to no entry and goes with "orphan", while "K" stays. The setting has to be made
// before shared() first runs, as loading already applies it.
TEST_F(VoiceHistoryTest, AStartLoadsPrunesWithASaveAndDropsTheClipsNoEntryRefersTo) {
    const double t = now();
    writeHistory(key,
                 {entry(t - 3600, "expired", std::nullopt, "E"), entry(t - 60, "kept", std::nullopt, "K")});
    for (const char* id : {"E", "K", "orphan"}) writeClip(id);
    AppSettings::shared().setVoiceHistoryMinutes(30);
    // Counting begins before the store exists, so a notification sent by the start itself would be
    // seen. There should be none, although the start prunes and saves.
    int& posted = countNotifications();

    auto& history = VoiceHistory::shared();
    dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(textsOf(history.all()), std::vector<std::string>{"kept"});
    ASSERT_TRUE(historyOn(key));
    EXPECT_EQ(textsOf(*historyOn(key)), std::vector<std::string>{"kept"});
    EXPECT_EQ(clipIds(), std::vector<std::string>{"K"});
    EXPECT_EQ(posted, 0);
}

// The key check opens the file before the store starts; what is written in between is what loads.
TEST_F(VoiceHistoryTest, AStartLoadsTheFileAsItIsNotAsTheKeyCheckFoundIt) {
    const double t = now();
    writeHistory(key, {entry(t - 60, "found by the key check")});
    // Asking for the key opens the file to see whether the key fits. A store that reused the
    // entries decrypted here would show the first text and overwrite the second at its next save.
    ASSERT_EQ(VoiceHistory::storageKey(), key);
    writeHistory(key, {entry(t - 30, "written after it")});
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()), std::vector<std::string>{"written after it"});
}

TEST_F(VoiceHistoryTest, TheReadersSeeTheListAsTheSettingsAllow) {
    const double t = now();
    // In minutes the ages are 120 for the dictation, about 83 for the import, a little over 3 for
    // the first copy and under 1 for the second. The counts below rest on these.
    writeHistory(key, {entry(t - 7200, "old dictation"), entry(t - 5000, "import", HistoryKind::imported),
                       entry(t - 200, "copy 1", HistoryKind::clipboard),
                       entry(t - 40, "copy 2", HistoryKind::clipboard)});
    auto& settings = AppSettings::shared();
    settings.setVoiceHistoryMinutes(0);
    auto& history = VoiceHistory::shared();

    EXPECT_TRUE(history.hasAnyDictation());
    EXPECT_EQ(history.clipboardCount(), 2);
    EXPECT_EQ(history.lastClipboardText(), "copy 2");
    ASSERT_TRUE(history.lastVisible());
    // The import and both copies are newer, but lastVisible() passes over them and returns the
    // dictation.
    EXPECT_EQ(history.lastVisible()->text, "old dictation");
    EXPECT_EQ(history.countOlder(0), 0);
    // An hour's retention would remove the old dictation only; the import never expires.
    EXPECT_EQ(history.countOlder(60), 1);
    // A cut-off of 120 s catches the dictation and the copy of 200 s ago. The copy of 40 s ago is
    // too recent, and the import does not count.
    EXPECT_EQ(history.countOlder(2), 2);

    // The retention hides what it has not yet pruned; history off hides everything.
    settings.setVoiceHistoryMinutes(60);
    // The dictation is 120 minutes old and the limit is 60, so it is hidden, but it stays in the
    // list. Calling all() here would prune it and make the last check fail.
    EXPECT_FALSE(history.lastVisible());
    settings.setVoiceHistoryMinutes(0);
    settings.setVoiceHistoryEnabled(false);
    EXPECT_FALSE(history.lastVisible());
    // Unlike lastVisible(), this looks at the list itself, whatever the settings say.
    EXPECT_TRUE(history.hasAnyDictation());
}

// No entry is written with an old date here; the clock is advanced instead. After 20 + 11 minutes
// "first" is 31 minutes old and over the limit of 30, while "second" is 11 minutes old and stays.
TEST_F(VoiceHistoryTest, EntriesAgeWithTheClock) {
    auto& history = VoiceHistory::shared();
    AppSettings::shared().setVoiceHistoryMinutes(30);
    history.add("first", std::nullopt, std::nullopt);
    dispatch::Scheduler::advance(20 * 60);
    history.add("second", std::nullopt, std::nullopt);
    dispatch::Scheduler::advance(11 * 60);
    EXPECT_EQ(textsOf(history.all()), std::vector<std::string>{"second"});
}

} // namespace
} // namespace quorvel::test::voicehistory
