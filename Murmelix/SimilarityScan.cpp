#include "Murmelix/SimilarityScan.hpp"

#include <utility>

#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

// Inlined into raise(), whose copy for processors with a population-count instruction uses it.
[[gnu::always_inline]] inline std::int64_t bitCount(std::uint64_t x) { return __builtin_popcountll(x); }

// The occurrences of buckets, up to the third of each, that `a` has and `b` lacks. Inlined too.
template <class Buckets>
[[gnu::always_inline]] inline std::int64_t surplusCount(const Buckets& a, const Buckets& b) {
    return bitCount(a.once & ~b.once) + bitCount(a.twice & ~b.twice) + bitCount(a.thrice & ~b.thrice);
}

} // namespace

// Texts are words and runs of up to four: longer ones are rare and work their limit out each time.
SimilarityScan::SimilarityScan(float cutoff) : cutoff_(cutoff) {
    limits_.resize(128);
    for (std::size_t length = 1; length < limits_.size(); ++length)
        limits_[length] = limitBeyondTable(static_cast<std::int64_t>(length));
}

std::int64_t SimilarityScan::limitBeyondTable(std::int64_t length) const {
    std::int64_t limit = -1;
    for (std::int64_t d = 0; d <= length; ++d) {
        if (1.0f - static_cast<float>(d) / static_cast<float>(length) < cutoff_) break;
        limit = d;
    }
    return limit;
}

std::size_t SimilarityScan::add(Texts& texts, std::string_view text) {
    const std::size_t begin = texts.ids_.size();
    StringUtils::appendCharacterIds(
        platform::text::lowercased(text), texts.ids_, [this](std::string character) {
            const auto next =
                static_cast<StringUtils::CharacterId>(StringUtils::firstOtherCharacter + others_.size());
            return others_.try_emplace(std::move(character), next).first->second;
        });
    Texts::Buckets characters;
    for (std::size_t i = begin; i < texts.ids_.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (texts.ids_[i] % 64);
        characters.thrice |= characters.twice & bit;
        characters.twice |= characters.once & bit;
        characters.once |= bit;
    }
    texts.lengths_.push_back(static_cast<std::int64_t>(texts.ids_.size() - begin));
    texts.characters_.push_back(characters);

    texts.begins_.push_back(begin);
    texts.sorted_ = false;
    return texts.size() - 1;
}

void SimilarityScan::Texts::sortByLength() const {
    if (sorted_) return;
    const std::int64_t longest = lengths_.empty() ? 0 : *std::max_element(lengths_.begin(), lengths_.end());
    lengthStarts_.assign(static_cast<std::size_t>(longest) + 2, 0);
    for (const std::int64_t length : lengths_) ++lengthStarts_[static_cast<std::size_t>(length) + 1];
    for (std::size_t l = 1; l < lengthStarts_.size(); ++l) lengthStarts_[l] += lengthStarts_[l - 1];
    byLength_.resize(lengths_.size());
    std::vector<std::size_t> next(lengthStarts_.begin(), lengthStarts_.end() - 1);
    for (std::size_t k = 0; k < lengths_.size(); ++k)
        byLength_[next[static_cast<std::size_t>(lengths_[k])]++] = k;
    sortedCharacters_.resize(lengths_.size());
    for (std::size_t at = 0; at < byLength_.size(); ++at) sortedCharacters_[at] = characters_[byLength_[at]];
    sorted_ = true;
}

[[gnu::always_inline]] inline void SimilarityScan::raiseKeys(const Texts& queries, std::size_t query,
                                                             const Texts& keys, std::span<float> best) {
    const std::int64_t queryLength = queries.lengths_[query];
    const Texts::Buckets queryCharacters = queries.characters_[query];

    // First the keys no bound rules out, without a branch (which ones survive is as good as
    // random); then the distance of those alone.
    // Only keys whose length difference fits the edits allowed can reach the cutoff: shorter keys
    // down to the query's own limit, longer ones while the difference stays within theirs (which
    // grows by at most one a character).
    keys.sortByLength();
    const std::int64_t longestKey = static_cast<std::int64_t>(keys.lengthStarts_.size()) - 2;
    const std::int64_t ownLimit = queryLength == 0 ? 0 : limitFor(queryLength);
    if (ownLimit < 0) return;
    const std::int64_t shortest = std::max<std::int64_t>(0, queryLength - ownLimit);
    std::int64_t longest = std::min(queryLength, longestKey);
    while (longest < longestKey && (longest + 1) - queryLength <= limitFor(longest + 1)) ++longest;
    if (shortest > longest) return;
    const std::size_t from = keys.lengthStarts_[static_cast<std::size_t>(shortest)];
    const std::size_t to = keys.lengthStarts_[static_cast<std::size_t>(longest) + 1];

    survivors_.resize(to - from);
    std::size_t surviving = 0;
    // The keys of one length at a time, in the order sortByLength laid them out: the length's
    // limit is worked out once for all of them.
    for (std::int64_t keyLength = shortest; keyLength <= longest; ++keyLength) {
        const std::int64_t longer = std::max(queryLength, keyLength);
        const std::int64_t limit = longer == 0 ? 0 : limitFor(longer);
        if (limit < 0 || longer - std::min(queryLength, keyLength) > limit) continue;
        const std::size_t end = keys.lengthStarts_[static_cast<std::size_t>(keyLength) + 1];
        for (std::size_t at = keys.lengthStarts_[static_cast<std::size_t>(keyLength)]; at < end; ++at) {
            // Each occurrence of a bucket of characters that one side has more often than the
            // other costs at least one edit of its own (a substitution serves one such on each side
            // at once): counted here for the first three occurrences of a bucket.
            const Texts::Buckets& keyCharacters = keys.sortedCharacters_[at];
            // Summed as numbers rather than joined with &&: no branch per key.
            const bool possible = int(surplusCount(queryCharacters, keyCharacters) <= limit) +
                                      int(surplusCount(keyCharacters, queryCharacters) <= limit) ==
                                  2;
            survivors_[surviving] = keys.byLength_[at];
            surviving += static_cast<std::size_t>(possible);
        }
    }
    if (surviving == 0) return;
    StringUtils::QueryDistance distance(queries.ids(query));
    for (std::size_t s = 0; s < surviving; ++s) {
        const std::size_t k = survivors_[s];
        const std::int64_t longer = std::max(queryLength, keys.lengths_[k]);
        if (longer == 0) {
            best[k] = std::max(best[k], 1.0f);
            continue;
        }
        const std::int64_t limit = limitFor(longer);
        const std::int64_t d = distance.within(keys.ids(k), limit);
        if (d <= limit)
            best[k] = std::max(best[k], 1.0f - static_cast<float>(d) / static_cast<float>(longer));
    }
}

void SimilarityScan::raise(const Texts& queries, std::size_t query, const Texts& keys,
                           std::span<float> best) {
    static const bool popcount = __builtin_cpu_supports("popcnt");
    if (popcount)
        raiseWithPopcount(queries, query, keys, best);
    else
        raisePortably(queries, query, keys, best);
}

void SimilarityScan::raiseWithPopcount(const Texts& queries, std::size_t query, const Texts& keys,
                                       std::span<float> best) {
    raiseKeys(queries, query, keys, best);
}

void SimilarityScan::raisePortably(const Texts& queries, std::size_t query, const Texts& keys,
                                   std::span<float> best) {
    raiseKeys(queries, query, keys, best);
}

} // namespace murmelix
