/*
 * Proposes corrections for mistyped words and keeps a stored, capped list of words the user
 * repeats, so that those are left as typed. Loading fills the rule tables and the personal words
 * and then publishes readiness; until then counting and suggesting return early. A suggestion
 * tries the digit rule, then the table, then a one-edit repair checked against the word lists.
 * Protected words are refused on all three routes, known and personal ones on the last two. The
 * personal map and the recency list hold the same words and must change together, since each map
 * entry keeps an iterator into the list.
 */
#include "layout/TypoFix.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "keyboard/SecureInputPolicy.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/Keymap.hpp"
#include "layout/LayoutData.hpp"
#include "layout/NumericTypoRule.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace text = platform::text;
using platform::foundation::Value;

namespace {

std::string joinRange(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

// An empty list counts as all letters; noteTyped and suggest have already required four
// characters.
bool allLetters(const std::vector<std::string>& chars) {
    for (auto& c : chars)
        if (!text::characterIsLetter(c)) return false;
    return true;
}

bool allLetters(const std::string& word) { return allLetters(text::characters(word)); }

// Exactly one of the two scripts.
bool oneScript(const std::string& s) { return platform::text::hasCyrillic(s) != hasLatinLetter(s); }

// The rest of the correction keeps the table's case, so "ЗДЕЛАТЬ" comes back "Сделать".
std::string restoringLeadingCase(const std::string& typed, const std::string& correction) {
    if (typed.empty() || correction.empty() || !text::characterIsUppercase(text::prefixCharacters(typed, 1)))
        return correction;
    // The empty check above keeps n at 1 or more, so n - 1 cannot wrap.
    std::size_t n = text::characterCount(correction);
    return text::uppercased(text::prefixCharacters(correction, 1)) +
           text::suffixCharacters(correction, n - 1);
}

// The rules of one language; false when the member is there but is not an object of strings.
bool readRules(const nlohmann::json& root, const char* member,
               std::unordered_map<std::string, std::string>& out) {
    auto it = root.find(member);
    // A missing language is not an error: its table stays empty and the other one is still used.
    if (it == root.end()) return true;
    if (!it->is_object()) return false;
    for (auto& [k, v] : it->items()) {
        if (!v.is_string()) return false;
        // An empty correction would erase the word.
        if (!v.get_ref<const std::string&>().empty()) out[k] = v.get<std::string>();
    }
    return true;
}

// Nothing typed into a field the program may not write to is remembered.
bool mayRememberHere() {
    if (!platform::events::isSecureEventInputEnabled()) return true;
    return SecureInputPolicy::canWrite([] { return std::string("учёт слова в личном словаре опечаток"); });
}

} // namespace

bool TypoFix::parseRules(std::string_view json, Rules& ru, Rules& en) {
    auto parsed = platform::foundation::parseLimitedJson(json, maxRulesFileBytes);
    if (!parsed.value || !parsed.value->is_object()) return false;
    // Both languages are read into local tables first, so a failure in either leaves the caller's
    // tables untouched.
    Rules r, e;
    if (!readRules(*parsed.value, "ru", r) || !readRules(*parsed.value, "en", e)) return false;
    ru = std::move(r);
    en = std::move(e);
    return true;
}

TypoFix& TypoFix::shared() {
    return platform::ProcessContext::current().get<TypoFix>([] {
        return new TypoFix(platform::foundation::UserDefaults::standard(), nullptr, nullptr, nullptr,
                           nullptr);
    });
}

TypoFix::TypoFix(platform::foundation::UserDefaults& defaults, const AppSettings* settings,
                 const ExceptionStore* exceptions, const UndoLearner* learner, const LayoutData* data,
                 std::size_t personalCap)
    : d_(defaults), settings_(settings), exceptions_(exceptions), learner_(learner), data_(data),
      personalCap_(personalCap) {}

const AppSettings& TypoFix::settings() const { return settings_ ? *settings_ : AppSettings::shared(); }
const ExceptionStore& TypoFix::exceptions() const {
    return exceptions_ ? *exceptions_ : ExceptionStore::shared();
}
const UndoLearner& TypoFix::learner() const { return learner_ ? *learner_ : UndoLearner::shared(); }
const LayoutData& TypoFix::data() const { return data_ ? *data_ : LayoutData::shared(); }

// One Cyrillic letter is enough to choose the Russian table; everything else goes to the English
// one.
const TypoFix::Rules& TypoFix::rulesFor(const std::string& word) const {
    return platform::text::hasCyrillic(word) ? rulesRu_ : rulesEn_;
}

// Both lists are searched whatever the script, unlike in mechanical, which picks one by script.
bool TypoFix::knownWord(const std::string& lower) const {
    return data().wordsRu().count(lower) > 0 || data().wordsEn().count(lower) > 0;
}

// A word typed once is stored but does not count yet: with a threshold of 2 it starts to block
// corrections at the second typing.
bool TypoFix::personal(const std::string& lower) const {
    auto it = personal_.find(lower);
    return it != personal_.end() && it->second.count >= personalThreshold;
}

bool TypoFix::isPersonal(const std::string& word) const { return personal(text::lowercased(word)); }

bool TypoFix::isProtected(const std::string& lower) const {
    const ExceptionStore& ex = exceptions();
    return ex.ignored.count(lower) > 0 || ex.learned.count(lower) > 0 || learner().isSessionProtected(lower);
}

// Tries one-edit repairs and looks each up in the list of the word's script. For "freind" the swap
// at index 2 gives "friend", which is returned if the list has it and no other candidate matches.
// The lookup uses the word as given, so noteTyped and suggest pass it in lower case.
std::optional<std::string> TypoFix::mechanical(const std::string& w) const {
    auto c = text::characters(w);
    std::size_t n = c.size();
    if (n < 5) return std::nullopt;
    const WordList& dict = platform::text::hasCyrillic(w) ? data().wordsRu() : data().wordsEn();
    std::optional<std::string> found;
    bool ambiguous = false;
    auto offer = [&](const std::string& candidate) {
        if (!dict.count(candidate)) return;
        // Reaching the same word twice is no conflict: "helllo" gives "hello" whether index 2 or 3
        // is dropped.
        if (found && *found != candidate) ambiguous = true;
        found = candidate;
    };
    // The last pair is left alone: it is often a word still settling, not a slip.
    for (std::size_t i = 0; i + 3 <= n && !ambiguous; ++i) {
        if (c[i] == c[i + 1]) continue; // swapping equal letters repairs nothing
        std::swap(c[i], c[i + 1]);
        offer(joinRange(c, 0, n));
        // The pair is put back so that the next candidate again differs from the typed word by a
        // single edit.
        std::swap(c[i], c[i + 1]);
    }
    // A doubled first letter or last pair is kept, and "нн" is a spelling of its own.
    for (std::size_t i = 1; i + 3 <= n && !ambiguous; ++i)
        if (c[i] == c[i + 1] && c[i] != "н") offer(joinRange(c, 0, i) + joinRange(c, i + 1, n));
    if (ambiguous) return std::nullopt;
    return found;
}

void TypoFix::readPersonal() {
    personal_.clear();
    order_.clear();
    auto dict = d_.dictionaryForKey(personalKey);
    if (!dict) return;
    // One count that is not an integer makes the whole stored dictionary ignored, leaving no
    // personal words.
    for (auto& [w, v] : dict->items())
        if (!v.is_number_integer()) return;
    std::vector<std::string> ordered;
    std::unordered_set<std::string> seen;
    if (auto a = d_.arrayForKey(personalOrderKey)) {
        for (auto& e : *a) {
            if (!e.is_string()) continue;
            auto& w = e.get_ref<const std::string&>();
            // Order entries without a count, and repeats, are skipped, so a word is added once.
            if (dict->contains(w) && seen.insert(w).second) ordered.push_back(w);
        }
    }
    auto add = [&](const std::string& w) {
        auto n = dict->at(w).get<std::int64_t>();
        // Counts are clamped before the narrowing cast, so a stored 9 becomes 2; zero and negative
        // counts are dropped.
        if (n >= 1) touch(w, static_cast<int>(std::min<std::int64_t>(n, personalThreshold)));
    };
    // Words of an older profile without an order count as the oldest.
    for (auto& [w, v] : dict->items())
        if (!seen.count(w)) add(w);
    // Added last, because touch puts each new word at the newest end.
    for (auto& w : ordered) add(w);
}

void TypoFix::touch(const std::string& word, int count) {
    auto it = personal_.find(word);
    if (it == personal_.end()) {
        order_.push_back(word);
        personal_[word] = Personal{count, std::prev(order_.end())};
        return;
    }
    // Splicing relinks the node without copying it, so the iterator kept in the map stays valid.
    order_.splice(order_.end(), order_, it->second.at);
    it->second.count = count;
}

void TypoFix::forget(const std::string& word) {
    auto it = personal_.find(word);
    if (it == personal_.end()) return;
    // The list node goes first, while the map entry that holds its iterator still exists.
    order_.erase(it->second.at);
    personal_.erase(it);
}

std::size_t TypoFix::trimToCap() {
    std::size_t removed = 0;
    while (personal_.size() > personalCap_) {
        // The map entry must go before pop_front, which destroys the string used here as the key.
        personal_.erase(order_.front());
        order_.pop_front();
        ++removed;
    }
    return removed;
}

void TypoFix::writePersonal() {
    Value dict = Value::object(), order = Value::array();
    for (auto& w : order_) {
        // Relies on every listed word being in the map: at() throws if the two ever disagree.
        dict[w] = personal_.at(w).count;
        order.push_back(w);
    }
    d_.set(personalKey, std::move(dict));
    d_.set(personalOrderKey, std::move(order));
}

void TypoFix::load() {
    std::lock_guard lock(loadLock_);
    // Checked under the lock, so a caller that waited for another load returns without reading
    // everything again.
    if (ready()) return;
    readPersonal();
    // Words kept while the fixer was off are not kept at all.
    if (!settings().typoFix()) dropPersonal();
    if (std::size_t trimmed = trimToCap()) {
        writePersonal();
        qvLog("опечатки: личный словарь урезан до {} слов (убрано {} самых старых)", personalCap_, trimmed);
    }

    std::optional<std::string> bytes;
    if (auto path = LayoutData::dataURL("typo_rules"))
        bytes = LayoutData::readDataFile(*path, maxRulesFileBytes);
    Rules ru, en;
    // Without usable rules readiness is still published: the table route finds nothing, while the
    // digit rule and the one-edit repair go on working.
    if (!bytes || !parseRules(*bytes, ru, en)) {
        qvLog("опечатки: таблица правил не найдена — функция молчит");
        setReady(true);
        return;
    }
    rulesRu_ = std::move(ru);
    rulesEn_ = std::move(en);

    // Personal words that have a correction would block it, so they are dropped. They are gathered
    // first because forget erases nodes of the very list this loop walks.
    std::vector<std::string> stale;
    for (auto& w : order_)
        if (rulesFor(w).count(w) || !allLetters(w) || mechanical(w)) stale.push_back(w);
    if (!stale.empty()) {
        for (auto& w : stale) forget(w);
        writePersonal();
        qvLog("опечатки: из личного словаря убрано {} записей с известной правкой", stale.size());
    }
    qvLog("опечатки: таблица загружена (ru={}, en={}, своих слов {})", rulesRu_.size(), rulesEn_.size(),
          personal_.size());
    // Published last: the release store pairs with the acquire in ready(), so a thread that sees
    // true also sees the filled tables and words.
    setReady(true);
}

void TypoFix::noteTyped(const std::string& word) {
    // Words are learned only for the fixer's sake: with it off nothing typed is kept.
    if (!ready() || !settings().typoFix()) return;
    std::string w = text::lowercased(word);
    auto chars = text::characters(w);
    if (chars.size() < 4) return;
    // A misspelling with a known correction is not counted; otherwise typing it twice would make
    // it personal and switch its own correction off.
    if (knownWord(w) || !allLetters(chars) || rulesFor(w).count(w) || mechanical(w)) return;
    if (!mayRememberHere()) return;
    auto it = personal_.find(w);
    int count = it == personal_.end() ? 0 : it->second.count;
    if (count >= personalThreshold) {
        // Already personal: only its place among the most recent moves, saved with the next change.
        touch(w, count);
        return;
    }
    touch(w, count + 1);
    // The word just touched is at the newest end, so older words are evicted before it.
    trimToCap();
    writePersonal();
}

void TypoFix::forgetPersonalWords() {
    // A load under way finishes first; what it read is then dropped as well.
    std::lock_guard lock(loadLock_);
    dropPersonal();
}

// Both callers already hold loadLock_. It must not be locked again here, because std::mutex is not
// recursive and load would be locking it twice.
void TypoFix::dropPersonal() {
    std::size_t count = personal_.size();
    // Looked up before the keys are removed, so that stored words are reported even when none are
    // in memory.
    bool stored = d_.hasObject(personalKey) || d_.hasObject(personalOrderKey);
    personal_.clear();
    order_.clear();
    d_.removeObject(personalKey);
    d_.removeObject(personalOrderKey);
    if (count || stored) qvLog("опечатки: исправление выключено — личный словарь стёрт, слов: {}", count);
}

std::optional<std::string> TypoFix::numericSuggestion(const std::string& word) const {
    if (!ready() || !settings().typoFix()) return std::nullopt;
    auto s = NumericTypoRule::suggestion(word);
    // The rule gets the word as typed, while protection is looked up in lower case.
    if (!s || isProtected(text::lowercased(word))) return std::nullopt;
    return s;
}

// Looks up the word without its outer punctuation and puts that punctuation back around the
// result. With a rule from "зделать" to "сделать", "(ЗДЕЛАТЬ," has the core "ЗДЕЛАТЬ" and comes
// back as "(Сделать,".
std::optional<std::string> TypoFix::curatedSuggestion(const std::string& word) const {
    if (!ready() || !settings().typoFix()) return std::nullopt;
    auto chars = text::characters(word);
    std::size_t a = 0, b = chars.size();
    while (a < b && text::characterIsPunctuation(chars[a])) ++a;
    while (b > a && text::characterIsPunctuation(chars[b - 1])) --b;
    // Reached by an empty word and by one made of punctuation alone.
    if (a == b) return std::nullopt;
    std::string core = joinRange(chars, a, b);
    std::string lc = text::lowercased(core);
    if (text::characterCount(lc) < 4 || !oneScript(core)) return std::nullopt;
    // The untrimmed form is checked too, so that a word protected together with its punctuation is
    // respected.
    std::string whole = text::lowercased(word);
    if (knownWord(lc) || personal(lc) || personal(whole) || isProtected(lc) || isProtected(whole))
        return std::nullopt;
    const Rules& rules = rulesFor(lc);
    auto it = rules.find(lc);
    if (it == rules.end()) return std::nullopt;
    return joinRange(chars, 0, a) + restoringLeadingCase(core, it->second) +
           joinRange(chars, b, chars.size());
}

std::optional<std::string> TypoFix::suggest(const std::string& word) const {
    if (!ready() || !settings().typoFix()) return std::nullopt;
    if (auto n = numericSuggestion(word)) return n;
    if (auto c = curatedSuggestion(word)) return c;
    std::string w = text::lowercased(word);
    auto chars = text::characters(w);
    // Punctuation is not trimmed on this route, so a word with a comma attached gets no one-edit
    // repair.
    if (chars.size() < 4 || !allLetters(chars) || !oneScript(word)) return std::nullopt;
    // Asked again because curatedSuggestion gives the same empty answer for a refused word and for
    // one without a rule.
    if (knownWord(w) || personal(w) || isProtected(w)) return std::nullopt;
    auto m = mechanical(w);
    if (!m) return std::nullopt;
    return restoringLeadingCase(word, *m);
}

} // namespace quorvel
