/*
 * Paints the island by masking: a black view fills a panel sized for the open shape, and a mask
 * path built from openH_ (0 closed, 1 open) and drawnW_ decides how much of it shows. prepare()
 * has to measure the notch and layout() set the body width before show() has a shape to open to.
 * Opening, closing and resizing start a timer whose ticks move those two numbers, and silhouette()
 * turns them into the outline.
 */
#include "dictation/NotchIsland.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <set>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using ui::Point;
using ui::Rect;
using ui::View;

bool NotchIsland::hasPhysicalNotch(const ui::ScreenInfo& screen) {
    auto number = screen.deviceDescription.find("NSScreenNumber");
    if (number == screen.deviceDescription.end()) return false;
    const auto* value = std::get_if<std::int64_t>(&number->second);
    // The cast below would wrap a negative or larger value into the id of some other display.
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return false;
    auto displayId = static_cast<std::uint32_t>(*value);
    if (!ui::displayIsBuiltin(displayId)) return false;
    auto modes = ui::displayModes(displayId, true);
    if (!modes) return false;

    std::map<int, std::set<int>> heightsByWidth;
    for (const auto& mode : *modes) heightsByWidth[mode.pixelWidth].insert(mode.pixelHeight);
    // A notched panel offers its 16:10 picture and a slightly taller one that adds the notch's rows.
    for (const auto& [width, heights] : heightsByWidth) {
        if (heights.size() < 2) continue;
        // The set holds the heights sorted and without duplicates, so comparing neighbours is
        // enough.
        for (auto h1 = heights.begin(), h2 = std::next(h1); h2 != heights.end(); ++h1, ++h2) {
            // Width 3024 with heights 1890 and 1964: 3024 / 1890 is 1.6 and the extra 74 rows stay
            // under 1890 / 20 = 94, so the panel counts as notched.
            bool sixteenByTen = std::abs(double(width) / double(*h1) - 1.6) < 0.005;
            int extra = *h2 - *h1;
            if (sixteenByTen && extra >= 1 && extra < *h1 / 20) return true;
        }
    }
    return false;
}

std::optional<ui::Rect> NotchIsland::notchRect(const ui::ScreenInfo& screen) {
    double inset = screen.safeAreaTop;
    // Written as a negated range so that a NaN is refused too; the gap test below does the same.
    if (!(inset > 0 && inset < 80)) return std::nullopt;
    if (!screen.auxiliaryTopLeftArea || !screen.auxiliaryTopRightArea) return std::nullopt;
    double left = screen.auxiliaryTopLeftArea->maxX();
    double gap = screen.auxiliaryTopRightArea->x - left;
    if (!(gap > 40 && gap < screen.frame.width / 2)) return std::nullopt;
    // The y axis points up, so the notch hangs from maxY. On a 1512×982 frame at the origin with
    // inset 32, a left area ending at 660 and a right one starting at 850 give {660, 950, 190,
    // 32}.
    return ui::Rect{left, screen.frame.maxY() - inset, gap, inset};
}

View* PassThroughView::hitTest(Point pointInSuperview) {
    View* hit = View::hitTest(pointInSuperview);
    return hit == this ? nullptr : hit;
}

NotchIsland::FreePanel::FreePanel(Rect contentRect)
    : AppWindow(contentRect, ui::StyleMask::nonactivatingPanel) {
    becomePanel(ui::BackingStore::buffered, false);
}

Rect NotchIsland::FreePanel::constrainFrameRect(Rect proposed, const std::optional<ui::ScreenInfo>&) const {
    return proposed;
}

std::shared_ptr<NotchIsland> NotchIsland::make() {
    QV_ASSERT_MAIN();
    // The island must be owned by a shared_ptr: animate() and collapse() rely on weak_from_this().
    return std::make_shared<NotchIsland>();
}

NotchIsland::NotchIsland()
    : panel_(std::make_shared<FreePanel>(Rect{0, 0, 240, 80})), content_(std::make_shared<PassThroughView>()),
      shape_(std::make_shared<PassThroughView>()), maskLayer_(std::make_shared<ui::ShapeLayer>()),
      animStart_(dispatch::Clock::uptime()) {
    panel_->setAppearanceName("NSAppearanceNameDarkAqua");
    panel_->setFloatingPanel(true);
    panel_->setLevel(ui::WindowLevel::statusBar);
    panel_->setHidesOnDeactivate(false);
    panel_->setBackgroundColor(ui::Color::clear());
    panel_->setOpaque(false);
    panel_->setHasShadow(false);
    panel_->setIgnoresMouseEvents(false); // the indicator's buttons live in it
    panel_->setCollectionBehavior(ui::CollectionBehavior::canJoinAllSpaces |
                                  ui::CollectionBehavior::stationary | ui::CollectionBehavior::ignoresCycle |
                                  ui::CollectionBehavior::fullScreenAuxiliary);

    auto root = std::make_shared<PassThroughView>(Rect{0, 0, 240, 80});
    root->setWantsLayer(true);
    shape_->layer().backgroundColor = ui::Color::black();
    // The content is a subview of the masked shape, so the outline clips it as well as the black.
    shape_->setMaskLayer(maskLayer_);
    content_->setWantsLayer(true);
    content_->setAlphaValue(0);
    shape_->addSubview(content_);
    root->addSubview(shape_);
    panel_->setContentView(root);
}

