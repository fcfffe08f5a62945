/*
 * Turns text into phonemes in two stages: segment cuts the normalised characters into typed
 * segments, and phonemize turns those into one string. During segmentation a Walk carries the open
 * literal, the open run of characters not yet matched and the polyphone targets; flushHanziRun
 * closes the run before anything later in the text is appended. Targets refer to segments by
 * index, so the polyphone model's choices replace segments in place. Syllables from neighbouring
 * segments are pooled, passed through erhua and then tone sandhi, and encoded together.
 */
#include "Murmelix/MandarinG2P.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/MandarinBopomofoMap.hpp"
#include "Murmelix/MandarinErhua.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinNumberNormalizer.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "Murmelix/MandarinToneSandhi.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

const AppLogger& mandarinG2PLogger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// Only the first scalar counts, so marks combined with a character are ignored. An empty string
// gives 0, which segment treats as ASCII.
char32_t firstScalarOf(std::string_view character) {
    std::size_t at = 0;
    return character.empty() ? U'\0' : platform::text::decodeScalar(character, at);
}

// A unified ideograph alone is its own NFC form, so the common case skips the normaliser.
std::string phraseKeyOf(const std::string& character) {
    std::size_t at = 0;
    // A scalar takes at most four bytes in UTF-8, and the test of at makes sure there is only one.
    // Compatibility ideographs such as U+F900 lie outside the range and go through the normaliser,
    // which replaces them with unified ones.
    if (character.size() <= 4 && !character.empty()) {
        const char32_t scalar = platform::text::decodeScalar(character, at);
        if (at == character.size() && (scalar < 0x300 || (scalar >= 0x3400 && scalar <= 0x9FFF)))
            return character;
    }
    return platform::text::nfc(character);
}

// The ASCII stand-in of a full-width or CJK punctuation character; empty for any other.
std::string_view asciiPunctuationFor(std::string_view character) {
    // The whole character must match, so a mark with a combining scalar after it stays as it is.
    // Corner brackets become curly quotes, which are not ASCII.
    static const std::map<std::string_view, std::string_view> table{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
    };
    const auto found = table.find(character);
    return found == table.end() ? std::string_view{} : found->second;
}

// Built in place: moving a finished segment trips a false uninitialised warning of g++ 12.
template <class Payload> void appendSegment(std::vector<MandarinG2P::Segment>& segments, Payload&& payload) {
    segments.emplace_back().value.emplace<std::decay_t<Payload>>(std::forward<Payload>(payload));
}

} // namespace

// The state of one segmentation walk.
struct MandarinG2P::Walk {
    std::vector<Segment> segments;
    // Each holds an index into segments, so nothing may be inserted before or removed from there
    // once a target is recorded.
    std::vector<PolyphoneTarget> targets;
    // ASCII text not yet emitted. When a run is open too, this text stands before it.
    std::string literal;
    // The open run is characters [runStart, runStart + runLength); runStart means something only
    // while runLength is above zero.
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    // Each character in NFC, the form the dictionary's phrase keys have.
    std::vector<std::string> keys;
    // Buffer of keyOf, reused to save allocations; the reference keyOf returns shows other text
    // after the next call.
    std::string key;

    void flushLiteral() {
        if (literal.empty()) return;
        appendSegment(segments, Segment::Literal{literal});
        literal.clear();
    }
    // The NFC text of characters [from, from + count).
    const std::string& keyOf(std::size_t from, std::size_t count) {
        key.clear();
        for (std::size_t k = from; k < from + count; ++k) key += keys[k];
        return key;
    }
};

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)),
      customLexicon_(MandarinCustomLexicon::empty()) {
    // The member is tested because the parameter has been moved from and is null by now.
    if (!dict_) throw std::invalid_argument("MandarinG2P needs a pinyin dictionary");
}

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::move(dict), nullptr, nullptr) {
    // The delegated constructor has checked the dictionary and set an empty lexicon, which is
    // replaced here.
    customLexicon_ = std::move(customLexicon);
}

std::string MandarinG2P::normalizeText(std::string_view text) {
    const platform::text::CharacterViews characters(text);
    std::string out;
    out.reserve(text.size());
    bool previousWasSpace = false;
    for (const std::string_view character : characters) {
        const bool space = platform::text::characterIsWhitespace(character);
        if (space) {
            // Leading white space adds nothing as out is still empty, a run adds one space, and
            // the final trim takes off a trailing one: "  你，  好 " becomes "你, 好".
            if (!previousWasSpace && !out.empty()) out += ' ';
        } else if (const std::string_view ascii = asciiPunctuationFor(character); !ascii.empty()) {
            out += ascii;
        } else {
            out += character;
        }
        previousWasSpace = space;
    }
    return std::string(platform::text::trimmedWhitespaceAndNewlines(out));
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // decodeScalar moves at forward, which is why the loop has no step of its own.
        const char32_t scalar = platform::text::decodeScalar(text, at);
        if ((scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF)) return true;
    }
    return false;
}

