#pragma once
// Layer pieces beyond a view's own style: a shape layer (a path, used as a view's mask), plain,
// text and gradient layers that a view draws above its own content (View::addSublayer), and layer
// transactions.
//
// A transaction either disables implicit actions, so changes show at once, or animates them: a
// change of a layer's frame or colours inside an animating transaction moves the drawn value from
// the one on screen to the new one over the transaction's duration and curve, on the main queue's
// clock (virtual time in tests). The stored values are the new ones at once; only the drawing
// (presentation) lags. Outside any transaction a change applies at once and is counted as an
// implicit animation, so a test can tell that a drawing loop keeps them off. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class ShapeLayer {
  public:
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    const Path& path() const { return path_; }
    void setPath(Path path);
    // Changes made while implicit animations were on.
    int implicitAnimations() const { return implicitAnimations_; }

  private:
    Rect frame_;
    Path path_;
    int implicitAnimations_ = 0;
};

// One layer transaction, nested: the changes between construction and destruction commit together.
class Transaction {
  public:
    explicit Transaction(bool disableActions);
    // Changes animate over the duration along the curve.
    Transaction(double duration, TimingFunction timing);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether the innermost open transaction disables implicit animations.
    static bool actionsDisabled();
    // The duration and curve changes animate with now; none outside an animating transaction.
    static std::optional<AnimationContext> animation();

  private:
    struct State {
        bool open = false;
        bool disabled = false;
        AnimationContext context;
    };
    friend class Layer;
    static State& current();
    State previous_;
};

// A filter by the system's name; only the Gaussian blur is drawn.
struct LayerFilter {
    static constexpr const char* gaussianBlur = "CIGaussianBlur";
    std::string name = gaussianBlur;
    double inputRadius = 10;
    bool operator==(const LayerFilter&) const = default;
};

// A rectangle of drawing: frame in its superlayer's (or its view's) coordinates, y up; background
// in its rounded bounds; sublayers above it in its own coordinates.
class Layer {
  public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // Whether the sublayers are cut at the rounded bounds.
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Pixels per point of the layer's backing; the vector renderer draws at any scale regardless.
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale) { contentsScale_ = scale; }
    // Applied to what lies behind the layer within its rounded bounds, before its background.
    const std::vector<LayerFilter>& backgroundFilters() const { return backgroundFilters_; }
    void setBackgroundFilters(std::vector<LayerFilter> filters) { backgroundFilters_ = std::move(filters); }
    // A layer whose drawn alpha, in this layer's coordinates, says how much of this layer shows at
    // each point (background, filters and sublayers alike); none shows all of it.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }

    void addSublayer(std::shared_ptr<Layer> layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

    // A running animation of a property ("frame", "backgroundColor", "foregroundColor").
    struct Animation {
        double beginTime = 0;
        AnimationContext context;
    };
    // The property's animation while it runs on the main queue's clock; none.
    std::optional<Animation> animation(std::string_view key) const;
    // The frame as drawn now: on its way to frame() while an animation runs.
    Rect presentationFrame() const;
    int implicitAnimations() const { return implicitAnimations_; }

    // The layer, its mask and its sublayers, in the canvas's coordinates (the superlayer's).
    void render(Canvas& canvas) const;

  protected:
    // What the layer draws above its background, in its bounds.
    virtual void drawContent(Canvas&) const {}
    // A colour property as drawn now.
    Color presentedColor(std::string_view key, Color model) const;
    // Before a property changes from a value: starts its animation when a transaction animates.
    void noteChange(std::string_view key, Rect fromFrame, Color fromColor);

  private:
    struct Running {
        Animation animation;
        Rect fromFrame;
        Color fromColor;
    };
    const Running* running(std::string_view key) const;

    Rect frame_;
    double cornerRadius_ = 0;
    std::optional<Color> backgroundColor_;
    bool masksToBounds_ = false;
    bool hidden_ = false;
    double contentsScale_ = 1;
    std::vector<LayerFilter> backgroundFilters_;
    std::shared_ptr<Layer> mask_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::map<std::string, Running, std::less<>> running_;
    int implicitAnimations_ = 0;
};

// The system's text alignment modes of a text layer.
enum class TextLayerAlignment { natural, left, right, center, justified };

// One line of text at the top of the layer's bounds.
class TextLayer : public Layer {
  public:
    const std::string& string() const { return string_; }
    void setString(std::string string) { string_ = std::move(string); }
    Font font() const { return font_; }
    void setFont(Font font) { font_ = font; }
    // The point size drawn; the font's weight and design stay.
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    TextLayerAlignment alignmentMode() const { return alignment_; }
    void setAlignmentMode(TextLayerAlignment mode) { alignment_ = mode; }
    // Whether a line too wide is cut with "…" at its end; otherwise it runs past the bounds.
    bool truncates() const { return truncates_; }
    void setTruncates(bool truncates) { truncates_ = truncates; }
    Color foregroundColor() const { return foreground_; }
    void setForegroundColor(Color color);

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    std::string string_;
    Font font_;
    double fontSize_ = 36;
    TextLayerAlignment alignment_ = TextLayerAlignment::natural;
    bool truncates_ = false;
    Color foreground_ = Color::white(1);
};

// A radial gradient over the bounds: the colours at their locations (0 to 1) from the start point
// outward to the ellipse through the end point, both in unit coordinates of the bounds.
class GradientLayer : public Layer {
  public:
    const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> colors) { colors_ = std::move(colors); }
    // Empty spreads the colours evenly.
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> locations) { locations_ = std::move(locations); }
    Point startPoint() const { return start_; }
    void setStartPoint(Point point) { start_ = point; }
    Point endPoint() const { return end_; }
    void setEndPoint(Point point) { end_ = point; }

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    std::vector<Color> colors_;
    std::vector<double> locations_;
    Point start_{0.5, 0};
    Point end_{0.5, 1};
};

} // namespace platform::ui
