/*
 * Holds the values layers are set to and works out what to draw while a change is under way. A
 * Transaction replaces the thread's current state and puts the former one back when it ends. Layer
 * setters consult that state through noteChange(), which keeps a start value and start time per
 * property key in running_. Drawing mixes from that start value towards the stored one by the
 * clock, so nothing has to tick. A setter must call noteChange() before overwriting the stored
 * value, because the start value is worked out from it.
 */
#include "platform/ui/Layer.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {

// k is not clamped: 0 gives a, 1 gives b, and from 10 to 30 a k of 0.25 gives 15.
double layerMix(double a, double b, double k) { return a + (b - a) * k; }

Color layerMix(Color a, Color b, double k) {
    return Color::rgb(layerMix(a.red, b.red, k), layerMix(a.green, b.green, k), layerMix(a.blue, b.blue, k),
                      layerMix(a.alpha, b.alpha, k));
}

Rect layerMix(Rect a, Rect b, double k) {
    return {layerMix(a.x, b.x, k), layerMix(a.y, b.y, k), layerMix(a.width, b.width, k),
            layerMix(a.height, b.height, k)};
}

} // namespace

Transaction::State& Transaction::current() {
    // Transactions belong to the thread that opens them, as the system's do.
    thread_local State state;
    return state;
}

Transaction::Transaction(bool disableActions) : previous_(current()) {
    auto& now = current();
    now.open = true;
    now.disabled = disableActions;
    // The system's default for an open transaction.
    now.context = {0.25, TimingFunction::easeInEaseOut, false};
}

Transaction::Transaction(double duration, TimingFunction timing) : previous_(current()) {
    auto& now = current();
    now.open = true;
    now.disabled = false;
    now.context = {duration, timing, false};
}

// Transactions must end in reverse order on the thread that opened them, since each puts back the
// state it copied at its start.
Transaction::~Transaction() { current() = previous_; }

bool Transaction::actionsDisabled() { return current().disabled; }

std::optional<AnimationContext> Transaction::animation() {
    const auto& now = current();
    // A zero duration counts as no animation, which also keeps layerProgress() from dividing by
    // zero.
    if (!now.open || now.disabled || now.context.duration <= 0) return std::nullopt;
    return now.context;
}

void ShapeLayer::setFrame(Rect frame) {
    // Counts even inside an animating transaction and for an equal frame; Layer counts only
    // outside any transaction.
    if (!Transaction::actionsDisabled()) ++implicitAnimations_;
    frame_ = frame;
}

void ShapeLayer::setPath(Path path) {
    if (!Transaction::actionsDisabled()) ++implicitAnimations_;
    path_ = std::move(path);
}

Layer::~Layer() {
    // Sublayers are shared and may outlive this layer, so their raw back pointers are cleared.
    for (auto& sub : sublayers_) sub->superlayer_ = nullptr;
}

void Layer::noteChange(std::string_view key, Rect fromFrame, Color fromColor) {
    const auto& tx = Transaction::current();
    if (!tx.open) ++implicitAnimations_;
    const auto context = Transaction::animation();
    if (!context) {
        // An unanimated change ends a running one; otherwise drawing would go on mixing from the
        // old start towards the new value.
        if (auto it = running_.find(key); it != running_.end()) running_.erase(it);
        return;
    }
    // A new change starts from what is on screen, so an interrupted move carries on smoothly.
    running_[std::string(key)] =
        Running{Animation{dispatch::Clock::uptime(), *context}, fromFrame, fromColor};
}

const Layer::Running* Layer::running(std::string_view key) const {
    auto it = running_.find(key);
    if (it == running_.end()) return nullptr;
    const auto& a = it->second.animation;
    // Finished entries stay in the map and are skipped here: one begun at 10 for 0.25 is ignored
    // from 10.25 on.
    if (dispatch::Clock::uptime() >= a.beginTime + a.context.duration) return nullptr;
    return &it->second;
}

std::optional<Layer::Animation> Layer::animation(std::string_view key) const {
    if (const auto* r = running(key)) return r->animation;
    return std::nullopt;
}

namespace {
double layerProgress(const Layer::Animation& a) {
    return timingProgress(a.context.timing, (dispatch::Clock::uptime() - a.beginTime) / a.context.duration);
}
} // namespace

Rect Layer::presentationFrame() const {
    const auto* r = running("frame");
    return r ? layerMix(r->fromFrame, frame_, layerProgress(r->animation)) : frame_;
}

