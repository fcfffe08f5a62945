/*
 * Keeps the state of the program's own application, windows and text views, each object behind its
 * own mutex, so getters return copies or shared pointers taken under the lock. A text view counts
 * the calls to shouldChangeText and didChangeText, but insertText depends on neither. Its ranges
 * count UTF-16 units, not bytes or whole characters. Activation is stored first and announced
 * afterwards through the main queue.
 */
#include "platform/sim/OwnApplication.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/text/Text.hpp"

namespace platform::sim {

// The selection reads text_.size(), which works because the class declares text_ before selection_
// and members are initialised in that order.
OwnTextView::OwnTextView(std::string_view text, bool editable)
    : text_(text::toUtf16(text)), selection_{text_.size(), 0}, editable_(editable) {}

std::u16string OwnTextView::utf16Text() const {
    std::lock_guard lock(m_);
    return text_;
}

void OwnTextView::setText(std::string_view utf8) {
    std::lock_guard lock(m_);
    text_ = text::toUtf16(utf8);
    selection_ = {text_.size(), 0};
}

// The caller holds m_, which is not recursive. The location is clamped first so that the
// subtraction for the length cannot wrap. In a text of 5 units, {3, 10} becomes {3, 2} and {9, 4}
// becomes {5, 0}.
OwnTextView::Range OwnTextView::clampedLocked(Range range) const {
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    return range;
}

void OwnTextView::setSelection(Range range) {
    std::lock_guard lock(m_);
    selection_ = clampedLocked(range);
}

void OwnTextView::setEditable(bool editable) {
    std::lock_guard lock(m_);
    editable_ = editable;
}

void OwnTextView::setRefusesChanges(bool refuses) {
    std::lock_guard lock(m_);
    refuses_ = refuses;
}

int OwnTextView::shouldChangeTextCount() const {
    std::lock_guard lock(m_);
    return shouldChangeCalls_;
}

int OwnTextView::didChangeTextCount() const {
    std::lock_guard lock(m_);
    return didChangeCalls_;
}

bool OwnTextView::isEditable() const {
    std::lock_guard lock(m_);
    return editable_;
}

OwnTextView::Range OwnTextView::selectedRange() const {
    std::lock_guard lock(m_);
    return selection_;
}

std::string OwnTextView::string() const {
    std::lock_guard lock(m_);
    return text::fromUtf16(text_);
}

bool OwnTextView::shouldChangeText(Range, const std::string&) {
    std::lock_guard lock(m_);
    // Refused requests are counted too.
    ++shouldChangeCalls_;
    return editable_ && !refuses_;
}

void OwnTextView::insertText(const std::string& text, Range replacementRange) {
    std::lock_guard lock(m_);
    if (!editable_) return;
    // kNotFound has to be tested before clamping, which would turn it into the end of the text.
    // The selection needs no clamping, as each change of text or selection leaves it within the
    // text.
    Range range = replacementRange.location == kNotFound ? selection_ : clampedLocked(replacementRange);
    auto inserted = text::toUtf16(text);
    text_.replace(range.location, range.length, inserted);
    // Replacing {1, 3} in "hello" with "u" gives "huo" and a caret at 2.
    selection_ = {range.location + inserted.size(), 0};
}

void OwnTextView::didChangeText() {
    std::lock_guard lock(m_);
    ++didChangeCalls_;
}

OwnWindow::OwnWindow(std::shared_ptr<ui::TextView> firstResponder)
    : firstResponder_(std::move(firstResponder)) {}

void OwnWindow::setFirstResponder(std::shared_ptr<ui::TextView> view) {
    std::lock_guard lock(m_);
    firstResponder_ = std::move(view);
}

std::shared_ptr<ui::TextView> OwnWindow::firstResponderTextView() const {
    std::lock_guard lock(m_);
    return firstResponder_;
}

bool OwnApplication::isActive() const {
    std::lock_guard lock(m_);
    return active_;
}

void OwnApplication::setActive(bool active) {
    {
        std::lock_guard lock(m_);
        if (active_ == active) return;
        active_ = active;
    }
    // Posted after the lock is released and from the main queue, so observers can call back into
    // this object. The block captures only the new state, not the object; isActive() may have
    // changed again by the time it runs.
    dispatch::Queue::main().async([active] {
        foundation::NotificationCenter::defaultCenter().post(
            active ? ui::applicationDidBecomeActiveNotification : ui::applicationDidResignActiveNotification);
    });
}

std::shared_ptr<ui::Window> OwnApplication::keyWindow() const {
    std::lock_guard lock(m_);
    return active_ ? keyWindow_ : nullptr;
}

void OwnApplication::setKeyWindow(std::shared_ptr<ui::Window> window) {
    std::lock_guard lock(m_);
    keyWindow_ = std::move(window);
}

ui::ActivationPolicy OwnApplication::activationPolicy() const {
    std::lock_guard lock(m_);
    return policy_;
}

void OwnApplication::setActivationPolicy(ui::ActivationPolicy policy) {
    std::lock_guard lock(m_);
    policy_ = policy;
}

std::shared_ptr<const ui::Image> OwnApplication::dockImage() const {
    std::lock_guard lock(m_);
    return dockImage_;
}

void OwnApplication::setDockImage(std::shared_ptr<const ui::Image> image) {
    std::lock_guard lock(m_);
    dockImage_ = std::move(image);
}

void OwnApplication::noteActivationRequest() {
    std::lock_guard lock(m_);
    ++activationRequests_;
}

int OwnApplication::activationRequests() const {
    std::lock_guard lock(m_);
    return activationRequests_;
}

} // namespace platform::sim