// At each position the first rule that fits wins: punctuation or ASCII, then the custom lexicon,
// then the longest dictionary phrase, and otherwise the character joins the open run. A rule that
// emits a segment closes the run and the literal first, which keeps the segments in text order.
MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    Walk walk;
    walk.keys.reserve(chars.size());
    for (const std::string& character : chars) walk.keys.push_back(phraseKeyOf(character));
    const std::size_t count = chars.size();
    const std::size_t phraseLimit =
        static_cast<std::size_t>(std::max<std::int64_t>(dict_->maxPhraseCharCount(), 2));
    const MandarinPinyinDict::Phrases& phrases = dict_->phrases();

    std::size_t i = 0;
    while (i < count) {
        const std::string& c = chars[i];
        const bool punctuation = MandarinBopomofoMap::isAllowedPunctuation(c);
        if (punctuation || firstScalarOf(c) < 0x80) {
            // With no run open this returns at once and leaves the literal alone, so ASCII
            // characters in a row gather in one literal.
            flushHanziRun(walk, chars);
            if (punctuation) {
                walk.flushLiteral();
                appendSegment(walk.segments, Segment::Punctuation{c});
            } else {
                walk.literal += c;
            }
            ++i;
            continue;
        }
        if (const auto match = customLexicon_.longestMatch(std::span<const std::string>(chars), i)) {
            flushHanziRun(walk, chars);
            walk.flushLiteral();
            emitLexiconHit(match->tokens, walk.segments);
            // A match covers at least one character, so the walk always advances.
            i += static_cast<std::size_t>(match->length);
            continue;
        }
        bool phraseFound = false;
        if (count - i >= 2) {
            // Longest first, so a phrase wins over a shorter one that begins it. Length 1 is left
            // out: single characters go to the run, where the segmenter sees them in context and
            // polyphones are recorded.
            for (std::size_t length = std::min(count - i, phraseLimit); length >= 2; --length) {
                const auto found = phrases.find(walk.keyOf(i, length));
                if (found == phrases.end()) continue;
                flushHanziRun(walk, chars);
                walk.flushLiteral();
                appendSegment(walk.segments,
                              Segment::Pinyin{found->second, static_cast<std::int64_t>(length)});
                i += length;
                phraseFound = true;
                break;
            }
        }
        if (phraseFound) continue;
        if (walk.runLength == 0) walk.runStart = i;
        ++walk.runLength;
        ++i;
    }
    // The run flush also emits a literal standing before the run; the literal flush after it
    // serves text that ends in ASCII.
    flushHanziRun(walk, chars);
    walk.flushLiteral();
    return SegmentResult{std::move(walk.segments), std::move(walk.targets)};
}

