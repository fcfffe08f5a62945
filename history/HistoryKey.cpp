#include "history/HistoryKey.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/core.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"
#include "settings/Log.hpp"

namespace quorvel::HistoryKey {

namespace {

namespace crypto = platform::crypto;
namespace dispatch = platform::dispatch;
namespace keychain = platform::keychain;

constexpr const char* storeFallbackBundleIdentifier = "ru.quorvel.app";
constexpr const char* storeKeyFileName = ".histkey";
constexpr const char* storeFileName = "history.enc";
constexpr const char* storeKeptAsidePrefix = "history.enc.unreadable-";
constexpr std::size_t storeKeptAsideKept = 3;

// The history key of this run: resolved once under the lock, from whichever thread asks first, and
// gone with the process context, so the next start reads the keychain again. Once published it is
// read without the lock, so that nothing holding the context's lock (a slot being made) waits here.
struct VoiceHistoryKeyState {
    std::mutex m;
    std::atomic<bool> resolved{false};
    std::optional<Key> key; // written once, before `resolved`
    std::atomic<bool> degraded{false};
    // The file as the key check opened it, for the store's start to take instead of decoding again.
    std::optional<FileRead> checkedFile;
    // The name an unreadable history was kept aside under this run, until the store tells the user.
    std::optional<std::string> keptAside;
};

VoiceHistoryKeyState& storeKeyState() {
    return platform::ProcessContext::current().get<VoiceHistoryKeyState>();
}

bool historyFileUsable(const FileRead& read) {
    return read.status == FileStatus::missing || read.status == FileStatus::opened;
}

void storeLogDegraded(const std::string& why) {
    qvLog("voice history: {} — до перезапуска история только в памяти, файл и клипы не трогаю", why);
}

// Any clip file, openable or not: there is something a new key would make unreadable for good.
bool storeHasClips() {
    const auto folder = clipFolder();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is there but cannot be listed may hold clips.
    if (ec) return std::filesystem::exists(folder, ec);
    for (const auto& entry : it)
        if (entry.path().extension() == ".enc") return true;
    return false;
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
    const auto dir = dataDirectory();
    std::string name = storeKeptAsidePrefix + std::string(stamp);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(dir / name, ec)); ++n)
        name = storeKeptAsidePrefix + std::string(stamp) + "-" + std::to_string(n);
    if (::rename(historyFile().c_str(), (dir / name).c_str()) != 0) {
        qvLog("voice history: {} — отложить не удалось ({})", why, std::strerror(errno));
        return std::nullopt;
    }
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) ::chmod((dir / name).c_str(), 0600);
    qvLog("voice history: {} — файл отложен как {}, начинаю новую историю с тем же ключом", why, name);
    auto kept = keptAsideFiles();
    for (std::size_t i = 0; i + storeKeptAsideKept < kept.size(); ++i) {
        fs::remove_all(kept[i], ec);
        qvLog("voice history: удалён старый отложенный файл {}", kept[i].filename().string());
    }
    return name;
}

keychain::ReadResult storeKeyRead() {
    const bool interaction = keychain::userInteractionAllowed();
    keychain::setUserInteractionAllowed(false);
    auto read = keychain::copyGenericPassword(keychainService(), keychainAccount);
    keychain::setUserInteractionAllowed(interaction);
    return read;
}

// Delete, then add: the add's status decides.
int storeKeyWrite(const Key& key) {
    const auto service = keychainService();
    keychain::deleteGenericPassword(service, keychainAccount);
    keychain::GenericPassword item;
    item.service = service;
    item.account = keychainAccount;
    item.data = key;
    item.accessibility = keychain::Accessibility::whenUnlockedThisDeviceOnly;
    return keychain::addGenericPassword(item);
}

// The ".histkey" file's bytes when they are a key.
std::optional<Key> storeKeyFile() {
    auto bytes = platform::system::bytesOf(
        platform::system::readOwnFile(dataDirectory() / storeKeyFileName, platform::system::OwnFile::key));
    if (!bytes || bytes->size() != crypto::aesGcmKeySize) return std::nullopt;
    return bytes;
}

