/*
 * Holds a shared image with its scaling mode and optional tint, which the view reads when it is
 * measured and drawn.
 */
#pragma once
// A view showing one image, scaled into its bounds.

#include <memory>

#include "platform/ui/Image.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

// The two proportional modes keep the image's shape, and only the second enlarges it;
// axesIndependently fills the bounds, and none keeps the image's size even when it overflows them.
enum class ImageScaling { proportionallyDown, proportionallyUpOrDown, axesIndependently, none };

class ImageView : public View {
  public:
    explicit ImageView(std::shared_ptr<const Image> image = nullptr) : image_(std::move(image)) {}

    std::shared_ptr<const Image> image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    ImageScaling imageScaling() const { return scaling_; }
    void setImageScaling(ImageScaling scaling) { scaling_ = scaling; }
    std::optional<Color> contentTintColor() const { return tint_; }
    void setContentTintColor(std::optional<Color> tint) { tint_ = tint; }

    Size intrinsicContentSize() const override;
    // Where the image lands in the bounds under the scaling.
    Rect imageRect() const;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    // May be null: the view then has no intrinsic size and draws nothing.
    std::shared_ptr<const Image> image_;
    ImageScaling scaling_ = ImageScaling::proportionallyDown;
    std::optional<Color> tint_;
};

} // namespace platform::ui
