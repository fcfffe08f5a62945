/*
 * Passes the pasteboard's reads and writes on to the platform backend; Pasteboard itself stores no
 * contents, so each query asks the backend again. A PasteboardItem is a plain list of typed byte
 * entries that is searched in place.
 */
#include "platform/ui/Pasteboard.hpp"

#include <algorithm>

#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> out;
    for (auto& [type, data] : entries) out.push_back(type);
    return out;
}

std::optional<Bytes> PasteboardItem::data(const std::string& type) const {
    // The first entry with the type wins. None can mean a missing type or an entry whose data is
    // none; types() still lists the latter.
    for (auto& [entryType, data] : entries)
        if (entryType == type) return data;
    return std::nullopt;
}

PasteboardItem PasteboardItem::withString(const std::string& text, const std::string& type) {
    return PasteboardItem{{{type, Bytes(text.begin(), text.end())}}};
}

Pasteboard& Pasteboard::general() {
    static Pasteboard pasteboard;
    return pasteboard;
}

std::int64_t Pasteboard::changeCount() const { return backend().pasteboardChangeCount(); }

std::vector<PasteboardItem> Pasteboard::items() const { return backend().pasteboardItems(); }

std::vector<std::string> Pasteboard::types() const {
    std::vector<std::string> out;
    // Types keep the order they are first met: items holding (A, B) and (B, C) give A, B, C.
    for (auto& item : items())
        for (auto& type : item.types())
            if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
    return out;
}

std::optional<std::string> Pasteboard::string(const std::string& type) const {
    return backend().pasteboardString(type);
}

std::int64_t Pasteboard::clearContents() { return backend().clearPasteboard(); }

bool Pasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    backend().appendPasteboardItems(items);
    return true;
}

bool Pasteboard::setString(const std::string& text, const std::string& type) {
    backend().setPasteboardString(text, type);
    return true;
}

} // namespace platform::ui