void storeKeyFileRemove() {
    std::error_code ec;
    std::filesystem::remove(dataDirectory() / storeKeyFileName, ec);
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
        auto file = readHistoryFile(read.data);
        if (!historyFileUsable(file)) {
            const auto why = fileProblem(file, "ключом из Keychain");
            // A second key is on hand: which one the file needs is for the person to sort out.
            if (storeKeyFile()) return degrade(why + ", а рядом лежит .histkey");
            state.keptAside = storeKeepAside(why);
            if (!state.keptAside) return degrade(why);
            return;
        }
        if (file.status == FileStatus::opened) state.checkedFile = std::move(file);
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
        auto file = readHistoryFile(*fileKey);
        if (!historyFileUsable(file)) {
            state.keptAside = storeKeepAside(fileProblem(file, "ключом из .histkey"));
            if (!state.keptAside) return degrade(fileProblem(file, "ключом из .histkey"));
        }
        if (file.status == FileStatus::opened) state.checkedFile = std::move(file);
        // Refused: the file's key serves this run, and the move is tried again at the next start.
        if (storeKeyWrite(*fileKey) == keychain::errSecSuccess) {
            storeKeyFileRemove();
            qvLog("voice history key: перенесён .histkey → Keychain");
        }
        state.key = std::move(fileKey);
        return;
    }

    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(historyFile(), ec)) || storeHasClips())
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
        qvLog("voice history key: новый ключ не создан ({})", qvLogValue(e.what()));
    }
}

const VoiceHistoryKeyState& storeKeyResolved() {
    auto& state = storeKeyState();
    if (state.resolved.load(std::memory_order_acquire)) return state;
    std::lock_guard lock(state.m);
    if (!state.resolved.load(std::memory_order_relaxed)) {
        dataDirectory();
        storeKeyResolve(state);
        state.resolved.store(true, std::memory_order_release);
    }
    return state;
}

} // namespace

std::filesystem::path dataDirectory() { return AppPaths::dataDirectory(); }

std::filesystem::path historyFile() { return dataDirectory() / storeFileName; }

std::filesystem::path clipFolder() { return AppPaths::voiceDirectory(); }

std::string keychainService() {
    return platform::foundation::Bundle::main().bundleIdentifier().value_or(storeFallbackBundleIdentifier) +
           ".voicehistory";
}

std::optional<Key> storageKey() { return storeKeyResolved().key; }

std::optional<Key> clipKey() {
    const auto& state = storeKeyResolved();
    if (state.degraded.load()) return std::nullopt;
    return state.key;
}

bool degraded() { return storeKeyResolved().degraded.load(); }

void migrateKeyIfNeeded() {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dataDirectory() / storeKeyFileName, ec)))
        storageKey();
}

FileRead readHistoryFile(const Key& key, std::optional<FileRead> earlier) {
    FileRead out;
    auto read = platform::system::readOwnFile(historyFile(), platform::system::OwnFile::history);
    if (!read) {
        if (read.failure == platform::system::ReadFailure::missing) return out;
        out.status = FileStatus::unreadable;
        out.detail = platform::system::describe(read);
        return out;
    }
    auto bytes = platform::system::bytesOf(std::move(read));
    if (earlier && earlier->sealed == *bytes) return std::move(*earlier);
    out.sealed = std::move(*bytes);
    if (out.sealed.size() < crypto::aesGcmNonceSize + crypto::aesGcmTagSize) {
        out.status = FileStatus::tooShort;
        out.detail = std::to_string(out.sealed.size());
        return out;
    }
    auto plain = crypto::openAesGcm(key, out.sealed);
    if (!plain) {
        out.status = FileStatus::notAuthentic;
        return out;
    }
    try {
        out.entries = historyEntriesFromText(
            std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        out.status = FileStatus::opened;
    } catch (const std::exception& e) {
        out.status = FileStatus::notDecoded;
        out.detail = e.what();
    }
    return out;
}

std::string fileProblem(const FileRead& read, std::string_view source) {
    switch (read.status) {
    case FileStatus::unreadable: return "history.enc не читается (" + read.detail + ")";
    case FileStatus::tooShort: return "history.enc слишком короткий для истории (" + read.detail + " байт)";
    case FileStatus::notAuthentic: return "history.enc не открывается " + std::string(source);
    case FileStatus::notDecoded: return "history.enc не разбирается (" + qvLogValue(read.detail) + ")";
    case FileStatus::missing:
    case FileStatus::opened: break;
    }
    return {};
}

std::vector<std::filesystem::path> keptAsideFiles() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dataDirectory(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(storeKeptAsidePrefix, 0) == 0) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<FileRead> takeCheckedFile() {
    auto& state = storeKeyState();
    std::lock_guard lock(state.m);
    return std::exchange(state.checkedFile, std::nullopt);
}

// When the file cannot be moved nothing may write over it.
void fileFailedToLoad(const std::string& why) {
    if (storeKeyResolved().degraded.load()) return;
    auto& state = storeKeyState();
    std::lock_guard lock(state.m);
    if (!state.keptAside) state.keptAside = storeKeepAside(why);
    if (!state.keptAside && !state.degraded.exchange(true)) storeLogDegraded(why);
}

std::optional<std::string> takeKeptAside() {
    auto& state = storeKeyState();
    std::lock_guard lock(state.m);
    return std::exchange(state.keptAside, std::nullopt);
}

} // namespace quorvel::HistoryKey
