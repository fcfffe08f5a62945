/*
 * Replaces misheard words and phrases in recognised text with their written forms, using indexes
 * built ahead from the stored pairs. The constructor and setAll() end in buildSnapshot(), which
 * turns the pairs into folded, coded patterns for exact and fuzzy lookup. apply() takes the
 * current snapshot, encodes the source with that snapshot's codes and lets a Scan walk it once,
 * trying exact patterns before fuzzy ones at word starts. The language guard lives in the process
 * context rather than in the snapshot, so it has to be configured before fuzzy matching can
 * happen. Writers serialise on one mutex, and readers hold another just long enough to copy the
 * snapshot pointer.
 */
#include "dictation/VoiceDictionary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace text = platform::text;
using platform::foundation::Value;

// Cluster codes are handed out per snapshot, so a pattern can be compared only with text encoded
// through the same snapshot's clusterCodes.
struct VoiceDictionary::Snapshot {
    struct Needle {
        std::u32string pattern; // one code per folded character
        std::string replacement;
        // Index of the pair in the full list, counting skipped pairs; it breaks ties between
        // patterns of equal length.
        std::size_t order = 0;
        // This and tol are worked out by fuzzyNeedle() alone; entries of `needles` keep the
        // defaults.
        std::size_t words = 1;
        std::size_t tol = 0;
    };
    std::vector<StringPair> orderedPairs;
    std::vector<Needle> needles;
    // Reduced set that decides whether a fuzzy search is worth doing; a hit here does not choose
    // the replacement.
    std::vector<Needle> fuzzyNeedles;
    // Every pattern open to fuzzy matching, near-duplicates included, in list order; the
    // replacement is chosen from these.
    std::vector<Needle> fullFuzzyNeedles;
    std::size_t maxFuzzyWords = 0;
    std::unordered_set<std::string> caseKeepers;
    // Folded characters of several scalars found in the patterns, and the codes standing for them.
    std::unordered_map<std::string, char32_t> clusterCodes;
    // Positions in `needles` by the code of the pattern's first character, in needle order.
    std::unordered_map<char32_t, std::vector<std::uint32_t>> needlesByFirst;
};

