// The history key: the keychain item it lives in, a ".histkey" moved in or removed, one key for two
// threads, and every history that no key on hand can be had for left exactly as it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryKey.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/keychain/Keychain.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel::test::voicehistorykey {
namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
namespace keychain = platform::keychain;
using Bytes = VoiceHistoryFixture::Bytes;

// Both lines are compared whole with the log, so a new wording there has to be copied here. They
// share the prefix "voice history key: ", by which the tests below pick out what the key code
// logged.
constexpr const char* movedLine = "voice history key: перенесён .histkey → Keychain";
constexpr const char* removedLine = "voice history key: убран .histkey, ключ уже в Keychain";

class VoiceHistoryKeyTest : public VoiceHistoryFixture {};

TEST_F(VoiceHistoryKeyTest, TheServiceIsTheBundleIdentifierOrTheShippedOneWithVoiceHistory) {
    auto& bundle = platform::foundation::Bundle::main();
    const auto built = bundle.bundleIdentifier();
    ASSERT_TRUE(built);
    EXPECT_TRUE(*built == "ru.quorvel.app.dev" || *built == "ru.quorvel.app") << *built;
    EXPECT_EQ(VoiceHistory::keychainService(), *built + ".voicehistory");
    bundle.setBundleIdentifier("ru.quorvel.app");
    EXPECT_EQ(VoiceHistory::keychainService(), "ru.quorvel.app.voicehistory");
    // With no identifier at all the service falls back to the shipped name, giving the same string
    // as the check just above, so such a process looks for its key in the same item.
    bundle.setBundleIdentifier(std::nullopt);
    ASSERT_FALSE(bundle.bundleIdentifier());
    EXPECT_EQ(VoiceHistory::keychainService(), "ru.quorvel.app.voicehistory");
    EXPECT_STREQ(HistoryKey::keychainAccount, "history-aes-key");
}

TEST_F(VoiceHistoryKeyTest, ANewKeyIsAThisDeviceOnlyGenericPasswordOfTheHistoryService) {
    // The build may carry either of two identifiers. Fixing one lets the lookup below spell out
    // the full service name.
    platform::foundation::Bundle::main().setBundleIdentifier("ru.quorvel.app");
    const auto key = VoiceHistory::storageKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    const auto item = keychain::findGenericPassword("ru.quorvel.app.voicehistory", "history-aes-key");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, *key);
    EXPECT_EQ(item->accessibility, keychain::Accessibility::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(HistoryKey::clipKey(), key);
    EXPECT_FALSE(HistoryKey::degraded());
    EXPECT_TRUE(loggedStarting("voice history").empty());

    // The next start reads the same key back.
    restart();
    // Set again before the key is asked for, because the service is built from the identifier:
    // under another one the lookup would miss the stored item and a second key would be made.
    platform::foundation::Bundle::main().setBundleIdentifier("ru.quorvel.app");
    EXPECT_EQ(VoiceHistory::storageKey(), key);
}

TEST_F(VoiceHistoryKeyTest, AKeyIsStoredByDeletingWhatIsThereThenAdding) {
    // A stale item the read does not see: only a delete first lets the add through.
    putKeychainKey(keyOf(1, 5));
    // This status hides the item from the read while it still occupies its service and account, so
    // a plain add would be turned down as a duplicate. keychainItem() looks past the status and
    // shows that the five stale bytes gave way to the new key.
    keychain::simulation().readStatus = keychain::errSecItemNotFound;
    const auto key = VoiceHistory::storageKey();
    ASSERT_TRUE(key);
    ASSERT_TRUE(keychainItem());
    EXPECT_EQ(keychainItem()->data, *key);
}

// Both values are tried because a read that ended by simply allowing interaction would pass the
// first round and fail the second. The restart in each round makes storageKey() go to the keychain
// instead of answering with the key of the round before.
TEST_F(VoiceHistoryKeyTest, TheReadLeavesTheUserInteractionSettingAsItWas) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        restart();
        putKeychainKey(keyOf(3));
        keychain::setUserInteractionAllowed(allowed);
        EXPECT_EQ(VoiceHistory::storageKey(), keyOf(3));
        EXPECT_EQ(keychain::userInteractionAllowed(), allowed);
    }
}

