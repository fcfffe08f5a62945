/*
 * Answers accessibility reads and writes for one text field by going to the view at each call,
 * with nothing cached. The view is held weakly, so the element can outlive it; its calls then
 * answer invalidUIElement before looking at their arguments.
 */
#include "platform/sim/OwnFieldElement.hpp"

#include <unistd.h>

#include "platform/text/Text.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TextField.hpp"

namespace platform::sim {

using accessibility::AXError;
using accessibility::AXValue;

std::shared_ptr<OwnFieldElement> OwnFieldElement::forView(const std::shared_ptr<ui::View>& view) {
    // A null view ends here as well, since a dynamic_cast of a null pointer gives null.
    if (!dynamic_cast<ui::TextField*>(view.get()) && !dynamic_cast<ui::SecureTextField*>(view.get()))
        return nullptr;
    return std::make_shared<OwnFieldElement>(view);
}

AXError OwnFieldElement::copyAttributeValue(const std::string& attribute, AXValue& out) {
    auto view = view_.lock();
    if (!view) return AXError::invalidUIElement;
    auto* secure = dynamic_cast<ui::SecureTextField*>(view.get());
    auto* field = dynamic_cast<ui::TextField*>(view.get());
    if (attribute == "AXRole") {
        out = std::string("AXTextField");
        return AXError::success;
    }
    if (attribute == "AXSubrole") {
        // A plain field answers success with an empty value, which tells a caller something other
        // than attributeUnsupported would.
        out = secure ? AXValue(std::string("AXSecureTextField")) : AXValue(std::monostate{});
        return AXError::success;
    }
    if (attribute == "AXValue") {
        // The secure case is tested first, so the real text of such a field never reaches the
        // caller.
        if (secure) {
            std::string bullets;
            // One bullet for each element of CharacterViews, not for each byte, so a character of
            // several bytes does not lengthen the row.
            for (std::size_t i = 0, n = text::CharacterViews(secure->stringValue()).size(); i < n; ++i)
                bullets += "•";
            out = bullets;
        } else {
            out = field ? field->stringValue() : std::string();
        }
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

AXError OwnFieldElement::setAttributeValue(const std::string& attribute, const AXValue& value) {
    auto view = view_.lock();
    if (!view) return AXError::invalidUIElement;
    if (attribute != "AXValue") return AXError::attributeUnsupported;
    const auto* text = std::get_if<std::string>(&value);
    // Only a string can be written; an AXValue holding another type is refused before the view is
    // touched.
    if (!text) return AXError::illegalArgument;
    if (auto* secure = dynamic_cast<ui::SecureTextField*>(view.get())) {
        secure->setStringValue(*text);
        return AXError::success;
    }
    auto* field = dynamic_cast<ui::TextField*>(view.get());
    // For a plain field the write depends on its being editable, and a refusal leaves the text as
    // it was.
    if (!field || !field->isEditable()) return AXError::cannotComplete;
    field->userReplaceText(*text);
    return AXError::success;
}

AXError OwnFieldElement::copyParameterizedAttributeValue(const std::string&, const AXValue&, AXValue&) {
    return view_.expired() ? AXError::invalidUIElement : AXError::parameterizedAttributeUnsupported;
}

AXError OwnFieldElement::getPid(int& pid) {
    if (view_.expired()) return AXError::invalidUIElement;
    pid = static_cast<int>(::getpid());
    return AXError::success;
}

} // namespace platform::sim
