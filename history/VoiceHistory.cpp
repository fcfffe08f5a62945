/*
 * Keeps the history entries in one list in memory and mirrors it in a sealed file. An addition
 * goes through afterAdding(), which repairs the text, builds the search form, prunes by age,
 * applies the caps, then saves and notifies. Removals mark entries first and then compact the
 * entries and their forms together, so that both vectors stay in step. Clips are deleted while the
 * entries still name them, since the ids go with the entries. save() serializes, seals and
 * replaces the file, and remembers a failed write for the next change or for quit.
 */
#include "history/VoiceHistory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "history/HistoryKey.hpp"
#include "history/HistoryPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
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

// Making this slot runs the whole load, since the store's constructor reads the file, prunes and
// sweeps the clips.
struct SharedVoiceHistory {
    std::unique_ptr<VoiceHistory> history = std::make_unique<VoiceHistory>(AppSettings::shared());
};

// A store's word to the user, shown later on the main queue, when start-up has set the toasts.
void storeToast(std::string text) {
    // The toasts pointer is read when the block runs, not when it is queued; if it is still null
    // then, the message is dropped.
    dispatch::Queue::main().async([text = std::move(text)] {
        if (auto* toasts = EngineServices::shared().toasts) toasts->showToast(text, nullptr);
    });
}

// Once per kept-aside file: the user hears where the unreadable history went.
void storeTellKeptAside() {
    auto name = HistoryKey::takeKeptAside();
    if (!name) return;
    storeToast(L10n::tf("hist.keptAside", {*name}));
}

// Seconds since 2001, the scale of both the entries' dates and the cutoffs, so the two compare
// directly.
double storeNow() { return dispatch::Clock::secondsSince2001(); }

// What a retention of `minutes` removes now: entries older than that, never imports or calls.
auto storeExpiresUnder(std::int64_t minutes) {
    // The cutoff is fixed when the predicate is made, so repeated passes with it pick the same
    // entries. With 60 minutes at second 10000 it is 6400: an entry dated 6399 goes, one dated
    // exactly 6400 stays.
    const double cutoff = storeNow() - static_cast<double>(minutes) * 60.0;
    return [cutoff](const HistoryEntry& e) { return e.date < cutoff && !e.isImported(); };
}

// A degraded store deletes no clip: the entries that refer to them are in the file it cannot read.
void storeDeleteClip(const std::optional<std::string>& id) {
    if (id && !HistoryKey::degraded()) VoiceClips::remove(*id);
}

// Dictations, copies from any application and file names come from outside: bytes that are not
// UTF-8 become U+FFFD here, so that no entry can stop a save of the list.
void storeRepairText(HistoryEntry& entry) {
    const bool textValid = platform::text::isValidUtf8(entry.text);
    // An absent source name counts as valid, so the name is dereferenced for repair only when
    // there is one.
    const bool appValid = !entry.app || platform::text::isValidUtf8(*entry.app);
    if (textValid && appValid) return;
    if (!textValid) entry.text = platform::text::repairedUtf8(entry.text);
    if (!appValid) entry.app = platform::text::repairedUtf8(*entry.app);
    // The line names one field only: the entry's text when that was repaired, with or without the
    // name, else the source name.
    qvLog("voice history: {} не в UTF-8, неверные байты заменены на U+FFFD",
          textValid ? "имя источника" : "текст записи");
}

// Computed once per entry and held by pointer, so copying a list copies pointers and not the
// forms.
std::shared_ptr<const HistoryPolicy::SearchForm> storeSearchForm(const HistoryEntry& entry) {
    return std::make_shared<const HistoryPolicy::SearchForm>(HistoryPolicy::searchForm(entry));
}

} // namespace

VoiceHistory& VoiceHistory::shared() {
    auto& context = platform::ProcessContext::current();
    // The key first, outside the context's lock: a worker thread resolving it at the same moment may
    // need a slot of its own.
    if (!context.has<SharedVoiceHistory>()) HistoryKey::degraded();
    // The first call builds the store, whose constructor asserts the main queue, so it must come
    // from there.
    return *context.get<SharedVoiceHistory>().history;
}