NotchIsland::~NotchIsland() {
    if (anim_) anim_->invalidate();
}

bool NotchIsland::prepare(const ui::ScreenInfo& screen, double contentHeight) {
    QV_ASSERT_MAIN();
    auto found = notchRect(screen);
    if (!found) return false;
    notch_ = *found;
    screenTop_ = screen.frame.maxY();
    screenW_ = screen.frame.width;
    contentH_ = contentHeight;
    return true;
}

void NotchIsland::setContentHeight(double height) {
    QV_ASSERT_MAIN();
    if (std::abs(height - contentH_) <= 0.5) return;
    contentH_ = height;
    applyFrame(bodyW_);
    redraw();
}

double NotchIsland::bodyWidth(double contentWidth) const {
    double least = notch_.width + 40;
    // With a notch of 190 on a screen of 1512 the least is 230 and the cap 756: content of 100
    // gives 230, 300 gives 316, and 900 gives 756.
    return std::min(std::max(contentWidth + 2 * sidePad, least), std::max(least, screenW_ / 2));
}

double NotchIsland::layout(double contentWidth) {
    QV_ASSERT_MAIN();
    double n = bodyWidth(contentWidth);
    double o = bodyW_;
    bodyW_ = n;
    if (isVisible() && openH_ > 0.001) {
        if (std::abs(n - o) > 0.5) {
            // The panel takes the wider of the two widths first, so neither growing nor shrinking
            // is cut off at its edge; the last tick of frame() fits it to the new width.
            applyFrame(std::max(o, n));
            animate(1, drawnW_, n, 0.22, true, {});
        }
    } else {
        drawnW_ = n;
        applyFrame(n);
        redraw();
    }
    return n;
}

void NotchIsland::show() {
    QV_ASSERT_MAIN();
    bool visible = isVisible();
    if (visible && !collapsing_ && (anim_ || openH_ > 0.999)) {
        panel_->orderFrontRegardless();
        return;
    }
    stopAnimation();
    collapsing_ = false;
    // Only a hidden island starts from the notch. One caught while collapsing keeps its openH_ and
    // drawnW_ and opens again from the shape on screen.
    if (!visible) {
        openH_ = 0;
        drawnW_ = notch_.width;
        content_->setAlphaValue(0);
    }
    applyFrame(std::max(bodyW_, drawnW_));
    redraw();
    panel_->orderFrontRegardless();
    animate(1, drawnW_, bodyW_, 0.34, true, {});
}

void NotchIsland::collapse() {
    QV_ASSERT_MAIN();
    if (!isVisible()) return;
    stopAnimation();
    collapsing_ = true;
    std::weak_ptr<NotchIsland> weak = weak_from_this();
    // The callback is stored in the island itself, so a strong capture would keep the island alive
    // through its own member.
    animate(0, drawnW_, notch_.width, 0.2, false, [weak] {
        auto self = weak.lock();
        if (!self || !self->collapsing_) return;
        self->collapsing_ = false;
        self->panel_->orderOut();
    });
}

void NotchIsland::hideNow() {
    QV_ASSERT_MAIN();
    stopAnimation();
    collapsing_ = false;
    openH_ = 0;
    content_->setAlphaValue(0);
    panel_->orderOut();
}

ui::Path NotchIsland::silhouette() const {
    Rect b = shape_->bounds();
    double W = b.width, H = b.height;
    double dw = std::max(notch_.width, std::min(W, drawnW_));
    double xL = (W - dw) / 2, xR = (W + dw) / 2;
    // The y of the shape's lower edge. With a notch of 32 and content of 38, H is 100: closed
    // gives 68, leaving just the notch's 32 on top; open gives 20. An openH_ of 1.1 gives 15.2,
    // which the overshoot room absorbs.
    double bottom = contentH_ + bottomPad + overshoot - openH_ * (contentH_ + bottomPad);
    double bh = H - bottom;
    double s = std::max(0.0, std::min({shoulder, xL, bh}));
    // Limiting the radius to half the width and half the height keeps the two corner arcs from
    // crossing.
    double r = std::min({bodyCorner, dw / 2, std::max(bh, 0.0) / 2});

    constexpr double pi = std::numbers::pi;
    ui::Path p;
    p.moveTo({xL - s, H});
    p.addArc({xL - s, H - s}, s, pi / 2, 0, true); // the concave left shoulder
    p.lineTo({xL, bottom + r});
    p.addArc({xL + r, bottom + r}, r, pi, 1.5 * pi, false);
    p.lineTo({xR - r, bottom});
    p.addArc({xR - r, bottom + r}, r, 1.5 * pi, 2 * pi, false);
    p.lineTo({xR, H - s});
    p.addArc({xR + s, H - s}, s, pi, pi / 2, true); // the right shoulder
    p.close();
    return p;
}