// A key that could not be stored is not handed out even for the current run: a file sealed with it
// could not be opened after a restart. The store therefore keeps the entry in its list and creates
// no file.
TEST_F(VoiceHistoryKeyTest, AKeychainThatRefusesANewKeyLeavesNoKeyAndWritesNothing) {
    keychain::simulation().addStatus = keychain::errSecIO;
    EXPECT_FALSE(VoiceHistory::storageKey());
    EXPECT_FALSE(HistoryKey::clipKey());
    auto& history = VoiceHistory::shared();
    history.add("memory only", std::nullopt, std::nullopt);
    EXPECT_EQ(textsOf(history.all()), std::vector<std::string>{"memory only"});
    EXPECT_FALSE(fs::exists(VoiceHistory::fileURL()));
    EXPECT_FALSE(keychainItem());
    // storageKey(), clipKey() and the store all needed the key, yet the refusal is logged once per
    // run, not once per asker.
    EXPECT_EQ(loggedStarting("voice history key: ").size(), 1u);

    // The next start tries again.
    restart();
    EXPECT_TRUE(VoiceHistory::storageKey());
}

// The latch holds each thread until both have arrived, so the two entry points race for a key that
// does not exist yet. If each made its own, the second store would delete the first one's item,
// and anything sealed with the first key would be lost.
TEST_F(VoiceHistoryKeyTest, TwoThreadsAskingAtOnceGetOneKey) {
    std::optional<HistoryKey::Key> first, second;
    std::latch start(2);
    std::thread a([&] {
        start.arrive_and_wait();
        first = VoiceHistory::storageKey();
    });
    std::thread b([&] {
        start.arrive_and_wait();
        second = HistoryKey::clipKey();
    });
    // Each thread writes its own plain variable. They are read only after both joins, so they need
    // no lock.
    a.join();
    b.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(keychainItem());
    EXPECT_EQ(keychainItem()->data, *first);
    EXPECT_EQ(VoiceHistory::storageKey(), first);
}

// Stands for the contents of the keychain item in the table below: no item, or one of the two
// fixed keys.
enum class Keychain { none, k1, k2 };

// One row: what lies on disk and in the keychain before the start, then what must be there after
// it. In the two optional fields an empty optional means a freshly made key, whose bytes no row
// can name, while Keychain::none in keychainAfter means that no item exists.
struct KeyFileCase {
    const char* name;
    std::size_t keyFileSize; // 32: the bytes of k1
    Keychain before;
    bool history; // a history sealed with k1
    // The simulated add answers errSecIO, so a move into the keychain cannot finish and the
    // .histkey has to stay as the only copy.
    bool addFails;
    // What the start leaves
    std::optional<Keychain> key; // none: a new key
    bool keyFileLeft;
    std::optional<Keychain> keychainAfter; // none: the new key
    const char* line;                      // logged, or nullptr
};

