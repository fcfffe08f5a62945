/*
 * Simulates an editable text field that changes through key events, direct setters and
 * accessibility calls alike. The text is held as UTF-16 and the selection counts UTF-16 units;
 * typing, deleting and accessibility writes of the selected text meet in one routine that replaces
 * the selection and leaves a caret behind it. Public methods take the element's mutex, and helpers
 * ending in Locked expect it held. Attribute calls first ask whether the element is still valid
 * and answering, which may cost a timeout. The system-wide element at the end leads a client to
 * the focused element.
 */
#include "platform/sim/TextElement.hpp"

#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/OwnFieldElement.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/text/Text.hpp"

namespace platform::sim {

using accessibility::AXError;
using accessibility::AXValue;
using accessibility::Rect;

namespace {

constexpr std::int64_t kReturn = 36, kKeypadEnter = 76, kBackspace = 51, kForwardDelete = 117, kLeft = 123,
                       kRight = 124;

// Grapheme-cluster boundaries of the text around an offset.
std::size_t boundary(const std::u16string& text, std::size_t offset, bool forward) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the step is one UTF-16 unit, kept within the text.
    if (U_FAILURE(status) || !it) {
        if (forward) return std::min(text.size(), offset + 1);
        return offset == 0 ? 0 : offset - 1;
    }
    // This constructor aliases the buffer instead of copying it (false: not NUL-terminated), so
    // the text must outlive the string and the iterator's use of it.
    icu::UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
    it->setText(s);
    int32_t at =
        forward ? it->following(static_cast<int32_t>(offset)) : it->preceding(static_cast<int32_t>(offset));
    // DONE means no boundary lies further that way, so a step from either end stays there. With
    // "a", "e" and a combining accent (3 units), stepping back from 3 gives 1, so the letter goes
    // together with its accent.
    if (at == icu::BreakIterator::DONE) return forward ? text.size() : 0;
    return static_cast<std::size_t>(at);
}

// Characters a text field doesn't take from a key (Escape, the arrows' and function keys' codes).
bool isInsertable(std::u16string_view s) {
    // One refused character refuses the whole string, and so does an empty string.
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F;
    });
}

std::size_t at(std::int64_t offset) { return static_cast<std::size_t>(offset); }

} // namespace

TextElement::TextElement(int pid, std::string bundleIdentifier)
    : pid_(pid), bundleIdentifier_(std::move(bundleIdentifier)) {}

std::string TextElement::text() const {
    std::lock_guard lock(m_);
    return text::fromUtf16(text_);
}

std::u16string TextElement::utf16Text() const {
    std::lock_guard lock(m_);
    return text_;
}

void TextElement::setText(std::string_view utf8) {
    std::lock_guard lock(m_);
    text_ = text::toUtf16(utf8);
    selection_ = {static_cast<std::int64_t>(text_.size()), 0};
}

TextElement::Range TextElement::selection() const {
    std::lock_guard lock(m_);
    return selection_;
}

void TextElement::setSelection(Range range) {
    std::lock_guard lock(m_);
    auto size = static_cast<std::int64_t>(text_.size());
    // The location is clamped first because the room left for the length depends on it. In a text
    // of 5 units {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    range.location = std::clamp<std::int64_t>(range.location, 0, size);
    range.length = std::clamp<std::int64_t>(range.length, 0, size - range.location);
    selection_ = range;
}

void TextElement::insert(std::u16string_view text) {
    std::lock_guard lock(m_);
    insertLocked(text);
}

void TextElement::insertLocked(std::u16string_view text) {
    // Relies on the selection lying within the text, which every change of either must keep. With
    // "abcd" and {1, 2} selected, inserting "X" gives "aXd" and the caret at 2; an empty insert is
    // a deletion.
    text_.replace(at(selection_.location), at(selection_.length), text);
    selection_ = {selection_.location + static_cast<std::int64_t>(text.size()), 0};
}

std::string TextElement::role() const {
    std::lock_guard lock(m_);
    return role_;
}

void TextElement::setRole(std::string role) {
    std::lock_guard lock(m_);
    role_ = std::move(role);
}

