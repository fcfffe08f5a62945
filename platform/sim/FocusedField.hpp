#pragma once
// The text field that has the keyboard focus: UTF-16 text with a selection, edited by the key events
// the focused application receives.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/events/Event.hpp"

namespace platform::sim {

class FocusedField {
  public:
    // A UTF-16 range; a caret is an empty one.
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };

    std::string text() const;
    std::u16string utf16Text() const;
    // Replaces the text; the caret goes to its end.
    void setText(std::string_view utf8);

    Range selection() const;
    // Clamped to the text.
    void setSelection(Range range);
    std::size_t caret() const { return selection().location; }
    void setCaret(std::size_t location) { setSelection({location, 0}); }

    // Replaces the selection with the text and leaves the caret after it.
    void insert(std::u16string_view text);

    // A key event as the application gets it: key-downs edit, everything else is ignored.
    void handle(const events::Event& event);

  private:
    void deleteBackwardLocked();
    void deleteForwardLocked();
    void insertLocked(std::u16string_view text);
    std::size_t previousBoundaryLocked(std::size_t offset) const;
    std::size_t nextBoundaryLocked(std::size_t offset) const;

    mutable std::mutex m_;
    std::u16string text_;
    Range selection_;
};

} // namespace platform::sim
