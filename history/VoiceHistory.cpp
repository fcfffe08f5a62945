#include "history/VoiceHistory.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "history/HistoryPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace {

namespace crypto = platform::crypto;
namespace dispatch = platform::dispatch;
namespace keychain = platform::keychain;

constexpr const char* storeFallbackBundleIdentifier = "ru.quorvel.app";
constexpr const char* storeKeyFileName = ".histkey";
constexpr const char* storeFileName = "history.enc";

struct SharedVoiceHistory {
    std::unique_ptr<VoiceHistory> history = std::make_unique<VoiceHistory>(AppSettings::shared());
};

constexpr const char* storeKeptAsidePrefix = "history.enc.unreadable-";
constexpr std::size_t storeKeptAsideKept = 3;

// What the history file gave with a key.
enum class HistoryFileStatus { missing, unreadable, tooShort, notAuthentic, notDecoded, opened };

struct HistoryFileRead {
    HistoryFileStatus status = HistoryFileStatus::missing;
    std::vector<HistoryEntry> entries;
    std::string detail;               // why it could not be read or decoded
    std::vector<std::uint8_t> sealed; // the file's bytes, once read
};

// The history key of this run: resolved once under the lock, from whichever thread asks first, and
// gone with the process context, so the next start reads the keychain again. Once published it is
// read without the lock, so that nothing holding the context's lock (a slot being made) waits here.
struct VoiceHistoryKeyState {
    std::mutex m;
    std::atomic<bool> resolved{false};
    std::optional<VoiceHistory::Key> key; // written once, before `resolved`
    std::atomic<bool> degraded{false};
    // The file as the key check opened it, for the store's start to take instead of decoding again.
    std::optional<HistoryFileRead> checkedFile;
    // The name an unreadable history was kept aside under this run, until the store tells the user.
    std::optional<std::string> keptAside;
};

VoiceHistoryKeyState& storeKeyState() {
    return platform::ProcessContext::current().get<VoiceHistoryKeyState>();
}

// `earlier` is a read with the same key: while the file holds the same bytes, its entries serve.
HistoryFileRead historyFileRead(const VoiceHistory::Key& key,
                                std::optional<HistoryFileRead> earlier = std::nullopt) {
    HistoryFileRead out;
    auto read = platform::system::readOwnFile(VoiceHistory::fileURL(), platform::system::OwnFile::history);
    if (!read) {
        if (read.failure == platform::system::ReadFailure::missing) return out;
        out.status = HistoryFileStatus::unreadable;
        out.detail = platform::system::describe(read);
        return out;
    }
    auto bytes = platform::system::bytesOf(std::move(read));
    if (earlier && earlier->sealed == *bytes) return std::move(*earlier);
    out.sealed = std::move(*bytes);
    if (out.sealed.size() < crypto::aesGcmNonceSize + crypto::aesGcmTagSize) {
        out.status = HistoryFileStatus::tooShort;
        out.detail = std::to_string(out.sealed.size());
        return out;
    }
    auto plain = crypto::openAesGcm(key, out.sealed);
    if (!plain) {
        out.status = HistoryFileStatus::notAuthentic;
        return out;
    }
    try {
        out.entries = historyEntriesFromText(
            std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        out.status = HistoryFileStatus::opened;
    } catch (const std::exception& e) {
        out.status = HistoryFileStatus::notDecoded;
        out.detail = e.what();
    }
    return out;
}

// The degraded store's one line about why; `source` names the key ("ключом из Keychain").
std::string historyFileProblem(const HistoryFileRead& read, std::string_view source) {
    switch (read.status) {
    case HistoryFileStatus::unreadable: return "history.enc не читается (" + read.detail + ")";
    case HistoryFileStatus::tooShort:
        return "history.enc слишком короткий для истории (" + read.detail + " байт)";
    case HistoryFileStatus::notAuthentic: return "history.enc не открывается " + std::string(source);
    case HistoryFileStatus::notDecoded: return "history.enc не разбирается (" + qvLogValue(read.detail) + ")";
    case HistoryFileStatus::missing:
    case HistoryFileStatus::opened: break;
    }
    return {};
}

bool historyFileUsable(const HistoryFileRead& read) {
    return read.status == HistoryFileStatus::missing || read.status == HistoryFileStatus::opened;
}

void storeLogDegraded(const std::string& why) {
    qvLog("voice history: " + why + " — до перезапуска история только в памяти, файл и клипы не трогаю");
}

// Any clip file, openable or not: there is something a new key would make unreadable for good.
bool storeHasClips() {
    const auto folder = VoiceClips::folder();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is there but cannot be listed may hold clips.
    if (ec) return std::filesystem::exists(folder, ec);
    for (const auto& entry : it)
        if (entry.path().extension() == ".enc") return true;
    return false;
}

// The kept-aside histories in the data directory, oldest first (their names sort by time).
std::vector<std::filesystem::path> storeKeptAsideFiles() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(VoiceHistory::dataDirectory(), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename().string().rfind(storeKeptAsidePrefix, 0) == 0) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// Moves an unreadable history out of the way under a name of its own, so that a fresh history can
// start with the same key; the newest three kept. The clips stay: the kept file still names them.
std::optional<std::string> storeKeepAside(const std::string& why) {
    namespace fs = std::filesystem;
    const auto now = static_cast<std::time_t>(dispatch::Clock::secondsSince1970());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const auto dir = VoiceHistory::dataDirectory();
    std::string name = storeKeptAsidePrefix + std::string(stamp);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(dir / name, ec)); ++n)
        name = storeKeptAsidePrefix + std::string(stamp) + "-" + std::to_string(n);
    if (::rename(VoiceHistory::fileURL().c_str(), (dir / name).c_str()) != 0) {
        qvLog("voice history: {} — отложить не удалось ({})", why, std::strerror(errno));
        return std::nullopt;
    }
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) ::chmod((dir / name).c_str(), 0600);
    qvLog("voice history: {} — файл отложен как {}, начинаю новую историю с тем же ключом", why, name);
    auto kept = storeKeptAsideFiles();
    for (std::size_t i = 0; i + storeKeptAsideKept < kept.size(); ++i) {
        fs::remove_all(kept[i], ec);
        qvLog("voice history: удалён старый отложенный файл {}", kept[i].filename().string());
    }
    return name;
}

