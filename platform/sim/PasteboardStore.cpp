/*
 * Holds the pasteboard's items and change count under one mutex. Every modifying call raises the
 * count by exactly one and returns the new number from under the same lock, so it belongs to that
 * caller's change even when threads compete.
 */
#include "platform/sim/PasteboardStore.hpp"

namespace platform::sim {

std::int64_t PasteboardStore::changeCount() const {
    std::lock_guard lock(m_);
    return changeCount_;
}

std::vector<ui::PasteboardItem> PasteboardStore::items() const {
    std::lock_guard lock(m_);
    return items_;
}

std::optional<std::string> PasteboardStore::string(const std::string& type) const {
    std::lock_guard lock(m_);
    for (auto& item : items_)
        for (auto& [entryType, data] : item.entries)
            if (entryType == type) {
                // The first entry of the type decides: if it has no data the answer is none, and
                // later items are not searched.
                if (!data) return std::nullopt;
                return std::string(data->begin(), data->end());
            }
    return std::nullopt;
}

std::int64_t PasteboardStore::clear() {
    std::lock_guard lock(m_);
    items_.clear();
    // Counts as a change even when there was nothing to clear.
    return ++changeCount_;
}

std::int64_t PasteboardStore::append(std::vector<ui::PasteboardItem> items) {
    std::lock_guard lock(m_);
    for (auto& item : items) items_.push_back(std::move(item));
    return ++changeCount_;
}

// Only the entry of this type on the first item is replaced or added; its other types and the
// remaining items stay.
std::int64_t PasteboardStore::setString(const std::string& text, const std::string& type) {
    std::lock_guard lock(m_);
    if (items_.empty()) items_.emplace_back();
    auto& entries = items_.front().entries;
    ui::Bytes bytes(text.begin(), text.end());
    bool replaced = false;
    for (auto& [entryType, data] : entries)
        if (entryType == type) {
            data = bytes;
            replaced = true;
            break;
        }
    if (!replaced) entries.emplace_back(type, std::move(bytes));
    return ++changeCount_;
}

std::int64_t PasteboardStore::replace(std::vector<ui::PasteboardItem> items) {
    std::lock_guard lock(m_);
    items_ = std::move(items);
    return ++changeCount_;
}

} // namespace platform::sim
