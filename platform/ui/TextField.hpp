#pragma once
// A single-line editable text field: its text, placeholder, font and look, a delegate told of every
// change of the text and of the end of editing, and an action sent when the user presses Return.
// Headless: what the user types arrives through the `user...` calls below, the way the field editor
// would deliver it, so tests and scenarios type into a field as a person would (the field takes the
// focus first when it is in a window). A field that is not editable is a label: the outline prints
// it as text, an editable one as a field titled by its accessibility label, else its placeholder.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/Control.hpp"
#include "platform/ui/Font.hpp"

namespace platform::ui {

class TextField;

// Told of the user's edits only; setting the text from code tells nothing.
class TextFieldDelegate {
  public:
    virtual ~TextFieldDelegate() = default;
    // The first change after the field took the focus.
    virtual void controlTextDidBeginEditing(TextField&) {}
    // Every change of the text.
    virtual void controlTextDidChange(TextField&) {}
    // Editing ended: Return or Tab, or the focus went elsewhere.
    virtual void controlTextDidEndEditing(TextField&) {}
};

enum class FocusRingType { automatic, none, exterior };

class TextField : public Control {
  public:
    using Action = std::function<void(TextField&)>;
    explicit TextField(std::string value = {});

    // The name the program looks the field up by ("trig") is the view's identifier.

    const std::string& stringValue() const { return value_; }
    void setStringValue(std::string value) { value_ = std::move(value); }
    // Shown in the placeholder colour while the text is empty.
    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string placeholder) { placeholder_ = std::move(placeholder); }

    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = font; }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    LineBreak lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreak mode) { lineBreak_ = mode; }
    bool usesSingleLineMode() const { return singleLine_; }
    void setUsesSingleLineMode(bool single) { singleLine_ = single; }

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }
    FocusRingType focusRingType() const { return focusRing_; }
    void setFocusRingType(FocusRingType type) { focusRing_ = type; }

    // Sent when the user presses Return in the field.
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // Held weakly, as the system holds a control's delegate.
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    // The field has the focus (it is its window's first responder, or typed into outside a window).
    bool hasFocus() const { return focused_; }
    // The user changed the text since the focus came or editing last ended.
    bool isEditing() const { return editing_; }

    // The user types text at the end, one character at a time: one change each.
    void userType(std::string_view text);
    // The user replaces the whole text (selects all, then types, pastes or deletes): one change.
    void userReplaceText(std::string text);
    // The user presses Return: editing ends, then the action runs (as a key-down), also when the
    // text did not change. Nothing happens in a field that cannot be edited.
    void userEndEditing();
    void userPressReturn() { userEndEditing(); }

    bool acceptsFirstResponder() const override { return editable_ && isEnabled(); }
    bool canBecomeKeyView() const override { return editable_ && Control::canBecomeKeyView(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // One line of the text (or the placeholder, when longer) and the cell's padding.
    Size intrinsicContentSize() const override;
    // What the field shows in its bounds: the text cut as its line-break mode says, else the
    // placeholder.
    std::string shownText() const;

    std::optional<OutlineItem> outlineItem() const override;

    // A multi-line text view takes Return as a line break; a field ends its editing.
    virtual bool returnInsertsLineBreak() const { return false; }

  protected:
    void drawContent(Canvas& canvas) const override;
    // The text changed by the user, before the delegate hears of it.
    virtual void textChanged() {}

  private:
    // Takes the focus for typing; false when the field cannot be edited.
    bool focusForTyping();
    void changed();
    void endEditing();

    std::string value_;
    std::string placeholder_;
    Font font_ = Font::system(Font::systemFontSize);
    Color textColor_ = Color::label();
    LineBreak lineBreak_ = LineBreak::clipping;
    bool singleLine_ = true;
    bool editable_ = true;
    bool bordered_ = true;
    bool drawsBackground_ = true;
    Color background_ = Color::fieldBackground();
    FocusRingType focusRing_ = FocusRingType::automatic;
    std::weak_ptr<TextFieldDelegate> delegate_;
    Action action_;
    bool focused_ = false;
    bool editing_ = false;
};

} // namespace platform::ui