Color Layer::presentedColor(std::string_view key, Color model) const {
    const auto* r = running(key);
    return r ? layerMix(r->fromColor, model, layerProgress(r->animation)) : model;
}

void Layer::setFrame(Rect frame) {
    if (frame == frame_) return;
    // If x is halfway from 0 to 100 on a linear curve when it is set to 40, the new move starts at
    // 50.
    noteChange("frame", presentationFrame(), {});
    frame_ = frame;
}

void Layer::setBackgroundColor(std::optional<Color> color) {
    if (color == backgroundColor_) return;
    const Color clear = Color::clear();
    noteChange("backgroundColor", {}, presentedColor("backgroundColor", backgroundColor_.value_or(clear)));
    backgroundColor_ = color;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    if (!layer || layer.get() == this) return;
    auto keep = layer;
    // Detaching first keeps a layer under one parent; adding one that is already here moves it to
    // the end, where it draws on top.
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(std::move(keep));
}

void Layer::removeFromSuperlayer() {
    auto* parent = superlayer_;
    if (!parent) return;
    // Cleared before the erase, which may drop the last reference and destroy this layer; no
    // member may be touched afterwards.
    superlayer_ = nullptr;
    std::erase_if(parent->sublayers_, [this](const std::shared_ptr<Layer>& l) { return l.get() == this; });
}

void Layer::render(Canvas& canvas) const {
    if (hidden_) return;
    const Rect f = presentationFrame();
    canvas.save();
    canvas.translate(f.x, f.y);
    const Rect b{0, 0, f.width, f.height};
    const Path shape = Path::roundedRect(b, cornerRadius_, cornerRadius_);
    auto body = [&](Canvas& c) {
        for (const auto& filter : backgroundFilters_)
            if (filter.name == LayerFilter::gaussianBlur && filter.inputRadius > 0)
                c.blurBehind(shape, filter.inputRadius);
        if (backgroundColor_) {
            c.setFillColor(presentedColor("backgroundColor", *backgroundColor_));
            c.fill(shape);
        }
        drawContent(c);
        // The clip starts after drawContent(), so it cuts the sublayers and not the layer's own
        // content.
        if (masksToBounds_) {
            c.save();
            c.clip(shape);
        }
        for (const auto& sub : sublayers_) sub->render(c);
        if (masksToBounds_) c.restore();
    };
    if (mask_)
        canvas.drawThroughMask(body, [this](Canvas& c) { mask_->render(c); });
    else
        body(canvas);
    canvas.restore();
}

void TextLayer::setForegroundColor(Color color) {
    if (color == foreground_) return;
    noteChange("foregroundColor", {}, presentedColor("foregroundColor", foreground_));
    foreground_ = color;
}

void TextLayer::drawContent(Canvas& canvas) const {
    if (string_.empty()) return;
    Font font = font_;
    font.pointSize = fontSize_;
    const Rect b = bounds();
    std::string line = truncates_ ? TextMetrics::truncatedTail(string_, font, b.width) : string_;
    const double width = TextMetrics::width(line, font);
    // Natural, left and justified start at 0. In bounds 200 wide, a line of 80 starts at 60
    // centred and at 120 right-aligned.
    double x = 0;
    if (alignment_ == TextLayerAlignment::center) x = (b.width - width) / 2;
    if (alignment_ == TextLayerAlignment::right) x = b.width - width;
    // The first line hangs from the top of the bounds.
    canvas.drawText(line, font, presentedColor("foregroundColor", foreground_),
                    {x, b.height - font.ascender()});
}

void GradientLayer::drawContent(Canvas& canvas) const {
    if (colors_.empty()) return;
    const Rect b = bounds();
    std::vector<GradientStop> stops;
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        // Indexes past the end of locations_ use the even spread: three colours with no locations
        // sit at 0, 0.5 and 1. A lone colour takes 0, avoiding a division by zero.
        double at = i < locations_.size() ? locations_[i]
                    : colors_.size() > 1  ? static_cast<double>(i) / static_cast<double>(colors_.size() - 1)
                                          : 0;
        stops.push_back({colors_[i], at});
    }
    const Point center{b.x + start_.x * b.width, b.y + start_.y * b.height};
    // The radii are distances along each axis: from (0.5, 0.5) to (1, 1) in bounds of 200 by 100
    // they are 100 and 50.
    const Size radii{std::abs(end_.x - start_.x) * b.width, std::abs(end_.y - start_.y) * b.height};
    canvas.fillRadialGradient(Path::rect(b), center, radii, stops);
}

} // namespace platform::ui