keychain::ReadResult storeKeyRead() {
    const bool interaction = keychain::userInteractionAllowed();
    keychain::setUserInteractionAllowed(false);
    auto read = keychain::copyGenericPassword(VoiceHistory::keychainService(), VoiceHistory::keychainAccount);
    keychain::setUserInteractionAllowed(interaction);
    return read;
}

// Delete, then add: the add's status decides.
int storeKeyWrite(const VoiceHistory::Key& key) {
    const auto service = VoiceHistory::keychainService();
    keychain::deleteGenericPassword(service, VoiceHistory::keychainAccount);
    keychain::GenericPassword item;
    item.service = service;
    item.account = VoiceHistory::keychainAccount;
    item.data = key;
    item.accessibility = keychain::Accessibility::whenUnlockedThisDeviceOnly;
    return keychain::addGenericPassword(item);
}

// The ".histkey" file's bytes when they are a key.
std::optional<VoiceHistory::Key> storeKeyFile() {
    auto bytes = platform::system::bytesOf(platform::system::readOwnFile(
        VoiceHistory::dataDirectory() / storeKeyFileName, platform::system::OwnFile::key));
    if (!bytes || bytes->size() != crypto::aesGcmKeySize) return std::nullopt;
    return bytes;
}

void storeKeyFileRemove() {
    std::error_code ec;
    std::filesystem::remove(VoiceHistory::dataDirectory() / storeKeyFileName, ec);
}

