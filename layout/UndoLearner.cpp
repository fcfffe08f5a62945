/*
 * Tracks the latest automatic correction as a candidate and works out from later typing whether
 * the user took it back. Reporting a conversion creates the candidate, observing the text moves it
 * through its stages, and a word end or a manual conversion can complete it too. A recognised undo
 * protects the word at once and, unless a question about it is pending, adds a stored strike;
 * enough strikes raise the question, whose outcome returns through the confirm, decline or dismiss
 * call. A context reset drops the candidate and the session protection but keeps strikes, refusals
 * and pending questions.
 */
#include "layout/UndoLearner.hpp"

#include <optional>

#include "layout/ExceptionStore.hpp"
#include "layout/Keymap.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace text = platform::text;
using platform::foundation::Value;

namespace {

// Compares bytes. A shorter s never matches, and an empty prefix matches everything, which callers
// have to allow for.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The word as the keys of the live fix's target layout give it: letters typed before the input
// source had switched count as the letters they stand for.
std::string inScript(const std::string& w, bool toCyrillic) {
    return text::lowercased(Keymap::convert(w, toCyrillic));
}

} // namespace

UndoLearner& UndoLearner::shared() {
    // Made after the exception store it holds on to, so destroyed before it.
    return platform::ProcessContext::current().get<UndoLearner>([] {
        return new UndoLearner(
            platform::foundation::UserDefaults::standard(),
            [] { return platform::dispatch::Clock::secondsSince1970(); }, ExceptionStore::shared());
    });
}

UndoLearner::UndoLearner(platform::foundation::UserDefaults& defaults, Now now, ExceptionStore& exceptions)
    : nowProvider(std::move(now)), d_(defaults), exceptions_(exceptions) {
    if (auto a = d_.arrayForKey(declinedKey)) {
        for (auto& e : *a) {
            if (!e.is_string()) {
                // One entry that is not a string discards the whole list, including the words
                // already read.
                declined_.clear();
                break;
            }
            declined_.insert(e.get<std::string>());
        }
    }
    std::set<std::string> purged;
    if (auto counts = d_.dictionaryForKey(strikeCountKey)) {
        for (auto& [w, v] : counts->items()) {
            if (!v.is_number()) continue;
            double n = v.get<double>();
            // A count that already reached the threshold was asked about, or never can be now.
            if (n > strikeThreshold - 1) {
                purged.insert(w);
                continue;
            }
            // Only values up to 2 get here, so the cast cannot overflow; negatives become 0 and
            // fractions are cut.
            strikeCount_[w] = n < 0 ? 0 : static_cast<int>(n);
        }
    }
    if (auto times = d_.dictionaryForKey(strikeTimeKey))
        for (auto& [w, v] : times->items())
            if (v.is_number() && !purged.count(w)) strikeTime_[w] = v.get<double>();
    // Written back at once so that the stored counts and times match what was kept.
    if (!purged.empty()) writeStrikes();
}

bool UndoLearner::enabled() const {
    // An unset key means learning is on; it takes a stored value to turn it off.
    if (!d_.hasObject("learnOnUndoEnabled")) return true;
    return d_.boolForKey("learnOnUndoEnabled");
}

// Expiry happens on access, and exactly 4 seconds is still in time. The pointer leads into
// candidate_ and dies with the next reset.
const UndoLearner::Candidate* UndoLearner::liveCandidate() {
    if (!candidate_) return nullptr;
    // An undo already recognised only waits for its word to end.
    if (candidate_->stage != Candidate::Stage::undone && nowProvider() - candidate_->createdAt > undoWindow) {
        candidate_.reset();
        return nullptr;
    }
    return &*candidate_;
}

void UndoLearner::noteConversion(const std::string& original, const std::string& converted) {
    candidateFrom(original, converted, false);
}

void UndoLearner::noteLiveConversion(const std::string& original, const std::string& converted) {
    candidateFrom(original, converted, true);
}

void UndoLearner::candidateFrom(const std::string& original, const std::string& converted, bool open) {
    // Cleared before any check, so a new conversion ends the previous candidate even when it is
    // not tracked itself.
    candidate_.reset();
    if (!enabled()) return;
    std::string o = text::lowercased(original), c = text::lowercased(converted);
    // The raw forms are compared here, because a fix of case alone has equal lower-case forms and
    // must still pass.
    if (o.empty() || c.empty() || original == converted) return;
    if (exceptions_.learned.count(o) || declined_.count(o)) return;
    candidate_ = Candidate{o, c, nowProvider(), Candidate::Stage::fresh, open};
    if (o == c) {
        // A fix of the letters' case (Caps Lock) is told apart from its original by case alone.
        candidate_->original = original;
        candidate_->converted = converted;
        candidate_->exactCase = true;
    }
}

std::string UndoLearner::fold(const std::string& word) const {
    return candidate_ && candidate_->exactCase ? word : text::lowercased(word);
}

// `cur` is the live fix's result, in either layout's letters.
bool UndoLearner::sameWord(const Candidate& c, const std::string& cur) {
    bool toCyr = platform::text::hasCyrillic(c.converted);
    return inScript(cur, toCyr) == inScript(c.converted, toCyr);
}