void MandarinG2P::flushHanziRun(Walk& walk, const std::vector<std::string>& chars) const {
    if (walk.runLength == 0) return;
    // The literal was gathered before the run began. In "A二B" the B triggers this flush, which
    // emits A, then the run, and B starts a new literal.
    walk.flushLiteral();
    // Word lengths in characters; without a segmenter every character is a word.
    std::vector<std::size_t> wordLengths;
    if (jiebaHmm_) {
        std::string runText;
        for (std::size_t k = walk.runStart; k < walk.runStart + walk.runLength; ++k) runText += chars[k];
        for (const std::string& word : jiebaHmm_->segment(runText))
            wordLengths.push_back(platform::text::characterCount(word));
        // Characters the words did not cover are read one by one.
        std::size_t covered = 0;
        // With a run of 5 and words of 2 and 1 characters, covered is 3 and two words of length 1
        // are added.
        for (const std::size_t n : wordLengths) covered += n;
        if (covered < walk.runLength) wordLengths.insert(wordLengths.end(), walk.runLength - covered, 1);
    } else {
        wordLengths.assign(walk.runLength, 1);
    }
    const MandarinPinyinDict::Phrases& phrases = dict_->phrases();
    const MandarinPinyinDict::Singles& singles = dict_->singles();
    std::size_t offset = 0;
    for (std::size_t n : wordLengths) {
        // The words cover the run; a count that ran past it is cut back rather than read beyond.
        n = std::min(n, walk.runLength - offset);
        if (n == 0) continue;
        const std::size_t wordStart = walk.runStart + offset;
        if (n > 1) {
            if (const auto found = phrases.find(walk.keyOf(wordStart, n)); found != phrases.end()) {
                appendSegment(walk.segments, Segment::Pinyin{found->second, static_cast<std::int64_t>(n)});
                offset += n;
                continue;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t position = wordStart + k;
            const std::string& character = chars[position];
            // The run may hold any non-ASCII character that is not punctuation, so a letter such
            // as é also arrives here and, without a reading, becomes a literal.
            const auto readings = singles.find(static_cast<std::uint32_t>(firstScalarOf(character)));
            if (readings == singles.end() || readings->second.empty()) {
                appendSegment(walk.segments, Segment::Literal{character});
                continue;
            }
            // Recorded before the segment is appended, so the current size is the index that
            // segment is about to get.
            if (readings->second.size() >= 2)
                walk.targets.push_back(PolyphoneTarget{static_cast<std::int64_t>(walk.segments.size()),
                                                       static_cast<std::int64_t>(position)});
            // The first reading is the default, which stands unless the model names another.
            appendSegment(walk.segments, Segment::Pinyin{{readings->second.front()}, 1});
        }
        offset += n;
    }
    // Closes the run; without it the next flush would emit the same characters again.
    walk.runLength = 0;
}

// Groups neighbouring tokens of one kind: zi4 hao3 @ㄚ yi1 gives the syllables zi4 hao3, the
// literal ㄚ and the syllable yi1. Starting one kind emits the other, so at most one buffer is
// filled and the order of the two final flushes does not matter. Each clear follows a move and
// makes the buffer usable again.
void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens,
                                 std::vector<Segment>& segments) {
    std::vector<Syllable> syllables;
    std::string bopomofo;
    for (const MandarinCustomLexicon::Token& token : tokens) {
        if (token.isSyllable()) {
            if (!bopomofo.empty()) {
                appendSegment(segments, Segment::Literal{std::move(bopomofo)});
                bopomofo.clear();
            }
            syllables.push_back(token.syllableValue);
        } else {
            if (!syllables.empty()) {
                appendSegment(segments, Segment::Syllables{std::move(syllables)});
                syllables.clear();
            }
            bopomofo += token.bopomofoText;
        }
    }
    if (!syllables.empty()) appendSegment(segments, Segment::Syllables{std::move(syllables)});
    if (!bopomofo.empty()) appendSegment(segments, Segment::Literal{std::move(bopomofo)});
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    // Numbers are read out first, so the number normaliser sees the punctuation as the caller
    // wrote it.
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string> chars = platform::text::characters(normalized);
    SegmentResult result = segment(chars);

    if (g2pw_ && !result.targets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(result.targets.size());
        for (const PolyphoneTarget& target : result.targets) positions.push_back(target.charPos);
        try {
            // Asked before any segment is replaced, so a failure in this call leaves the
            // dictionary readings untouched.
            const std::map<std::int64_t, std::string> chosen = g2pw_->disambiguate(chars, positions);
            for (const PolyphoneTarget& target : result.targets) {
                const auto found = chosen.find(target.charPos);
                // A position the model gave no answer for keeps its dictionary reading.
                if (found == chosen.end()) continue;
                result.segments[static_cast<std::size_t>(target.segmentIdx)]
                    .value.emplace<Segment::BopomofoOverride>(
                        Segment::BopomofoOverride{MandarinPolyphoneCatalog::toneDigitForm(found->second)});
            }
        } catch (const std::exception& error) {
            mandarinG2PLogger().warning(fmt::format(
                "g2pW disambiguation failed ({}) — falling back to dict pick", logValue(error.what())));
        }
    }

    std::string output;
    output.reserve(normalized.size() * 2);
    std::vector<Syllable> pending;
    const auto flushPending = [&] {
        if (pending.empty()) return;
        // Erhua goes first because it removes syllables: hua1 er2 becomes a single r-coloured
        // hua1, and sandhi then judges hua1 against the syllable really spoken next, not against
        // er2.
        MandarinErhua::merge(pending);
        MandarinToneSandhi::apply(pending);
        for (const Syllable& syllable : pending) {
            if (const auto code = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
                output += *code;
            } else {
                // Only this syllable is lost; the rest of the stretch is still encoded.
                mandarinG2PLogger().warning(fmt::format("Mandarin G2P dropped untranslatable syllable '{}{}'",
                                                        logValue(syllable.base), syllable.tone));
            }
        }
        pending.clear();
    };
    // Pinyin and lexicon syllables collect in pending across segment borders, so erhua and sandhi
    // also work between neighbouring words.
    for (const Segment& segment : result.segments) {
        if (const auto* pinyin = std::get_if<Segment::Pinyin>(&segment.value)) {
            for (const std::string& reading : pinyin->readings)
                pending.push_back(MandarinPinyinNormalizer::normalize(reading));
        } else if (const auto* syllables = std::get_if<Segment::Syllables>(&segment.value)) {
            pending.insert(pending.end(), syllables->syllables.begin(), syllables->syllables.end());
        } else {
            // Any other segment ends the stretch, and the syllables before it must be written
            // before its text. Erhua and sandhi do not reach across it.
            flushPending();
            std::visit(
                [&](const auto& payload) {
                    // The lambda is instantiated for every alternative, including the two without
                    // a text member, which are handled above; the requires test lets it compile
                    // for those.
                    if constexpr (requires { payload.text; }) output += payload.text;
                },
                segment.value);
        }
    }
    // Writes the stretch that runs to the end of the text, which no later segment would flush.
    flushPending();
    // Possible with non-empty input, for instance when no syllable had a code.
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return output;
}

} // namespace murmelix