// Nothing on disk is ever given up here: a key is made only where there is nothing it could lock
// out, a key that does not open the history is neither used for writing nor moved, and the store is
// degraded instead.
void storeKeyResolve(VoiceHistoryKeyState& state) {
    auto degrade = [&](const std::string& why) {
        state.degraded.store(true);
        storeLogDegraded(why);
    };
    const auto read = storeKeyRead();
    if (read.status == keychain::errSecSuccess) {
        if (read.data.size() != crypto::aesGcmKeySize)
            return degrade(fmt::format("ключ в Keychain длиной {} байт вместо 32", read.data.size()));
        state.key = read.data;
        auto file = historyFileRead(read.data);
        if (!historyFileUsable(file)) {
            const auto why = historyFileProblem(file, "ключом из Keychain");
            // A second key is on hand: which one the file needs is for the person to sort out.
            if (storeKeyFile()) return degrade(why + ", а рядом лежит .histkey");
            state.keptAside = storeKeepAside(why);
            if (!state.keptAside) return degrade(why);
            return;
        }
        if (file.status == HistoryFileStatus::opened) state.checkedFile = std::move(file);
        // The keychain's key opens what there is: a copy in clear has no use left.
        if (storeKeyFile()) {
            storeKeyFileRemove();
            qvLog("voice history key: убран .histkey, ключ уже в Keychain");
        }
        return;
    }
    if (read.status == keychain::errSecInteractionNotAllowed)
        return degrade("Keychain не отдаёт ключ без диалога (errSecInteractionNotAllowed)");
    if (read.status != keychain::errSecItemNotFound)
        return degrade(fmt::format("Keychain не отдал ключ (статус {})", read.status));

    if (auto fileKey = storeKeyFile()) {
        auto file = historyFileRead(*fileKey);
        if (!historyFileUsable(file)) {
            state.keptAside = storeKeepAside(historyFileProblem(file, "ключом из .histkey"));
            if (!state.keptAside) return degrade(historyFileProblem(file, "ключом из .histkey"));
        }
        if (file.status == HistoryFileStatus::opened) state.checkedFile = std::move(file);
        // Refused: the file's key serves this run, and the move is tried again at the next start.
        if (storeKeyWrite(*fileKey) == keychain::errSecSuccess) {
            storeKeyFileRemove();
            qvLog("voice history key: перенесён .histkey → Keychain");
        }
        state.key = std::move(fileKey);
        return;
    }

    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(VoiceHistory::fileURL(), ec)) ||
        storeHasClips())
        return degrade("в Keychain нет ключа, а history.enc или клипы есть");
    try {
        auto fresh = crypto::makeSymmetricKey();
        if (int status = storeKeyWrite(fresh); status == keychain::errSecSuccess)
            state.key = std::move(fresh);
        else
            qvLog("voice history key: Keychain не сохранил новый ключ (статус {}) — до перезапуска история "
                  "только в памяти",
                  status);
    } catch (const crypto::CryptoError& e) {
        qvLog("voice history key: новый ключ не создан (" + std::string(e.what()) + ")");
    }
}

const VoiceHistoryKeyState& storeKeyResolved() {
    auto& state = storeKeyState();
    if (state.resolved.load(std::memory_order_acquire)) return state;
    std::lock_guard lock(state.m);
    if (!state.resolved.load(std::memory_order_relaxed)) {
        VoiceHistory::dataDirectory();
        storeKeyResolve(state);
        state.resolved.store(true, std::memory_order_release);
    }
    return state;
}

// Taken once: a later start reads the file afresh.
std::optional<HistoryFileRead> storeTakeCheckedFile() {
    auto& state = storeKeyState();
    std::lock_guard lock(state.m);
    return std::exchange(state.checkedFile, std::nullopt);
}

// A history file that failed to load after the key had passed it: kept aside like one that failed
// the key check, and when it cannot be moved nothing may write over it.
void storeFileFailedToLoad(const std::string& why) {
    if (storeKeyResolved().degraded.load()) return;
    auto& state = storeKeyState();
    std::lock_guard lock(state.m);
    if (!state.keptAside) state.keptAside = storeKeepAside(why);
    if (!state.keptAside && !state.degraded.exchange(true)) storeLogDegraded(why);
}

// Once per kept-aside file: the user hears where the unreadable history went.
void storeTellKeptAside() {
    auto& state = storeKeyState();
    std::optional<std::string> name;
    {
        std::lock_guard lock(state.m);
        name = std::exchange(state.keptAside, std::nullopt);
    }
    if (!name) return;
    dispatch::Queue::main().async([name = *name] {
        if (auto* toasts = EngineServices::shared().toasts)
            toasts->showToast(L10n::tf("hist.keptAside", {name}), nullptr);
    });
}

double storeNow() { return dispatch::Clock::secondsSince2001(); }

// What a retention of `minutes` removes now: entries older than that, never imports or calls.
auto storeExpiresUnder(std::int64_t minutes) {
    const double cutoff = storeNow() - static_cast<double>(minutes) * 60.0;
    return [cutoff](const HistoryEntry& e) { return e.date < cutoff && !e.isImported(); };
}

// A degraded store deletes no clip: the entries that refer to them are in the file it cannot read.
void storeDeleteClip(const std::optional<std::string>& id) {
    if (id && !VoiceHistory::degraded()) VoiceClips::remove(*id);
}

// Dictations, copies from any application and file names come from outside: bytes that are not
// UTF-8 become U+FFFD here, so that no entry can stop a save of the list.
void storeRepairText(HistoryEntry& entry) {
    const bool textValid = platform::text::isValidUtf8(entry.text);
    const bool appValid = !entry.app || platform::text::isValidUtf8(*entry.app);
    if (textValid && appValid) return;
    if (!textValid) entry.text = platform::text::repairedUtf8(entry.text);
    if (!appValid) entry.app = platform::text::repairedUtf8(*entry.app);
    qvLog("voice history: {} не в UTF-8, неверные байты заменены на U+FFFD",
          textValid ? "имя источника" : "текст записи");
}

} // namespace

