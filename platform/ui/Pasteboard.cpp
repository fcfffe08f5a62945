#include "platform/ui/Pasteboard.hpp"

#include <algorithm>

#include "platform/sim/Desktop.hpp"
#include "platform/sim/PasteboardStore.hpp"

namespace platform::ui {

namespace {
sim::PasteboardStore& store() { return sim::Desktop::current().pasteboard(); }
} // namespace

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> out;
    for (auto& [type, data] : entries) out.push_back(type);
    return out;
}

std::optional<Bytes> PasteboardItem::data(const std::string& type) const {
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

std::int64_t Pasteboard::changeCount() const { return store().changeCount(); }

std::vector<PasteboardItem> Pasteboard::items() const { return store().items(); }

std::vector<std::string> Pasteboard::types() const {
    std::vector<std::string> out;
    for (auto& item : items())
        for (auto& type : item.types())
            if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
    return out;
}

std::optional<std::string> Pasteboard::string(const std::string& type) const { return store().string(type); }

std::int64_t Pasteboard::clearContents() { return store().clear(); }

bool Pasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    store().append(items);
    return true;
}

bool Pasteboard::setString(const std::string& text, const std::string& type) {
    store().setString(text, type);
    return true;
}

} // namespace platform::ui
