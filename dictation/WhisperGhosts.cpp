/*
 * Cuts a recognised text into sentence-like pieces, drops the stock phrases at both ends and the
 * pieces without letters or digits, and joins the rest. The pieces are views into the input, not
 * copies: matching works on a normalised copy of a piece, while the output is built from the
 * original slices, and their positions are used to recover the line breaks between them. The input
 * must therefore outlive the whole pass. When nothing is dropped, the text is returned exactly as
 * it came.
 */
#include "dictation/WhisperGhosts.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel::WhisperGhosts {

namespace text = platform::text;

namespace {

// The nineteen characters trimmed off a segment's ends before matching.
bool isNormalFormEdge(char32_t c) {
    switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'.':
    case U',':
    case U'!':
    case U'?':
    case U'\u2026':
    case U'-':
    case U'\u2013':
    case U'\u2014':
    case U':':
    case U';':
    case U'"':
    case U'\'':
    case U'\u00AB':
    case U'\u00BB':
    case U'(':
    case U')': return true;
    default: return false;
    }
}

template <typename Trimmed> std::string_view trimmedBy(std::string_view s, Trimmed trimmed) {
    // The start values are crossed on purpose: if every character is trimmed they stay so, and the
    // result is empty. For "«ok»" the two-byte quote moves from to 2 and to ends at 4, which
    // leaves "ok".
    std::size_t from = s.size(), to = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!trimmed(text::decodeScalar(s, i))) {
            from = std::min(from, at);
            to = i;
        }
    }
    return from < to ? s.substr(from, to - from) : std::string_view();
}

bool isSentenceEnd(std::string_view ch) { return ch == "." || ch == "!" || ch == "?" || ch == "…"; }

// Lines, cut after every run of sentence-ending punctuation that white space follows; each piece
// trimmed, the empty ones dropped.
std::vector<std::string_view> segmentsOf(const text::CharacterViews& chars) {
    std::vector<std::string_view> segments;
    auto keep = [&](std::size_t from, std::size_t to) {
        const auto piece = text::trimmedWhitespaceAndNewlines(chars.slice(from, to));
        if (!piece.empty()) segments.push_back(piece);
    };
    const std::size_t n = chars.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n;) {
        const std::string_view ch = chars[i];
        std::size_t at = 0;
        // The line break belongs to neither piece; separatorBetween finds it again in the gap
        // between them.
        if (text::isNewline(text::decodeScalar(ch, at))) {
            keep(start, i);
            start = ++i;
        } else if (isSentenceEnd(ch)) {
            // The run is taken whole, so "Да?! Нет" is cut after "?!" and not between the two
            // marks.
            std::size_t end = i + 1;
            while (end < n && isSentenceEnd(chars[end])) ++end;
            if (end < n && text::characterIsWhitespace(chars[end])) {
                keep(start, end);
                start = end;
            }
            i = end;
        } else {
            ++i;
        }
    }
    keep(start, n);
    return segments;
}

