#pragma once
// The pasteboard changes the program made itself, so that its own copies and pastes never land in the
// clipboard history. Any thread; one lock guards it all.

#include <cstdint>
#include <set>

namespace quorvel::PasteboardOwnership {

// Remembers a change count as the program's own (the last 32 are kept).
void note(std::int64_t changeCount);
bool isOurs(std::int64_t changeCount);
std::set<std::int64_t> ownCounts();
// While a window is open every pasteboard change counts as the program's own; windows nest.
void beginOwnedWindow();
void endOwnedWindow();
bool inOwnedWindow();

} // namespace quorvel::PasteboardOwnership

namespace quorvel {
// Notes the general pasteboard's current change count as the program's own; called right after every
// write of the program to the pasteboard.
void qvNoteOurs();
} // namespace quorvel
