/*
 * Keeps the user's exceptions in memory and mirrors them to six keys of the user defaults.
 * Construction loads everything with reload() and then runs three one-time steps, each guarded by
 * its own stored flag. After that an edit changes the sets or tables and ends in save(), which
 * rewrites all six keys, so a direct assignment to a public field is stored along with the next
 * edit. A reload() before that edit discards the assignment. Words are lower-cased on their way in
 * through the methods, while bundle identifiers are used exactly as given.
 */
#include "layout/ExceptionStore.hpp"

#include <algorithm>
#include <optional>

#include "layout/ExtraWords.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace text = platform::text;
using platform::foundation::Value;

namespace {

// An array with anything but strings reads as empty.
std::set<std::string> readSet(const platform::foundation::UserDefaults& d, const char* key) {
    std::set<std::string> out;
    auto v = d.arrayForKey(key);
    if (!v) return out;
    for (auto& e : *v) {
        // One bad element discards what was already gathered: ["a", 1, "b"] gives an empty set,
        // not {"a"}. The next save() then stores that empty set.
        if (!e.is_string()) return {};
        out.insert(e.get<std::string>());
    }
    return out;
}

// Follows the same all-or-nothing rule as readSet, applied to the values: {"x": "off", "y": 3}
// reads as an empty table.
std::map<std::string, std::string> readTable(const platform::foundation::UserDefaults& d, const char* key) {
    std::map<std::string, std::string> out;
    auto v = d.dictionaryForKey(key);
    if (!v) return out;
    for (auto& [k, e] : v->items()) {
        if (!e.is_string()) return {};
        out[k] = e.get<std::string>();
    }
    return out;
}

// Decodes to code points first, since a space outside ASCII takes several bytes in UTF-8. An empty
// word gives false, so callers that refuse empty words test for that separately.
bool hasWhitespaceOrNewline(const std::string& w) {
    for (char32_t c : text::toUtf32(w))
        if (text::isWhitespace(c) || text::isNewline(c)) return true;
    return false;
}

// Trimmed of spaces and tabs (not line breaks) and lower-cased.
std::string normalised(const std::string& w) {
    // For "  VK\t" a is 2 and b is 3, so two characters are kept and the result is "vk". A string
    // of blanks alone becomes empty, which the list setters skip.
    std::size_t a = w.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    std::size_t b = w.find_last_not_of(" \t");
    return text::lowercased(w.substr(a, b - a + 1));
}

// Plain scalar order after canonical normalisation, no locale.
std::vector<std::string> sortedCanonically(const std::set<std::string>& s) {
    // The normalised form is only the sort key; the caller gets the stored spelling back. "ё" as
    // one code point and as "е" with a combining mark share a key and so sort together, with the
    // original string deciding the tie.
    std::vector<std::pair<std::u32string, std::string>> keyed;
    for (auto& w : s) keyed.emplace_back(text::toUtf32(text::nfc(w)), w);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (auto& [k, w] : keyed) out.push_back(w);
    return out;
}

} // namespace

ExceptionStore& ExceptionStore::shared() {
    return platform::ProcessContext::current().get<ExceptionStore>(
        [] { return new ExceptionStore(platform::foundation::UserDefaults::standard()); });
}

// The reload must come first: the steps below edit the loaded collections and write them back, and
// would otherwise replace the user's entries. Setting each flag makes a later removal by the user
// last, as the step does not run again.
ExceptionStore::ExceptionStore(platform::foundation::UserDefaults& defaults) : d_(defaults) {
    reload();
    if (!d_.boolForKey("didSeedExcExamples")) {
        ignored.insert({"вк", "тг", "vk"});
        d_.set("didSeedExcExamples", true);
        writeSet(ignoredKey, ignored);
    }
    // Adds nothing when the step above has just run; it matters when that step's flag was already
    // set and the word is absent.
    if (!d_.boolForKey("didSeedExcVkLatin")) {
        ignored.insert("vk");
        d_.set("didSeedExcVkLatin", true);
        writeSet(ignoredKey, ignored);
    }
    if (!d_.boolForKey("didUnseedExcSpotlight")) {
        // Only the exact mode "off" is dropped, so any other mode survives. The flag is set even
        // when nothing matched, which lets a later "off" stay.
        if (auto it = appModes.find("com.apple.Spotlight"); it != appModes.end() && it->second == "off")
            appModes.erase(it);
        d_.set("didUnseedExcSpotlight", true);
        writeTable(appModesKey, appModes);
    }
}

void ExceptionStore::reload() {
    ignored = readSet(d_, ignoredKey);
    forceSwap = readSet(d_, forceKey);
    learned = readSet(d_, learnedKey);
    appModes = readTable(d_, appModesKey);
    appLayouts = readTable(d_, appLayoutsKey);
    seededApps_ = readSet(d_, seededAppsKey);
}