// The corrected word goes on being typed: `cur` is the corrected word (in either layout's letters)
// followed by more. False when it is not.
bool UndoLearner::grow(Candidate& c, const std::string& cur) {
    bool toCyr = platform::text::hasCyrillic(c.converted);
    // Counted in characters, because the same keys can give letters of different byte lengths in
    // the two layouts.
    std::size_t n = text::characterCount(c.converted), m = text::characterCount(cur);
    if (m <= n || inScript(text::prefixCharacters(cur, n), toCyr) != inScript(c.converted, toCyr))
        return false;
    std::string more = text::suffixCharacters(cur, m - n);
    // Both forms grow by the same keys, each in its own layout: after "ghb" was fixed to "при", a
    // further "в" gives "прив" and "ghbd".
    c.converted += inScript(more, toCyr);
    c.original += inScript(more, !toCyr);
    return true;
}

// Advances the candidate by one observed text. If "ghbdtn" became "привет", erasing it to nothing
// leads to retyping, and each beginning of "ghbdtn" keeps the candidate alive. The full word then
// completes the undo of a closed candidate, while an open one waits in undone for noteWordEnd.
// Text that fits no branch drops the candidate.
bool UndoLearner::observe(const std::string& current, const std::string& lastWord) {
    // liveCandidate must run before the dereference below, since it may have just dropped an
    // expired candidate.
    if (!enabled() || !liveCandidate()) return false;
    std::string cur = fold(current);
    Candidate& c = *candidate_;
    using Stage = Candidate::Stage;
    switch (c.stage) {
    case Stage::fresh:
    case Stage::deleting:
        if (cur.empty()) {
            // Only the separators after the corrected word are gone so far.
            if (c.stage == Stage::fresh && fold(lastWord) == c.converted) return false;
            c.stage = Stage::retyping;
        } else if (startsWith(c.converted, cur) && cur.size() < c.converted.size()) {
            // A strictly shorter beginning counts as erasing. Typing part of the word back keeps
            // this stage, but completing it drops the candidate.
            c.stage = Stage::deleting;
        } else if (c.open && c.stage == Stage::fresh && (sameWord(c, cur) || grow(c, cur))) {
            // The word goes on after the fix.
        } else {
            candidate_.reset();
        }
        return false;
    case Stage::retyping:
        if (c.open && startsWith(cur, c.original)) {
            // The original is back, but the word may go on: the undo is recorded when it ends.
            c.stage = Stage::undone;
            return false;
        }
        if (cur == c.original) {
            // Copied first, because the reset destroys the object that c refers to.
            std::string original = c.original;
            candidate_.reset();
            // Strikes and protection are keyed in lower case, while a case-only candidate holds
            // the word as typed.
            recordRelevantUndo(text::lowercased(original));
            qvLog("undo-learn: откат зафиксирован — слово под session-защитой (len {})",
                  text::characterCount(original));
            return true;
        }
        // Empty text passes this test, so the user may erase again and start the retyping over.
        if (!startsWith(c.original, cur)) candidate_.reset();
        return false;
    case Stage::undone:
        // Going back below the full original gives up the undo before it is recorded.
        if (!startsWith(cur, c.original)) candidate_.reset();
        return false;
    }
    return false;
}

bool UndoLearner::noteWordEnd(const std::string& word) {
    if (!enabled() || !liveCandidate() || !candidate_->open) return false;
    Candidate& c = *candidate_;
    std::string w = text::lowercased(word);
    using Stage = Candidate::Stage;
    if (c.stage == Stage::fresh) {
        // The word ended as corrected, so it can still be undone, but by erasing and retyping it
        // within the same time window.
        if (sameWord(c, w))
            c.open = false; // from here on like a correction at the boundary
        else
            candidate_.reset();
        return false;
    }
    // Decided before the reset, which invalidates c. The ended word may be longer than the
    // original, and the longer form is what gets recorded.
    bool undone = c.stage == Stage::undone && startsWith(w, c.original);
    candidate_.reset();
    if (!undone) return false;
    recordRelevantUndo(w);
    qvLog("undo-learn: откат зафиксирован — слово под session-защитой (len {})", text::characterCount(w));
    return true;
}

// Answers true while the typed text fits the original being put back. During the retyping of
// "ghbdtn", "ghb" gives true and "ghj" gives false.
bool UndoLearner::shouldSuppress(const std::string& current) {
    if (!enabled()) return false;
    const Candidate* c = liveCandidate();
    if (!c) return false;
    text::ScratchString cur;
    if (c->exactCase)
        cur->assign(current);
    else
        text::lowercased(current, *cur);
    // Empty text would otherwise match as a beginning of any original.
    if (cur->empty()) return false;
    // The original itself too: the inline fix judges the word with its last key before it is observed.
    if (c->stage == Candidate::Stage::retyping) return startsWith(c->original, *cur);
    // The direction is reversed here: the original is complete and the word may have grown past
    // it.
    return c->stage == Candidate::Stage::undone && startsWith(*cur, c->original);
}

