#pragma once
// Short accessibility probes of the focused field; an answer that cannot be had is none.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::AXScreenCheck {

std::optional<bool> hasSelection();
// Up to maxLen UTF-16 units ending at the caret; none with a selection or the caret at the start.
std::optional<std::string> textBeforeCaret(std::int64_t maxLen);
// No-break spaces count as spaces on both sides; none for an empty suffix.
std::optional<bool> caretEndsWith(const std::string& suffix);

} // namespace quorvel::AXScreenCheck
