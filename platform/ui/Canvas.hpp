#pragma once
// A 2D drawing surface with y upwards and the origin at the bottom left: paths filled or stroked
// in the current colours, text, images and a transform stack. `RecordingCanvas` keeps the calls so
// a test can read what a drawing did; Bitmap.hpp renders into pixels; `AppearanceCanvas` resolves
// the semantic colours drawn through it in one appearance.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Color.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class Image;

enum class LineCap { butt, round };
enum class LineJoin { miter, round };

// A path of straight segments, circular arcs and rounded rectangles.
class Path {
  public:
    struct Element {
        enum class Kind { moveTo, lineTo, roundedRect, close, arc } kind;
        Point point;                     // moveTo, lineTo; the centre of an arc
        Rect rect;                       // roundedRect
        double radiusX = 0, radiusY = 0; // an arc's radius is radiusX
        // An arc's angles in radians, counted counter-clockwise from the positive x axis (y up).
        double startAngle = 0, endAngle = 0;
        bool clockwise = false;
        bool operator==(const Element&) const = default;
    };
    static Path roundedRect(Rect rect, double radiusX, double radiusY);
    static Path rect(Rect rect) { return roundedRect(rect, 0, 0); }
    void moveTo(Point p) { elements_.push_back({Element::Kind::moveTo, p, {}, 0, 0}); }
    void lineTo(Point p) { elements_.push_back({Element::Kind::lineTo, p, {}, 0, 0}); }
    void close() { elements_.push_back({Element::Kind::close, {}, {}, 0, 0}); }
    // An arc about a centre; a line joins the current point to the arc's start.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
        elements_.push_back(
            {Element::Kind::arc, center, {}, radius, radius, startAngle, endAngle, clockwise});
    }
    void addRoundedRect(Rect rect, double radiusX, double radiusY) {
        elements_.push_back({Element::Kind::roundedRect, {}, rect, radiusX, radiusY});
    }
    const std::vector<Element>& elements() const { return elements_; }
    bool operator==(const Path&) const = default;

  private:
    std::vector<Element> elements_;
};

// A colour of a gradient at a location from 0 (its start) to 1 (its end).
struct GradientStop {
    Color color;
    double location = 0;
    bool operator==(const GradientStop&) const = default;
};

struct StrokeStyle {
    double lineWidth = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    bool operator==(const StrokeStyle&) const = default;
};

class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    // Drawing after this is multiplied by the alpha (until restore).
    virtual void setAlpha(double alpha) = 0;
    virtual void clip(const Path& path) = 0;
    virtual void setFillColor(Color color) = 0;
    virtual void setStrokeColor(Color color) = 0;
    virtual void fill(const Path& path) = 0;
    virtual void stroke(const Path& path, const StrokeStyle& style) = 0;
    // One line of text with its baseline starting at a point.
    virtual void drawText(const std::string& text, const Font& font, Color color, Point baseline) = 0;
    // A PNG file scaled into a rectangle.
    virtual void drawImageFile(const std::string& path, Rect destination, double opacity) = 0;
    // A system symbol by name in a rectangle and colour.
    virtual void drawSymbol(const std::string& name, Rect destination, Color color) = 0;
    // PNG bytes held in memory (a view's snapshot) scaled into a rectangle. The default draws nothing.
    virtual void drawImageData(const std::vector<std::uint8_t>& png, Rect destination, double opacity) {
        (void)png;
        (void)destination;
        (void)opacity;
    }
    // What `drawing` draws, used as a mask filled with one colour: how a template image takes the
    // colour of the place it is shown in. The default draws it unchanged.
    virtual void drawMasked(const std::function<void(Canvas&)>& drawing, Color color) {
        (void)color;
        drawing(*this);
    }

    // Fills a path with a radial gradient: the stops run from the centre out to the ellipse of the
    // radii. The default fills it with the outermost colour.
    virtual void fillRadialGradient(const Path& path, Point center, Size radii,
                                    const std::vector<GradientStop>& stops) {
        (void)center;
        (void)radii;
        if (stops.empty()) return;
        setFillColor(stops.back().color);
        fill(path);
    }
    // Inside the path, what the canvas holds there so far, blurred (a Gaussian of that radius in
    // points): a layer's background blur. The default draws nothing.
    virtual void blurBehind(const Path& path, double radius) {
        (void)path;
        (void)radius;
    }
    // What `content` draws, shown as much as what `mask` draws is opaque at each point (the mask
    // drawn at full opacity). The default draws the content unmasked.
    virtual void drawThroughMask(const std::function<void(Canvas&)>& content,
                                 const std::function<void(Canvas&)>& mask) {
        (void)mask;
        content(*this);
    }

    // Fills one path moved by each of the offsets in turn: a shape repeated many times (a
    // waveform's bars). The default translates and fills for each.
    virtual void fillAtOffsets(const Path& path, const std::vector<Point>& offsets) {
        for (const Point& offset : offsets) {
            save();
            translate(offset.x, offset.y);
            fill(path);
            restore();
        }
    }

    void fillRect(Rect rect) { fill(Path::rect(rect)); }
    // One line of text with a line under it (an attributed title's underline), in the text's colour.
    void drawUnderlinedText(const std::string& text, const Font& font, Color color, Point baseline);
};

