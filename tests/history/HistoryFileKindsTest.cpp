// Whatever stands where "history.enc" or ".histkey" belongs, the store starts at once: a history the
// key cannot open is kept aside under a name of its own and a fresh one starts, the user is told
// once, and what is dictated next survives a relaunch. A failed save keeps the list and tries again.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/HistoryKey.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test::historyfilekinds {
namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
using Bytes = VoiceHistoryFixture::Bytes;

class RecordedToasts : public ToastPresenter {
  public:
    void showToast(const std::string& text, std::function<void()>) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class HistoryFileKindsTest : public VoiceHistoryFixture {
  protected:
    // A new start of the program on the same disk, with the toasts it shows recorded.
    void relaunch() {
        restart();
        toasts_.shown.clear();
        EngineServices::shared().toasts = &toasts_;
    }
    std::vector<std::string> shownAfterStart() {
        VoiceHistory::shared();
        dispatch::Scheduler::runUntilIdle();
        return toasts_.shown;
    }
    static std::vector<fs::path> keptAside() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(VoiceHistory::dataDirectory()))
            if (e.path().filename().string().starts_with("history.enc.unreadable-")) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The text a toast about this kept-aside file shows, in the language of the test run.
    static std::string toastFor(const fs::path& kept) {
        return L10n::tf("hist.keptAside", {kept.filename().string()});
    }

    RecordedToasts toasts_;
};

using Damage = std::function<void(const fs::path&)>;

