#pragma once
// A button: title or attributed title (runs of font, colour and underline), image and its position
// (a system symbol by name at a point size and weight), tag, enabled state and an action; its type
// (momentary push-in, momentary change, toggle, check box, radio), bezel style (rounded push,
// inline pill, ...), bordered or borderless look, bezel colour, content tint and key equivalent.
// A check box's title wraps within the width it is given when its line break mode is word
// wrapping. The status item's button adds the dimmed look and the mouse-up kinds it acts on.
//
// Fitting sizes come from the fixed font model (Font.hpp): a bordered titled button is its title
// and the bezel's padding wide and the system's height for its control size; a borderless one is
// its content; an image-only button is its image; a check box is its box, a gap and its title.
// A bordered button draws its bezel behind its title; a lone image is drawn without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"

namespace platform::ui {

enum class ImagePosition { noImage, imageOnly, imageLeading, imageTrailing };

// The system's event-mask bits for the mouse-up kinds a control can act on.
namespace EventMask {
inline constexpr std::uint64_t leftMouseUp = 1ull << 2;
inline constexpr std::uint64_t rightMouseUp = 1ull << 4;
} // namespace EventMask

// The system's button types, with their raw values.
enum class ButtonType : int {
    momentaryLight = 0,
    pushOnPushOff = 1,
    toggle = 2,
    checkBox = 3, // the system's "switch" type: a check box
    radio = 4,
    momentaryChange = 5,
    onOff = 6,
    momentaryPushIn = 7,
};
constexpr int rawValue(ButtonType type) { return static_cast<int>(type); }

// The system's bezel styles, with their raw values.
enum class BezelStyle : int {
    rounded = 1, // the push button
    regularSquare = 2,
    disclosure = 5,
    shadowlessSquare = 6,
    circular = 7,
    texturedSquare = 8,
    helpButton = 9,
    smallSquare = 10,
    texturedRounded = 11,
    roundRect = 12,
    recessed = 13,
    roundedDisclosure = 14,
    inlinePill = 15, // the system's "inline" style
};
constexpr int rawValue(BezelStyle style) { return static_cast<int>(style); }

// The system's sizes of the button looks the stand-in draws.
namespace ButtonMetrics {
// A bordered push button's height at the regular, small, mini and large control sizes.
inline constexpr double pushHeight[] = {21, 18, 15, 24};
// The bezel's padding on each side of a push button's title, by control size.
inline constexpr double pushPadding[] = {14, 10, 8, 16};
// The inline pill's padding on each side of its title and its height above the title's line.
inline constexpr double inlinePadding = 8;
inline constexpr double inlineExtraHeight = 4;
// A check box's (and radio button's) box side by control size, and the gap before its title.
inline constexpr double checkBoxSide[] = {14, 12, 10, 16};
inline constexpr double checkBoxGap = 6;
// Between an image and a title.
inline constexpr double imageGap = 4;
} // namespace ButtonMetrics

class Button : public Control {
  public:
    using Action = std::function<void(Button&)>;
    Button() = default;
    explicit Button(std::string title) : title_(std::move(title)) {}
    // A check box with a title, and a push button with a title, each with its action.
    static std::shared_ptr<Button> checkBox(std::string title, Action action = {});
    static std::shared_ptr<Button> push(std::string title, Action action = {});

    const std::string& title() const { return title_; }
    // Setting a plain title drops the attributed one.
    void setTitle(std::string title);
    const AttributedString& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(AttributedString title);
    // What the button shows as text: the attributed title when there is one.
    std::string shownTitle() const;
    Font font() const { return font_; }
    void setFont(Font font) { font_ = font; }
    // How the title is cut or wrapped; a check box with word wrapping breaks its title into lines.
    LineBreak lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreak mode) { lineBreak_ = mode; }

