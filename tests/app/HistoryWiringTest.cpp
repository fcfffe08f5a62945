// The history store behind the shell after start-up: what dictation delivers is kept, and the paste
// shortcut and the menu's copy read the store's last dictation.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/MenuBarController.hpp"
#include "app/MenuBarFixture.hpp"
#include "app/StartupFixture.hpp"
#include "dictation/DictationServices.hpp"
#include "history/HistoryGate.hpp"
#include "history/HistoryKey.hpp"
#include "history/HistoryServices.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Pasteboard.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace keychain = platform::keychain;

// Runs the start-up against the real history store, key and clip folder of the test profile.
// Because these are files and a keychain item, they are wiped both before and after a test.
class HistoryWiringTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        settings().setDidShowWelcome(true);
        forgetHistory();
    }
    void TearDown() override {
        StartupTest::TearDown();
        forgetHistory();
    }
    // The test binary's profile outlives a test: no history, clip or key of another test is left.
    static void forgetHistory() {
        // The error code overloads keep a missing file from throwing, as most of these do not
        // exist in a given test. The key can lie in the old file or in the keychain, so both
        // places are emptied.
        std::error_code ec;
        fs::remove(VoiceHistory::fileURL(), ec);
        fs::remove(VoiceHistory::dataDirectory() / ".histkey", ec);
        fs::remove(HistoryGate::fileURL(), ec);
        fs::remove_all(VoiceClips::folder(), ec);
        keychain::deleteGenericPassword(VoiceHistory::keychainService(), HistoryKey::keychainAccount);
    }
};

TEST_F(HistoryWiringTest, TheLastDeliveredDictationIsWhatThePasteReadsAndTheMenuCopies) {
    launch();
    // A reference to the slot that the launch has filled. It is checked before use because calling
    // an empty function would throw.
    const auto& deliver = DictationServices::shared().addToHistory;
    ASSERT_TRUE(deliver);
    auto* history = EngineServices::shared().history;
    ASSERT_NE(history, nullptr);
    EXPECT_FALSE(history->hasAnyDictation());
    EXPECT_EQ(history->lastVisibleText(), std::nullopt);

    deliver("first words", std::nullopt, std::nullopt);
    deliver("see you at noon", std::nullopt, std::nullopt);
    // Newer than the dictations, but not one.
    VoiceHistory::shared().addImported("the lecture", "lecture.m4a", std::nullopt, std::nullopt);
    platform::dispatch::Scheduler::advance(0);

    // The import is the newest entry, as the list below shows, yet the paste and the menu must
    // skip it and take the last dictation.
    EXPECT_EQ(history->lastVisibleText(), "see you at noon");
    EXPECT_TRUE(history->hasAnyDictation());
    EXPECT_FALSE(history->isLocked());
    std::vector<std::string> texts;
    for (const auto& entry : VoiceHistory::shared().all()) texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"first words", "see you at noon", "the lecture"}));

    ASSERT_NE(MenuBarController::shared(), nullptr);
    MenuBarController::shared()->copyLastDictation();
    EXPECT_EQ(platform::ui::Pasteboard::general().string(), "see you at noon");
}

TEST_F(HistoryWiringTest, WithAPasswordTheMenuAsksBeforeItCopiesAndThePasteIsLocked) {
    launch();
    DictationServices::shared().addToHistory("the code is 4711", std::nullopt, std::nullopt);
    ASSERT_TRUE(HistoryGate::setPassword("open sesame"));
    auto* history = EngineServices::shared().history;
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isLocked());
    ASSERT_NE(HistoryServices::shared().historyLock, nullptr);
    EXPECT_TRUE(HistoryServices::shared().historyLock->enabled());

    auto& pasteboard = platform::ui::Pasteboard::general();
    // Emptied first, so that an empty pasteboard after the cancelled prompt proves that nothing
    // was copied.
    pasteboard.clearContents();
    // The first number is the button: 1 cancels, 0 confirms. The right password is typed both
    // times, so the button alone decides whether the text is copied.
    platform::ui::Alert::scriptAnswer({1, {"open sesame"}, 0});
    MenuBarController::shared()->copyLastDictation();
    EXPECT_EQ(pasteboard.string(), std::nullopt) << "cancelled: nothing copied";
    platform::ui::Alert::scriptAnswer({0, {"open sesame"}, 0});
    MenuBarController::shared()->copyLastDictation();
    EXPECT_EQ(pasteboard.string(), "the code is 4711");
    // One prompt for each of the two copies. The paste reader has no prompt in this test; it just
    // reports itself locked until the password is removed.
    EXPECT_EQ(platform::ui::Alert::shown().size(), 2u);

    HistoryGate::removePassword();
    EXPECT_FALSE(history->isLocked());
}