namespace voicedictionary {
namespace {

using Snapshot = VoiceDictionary::Snapshot;
using Needle = Snapshot::Needle;

// Codes above the scalars stand for characters of several scalars; this one for any the patterns lack.
constexpr char32_t firstClusterCode = 0x110000;
// No pattern holds this code, so such a character fails an exact comparison and costs an edit in a
// fuzzy one.
constexpr char32_t unknownClusterCode = 0xFFFFFFFF;

bool isHorizontalSpace(char32_t c) { return text::isWhitespace(c) && !text::isNewline(c); }

// Spaces of every kind and tabs off both ends; line breaks stay.
std::string trimmedHorizontally(std::string_view s) {
    // The starting values mean that nothing was found, so a blank text ends with begin past end or
    // equal to it and gives an empty string. For "  a b " begin becomes 2 and end 5, which keeps
    // the inner space.
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (!isHorizontalSpace(text::decodeScalar(s, i))) {
            if (begin == s.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? text::repairedUtf8(s.substr(begin, end - begin)) : std::string();
}

// Runs of spaces as one: a pattern space already stands for a whole run of separators.
std::string withSingleSpaces(std::string s) {
    auto last = std::unique(s.begin(), s.end(), [](char a, char b) { return a == ' ' && b == ' '; });
    s.erase(last, s.end());
    return s;
}

bool isSingleScalar(std::string_view cluster, char32_t& scalar) {
    std::size_t i = 0;
    scalar = text::decodeScalar(cluster, i);
    return i == cluster.size();
}

// One code per character; characters of several scalars get codes of their own.
std::u32string encodePattern(std::string_view folded, std::unordered_map<std::string, char32_t>& codes) {
    std::u32string out;
    text::CharacterViews chars(folded);
    for (auto c : chars) {
        char32_t scalar;
        if (isSingleScalar(c, scalar)) {
            out.push_back(scalar);
            continue;
        }
        // The size is read before the insertion, so the first cluster gets 0x110000 and the next
        // new one 0x110001, while a repeated cluster keeps the code it has.
        auto [it, fresh] = codes.try_emplace(std::string(c), firstClusterCode + codes.size());
        out.push_back(it->second);
    }
    return out;
}

bool isUppercaseCharacter(std::string_view c) {
    char32_t scalar;
    if (isSingleScalar(c, scalar) && text::isUppercase(scalar)) return true;
    // Covers characters of several scalars. The first test keeps out digits and signs, which equal
    // their own upper case but have no different lower case.
    return !text::canonicallyEqual(text::lowercased(c), c) && text::canonicallyEqual(text::uppercased(c), c);
}

bool hasUppercase(std::string_view s) {
    text::CharacterViews chars(s);
    return std::any_of(chars.begin(), chars.end(),
                       [](std::string_view c) { return isUppercaseCharacter(c); });
}

// Only a pattern space parts two pieces; a hyphen inside a pattern belongs to its piece. The
// result is at least 1, so `words - 1` can index the phrases.
std::size_t pieceCount(std::u32string_view pattern) {
    std::size_t n = 0;
    bool inPiece = false;
    for (char32_t c : pattern) {
        if (c == U' ') {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++n;
        }
    }
    return std::max<std::size_t>(n, 1);
}

// Puts a longer pattern ahead of a shorter one that begins the same way, so the shorter cannot
// take its match. Orders differ within a snapshot, so the result does not depend on std::sort
// being unstable.
bool longestFirst(const Needle& a, const Needle& b) {
    if (a.pattern.size() != b.pattern.size()) return a.pattern.size() > b.pattern.size();
    return a.order < b.order;
}

Needle fuzzyNeedle(const Needle& entry) {
    Needle n = entry;
    n.words = pieceCount(n.pattern);
    n.tol = VoiceDictionary::fuzzyTolerance(n.pattern.size());
    return n;
}

// Takes the pairs by value and keeps them whole in the snapshot, including those too empty to
// match, so pairs() returns what was stored.
std::shared_ptr<const Snapshot> buildSnapshot(std::vector<StringPair> orderedPairs) {
    auto s = std::make_shared<Snapshot>();
    std::vector<Needle> entries;
    std::vector<bool> exactOnly;
    const auto& exactOnlyPatterns = VoiceDictionary::exactOnlySeedPatterns();
    for (std::size_t order = 0; order < orderedPairs.size(); ++order) {
        const auto& [heard, written] = orderedPairs[order];
        std::string key = withSingleSpaces(VoiceDictionary::fold(trimmedHorizontally(heard)));
        // An empty pattern would match at any position and has no first character for
        // needlesByFirst; a pair without a written form would delete text.
        if (key.empty() || written.empty()) continue;
        entries.push_back({encodePattern(key, s->clusterCodes), written, order});
        exactOnly.push_back(exactOnlyPatterns.count(key) > 0);
    }

    // A sorted copy: `entries` has to stay in list order, in step with exactOnly, and is pointed
    // into below.
    s->needles = entries;
    std::sort(s->needles.begin(), s->needles.end(), longestFirst);
    for (std::uint32_t k = 0; k < s->needles.size(); ++k)
        s->needlesByFirst[s->needles[k].pattern[0]].push_back(k);

    // These pointers, and the string views keyed in groupOf, stay valid because `entries` neither
    // grows nor moves from here on.
    std::vector<const Needle*> candidates;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (!exactOnly[k]) candidates.push_back(&entries[k]);
    // Below five characters the tolerance is 0, so a fuzzy search could add nothing to the exact
    // one.
    for (const Needle* e : candidates)
        if (e->pattern.size() >= 5) s->fullFuzzyNeedles.push_back(fuzzyNeedle(*e));

    // Near-identical heard forms of one written form trigger alike: one of them is enough.
    std::vector<std::vector<const Needle*>> groups;
    std::unordered_map<std::string_view, std::size_t> groupOf;
    for (const Needle* e : candidates) {
        auto [it, fresh] = groupOf.try_emplace(e->replacement, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(e);
    }
    for (auto& group : groups) {
        // Longest first, so the form kept for a cluster of similar ones is the longest, with the
        // widest tolerance.
        std::sort(group.begin(), group.end(),
                  [](const Needle* a, const Needle* b) { return longestFirst(*a, *b); });
        std::vector<const Needle*> kept;
        for (const Needle* e : group) {
            const std::size_t pieces = pieceCount(e->pattern);
            // A form is dropped when a kept one has as many pieces and lies within the kept one's
            // own tolerance. A kept form of 10 characters has tolerance 2, so it covers a form of
            // 9 at distance 1. Equal piece counts matter because fuzzyMatch() picks the phrase to
            // compare by that number.
            bool covered = std::any_of(kept.begin(), kept.end(), [&](const Needle* k) {
                if (k->pattern.size() < 5 || pieceCount(k->pattern) != pieces) return false;
                const std::size_t t = VoiceDictionary::fuzzyTolerance(k->pattern.size());
                return VoiceDictionary::editDistance(k->pattern, e->pattern, t) <= t;
            });
            if (!covered) kept.push_back(e);
        }
        for (const Needle* k : kept)
            if (k->pattern.size() >= 5) s->fuzzyNeedles.push_back(fuzzyNeedle(*k));
    }
    std::sort(s->fuzzyNeedles.begin(), s->fuzzyNeedles.end(), longestFirst);
    // Taking the maximum over the reduced set is enough: a dropped form has the same piece count
    // as the kept one covering it.
    for (const auto& n : s->fuzzyNeedles) s->maxFuzzyWords = std::max(s->maxFuzzyWords, n.words);

    for (const auto& [heard, written] : orderedPairs) {
        std::size_t start = written.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        // With no further space, find gives npos and substr stops at the end of the text. "Claude
        // Code" yields "Claude", and a single word yields itself.
        std::string first = written.substr(start, written.find(' ', start) - start);
        if (hasUppercase(first)) s->caseKeepers.insert(std::move(first));
    }
    // Moved last, since the loops above still read the pairs.
    s->orderedPairs = std::move(orderedPairs);
    return s;
}

// A text character as the matcher sees it.
struct TextCharacter {
    std::string folded;
    char32_t code = unknownClusterCode;
    bool wordCharacter = false; // a letter or a number
    bool separator = false;     // whitespace, "-" or "–"
};

struct Phrase {
    std::u32string folded; // its words joined by single spaces
    // Counted in source characters, not in `folded`, where a run of separators has shrunk to one
    // space.
    std::size_t end = 0;   // just after its last character
    bool guarded = false;  // every word is an ordinary word of either language
};

// Subtracts the smaller from the larger, because unsigned subtraction the other way round would
// wrap.
bool differBy(std::size_t a, std::size_t b, std::size_t bound) { return (a > b ? a - b : b - a) > bound; }

// The word lists keep «ё» while a folded word has «е» in its place: the word counts as known when
// the lists hold it with «ё» back at one or two of its «е» (none of their words has more).
bool isKnownWord(const VoiceDictionary::FuzzyLanguageGuard& guard, const std::string& folded) {
    // Calling an empty std::function would throw; without a word test no word counts as known.
    if (!guard.isWordOfTheLanguage) return false;
    if (guard.isWordOfTheLanguage(folded)) return true;
    static constexpr std::string_view ye = "е", yo = "ё"; // two bytes each
    if (folded.find(ye) == std::string::npos) return false;
    std::string word = folded;
    std::vector<std::size_t> at;
    for (auto k = word.find(ye); k != std::string::npos; k = word.find(ye, k + ye.size())) at.push_back(k);
    // Pairs are tried for words of a few «е»; longer runs of letters are no words of the lists.
    constexpr std::size_t pairLimit = 8;
    for (std::size_t a = 0; a < at.size(); ++a) {
        // Both letters take the same number of bytes, so the offsets in `at` stay right through
        // every swap and swap back. A word with 8 candidates costs at most 1 + 8 + 28 = 37
        // lookups.
        word.replace(at[a], ye.size(), yo);
        if (guard.isWordOfTheLanguage(word)) return true;
        for (std::size_t b = a + 1; at.size() <= pairLimit && b < at.size(); ++b) {
            word.replace(at[b], ye.size(), yo);
            const bool known = guard.isWordOfTheLanguage(word);
            word.replace(at[b], yo.size(), ye);
            if (known) return true;
        }
        word.replace(at[a], yo.size(), ye);
    }
    return false;
}

// Holds a reference to the snapshot, which must outlive the scan; apply() sees to that by keeping
// its shared pointer.
class Scan {
  public:
    Scan(const Snapshot& s, std::string_view source) : s_(s), chars_(source) {
        n_ = chars_.size();
        info_.reserve(n_);
        // Each distinct character is folded and classified once, then copied for its repeats, so
        // long texts cost few fold calls.
        std::unordered_map<std::string_view, TextCharacter> seen;
        for (auto c : chars_) {
            auto [it, fresh] = seen.try_emplace(c);
            if (fresh) classify(c, it->second);
            info_.push_back(it->second);
        }
    }

    // Goes left to right and never rescans what it has written, so one replacement cannot set off
    // another. `fuzzy` counts a part of `replacements`, not an addition to it.
    std::string run(std::size_t& replacements, std::size_t& fuzzy) {
        const auto& guard = VoiceDictionary::fuzzyLanguageGuard();
        const bool fuzzyOn = guard.isReady && !s_.fuzzyNeedles.empty();
        std::string out;
        out.reserve(chars_.text().size() + 16);
        for (std::size_t i = 0; i < n_;) {
            // Looks at the source, not at `out`: a match may not begin inside a word, so "vpn" is
            // left alone in "xvpn".
            if (i == 0 || !info_[i - 1].wordCharacter) {
                std::size_t next = 0;
                const std::string* replacement = exact(i, next);
                if (!replacement && fuzzyOn && (replacement = fuzzyMatch(i, guard, next))) ++fuzzy;
                if (replacement) {
                    out += VoiceDictionary::cased(*replacement, chars_, i);
                    ++replacements;
                    // Neither patterns nor phrases are empty, so `next` lies past i and the loop
                    // always moves on.
                    i = next;
                    continue;
                }
            }
            out += chars_[i];
            ++i;
        }
        return out;
    }

  private:
    void classify(std::string_view c, TextCharacter& t) const {
        t.folded = VoiceDictionary::fold(c);
        std::size_t at = 0;
        const char32_t first = text::decodeScalar(c, at);
        // The first scalar decides for the whole character, so a letter followed by combining
        // marks is still a letter.
        t.wordCharacter = text::isAlphabetic(first) || text::hasNumericType(first);
        t.separator = text::characterIsWhitespace(c) || c == "-" || c == "–";
        char32_t scalar;
        if (isSingleScalar(t.folded, scalar)) {
            t.code = scalar;
        } else if (auto it = s_.clusterCodes.find(t.folded); it != s_.clusterCodes.end()) {
            t.code = it->second;
        }
    }

    // Compares codes from character i on, and writes `end` only on success.
    bool matches(std::u32string_view pattern, std::size_t i, std::size_t& end) const {
        std::size_t j = i;
        for (char32_t p : pattern) {
            // A pattern space needs at least one separator and swallows the whole run, so "a b"
            // matches "a - b".
            if (p == U' ') {
                if (j >= n_ || !info_[j].separator) return false;
                while (j < n_ && info_[j].separator) ++j;
            } else {
                if (j >= n_ || info_[j].code != p) return false;
                ++j;
            }
        }
        // A whole word only: "vpn" must not turn "vpnet" into "VPNet".
        if (j < n_ && info_[j].wordCharacter) return false;
        end = j;
        return true;
    }

    // Each bucket keeps the longest-first order of `needles`, so the first pattern that matches is
    // also the longest.
    const std::string* exact(std::size_t i, std::size_t& next) const {
        auto bucket = s_.needlesByFirst.find(info_[i].code);
        if (bucket == s_.needlesByFirst.end()) return nullptr;
        for (std::uint32_t k : bucket->second) {
            const auto& needle = s_.needles[k];
            if (matches(needle.pattern, i, next)) return &needle.replacement;
        }
        return nullptr;
    }

    // Up to maxFuzzyWords phrases of whole words from i, each with its guard.
    void readPhrases(std::size_t i, const VoiceDictionary::FuzzyLanguageGuard& guard) {
        phrases_.clear();
        std::u32string joined;
        std::string word;
        bool allKnown = true;
        for (std::size_t j = i; phrases_.size() < s_.maxFuzzyWords;) {
            const std::size_t start = j;
            word.clear();
            // If no word follows, the loop breaks before a phrase is stored, so this space never
            // ends up at the end of one.
            if (!joined.empty()) joined.push_back(U' ');
            for (; j < n_ && info_[j].wordCharacter; ++j) {
                word += info_[j].folded;
                joined.push_back(info_[j].code);
            }
            if (j == start) break;
            // One unknown word leaves this and every longer phrase unguarded, and the word test is
            // not called again.
            allKnown = allKnown && isKnownWord(guard, word);
            // `end` is taken before the separators are skipped, so those after a replaced phrase
            // stay in the text.
            phrases_.push_back({joined, j, allKnown});
            if (j >= n_ || !info_[j].separator) break;
            while (j < n_ && info_[j].separator) ++j;
        }
    }

    // Works in two passes: a loose search of the reduced set to reject most positions early, then
    // a strict search of the full set for the best replacement. `next` is written only on success.
    const std::string* fuzzyMatch(std::size_t i, const VoiceDictionary::FuzzyLanguageGuard& guard,
                                  std::size_t& next) {
        if (!info_[i].wordCharacter) return nullptr;
        readPhrases(i, guard);
        if (phrases_.empty() || phrases_.back().guarded) return nullptr; // guards only grow with the phrase

        bool triggered = false;
        for (const auto& needle : s_.fuzzyNeedles) {
            if (needle.words > phrases_.size()) continue;
            const Phrase& phrase = phrases_[needle.words - 1];
            // The 2 makes up for the forms dropped from this set. A dropped form lies within tol
            // of its kept one, and a phrase may differ from the dropped form by at most 2, so its
            // distance to the kept one is at most tol + 2.
            const std::size_t bound = needle.tol + 2;
            // The difference in length is a lower limit for the edit distance, so this cheap test
            // can rule a needle out first.
            if (phrase.guarded || differBy(phrase.folded.size(), needle.pattern.size(), bound)) continue;
            if (VoiceDictionary::editDistance(needle.pattern, phrase.folded, bound) > bound) continue;
            triggered = true;
            break;
        }
        if (!triggered) return nullptr;

        const Needle* best = nullptr;
        std::size_t bestDistance = 0, bestEnd = 0;
        bool unambiguous = false;
        for (const auto& needle : s_.fullFuzzyNeedles) {
            if (needle.words > phrases_.size()) continue;
            const Phrase& phrase = phrases_[needle.words - 1];
            if (differBy(phrase.folded.size(), needle.pattern.size(), needle.tol) || phrase.guarded) continue;
            const std::size_t d = VoiceDictionary::editDistance(needle.pattern, phrase.folded, needle.tol);
            if (d > needle.tol) continue;
            // The smallest distance wins, then the longer pattern. Any strictly better needle also
            // clears an earlier tie.
            if (!best || d < bestDistance ||
                (d == bestDistance && needle.pattern.size() > best->pattern.size())) {
                best = &needle;
                bestDistance = d;
                bestEnd = phrase.end;
                unambiguous = true;
            } else if (d == bestDistance && needle.pattern.size() == best->pattern.size() &&
                       needle.replacement != best->replacement) {
                unambiguous = false;
            }
        }
        if (!best || !unambiguous) return nullptr;
        next = bestEnd;
        return &best->replacement;
    }

    const Snapshot& s_;
    text::CharacterViews chars_;
    std::size_t n_ = 0;
    std::vector<TextCharacter> info_;
    // Refilled by readPhrases() at each attempt; a member so that its storage is reused.
    std::vector<Phrase> phrases_;
};

} // namespace
} // namespace voicedictionary

VoiceDictionary& VoiceDictionary::shared() {
    return platform::ProcessContext::current().get<VoiceDictionary>(
        [] { return new VoiceDictionary(platform::foundation::UserDefaults::standard()); });
}

VoiceDictionary::VoiceDictionary(platform::foundation::UserDefaults& defaults) : d(defaults) {
    std::vector<StringPair> ordered;
    // A list read from the store is taken even when it is empty, so a dictionary the user cleared
    // is not seeded again.
    if (auto stored = PairListStorage::pairsFrom(d.object(key), key)) {
        ordered = std::move(*stored);
    } else if (!d.boolForKey(seedKey)) {
        ordered = seedPairs();
        persist(ordered);
    }
    // Also set for a store that already had a list, so losing that list later does not bring the
    // presets back.
    if (!d.boolForKey(seedKey)) d.set(seedKey, true);

    // Presets added in later versions reach a list seeded before them, once.
    if (!d.boolForKey(topUpKey)) {
        // Set even when the list is empty, which then stays empty for good. A list seeded just
        // above passes through here too and gains nothing.
        d.set(topUpKey, true);
        if (!ordered.empty()) {
            std::unordered_set<std::string> present;
            // Compared by folded heard text, so a preset the user has given another written form
            // is left alone.
            for (const auto& pair : ordered) present.insert(fold(pair.first));
            std::size_t added = 0;
            for (const auto& preset : seedPairs()) {
                if (present.count(fold(preset.first))) continue;
                ordered.push_back(preset);
                ++added;
            }
            if (added > 0) {
                persist(ordered);
                qvLog("словарь диктовки: добавлено {} новых заготовок (Claude Code и прочее)", added);
            }
        }
    }
    snapshot_ = voicedictionary::buildSnapshot(std::move(ordered));
}

std::shared_ptr<const VoiceDictionary::Snapshot> VoiceDictionary::snapshot() const {
    std::lock_guard lock(snapshotLock_);
    return snapshot_;
}

void VoiceDictionary::persist(const std::vector<StringPair>& orderedPairs) {
    d.set(key, PairListStorage::valueOf(orderedPairs));
}

// The costly build happens before the lock. After the swap `next` holds the old snapshot and,
// being declared before the lock, is destroyed after it is released.
void VoiceDictionary::publish(std::vector<StringPair> orderedPairs) {
    auto next = voicedictionary::buildSnapshot(std::move(orderedPairs));
    std::lock_guard lock(snapshotLock_);
    snapshot_.swap(next);
}

std::vector<StringPair> VoiceDictionary::pairs() const { return snapshot()->orderedPairs; }

// A pair with an empty written text stays in the list and is stored, though buildSnapshot() makes
// no pattern of it.
void VoiceDictionary::setAll(const std::vector<StringPair>& pairs) {
    std::vector<StringPair> merged;
    std::unordered_map<std::string, std::size_t> positionOf;
    for (const auto& [heard, written] : pairs) {
        std::string h = voicedictionary::trimmedHorizontally(heard);
        if (h.empty()) continue;
        std::string w = voicedictionary::trimmedHorizontally(written);
        // The value is the place the pair would take in `merged`. "Foo" to "A" followed by "foo"
        // to "B" leaves one pair, "Foo" to "B".
        auto [it, fresh] = positionOf.try_emplace(fold(h), merged.size());
        if (fresh)
            merged.emplace_back(std::move(h), std::move(w));
        else
            merged[it->second].second = std::move(w);
    }
    std::lock_guard lock(writer_);
    // Has to come before publish(), which moves the list away.
    persist(merged);
    publish(std::move(merged));
}

std::string VoiceDictionary::apply(std::string_view source) const {
    // One snapshot serves the whole call, even if a new dictionary is published meanwhile.
    auto s = snapshot();
    if (s->needles.empty() || source.empty()) return std::string(source);
    voicedictionary::Scan scan(*s, source);
    std::size_t replacements = 0, fuzzy = 0;
    std::string out = scan.run(replacements, fuzzy);
    if (replacements > 0) {
        if (fuzzy > 0)
            qvLog("словарь диктовки: заменено {} (из них нечётко {})", replacements, fuzzy);
        else
            qvLog("словарь диктовки: заменено {}", replacements);
    }
    return out;
}

std::string VoiceDictionary::cased(std::string_view replacement, const text::CharacterViews& source,
                                   std::size_t i) {
    // "docker" replacing a word that starts with a capital becomes "Docker", while "iPhone" stays
    // as written because it already holds a capital.
    if (i >= source.size() || voicedictionary::hasUppercase(replacement) ||
        !voicedictionary::isUppercaseCharacter(source[i]))
        return std::string(replacement);
    text::CharacterViews chars(replacement);
    if (chars.empty()) return std::string(replacement);
    return text::uppercased(chars[0]) + std::string(chars.slice(1, chars.size()));
}

std::optional<std::string> VoiceDictionary::recognitionHint(std::size_t maxChars) const {
    auto s = snapshot();
    if (s->orderedPairs.empty()) return std::nullopt;
    std::vector<const std::string*> capitalised, others;
    std::unordered_set<std::string_view> seen;
    for (const auto& [heard, written] : s->orderedPairs) {
        // Repeats of a written form are dropped by exact text. The pointers and views refer to
        // strings in the snapshot, kept alive by `s`.
        if (written.empty() || !seen.insert(written).second) continue;
        (voicedictionary::hasUppercase(written) ? capitalised : others).push_back(&written);
    }
    capitalised.insert(capitalised.end(), others.begin(), others.end());
    std::string hint;
    std::size_t total = 0;
    for (const std::string* form : capitalised) {
        // The 2 pays for ", " and is charged to the first form as well, so the hint ends at least
        // two characters under the limit.
        const std::size_t cost = text::characterCount(*form) + 2;
        // Skips instead of stopping, so a shorter form further on can still fit. With a limit of
        // 20, "Claude" costs 8 and "ChatGPT" 9; a form of 3 would make 22 and is passed over, but
        // one of 1 fits.
        if (total + cost > maxChars) continue;
        total += cost;
        if (!hint.empty()) hint += ", ";
        hint += *form;
    }
    if (hint.empty()) return std::nullopt;
    return hint;
}

bool VoiceDictionary::keepsCase(std::string_view word) const {
    return snapshot()->caseKeepers.count(std::string(word)) > 0;
}

std::unordered_set<std::string> VoiceDictionary::caseKeepers() const { return snapshot()->caseKeepers; }

VoiceDictionary::IndexCounts VoiceDictionary::indexCounts() const {
    // All three counts come from one snapshot, so they belong together even during a change.
    auto s = snapshot();
    return {s->needles.size(), s->fuzzyNeedles.size(), s->fullFuzzyNeedles.size()};
}

std::size_t VoiceDictionary::maxFuzzyWords() const { return snapshot()->maxFuzzyWords; }

std::string VoiceDictionary::fold(std::string_view s) {
    // Composing comes before the search below, so a "ё" written as "е" with a combining mark is
    // found as well.
    std::string folded = text::nfc(text::lowercased(s));
    // "ё" is written as "е" as often as not.
    static constexpr std::string_view yo = "ё", ye = "е";
    for (auto at = folded.find(yo); at != std::string::npos; at = folded.find(yo, at + ye.size()))
        folded.replace(at, yo.size(), ye);
    return folded;
}

std::size_t VoiceDictionary::fuzzyTolerance(std::size_t length) {
    if (length < 5) return 0;
    return length <= 8 ? 1 : 2;
}

std::size_t VoiceDictionary::editDistance(std::u32string_view a, std::u32string_view b, std::size_t k) {
    const std::size_t la = a.size(), lb = b.size();
    if (voicedictionary::differBy(la, lb, k)) return k + 1;
    // The length check has already passed, so lb is at most k here.
    if (la == 0) return lb;
    // Two rows of 64 cells on the stack serve a `b` of up to 63 characters; longer ones use the
    // heap.
    std::array<std::size_t, 2 * 64> small;
    std::vector<std::size_t> large;
    std::size_t* prev = small.data();
    if (lb + 1 > 64) {
        large.resize(2 * (lb + 1));
        prev = large.data();
    }
    std::size_t* cur = prev + lb + 1;
    std::iota(prev, prev + lb + 1, std::size_t{0});
    for (std::size_t i = 1; i <= la; ++i) {
        // Only columns within k of the diagonal can hold a distance of at most k. With k = 2, i =
        // 5 and lb = 9 the band is columns 3 to 7.
        const std::size_t lo = i > k + 1 ? i - k : 1;
        const std::size_t hi = std::min(lb, i + k);
        cur[0] = i;
        // The rows are reused, so cells beside the band may hold old or unset values. The left one
        // is read in this row and the right one by the next row; k + 1 marks both as too far.
        if (lo > 1) cur[lo - 1] = k + 1;
        if (hi < lb) cur[hi + 1] = k + 1;
        std::size_t rowMin = lo == 1 ? i : k + 1;
        for (std::size_t j = lo; j <= hi; ++j) {
            const std::size_t diagonal = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({diagonal, cur[j - 1] + 1, prev[j] + 1});
            rowMin = std::min(rowMin, cur[j]);
        }
        // The smallest value of a row never falls in later rows, so the final distance is beyond k
        // as well.
        if (rowMin > k) return k + 1;
        std::swap(prev, cur);
    }
    // After the last swap `prev` is the row just finished.
    return std::min(prev[lb], k + 1);
}

std::size_t VoiceDictionary::editDistance(std::string_view a, std::string_view b, std::size_t upTo) {
    // Shared by both texts, so the same cluster gets the same code in each. Characters are
    // composed first, but case and "ё" still count as differences here, unlike in folded patterns.
    std::unordered_map<std::string, char32_t> codes;
    auto encode = [&](std::string_view s) {
        std::u32string out;
        text::CharacterViews chars(s);
        for (auto c : chars) {
            std::string composed = text::nfc(c);
            char32_t scalar;
            if (voicedictionary::isSingleScalar(composed, scalar))
                out.push_back(scalar);
            else
                out.push_back(codes.try_emplace(composed, voicedictionary::firstClusterCode + codes.size())
                                  .first->second);
        }
        return out;
    };
    // The encoded strings are temporaries that live until the end of this full expression, so the
    // views hold throughout the call.
    return editDistance(std::u32string_view(encode(a)), std::u32string_view(encode(b)), upTo);
}

VoiceDictionary::FuzzyLanguageGuard& VoiceDictionary::fuzzyLanguageGuard() {
    return platform::ProcessContext::current().get<FuzzyLanguageGuard>();
}

void VoiceDictionary::configureFuzzyLanguageGuard(
    bool isReady, std::function<bool(const std::string&)> isWordOfTheLanguage) {
    // Assigned without a lock, while run() keeps a reference to this same object through a whole
    // scan, so it has to be done before any scan starts.
    fuzzyLanguageGuard() = {isReady, std::move(isWordOfTheLanguage)};
}

} // namespace quorvel
