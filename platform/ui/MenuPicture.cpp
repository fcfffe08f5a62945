/*
 * Draws a menu or a status item into a PNG without a window, and describes menu rows as text. For
 * a menu, measure() turns the visible items into row sizes, layout() turns those into columns and
 * row positions, and renderPNG() paints each item at the row with the same index. Rows are laid
 * out from the top down while the canvas has y growing upwards, so painting flips each position. A
 * status item skips the row layout and centres its image and title as one group in the bar.
 */
#include "platform/ui/MenuPicture.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Font.hpp"

namespace platform::ui::MenuPicture {

namespace {

// The first three colours paint the dark panel and the kLight ones the light panel; the status
// strip has a single background for both.
constexpr Color kMenuBackground = Color::rgb(0.165, 0.165, 0.175, 0.98);
constexpr Color kMenuBorder = Color::white(1, 0.12);
constexpr Color kSeparator = Color::white(1, 0.14);
constexpr Color kLightMenuBackground = Color::rgb(0.965, 0.965, 0.97, 0.98);
constexpr Color kLightMenuBorder = Color::white(0, 0.14);
constexpr Color kLightSeparator = Color::white(0, 0.1);
constexpr Color kBarBackground = Color::white(0.13);
// The status button's gap between image and title.
constexpr double kButtonImageGap = 4;

Color textColor(bool enabled) { return enabled ? Color::label() : Color::tertiaryLabel(); }
Color keyColor(bool enabled) { return enabled ? Color::secondaryLabel() : Color::tertiaryLabel(); }

// Baseline of one line of the font centred in a band from `bottom` of `height`.
double baselineIn(double bottom, double height, const Font& font) {
    double lh = font.lineHeight();
    // Centres the line's full height, then steps down from its top by the ascender. With bottom 0,
    // height 22, line height 16 and ascender 12, the baseline is 3 + 16 - 12 = 7.
    return bottom + (height - lh) / 2 + lh - font.ascender();
}

// Template images take the colour of the text around them.
void drawImage(Canvas& canvas, const Image& image, Rect r, Color tint, double opacity) {
    image.drawTinted(canvas, r, tint, opacity);
}

void drawCheck(Canvas& canvas, ControlState state, double midY, Color color) {
    // The marks have fixed x positions from 6.5 to 15, so they must fit within the state column
    // that layout() reserves.
    if (state == ControlState::off) return;
    canvas.setStrokeColor(color);
    Path p;
    if (state == ControlState::on) {
        p.moveTo({6.5, midY});
        // Down and then up, as y grows upwards; the longer right stroke makes the tick.
        p.lineTo({9.5, midY - 3.5});
        p.lineTo({15, midY + 4});
    } else {
        p.moveTo({7, midY});
        p.lineTo({14, midY});
    }
    canvas.stroke(p, {1.8, LineCap::round, LineJoin::round});
}

void drawArrow(Canvas& canvas, double right, double midY, Color color) {
    canvas.setStrokeColor(color);
    Path p;
    p.moveTo({right - 5, midY + 4.5});
    p.lineTo({right - 1, midY});
    p.lineTo({right - 5, midY - 4.5});
    canvas.stroke(p, {1.6, LineCap::round, LineJoin::round});
}

} // namespace

MenuLayout layout(const std::vector<RowSize>& rows) {
    MenuLayout out;
    double imageColumn = 0, titles = 0, right = 0;
    double top = Metrics::verticalPadding;
    for (const auto& row : rows) {
        // Separators add height but no width, so a menu's columns are set by its other rows alone.
        double height = row.separator ? Metrics::separatorHeight : Metrics::rowHeight;
        out.rows.push_back({top, height});
        top += height;
        if (row.separator) continue;
        imageColumn = std::max(imageColumn, row.imageWidth);
        titles = std::max(titles, row.titleWidth);
        // Key texts and submenu arrows share one column as wide as the widest of them: keys of 18
        // and 30 reserve 30.
        right = std::max({right, row.keyWidth, row.submenu ? Metrics::arrowWidth : 0.0});
    }
    out.imageX = Metrics::stateColumnWidth;
    // Without any image the column and its gap vanish, and titles start right after the state
    // column.
    out.titleX = out.imageX + (imageColumn > 0 ? imageColumn + Metrics::imageGap : 0);
    double width = out.titleX + titles + (right > 0 ? Metrics::keyGap + right : 0) + Metrics::rightPadding;
    out.size = {std::ceil(width), top + Metrics::verticalPadding};
    // Taken from the rounded-up width, so the right padding stays exact and the fraction gained
    // goes between titles and keys.
    out.rightEdge = out.size.width - Metrics::rightPadding;
    return out;
}

std::string rowText(const MenuItem& item) {
    if (item.isSeparator()) return "---";
    std::string row;
    if (item.state() == ControlState::on) row += "✓ ";
    if (item.state() == ControlState::mixed) row += "– ";
    // The parts follow a fixed order: a checked, disabled item titled Save with no key or submenu
    // reads "✓ Save  (disabled)".
    row += item.title();
    if (item.submenu()) row += " ▸";
    if (!item.keyEquivalent().empty())
        row += "  [" + keyEquivalentText(item.keyEquivalent(), item.keyEquivalentModifierMask()) + "]";
    if (!item.isEnabled()) row += "  (disabled)";
    return row;
}

std::string keyEquivalentText(const std::string& key, events::EventFlags modifierMask) {
    if (key.empty()) return {};
    // An upper-case letter implies shift: "S" with command shows the shift and command glyphs
    // before S, while "s" shows command alone before S. The casts matter because the character
    // functions are undefined for negative values.
    bool upperLetter = key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]));
    std::string out = events::modifierGlyphs(modifierMask | (upperLetter ? events::Flags::shift : 0));
    // Only single lower-case letters are changed; longer keys, including multi-byte characters,
    // pass through as they are.
    if (key.size() == 1 && std::islower(static_cast<unsigned char>(key[0])))
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    else
        out += key;
    return out;
}