std::optional<std::string> TextElement::subrole() const {
    std::lock_guard lock(m_);
    return subrole_;
}

void TextElement::setSubrole(std::optional<std::string> subrole) {
    std::lock_guard lock(m_);
    subrole_ = std::move(subrole);
}

int TextElement::pid() const {
    std::lock_guard lock(m_);
    return pid_;
}

std::string TextElement::bundleIdentifier() const {
    std::lock_guard lock(m_);
    return bundleIdentifier_;
}

void TextElement::setOwner(int pid, std::string bundleIdentifier) {
    std::lock_guard lock(m_);
    pid_ = pid;
    bundleIdentifier_ = std::move(bundleIdentifier);
}

Rect TextElement::frame() const {
    std::lock_guard lock(m_);
    return frame_;
}

void TextElement::setFrame(Rect frame) {
    std::lock_guard lock(m_);
    frame_ = frame;
}

void TextElement::setRejectsWrites(bool rejects) {
    std::lock_guard lock(m_);
    rejectsWrites_ = rejects;
}

void TextElement::setRereadText(std::optional<std::string> text) {
    std::lock_guard lock(m_);
    rereadText_ = std::move(text);
    // The replacement answer takes effect after the next accepted accessibility write of text, so
    // earlier writes are forgotten here.
    written_ = false;
}

void TextElement::setBoundsMode(BoundsMode mode) {
    std::lock_guard lock(m_);
    boundsMode_ = mode;
}

void TextElement::setAnswers(bool answers) {
    std::lock_guard lock(m_);
    answers_ = answers;
}

void TextElement::invalidate() {
    std::lock_guard lock(m_);
    // No method here makes the element valid again; from now on attribute calls and the pid query
    // report an invalid element.
    valid_ = false;
}

// --- key events

void TextElement::deleteBackwardLocked() {
    // A bare caret is first widened to the character before it, so both cases end as the removal
    // of a selection. At the start of the text nothing happens.
    if (selection_.length == 0) {
        if (selection_.location == 0) return;
        auto start = static_cast<std::int64_t>(boundary(text_, at(selection_.location), false));
        selection_ = {start, selection_.location - start};
    }
    insertLocked({});
}

void TextElement::deleteForwardLocked() {
    // The mirror of the backward case: the caret stays put and the selection grows over the next
    // character, which may be several units long.
    if (selection_.length == 0) {
        if (at(selection_.location) >= text_.size()) return;
        selection_.length =
            static_cast<std::int64_t>(boundary(text_, at(selection_.location), true)) - selection_.location;
    }
    insertLocked({});
}

void TextElement::handle(const events::Event& event) {
    if (event.type() != events::EventType::keyDown) return;
    // Shortcuts type nothing. Shift and Option aren't tested, so Shift with an arrow moves the
    // caret and doesn't extend the selection.
    if (event.flags() & (events::Flags::command | events::Flags::control)) return;
    std::int64_t key = event.integerValueField(events::EventField::keyboardEventKeycode);
    std::lock_guard lock(m_);
    switch (key) {
    case kBackspace: deleteBackwardLocked(); return;
    case kForwardDelete: deleteForwardLocked(); return;
    // Both keys are matched by code and insert a line feed, whatever characters the event carries.
    case kReturn:
    case kKeypadEnter: insertLocked(u"\n"); return;
    case kLeft:
        // A selection collapses to its start; a caret moves one character back.
        if (selection_.length == 0)
            selection_.location = static_cast<std::int64_t>(boundary(text_, at(selection_.location), false));
        selection_.length = 0;
        return;
    case kRight:
        if (selection_.length == 0)
            selection_.location = static_cast<std::int64_t>(boundary(text_, at(selection_.location), true));
        else
            selection_.location += selection_.length;
        selection_.length = 0;
        return;
    default: break;
    }
    // Keys not handled by code above type the event's own characters, so the keyboard layout
    // decides the text.
    auto characters = event.keyboardUnicodeString(std::u16string::npos);
    if (isInsertable(characters)) insertLocked(characters);
}

