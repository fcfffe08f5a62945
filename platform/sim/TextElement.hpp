#pragma once
// The focused element of a simulated application, as accessibility sees it: UTF-16 text with a
// selection, a role, an owner, a frame on screen laid out on a monospace grid, and knobs for the
// ways real applications answer badly. The same object takes the key events its application gets.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility/AXUIElement.hpp"
#include "platform/events/Event.hpp"

namespace platform::sim {

class TextElement : public accessibility::Element {
  public:
    // A UTF-16 range; a caret is an empty one.
    using Range = accessibility::Range;

    // The grid "AXBoundsForRange" lays the text out on: every UTF-16 unit one cell, "\n" starts a line.
    static constexpr double kCellWidth = 8;
    static constexpr double kLineHeight = 18;
    static constexpr const char* kSecureSubrole = "AXSecureTextField";
    // The system's default messaging time-out.
    static constexpr double kDefaultTimeout = 6;

    enum class BoundsMode {
        normal,
        unsupported,    // the parameterised attribute is not there at all
        charactersOnly, // an empty range gives no value
        zeroRect,       // every range gives the zero rectangle
    };

    explicit TextElement(int pid = 0, std::string bundleIdentifier = {});

    // --- the desktop's side
    std::string text() const;
    std::u16string utf16Text() const;
    // Replaces the text; the caret goes to its end.
    void setText(std::string_view utf8);
    Range selection() const;
    // Clamped to the text.
    void setSelection(Range range);
    std::int64_t caret() const { return selection().location; }
    void setCaret(std::int64_t location) { setSelection({location, 0}); }
    // Replaces the selection with the text and leaves the caret after it.
    void insert(std::u16string_view text);

    std::string role() const;
    void setRole(std::string role);
    std::optional<std::string> subrole() const;
    void setSubrole(std::optional<std::string> subrole);
    int pid() const;
    std::string bundleIdentifier() const;
    void setOwner(int pid, std::string bundleIdentifier);
    // Top-left origin of the primary display.
    accessibility::Rect frame() const;
    void setFrame(accessibility::Rect frame);

    // --- knobs
    // Every write fails and changes nothing.
    void setRejectsWrites(bool rejects);
    // After a write, "AXSelectedText" reads this instead of the selection (none: reads are true).
    void setRereadText(std::optional<std::string> text);
    void setBoundsMode(BoundsMode mode);
    // Every message waits the element's time-out and fails (getPid is answered by the system).
    void setAnswers(bool answers);
    // The element's application quit: every call fails with invalidUIElement.
    void invalidate();

    // A key-down of its application: text keys insert, Backspace, Forward Delete and the arrows edit;
    // shortcuts are the application's business.
    void handle(const events::Event& event);

    // --- accessibility::Element
    accessibility::AXError copyAttributeValue(const std::string& attribute,
                                              accessibility::AXValue& out) override;
    accessibility::AXError setAttributeValue(const std::string& attribute,
                                             const accessibility::AXValue& value) override;
    accessibility::AXError copyParameterizedAttributeValue(const std::string& attribute,
                                                           const accessibility::AXValue& parameter,
                                                           accessibility::AXValue& out) override;
    accessibility::AXError getPid(int& pid) override;

  private:
    // Waits out the time-out of an element that does not answer; the error to return, if any.
    std::optional<accessibility::AXError> unanswered();
    void insertLocked(std::u16string_view text);
    void deleteBackwardLocked();
    void deleteForwardLocked();
    std::optional<accessibility::Rect> boundsLocked(Range range) const;
    bool inBoundsLocked(Range range) const;

    mutable std::mutex m_;
    std::u16string text_;
    Range selection_;
    std::string role_ = "AXTextField";
    std::optional<std::string> subrole_;
    int pid_;
    std::string bundleIdentifier_;
    accessibility::Rect frame_{100, 100, 600, 360};
    bool rejectsWrites_ = false;
    std::optional<std::string> rereadText_;
    bool written_ = false;
    BoundsMode boundsMode_ = BoundsMode::normal;
    bool answers_ = true;
    bool valid_ = true;
};

// The system-wide element: "AXFocusedUIElement" is the frontmost application's focused element.
class SystemWideElement : public accessibility::Element {
  public:
    accessibility::AXError copyAttributeValue(const std::string& attribute,
                                              accessibility::AXValue& out) override;
    accessibility::AXError setAttributeValue(const std::string& attribute,
                                             const accessibility::AXValue& value) override;
    accessibility::AXError copyParameterizedAttributeValue(const std::string& attribute,
                                                           const accessibility::AXValue& parameter,
                                                           accessibility::AXValue& out) override;
    // The system-wide element belongs to no process.
    accessibility::AXError getPid(int& pid) override;
};

} // namespace platform::sim
