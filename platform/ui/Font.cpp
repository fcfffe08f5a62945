#include "platform/ui/Font.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "platform/text/Text.hpp"

namespace platform::ui {

namespace {

constexpr double kSpaceEm = 0.25;
constexpr double kWideEm = 1.0;
constexpr double kNarrowEm = 0.55;
constexpr double kLineEm = 1.25;
constexpr double kAscenderEm = 0.95;
constexpr double kWideInkEm = 0.78;
constexpr double kWideInkBelowEm = 0.1;
constexpr double kNarrowInkEm = 0.7;

double rounded(double v) { return std::round(v * 64.0) / 64.0; }

bool isWide(std::string_view cluster) {
    bool textStyle = false;
    bool emojiStyle = false;
    std::size_t i = 0;
    char32_t first = 0;
    bool haveFirst = false;
    while (i < cluster.size()) {
        char32_t c = text::decodeScalar(cluster, i);
        if (!haveFirst) {
            first = c;
            haveFirst = true;
        }
        if (c == 0xFE0E) textStyle = true;
        if (c == 0xFE0F) emojiStyle = true;
    }
    if (textStyle) return false;
    if (emojiStyle) return true;
    auto width = u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_PRESENTATION) != 0;
}

double advanceEm(std::string_view cluster) {
    if (cluster.empty()) return 0;
    if (text::characterIsWhitespace(cluster)) return kSpaceEm;
    return isWide(cluster) ? kWideEm : kNarrowEm;
}

// The White_Space characters of ASCII: tab, the line ends, form feed and the space.
bool asciiWhitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

double rawWidth(std::string_view s, double size) {
    double em = 0;
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Each byte is a character, but for CR LF; none is wide. The sum runs in the same order
        // as the general path, so both give the same widths.
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            em += asciiWhitespace(c) ? kSpaceEm : kNarrowEm;
        }
        return em * size;
    }
    for (std::string_view c : text::CharacterViews(s)) em += advanceEm(c);
    return em * size;
}

// The advance at each boundary between the characters of the fixed model.
std::vector<double> modelAdvances(const text::CharacterViews& characters, double size) {
    std::vector<double> out{0};
    double em = 0;
    for (std::string_view c : characters) {
        em += advanceEm(c);
        out.push_back(em * size);
    }
    return out;
}

// Cuts and wraps choose their pieces by the advances inside the whole line and confirm a piece by
// measuring it on its own when it comes within this of the room: kerning at a piece's ends is all
// that tells the two apart, and it stays well under a quarter of an em.
double pieceTolerance(const Font& font) { return TextLayout::available() ? 0.25 * font.pointSize : 1.0 / 64; }

// The advances of a line's characters: the fonts' when they are there, else the fixed model's.
std::vector<double> lineAdvances(const text::CharacterViews& characters, const Font& font) {
    if (auto laid = TextLayout::boundaries(characters.text(), font.face())) return std::move(*laid);
    return modelAdvances(characters, font.pointSize);
}

const std::string& ellipsisText() {
    static const std::string ellipsis = "\u2026";
    return ellipsis;
}

} // namespace

double Font::lineHeight() const { return rounded(pointSize * kLineEm); }
double Font::ascender() const { return rounded(pointSize * kAscenderEm); }

TextLayout::Face Font::face() const {
    int css = 400;
    switch (weight) {
    case FontWeight::regular: css = 400; break;
    case FontWeight::medium: css = 500; break;
    case FontWeight::semibold: css = 600; break;
    case FontWeight::bold: css = 700; break;
    case FontWeight::ultraLight: css = 200; break;
    }
    return {pointSize, css, design == FontDesign::monospaced};
}

std::string plainText(const AttributedString& s) {
    std::string out;
    for (const auto& run : s) out += run.text;
    return out;
}

