#pragma once
// A text field that hides what is typed into it (passwords). Headless: its contents are what the
// user typed, which a scripted alert answer fills in. Main thread only.

#include <string>

#include "platform/ui/View.hpp"

namespace platform::ui {

class SecureTextField : public View {
  public:
    explicit SecureTextField(Rect frame) : View(frame) {}

    std::string placeholderString;
    const std::string& stringValue() const { return value_; }
    void setStringValue(std::string value) { value_ = std::move(value); }

  private:
    std::string value_;
};

} // namespace platform::ui