TEST_F(VoiceHistoryKeyTest, AHistkeyIsMovedIntoTheKeychainOrRemovedWhenTheKeychainHasTheKey) {
    // k1 is the key in the .histkey and the one that seals the history. k2 is a different key that
    // could not open it.
    const Bytes k1 = keyOf(21), k2 = keyOf(42);
    const KeyFileCase cases[] = {
        {"32 bytes and an empty keychain: moved", 32, Keychain::none, true, false, Keychain::k1, false,
         Keychain::k1, movedLine},
        {"32 bytes, the keychain refuses: used for the run and kept", 32, Keychain::none, true, true,
         Keychain::k1, true, Keychain::none, nullptr},
        {"another length: left alone, a new key made", 31, Keychain::none, false, false, std::nullopt, true,
         std::nullopt, nullptr},
        {"beside the keychain's key that opens the history: removed", 32, Keychain::k1, true, false,
         Keychain::k1, false, Keychain::k1, removedLine},
        {"beside the keychain's key with no history: removed", 32, Keychain::k2, false, false, Keychain::k2,
         false, Keychain::k2, removedLine},
        {"of another length beside the keychain's key: left alone", 31, Keychain::k1, true, false,
         Keychain::k1, true, Keychain::k1, nullptr},
    };
    auto bytesFor = [&](Keychain k) { return k == Keychain::k1 ? k1 : k2; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // A restart keeps the keychain item, so the wipe is what gives the next row an empty
        // keychain.
        wipeHistory();
        const Bytes keyFileBytes = c.keyFileSize == 32 ? k1 : keyOf(21, c.keyFileSize);
        writeBytes(keyFile(), keyFileBytes);
        if (c.before != Keychain::none) putKeychainKey(bytesFor(c.before));
        const std::vector<HistoryEntry> entries{entry(dispatch::Clock::secondsSince2001() - 5, "kept")};
        if (c.history) writeHistory(k1, entries);
        if (c.addFails) keychain::simulation().addStatus = keychain::errSecIO;

        // The migration runs before the key is asked for, as it decides what happens to the
        // .histkey. When the add is refused, storageKey() must still answer with k1, taken from
        // the file.
        VoiceHistory::migrateKeyIfNeeded();
        const auto key = VoiceHistory::storageKey();
        ASSERT_TRUE(key);
        if (c.key) {
            EXPECT_EQ(*key, bytesFor(*c.key));
        } else {
            EXPECT_EQ(key->size(), 32u);
            // The lengths alone make the two differ, 32 bytes against 31, so only the first 31 are
            // compared. That catches a "new" key made by padding the short file.
            EXPECT_NE(Bytes(key->begin(), key->begin() + 31), keyFileBytes);
        }
        // A file that stays must hold the same bytes, and one that was moved or removed must be
        // gone, which bytesOf() reports as an empty optional.
        EXPECT_EQ(bytesOf(keyFile()), c.keyFileLeft ? std::optional(keyFileBytes) : std::nullopt);
        const auto item = keychainItem();
        // An empty optional does not equal Keychain::none, so rows that expect a new key take the
        // other branch and compare the item with the key storageKey() returned.
        if (c.keychainAfter == Keychain::none) {
            EXPECT_FALSE(item);
        } else {
            ASSERT_TRUE(item);
            EXPECT_EQ(item->data, c.keychainAfter ? bytesFor(*c.keychainAfter) : *key);
            EXPECT_EQ(item->accessibility, keychain::Accessibility::whenUnlockedThisDeviceOnly);
        }
        EXPECT_EQ(loggedStarting("voice history key: "),
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_FALSE(HistoryKey::degraded());
        EXPECT_EQ(HistoryKey::clipKey(), key);
        // Reading "kept" back proves that the chosen key opens the file, not merely that it has
        // the expected bytes.
        EXPECT_EQ(textsOf(VoiceHistory::shared().all()),
                  c.history ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
    }
}

enum class HistoryFile { none, entries, undecodable };

// One row: the keychain, key file and history before the start, then the answer expected from
// storageKey(). That answer is empty except where the keychain holds a readable key that does not
// open the file. Then storageKey() still returns it, while clipKey() returns nothing.
struct DegradedCase {
    const char* name;
    std::optional<Bytes> keychainItem;
    // Both overrides change only what a read reports. The item put in the keychain stays intact
    // underneath, which is why those rows open again at the next start.
    std::optional<int> readStatus;
    std::optional<Bytes> readData;
    bool addFails;
    std::optional<Bytes> keyFile;
    HistoryFile file;
    std::optional<Bytes> storageKey;
    bool opensAtTheNextStart; // with the keychain answering normally again
};

TEST_F(VoiceHistoryKeyTest, AHistoryThatCannotBeOpenedIsLeftByteForByteAndTheStoreKeepsToMemory) {
    const Bytes k1 = keyOf(21), k2 = keyOf(42), shortKey = keyOf(21, 31);
    const DegradedCase cases[] = {
        {"the keychain needs a dialog",
         k1,
         keychain::errSecInteractionNotAllowed,
         {},
         false,
         {},
         HistoryFile::entries,
         {},
         true},
        {"the keychain needs a dialog and a .histkey lies beside",
         k1,
         keychain::errSecInteractionNotAllowed,
         {},
         false,
         k1,
         HistoryFile::entries,
         {},
         true},
        {"another keychain error", k1, keychain::errSecIO, {}, false, {}, HistoryFile::entries, {}, true},
        {"the keychain's data is not 32 bytes long",
         k1,
         {},
         shortKey,
         false,
         {},
         HistoryFile::entries,
         {},
         true},
        {"a .histkey beside a keychain key that does not open the file",
         k2,
         {},
         {},
         false,
         k1,
         HistoryFile::entries,
         k2,
         false},
        {"no key in the keychain but a history", {}, {}, {}, false, {}, HistoryFile::entries, {}, false},
        {"no key, a history and a keychain that refuses a new key",
         {},
         {},
         {},
         true,
         {},
         HistoryFile::entries,
         {},
         false},
        {"no key and no history, but clips", {}, {}, {}, false, {}, HistoryFile::none, {}, false},
        {"no key and a .histkey of another length",
         {},
         {},
         {},
         false,
         shortKey,
         HistoryFile::entries,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        wipeHistory();
        const double t = dispatch::Clock::secondsSince2001();
        const std::vector<HistoryEntry> entries{entry(t - 60, "old", std::nullopt, "A")};
        if (c.file == HistoryFile::entries) writeHistory(k1, entries);
        if (c.file == HistoryFile::undecodable)
            writeBytes(VoiceHistory::fileURL(), sealed(k1, "[{\"date\":1}"));
        // Clip "A" belongs to the entry in the sealed file and "orphan" to none. A normal start
        // deletes such orphans, but with the list unreadable nobody can tell which clips are
        // referred to, so both must stay.
        writeClip("A");
        writeClip("orphan");
        if (c.keychainItem) putKeychainKey(*c.keychainItem);
        if (c.keyFile) writeBytes(keyFile(), *c.keyFile);
        auto& simulated = keychain::simulation();
        simulated.readStatus = c.readStatus;
        simulated.readData = c.readData;
        if (c.addFails) simulated.addStatus = keychain::errSecIO;
        // The snapshots are taken before anyone asks for a key, since that first question is
        // already able to change the keychain, the key file or the history.
        const auto fileBefore = bytesOf(VoiceHistory::fileURL());
        const auto clipsBefore = clips();
        const auto itemBefore = keychainState();
        const auto keyFileBefore = bytesOf(keyFile());

        // A worker asks first, before the store exists.
        std::optional<HistoryKey::Key> workerClipKey = Bytes{};
        std::thread([&] { workerClipKey = HistoryKey::clipKey(); }).join();
        EXPECT_FALSE(workerClipKey);
        VoiceHistory::migrateKeyIfNeeded();
        auto& settings = AppSettings::shared();
        settings.setClipboardHistoryEnabled(true);
        auto& history = VoiceHistory::shared();
        int& posted = countNotifications();
        history.add("new", std::nullopt, std::nullopt);
        history.addClipboard("copied", "Notes");
        history.addImported("talk", "talk.m4a", std::nullopt, std::nullopt);
        // The entry of this date and text is in the sealed file, not in the list, so nothing
        // matches. The call still announces, as it does in a healthy store.
        history.remove(t - 60, "old");
        history.forgetAudio();
        settings.setVoiceHistoryMinutes(30);
        history.applyRetention();
        settings.setVoiceHistoryEnabled(false);
        // With history off, a healthy store deletes the clip handed to add() or addImported().
        // Here "A" and "orphan" have to survive even that.
        history.add("off", "A", std::nullopt);
        history.addImported("off", "a.m4a", "orphan", std::nullopt);
        settings.setVoiceHistoryEnabled(true);
        dispatch::Scheduler::runUntilIdle();

        EXPECT_TRUE(HistoryKey::degraded());
        EXPECT_FALSE(HistoryKey::clipKey());
        EXPECT_EQ(VoiceHistory::storageKey(), c.storageKey);
        EXPECT_EQ(textsOf(history.all()), (std::vector<std::string>{"new", "copied", "talk"}));
        // One each for add, addClipboard, addImported and remove. forgetAudio() finds no audio,
        // the retention finds nothing older than 30 minutes, and the additions made with history
        // off record nothing.
        EXPECT_EQ(posted, 4) << "the changes in memory are still announced";
        EXPECT_EQ(bytesOf(VoiceHistory::fileURL()), fileBefore);
        EXPECT_EQ(clips(), clipsBefore);
        EXPECT_EQ(keychainState(), itemBefore);
        EXPECT_EQ(bytesOf(keyFile()), keyFileBefore);
        // The worker, the migration, the store and every change met the same state, but it is
        // logged once. The colon in the prefix keeps save errors and key lines out of this count.
        EXPECT_EQ(loggedStarting("voice history: ").size(), 1u);
        EXPECT_TRUE(loggedStarting("voice history save error").empty());
        EXPECT_TRUE(loggedStarting("voice history key: ").empty());

        // Nothing is remembered: the next start reads the keychain again.
        restart();
        if (c.opensAtTheNextStart) {
            EXPECT_FALSE(HistoryKey::degraded());
            EXPECT_EQ(VoiceHistory::shared().all(), entries);
        } else {
            // The restart ends any simulated refusal, yet these rows stay degraded: the key that
            // fits is not in the keychain, and no new one is made while an old history or clips
            // exist.
            EXPECT_TRUE(HistoryKey::degraded());
        }
    }
}

// Clearing is the one change that may touch files the store cannot read, because it needs no key:
// it deletes the file and the clips without opening them.
TEST_F(VoiceHistoryKeyTest, ClearStillEmptiesAHistoryThatCannotBeOpened) {
    const Bytes k1 = keyOf(21);
    writeHistory(k1, {entry(dispatch::Clock::secondsSince2001() - 60, "old", std::nullopt, "A")});
    writeClip("A");
    putKeychainKey(k1);
    keychain::simulation().readStatus = keychain::errSecInteractionNotAllowed;
    auto& history = VoiceHistory::shared();
    ASSERT_TRUE(HistoryKey::degraded());
    int& posted = countNotifications();

    history.clear();
    dispatch::Scheduler::runUntilIdle();
    EXPECT_FALSE(fs::exists(VoiceHistory::fileURL()));
    EXPECT_TRUE(clips().empty());
    EXPECT_EQ(posted, 1);
    // The key outlives the clearing, so later entries can be sealed with it once the keychain
    // answers again.
    EXPECT_EQ(keychainItem()->data, k1);
}

} // namespace
} // namespace quorvel::test::voicehistorykey
