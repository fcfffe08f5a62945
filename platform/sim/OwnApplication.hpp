#pragma once
// The program's own application object on the simulated desktop: whether it is active, its key
// window, and a text view that window's first responder can be.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ui/Application.hpp"
#include "platform/ui/Image.hpp"

namespace platform::sim {

// An editable text view of the program's own windows, UTF-16 text with a selection.
class OwnTextView : public ui::TextView {
  public:
    // A replacement range at this location means "the selection".
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    explicit OwnTextView(std::string_view text = {}, bool editable = true);

    std::u16string utf16Text() const;
    // Replaces the text; the caret goes to its end.
    void setText(std::string_view utf8);
    // Clamped to the text.
    void setSelection(Range range);
    void setEditable(bool editable);
    // shouldChangeText answers no.
    void setRefusesChanges(bool refuses);
    int shouldChangeTextCount() const;
    int didChangeTextCount() const;

    bool isEditable() const override;
    Range selectedRange() const override;
    std::string string() const override;
    // No when the view is not editable or refuses.
    bool shouldChangeText(Range range, const std::string& replacement) override;
    // Replaces the range (clamped; kNotFound: the selection) and leaves the caret after the text;
    // a view that is not editable takes nothing.
    void insertText(const std::string& text, Range replacementRange) override;
    void didChangeText() override;

  private:
    Range clampedLocked(Range range) const;

    mutable std::mutex m_;
    std::u16string text_;
    Range selection_;
    bool editable_;
    bool refuses_ = false;
    int shouldChangeCalls_ = 0;
    int didChangeCalls_ = 0;
};

// A window of the program; its first responder is a text view or something else (null).
class OwnWindow : public ui::Window {
  public:
    explicit OwnWindow(std::shared_ptr<ui::TextView> firstResponder = nullptr);
    void setFirstResponder(std::shared_ptr<ui::TextView> view);
    std::shared_ptr<ui::TextView> firstResponderTextView() const override;

  private:
    mutable std::mutex m_;
    std::shared_ptr<ui::TextView> firstResponder_;
};

class OwnApplication {
  public:
    bool isActive() const;
    void setActive(bool active);
    // An application that is not active has no key window, whatever it keeps for its return.
    std::shared_ptr<ui::Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<ui::Window> window);
    ui::ActivationPolicy activationPolicy() const;
    void setActivationPolicy(ui::ActivationPolicy policy);
    // The Dock tile's image; none while the Dock shows the bundle's own icon.
    std::shared_ptr<const ui::Image> dockImage() const;
    void setDockImage(std::shared_ptr<const ui::Image> image);
    // How often the program asked to be brought to the front.
    void noteActivationRequest();
    int activationRequests() const;

  private:
    mutable std::mutex m_;
    bool active_ = false;
    std::shared_ptr<ui::Window> keyWindow_;
    ui::ActivationPolicy policy_ = ui::ActivationPolicy::regular;
    std::shared_ptr<const ui::Image> dockImage_;
    int activationRequests_ = 0;
};

} // namespace platform::sim