VoiceHistory& VoiceHistory::shared() {
    auto& context = platform::ProcessContext::current();
    // The key first, outside the context's lock: a worker thread resolving it at the same moment may
    // need a slot of its own.
    if (!context.has<SharedVoiceHistory>()) degraded();
    return *context.get<SharedVoiceHistory>().history;
}

std::filesystem::path VoiceHistory::dataDirectory() {
    auto dir = platform::foundation::FileLocations::applicationSupport() / "Quorvel";
    platform::system::createPrivateDirectories(dir); // a failure shows in what uses it
    return dir;
}

std::filesystem::path VoiceHistory::fileURL() { return dataDirectory() / storeFileName; }

std::string VoiceHistory::keychainService() {
    return platform::foundation::Bundle::main().bundleIdentifier().value_or(storeFallbackBundleIdentifier) +
           ".voicehistory";
}

std::optional<VoiceHistory::Key> VoiceHistory::storageKey() { return storeKeyResolved().key; }

std::optional<VoiceHistory::Key> VoiceHistory::clipKey() {
    const auto& state = storeKeyResolved();
    if (state.degraded.load()) return std::nullopt;
    return state.key;
}

bool VoiceHistory::degraded() { return storeKeyResolved().degraded.load(); }

void VoiceHistory::migrateKeyIfNeeded() {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dataDirectory() / storeKeyFileName, ec)))
        storageKey();
}

VoiceHistory::VoiceHistory(AppSettings& settings) : settings_(settings) {
    QV_ASSERT_MAIN();
    dataDirectory();
    if (auto key = storageKey()) {
        auto file = historyFileRead(*key, storeTakeCheckedFile());
        if (file.status == HistoryFileStatus::opened)
            cache_ = std::move(file.entries);
        else if (file.status != HistoryFileStatus::missing)
            storeFileFailedToLoad(historyFileProblem(file, "ключом истории"));
    }
    storeTellKeptAside();
    if (prune()) save();
    // On the empty list of a history that did not open this would delete every clip; a kept-aside
    // history still names its clips, and putting it back must find them.
    if (!degraded() && storeKeptAsideFiles().empty()) {
        std::set<std::string> ids;
        for (const auto& entry : cache_)
            if (entry.audio) ids.insert(*entry.audio);
        VoiceClips::keepOnly(ids);
    }
}

void VoiceHistory::add(const std::string& text, const std::optional<std::string>& audio,
                       const std::optional<std::vector<std::uint8_t>>& wave) {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) {
        storeDeleteClip(audio);
        return;
    }
    afterAdding(HistoryEntry{storeNow(), text, audio, wave, HistoryKind::dictation, std::nullopt});
}

void VoiceHistory::addClipboard(const std::string& text, const std::optional<std::string>& app) {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled() || !settings_.clipboardHistoryEnabled()) return;
    afterAdding(HistoryEntry{storeNow(), text, std::nullopt, std::nullopt, HistoryKind::clipboard, app});
}

void VoiceHistory::addImported(const std::string& text, const std::string& fileName,
                               const std::optional<std::string>& audio,
                               const std::optional<std::vector<std::uint8_t>>& wave, HistoryKind kind) {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) {
        storeDeleteClip(audio);
        return;
    }
    afterAdding(HistoryEntry{storeNow(), text, audio, wave, kind, fileName});
}

std::vector<HistoryEntry> VoiceHistory::all() {
    QV_ASSERT_MAIN();
    if (prune()) save();
    return cache_;
}

std::optional<HistoryEntry> VoiceHistory::lastVisible() const {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) return std::nullopt;
    const HistoryEntry* last = HistoryPolicy::lastDictation(cache_);
    if (!last) return std::nullopt;
    const auto minutes = settings_.voiceHistoryMinutes();
    if (minutes > 0 && storeExpiresUnder(minutes)(*last)) return std::nullopt;
    return *last;
}

bool VoiceHistory::hasAnyDictation() const {
    QV_ASSERT_MAIN();
    return HistoryPolicy::lastDictation(cache_) != nullptr;
}

std::int64_t VoiceHistory::clipboardCount() const {
    QV_ASSERT_MAIN();
    return std::count_if(cache_.begin(), cache_.end(), [](const HistoryEntry& e) { return e.isClipboard(); });
}

