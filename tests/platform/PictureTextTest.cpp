// Text in pictures: a line is laid out by Pango in the private fonts alike for measuring and for
// drawing, so the drawn ink lies where TextMetrics says; emoji come in colour and a symbol with an
// icon draws the icon, not the framed initial that stands in for one without.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/FontConfiguration.hpp"
#include "platform/ui/SymbolIcons.hpp"
#include "platform/ui/TextLayout.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using ui::Font;
using ui::FontWeight;

// Pixels per point. Positions in points are multiplied by this before they are compared with pixel
// columns, so a line that starts 6 points in has its origin at column 12.
constexpr double kPictureScale = 2;

// The checks compare real glyph shapes and advances, so they mean nothing without the font files.
// A fatal failure in SetUp keeps GoogleTest from running the test body, and the run then shows
// what is missing instead of a row of odd widths.
class PictureTextTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string missing;
        // All the missing files are gathered before the assertion, so that one failed run names
        // every one of them.
        for (const auto& file : ui::FontConfiguration::missingFiles())
            missing += ui::FontConfiguration::describeMissing(file) + "\n";
        ASSERT_TRUE(missing.empty()) << missing << "scripts/bootstrap installs the fonts";
        ASSERT_TRUE(ui::TextLayout::available());
    }
};

// Shifts of 16, 8 and 0 give red, green and blue; the mask drops what lies above. For 0xFF102030 a
// shift of 16 leaves 0xFF10, and the mask leaves 0x10. The alpha byte is not looked at by the
// helpers below.
std::uint32_t pictureChannel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
// A pixel that is not the white background.
bool pictureInked(std::uint32_t argb) {
    // One channel at 254 is enough, so the faint smoothed edge of a glyph counts as ink too.
    return pictureChannel(argb, 16) < 255 || pictureChannel(argb, 8) < 255 || pictureChannel(argb, 0) < 255;
}
// A pixel whose channels stand apart: colour, not a shade of grey.
bool pictureColoured(std::uint32_t argb) {
    const int r = static_cast<int>(pictureChannel(argb, 16)), g = static_cast<int>(pictureChannel(argb, 8)),
              b = static_cast<int>(pictureChannel(argb, 0));
    // A grey has a spread of 0. Channels of 200, 150 and 139 are 61 apart and count as colour; 90,
    // 60 and 30 are exactly 60 apart and do not.
    return std::max({r, g, b}) - std::min({r, g, b}) > 60;
}

// The columns [first, last] that hold ink; {-1, -1} for none.
std::pair<int, int> pictureInkColumns(const ui::Bitmap::Pixels& p) {
    // The columns are visited from left to right, so first is set once and last is overwritten by
    // each later column with ink. Both are pixel columns, not points, and last is itself inked
    // rather than one past the end.
    int first = -1, last = -1;
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            if (pictureInked(p.argb[static_cast<std::size_t>(y * p.width + x)])) {
                if (first < 0) first = x;
                last = x;
                // One inked pixel settles the column; the rows below it can't change the answer.
                break;
            }
    return {first, last};
}

// A line drawn in black on white from the origin of its baseline, with room around it.
constexpr double kPictureMargin = 6;
// The picture is sized from the measured width, so ink that strays more than the margin beyond the
// measure is cut off at the edge. A larger error in measuring therefore shows as a wrong last
// column, not as a wider picture.
ui::Bitmap::Pixels pictureLine(const std::string& text, const Font& font,
                               ui::Color color = ui::Color::black()) {
    const double width = ui::TextMetrics::width(text, font) + 2 * kPictureMargin;
    const double height = font.lineHeight() + 2 * kPictureMargin;
    auto pixels = ui::Bitmap::renderPixels(
        {width, height}, kPictureScale,
        [&](ui::Canvas& canvas) {
            // The origin is the baseline's start. With a line height of 16 and an ascender of 12,
            // for example, it lies at 6 + 16 - 12 = 10 points.
            canvas.drawText(text, font, color,
                            {kPictureMargin, kPictureMargin + font.lineHeight() - font.ascender()});
        },
        ui::Color::white(1));
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. After a failure the caller goes on with empty pixels.
    EXPECT_TRUE(pixels.has_value());
    return pixels ? *pixels : ui::Bitmap::Pixels{};
}

// There is no margin here: the symbol is given the whole square. A side of 16 points makes a
// picture of 32 by 32 pixels, and two symbols drawn with the same side can be compared pixel by
// pixel.
ui::Bitmap::Pixels pictureSymbol(const std::string& name, double side) {
    auto pixels = ui::Bitmap::renderPixels(
        {side, side}, kPictureScale,
        [&](ui::Canvas& canvas) {
            canvas.drawSymbol(name, {0, 0, side, side}, ui::Color::black());
        },
        ui::Color::white(1));
    EXPECT_TRUE(pixels.has_value());
    return pixels ? *pixels : ui::Bitmap::Pixels{};
}

