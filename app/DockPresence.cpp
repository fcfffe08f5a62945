#include "app/DockPresence.hpp"

#include <set>
#include <string>

#include "platform/ui/Application.hpp"
#include "settings/L10n.hpp"

namespace quorvel::DockPresence {

namespace {

using platform::ui::ActivationPolicy;
using platform::ui::Application;
using platform::ui::Image;

constexpr double kIconSide = 512;

std::set<Reason> reasons;
// Made on the first apply that needs it, in the language of that moment.
std::shared_ptr<const Image> historyIcon;

void apply() {
    auto& app = Application::shared();
    if (reasons.empty()) {
        app.setApplicationIconImage(nullptr);
        app.setActivationPolicy(ActivationPolicy::accessory);
        return;
    }
    if (reasons.contains(Reason::history)) {
        if (!historyIcon) historyIcon = makeHistoryIcon();
        app.setApplicationIconImage(historyIcon);
    } else {
        app.setApplicationIconImage(nullptr);
    }
    app.setActivationPolicy(ActivationPolicy::regular);
}

} // namespace

std::string_view rawValue(Badge badge) {
    switch (badge) {
    case Badge::text:
        return "text";
    case Badge::glyph:
        return "glyph";
    case Badge::dot:
        return "dot";
    }
    return "text";
}

std::optional<Badge> badgeFromRaw(std::string_view raw) {
    for (auto badge : allBadges)
        if (rawValue(badge) == raw) return badge;
    return std::nullopt;
}

void acquire(Reason reason) {
    reasons.insert(reason);
    apply();
}

void release(Reason reason) {
    reasons.erase(reason);
    apply();
}

std::shared_ptr<const Image> bundleIcon() {
    if (auto icon = Image::named(Image::applicationIconName)) return icon;
    return std::make_shared<const Image>();
}

std::shared_ptr<const Image> makeHistoryIcon() {
    return makeHistoryIcon(Badge::text);
}

std::shared_ptr<const Image> makeHistoryIcon(Badge badge) {
    std::string name = "history.";
    name += rawValue(badge);
    std::string label = badge == Badge::text ? L10n::t("dock.history") : std::string();
    return std::make_shared<const Image>(platform::ui::Size{kIconSide, kIconSide}, std::move(name),
                                         std::move(label));
}

double labelFontSize(const std::function<double(double)>& widthAt) {
    double size = 78;
    double width = widthAt(size);
    while (width > 264) {
        double smaller = size - 4;
        if (smaller <= 36) break;
        size = smaller;
        width = widthAt(size);
    }
    return size;
}

void resetForTests() {
    reasons.clear();
    historyIcon.reset();
}

} // namespace quorvel::DockPresence
