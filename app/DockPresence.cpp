/*
 * Keeps a set of reasons for showing a Dock icon and derives both the icon image and the
 * activation policy from it. acquire and release edit the set, then apply sets both afresh, so the
 * result depends only on which reasons are held. The history icon is drawn in a 512-unit square
 * over the bundle icon, with labelFontSize fitting the localised label. The set and the cached
 * icon live in the process context.
 */
#include "app/DockPresence.hpp"

#include <set>
#include <string>

#include "platform/context/ProcessContext.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"

namespace quorvel::DockPresence {

namespace {

using platform::ui::ActivationPolicy;
using platform::ui::Application;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Image;
using platform::ui::Path;
using platform::ui::Rect;
namespace TextMetrics = platform::ui::TextMetrics;

constexpr double kIconSide = 512;

// Held by the process context.
struct State {
    std::set<Reason> reasons;
    // Made on the first apply that needs it, in the language of that moment.
    std::shared_ptr<const Image> historyIcon;
};
State& state() { return platform::ProcessContext::current().get<State>(); }

void apply() {
    auto& [reasons, historyIcon] = state();
    auto& app = Application::shared();
    if (reasons.empty()) {
        app.setApplicationIconImage(nullptr);
        app.setActivationPolicy(ActivationPolicy::accessory);
        return;
    }
    // History wins over settings: with both held the labelled icon shows, and releasing history
    // alone brings the plain one back.
    if (reasons.contains(Reason::history)) {
        if (!historyIcon) historyIcon = makeHistoryIcon();
        app.setApplicationIconImage(historyIcon);
    } else {
        app.setApplicationIconImage(nullptr);
    }
    // Comes after the image, so the right icon is already set when the program gains its Dock
    // entry.
    app.setActivationPolicy(ActivationPolicy::regular);
}

} // namespace

std::string_view rawValue(Badge badge) {
    switch (badge) {
    case Badge::text: return "text";
    case Badge::glyph: return "glyph";
    case Badge::dot: return "dot";
    }
    return "text";
}

std::optional<Badge> badgeFromRaw(std::string_view raw) {
    // Searching through rawValue keeps the two directions in step, but a new badge is found only
    // once it is listed in allBadges.
    for (auto badge : allBadges)
        if (rawValue(badge) == raw) return badge;
    return std::nullopt;
}

void acquire(Reason reason) {
    state().reasons.insert(reason);
    apply();
}

void release(Reason reason) {
    state().reasons.erase(reason);
    apply();
}

// The result is never null, so makeHistoryIcon draws it without a check.
std::shared_ptr<const Image> bundleIcon() {
    if (auto icon = Image::named(Image::applicationIconName)) return icon;
    return std::make_shared<const Image>();
}

std::shared_ptr<const Image> makeHistoryIcon() { return makeHistoryIcon(Badge::text); }

std::shared_ptr<const Image> makeHistoryIcon(Badge badge) {
    std::string name = "history.";
    name += rawValue(badge);
    std::string label = badge == Badge::text ? L10n::t("dock.history") : std::string();
    auto icon = bundleIcon();
    // Captures by value, since the image may run this after the function has returned. The label
    // is a copy, which lets the original be moved away below.
    auto drawing = [icon, badge, label](Canvas& canvas) {
        icon->draw(canvas, {0, 0, kIconSide, kIconSide});
        if (badge == Badge::text) {
            Font font = Font::boldSystem(labelFontSize(
                [&](double size) { return TextMetrics::width(label, Font::boldSystem(size)); }));
            double width = TextMetrics::width(label, font);
            double height = font.lineHeight();
            // 28 units of padding at each end: a 264-wide label gives a 320-wide capsule at x =
            // 96, centred in 512.
            Rect capsule{(kIconSide - (width + 56)) / 2, 82, width + 56, height + 18};
            auto shape = Path::roundedRect(capsule, capsule.height / 2, capsule.height / 2);
            canvas.setFillColor(DS::coral);
            canvas.fill(shape);
            canvas.setStrokeColor(Color::black().withAlpha(0.28));
            canvas.stroke(shape, {3});
            double x = capsule.x + capsule.width / 2 - width / 2;
            double y = capsule.y + capsule.height / 2 - height / 2;
            // The baseline is the top of the text box less the ascent, with y growing upwards.
            canvas.drawText(label, font, Color::white(1), {x, y + height - font.ascender()});
            return;
        }
        double d = badge == Badge::glyph ? 196 : 128;
        // The right edge stays at 462 for either size: x is 266 for the 196 glyph disc and 334 for
        // the 128 dot.
        Rect disc{462 - d, 50, d, d};
        canvas.setFillColor(Color::black().withAlpha(0.35));
        canvas.fill(Path::roundedRect({disc.x - 6, disc.y - 6, d + 12, d + 12}, (d + 12) / 2, (d + 12) / 2));
        canvas.setFillColor(DS::coral);
        canvas.fill(Path::roundedRect(disc, d / 2, d / 2));
        if (badge != Badge::glyph) return;
        // Without the symbol or its configured form, the plain disc remains.
        auto symbol = Image::systemSymbol("clock.arrow.circlepath");
        if (!symbol) return;
        auto configured =
            symbol->withSymbolConfiguration({109.76, platform::ui::FontWeight::semibold, Color::white(1)});
        if (!configured) return;
        auto s = configured->size();
        configured->draw(canvas,
                         {disc.x + (d - s.width) / 2, disc.y + (d - s.height) / 2, s.width, s.height});
    };
    return Image::drawn({kIconSide, kIconSide}, std::move(drawing), std::move(name), std::move(label));
}

void writeHistoryIconPNG(const std::string& path, Badge badge) {
    auto icon = makeHistoryIcon(badge);
    auto png = platform::ui::Bitmap::renderPNG(icon->size(), 1, [&](Canvas& canvas) {
        icon->draw(canvas, {0, 0, kIconSide, kIconSide});
    });
    if (png) platform::ui::Bitmap::writeFile(path, *png);
}

double labelFontSize(const std::function<double(double)>& widthAt) {
    double size = 78;
    double width = widthAt(size);
    while (width > 264) {
        double smaller = size - 4;
        // The sizes end at 38, because the next step, 34, fails this test; a label still wider
        // than 264 is then accepted.
        if (smaller <= 36) break;
        size = smaller;
        width = widthAt(size);
    }
    return size;
}

} // namespace quorvel::DockPresence