void makeFolder(const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
}
void makeFifo(const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}
// A link to a copy of the very file: still not followed.
void makeLink(const fs::path& p) {
    fs::rename(p, p.string() + ".target");
    fs::create_symlink(p.string() + ".target", p);
}
void cutTo(const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size); }
void flipOneBit(const fs::path& p) {
    auto bytes = *platform::system::readFileBytes(p);
    bytes[bytes.size() / 2] ^= 0x08;
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Sparse: one byte over the history's cap costs nothing on disk.
void overTheCap(const fs::path& p) {
    fs::resize_file(p, platform::system::maxBytes(platform::system::OwnFile::history) + 1);
}

TEST_F(HistoryFileKindsTest, AnUnreadableHistoryIsKeptAsideAndAFreshOneSurvivesARelaunch) {
    const Bytes k1 = keyOf(21), k2 = keyOf(42);
    const struct {
        const char* name;
        Damage damage;
        bool regular; // what lies aside is a plain file, made private
    } cases[] = {
        {"a folder", makeFolder, false},
        {"a FIFO", makeFifo, false},
        {"a link", makeLink, false},
        {"empty", [](const fs::path& p) { cutTo(p, 0); }, true},
        {"20 bytes", [](const fs::path& p) { cutTo(p, 20); }, true},
        {"100 bytes", [](const fs::path& p) { cutTo(p, 100); }, true},
        {"one flipped bit", flipOneBit, true},
        {"over the cap", overTheCap, true},
        {"sealed with another key", [&](const fs::path&) { writeHistory(k2, {entry(1, "other")}); }, true},
        {"opens but does not decode", [&](const fs::path& p) { writeBytes(p, sealed(k1, "[{\"date\":1}")); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wipeHistory();
        relaunch();
        putKeychainKey(k1);
        writeHistory(k1, {entry(dispatch::Clock::secondsSince2001() - 60, "old", std::nullopt, "A")});
        writeClip("A");
        c.damage(VoiceHistory::fileURL());

        const auto shown = shownAfterStart();
        EXPECT_FALSE(HistoryKey::degraded());
        const auto kept = keptAside();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(shown, std::vector<std::string>{toastFor(kept[0])});
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(kept[0])), c.regular);
        if (c.regular) {
            EXPECT_EQ(platform::system::fileMode(kept[0]), 0600u);
        }
        EXPECT_EQ(clipIds(), std::vector<std::string>{"A"}) << "the kept history still names its clip";
        EXPECT_EQ(loggedStarting("voice history: ").size(), 1u);

        VoiceHistory::shared().add("new", std::nullopt, std::nullopt);
        relaunch();
        EXPECT_TRUE(shownAfterStart().empty()) << "told once";
        EXPECT_EQ(textsOf(VoiceHistory::shared().all()), std::vector<std::string>{"new"});
        EXPECT_EQ(keptAside(), kept);
        EXPECT_EQ(VoiceHistory::storageKey(), k1);
    }
}

TEST_F(HistoryFileKindsTest, TheLogSaysWhatIsWrongWithTheFile) {
    const Bytes k1 = keyOf(21);
    const struct {
        const char* name;
        Damage damage;
        const char* says;
    } cases[] = {
        {"a folder", makeFolder, "history.enc не читается (a folder, FIFO, socket or device, not a file)"},
        {"20 bytes", [](const fs::path& p) { cutTo(p, 20); },
         "history.enc слишком короткий для истории (20 байт)"},
        {"one flipped bit", flipOneBit, "history.enc не открывается ключом из Keychain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wipeHistory();
        relaunch();
        putKeychainKey(k1);
        writeHistory(k1, {entry(1, "old")});
        c.damage(VoiceHistory::fileURL());
        shownAfterStart();
        const auto lines = loggedStarting("voice history: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(std::string("voice history: ") + c.says)) << lines[0];
    }
}

TEST_F(HistoryFileKindsTest, TheNewestThreeKeptAsideFilesStay) {
    const Bytes k1 = keyOf(21);
    putKeychainKey(k1);
    const auto dir = VoiceHistory::dataDirectory();
    // Older than the tests' clock, which stands in December 2024.
    for (const char* stamp : {"20240101-000000", "20240102-000000", "20240103-000000"})
        writeBytes(dir / (std::string("history.enc.unreadable-") + stamp), Bytes(40, 1));
    writeBytes(VoiceHistory::fileURL(), Bytes(10, 2));
    relaunch();
    shownAfterStart();
    const auto kept = keptAside();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].filename(), "history.enc.unreadable-20240102-000000");
    EXPECT_EQ(kept[1].filename(), "history.enc.unreadable-20240103-000000");
    EXPECT_EQ(bytesOf(kept[2]), Bytes(10, 2));
}

// A damaged ".histkey" never stops a start: beside the keychain's key it is left alone; alone, with
// nothing it could open, it is no key and a new one is made.
TEST_F(HistoryFileKindsTest, ADamagedKeyFileNeverStopsAStart) {
    const Bytes k1 = keyOf(21);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool takenAsAKey = false; // 32 bytes: moved into the keychain, or removed beside its key
    } cases[] = {
        {"one flipped bit",
         [&](const fs::path& p) {
             auto key = k1;
             key[5] ^= 0x10;
             writeBytes(p, key);
         },
         true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"empty", [](const fs::path& p) { writeBytes(p, {}); }},
        {"20 bytes", [](const fs::path& p) { writeBytes(p, Bytes(20, 3)); }},
        {"over the cap",
         [](const fs::path& p) {
             writeBytes(p, {});
             fs::resize_file(p, platform::system::maxBytes(platform::system::OwnFile::key) + 1);
         }},
    };
    for (const bool withKeychainKey : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withKeychainKey ? ", beside the keychain's key" : ", alone"));
            wipeHistory();
            relaunch();
            if (withKeychainKey) {
                putKeychainKey(k1);
                writeHistory(k1, {entry(dispatch::Clock::secondsSince2001() - 60, "old")});
            }
            c.damage(keyFile());
            VoiceHistory::migrateKeyIfNeeded();
            EXPECT_TRUE(shownAfterStart().empty());
            EXPECT_FALSE(HistoryKey::degraded());
            VoiceHistory::shared().add("new", std::nullopt, std::nullopt);
            relaunch();
            const std::vector<std::string> expected =
                withKeychainKey ? std::vector<std::string>{"old", "new"} : std::vector<std::string>{"new"};
            EXPECT_EQ(textsOf(VoiceHistory::shared().all()), expected);
            EXPECT_EQ(fs::exists(fs::symlink_status(keyFile())), !c.takenAsAKey);
            EXPECT_TRUE(keptAside().empty());
        }
    }
}

TEST_F(HistoryFileKindsTest, AFailedSaveKeepsTheEntriesTellsOnceAndIsTriedAgain) {
    relaunch();
    auto& history = VoiceHistory::shared();
    {
        FileSizeLimit full(16);
        history.add("one", std::nullopt, std::nullopt);
        history.add("two", std::nullopt, std::nullopt);
        dispatch::Scheduler::runUntilIdle();
    }
    EXPECT_EQ(toasts_.shown, std::vector<std::string>{L10n::t("hist.saveFailed")});
    EXPECT_FALSE(fs::exists(VoiceHistory::fileURL()));
    EXPECT_EQ(textsOf(history.all()), (std::vector<std::string>{"one", "two"}));

    // Space again: the quit writes what the failed saves could not.
    VoiceHistory::saveIfPendingAtQuit();
    relaunch();
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()), (std::vector<std::string>{"one", "two"}));

    // The next change after a failure saves the whole list too.
    {
        FileSizeLimit full(16);
        VoiceHistory::shared().add("three", std::nullopt, std::nullopt);
    }
    VoiceHistory::shared().add("four", std::nullopt, std::nullopt);
    relaunch();
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()),
              (std::vector<std::string>{"one", "two", "three", "four"}));
}

} // namespace
} // namespace quorvel::test::historyfilekinds