std::optional<std::string> VoiceHistory::lastClipboardText() const {
    QV_ASSERT_MAIN();
    return HistoryPolicy::lastClipboardText(cache_);
}

void VoiceHistory::remove(double date, const std::string& text) {
    QV_ASSERT_MAIN();
    auto matches = [&](const HistoryEntry& e) { return e.date == date && e.text == text; };
    for (const auto& entry : cache_)
        if (matches(entry)) storeDeleteClip(entry.audio);
    std::erase_if(cache_, matches);
    save();
    notify();
}

void VoiceHistory::removeClipboardEntries() {
    QV_ASSERT_MAIN();
    if (std::erase_if(cache_, [](const HistoryEntry& e) { return e.isClipboard(); }) == 0) return;
    save();
    notify();
}

void VoiceHistory::forgetAudio() {
    QV_ASSERT_MAIN();
    if (std::none_of(cache_.begin(), cache_.end(), [](const HistoryEntry& e) { return e.audio.has_value(); }))
        return;
    for (auto& entry : cache_) {
        entry.audio.reset();
        entry.wave.reset();
    }
    save();
    notify();
}

void VoiceHistory::clear() {
    QV_ASSERT_MAIN();
    cache_.clear();
    VoiceClips::deleteAll();
    std::error_code ec;
    std::filesystem::remove(fileURL(), ec);
    notify();
}

std::int64_t VoiceHistory::countOlder(std::int64_t thanMinutes) const {
    QV_ASSERT_MAIN();
    if (thanMinutes < 1) return 0;
    return std::count_if(cache_.begin(), cache_.end(), storeExpiresUnder(thanMinutes));
}

void VoiceHistory::applyRetention() {
    QV_ASSERT_MAIN();
    if (!prune()) return;
    save();
    notify();
}

bool VoiceHistory::prune() {
    QV_ASSERT_MAIN();
    const auto minutes = settings_.voiceHistoryMinutes();
    if (minutes < 1) return false;
    const auto expired = storeExpiresUnder(minutes);
    for (const auto& entry : cache_)
        if (expired(entry)) storeDeleteClip(entry.audio);
    return std::erase_if(cache_, expired) > 0;
}

void VoiceHistory::afterAdding(HistoryEntry entry) {
    storeRepairText(entry);
    cache_.push_back(std::move(entry));
    prune();
    auto capped = HistoryPolicy::capped(cache_);
    for (const auto& dropped : capped.dropped) storeDeleteClip(dropped.audio);
    cache_ = std::move(capped.kept);
    save();
    notify();
}

void VoiceHistory::saveIfPendingAtQuit() {
    QV_ASSERT_MAIN();
    auto& context = platform::ProcessContext::current();
    if (!context.has<SharedVoiceHistory>()) return;
    auto& history = *context.get<SharedVoiceHistory>().history;
    if (history.savePending_) history.save();
}

void VoiceHistory::save() {
    // Degraded: the file holds a history this run cannot read; new entries stay in memory.
    if (degraded()) return;
    const auto key = storageKey();
    if (!key) return;
    std::string json;
    try {
        json = historyText(cache_);
    } catch (const nlohmann::json::exception& e) {
        qvLog("voice history save error: " + std::string(e.what()));
        return;
    }
    std::vector<std::uint8_t> sealed;
    try {
        sealed = crypto::sealAesGcm(
            *key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    } catch (const crypto::CryptoError& e) {
        qvLog("voice history save error: " + std::string(e.what()));
        return;
    }
    // Made 0600 before it is renamed into place: a file that cannot get that mode is not written.
    const std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    errno = 0;
    if (platform::system::writeFileAtomically(fileURL(), bytes, 0600)) {
        savePending_ = false;
        return;
    }
    const int error = errno;
    qvLog(fmt::format("voice history save error: The file “{}” couldn’t be saved ({}).", storeFileName,
                      error ? std::strerror(error) : "unknown error"));
    // The list stays in memory and goes out with the next change or at quit; the user hears of it
    // once a run, not at every dictation.
    savePending_ = true;
    if (std::exchange(saveFailureTold_, true)) return;
    dispatch::Queue::main().async([] {
        if (auto* toasts = EngineServices::shared().toasts)
            toasts->showToast(L10n::t("hist.saveFailed"), nullptr);
    });
}

void VoiceHistory::notify() {
    dispatch::Queue::main().async(
        [] { platform::foundation::NotificationCenter::defaultCenter().post(quorvelVoiceHistoryChanged); });
}

} // namespace quorvel