// The segment as matched: its edge punctuation trimmed and each run of white space one space.
std::u16string normalForm(std::string_view segment) {
    const auto core = trimmedBy(segment, isNormalFormEdge);
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte length is enough for the
    // whole result.
    out.reserve(core.size());
    bool inSpace = false;
    for (std::size_t i = 0; i < core.size();) {
        const char32_t c = text::decodeScalar(core, i);
        if (text::isWhitespace(c)) {
            if (!inSpace) out += u' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // Characters above 0xFFFF need a surrogate pair. For 0x1F600 the high half is 0xD7C0 +
            // 0x7D = 0xD83D and the low half is 0xDC00 | 0x200 = 0xDE00. The constant 0xD7C0 is
            // 0xD800 less 0x40, which takes off the 0x10000 offset.
            out += static_cast<char16_t>(0xD7C0 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
    }
    return out;
}

// An empty normal form is no ghost: it stops the pass, and the punctuation-only step takes it.
bool isGhost(std::string_view segment, const std::vector<text::Regex>& regexes) {
    const auto form = normalForm(segment);
    if (form.empty()) return false;
    return std::any_of(regexes.begin(), regexes.end(), [&](const text::Regex& r) { return r.find(form); });
}

bool holdsLetterOrDigit(std::string_view segment) {
    for (std::size_t i = 0; i < segment.size();) {
        const char32_t c = text::decodeScalar(segment, i);
        if (text::isLetter(c) || text::isMark(c) || text::isNumber(c)) return true;
    }
    return false;
}

// What joins two kept pieces: the text's own line breaks between them, or one space.
std::string separatorBetween(std::string_view whole, std::string_view left, std::string_view right) {
    // Pointer subtraction is valid only while both pieces are views into whole, with left ending
    // before right begins.
    const auto from = static_cast<std::size_t>(left.data() + left.size() - whole.data());
    const auto to = static_cast<std::size_t>(right.data() - whole.data());
    std::string breaks;
    // Anything but line breaks in the gap is ignored, including pieces that were dropped: for
    // "a\n...\nb" with "..." gone, both breaks are kept between "a" and "b".
    for (std::size_t i = from; i < to;) {
        const std::size_t at = i;
        if (text::isNewline(text::decodeScalar(whole, i))) breaks.append(whole.substr(at, i - at));
    }
    return breaks.empty() ? std::string(" ") : breaks;
}

} // namespace

namespace detail {

std::vector<std::string> patterns() {
    // Escaped so that the dot in the site name matches a dot and not any character.
    const std::string site = text::Regex::escaped(creditSite);
    // The patterns are anchored at both ends and run against the normal form, so a phrase has to
    // be the whole piece: "Спасибо за внимание!" matches once its "!" is trimmed, while "Спасибо
    // за внимание к деталям" does not.
    return {
        R"(^субтитры (создал|создавал|создавались|сделал|делал|подготовил|подготовлены|предоставлены|by)\b.*$)",
        R"(^редактор субтитров\b.*$)",
        "^продолжение следует$",
        "^спасибо за просмотр$",
        "^спасибо за внимание$",
        "^подписывайтесь на канал$",
        "^подписывайся на канал$",
        "^ставьте лайк$",
        "^не забудьте подписаться$",
        "^thanks? (you )?for watching$",
        R"(^subtitles by\b.*$)",
        R"(^subtitles? and translation by\b.*$)",
        "^please subscribe$",
        // The credit line ends with the site ("… сообществом Amara.org"); a line may also start with it.
        "^(?:" + site + R"(\b.*|.*\b)" + site + ")$",
        R"(^www\.[a-z0-9.-]+$)",
    };
}

std::vector<text::Regex> compiled(const std::vector<std::string>& sources) {
    std::vector<text::Regex> out;
    for (const auto& source : sources)
        if (auto regex = text::Regex::compile(source, {.caseInsensitive = true}))
            out.push_back(std::move(*regex));
    return out;
}

std::string clean(std::string_view input, const std::vector<text::Regex>& regexes) {
    const text::CharacterViews chars(input);
    std::vector<std::string_view> segments = segmentsOf(chars);
    // Empty or all-white input comes back untouched, not trimmed.
    if (segments.empty()) return std::string(input);
    const std::size_t before = segments.size();

    // Trimming works inwards from both ends and stops at the first piece that is no ghost. For
    // ghost, A, ghost, B, ghost it ends with front 1 and back 4, so the phrase between A and B
    // stays, as a speaker may really have said it.
    std::size_t front = 0, back = segments.size();
    while (front < back && isGhost(segments[front], regexes)) ++front;
    while (front < back && isGhost(segments[back - 1], regexes)) --back;

    std::vector<std::string_view> kept;
    // Unlike stock phrases, punctuation-only pieces are dropped in the middle as well.
    for (std::size_t i = front; i < back; ++i)
        if (holdsLetterOrDigit(segments[i])) kept.push_back(segments[i]);
    // Rejoining would change the spacing between pieces, so a text that lost nothing is returned
    // as it was.
    if (kept.size() >= before) return std::string(input);

    qvLog("whisper: убрано фраз-призраков: {}", before - kept.size());
    std::string joined;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) joined += separatorBetween(chars.text(), kept[k - 1], kept[k]);
        joined += kept[k];
    }
    return std::string(text::trimmedWhitespaceAndNewlines(joined));
}

} // namespace detail

std::string clean(std::string_view input) {
    // Compiled on the first call and kept for the process. Initialisation of a local static is
    // thread-safe, and the list is only read afterwards.
    static const std::vector<text::Regex> regexes = detail::compiled(detail::patterns());
    return detail::clean(input, regexes);
}

} // namespace quorvel::WhisperGhosts
