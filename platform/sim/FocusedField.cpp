/*
 * Holds the focused field's UTF-16 text and selection and applies key-downs to them. Public
 * methods take the mutex and then work on the text directly or through the Locked helpers, which
 * expect it to be held already. Edits end in one replace of the selected range, so deleting is
 * selecting a range and inserting nothing. Offsets count UTF-16 units, while caret moves and
 * single deletions step over whole grapheme clusters found by ICU.
 */
#include "platform/sim/FocusedField.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/text/Text.hpp"

namespace platform::sim {

namespace {

constexpr std::int64_t kReturn = 36, kKeypadEnter = 76, kBackspace = 51, kForwardDelete = 117, kLeft = 123,
                       kRight = 124;

// Grapheme-cluster boundaries of the text around an offset.
std::size_t boundary(const std::u16string& text, std::size_t offset, bool forward) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the step falls back to one UTF-16 unit, still kept within the text.
    if (U_FAILURE(status) || !it) {
        if (forward) return std::min(text.size(), offset + 1);
        return offset == 0 ? 0 : offset - 1;
    }
    // Aliases the caller's buffer instead of copying it, so the text must stay unchanged while the
    // iterator is in use.
    icu::UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
    it->setText(s);
    int32_t at =
        forward ? it->following(static_cast<int32_t>(offset)) : it->preceding(static_cast<int32_t>(offset));
    // DONE means there is no boundary further that way, as when stepping back from 0, so the
    // result is that end of the text.
    if (at == icu::BreakIterator::DONE) return forward ? text.size() : 0;
    return static_cast<std::size_t>(at);
}

// Characters a text field doesn't take from a key (Escape, the arrows' and function keys' codes).
bool isInsertable(std::u16string_view s) {
    // One refused character rejects the whole string; an empty string is refused too.
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F;
    });
}

} // namespace

std::string FocusedField::text() const {
    std::lock_guard lock(m_);
    return text::fromUtf16(text_);
}

std::u16string FocusedField::utf16Text() const {
    std::lock_guard lock(m_);
    return text_;
}

void FocusedField::setText(std::string_view utf8) {
    std::lock_guard lock(m_);
    text_ = text::toUtf16(utf8);
    selection_ = {text_.size(), 0};
}

FocusedField::Range FocusedField::selection() const {
    std::lock_guard lock(m_);
    return selection_;
}

void FocusedField::setSelection(Range range) {
    std::lock_guard lock(m_);
    range.location = std::min(range.location, text_.size());
    // Relies on the location being clamped first, so the subtraction cannot wrap. With five units
    // of text, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    range.length = std::min(range.length, text_.size() - range.location);
    selection_ = range;
}

void FocusedField::insert(std::u16string_view text) {
    std::lock_guard lock(m_);
    insertLocked(text);
}

void FocusedField::insertLocked(std::u16string_view text) {
    // The selection must lie within the text, since replace throws when the location is past the
    // end.
    text_.replace(selection_.location, selection_.length, text);
    selection_ = {selection_.location + text.size(), 0};
}

std::size_t FocusedField::previousBoundaryLocked(std::size_t offset) const {
    return boundary(text_, offset, false);
}

std::size_t FocusedField::nextBoundaryLocked(std::size_t offset) const {
    return boundary(text_, offset, true);
}

void FocusedField::deleteBackwardLocked() {
    if (selection_.length == 0) {
        if (selection_.location == 0) return;
        std::size_t start = previousBoundaryLocked(selection_.location);
        // Selects the cluster before the caret. With "a" and a surrogate pair, a caret at 3 gives
        // {1, 2}, and the caret ends at 1.
        selection_ = {start, selection_.location - start};
    }
    insertLocked({});
}

void FocusedField::deleteForwardLocked() {
    if (selection_.length == 0) {
        if (selection_.location >= text_.size()) return;
        selection_.length = nextBoundaryLocked(selection_.location) - selection_.location;
    }
    insertLocked({});
}

void FocusedField::handle(const events::Event& event) {
    if (event.type() != events::EventType::keyDown) return;
    // Shortcuts are the application's menus' business, not text.
    if (event.flags() & (events::Flags::command | events::Flags::control)) return;
    std::int64_t key = event.integerValueField(events::EventField::keyboardEventKeycode);
    // The mutex is not recursive, so the cases below must use the Locked helpers and not insert()
    // or setSelection().
    std::lock_guard lock(m_);
    switch (key) {
    case kBackspace:
        deleteBackwardLocked();
        return;
    case kForwardDelete:
        deleteForwardLocked();
        return;
    case kReturn:
    case kKeypadEnter:
        insertLocked(u"\n");
        return;
    case kLeft:
        // A selection collapses to its start; a caret moves one character back.
        selection_ = {selection_.length ? selection_.location : previousBoundaryLocked(selection_.location),
                      0};
        return;
    case kRight:
        selection_ = {selection_.length ? selection_.location + selection_.length
                                        : nextBoundaryLocked(selection_.location),
                      0};
        return;
    default:
        break;
    }
    auto characters = event.keyboardUnicodeString(std::u16string::npos);
    if (isInsertable(characters)) insertLocked(characters);
}

} // namespace platform::sim