TEST_F(HistoryWiringTest, ADictationsClipIsSavedKeptAndDeletedThroughTheClipStore) {
    // The history's own launch steps: the store is loaded before the first clip is saved, so its
    // clean-up of clips no entry refers to cannot take this one.
    HistoryServices::shared().launch = nullptr;
    launch();
    const auto& services = DictationServices::shared();
    ASSERT_TRUE(services.saveClip);
    ASSERT_TRUE(services.deleteClip);
    // A second of a 440 Hz tone at the dictation's rate.
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(
                                std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));

    // With the setting off, no clip is made and the caller gets no id. The same samples are saved
    // once it is on, with a wave of 64 values that the history entry then carries.
    EXPECT_EQ(services.saveClip(samples), std::nullopt) << "saving audio is off";
    settings().setVoiceSaveAudio(true);
    auto clip = services.saveClip(samples);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->wave.size(), 64u);
    EXPECT_TRUE(VoiceClips::exists(clip->id));

    services.addToHistory("with audio", clip->id, clip->wave);
    auto entries = VoiceHistory::shared().all();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].audio, clip->id);
    EXPECT_EQ(entries[0].wave, clip->wave);
    // The clip is on disk before an entry refers to it, so adding the entry must not remove it.
    // Deletion goes by the clip's id.
    EXPECT_TRUE(VoiceClips::exists(clip->id));

    services.deleteClip(clip->id);
    EXPECT_FALSE(VoiceClips::exists(clip->id));
}

TEST_F(HistoryWiringTest, TheLaunchStepMovesALeftOverKeyFileIntoTheKeychain) {
    // The fixture's recording stand-in is gone: the start-up installs the history's own steps.
    HistoryServices::shared().launch = nullptr;
    const std::vector<std::uint8_t> key(32, 0x5A);
    const fs::path keyFile = VoiceHistory::dataDirectory() / ".histkey";
    // The old key file has to exist before the launch, since the start-up steps are what move it.
    // The key's bytes are written raw, and 0600 lets the owner alone read them.
    ASSERT_TRUE(platform::system::writeFileAtomically(keyFile, std::string(key.begin(), key.end()), 0600));

    launch();
    EXPECT_NE(HistoryServices::shared().launch, nullptr);
    // Both halves of the move are checked: the file is gone, and the keychain holds the same 32
    // bytes. Losing the key between the two would leave stored history unreadable.
    EXPECT_FALSE(fs::exists(keyFile));
    auto stored = keychain::copyGenericPassword(VoiceHistory::keychainService(), HistoryKey::keychainAccount);
    EXPECT_EQ(stored.status, keychain::errSecSuccess);
    EXPECT_EQ(stored.data, key);
    EXPECT_EQ(count("voice history key: перенесён .histkey → Keychain"), 1);
}

TEST_F(HistoryWiringTest, StandInsATestInstalledAreKept) {
    StubHistory reader;
    std::vector<std::string> added;
    auto& services = DictationServices::shared();
    EngineServices::shared().history = &reader;
    services.addToHistory = [&](const std::string& text, const auto&, const auto&) { added.push_back(text); };
    services.saveClip = [](const std::vector<float>&) {
        return std::optional<SavedClip>(SavedClip{"clip", {}});
    };
    services.deleteClip = [&](const std::string& id) { added.push_back("deleted " + id); };

    launch();
    EXPECT_EQ(EngineServices::shared().history, &reader);
    // Here the fixture's recorder stays in place, unlike in the tests that clear it, so the
    // migration step shows up as a recorded call.
    EXPECT_EQ(HistoryServices::shared().launch, &historyLaunch);
    EXPECT_TRUE(has("· history.migrateKey"));
    services.addToHistory("typed", std::nullopt, std::nullopt);
    EXPECT_EQ(services.saveClip({0.1f})->id, "clip");
    services.deleteClip("clip");
    EXPECT_EQ(added, (std::vector<std::string>{"typed", "deleted clip"}));
    EXPECT_TRUE(VoiceHistory::shared().all().empty());
}

} // namespace
} // namespace quorvel::test
