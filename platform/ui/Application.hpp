#pragma once
// The program's own application object: whether it is active, its key window and that window's
// first responder, when that is a text view; its activation policy and its Dock tile image.

#include <cstddef>
#include <memory>
#include <string>

namespace platform::ui {

class Image;

// Regular: a Dock icon and an application menu; accessory: neither; prohibited: never activated.
enum class ActivationPolicy { regular, accessory, prohibited };

// An editable text view of the program's own windows. Ranges count UTF-16 units.
class TextView {
public:
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
    };
    virtual ~TextView() = default;
    virtual bool isEditable() const = 0;
    virtual Range selectedRange() const = 0;
    virtual std::string string() const = 0;
    virtual bool shouldChangeText(Range range, const std::string& replacement) = 0;
    virtual void insertText(const std::string& text, Range replacementRange) = 0;
    virtual void didChangeText() = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // The first responder when it is a text view; null otherwise.
    virtual std::shared_ptr<TextView> firstResponderTextView() const = 0;
};

class Application {
public:
    static Application& shared();
    bool isActive() const;
    std::shared_ptr<Window> keyWindow() const;

    // A new process is regular until it says otherwise. Returns whether the policy was taken.
    bool setActivationPolicy(ActivationPolicy policy);
    ActivationPolicy activationPolicy() const;
    // The image the Dock shows for the program; none resets it to the bundle's own icon.
    void setApplicationIconImage(std::shared_ptr<const Image> image);
    std::shared_ptr<const Image> applicationIconImage() const;
};

} // namespace platform::ui