// --- accessibility

std::optional<AXError> TextElement::unanswered() {
    // The flags are copied under the lock and the lock is released before the sleep below;
    // otherwise every other user of the element would block for the whole timeout.
    bool answers, valid;
    {
        std::lock_guard lock(m_);
        answers = answers_;
        valid = valid_;
    }
    // Validity comes first, so an invalidated element fails at once even when it is also set not
    // to answer.
    if (!valid) return AXError::invalidUIElement;
    if (answers) return std::nullopt;
    // Blocks the calling thread as an unresponsive application would; a timeout that isn't
    // positive means the default one.
    dispatch::sleepFor(timeout_ > 0 ? timeout_ : kDefaultTimeout);
    return AXError::cannotComplete;
}

bool TextElement::inBoundsLocked(Range range) const {
    auto size = static_cast<std::int64_t>(text_.size());
    // The length is compared with the room left instead of being added to the location, so a huge
    // length can't overflow. With 5 units {5, 0} is in bounds and {3, 3} isn't, as 3 exceeds 2.
    return range.location >= 0 && range.length >= 0 && range.location <= size &&
           range.length <= size - range.location;
}

AXError TextElement::copyAttributeValue(const std::string& attribute, AXValue& out) {
    if (auto error = unanswered()) return *error;
    std::lock_guard lock(m_);
    if (attribute == "AXSelectedText") {
        // After an accessibility write the configured text is reported instead of the real
        // selection; typed keys and moved selections don't trigger it.
        if (written_ && rereadText_)
            out = *rereadText_;
        else
            out = text::fromUtf16(
                std::u16string_view(text_).substr(at(selection_.location), at(selection_.length)));
    } else if (attribute == "AXSelectedTextRange") {
        out = selection_;
    } else if (attribute == "AXValue") {
        out = text::fromUtf16(text_);
    } else if (attribute == "AXNumberOfCharacters") {
        // Counts UTF-16 units, the same unit as the ranges, so an emoji outside the basic plane
        // counts as 2.
        out = static_cast<std::int64_t>(text_.size());
    } else if (attribute == "AXRole") {
        out = role_;
    } else if (attribute == "AXSubrole") {
        if (!subrole_) return AXError::noValue;
        out = *subrole_;
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

AXError TextElement::setAttributeValue(const std::string& attribute, const AXValue& value) {
    if (auto error = unanswered()) return *error;
    std::lock_guard lock(m_);
    bool known =
        attribute == "AXSelectedText" || attribute == "AXSelectedTextRange" || attribute == "AXValue";
    // Checked before the rejection of writes, so a field that rejects them still reports
    // attributes such as AXRole as unsupported here.
    if (!known) return AXError::attributeUnsupported;
    if (rejectsWrites_) return AXError::failure;
    if (attribute == "AXSelectedTextRange") {
        auto* range = std::get_if<Range>(&value);
        // A range out of bounds is refused and the selection kept, unlike setSelection, which
        // clamps it.
        if (!range || !inBoundsLocked(*range)) return AXError::illegalArgument;
        selection_ = *range;
        return AXError::success;
    }
    auto* text = std::get_if<std::string>(&value);
    if (!text) return AXError::illegalArgument;
    if (attribute == "AXValue") {
        text_ = text::toUtf16(*text);
        selection_ = {static_cast<std::int64_t>(text_.size()), 0};
    } else {
        insertLocked(text::toUtf16(*text));
    }
    // Reached by the two text attributes; a selection change returns earlier and doesn't count as
    // a write.
    written_ = true;
    return AXError::success;
}

// Returns the smallest rectangle around the cells of the range, which must be in bounds. In
// "ab\ncd" the range {1, 3} covers "b", the break and "c" and gives a box 2 cells wide and 2 lines
// high from the frame's corner. A surrogate pair takes two cells.
std::optional<Rect> TextElement::boundsLocked(Range range) const {
    // One pass over the text: each unit's cell, a line break a 0-wide cell at the end of its line.
    double line = 0, column = 0;
    std::optional<Rect> box;
    auto add = [&](double width) {
        Rect cell{frame_.x + column * kCellWidth, frame_.y + line * kLineHeight, width, kLineHeight};
        if (!box) {
            box = cell;
            return;
        }
        // The right and bottom edges are worked out before x and y move, since they depend on the
        // old origin.
        double right = std::max(box->x + box->width, cell.x + cell.width);
        double bottom = std::max(box->y + box->height, cell.y + cell.height);
        box->x = std::min(box->x, cell.x);
        box->y = std::min(box->y, cell.y);
        box->width = right - box->x;
        box->height = bottom - box->y;
    };
    auto end = at(range.location + range.length);
    for (std::size_t i = 0; i < end; ++i) {
        bool lineBreak = text_[i] == u'\n';
        if (i >= at(range.location)) add(lineBreak ? 0 : kCellWidth);
        if (lineBreak) {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    // The loop has stopped at the caret, so line and column are its place: {3, 0} in "ab\ncd"
    // gives a 0-wide box at the start of the second line.
    if (range.length == 0) add(0);
    return box;
}

AXError TextElement::copyParameterizedAttributeValue(const std::string& attribute, const AXValue& parameter,
                                                     AXValue& out) {
    if (auto error = unanswered()) return *error;
    std::lock_guard lock(m_);
    bool bounds = attribute == "AXBoundsForRange";
    if (!bounds && attribute != "AXStringForRange") return AXError::parameterizedAttributeUnsupported;
    // This mode answers as if the attribute didn't exist, so it comes before the range is looked
    // at.
    if (bounds && boundsMode_ == BoundsMode::unsupported) return AXError::parameterizedAttributeUnsupported;
    auto* range = std::get_if<Range>(&parameter);
    if (!range || !inBoundsLocked(*range)) return AXError::illegalArgument;
    if (!bounds) {
        out = text::fromUtf16(std::u16string_view(text_).substr(at(range->location), at(range->length)));
        return AXError::success;
    }
    // Reports success with an empty rectangle, so a caller can't tell from the error code that the
    // bounds are useless.
    if (boundsMode_ == BoundsMode::zeroRect) {
        out = Rect{};
        return AXError::success;
    }
    if (boundsMode_ == BoundsMode::charactersOnly && range->length == 0) return AXError::noValue;
    // The box always exists here: a range with length adds at least one cell, and an empty one
    // adds the caret's.
    out = *boundsLocked(*range);
    return AXError::success;
}

AXError TextElement::getPid(int& pid) {
    std::lock_guard lock(m_);
    // Doesn't go through unanswered(), so an element set not to answer still gives its pid without
    // a wait.
    if (!valid_) return AXError::invalidUIElement;
    pid = pid_;
    return AXError::success;
}

// --- the system-wide element

AXError SystemWideElement::copyAttributeValue(const std::string& attribute, AXValue& out) {
    if (attribute != "AXFocusedUIElement") return AXError::attributeUnsupported;
    auto& desktop = Desktop::current();
    // While the program is active its key window has the focus, not the application behind it.
    if (desktop.ownApplication().isActive() && desktop.ownApplication().keyWindow()) {
        auto own = OwnFieldElement::forView(desktop.ownFocusedView());
        // With no element for the focused view the answer is no value; it doesn't fall back to the
        // application behind the window.
        if (!own) return AXError::noValue;
        out = accessibility::ElementRef(std::move(own));
        return AXError::success;
    }
    auto focused = desktop.focusedElement();
    if (!focused) return AXError::noValue;
    out = accessibility::ElementRef(std::move(focused));
    return AXError::success;
}

AXError SystemWideElement::setAttributeValue(const std::string&, const AXValue&) {
    return AXError::attributeUnsupported;
}

AXError SystemWideElement::copyParameterizedAttributeValue(const std::string&, const AXValue&, AXValue&) {
    return AXError::parameterizedAttributeUnsupported;
}

AXError SystemWideElement::getPid(int& pid) {
    // The output is set even though the call fails, so the caller's variable doesn't keep an old
    // pid.
    pid = 0;
    return AXError::illegalArgument;
}

} // namespace platform::sim
