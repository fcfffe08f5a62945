#pragma once
// A text field that hides what is typed into it (passwords). Headless: its contents are what the
// user typed, which a scripted alert answer fills in. Main thread only.

#include <string>
#include <string_view>

#include "platform/ui/View.hpp"

namespace platform::ui {

class SecureTextField : public View {
  public:
    explicit SecureTextField(Rect frame) : View(frame) {}

    std::string placeholderString;
    const std::string& stringValue() const { return value_; }
    void setStringValue(std::string value) { value_ = std::move(value); }
    // The user types (or pastes) text at the end.
    void userType(std::string_view text) { value_ += text; }

    // It takes the focus when given it (a click or the program); tabbing leaves it alone.
    bool acceptsFirstResponder() const override { return true; }

  private:
    std::string value_;
};

} // namespace platform::ui