// Ties two independent results together: the bounds that TextMetrics reports in points, and the
// columns that the drawn line really inks. The cases mix scripts, weights, fixed digits and emoji,
// so that a line drawn with another font or layout than it was measured with shows up as shifted
// edges.
TEST_F(PictureTextTest, DrawnInkLiesWhereTheLineIsMeasured) {
    struct Case {
        const char* text;
        Font font;
    } cases[] = {
        {"Launch at login", Font::system(13)},
        {"Запускать при входе в систему", Font::system(13)},
        {"Unjinxed none yet · переключено 12 раз", Font::system(11)},
        {"Stay still while you are silent", Font::system(12, FontWeight::medium)},
        {"Light System Dark", Font::system(13, FontWeight::semibold)},
        {"General", Font::boldSystem(22)},
        {"!sig → Best regards, Anna", Font::monospacedSystem(12)},
        {"0:07 / 12:45", Font::monospacedDigitSystem(11)},
        {"Unjinxed none yet 🥚 · dictated 🎙 🌐", Font::system(11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The bounds are relative to the line's origin, so x may be a little below zero where a
        // glyph leans out to the left. The margin is added only when they are compared with the
        // picture.
        const ui::Rect ink = ui::TextMetrics::inkBounds(c.text, c.font);
        const double width = ui::TextMetrics::width(c.text, c.font);
        ASSERT_GT(ink.width, 0);
        // The ink lies inside the line's advance, give or take a side bearing.
        EXPECT_GE(ink.x, -0.1 * c.font.pointSize);
        EXPECT_LE(ink.maxX(), width + 0.1 * c.font.pointSize);
        const auto [first, last] = pictureInkColumns(pictureLine(c.text, c.font));
        ASSERT_GE(first, 0) << "nothing was drawn";
        // The first and last inked columns are those the measured ink's edges fall in.
        EXPECT_NEAR(first, std::floor((kPictureMargin + ink.x) * kPictureScale), 1.0);
        // The right edge is exclusive, hence the ceiling less one. Ink from 0.8 to 40.3 points
        // gives floor(6.8 * 2) = 13 for the first column and ceil(46.3 * 2) - 1 = 92 for the last.
        // The tolerance of one column allows for smoothing at the edges.
        EXPECT_NEAR(last, std::ceil((kPictureMargin + ink.maxX()) * kPictureScale) - 1, 1.0);
    }
}

TEST_F(PictureTextTest, WidthsFollowTheGlyphsNotACharacterCount) {
    // Equal character counts, unequal glyphs: a fixed advance would make each pair equal.
    const Font f = Font::system(13);
    EXPECT_LT(ui::TextMetrics::width("iiiii", f), ui::TextMetrics::width("WWWWW", f) / 2);
    EXPECT_NE(ui::TextMetrics::width("Light", f), ui::TextMetrics::width("Dark!", f));
    // Bold glyphs are wider; the monospaced design gives every character one advance.
    EXPECT_GT(ui::TextMetrics::width("Settings", Font::boldSystem(13)),
              ui::TextMetrics::width("Settings", f));
    EXPECT_DOUBLE_EQ(ui::TextMetrics::width("iiiii", Font::monospacedSystem(13)),
                     ui::TextMetrics::width("WWWWW", Font::monospacedSystem(13)));
    // A line of several runs is as wide as its runs drawn one after another.
    const ui::AttributedString runs = {{"Fix ", f}, {"the layout", Font::boldSystem(13)}};
    // Equality is asked for, not nearness, so nothing may be added or rounded off where one run
    // meets the next.
    EXPECT_DOUBLE_EQ(ui::TextMetrics::width(runs),
                     ui::TextMetrics::width("Fix ", f) +
                         ui::TextMetrics::width("the layout", Font::boldSystem(13)));
}

TEST_F(PictureTextTest, CutsAndWrapsStayWithinTheirWidthMeasuredWhole) {
    // Pairs such as AV and WA are commonly kerned, so widths of parts added up can differ from the
    // width of the whole. The Cyrillic half has two bytes to a letter, so a cut must count
    // characters and not bytes.
    const std::string text = "Typed AVA, WAVE and Tomorrow: the layout switches back after a pause; "
                             "Раскладка переключается обратно после паузы";
    const Font fonts[] = {Font::system(13), Font::system(11), Font::boldSystem(15),
                          Font::monospacedSystem(12)};
    for (const Font& font : fonts)
        for (double room : {41.0, 87.5, 120.0, 163.25, 240.0}) {
            SCOPED_TRACE(testing::Message() << font.pointSize << " pt in " << room);
            for (const auto& cut : {ui::TextMetrics::truncatedTail(text, font, room),
                                    ui::TextMetrics::truncatedHead(text, font, room),
                                    ui::TextMetrics::truncatedMiddle(text, font, room)}) {
                EXPECT_LE(ui::TextMetrics::width(cut, font), room) << cut;
                // An ellipsis is expected in every cut because even the widest room, 240 points,
                // is too narrow for this text in each of the fonts. A room that held the whole
                // text would need its own case.
                EXPECT_NE(cut.find("\u2026"), std::string::npos) << cut;
            }
            const auto lines = ui::TextMetrics::wrap(text, font, room);
            std::string joined;
            for (const auto& line : lines) {
                EXPECT_LE(ui::TextMetrics::width(line, font), room) << line;
                // Puts back the one space that a break at a space takes away.
                joined += (joined.empty() ? "" : " ") + line;
            }
            // Spaces are taken out of both sides, since a word wider than the room is broken
            // inside, and joining its pieces puts a space where the text has none.
            std::string words = text, kept = joined;
            std::erase(words, ' ');
            std::erase(kept, ' ');
            EXPECT_EQ(kept, words) << "no character is lost";
            bool everyWordFits = true;
            for (std::size_t at = 0; at < text.size();) {
                // The last word has no space after it: find then gives npos, which min turns into
                // the text's size. For "ab cd" the words end at 2 and 5, and the next start, 6,
                // ends the loop.
                const std::size_t end = std::min(text.find(' ', at), text.size());
                everyWordFits =
                    everyWordFits && ui::TextMetrics::width(text.substr(at, end - at), font) <= room;
                at = end + 1;
            }
            // In a room too narrow for some word the joined lines hold extra spaces, so the exact
            // checks below apply only to the other rooms.
            if (!everyWordFits) continue;
            EXPECT_EQ(joined, text) << "a room that holds every word breaks only at spaces";
            // Each line is as full as it can be: the next line's first word would not have fitted.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                // A line of a single word has no space; find gives npos and substr takes the whole
                // line.
                const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
                EXPECT_GT(ui::TextMetrics::width(lines[i] + " " + next, font), room) << lines[i];
            }
        }
}

TEST_F(PictureTextTest, EmojiAreDrawnInColour) {
    for (const char* emoji : {"🥚", "🎙", "🌐", "❤️"}) {
        const auto pixels = pictureLine(emoji, Font::system(26));
        // At 26 points and two pixels a point an emoji is roughly 50 pixels across, so 100
        // coloured pixels are a small share of it, yet more than stray edges would give.
        const auto colouredPixels = std::count_if(pixels.argb.begin(), pixels.argb.end(), pictureColoured);
        EXPECT_GT(colouredPixels, 100) << emoji << " is drawn without colour, or not at all";
    }
    // Plain text in black stays grey.
    const auto text = pictureLine("Quorvel", Font::system(26));
    // This also guards the measure itself: smoothing that tinted the edges of black glyphs
    // strongly enough would make the emoji check pass without any emoji.
    EXPECT_EQ(std::count_if(text.argb.begin(), text.argb.end(), pictureColoured), 0);
}

// Draws each symbol of the table beside the framed letter that an unknown name with the same
// initial gets. If an icon's glyph were not found and the frame came instead, the two pictures
// would match.
TEST_F(PictureTextTest, MappedSymbolsDrawTheirIconsAndTheOthersAreNamed) {
    constexpr double side = 16;
    for (const auto& icon : ui::SymbolIcons::table()) {
        SCOPED_TRACE(std::string(icon.symbol));
        const auto drawn = pictureSymbol(std::string(icon.symbol), side);
        // A name without an entry and the same initial draws the framed letter.
        const auto framed = pictureSymbol(std::string(icon.symbol.substr(0, 1)) + "-without-an-entry", side);
        const auto ink = std::count_if(drawn.argb.begin(), drawn.argb.end(), pictureInked);
        EXPECT_GT(ink, 20) << "the icon has no ink";
        std::size_t differing = 0;
        for (std::size_t i = 0; i < drawn.argb.size(); ++i)
            if (pictureInked(drawn.argb[i]) != pictureInked(framed.argb[i])) ++differing;
        // Both pictures have 32 * 32 = 1024 pixels, so more than 128 must be inked in one and
        // blank in the other.
        EXPECT_GT(differing, drawn.argb.size() / 8) << "the icon looks like the framed initial";
    }
    // Each initial appears once and in alphabetical order, however many icons share it. A name
    // from the table itself must not appear here. An icon with a new initial needs its line added
    // to this list.
    EXPECT_EQ(ui::SymbolIcons::takeUnmapped(),
              (std::vector<std::string>{
                  "a-without-an-entry", "c-without-an-entry", "d-without-an-entry", "e-without-an-entry",
                  "f-without-an-entry", "g-without-an-entry", "i-without-an-entry", "k-without-an-entry",
                  "l-without-an-entry", "m-without-an-entry", "n-without-an-entry", "p-without-an-entry",
                  "s-without-an-entry", "t-without-an-entry", "w-without-an-entry", "x-without-an-entry"}));
    EXPECT_TRUE(ui::SymbolIcons::takeUnmapped().empty()) << "taking the names clears them";
}

// The icon font's package names its icons' code points in scss/_variables.scss; the table agrees.
TEST_F(PictureTextTest, TheSymbolTableUsesThePackagesCodePoints) {
    const fs::path names = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";
    std::ifstream in(names);
    ASSERT_TRUE(in) << names << " is missing (Debian package fonts-material-design-icons-iconfont)";
    std::stringstream all;
    all << in.rdbuf();
    const std::string scss = all.str();
    std::map<std::string, char32_t> codePoints;
    // Matches entries of the form "home": e88a, with the comma, and captures the name and the
    // hexadecimal digits. The raw string has its own delimiter because the pattern contains a
    // bracket followed by a quote, which would end a plain one early.
    const std::regex entry(R"re("([a-z0-9_]+)": ([0-9a-f]+),)re");
    for (auto it = std::sregex_iterator(scss.begin(), scss.end(), entry); it != std::sregex_iterator(); ++it)
        codePoints[(*it)[1]] = static_cast<char32_t>(std::stoul((*it)[2], nullptr, 16));
    // Without this a change in the stylesheet's layout, leaving few or no matches, would look like
    // icons missing from the package.
    ASSERT_GT(codePoints.size(), 1000u);
    std::string previous;
    for (const auto& icon : ui::SymbolIcons::table()) {
        const std::string name(icon.icon);
        // Asked before the lookup below, since operator[] would add an unknown name with code
        // point 0.
        ASSERT_TRUE(codePoints.count(name)) << name;
        EXPECT_EQ(codePoints[name], icon.codePoint) << name;
        // The comparison is strict, so a symbol listed twice fails as well. The empty string that
        // previous starts with sorts before any name.
        EXPECT_LT(previous, std::string(icon.symbol)) << "the table is ordered by symbol name";
        previous = icon.symbol;
        EXPECT_EQ(ui::SymbolIcons::find(icon.symbol)->icon, icon.icon);
    }
    EXPECT_FALSE(ui::SymbolIcons::find("q.square")) << "the framed q is the symbol itself";
}

TEST_F(PictureTextTest, MissingFontFilesAreNamedWithTheirPackages) {
    std::string pattern = (fs::temp_directory_path() / "picture-fonts-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer, and pattern holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // Only the text fonts are there.
    for (const auto& file : ui::FontConfiguration::files()) {
        if (std::string(file.package) != "fonts-dejavu-core") continue;
        // relative_path takes off the leading slash. Without it the absolute path would replace
        // root in the join, and the test would write to the system's own font folder.
        const fs::path at = root / fs::path(file.path).relative_path();
        fs::create_directories(at.parent_path());
        // The content is no font: for missingFiles it is enough that the file is there. The
        // temporary stream is closed at the end of the statement.
        std::ofstream(at) << "font";
    }
    std::vector<std::string> described;
    for (const auto& file : ui::FontConfiguration::missingFiles(root))
        described.push_back(ui::FontConfiguration::describeMissing(file));
    // The files are looked for below root, but the messages give the paths without it, as they are
    // on an installed system.
    EXPECT_EQ(
        described,
        (std::vector<std::string>{
            "the font file /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf is missing (Debian package "
            "fonts-noto-color-emoji)",
            "the font file /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf "
            "is missing (Debian package fonts-material-design-icons-iconfont)"}));
    EXPECT_EQ(ui::FontConfiguration::missingFiles(root / "none").size(),
              ui::FontConfiguration::files().size());
    fs::remove_all(root);
}

TEST_F(PictureTextTest, TheLayoutCacheStaysWithinItsBound) {
    const Font f = Font::system(13);
    const double first = ui::TextMetrics::width("line 0", f);
    // Asks for 100 more different lines than the cache may hold, so it must let some go to keep
    // its bound.
    for (std::size_t i = 0; i < ui::TextLayout::cacheCapacity + 100; ++i)
        ui::TextMetrics::width("line " + std::to_string(i), f);
    EXPECT_LE(ui::TextLayout::cachedCount(), ui::TextLayout::cacheCapacity);
    EXPECT_DOUBLE_EQ(ui::TextMetrics::width("line 0", f), first) << "measured again once it went";
}

} // namespace