std::filesystem::path VoiceHistory::dataDirectory() { return HistoryKey::dataDirectory(); }

std::filesystem::path VoiceHistory::fileURL() { return HistoryKey::historyFile(); }

std::string VoiceHistory::keychainService() { return HistoryKey::keychainService(); }

std::optional<HistoryKey::Key> VoiceHistory::storageKey() { return HistoryKey::storageKey(); }

void VoiceHistory::migrateKeyIfNeeded() { HistoryKey::migrateKeyIfNeeded(); }

VoiceHistory::VoiceHistory(AppSettings& settings) : settings_(settings) {
    QV_ASSERT_MAIN();
    // Called for its side effect: the folder exists before anything is read from it or written to
    // it.
    dataDirectory();
    if (auto key = storageKey()) {
        auto file = HistoryKey::readHistoryFile(*key, HistoryKey::takeCheckedFile());
        // A missing file is an ordinary start with an empty list. Any other status but opened is
        // reported to HistoryKey before the code below asks it for kept-aside files and the
        // degraded state.
        if (file.status == HistoryKey::FileStatus::opened) {
            list_->entries = std::move(file.entries);
            list_->forms.reserve(list_->entries.size());
            for (const auto& entry : list_->entries) list_->forms.push_back(storeSearchForm(entry));
        } else if (file.status != HistoryKey::FileStatus::missing)
            HistoryKey::fileFailedToLoad(HistoryKey::fileProblem(file, "ключом истории"));
    }
    storeTellKeptAside();
    if (prune()) save();
    // On the empty list of a history that did not open this would delete every clip; a kept-aside
    // history still names its clips, and putting it back must find them.
    if (!HistoryKey::degraded() && HistoryKey::keptAsideFiles().empty()) {
        // Collected after the prune, so only surviving entries protect their clips. When no entry
        // has audio the set is empty and every clip goes, which is why the guard above must hold
        // first.
        std::set<std::string> ids;
        for (const auto& entry : list_->entries)
            if (entry.audio) ids.insert(*entry.audio);
        VoiceClips::keepOnly(ids);
    }
}

// Call this before taking references into the list: with a snapshot held the count is 2, list_
// moves to a copy, and older references still point into the snapshot's list.
VoiceHistory::List& VoiceHistory::changing() {
    // Main queue only, so nobody takes a new holder between the count and the copy.
    if (list_.use_count() > 1) list_ = std::make_shared<List>(*list_);
    return *list_;
}

// Needs one mark for each entry, in the list's order.
std::size_t VoiceHistory::eraseMarked(const std::vector<bool>& gone) {
    // Returning before changing() spares a copy of the list when a snapshot is held and nothing
    // goes.
    if (std::find(gone.begin(), gone.end(), true) == gone.end()) return 0;
    auto& [entries, forms] = changing();
    // Survivors slide down over the gaps in their old order. For A B C D with B and D marked, A
    // stays at 0, C moves to 1, kept ends at 2, and the tail of two is cut from both vectors.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone[i]) continue;
        // An element already in its place is left alone, as moving it onto itself could empty it.
        if (kept != i) {
            entries[kept] = std::move(entries[i]);
            forms[kept] = std::move(forms[i]);
        }
        ++kept;
    }
    const std::size_t removed = entries.size() - kept;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    forms.erase(forms.begin() + static_cast<std::ptrdiff_t>(kept), forms.end());
    return removed;
}

// Judges all entries before the first one moves, so the predicate never sees a half-compacted
// list, and a list with no match is neither copied nor changed.
template <class Gone> std::size_t VoiceHistory::eraseWhere(Gone gone) {
    const auto& entries = list_->entries;
    std::vector<bool> marks(entries.size());
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool goes = gone(entries[i]);
        marks[i] = goes;
        any = any || goes;
    }
    return any ? eraseMarked(marks) : 0;
}

