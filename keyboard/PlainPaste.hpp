#pragma once
// Pastes the pasteboard's text without its formatting, putting the user's pasteboard back afterwards.

namespace quorvel::PlainPaste {

// False when there was no text to paste (or a paste is already under way).
bool paste();

} // namespace quorvel::PlainPaste
