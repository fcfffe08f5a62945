#pragma once
// A push button: title or attributed title, image and its position, tag, enabled state and an
// action. The status item's button adds the dimmed look and the mouse-up kinds it acts on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Font.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

enum class ImagePosition { noImage, imageOnly, imageLeading, imageTrailing };

// The system's event-mask bits for the mouse-up kinds a control can act on.
namespace EventMask {
inline constexpr std::uint64_t leftMouseUp = 1ull << 2;
inline constexpr std::uint64_t rightMouseUp = 1ull << 4;
} // namespace EventMask

class Button : public View {
  public:
    using Action = std::function<void(Button&)>;
    Button() = default;
    explicit Button(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    // Setting a plain title drops the attributed one.
    void setTitle(std::string title);
    const AttributedString& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(AttributedString title);
    // What the button shows as text: the attributed title when there is one.
    std::string shownTitle() const;
    Font font() const { return font_; }
    void setFont(Font font) { font_ = font; }

    std::shared_ptr<const Image> image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position) { imagePosition_ = position; }
    // How the image fits the button's bounds when they are smaller than it.
    ImageScaling imageScaling() const { return imageScaling_; }
    void setImageScaling(ImageScaling scaling) { imageScaling_ = scaling; }
    std::optional<Color> contentTintColor() const { return tint_; }
    void setContentTintColor(std::optional<Color> tint) { tint_ = tint; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // Whether a click on an inactive window acts at once.
    bool acceptsFirstMouse() const override { return false; }
    // A click: the action runs when the button is enabled.
    virtual void performClick();

    Size intrinsicContentSize() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    // The image's size in the bounds under the scaling.
    Size shownImageSize(Rect bounds) const;

    std::string title_;
    AttributedString attributedTitle_;
    Font font_ = Font::system(Font::systemFontSize);
    std::shared_ptr<const Image> image_;
    ImagePosition imagePosition_ = ImagePosition::noImage;
    ImageScaling imageScaling_ = ImageScaling::none;
    std::optional<Color> tint_;
    bool bordered_ = true;
    int tag_ = 0;
    bool enabled_ = true;
    Action action_;
};

} // namespace platform::ui
