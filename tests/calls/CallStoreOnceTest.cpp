// A call's transcript reaches the history exactly once, whatever kills the program on the way: the
// call folder stays until the entry is on disk, and the entry about to be stored is noted in the
// folder's record first, so a start finds either the entry or the folder to finish again.

#include <algorithm>
#include <any>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/calls/CallRecorderFixture.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class CallStoreOnceFixture : public CallRecorderFixture {
  protected:
    void SetUp() override {
        CallRecorderFixture::SetUp();
        scriptImport();
    }
    // The importer's engines answer every chunk of a recovered call with the same text.
    void scriptImport() {
        AudioImporter::shared().transcribeChunk = [this](std::vector<float>, auto done) {
            if (onImportChunk) onImportChunk();
            done(std::optional<std::string>("recovered words"));
        };
    }
    // The next start after a kill: a new process on the same disk, nothing of the old one kept.
    void relaunch() {
        restart();
        EngineServices::shared().toasts = &toastSink;
        VoiceController::shared();
        scriptImport();
    }
    void recover() {
        recorder().recoverUnfinishedSessions();
        for (int i = 0; i < 60; ++i) run(0.5);
    }
    // Entries whose text is that, on disk as the next start reads them.
    static std::size_t storedCount(const std::string& text) {
        const auto all = entries();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const HistoryEntry& e) { return e.text == text; }));
    }
    static fs::path dataFolder() { return callsDir().parent_path(); }
    // What a kill at this moment leaves: the data folder as it is on disk now.
    void snapshot(const fs::path& to) {
        fs::remove_all(to);
        fs::copy(dataFolder(), to, fs::copy_options::recursive);
    }
    static void restore(const fs::path& from) {
        fs::remove_all(dataFolder());
        fs::copy(from, dataFolder(), fs::copy_options::recursive);
    }
    std::function<void()> onImportChunk;
};

class CallFinishSavePendingTest : public CallStoreOnceFixture {
  protected:
    // A call finished while "history.enc" cannot be written: the history is large enough that a
    // limit which lets the segments, the record and the clip through stops its write.
    void finishOnAFullDisk() {
        for (int i = 0; i < 150; ++i)
            VoiceHistory::shared().add(std::string(300, 'x') + std::to_string(i), std::nullopt, std::nullopt);
        script({"hello there"});
        startCall({{3, true}, {1, false}});
        run(6);
        FileSizeLimit full(20000);
        stopCall();
    }
};

TEST_F(CallFinishSavePendingTest, AFullDiskKeepsTheFolderUntilTheNextSavePutsTheEntryOnDisk) {
    finishOnAFullDisk();
    EXPECT_EQ(storedCount("hello there"), 1u); // in memory
    const auto record = onlyRecord();
    ASSERT_TRUE(record) << "the call folder is kept";
    ASSERT_TRUE(record->storedEntry);
    EXPECT_EQ(record->storedEntry->kind, HistoryKind::call);
    EXPECT_TRUE(logHas("звонок: история не записалась, папка звонка оставлена до её записи"));

    // Space again: the next change writes the whole list, and the folder goes.
    VoiceHistory::shared().add("later", std::nullopt, std::nullopt);
    EXPECT_TRUE(folders().empty());
    relaunch();
    recover();
    EXPECT_EQ(storedCount("hello there"), 1u);
    EXPECT_EQ(storedCount("recovered words"), 0u);
}

TEST_F(CallFinishSavePendingTest, AKillWhileTheSaveIsPendingGivesExactlyOneEntry) {
    finishOnAFullDisk();
    relaunch(); // killed: the entry never reached the disk
    EXPECT_EQ(storedCount("hello there"), 0u);
    recover();
    EXPECT_EQ(storedCount("recovered words"), 1u);
    EXPECT_TRUE(folders().empty());
    relaunch();
    recover();
    EXPECT_EQ(storedCount("recovered words"), 1u);
}

class CallRecoveryOnceTest : public CallStoreOnceFixture {};

// A kill at each step of the recovery's store, and after it: the next start ends with the one entry.
TEST_F(CallRecoveryOnceTest, AKillAtAnyStepOfTheStoreGivesExactlyOneEntry) {
    leftCall("Callwick", {{{3, true}, {1, false}}});
    const fs::path kills = callsDir().parent_path().parent_path() / "kills";
    fs::remove_all(kills);
    fs::create_directories(kills);
    const fs::path beforeNote = kills / "before the entry is noted";
    const fs::path beforeStore = kills / "between the note and the history write";
    const fs::path beforeRemoval = kills / "between the history write and the folder's removal";
    const fs::path after = kills / "after the folder's removal";

    // One recovery, the disk taken at each moment.
    snapshot(beforeNote);
    onImportChunk = [&] { snapshot(beforeStore); };
    const auto token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceHistoryChanged, nullptr, nullptr, [&](const auto&) {
            if (!fs::exists(beforeRemoval)) snapshot(beforeRemoval);
        });
    recover();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);
    onImportChunk = {};
    ASSERT_EQ(storedCount("recovered words"), 1u);
    snapshot(after);

    for (const fs::path& moment : {beforeNote, beforeStore, beforeRemoval, after}) {
        SCOPED_TRACE(moment.filename().string());
        ASSERT_TRUE(fs::exists(moment));
        restore(moment);
        relaunch();
        const auto left = folders();
        recover();
        EXPECT_EQ(storedCount("recovered words"), 1u);
        EXPECT_TRUE(folders().empty());
        if (moment == beforeRemoval) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(logHas("звонок: расшифровка уже в истории, папка звонка удалена"));
        }
    }
}

} // namespace
} // namespace quorvel::test
