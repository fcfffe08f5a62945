/*
 * Copies the pasteboard's items into memory entry by entry and can later replace the board's
 * contents with them.
 */
#include "keyboard/PasteboardSnapshot.hpp"

#include "keyboard/PasteboardOwnership.hpp"

namespace quorvel::PasteboardSnapshot {

using platform::ui::PasteboardItem;

std::vector<PasteboardItem> take(const platform::ui::Pasteboard& pb) {
    std::vector<PasteboardItem> out;
    for (auto& item : pb.items()) {
        PasteboardItem copy;
        for (auto& [type, data] : item.entries)
            if (data) copy.entries.emplace_back(type, data);
        // An item with no readable entry is still kept, empty, so the number and order of items
        // survive.
        out.push_back(std::move(copy));
    }
    return out;
}

void restore(platform::ui::Pasteboard& pb, const std::vector<PasteboardItem>& saved) {
    // Noted on both sides: here the count about to be replaced, at the end the count that the
    // clear and the write leave behind.
    qvNoteOurs();
    pb.clearContents();
    if (!saved.empty()) {
        auto items = saved;
        for (auto& item : items)
            item.entries.emplace_back(platform::ui::kPasteboardTypeTransient, platform::ui::Bytes{});
        pb.writeItems(items);
    }
    qvNoteOurs();
}

} // namespace quorvel::PasteboardSnapshot