std::optional<std::string> UndoLearner::noteManualConvert(const std::string& from, const std::string& to) {
    if (!enabled()) return std::nullopt;
    const Candidate* c = liveCandidate();
    // The manual conversion has to be the exact reverse of the correction, in both its source and
    // its result.
    if (!c || fold(from) != c->converted || fold(to) != c->original) return std::nullopt;
    std::string original = c->original;
    if (c->open) {
        // The word may go on after the shortcut: learnt when it ends.
        candidate_->stage = Candidate::Stage::undone;
        return original;
    }
    candidate_.reset();
    original = text::lowercased(original);
    recordRelevantUndo(original);
    return original;
}

// Protects the word without counting a strike for it.
void UndoLearner::protect(const std::string& word) {
    std::string w = text::lowercased(word);
    if (!w.empty()) sessionProtected_.insert(std::move(w));
}

bool UndoLearner::isSessionProtected(const std::string& word) const {
    text::ScratchString w;
    text::lowercased(word, *w);
    return sessionProtected_.count(*w) > 0;
}

bool UndoLearner::isSessionProtectedPrefix(const std::string& word) const {
    text::ScratchString w;
    text::lowercased(word, *w);
    if (w->empty()) return false;
    // The set is sorted, so if any word begins with w, the first one not less than w does: with
    // "privet" and "proba" stored, "pro" lands on "proba".
    auto it = sessionProtected_.lower_bound(*w);
    return it != sessionProtected_.end() && startsWith(*it, *w);
}

void UndoLearner::resetContext() {
    candidate_.reset();
    sessionProtected_.clear();
}

void UndoLearner::recordRelevantUndo(const std::string& w) {
    // Protection comes first, so it holds even when the question is already pending or no strike
    // limit is reached.
    sessionProtected_.insert(w);
    if (pending_.count(w)) return; // its question is on screen
    bool reached = registerStrike(w);
    // Without a callback the count stays at the threshold or above, and the constructor discards
    // it at the next start.
    if (!reached || !enabled() || exceptions_.learned.count(w) || declined_.count(w) || !onSuggestLearn)
        return;
    // Marked before asking, so that an answer given inside the callback finds the word and can
    // remove it.
    pending_.insert(w);
    auto ask = onSuggestLearn; // the callback may replace itself
    ask(w);
    // Counting starts from zero again after the question, whatever the answer.
    clearStrikes(w);
}

bool UndoLearner::registerStrike(const std::string& w) {
    double t = nowProvider();
    int n = 0;
    if (auto it = strikeCount_.find(w); it != strikeCount_.end()) n = it->second;
    // The gap is measured from the previous strike, not the first: strikes on days 0, 6 and 12 add
    // up to 3, while a gap of over seven days restarts at 1.
    if (auto it = strikeTime_.find(w); it != strikeTime_.end() && t - it->second > strikeDecay) n = 0;
    strikeCount_[w] = ++n;
    strikeTime_[w] = t;
    writeStrikes();
    return n >= strikeThreshold;
}

void UndoLearner::clearStrikes(const std::string& w) {
    strikeCount_.erase(w);
    strikeTime_.erase(w);
    writeStrikes();
}

void UndoLearner::writeStrikes() {
    Value counts = Value::object(), times = Value::object();
    for (auto& [w, n] : strikeCount_) counts[w] = n;
    for (auto& [w, t] : strikeTime_) times[w] = t;
    d_.set(strikeCountKey, std::move(counts));
    d_.set(strikeTimeKey, std::move(times));
}

void UndoLearner::confirmLearn(const std::string& word) {
    std::string w = text::lowercased(word);
    pending_.erase(w);
    // A word already learned leaves the pending set but triggers neither a second save nor the
    // callback.
    if (exceptions_.learned.count(w)) return;
    exceptions_.addLearned(w);
    clearStrikes(w);
    qvLog("undo-learn: пользователь подтвердил — слово в исключениях (len {})", text::characterCount(w));
    if (auto done = onLearned) done(w);
}

void UndoLearner::declineLearn(const std::string& word) {
    std::string w = text::lowercased(word);
    pending_.erase(w);
    // From now on candidateFrom ignores this word, so its corrections are no longer tracked.
    declined_.insert(w);
    Value a = Value::array();
    for (auto& e : declined_) a.push_back(e);
    d_.set(declinedKey, std::move(a));
    clearStrikes(w);
    qvLog("undo-learn: пользователь отказал — больше не спрашиваем (len {})", text::characterCount(w));
}

// Neither learns nor refuses the word, so later undos can build up to the question again.
void UndoLearner::dismissLearn(const std::string& word) {
    std::string w = text::lowercased(word);
    pending_.erase(w);
    clearStrikes(w);
}

int UndoLearner::_strikeCount(const std::string& word) const {
    auto it = strikeCount_.find(text::lowercased(word));
    return it == strikeCount_.end() ? 0 : it->second;
}

bool UndoLearner::isPending(const std::string& word) const {
    return pending_.count(text::lowercased(word)) > 0;
}

} // namespace quorvel
