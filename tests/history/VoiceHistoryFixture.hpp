#pragma once
// A fresh process with no history on disk and no history key in the keychain, and the means to put
// there what a test needs: a key, a history sealed with a known key, clips, a ".histkey".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/HistoryEntry.hpp"
#include "history/HistoryKey.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "settings/NotificationNames.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {

class VoiceHistoryFixture : public SettingsTest {
  public:
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override {
        SettingsTest::SetUp();
        wipeHistory();
    }

    // Nothing of an earlier test: no data folder, no history key under either service name.
    static void wipeHistory() {
        std::error_code ec;
        std::filesystem::remove_all(platform::foundation::FileLocations::applicationSupport() / "Quorvel",
                                    ec);
        for (const char* service : {"ru.quorvel.app.voicehistory", "ru.quorvel.app.dev.voicehistory"})
            platform::keychain::deleteGenericPassword(service, HistoryKey::keychainAccount);
        platform::keychain::deleteGenericPassword(VoiceHistory::keychainService(),
                                                  HistoryKey::keychainAccount);
    }
    // The fresh process of a new start on the same disk and keychain.
    static void restart() {
        resetProcess();
        AppSettings::shared().registerDefaults();
        clearLog();
    }

    static Bytes keyOf(std::uint8_t seed, std::size_t size = 32) {
        Bytes key(size);
        for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
        return key;
    }
    static void putKeychainKey(const Bytes& data) {
        platform::keychain::GenericPassword item;
        item.service = VoiceHistory::keychainService();
        item.account = HistoryKey::keychainAccount;
        item.data = data;
        item.accessibility = platform::keychain::Accessibility::whenUnlockedThisDeviceOnly;
        platform::keychain::deleteGenericPassword(item.service, item.account);
        ASSERT_EQ(platform::keychain::addGenericPassword(item), platform::keychain::errSecSuccess);
    }
    static std::optional<platform::keychain::GenericPassword> keychainItem() {
        return platform::keychain::findGenericPassword(VoiceHistory::keychainService(),
                                                       HistoryKey::keychainAccount);
    }
    // The stored item as it can be compared: its data and accessibility.
    static std::optional<std::pair<Bytes, platform::keychain::Accessibility>> keychainState() {
        auto item = keychainItem();
        if (!item) return std::nullopt;
        return std::pair{item->data, item->accessibility};
    }

    static void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(platform::system::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600));
    }
    static std::optional<Bytes> bytesOf(const std::filesystem::path& path) {
        return platform::system::readFileBytes(path);
    }
    static Bytes sealed(const Bytes& key, std::string_view plain) {
        return platform::crypto::sealAesGcm(
            key, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    }
    static std::string jsonOf(const std::vector<HistoryEntry>& entries) {
        return nlohmann::json(entries).dump();
    }
    static void writeHistory(const Bytes& key, const std::vector<HistoryEntry>& entries) {
        writeBytes(VoiceHistory::fileURL(), sealed(key, jsonOf(entries)));
    }
    // The history file opened with the key and decoded; none when it does not open.
    static std::optional<std::vector<HistoryEntry>> historyOn(const Bytes& key) {
        auto bytes = bytesOf(VoiceHistory::fileURL());
        if (!bytes) return std::nullopt;
        auto plain = platform::crypto::openAesGcm(key, *bytes);
        if (!plain) return std::nullopt;
        return nlohmann::json::parse(plain->begin(), plain->end()).get<std::vector<HistoryEntry>>();
    }
    static std::filesystem::path keyFile() { return VoiceHistory::dataDirectory() / ".histkey"; }

    // A clip file the store only keeps or deletes: its content does not matter here.
    static void writeClip(const std::string& id) {
        writeBytes(VoiceClips::folder() / (id + ".enc"), Bytes(40, static_cast<std::uint8_t>(id.size())));
    }
    // Every clip file by id, with its bytes.
    static std::map<std::string, Bytes> clips() {
        std::map<std::string, Bytes> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(VoiceClips::folder(), ec))
            if (entry.path().extension() == ".enc")
                out[entry.path().stem().string()] = bytesOf(entry.path()).value_or(Bytes{});
        return out;
    }
    static std::vector<std::string> clipIds() {
        std::vector<std::string> ids;
        for (const auto& [id, bytes] : clips()) ids.push_back(id);
        return ids;
    }

    static std::vector<std::string> textsOf(const std::vector<HistoryEntry>& entries) {
        std::vector<std::string> texts;
        for (const auto& e : entries) texts.push_back(e.text);
        return texts;
    }
    static HistoryEntry entry(double date, std::string text, std::optional<HistoryKind> kind = std::nullopt,
                              std::optional<std::string> audio = std::nullopt) {
        HistoryEntry e;
        e.date = date;
        e.text = std::move(text);
        e.kind = kind;
        if (audio) {
            e.audio = std::move(audio);
            e.wave = Bytes{1, 15, 7};
        }
        if (kind == HistoryKind::clipboard) e.app = "Notes";
        if (kind == HistoryKind::imported || kind == HistoryKind::call) e.app = "talk.m4a";
        return e;
    }

    // The history notifications posted from now on, each checked to arrive on the main queue.
    int& countNotifications() {
        posted_ = 0;
        platform::foundation::NotificationCenter::defaultCenter().addObserver(
            quorvelVoiceHistoryChanged, nullptr, nullptr, [this](const platform::foundation::Notification&) {
                EXPECT_TRUE(platform::dispatch::isMainThread());
                ++posted_;
            });
        return posted_;
    }

    static std::vector<std::string> loggedStarting(std::string_view start) {
        std::vector<std::string> out;
        for (auto& line : logged())
            if (line.starts_with(start)) out.push_back(line);
        return out;
    }

  private:
    int posted_ = 0;
};

} // namespace quorvel::test