std::vector<RowSize> measure(const Menu& menu) {
    std::vector<RowSize> rows;
    Font font = Font::menu();
    // Gives one row per visible item in the same order, separators included, because renderPNG()
    // pairs rows and items by index.
    for (const auto& item : menu.visibleItems()) {
        RowSize row;
        row.separator = item->isSeparator();
        if (!row.separator) {
            row.titleWidth = TextMetrics::width(item->title(), font);
            // Only the width counts: a tall image does not raise its row, and an empty image does
            // not open the image column.
            if (auto image = item->image(); image && !image->isEmpty()) row.imageWidth = image->size().width;
            row.keyWidth = TextMetrics::width(
                keyEquivalentText(item->keyEquivalent(), item->keyEquivalentModifierMask()), font);
            row.submenu = item->submenu() != nullptr;
        }
        rows.push_back(row);
    }
    return rows;
}

std::optional<std::vector<std::uint8_t>> renderPNG(const Menu& menu, double scale, bool dark) {
    auto items = menu.visibleItems();
    if (items.empty()) return std::nullopt;
    MenuLayout geometry = layout(measure(menu));
    Size size = geometry.size;
    Font font = Font::menu();
    return Bitmap::renderPNG(size, scale, [&](Canvas& target) {
        // Everything below draws through this wrapper rather than the target, so that the chosen
        // appearance reaches it.
        AppearanceCanvas canvas(target, dark);
        const Color separatorColor = dark ? kSeparator : kLightSeparator;
        Rect panel{0, 0, size.width, size.height};
        canvas.setFillColor(dark ? kMenuBackground : kLightMenuBackground);
        canvas.fill(Path::roundedRect(panel, Metrics::cornerRadius, Metrics::cornerRadius));
        canvas.setStrokeColor(dark ? kMenuBorder : kLightMenuBorder);
        // A stroke one point wide is centred on its path, so an inset of 0.5 keeps it inside the
        // panel. The radius shrinks by the same 0.5 to stay parallel to the panel's corner.
        canvas.stroke(Path::roundedRect({0.5, 0.5, size.width - 1, size.height - 1},
                                        Metrics::cornerRadius - 0.5, Metrics::cornerRadius - 0.5),
                      {1, LineCap::butt, LineJoin::miter});

        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& item = *items[i];
            const RowFrame& row = geometry.rows[i];
            // In a picture 100 high, a row with top 5 and height 22 has its bottom at 73 and its
            // middle at 84.
            double bottom = size.height - row.top - row.height; // y grows upwards
            double midY = bottom + row.height / 2;
            if (item.isSeparator()) {
                canvas.setFillColor(separatorColor);
                // Rounding down puts the line on a whole point: a middle of 84.5 fills from 84 to
                // 85.
                canvas.fillRect(
                    {Metrics::separatorInset, std::floor(midY), size.width - 2 * Metrics::separatorInset, 1});
                continue;
            }
            bool enabled = item.isEnabled();
            Color color = textColor(enabled);
            drawCheck(canvas, item.state(), midY, color);
            if (auto image = item.image(); image && !image->isEmpty()) {
                Size s = image->size();
                // Images are centred vertically but start at the column's left edge, so a narrow
                // one leaves its spare room before the title.
                drawImage(canvas, *image, {geometry.imageX, midY - s.height / 2, s.width, s.height},
                          Color::label(), enabled ? 1.0 : 0.35);
            }
            canvas.drawText(item.title(), font, color,
                            {geometry.titleX, baselineIn(bottom, row.height, font)});
            // An item with a submenu shows the arrow in place of its key, though layout() still
            // counts the key's width.
            if (item.submenu()) {
                drawArrow(canvas, geometry.rightEdge, midY, color);
            } else if (auto key = keyEquivalentText(item.keyEquivalent(), item.keyEquivalentModifierMask());
                       !key.empty()) {
                // Keys end at the right edge: with the edge at 200, a key 30 wide starts at 170.
                double w = TextMetrics::width(key, font);
                canvas.drawText(key, font, keyColor(enabled),
                                {geometry.rightEdge - w, baselineIn(bottom, row.height, font)});
            }
        }
    });
}