void NotchIsland::applyFrame(double panelWidth) {
    double pw = std::round(std::max(panelWidth, notch_.width) + 2 * shoulder);
    double ph = std::round(notch_.height + contentH_ + bottomPad + overshoot);
    double midX = notch_.x + notch_.width / 2;
    panel_->setFrame({std::round(midX - pw / 2), std::round(screenTop_ - ph), pw, ph}, false);
    shape_->setFrame({0, 0, pw, ph});
    // The content's top edge meets the notch's lower edge: 10 + 20 + 38 = 68 in a panel 100 high,
    // under a notch of 32.
    content_->setFrame({std::round((pw - bodyW_) / 2), bottomPad + overshoot, bodyW_, contentH_});
}

void NotchIsland::redraw() {
    auto outline = silhouette();
    if (platform::foundation::ProcessInfo::environment("QUORVEL_ISLDIAG") == "1") {
        Rect f = panel_->frame();
        double bottom = contentH_ + bottomPad + overshoot - openH_ * (contentH_ + bottomPad);
        qvLog("island: notch ({:.1f},{:.1f} {:.1f}×{:.1f}) top {:.1f} panel ({:.1f},{:.1f} {:.1f}×{:.1f}) "
              "outline y {:.1f}…{:.1f} open {:.3f} content {:.1f}",
              notch_.x, notch_.y, notch_.width, notch_.height, screenTop_, f.x, f.y, f.width, f.height,
              bottom, shape_->bounds().height, openH_, contentH_);
    }
    ui::Transaction transaction(true);
    maskLayer_->setFrame(shape_->bounds());
    maskLayer_->setPath(std::move(outline));
}

void NotchIsland::stopAnimation() {
    // Leaves openH_, drawnW_ and onFinish_ as they are, so the next animation can go on from the
    // current shape.
    if (anim_) anim_->invalidate();
    anim_.reset();
}

void NotchIsland::animate(double toOpen, double fromWidth, double toWidth, double duration, bool expanding,
                          std::function<void()> done) {
    stopAnimation();
    openFrom_ = openH_;
    openTo_ = toOpen;
    widthFrom_ = fromWidth;
    widthTo_ = toWidth;
    animDur_ = duration;
    expanding_ = expanding;
    // Replaces the callback of an interrupted animation, which then never runs.
    onFinish_ = std::move(done);
    animStart_ = dispatch::Clock::uptime();
    anim_ = dispatch::scheduledWeak(1.0 / 60, true, weak_from_this(), &NotchIsland::frame,
                                    dispatch::TimerModes::common);
}

void NotchIsland::frame() {
    double t = std::min((dispatch::Clock::uptime() - animStart_) / std::max(animDur_, 0.001), 1.0);
    // Opening runs past its target, to about 1.10 near t = 0.58, and settles back to 1; closing
    // starts slowly and speeds up.
    double e = expanding_ ? 1 + 2.7 * std::pow(t - 1, 3) + 1.7 * std::pow(t - 1, 2) : t * t * t;
    openH_ = openFrom_ + (openTo_ - openFrom_) * e;
    // The width eases out without overshooting, so it stays within the panel: 190 to 316 stands at
    // 300.25 at half time.
    drawnW_ = widthFrom_ + (widthTo_ - widthFrom_) * (1 - std::pow(1 - t, 3));
    // Opening shows the content from openH_ 0.25 and fully from 0.75; closing fades it out by 55%
    // of the time, before the shape has closed over it.
    double alpha = expanding_ ? std::clamp(2 * (openH_ - 0.25), 0.0, 1.0)
                              : std::max(0.0, std::pow(1 - std::min(t / 0.55, 1.0), 3));
    content_->setAlphaValue(alpha);
    redraw();
    if (t < 1) return;
    stopAnimation();
    openH_ = openTo_;
    drawnW_ = widthTo_;
    applyFrame(bodyW_);
    redraw();
    // Moved out and cleared before the call, so a callback that starts another animation does not
    // lose the new onFinish_.
    auto finish = std::move(onFinish_);
    onFinish_ = nullptr;
    if (finish) finish();
}

} // namespace quorvel