// Draws into another canvas with every colour resolved in the light or the dark appearance
// (Color::resolved): what View::render draws through. Drawings handed to drawMasked draw through
// it too.
class AppearanceCanvas : public Canvas {
  public:
    AppearanceCanvas(Canvas& target, bool dark) : target_(target), dark_(dark) {}
    bool isDark() const { return dark_; }
    Canvas& target() const { return target_; }

    void save() override { target_.save(); }
    void restore() override { target_.restore(); }
    void translate(double dx, double dy) override { target_.translate(dx, dy); }
    void scale(double sx, double sy) override { target_.scale(sx, sy); }
    void setAlpha(double alpha) override { target_.setAlpha(alpha); }
    void clip(const Path& path) override { target_.clip(path); }
    void setFillColor(Color color) override { target_.setFillColor(color.resolved(dark_)); }
    void setStrokeColor(Color color) override { target_.setStrokeColor(color.resolved(dark_)); }
    void fill(const Path& path) override { target_.fill(path); }
    void fillAtOffsets(const Path& path, const std::vector<Point>& offsets) override {
        target_.fillAtOffsets(path, offsets);
    }
    void stroke(const Path& path, const StrokeStyle& style) override { target_.stroke(path, style); }
    void drawText(const std::string& text, const Font& font, Color color, Point baseline) override {
        target_.drawText(text, font, color.resolved(dark_), baseline);
    }
    void drawImageFile(const std::string& path, Rect destination, double opacity) override {
        target_.drawImageFile(path, destination, opacity);
    }
    void drawSymbol(const std::string& name, Rect destination, Color color) override {
        target_.drawSymbol(name, destination, color.resolved(dark_));
    }
    void drawImageData(const std::vector<std::uint8_t>& png, Rect destination, double opacity) override {
        target_.drawImageData(png, destination, opacity);
    }
    void drawMasked(const std::function<void(Canvas&)>& drawing, Color color) override;
    void fillRadialGradient(const Path& path, Point center, Size radii,
                            const std::vector<GradientStop>& stops) override;
    void blurBehind(const Path& path, double radius) override { target_.blurBehind(path, radius); }
    void drawThroughMask(const std::function<void(Canvas&)>& content,
                         const std::function<void(Canvas&)>& mask) override;

  private:
    Canvas& target_;
    bool dark_;
};

// Keeps every call, in order, with the state it was made in.
class RecordingCanvas : public Canvas {
  public:
    struct Op {
        enum class Kind { fill, stroke, text, imageFile, symbol, clip, imageData } kind;
        Path path;         // fill, stroke, clip: in the canvas's own coordinates (transform applied)
        Color color;       // fill/stroke colour, text colour
        StrokeStyle style; // stroke (line width scaled)
        std::string text;  // text, file path, symbol name; an image's data: its size in bytes
        Font font;         // text
        Rect rect;         // image and symbol destinations, transform applied; text origin
        double alpha = 1;
    };
    const std::vector<Op>& ops() const { return ops_; }

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void setAlpha(double alpha) override;
    void clip(const Path& path) override;
    void setFillColor(Color color) override { state_.fill = color; }
    void setStrokeColor(Color color) override { state_.stroke = color; }
    void fill(const Path& path) override;
    void stroke(const Path& path, const StrokeStyle& style) override;
    void drawText(const std::string& text, const Font& font, Color color, Point baseline) override;
    void drawImageFile(const std::string& path, Rect destination, double opacity) override;
    void drawSymbol(const std::string& name, Rect destination, Color color) override;
    void drawImageData(const std::vector<std::uint8_t>& png, Rect destination, double opacity) override;

  private:
    struct State {
        double tx = 0, ty = 0, sx = 1, sy = 1, alpha = 1;
        Color fill = Color::black(), stroke = Color::black();
    };
    Point map(Point p) const { return {p.x * state_.sx + state_.tx, p.y * state_.sy + state_.ty}; }
    Rect map(Rect r) const;
    Path map(const Path& path) const;

    State state_;
    std::vector<State> saved_;
    std::vector<Op> ops_;
};

} // namespace platform::ui