void VoiceHistory::add(const std::string& text, const std::optional<std::string>& audio,
                       const std::optional<std::vector<std::uint8_t>>& wave) {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) {
        // The clip was sealed before this call; with no entry to name it, it would only lie in the
        // folder.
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

bool VoiceHistory::addImported(const std::string& text, const std::string& fileName,
                               const std::optional<std::string>& audio,
                               const std::optional<std::vector<std::uint8_t>>& wave, HistoryKind kind) {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) {
        storeDeleteClip(audio);
        return false;
    }
    // The file name goes into the field that holds the source application for clipboard entries,
    // so storeRepairText() covers both.
    afterAdding(HistoryEntry{storeNow(), text, audio, wave, kind, fileName});
    return true;
}

std::vector<HistoryEntry> VoiceHistory::all() {
    QV_ASSERT_MAIN();
    if (prune()) save();
    return list_->entries;
}

std::vector<HistoryEntry> VoiceHistory::all(SearchForms& forms) {
    QV_ASSERT_MAIN();
    if (prune()) save();
    forms = list_->forms;
    return list_->entries;
}

std::shared_ptr<const VoiceHistory::List> VoiceHistory::snapshot() {
    QV_ASSERT_MAIN();
    if (prune()) save();
    return list_;
}

std::size_t VoiceHistory::count() {
    QV_ASSERT_MAIN();
    if (prune()) save();
    return list_->entries.size();
}

// Being const, this cannot prune, so it applies the retention test itself: an expired dictation is
// answered as none though it is still in the list.
std::optional<HistoryEntry> VoiceHistory::lastVisible() const {
    QV_ASSERT_MAIN();
    if (!settings_.voiceHistoryEnabled()) return std::nullopt;
    const HistoryEntry* last = HistoryPolicy::lastDictation(list_->entries);
    if (!last) return std::nullopt;
    const auto minutes = settings_.voiceHistoryMinutes();
    if (minutes > 0 && storeExpiresUnder(minutes)(*last)) return std::nullopt;
    return *last;
}

// Unlike lastVisible(), looks at neither the history setting nor the retention.
bool VoiceHistory::hasAnyDictation() const {
    QV_ASSERT_MAIN();
    return HistoryPolicy::lastDictation(list_->entries) != nullptr;
}

std::int64_t VoiceHistory::clipboardCount() const {
    QV_ASSERT_MAIN();
    return std::count_if(list_->entries.begin(), list_->entries.end(),
                         [](const HistoryEntry& e) { return e.isClipboard(); });
}

std::optional<std::string> VoiceHistory::lastClipboardText() const {
    QV_ASSERT_MAIN();
    return HistoryPolicy::lastClipboardText(list_->entries);
}

void VoiceHistory::remove(double date, const std::string& text) {
    QV_ASSERT_MAIN();
    // The date is compared exactly, so pass it as the entry holds it. Entries equal in both date
    // and text all go.
    auto matches = [&](const HistoryEntry& e) { return e.date == date && e.text == text; };
    for (const auto& entry : list_->entries)
        if (matches(entry)) storeDeleteClip(entry.audio);
    eraseWhere(matches);
    save();
    notify();
}

void VoiceHistory::removeClipboardEntries() {
    QV_ASSERT_MAIN();
    // No clips to delete here: addClipboard() stores entries without audio.
    if (eraseWhere([](const HistoryEntry& e) { return e.isClipboard(); }) == 0) return;
    save();
    notify();
}

// Drops only the entries' references and waveforms; no clip file is deleted here. The check first
// avoids a list copy and a write when no entry has audio.
void VoiceHistory::forgetAudio() {
    QV_ASSERT_MAIN();
    if (std::none_of(list_->entries.begin(), list_->entries.end(),
                     [](const HistoryEntry& e) { return e.audio.has_value(); }))
        return;
    for (auto& entry : changing().entries) {
        entry.audio.reset();
        entry.wave.reset();
    }
    save();
    notify();
}

void VoiceHistory::clear() {
    QV_ASSERT_MAIN();
    // A new list instead of an emptied one, so a held snapshot keeps its entries.
    list_ = std::make_shared<List>();
    // Called directly, not through storeDeleteClip(), so that clearing works in a degraded store
    // too.
    VoiceClips::deleteAll();
    std::error_code ec;
    std::filesystem::remove(fileURL(), ec);
    notify();
}

