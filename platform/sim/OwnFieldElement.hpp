#pragma once
// A text field of the program's own key window as accessibility sees it: "AXRole" "AXTextField",
// "AXSubrole" "AXSecureTextField" for a password field (none for a plain one), and "AXValue", which
// reads the text (a password field's as bullets, as the system shows it) and replaces it as the user
// would. Main thread only, like the view it stands for.

#include <memory>

#include "platform/accessibility/AXUIElement.hpp"

namespace platform::ui {
class View;
}

namespace platform::sim {

class OwnFieldElement : public accessibility::Element {
  public:
    // None when the view is no text field.
    static std::shared_ptr<OwnFieldElement> forView(const std::shared_ptr<ui::View>& view);

    accessibility::AXError copyAttributeValue(const std::string& attribute,
                                              accessibility::AXValue& out) override;
    accessibility::AXError setAttributeValue(const std::string& attribute,
                                             const accessibility::AXValue& value) override;
    accessibility::AXError copyParameterizedAttributeValue(const std::string& attribute,
                                                           const accessibility::AXValue& parameter,
                                                           accessibility::AXValue& out) override;
    // The program's own process.
    accessibility::AXError getPid(int& pid) override;

    explicit OwnFieldElement(std::weak_ptr<ui::View> view) : view_(std::move(view)) {}

  private:
    std::weak_ptr<ui::View> view_;
};

} // namespace platform::sim
