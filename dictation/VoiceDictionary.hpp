#pragma once
// The user's dictation dictionary: ordered (heard, written) pairs that put right the words and names
// the recognisers keep hearing their own way. Every recognised text goes through apply() before it
// is typed or stored. Matching is exact first (case and "ё" ignored, a pattern space stands for any
// run of spaces, hyphens and en dashes, whole words only), then fuzzy (one or two edits on
// patterns of five characters or more) when the language guard is ready and the phrase is not made
// of ordinary words only.
//
// Readers on any thread see one whole dictionary: every change publishes a new immutable snapshot of
// the pairs with all their indexes in one step.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "settings/PairListStore.hpp"

namespace platform::foundation {
class UserDefaults;
}

namespace platform::text {
class CharacterViews;
}

namespace quorvel {

class VoiceDictionary final : public PairListStore {
  public:
    static constexpr std::string_view key = "voiceDictOrdered";
    static constexpr std::string_view seedKey = "voiceDictSeeded";
    static constexpr std::string_view topUpKey = "voiceDictSeed9";

    // The application's instance over the standard user defaults, held by the process context.
    static VoiceDictionary& shared();
    // Loads the stored list (seeding the presets into a store that never had them, topping up an
    // existing list once) and builds the index.
    explicit VoiceDictionary(platform::foundation::UserDefaults& d);

    // The text with every replacement made.
    std::string apply(std::string_view text) const;
    // The written forms as one comma-separated prompt of at most maxChars characters, capitalised
    // forms first; none when nothing fits.
    std::optional<std::string> recognitionHint(std::size_t maxChars = 180) const;
    // Whether this exact word (case-sensitive) is the capitalised first word of a written form.
    bool keepsCase(std::string_view word) const;
    std::unordered_set<std::string> caseKeepers() const;

    std::vector<StringPair> pairs() const override;
    // Trims both texts of horizontal whitespace, drops empty heard texts, merges heard texts that
    // fold alike (the first keeps its place, the last written text wins), persists and re-indexes.
    void setAll(const std::vector<StringPair>& pairs) override;

    struct IndexCounts {
        std::size_t exact = 0;
        std::size_t fuzzy = 0;
        std::size_t fuzzyVerification = 0;
    };
    IndexCounts indexCounts() const;
    std::size_t maxFuzzyWords() const;

    // Full lower-case mapping, then "ё" as "е"; canonically composed.
    static std::string fold(std::string_view text);
    // 0 below five characters, 1 up to eight, 2 from nine.
    static std::size_t fuzzyTolerance(std::size_t length);
    // Levenshtein distance in a band of upTo cells around the diagonal: the distance when it is at
    // most upTo, else upTo + 1. Over character codes (one per character), or over the characters of
    // two UTF-8 texts.
    static std::size_t editDistance(std::u32string_view a, std::u32string_view b, std::size_t upTo);
    static std::size_t editDistance(std::string_view a, std::string_view b, std::size_t upTo);
    // The replacement for a match that began at character i of the text: a lower-case replacement
    // takes the capital of an upper-case source character; one with a capital stays as it is.
    static std::string cased(std::string_view replacement, const platform::text::CharacterViews& text,
                             std::size_t i);

    // The language guard: until configured there is no fuzzy matching.
    struct FuzzyLanguageGuard {
        bool isReady = false;
        std::function<bool(const std::string&)> isWordOfTheLanguage;
    };
    static FuzzyLanguageGuard& fuzzyLanguageGuard();
    // The layout data is loaded and each word list has more than 1000 words.
    static bool fuzzyLanguageResourcesAreReady(bool layoutDataLoaded, std::size_t wordsRuCount,
                                               std::size_t wordsEnCount) {
        return layoutDataLoaded && wordsRuCount > 1000 && wordsEnCount > 1000;
    }
    // Replaces any earlier guard; called once at start-up, before the first dictation.
    static void configureFuzzyLanguageGuard(bool isReady,
                                            std::function<bool(const std::string&)> isWordOfTheLanguage);

    // The presets, in order, and the groups they are made of.
    static const std::vector<StringPair>& seedPairs();
    static const std::vector<std::string>& claudeHeardAs();
    static const std::vector<std::string>& chatGPTHeardAs();
    static const std::vector<std::string>& usdtHeardAs();
    static const std::vector<std::string>& vpnHeardAs();
    static const std::vector<std::string>& zCodeHeardAs();
    static const std::vector<StringPair>& aiNamesHeardAs();
    // Folded presets that are matched exactly only.
    static const std::unordered_set<std::string>& exactOnlySeedPatterns();

    struct Snapshot;

  private:
    std::shared_ptr<const Snapshot> snapshot() const;
    void publish(std::vector<StringPair> orderedPairs);
    void persist(const std::vector<StringPair>& orderedPairs);

    platform::foundation::UserDefaults& d;
    std::mutex writer_;               // one change at a time, persisted in the order published
    mutable std::mutex snapshotLock_; // held only to copy or swap the pointer
    std::shared_ptr<const Snapshot> snapshot_;
};

} // namespace quorvel
