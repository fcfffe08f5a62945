/*
 * Implements the UTF-8 text operations over ICU: counting and cutting characters, changing case,
 * normalizing, converting encodings and testing scalars. Byte-level decoding mostly runs through
 * one scalar reader, which turns ill-formed bytes into U+FFFD; calls that hand a whole string to
 * ICU repair it first. Splitting, case mapping and normalization try cheap paths for ASCII or
 * simple letters before loading ICU's rules, so a fast path has to give the same answer as the
 * slow one behind it. Two pieces of state outlive a call, both per thread: the break iterator and
 * the pool of scratch strings.
 */
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::text {

namespace {

// The same scalar twice, as a code point and as its three UTF-8 bytes; the two have to change
// together, since decoding uses the first and repair the second.
constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view replacementUtf8 = "\xEF\xBF\xBD";

// ICU's UTF-8 macros compare byte values, and a plain char may be signed, which would make lead
// bytes negative.
const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// True for an empty string, so callers that test this first need no separate case for empty text.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes the scalar at i and moves i past it; an ill-formed subsequence yields U+FFFD.
char32_t nextScalar(std::string_view s, std::size_t& i) {
    UChar32 c;
    // Sets c negative for an ill-formed subsequence and moves i by at least one byte either way,
    // which is what ends the callers' loops. The index must be below the size on entry.
    U8_NEXT(bytes(s), i, s.size(), c);
    return c < 0 ? replacement : static_cast<char32_t>(c);
}

// Scalars that always stand alone as a character: no combining marks, joiners, emoji or Hangul. Most
// Russian and English text is made of them only, and skips the break rules.
bool standsAlone(char32_t c) {
    // CR is left out because CR LF forms one character. The gap at U+0483-U+0489 skips the
    // Cyrillic combining marks, and starting at U+2010 keeps out the joiner U+200D. A range added
    // here must hold nothing that can attach to a neighbour.
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || (c >= 0xA0 && c <= 0xFF) ||
           (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x4FF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2030 && c <= 0x205E) || (c >= 0x20A0 && c <= 0x20BF) || c == 0x2116;
}

bool allStandAlone(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        U8_NEXT(bytes(s), i, s.size(), c);
        // One scalar outside the set rejects the whole string, because a mark or joiner also
        // changes where the scalar before it ends.
        if (c < 0 || !standsAlone(static_cast<char32_t>(c))) return false;
    }
    return true;
}

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

void appendUtf8(std::string& out, char32_t c) {
    // U8_APPEND_UNSAFE below does no checking of its own, so surrogates and values past U+10FFFF
    // have to be replaced before it.
    if (!isScalarValue(c)) c = replacement;
    char buffer[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    out.append(buffer, length);
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // A scalar past U+FFFF becomes a surrogate pair: U+1F600 is written as D83D DE00.
        out.push_back(static_cast<char16_t>(U16_LEAD(c)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
}

// The input as well-formed UTF-8: a view of it when it already is, otherwise of its repair.
class WellFormed {
  public:
    // Well-formed input is not copied, so the caller's bytes must outlive this object. The
    // repaired case views the member string instead.
    explicit WellFormed(std::string_view s) : view_(s) {
        if (!isValidUtf8(s)) {
            owned_ = repairedUtf8(s);
            view_ = owned_;
        }
    }
    // After a repair the view points into this object's own string; a copied view would still
    // point into the source object.
    WellFormed(const WellFormed&) = delete;
    WellFormed& operator=(const WellFormed&) = delete;

    std::string_view view() const { return view_; }
    icu::StringPiece piece() const { return {view_.data(), static_cast<std::int32_t>(view_.size())}; }

  private:
    std::string owned_;
    std::string_view view_;
};

// Creating a break iterator loads rules; each thread keeps one.
icu::BreakIterator* characterBreaks() {
    // Setting a text changes the iterator, so threads cannot share one. A failed creation leaves
    // null for the rest of the thread's life, and splitCharacters then falls back to scalars.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Hands `push` the byte offsets where characters begin, followed by the end offset; only 0 for an
// empty string.
template <class Push> void splitCharacters(std::string_view s, Push&& push) {
    // The leading 0 means there is one more boundary than there are characters.
    // CharacterViews::size() subtracts it, and gives 0 for empty text because of it.
    push(0);
    if (s.empty()) return;
    if (isAscii(s)) {
        // In ASCII the only cluster longer than a byte is CR LF.
        for (std::size_t i = 1; i < s.size(); ++i)
            if (!(s[i - 1] == '\r' && s[i] == '\n')) push(i);
        // The loop stops before the end offset, so it is added here. For "a\r\nb" the pushes are
        // 0, 1, 3 and 4, which makes three characters.
        push(s.size());
        return;
    }
    // Pushing after each decoded scalar makes the last push the end offset: "Да" gives 0, 2, 4.
    if (allStandAlone(s)) {
        for (std::size_t i = 0; i < s.size();) {
            nextScalar(s, i);
            push(i);
        }
        return;
    }
    icu::BreakIterator* iterator = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    // A UText opened over UTF-8 has byte offsets as its native index, so the iterator's positions
    // can be pushed without conversion.
    utext_openUTF8(&text, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (iterator != nullptr && U_SUCCESS(status)) iterator->setText(&text, status);
    if (iterator != nullptr && U_SUCCESS(status)) {
        // After setText the iterator stands at 0, which is already pushed. The end of the text is
        // the last boundary returned before DONE, so it needs no extra push.
        for (std::int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next())
            push(static_cast<std::size_t>(at));
    } else {
        // Without break rules, fall back to one character per scalar.
        for (std::size_t i = 0; i < s.size();) {
            nextScalar(s, i);
            push(i);
        }
    }
    utext_close(&text);
}

// Needs a non-empty cluster, since decoding reads the byte at 0; the characterIs... functions test
// for that first.
char32_t firstScalar(std::string_view cluster) {
    std::size_t i = 0;
    return nextScalar(cluster, i);
}

bool inCategories(char32_t c, std::uint32_t mask) {
    // The general category becomes a single bit, so one lookup can test several categories at
    // once, as isAlphanumeric does with letters and numbers. The range test comes before the cast,
    // which could turn a large value negative.
    return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

bool hasProperty(char32_t c, UProperty property) {
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), property);
}

bool inScript(char32_t c, UScriptCode script) {
    if (c > 0x10FFFF) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The script lookup stands left of && so that status is set before it is read.
    return uscript_getScript(static_cast<UChar32>(c), &status) == script && U_SUCCESS(status);
}

enum class Case { lower, upper };

// ASCII and basic Cyrillic (U+0400-U+045F) map one to one; anything else goes to the full rules.
bool simpleCaseMap(std::string_view s, Case target, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = nextScalar(s, i);
        if (c < 0x80) {
            if (target == Case::lower && c >= 'A' && c <= 'Z') c += 32;
            if (target == Case::upper && c >= 'a' && c <= 'z') c -= 32;
        } else if (c >= 0x400 && c <= 0x45F) {
            // The capitals sit at two distances from their small letters. U+0400-U+040F are 0x50
            // away, so "Ё" U+0401 becomes U+0451; U+0410-U+042F are 0x20 away, so "Д" U+0414
            // becomes U+0434. Upper case reverses both steps.
            if (target == Case::lower && c <= 0x40F)
                c += 0x50;
            else if (target == Case::lower && c <= 0x42F)
                c += 0x20;
            else if (target == Case::upper && c >= 0x450)
                c -= 0x50;
            else if (target == Case::upper && c >= 0x430)
                c -= 0x20;
        } else if (c == 0xB5 || (!(c >= 0xA0 && c <= 0xBF) && !(c >= 0x2010 && c <= 0x205E))) {
            // "é" stops here, as does "µ", whose capital U+039C lies outside this table. What was
            // mapped so far stays in `out`, so the caller must discard it.
            return false; // caseless punctuation passes; letters of other blocks do not
        }
        appendUtf8(out, c);
    }
    return true;
}

// `out` must not hold `s`.
void mapCase(std::string_view s, Case target, std::string& out) {
    WellFormed text(s);
    // ASCII maps byte for byte, so the result has the input's length and `out` allocates only when
    // its capacity is too small.
    if (isAscii(text.view())) {
        out.assign(text.view());
        for (char& c : out) {
            if (target == Case::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (target == Case::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return;
    }
    if (simpleCaseMap(text.view(), target, out)) return;
    // The sink appends, and simpleCaseMap may have left a mapped beginning behind; without this
    // the start of the text would appear twice.
    out.clear();
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.view().size()));
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale; a null locale would mean the process's default one.
    if (target == Case::lower)
        icu::CaseMap::utf8ToLower("", 0, text.piece(), sink, nullptr, status);
    else
        icu::CaseMap::utf8ToUpper("", 0, text.piece(), sink, nullptr, status);
    // On failure the caller gets the repaired text with its case unchanged, in place of any
    // partial output.
    if (U_FAILURE(status)) out.assign(text.view());
}

std::string mapCase(std::string_view s, Case target) {
    std::string result;
    mapCase(s, target, result);
    return result;
}

enum class Form { composed, decomposed, compatibilityComposed, compatibilityDecomposed };

// The instances belong to ICU and must not be deleted. The return after the switch covers a value
// that is none of the enumerators.
const icu::Normalizer2* normalizerOf(Form form, UErrorCode& status) {
    switch (form) {
    case Form::composed: return icu::Normalizer2::getNFCInstance(status);
    case Form::decomposed: return icu::Normalizer2::getNFDInstance(status);
    case Form::compatibilityComposed: return icu::Normalizer2::getNFKCInstance(status);
    case Form::compatibilityDecomposed: return icu::Normalizer2::getNFKDInstance(status);
    }
    return icu::Normalizer2::getNFCInstance(status);
}

std::string normalize(std::string_view s, Form form) {
    WellFormed text(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = normalizerOf(form, status);
    // The status test comes before any use of the normalizer. ASCII text is the same in the four
    // forms, so it is returned directly.
    if (U_FAILURE(status) || isAscii(text.view())) return std::string(text.view());
    std::string result;
    icu::StringByteSink<std::string> sink(&result, static_cast<std::int32_t>(text.view().size()));
    normalizer->normalizeUTF8(0, text.piece(), sink, nullptr, status);
    // Any partial output is dropped in favour of the repaired, unnormalized text.
    if (U_FAILURE(status)) return std::string(text.view());
    return result;
}

} // namespace

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        U8_NEXT(bytes(s), i, s.size(), c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairedUtf8(std::string_view s) {
    std::string result;
    result.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Remembering the start lets well-formed bytes be copied unchanged. In "a\xE2\x82"
        // followed by "b", the cut-off pair E2 82 is one subsequence and becomes one U+FFFD. The
        // result can outgrow the reserved size, as one bad byte turns into three.
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(bytes(s), i, s.size(), c);
        if (c < 0)
            result.append(replacementUtf8);
        else
            result.append(s.substr(start, i - start));
    }
    return result;
}

std::size_t characterCount(std::string_view s) {
    if (isAscii(s)) {
        // Starts from one character per byte and takes one off for each CR LF, so "a\r\nb" goes
        // from 4 to 3 without storing boundaries.
        std::size_t count = s.size();
        for (std::size_t i = 1; i < s.size(); ++i)
            if (s[i - 1] == '\r' && s[i] == '\n') --count;
        return count;
    }
    return CharacterViews(s).size();
}

std::size_t characterCountUpTo(std::string_view s, std::size_t limit) {
    // A prefix's boundaries are the text's own (each depends only on what comes before it), so a
    // prefix never holds more characters than the whole: widen it until it settles the answer.
    for (std::size_t bytes = std::max<std::size_t>(limit * 4, 16);; bytes *= 2) {
        // Reached at the latest when doubling passes the text's length. It also guarantees that
        // s[end] below is inside the text. With a limit of 3 the first window is 16 bytes, which
        // settles plain Latin text at once.
        if (bytes >= s.size()) return std::min(characterCount(s), limit);
        // Backs off from a continuation byte, because a scalar cut in half would be decoded as
        // U+FFFD and could add a character the text does not have.
        std::size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end; // whole scalars only
        if (characterCount(s.substr(0, end)) >= limit) return limit;
    }
}

CharacterViews::CharacterViews(std::string_view s) : text_(s) {
    if (!isValidUtf8(s)) {
        owned_ = repairedUtf8(s);
        text_ = owned_;
    }
    // Runs after text_ has its final value, since the offsets index the repaired text when there
    // is one.
    splitCharacters(text_, [this](std::size_t offset) { push(offset); });
}

// The array takes the first 33 boundaries, enough for 32 characters and the end; the 34th goes to
// more_[0], which at(33) reads. Array slots from pushed_ on are never set, so they must not be
// read.
void CharacterViews::push(std::size_t offset) {
    if (pushed_ < inlineBoundaries)
        fixed_[pushed_] = offset;
    else
        more_.push_back(offset);
    ++pushed_;
}

namespace {
constexpr std::size_t scratchKept = 16;
std::vector<std::string>& scratchPool() {
    thread_local std::vector<std::string> pool = [] {
        std::vector<std::string> v;
        // Reserving the full limit up front means the push in ~ScratchString never reallocates,
        // and so cannot throw from a destructor.
        v.reserve(scratchKept);
        return v;
    }();
    return pool;
}
} // namespace

ScratchString::ScratchString() {
    auto& pool = scratchPool();
    if (pool.empty()) return;
    // Taking the buffer out of the pool is what gives nested live strings separate storage. The
    // emptied slot is popped next, and clear() drops the previous user's text while the capacity
    // normally stays.
    s_ = std::move(pool.back());
    pool.pop_back();
    s_.clear();
}

ScratchString::~ScratchString() {
    auto& pool = scratchPool();
    // The storage goes to the pool of the thread that runs the destructor. Once 16 are kept, a
    // further buffer is simply freed.
    if (pool.size() < scratchKept) pool.push_back(std::move(s_));
}

std::vector<std::string> characters(std::string_view s) {
    CharacterViews views(s);
    std::vector<std::string> result;
    result.reserve(views.size());
    // Copies are needed because the views may point into a repair that `views` owns and that ends
    // with this function.
    for (std::string_view c : views) result.emplace_back(c);
    return result;
}

std::string prefixCharacters(std::string_view s, std::size_t n) {
    CharacterViews views(s);
    // The string is built while `views` is still alive. Clamping n keeps slice() within the stored
    // boundaries.
    return std::string(views.slice(0, std::min(n, views.size())));
}

std::string suffixCharacters(std::string_view s, std::size_t n) {
    CharacterViews views(s);
    std::size_t count = views.size();
    // Clamping before the subtraction prevents wrap-around: with 3 characters and n of 5 the slice
    // is [0, 3).
    return std::string(views.slice(count - std::min(n, count), count));
}

char32_t decodeScalar(std::string_view s, std::size_t& i) { return nextScalar(s, i); }

std::size_t utf16Count(std::string_view s) {
    std::size_t count = 0;
    // Gives the length toUtf16 would produce: two units past U+FFFF, one otherwise, with an
    // ill-formed subsequence counting as the single unit U+FFFD.
    for (std::size_t i = 0; i < s.size();) count += nextScalar(s, i) > 0xFFFF ? 2 : 1;
    return count;
}

std::u16string toUtf16(std::string_view s) {
    std::u16string result;
    // An upper bound, since no sequence yields more units than it has bytes: four bytes give two
    // units, shorter ones give one.
    result.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) appendUtf16(result, nextScalar(s, i));
    return result;
}

std::string fromUtf16(std::u16string_view s) {
    std::string result;
    // A starting size rather than a bound, as a single UTF-16 unit can need three bytes.
    result.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        U16_NEXT(s.data(), i, s.size(), c);
        appendUtf8(result, static_cast<char32_t>(c)); // a lone surrogate becomes U+FFFD here
    }
    return result;
}

std::u32string toUtf32(std::string_view s) {
    std::u32string result;
    result.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) result.push_back(nextScalar(s, i));
    return result;
}

std::string fromUtf32(std::u32string_view s) {
    std::string result;
    result.reserve(s.size());
    for (char32_t c : s) appendUtf8(result, c);
    return result;
}

std::string lowercased(std::string_view s) { return mapCase(s, Case::lower); }
std::string uppercased(std::string_view s) { return mapCase(s, Case::upper); }
void lowercased(std::string_view s, std::string& out) {
    // std::less orders pointers into unrelated buffers, where a plain < has no specified result.
    std::less<const char*> before;
    // Tests whether `s` starts inside the buffer of `out`, as a view of that same string would.
    // Mapping in place would clear or overwrite the input while it is being read, so that case
    // builds a separate string first.
    bool overlaps =
        !s.empty() && !before(s.data(), out.data()) && before(s.data(), out.data() + out.capacity());
    if (overlaps)
        out = mapCase(s, Case::lower);
    else
        mapCase(s, Case::lower, out);
}

bool isLetter(char32_t c) { return inCategories(c, U_GC_L_MASK); }
bool isUppercase(char32_t c) { return hasProperty(c, UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return hasProperty(c, UCHAR_LOWERCASE); }
bool isNumber(char32_t c) { return inCategories(c, U_GC_N_MASK); }
bool isDecimalDigit(char32_t c) { return inCategories(c, U_GC_ND_MASK); }
bool isWhitespace(char32_t c) { return hasProperty(c, UCHAR_WHITE_SPACE); }
bool isPunctuation(char32_t c) { return inCategories(c, U_GC_P_MASK); }
bool isSymbol(char32_t c) { return inCategories(c, U_GC_S_MASK); }
bool isAlphanumeric(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_N_MASK); }
bool isAlphabetic(char32_t c) { return hasProperty(c, UCHAR_ALPHABETIC); }
bool hasNumericType(char32_t c) {
    return c <= 0x10FFFF && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
std::optional<double> numericValue(char32_t c) {
    if (c > 0x10FFFF) return std::nullopt;
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    // ICU signals "no value" with a special constant, which must not reach the caller as a number;
    // an exact comparison is right for it.
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    return value;
}
bool isMark(char32_t c) { return inCategories(c, U_GC_M_MASK); }

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

namespace {

template <class Trimmed> std::string_view trimmedWhere(std::string_view s, Trimmed trimmed) {
    // One forward pass keeps the start of the first scalar to stay and the end of the last one, so
    // inner blanks survive: " a b " ends with from 1 and to 4, giving "a b". If nothing stays,
    // from remains at the size and to at 0, and the result is an empty view.
    std::size_t from = s.size(), to = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!trimmed(decodeScalar(s, i))) {
            from = std::min(from, at);
            to = i;
        }
    }
    return from < to ? s.substr(from, to - from) : std::string_view();
}

} // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view s) {
    return trimmedWhere(s, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

std::string_view trimmedTabsAndSpaces(std::string_view s) {
    // White_Space less the line breaks is the tab and Zs.
    return trimmedWhere(s, [](char32_t c) { return isWhitespace(c) && !isNewline(c); });
}

bool isCyrillic(char32_t c) { return inScript(c, USCRIPT_CYRILLIC); }
bool isLatin(char32_t c) { return inScript(c, USCRIPT_LATIN); }

bool hasCyrillic(std::string_view s) {
    // U+0400...U+04FF is a lead byte D0-D3 and one continuation byte; such a lead never belongs to
    // another sequence, so the pair alone tells.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        // D0 80 is U+0400 and D3 BF is U+04FF, so the lead range covers the block exactly. The
        // loop condition adds to i instead of subtracting from the size, which would wrap for
        // empty text.
        auto lead = static_cast<unsigned char>(s[i]), next = static_cast<unsigned char>(s[i + 1]);
        if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;
    }
    return false;
}

bool characterIsLetter(std::string_view cluster) {
    return !cluster.empty() && isLetter(firstScalar(cluster));
}
bool characterIsNumber(std::string_view cluster) {
    return !cluster.empty() && isNumber(firstScalar(cluster));
}
bool characterIsWhitespace(std::string_view cluster) {
    return !cluster.empty() && isWhitespace(firstScalar(cluster));
}
bool characterIsPunctuation(std::string_view cluster) {
    return !cluster.empty() && isPunctuation(firstScalar(cluster));
}
bool characterIsUppercase(std::string_view cluster) {
    return !cluster.empty() && isUppercase(firstScalar(cluster));
}
bool characterIsLowercase(std::string_view cluster) {
    return !cluster.empty() && isLowercase(firstScalar(cluster));
}

std::string nfc(std::string_view s) { return normalize(s, Form::composed); }
bool isNfc(std::string_view s) {
    // ICU is handed the original bytes here, not a repair, so malformed text has to be turned away
    // first.
    if (!isValidUtf8(s)) return false;
    if (isAscii(s)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    const bool normalized =
        normalizer->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())), status);
    return U_SUCCESS(status) && normalized;
}
std::string nfd(std::string_view s) { return normalize(s, Form::decomposed); }
std::string nfkc(std::string_view s) { return normalize(s, Form::compatibilityComposed); }
std::string nfkd(std::string_view s) { return normalize(s, Form::compatibilityDecomposed); }

std::string diacriticFolded(std::string_view s) {
    // Decomposing splits off the marks and also repairs the bytes: "й" U+0439 becomes U+0438 +
    // U+0306, of which the loop keeps U+0438.
    const std::string decomposed = nfd(s);
    if (isAscii(decomposed)) return decomposed;
    std::string kept;
    kept.reserve(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size();) {
        const std::size_t start = i;
        const char32_t c = decodeScalar(decomposed, i);
        if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK)
            kept.append(decomposed, start, i - start);
    }
    // Composing again rejoins what decomposition split but the loop kept, such as the parts of a
    // Hangul syllable.
    return nfc(kept);
}

bool isControlOrFormat(char32_t c) {
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Different ASCII strings cannot be equivalent, as decomposition leaves ASCII alone. Both
    // sides must be ASCII for this shortcut: the Kelvin sign U+212A decomposes to "K" and so
    // equals it.
    if (isAscii(a) && isAscii(b)) return false;
    return nfd(a) == nfd(b);
}

} // namespace platform::text
