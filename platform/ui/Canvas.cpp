/*
 * Holds the canvas code too long for the header: underlined text built from the drawing
 * primitives, the appearance wrapper's handling of callbacks and gradients, and the recorder. The
 * wrapper resolves colours just before passing a call to its target, and wraps whatever canvas a
 * callback receives so that nested drawing is resolved too. The recorder keeps a current state of
 * offset, scale, alpha and colours, which save and restore stack. Each drawing call maps its
 * geometry through that state at once, so later transforms leave recorded operations as they are.
 */
#include "platform/ui/Canvas.hpp"

#include <algorithm>

namespace platform::ui {

Path Path::roundedRect(Rect rect, double radiusX, double radiusY) {
    Path p;
    p.addRoundedRect(rect, radiusX, radiusY);
    return p;
}

void Canvas::drawUnderlinedText(const std::string& text, const Font& font, Color color, Point baseline) {
    drawText(text, font, color, baseline);
    double w = TextMetrics::width(text, font);
    // Empty or zero-width text gets no line, though its text call has already been made.
    if (w <= 0) return;
    // The system's underline: a line of about a fifteenth of the size, a tenth of it below the baseline.
    double thickness = std::max(1.0, font.pointSize / 15);
    // A stroke is centred on its path, so half the thickness is taken off to put the line's top
    // edge a tenth of the size below the baseline. At 30 points the thickness is 2 and y is 4
    // below, covering 3 to 5 below.
    double y = baseline.y - font.pointSize * 0.1 - thickness / 2;
    setStrokeColor(color);
    Path line;
    line.moveTo({baseline.x, y});
    line.lineTo({baseline.x + w, y});
    stroke(line, {thickness, LineCap::butt, LineJoin::miter});
}

void AppearanceCanvas::drawMasked(const std::function<void(Canvas&)>& drawing, Color color) {
    bool dark = dark_;
    // The lambda holds the drawing by reference, so it is valid only until this call returns.
    target_.drawMasked(
        [&drawing, dark](Canvas& inner) {
            AppearanceCanvas resolving(inner, dark);
            drawing(resolving);
        },
        color.resolved(dark_));
}

void AppearanceCanvas::fillRadialGradient(const Path& path, Point center, Size radii,
                                          const std::vector<GradientStop>& stops) {
    std::vector<GradientStop> resolved = stops;
    for (auto& stop : resolved) stop.color = stop.color.resolved(dark_);
    target_.fillRadialGradient(path, center, radii, resolved);
}

void AppearanceCanvas::drawThroughMask(const std::function<void(Canvas&)>& content,
                                       const std::function<void(Canvas&)>& mask) {
    bool dark = dark_;
    auto resolvingContent = [&content, dark](Canvas& inner) {
        AppearanceCanvas resolving(inner, dark);
        content(resolving);
    };
    auto resolvingMask = [&mask, dark](Canvas& inner) {
        AppearanceCanvas resolving(inner, dark);
        mask(resolving);
    };
    target_.drawThroughMask(resolvingContent, resolvingMask);
}

void RecordingCanvas::save() { saved_.push_back(state_); }

void RecordingCanvas::restore() {
    // A restore without a matching save leaves the state unchanged.
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
}

void RecordingCanvas::translate(double dx, double dy) {
    // The offset is in current local units: after a scale of 2, moving by 10 adds 20 to tx.
    state_.tx += dx * state_.sx;
    state_.ty += dy * state_.sy;
}

void RecordingCanvas::scale(double sx, double sy) {
    // The translation is left alone, so scaling happens about the current local origin.
    state_.sx *= sx;
    state_.sy *= sy;
}

// Alphas compound: 0.5 set twice gives 0.25, until a restore brings back the saved value.
void RecordingCanvas::setAlpha(double alpha) { state_.alpha *= alpha; }

Rect RecordingCanvas::map(Rect r) const {
    Point a = map(Point{r.x, r.y});
    return {a.x, a.y, r.width * state_.sx, r.height * state_.sy};
}

Path RecordingCanvas::map(const Path& path) const {
    Path out;
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Element::Kind::moveTo: out.moveTo(map(e.point)); break;
        case Path::Element::Kind::lineTo: out.lineTo(map(e.point)); break;
        case Path::Element::Kind::close: out.close(); break;
        case Path::Element::Kind::roundedRect:
            out.addRoundedRect(map(e.rect), e.radiusX * state_.sx, e.radiusY * state_.sy);
            break;
        case Path::Element::Kind::arc:
            out.addArc(map(e.point), e.radiusX * state_.sx, e.startAngle, e.endAngle, e.clockwise);
            break;
        }
    }
    return out;
}

void RecordingCanvas::clip(const Path& path) {
    // A clip is only logged: later operations are recorded whole, and a restore adds no entry to
    // mark its end.
    ops_.push_back({Op::Kind::clip, map(path), {}, {}, {}, {}, {}, state_.alpha});
}

void RecordingCanvas::fill(const Path& path) {
    ops_.push_back({Op::Kind::fill, map(path), state_.fill, {}, {}, {}, {}, state_.alpha});
}

void RecordingCanvas::stroke(const Path& path, const StrokeStyle& style) {
    StrokeStyle scaled = style;
    scaled.lineWidth *= state_.sx;
    ops_.push_back({Op::Kind::stroke, map(path), state_.stroke, scaled, {}, {}, {}, state_.alpha});
}

void RecordingCanvas::drawText(const std::string& text, const Font& font, Color color, Point baseline) {
    Point at = map(baseline);
    // The origin travels in a rectangle of zero size, and the font is kept at its unscaled size.
    ops_.push_back({Op::Kind::text, {}, color, {}, text, font, {at.x, at.y, 0, 0}, state_.alpha});
}

void RecordingCanvas::drawImageFile(const std::string& path, Rect destination, double opacity) {
    ops_.push_back({Op::Kind::imageFile, {}, {}, {}, path, {}, map(destination), state_.alpha * opacity});
}

void RecordingCanvas::drawImageData(const std::vector<std::uint8_t>& png, Rect destination, double opacity) {
    // Only the byte count is kept, as text, so two images of equal length record the same text.
    ops_.push_back({Op::Kind::imageData,
                    {},
                    {},
                    {},
                    std::to_string(png.size()),
                    {},
                    map(destination),
                    state_.alpha * opacity});
}

void RecordingCanvas::drawSymbol(const std::string& name, Rect destination, Color color) {
    ops_.push_back({Op::Kind::symbol, {}, color, {}, name, {}, map(destination), state_.alpha});
}

} // namespace platform::ui
