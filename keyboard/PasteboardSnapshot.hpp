#pragma once
// Saving the user's pasteboard before the program borrows it, and putting it back.

#include <vector>

#include "platform/ui/Pasteboard.hpp"

namespace quorvel::PasteboardSnapshot {

// Every item's readable (type, data) pairs.
std::vector<platform::ui::PasteboardItem> take(const platform::ui::Pasteboard& pasteboard);
// Clears the pasteboard and writes the saved items back, each with an empty transient entry so that
// clipboard tools skip the restore; the writes are noted as the program's own.
void restore(platform::ui::Pasteboard& pasteboard, const std::vector<platform::ui::PasteboardItem>& saved);

} // namespace quorvel::PasteboardSnapshot