// Uses the same test as prune(), so imports and calls are not counted. Below 1 means no age limit,
// hence nothing to remove.
std::int64_t VoiceHistory::countOlder(std::int64_t thanMinutes) const {
    QV_ASSERT_MAIN();
    if (thanMinutes < 1) return 0;
    return std::count_if(list_->entries.begin(), list_->entries.end(), storeExpiresUnder(thanMinutes));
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
    // Both passes share one predicate and so one cutoff: an entry cannot expire between them and
    // leave its clip behind.
    for (const auto& entry : list_->entries)
        if (expired(entry)) storeDeleteClip(entry.audio);
    return eraseWhere(expired) > 0;
}

void VoiceHistory::afterAdding(HistoryEntry entry) {
    // Repaired before the search form is built, so the form and the saved entry come from the same
    // text.
    storeRepairText(entry);
    auto& list = changing();
    // The form comes first because the next line moves the entry away.
    list.forms.push_back(storeSearchForm(entry));
    list.entries.push_back(std::move(entry));
    prune();
    // Asked after the prune, since the marks go by index. The policy marks what stays and
    // eraseMarked() wants what goes, so 1 1 0 becomes 0 0 1.
    auto gone = HistoryPolicy::keptWithinCaps(list_->entries);
    gone.flip();
    for (std::size_t i = 0; i < list_->entries.size(); ++i)
        if (gone[i]) storeDeleteClip(list_->entries[i].audio);
    eraseMarked(gone);
    save();
    notify();
}

void VoiceHistory::saveIfPendingAtQuit() {
    QV_ASSERT_MAIN();
    auto& context = platform::ProcessContext::current();
    // Without this test get() would build the store at quit just to find nothing pending.
    if (!context.has<SharedVoiceHistory>()) return;
    auto& history = *context.get<SharedVoiceHistory>().history;
    if (history.savePending_) history.save();
}

void VoiceHistory::save() {
    // Cleared first, so that every early return below leaves it false.
    listOnDisk_ = false;
    // Degraded: the file holds a history this run cannot read; new entries stay in memory.
    if (HistoryKey::degraded()) return;
    const auto key = storageKey();
    if (!key) return;
    // Text and sealed bytes are both made in memory, so a failure in either step leaves the file
    // on disk as it was.
    std::string json;
    try {
        json = historyText(list_->entries);
    } catch (const nlohmann::json::exception& e) {
        qvLog("voice history save error: {}", qvLogValue(e.what()));
        return;
    }
    std::vector<std::uint8_t> sealed;
    try {
        sealed = crypto::sealAesGcm(
            *key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    } catch (const crypto::CryptoError& e) {
        qvLog("voice history save error: {}", qvLogValue(e.what()));
        return;
    }
    // Made 0600 before it is renamed into place: a file that cannot get that mode is not written.
    const std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    const auto file = fileURL();
    // Zeroed so that an older error is not reported as this write's; read back below before
    // logging can change it.
    errno = 0;
    if (platform::system::writeFileAtomically(file, bytes, 0600)) {
        savePending_ = false;
        listOnDisk_ = true;
        // Runs after both flags are set, so the handler can rely on listOnDisk().
        if (savedHandler_) savedHandler_();
        return;
    }
    const int error = errno;
    qvLog(fmt::format("voice history save error: The file “{}” couldn’t be saved ({}).",
                      file.filename().string(), error ? std::strerror(error) : "unknown error"));
    // The list stays in memory and goes out with the next change or at quit; the user hears of it
    // once a run, not at every dictation.
    savePending_ = true;
    // exchange() gives the old value: false at the first failure, which goes on to the toast, and
    // true at later ones.
    if (std::exchange(saveFailureTold_, true)) return;
    storeToast(L10n::t("hist.saveFailed"));
}

// Posted later, so observers run after the current change is complete and may call the store
// again.
void VoiceHistory::notify() {
    dispatch::Queue::main().async(
        [] { platform::foundation::NotificationCenter::defaultCenter().post(quorvelVoiceHistoryChanged); });
}

} // namespace quorvel