void ExceptionStore::writeSet(const char* key, const WordSet& set) {
    // Starting from an explicit array stores an empty set as an empty array.
    Value a = Value::array();
    for (auto& w : set) a.push_back(w);
    d_.set(key, std::move(a));
}

void ExceptionStore::writeTable(const char* key, const Table& table) {
    Value o = Value::object();
    for (auto& [k, v] : table) o[k] = v;
    d_.set(key, std::move(o));
}

void ExceptionStore::save() {
    writeSet(ignoredKey, ignored);
    writeSet(forceKey, forceSwap);
    writeSet(learnedKey, learned);
    writeTable(appModesKey, appModes);
    writeTable(appLayoutsKey, appLayouts);
    writeSet(seededAppsKey, seededApps_);
}

ExceptionStore::AddOutcome ExceptionStore::addIgnored(const std::string& word) {
    std::string w = text::lowercased(word);
    // Unlike setIgnored, this does not trim: " vk" is rejected.
    if (w.empty() || hasWhitespaceOrNewline(w)) return AddOutcome::rejected;
    bool builtin = ExtraWords::defaultKeep().count(w) > 0;
    // Must be read before the insert, or every word would seem to be there already. A built-in
    // word is still stored, and alreadyBuiltin takes precedence on repeated calls too.
    bool there = ignored.count(w) > 0;
    ignored.insert(w);
    forceSwap.erase(w);
    save();
    if (builtin) return AddOutcome::alreadyBuiltin;
    return there ? AddOutcome::alreadyThere : AddOutcome::added;
}

void ExceptionStore::removeIgnored(const std::string& word) {
    ignored.erase(text::lowercased(word));
    save();
}

void ExceptionStore::setIgnored(const std::vector<std::string>& words) {
    ignored.clear();
    for (auto& w : words)
        if (auto n = normalised(w); !n.empty()) ignored.insert(n);
    save();
}

std::vector<std::string> ExceptionStore::ignoredSorted() const { return sortedCanonically(ignored); }

void ExceptionStore::addForceSwap(const std::string& word) {
    std::string w = text::lowercased(word);
    if (w.empty()) return;
    forceSwap.insert(w);
    // Mirrors addIgnored, which erases from forceSwap: between these two methods the latest choice
    // for a word wins.
    ignored.erase(w);
    save();
}

void ExceptionStore::removeForceSwap(const std::string& word) {
    forceSwap.erase(text::lowercased(word));
    save();
}

void ExceptionStore::addLearned(const std::string& word) {
    std::string w = text::lowercased(word);
    if (w.empty()) return;
    learned.insert(w);
    save();
}

void ExceptionStore::removeLearned(const std::string& word) {
    learned.erase(text::lowercased(word));
    save();
}

void ExceptionStore::setLearned(const std::vector<std::string>& words) {
    learned.clear();
    for (auto& w : words)
        if (auto n = normalised(w); !n.empty()) learned.insert(n);
    save();
}

void ExceptionStore::clearLearned() {
    learned.clear();
    save();
}

std::vector<std::string> ExceptionStore::learnedSorted() const { return sortedCanonically(learned); }

// An empty result means no entry, which is why setAppMode erases on an empty mode instead of
// storing it.
std::string ExceptionStore::appMode(const std::string& bid) const {
    auto it = appModes.find(bid);
    return it == appModes.end() ? std::string() : it->second;
}

void ExceptionStore::setAppMode(const std::string& bid, const std::string& mode) {
    if (mode.empty())
        appModes.erase(bid);
    else
        appModes[bid] = mode;
    save();
}

std::string ExceptionStore::appLayout(const std::string& bid) const {
    auto it = appLayouts.find(bid);
    return it == appLayouts.end() ? std::string() : it->second;
}

void ExceptionStore::setAppLayout(const std::string& bid, const std::string& layout) {
    if (layout.empty())
        appLayouts.erase(bid);
    else
        appLayouts[bid] = layout;
    save();
}

// Leaves seededApps_ alone, so seedDefaultApps will not bring the application back.
void ExceptionStore::removeApp(const std::string& bid) {
    appModes.erase(bid);
    appLayouts.erase(bid);
    save();
}

bool ExceptionStore::seedDefaultApps(const std::vector<SeedPair>& pairs) {
    bool changed = false;
    for (auto& p : pairs) {
        if (seededApps_.count(p.bid)) continue;
        seededApps_.insert(p.bid);
        changed = true;
        // An existing mode wins over the default, but the identifier has already been marked. If
        // the user later removes that mode, the default is still not applied.
        if (appModes.count(p.bid)) continue;
        // An empty mode only marks the identifier; that alone makes the result true and triggers
        // the save.
        if (!p.mode.empty()) appModes[p.bid] = p.mode;
    }
    if (changed) save();
    return changed;
}

bool ExceptionStore::isReachable(const std::string& word) { return !hasWhitespaceOrNewline(word); }

} // namespace quorvel
