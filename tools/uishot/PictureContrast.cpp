/*
 * Measures contrast in finished pictures: the live window's views tell where to look, and the
 * pixels there tell which colours were really drawn. inspect picks the pictures by name, decodes
 * them and passes them to the history or first-run check, which turns view rectangles into pixel
 * boxes, takes a background and an ink colour from them and appends a reading with its bound. The
 * window must still be laid out as it was when drawn, or the boxes land on the wrong pixels.
 * Readings pile up over calls, and failures filters them at the end.
 */
#include "tools/uishot/PictureContrast.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "settings/DesignColors.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"

namespace quorvel::uishot {

namespace ui = platform::ui;

namespace {

// Undoes the sRGB curve per channel and weights the results by how bright the eye finds them. The
// channel keeps just the low byte, so the shifted values need no mask of their own. White gives 1,
// black 0, and 0x808080 about 0.216 and not 0.5.
double contrastLuminance(std::uint32_t rgb) {
    auto channel = [](std::uint32_t value) {
        const double c = static_cast<double>(value & 0xFF) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

// A view's bounds in its window's coordinates.
ui::Rect contrastRectInWindow(const ui::View& view, ui::Rect local) {
    // Two opposite corners are converted and then put in order, so a view whose y runs the other
    // way still gives a rectangle with a positive size.
    const ui::Point a = view.convertToWindow({local.x, local.y});
    const ui::Point b = view.convertToWindow({local.maxX(), local.maxY()});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// Climbs to the root, because a view that is itself visible may sit in a hidden or faded parent.
// Faded text would read as weak contrast; the 0.99 forgives rounding.
bool contrastShown(const ui::View& view) {
    for (const ui::View* v = &view; v; v = v->superview())
        if (v->isHidden() || v->alphaValue() < 0.99) return false;
    return true;
}

// Depth first, the root itself included, so the result is the first match in subview order, or
// null. The tree keeps ownership.
template <class T> T* contrastFirst(ui::View& root) {
    if (auto* own = dynamic_cast<T*>(&root)) return own;
    for (const auto& sub : root.subviews())
        if (auto* found = contrastFirst<T>(*sub)) return found;
    return nullptr;
}

void contrastLabels(const ui::View& root, std::vector<const ui::Label*>& out) {
    if (const auto* label = dynamic_cast<const ui::Label*>(&root)) out.push_back(label);
    for (const auto& sub : root.subviews()) contrastLabels(*sub, out);
}

// Half a point of slack on each side, so rounding in the conversion does not throw out a view that
// fits exactly.
bool contrastContains(ui::Rect outer, ui::Rect inner) {
    return inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 && inner.maxX() <= outer.maxX() + 0.5 &&
           inner.maxY() <= outer.maxY() + 0.5;
}

bool contrastEndsWith(const std::string& text, const std::string& end) {
    // The length is compared first, since the subtraction would wrap for a text shorter than the
    // ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// The order of the colours does not matter. White and black give 1.05 / 0.05 = 21, equal colours
// give 1.
double contrastRatio(std::uint32_t rgb1, std::uint32_t rgb2) {
    const double a = contrastLuminance(rgb1), b = contrastLuminance(rgb2);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A picture that cannot be decoded comes back with no pixels, which inspect takes as nothing to
// read.
PicturePixels PicturePixels::decode(const std::vector<std::uint8_t>& png) {
    PicturePixels out;
    const auto decoded = ui::Bitmap::decodePNG(png);
    if (!decoded) return out;
    out.width = decoded->width;
    out.height = decoded->height;
    out.rgb.reserve(decoded->argb.size());
    for (std::uint32_t p : decoded->argb) {
        const std::uint32_t a = p >> 24;
        // Takes the alpha back out of the colour: 0x40 at alpha 0x80 becomes 64 * 255 / 128 = 127.
        // Alpha 0 would divide by zero and gives black, and the cap keeps a channel from spilling
        // into its neighbour.
        auto straight = [a](std::uint32_t c) { return a ? std::min<std::uint32_t>(255, c * 255 / a) : 0; };
        out.rgb.push_back(straight((p >> 16) & 0xFF) << 16 | straight((p >> 8) & 0xFF) << 8 |
                          straight(p & 0xFF));
    }
    return out;
}

std::uint32_t PicturePixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

// Window y runs up and picture rows run down, so the top row comes from maxY. Starts round up and
// ends round down, which leaves out partly covered pixels; the 1e-6 keeps a tiny error from
// costing a whole one. In a window 820 high at 2×, {10, 700, 5, 20} becomes x 20 to 30 and y 200
// to 240. A sliver can come out empty.
PicturePixels::Box PicturePixels::box(ui::Rect r, double windowHeight, double scale) const {
    Box b;
    b.x0 = std::max(0, static_cast<int>(std::ceil(r.x * scale - 1e-6)));
    b.x1 = std::min(width, static_cast<int>(std::floor(r.maxX() * scale + 1e-6)));
    b.y0 = std::max(0, static_cast<int>(std::ceil((windowHeight - r.maxY()) * scale - 1e-6)));
    b.y1 = std::min(height, static_cast<int>(std::floor((windowHeight - r.y) * scale + 1e-6)));
    return b;
}

std::uint32_t PicturePixels::commonest(Box b) const {
    std::unordered_map<std::uint32_t, int> counts;
    std::uint32_t best = 0;
    int bestCount = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            const std::uint32_t c = at(x, y);
            // A strict comparison, so on a tie the colour that reached the count first stays. An
            // empty box gives 0, which reads as black.
            if (const int n = ++counts[c]; n > bestCount) {
                bestCount = n;
                best = c;
            }
        }
    return best;
}

// Soft glyph edges lie between ink and background, so the widest ratio finds the solid part of a
// stroke. An empty or one-coloured box gives the background back, a ratio of 1, which fails the
// bounds set for texts.
std::uint32_t PicturePixels::farthestFrom(Box b, std::uint32_t background) const {
    std::uint32_t best = background;
    double bestRatio = 1;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            if (const double r = contrastRatio(at(x, y), background); r > bestRatio) {
                bestRatio = r;
                best = at(x, y);
            }
    return best;
}

void PictureContrasts::inspect(const std::string& name, ui::AppWindow& window,
                               const std::vector<std::uint8_t>& png, double scale) {
    // Names outside these two groups return before the costly decoding. "history_samples_dark.png"
    // is read, "welcome_intro" pictures are not.
    const bool history = name.starts_with("history_samples_");
    const bool firstRun = name.starts_with("welcome_") && !name.starts_with("welcome_intro");
    if (!history && !firstRun) return;
    const PicturePixels pixels = PicturePixels::decode(png);
    if (pixels.rgb.empty()) return;
    if (history) historyList(name, window, pixels, scale);
    if (firstRun) firstRunPage(name, window, pixels, scale);
}

std::vector<ContrastReading> PictureContrasts::failures() const {
    std::vector<ContrastReading> out;
    for (const auto& r : readings_)
        if (!r.passes()) out.push_back(r);
    return out;
}

void PictureContrasts::historyList(const std::string& name, ui::AppWindow& window,
                                   const PicturePixels& pixels, double scale) {
    auto content = window.contentView();
    if (!content) return;
    // The first waveform decides which card is read: the loop below climbs from it to the card
    // around it. If either is missing, no reading is added.
    auto* wave = contrastFirst<ClipWaveView>(*content);
    if (!wave) return;
    const HoverCard* card = nullptr;
    for (const ui::View* v = wave->superview(); v && !card; v = v->superview())
        card = dynamic_cast<const HoverCard*>(v);
    if (!card) return;
    const double height = window.frame().height;
    auto commonest = [&](const ui::View& view, ui::Rect local) {
        return pixels.commonest(pixels.box(contrastRectInWindow(view, local), height, scale));
    };

    // The card beside its content, left of the header's and the body's inset.
    const ui::Rect c = card->bounds();
    // Starts 2 points in to miss the card's edge and keeps to the middle half of its height, away
    // from the corners: a card 100 high is read from 25 to 75.
    const std::uint32_t cardColour = commonest(*card, {2, c.height * 0.25, 6, c.height * 0.5});
    // The tallest bar still to be played.
    const auto bars = ClipWaveView::bars(wave->wave(), wave->bounds().size(), wave->progress());
    // The tallest bar gives the most pixels to read. Played bars are left out, as they are not
    // what this bound is about.
    const ClipWaveView::Bar* tallest = nullptr;
    for (const auto& bar : bars)
        if (!bar.played && (!tallest || bar.rect.height > tallest->rect.height)) tallest = &bar;
    if (tallest) {
        // Half a point comes off each side to keep the bar's soft edges out: a bar 3 wide is read
        // over 2 points, 4 pixels at 2×.
        const ui::Rect r = tallest->rect;
        const std::uint32_t bar =
            commonest(*wave, {r.x + 0.5, r.y + 0.5, r.width - 1, std::max(0.5, r.height - 1)});
        readings_.push_back({name, "the unplayed waveform bars on their card", contrastRatio(bar, cardColour),
                             barContrastBound});
    }
    // The dark picture stops here, with its bars read; the card against the window is measured in
    // the light look alone.
    if (!contrastEndsWith(name, "_light.png")) return;
    // The window left of the card, and the card's edge.
    const ui::Rect inWindow = contrastRectInWindow(*card, c);
    // A strip from 8 to 2 points left of the card, given in window coordinates because it lies
    // outside the card's bounds.
    const std::uint32_t windowColour = pixels.commonest(pixels.box(
        {inWindow.x - 8, inWindow.y + inWindow.height * 0.25, 6, inWindow.height * 0.5}, height, scale));
    // Half a point is a single pixel column at 2×, so the scale must be at least 2 for this strip
    // to hold anything.
    const std::uint32_t edge = commonest(*card, {0, c.height * 0.25, 0.5, c.height * 0.5});
    // Either the fill or the hairline may set the card off, so the better ratio is held to the
    // bound and the reading names the one that gave it.
    const double plain = contrastRatio(cardColour, windowColour),
                 hairline = contrastRatio(edge, windowColour);
    readings_.push_back({name,
                         hairline > plain ? "the card's hairline on the window" : "the card on the window",
                         std::max(plain, hairline), cardContrastBound});
}

void PictureContrasts::firstRunPage(const std::string& name, ui::AppWindow& window,
                                    const PicturePixels& pixels, double scale) {
    auto content = window.contentView();
    if (!content) return;
    const double height = window.frame().height;
    auto* scroll = contrastFirst<ui::ScrollView>(*content);
    if (!scroll) return;
    // What of the page the picture shows: the scroll view's part below the title bar.
    ui::Rect shown = contrastRectInWindow(*scroll, scroll->bounds());
    // With y running up, cutting the height lowers the top edge. In a window 600 high with a bar
    // of 30, a scroll view starting at y 50 keeps at most 520.
    shown.height = std::min(shown.height, height - ui::AppWindow::titleBarHeight - shown.y);

    // Every text of the page but the accent's headings and marks.
    std::vector<const ui::Label*> labels;
    contrastLabels(*content, labels);
    for (const ui::Label* label : labels) {
        if (label->text().empty() || !contrastShown(*label) || label->textColor() == DS::coral) continue;
        const ui::Rect r = contrastRectInWindow(*label, label->bounds());
        // A label partly scrolled away is skipped, because its box would take in pixels that
        // belong to something else.
        if (r.width < 1 || r.height < 1 || !contrastContains(shown, r)) continue;
        const auto box = pixels.box(r, height, scale);
        // Counts on the text covering less of its box than what lies behind it, so the commonest
        // colour is the background and the one farthest from it is the ink.
        const std::uint32_t background = pixels.commonest(box);
        const std::uint32_t ink = pixels.farthestFrom(box, background);
        const std::string text = label->text().substr(0, 40);
        readings_.push_back({name, "the text \"" + text + "\" on the page", contrastRatio(ink, background),
                             quietTextContrastBound});
    }

    // The percentage of a download under way, on its button's fill.
    auto* download = dynamic_cast<ui::Button*>(content->viewWithIdentifier("voice-download"));
    // The button also carries titles without a number; a percentage is read just while the title
    // ends in "%".
    if (!download || !contrastShown(*download) || !contrastEndsWith(download->title(), "%")) return;
    const ui::Rect b = download->bounds();
    // A band 10 high through the middle, 4 in from either side, clear of the button's border and
    // rounding: a button of 120 × 28 gives {4, 9, 112, 10}.
    const ui::Rect band =
        contrastRectInWindow(*download, {4, b.height / 2 - 5, std::max(0.0, b.width - 8), 10});
    if (!contrastContains(shown, band)) return;
    const auto box = pixels.box(band, height, scale);
    const std::uint32_t fill = pixels.commonest(box);
    readings_.push_back({name, "the download's percentage on its button",
                         contrastRatio(pixels.farthestFrom(box, fill), fill), percentageContrastBound});
}

} // namespace quorvel::uishot