namespace TextMetrics {

double width(std::string_view text, const Font& font) {
    if (auto laid = TextLayout::measure(text, font.face())) return laid->width;
    return rounded(rawWidth(text, font.pointSize));
}

double width(const AttributedString& text) {
    double w = 0;
    if (TextLayout::available()) {
        // Each run is laid out and drawn on its own, after the one before it.
        for (const auto& run : text) w += width(run.text, run.font);
        return w;
    }
    for (const auto& run : text) w += rawWidth(run.text, run.font.pointSize);
    return rounded(w);
}

Rect inkBounds(std::string_view text, const Font& font) {
    if (auto laid = TextLayout::measure(text, font.face())) return laid->ink;
    auto clusters = text::characters(text);
    if (clusters.empty()) return {};
    bool anyWide = false;
    bool anyInk = false;
    for (const auto& c : clusters) {
        if (text::characterIsWhitespace(c)) continue;
        anyInk = true;
        anyWide = anyWide || isWide(c);
    }
    if (!anyInk) return {};
    double size = font.pointSize;
    double height = (anyWide ? kWideInkEm : kNarrowInkEm) * size;
    double below = anyWide ? kWideInkBelowEm * size : 0;
    return {0, rounded(-below), rounded(rawWidth(text, size)), rounded(height)};
}

namespace {

// Whether the characters [from, to) fit in maxWidth: by their advances inside the line when those
// decide it, else measured on their own.
bool pieceFits(const text::CharacterViews& characters, const std::vector<double>& advances, std::size_t from,
               std::size_t to, const Font& font, double maxWidth, const std::string& before = {},
               const std::string& after = {}) {
    const double extra =
        (before.empty() ? 0 : width(before, font)) + (after.empty() ? 0 : width(after, font));
    const double estimate = advances[to] - advances[from] + extra;
    const double tolerance = pieceTolerance(font);
    if (estimate <= maxWidth - tolerance) return true;
    if (estimate > maxWidth + tolerance) return false;
    return width(before + std::string(characters.slice(from, to)) + after, font) <= maxWidth;
}

} // namespace

std::string truncatedTail(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    const std::string& ellipsis = ellipsisText();
    const text::CharacterViews characters(text);
    const auto advances = lineAdvances(characters, font);
    // The longest start that fits with the ellipsis, its trailing spaces left out.
    auto kept = [&](std::size_t count) {
        while (count > 0 && characters[count - 1] == " ") --count;
        return count;
    };
    std::size_t count = 0;
    while (count < characters.size() &&
           pieceFits(characters, advances, 0, count + 1, font, maxWidth, {}, ellipsis))
        ++count;
    return std::string(characters.slice(0, kept(count))) + ellipsis;
}

std::string truncatedHead(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    const std::string& ellipsis = ellipsisText();
    const text::CharacterViews characters(text);
    const auto advances = lineAdvances(characters, font);
    const std::size_t n = characters.size();
    std::size_t first = n;
    while (first > 0 && pieceFits(characters, advances, first - 1, n, font, maxWidth, ellipsis)) --first;
    while (first < n && characters[first] == " ") ++first;
    return ellipsis + std::string(characters.slice(first, n));
}

std::string truncatedMiddle(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    const std::string& ellipsis = ellipsisText();
    const text::CharacterViews characters(text);
    const auto advances = lineAdvances(characters, font);
    const std::size_t n = characters.size();
    const double room = maxWidth - width(ellipsis, font);
    // The start takes up to half the room, the end what the start left.
    std::size_t head = 0;
    while (head < n && advances[head + 1] <= room / 2) ++head;
    std::size_t tail = n;
    while (tail > head && advances[head] + advances[n] - advances[tail - 1] <= room) --tail;
    std::string out;
    // Measured whole, the two pieces may come out a little wider: the end gives way first.
    for (;;) {
        out = std::string(characters.slice(0, head)) + ellipsis + std::string(characters.slice(tail, n));
        if (width(out, font) <= maxWidth || (head == 0 && tail == n)) break;
        if (tail < n)
            ++tail;
        else
            --head;
    }
    return out;
}

std::vector<std::string> wrap(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    // Words keep their trailing spaces while they are placed; a line's trailing spaces don't count.
    std::vector<std::string> lines;
    const text::CharacterViews all(text); // the paragraphs' views point into it
    auto isBreak = [](std::string_view c) { return c == "\n" || c == "\r\n" || c == "\r"; };
    auto wrapParagraph = [&](std::string_view paragraph) {
        const text::CharacterViews characters(paragraph);
        const auto advances = lineAdvances(characters, font);
        const std::size_t n = characters.size();
        std::size_t start = 0, end = 0, inked = 0; // the line [start, end), its ink up to `inked`
        auto flushLine = [&] {
            lines.emplace_back(characters.slice(start, inked));
            start = end = inked = end;
        };
        auto fits = [&](std::size_t to) {
            return pieceFits(characters, advances, start, to, font, maxWidth);
        };
        auto placeWord = [&](std::size_t from, std::size_t to) {
            if (from == to) return;
            std::size_t wordInk = to;
            while (wordInk > from && characters[wordInk - 1] == " ") --wordInk;
            const std::size_t withInk = wordInk > from ? wordInk : inked;
            if (withInk == start || fits(withInk)) {
                end = to;
                inked = withInk;
                return;
            }
            if (end > start) flushLine();
            // A word wider than a whole line is broken between characters.
            for (std::size_t i = from; i < to; ++i) {
                if (end > start && characters[i] != " " && !fits(i + 1)) flushLine();
                end = i + 1;
                if (characters[i] != " ") inked = end;
            }
        };
        std::size_t word = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (characters[i] == " ") {
                placeWord(word, i + 1);
                word = i + 1;
            }
        placeWord(word, n);
        if (end > start) flushLine();
    };
    // A line break ends a line even when nothing is before it; the text's end only ends what it holds.
    std::size_t paragraph = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!isBreak(all[i])) continue;
        const std::size_t before = lines.size();
        wrapParagraph(all.slice(paragraph, i));
        if (lines.size() == before) lines.emplace_back();
        paragraph = i + 1;
    }
    wrapParagraph(all.slice(paragraph, all.size()));
    if (lines.empty()) lines.emplace_back();
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) {
        std::string rest;
        for (std::size_t i = static_cast<std::size_t>(maxLines) - 1; i < lines.size(); ++i) {
            if (!rest.empty()) rest += ' ';
            rest += lines[i];
        }
        lines.resize(static_cast<std::size_t>(maxLines));
        lines.back() = truncatedTail(rest, font, maxWidth);
    }
    return lines;
}

} // namespace TextMetrics

} // namespace platform::ui
