#pragma once
// Mandarin text to the phoneme string of the Mandarin voice: numbers read out, punctuation and
// white space normalised, the text segmented (custom lexicon, dictionary phrases, the HMM over the
// rest), polyphonic characters read alone decided by the polyphone model when there is one, then
// erhua, tone sandhi and one code per syllable. Punctuation and text without a reading stand as
// they are. A plain value: copies share the dictionary, the segmenter and the model, and several
// calls may run at once on copies of one pipeline.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Murmelix/MandarinCustomLexicon.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPinyinNormalizer.hpp"

namespace murmelix {

class MandarinG2pwModel;

class MandarinG2P {
  public:
    // One piece of the segmented text, in text order.
    struct Segment {
        // A dictionary phrase (all its readings) or one character (its first reading), as stored.
        struct Pinyin {
            std::vector<std::string> readings;
            std::int64_t hanziCount;
            bool operator==(const Pinyin&) const = default;
        };
        // Consecutive syllable tokens of a custom-lexicon word.
        struct Syllables {
            std::vector<MandarinPinyinNormalizer::Syllable> syllables;
            bool operator==(const Syllables&) const = default;
        };
        // One character of the pass-through punctuation.
        struct Punctuation {
            std::string text;
            bool operator==(const Punctuation&) const = default;
        };
        // Text that stands as it is: a run starting in ASCII, a character without a reading, or the
        // bopomofo tokens of a custom-lexicon word.
        struct Literal {
            std::string text;
            bool operator==(const Literal&) const = default;
        };
        // The polyphone model's reading of a character, in tone-digit bopomofo.
        struct BopomofoOverride {
            std::string text;
            bool operator==(const BopomofoOverride&) const = default;
        };

        std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride> value;
        bool operator==(const Segment&) const = default;
    };

    // A character read alone that has two or more readings.
    struct PolyphoneTarget {
        // Its one-character pinyin segment.
        std::int64_t segmentIdx = 0;
        // Its index in the characters of the normalised text.
        std::int64_t charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    // The segmenter and the model may be null: without a segmenter every character of a run is a
    // word of its own, without a model the first dictionary reading stays. The lexicon starts empty.
    // Throws std::invalid_argument for a null dictionary.
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                std::shared_ptr<const MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw);
    // No segmenter and no model.
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

    const MandarinPinyinDict& dict() const { return *dict_; }
    const std::shared_ptr<const MandarinPinyinDict>& sharedDict() const { return dict_; }
    const std::shared_ptr<const MandarinJiebaHmm>& jiebaHmm() const { return jiebaHmm_; }
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const { return g2pw_; }
    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

    // The phoneme string of the text. Waits for the polyphone model when it is asked; a failing
    // model is logged and the dictionary's readings stay. Throws KokoroAneError::inputProcessingFailed
    // when nothing is left after normalisation or nothing came out.
    std::string phonemize(std::string_view text) const;

    // The segments of the characters (grapheme clusters) of normalised text, and the polyphone
    // targets among them.
    SegmentResult segment(const std::vector<std::string>& chars) const;

    // Full-width and CJK punctuation to ASCII, each run of white space to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    // Whether one scalar lies in U+4E00–U+9FFF or U+3400–U+4DBF.
    static bool looksLikeHanzi(std::string_view text);

  private:
    struct Walk;
    void flushHanziRun(Walk& walk, const std::vector<std::string>& chars) const;
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens,
                               std::vector<Segment>& segments);

    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

} // namespace murmelix