Size statusStripSize(const StatusItem& item) {
    // A hidden item keeps the bar's height but has no width, which makes renderStatusItemPNG()
    // return nothing.
    if (!item.isVisible()) return {0, StatusItem::barHeight};
    return {item.shownWidth(), StatusItem::barHeight};
}

std::optional<std::vector<std::uint8_t>> renderStatusItemPNG(const StatusItem& item, double scale) {
    Size size = statusStripSize(item);
    if (size.width <= 0) return std::nullopt;
    const StatusBarButton* button = item.button();
    return Bitmap::renderPNG(size, scale, [&](Canvas& canvas) {
        canvas.setFillColor(kBarBackground);
        canvas.fillRect({0, 0, size.width, size.height});
        if (!button) return;
        canvas.save();
        // Set between save and restore, so it dims the image and title but not the bar already
        // painted.
        if (button->appearsDisabled()) canvas.setAlpha(0.5);

        auto image = button->image();
        ImagePosition position = button->imagePosition();
        bool showsImage = image && !image->isEmpty() && position != ImagePosition::noImage;
        AttributedString text;
        if (position != ImagePosition::imageOnly) {
            text = button->attributedTitle();
            // The plain title is a fallback for an empty attributed one and is drawn in the
            // button's own font.
            if (text.empty() && !button->title().empty())
                text.push_back({button->title(), button->font(), Color::label()});
        }
        double textWidth = TextMetrics::width(text);
        double imageWidth = showsImage ? image->size().width : 0;
        double gap = showsImage && textWidth > 0 ? kButtonImageGap : 0;
        // In a strip 60 wide, an image of 16, a gap of 4 and a text of 30 leave x at 5. The image
        // goes at 5 and the text at 25, or with a trailing image the text at 5 and the image at
        // 39. Content wider than the strip makes x negative and overhangs both ends equally.
        double x = (size.width - imageWidth - gap - textWidth) / 2;
        bool imageFirst = position != ImagePosition::imageTrailing;
        double imageX = imageFirst ? x : x + textWidth + gap;
        double textX = imageFirst ? x + imageWidth + gap : x;
        if (showsImage) {
            Size s = image->size();
            Rect r{imageX, (size.height - s.height) / 2, s.width, s.height};
            // The button's tint applies to images with a symbol name; others are drawn with white
            // as their tint.
            if (auto tint = button->contentTintColor(); tint && !image->symbolName().empty())
                canvas.drawSymbol(image->symbolName(), r, *tint);
            else
                drawImage(canvas, *image, r, Color::white(1), 1.0);
        }
        for (const auto& run : text) {
            // Each run is centred by its own font, so runs of different sizes need not share a
            // baseline.
            canvas.drawText(run.text, run.font, run.color, {textX, baselineIn(0, size.height, run.font)});
            textX += TextMetrics::width(run.text, run.font);
        }
        canvas.restore();
    });
}

} // namespace platform::ui::MenuPicture
