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

} // namespace

double Font::lineHeight() const { return rounded(pointSize * kLineEm); }
double Font::ascender() const { return rounded(pointSize * kAscenderEm); }

std::string plainText(const AttributedString& s) {
    std::string out;
    for (const auto& run : s) out += run.text;
    return out;
}

namespace TextMetrics {

double width(std::string_view text, const Font& font) { return rounded(rawWidth(text, font.pointSize)); }

double width(const AttributedString& text) {
    double w = 0;
    for (const auto& run : text) w += rawWidth(run.text, run.font.pointSize);
    return rounded(w);
}

Rect inkBounds(std::string_view text, const Font& font) {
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

std::string truncatedTail(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    static const std::string ellipsis = "\u2026";
    auto clusters = text::characters(text);
    std::string out;
    double ellipsisWidth = rawWidth(ellipsis, font.pointSize);
    double used = 0;
    for (const auto& c : clusters) {
        double w = advanceEm(c) * font.pointSize;
        if (rounded(used + w + ellipsisWidth) > maxWidth) break;
        out += c;
        used += w;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + ellipsis;
}

std::string truncatedHead(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    static const std::string ellipsis = "\u2026";
    auto clusters = text::characters(text);
    double used = rawWidth(ellipsis, font.pointSize);
    std::size_t first = clusters.size();
    while (first > 0) {
        double w = advanceEm(clusters[first - 1]) * font.pointSize;
        if (rounded(used + w) > maxWidth) break;
        used += w;
        --first;
    }
    while (first < clusters.size() && clusters[first] == " ") ++first;
    std::string out = ellipsis;
    for (std::size_t i = first; i < clusters.size(); ++i) out += clusters[i];
    return out;
}

std::string truncatedMiddle(std::string_view text, const Font& font, double maxWidth) {
    if (width(text, font) <= maxWidth) return std::string(text);
    static const std::string ellipsis = "\u2026";
    auto clusters = text::characters(text);
    double room = maxWidth - rawWidth(ellipsis, font.pointSize);
    // The start takes up to half the room, the end what the start left.
    std::size_t head = 0;
    double used = 0;
    while (head < clusters.size()) {
        double w = advanceEm(clusters[head]) * font.pointSize;
        if (rounded(used + w) > room / 2) break;
        used += w;
        ++head;
    }
    std::size_t tail = clusters.size();
    while (tail > head) {
        double w = advanceEm(clusters[tail - 1]) * font.pointSize;
        if (rounded(used + w) > room) break;
        used += w;
        --tail;
    }
    std::string out;
    for (std::size_t i = 0; i < head; ++i) out += clusters[i];
    out += ellipsis;
    for (std::size_t i = tail; i < clusters.size(); ++i) out += clusters[i];
    return out;
}

std::vector<std::string> wrap(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    // Words keep their trailing spaces while measuring; a line's trailing spaces don't count. The
    // line's width is kept as it grows, summed in the order a measure of the whole line sums it.
    struct Character {
        std::string_view text;
        double em;
    };
    struct Line {
        std::string text;
        double em = 0;      // every character
        double inkedEm = 0; // up to the last that is not a space
        double widthWith(const Character& c, double size) const {
            return rounded((c.text == " " ? inkedEm : em + c.em) * size);
        }
        void add(const Character& c) {
            text += c.text;
            em += c.em;
            if (c.text != " ") inkedEm = em;
        }
    };
    const double size = font.pointSize;
    std::vector<std::string> lines;
    Line line;
    std::vector<Character> word;
    auto flushLine = [&] {
        while (!line.text.empty() && line.text.back() == ' ') line.text.pop_back();
        lines.push_back(std::move(line.text));
        line = Line{};
    };
    auto placeWord = [&] {
        if (word.empty()) return;
        Line with = line;
        for (const auto& c : word) with.add(c);
        if (rounded(with.inkedEm * size) <= maxWidth) {
            line = std::move(with);
        } else {
            if (!line.text.empty()) flushLine();
            // A word wider than a whole line is broken between characters.
            for (const auto& c : word) {
                if (!line.text.empty() && line.widthWith(c, size) > maxWidth) flushLine();
                line.add(c);
            }
        }
        word.clear();
    };
    const text::CharacterViews characters(text); // the words' views point into it
    for (std::string_view c : characters) {
        if (c == "\n" || c == "\r\n" || c == "\r") {
            placeWord();
            flushLine();
            continue;
        }
        word.push_back({c, advanceEm(c)});
        if (c == " ") placeWord();
    }
    placeWord();
    if (!line.text.empty() || lines.empty()) flushLine();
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