    ButtonType buttonType() const { return type_; }
    // A check box or radio button takes its look: no bezel, the box before the title.
    void setButtonType(ButtonType type) { type_ = type; }
    bool isCheckBox() const { return type_ == ButtonType::checkBox; }
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style) { bezelStyle_ = style; }
    // The bezel's fill; none: the system's control colour.
    std::optional<Color> bezelColor() const { return bezelColor_; }
    void setBezelColor(std::optional<Color> color) { bezelColor_ = color; }

    // On, off or mixed: a check box's mark, a toggle's state. A click turns a check box, toggle,
    // push-on-push-off and on-off button over (mixed goes on) and a radio button on.
    ControlState state() const { return state_; }
    void setState(ControlState state) { state_ = state; }
    bool isOn() const { return state_ == ControlState::on; }

    std::shared_ptr<const Image> image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    // A system symbol at a point size and weight as the image, with its accessibility description,
    // shown alone unless the button already places an image; false (and nothing changes) when the
    // system has no symbol of that name.
    bool setSymbolImage(const std::string& name, double pointSize = Font::systemFontSize,
                        FontWeight weight = FontWeight::regular,
                        const std::string& accessibilityDescription = {});
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position) { imagePosition_ = position; }
    // How the image fits the button's bounds when they are smaller than it.
    ImageScaling imageScaling() const { return imageScaling_; }
    void setImageScaling(ImageScaling scaling) { imageScaling_ = scaling; }
    // The colour of a symbol image and of a plain title; none: the label colour.
    std::optional<Color> contentTintColor() const { return tint_; }
    void setContentTintColor(std::optional<Color> tint) { tint_ = tint; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }
    // Whether the button shows an image only (its outline title is the image's description).
    bool isImageOnly() const;

    // The key that presses the button while its window is key ("\r" for Return makes it the
    // default button), with modifiers of the event flags (KeyModifier).
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    events::EventFlags keyEquivalentModifierMask() const { return keyMask_; }
    void setKeyEquivalentModifierMask(events::EventFlags mask) { keyMask_ = mask; }
    bool performKeyEquivalent(const std::string& key, std::uint64_t modifiers) override;

    // Whether the mouse is down on the button (drawn pressed).
    bool isHighlighted() const { return highlighted_; }

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // Whether a click on an inactive window acts at once.
    bool acceptsFirstMouse() const override { return false; }
    // A click: when the button is enabled, its state turns as its type says, then the action runs.
    virtual void performClick();
    // The mouse: pressed on the button, released inside it clicks; a disabled button takes the
    // mouse and does nothing.
    void mouseDown(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    bool accessibilityPerformPress() override;

    Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;
    // The title's lines at a width of the whole button.
    std::vector<std::string> titleLines(double width) const;

    // A check box prints as `check`, a button whose accessibility role is a link as `link`, any
    // other as `button`, titled by its title or, image only, by its image's description.
    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;
    // The click as it came: the event it is reported with.
    void click(std::optional<EventType> event);

  private:
    // The image's size in the bounds under the scaling.
    Size shownImageSize(Rect bounds) const;
    // The title as runs, a plain title in its font and the tint or the label colour.
    AttributedString titleRuns() const;
    std::size_t sizeIndex() const { return static_cast<std::size_t>(controlSize()); }
    bool drawsBezel() const;
    void drawCheckBox(Canvas& canvas) const;
    void drawBezel(Canvas& canvas) const;

    std::string title_;
    AttributedString attributedTitle_;
    Font font_ = Font::system(Font::systemFontSize);
    LineBreak lineBreak_ = LineBreak::clipping;
    ButtonType type_ = ButtonType::momentaryPushIn;
    BezelStyle bezelStyle_ = BezelStyle::rounded;
    std::optional<Color> bezelColor_;
    ControlState state_ = ControlState::off;
    std::shared_ptr<const Image> image_;
    ImagePosition imagePosition_ = ImagePosition::noImage;
    ImageScaling imageScaling_ = ImageScaling::none;
    std::optional<Color> tint_;
    bool bordered_ = true;
    std::string keyEquivalent_;
    events::EventFlags keyMask_ = 0;
    bool highlighted_ = false;
    // The event the next performClick reports to the action (set by click()).
    std::optional<EventType> pendingEvent_;
    Action action_;
};

} // namespace platform::ui
