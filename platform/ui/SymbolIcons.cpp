/*
 * Looks up the icon for a symbol name in a constant sorted table and collects the names that
 * callers report as having none. The lookup touches no shared state. The collected names sit in a
 * set that belongs to the current ProcessContext, behind a mutex, until takeUnmapped empties it.
 */
#include "platform/ui/SymbolIcons.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "platform/context/ProcessContext.hpp"

namespace platform::ui::SymbolIcons {

namespace {

// "q.square" has none on purpose: it stands in for the brand mark when its picture is missing, and
// its framed "q" is what the name says.
constexpr std::array symbolIconTable = {
    Icon{"arrow.2.squarepath", "repeat", 0xE040},
    Icon{"arrow.down.circle", "arrow_circle_down", 0xF181},
    Icon{"arrow.left.arrow.right", "swap_horiz", 0xE8D4},
    Icon{"arrow.triangle.2.circlepath", "sync", 0xE627},
    Icon{"character.bubble", "translate", 0xE8E2},
    Icon{"checkmark", "check", 0xE5CA},
    Icon{"circle.lefthalf.filled", "contrast", 0xEB37},
    Icon{"clock.arrow.circlepath", "history", 0xE889},
    Icon{"doc.on.clipboard", "content_paste", 0xE14F},
    Icon{"doc.on.doc", "content_copy", 0xE14D},
    Icon{"doc.plaintext", "description", 0xE873},
    Icon{"exclamationmark.bubble", "feedback", 0xE87F},
    Icon{"exclamationmark.triangle", "warning_amber", 0xF083},
    Icon{"exclamationmark.triangle.fill", "warning", 0xE002},
    Icon{"flag", "flag", 0xE153},
    Icon{"gear", "settings", 0xE8B8},
    Icon{"gearshape", "settings", 0xE8B8},
    Icon{"info.circle", "info_outline", 0xE88F},
    Icon{"keyboard", "keyboard", 0xE312},
    Icon{"lock.shield", "security", 0xE32A},
    Icon{"mic", "mic", 0xE029},
    Icon{"mic.fill", "mic", 0xE029},
    Icon{"nosign", "block", 0xE14B},
    Icon{"pause.circle", "pause_circle_outline", 0xE036},
    Icon{"pause.fill", "pause", 0xE034},
    Icon{"phone", "phone", 0xE0CD},
    Icon{"pin", "push_pin", 0xF10D},
    Icon{"pin.fill", "push_pin", 0xF10D},
    Icon{"play.fill", "play_arrow", 0xE037},
    Icon{"plus", "add", 0xE145},
    Icon{"power", "power_settings_new", 0xE8AC},
    Icon{"square.and.arrow.down", "save_alt", 0xE171},
    Icon{"stop.fill", "stop", 0xE047},
    Icon{"tag", "sell", 0xF05B},
    Icon{"trash", "delete", 0xE872},
    Icon{"wand.and.stars", "auto_fix_high", 0xE663},
    Icon{"waveform", "graphic_eq", 0xE1B8},
    Icon{"waveform.badge.plus", "library_add", 0xE02E},
    Icon{"xmark", "close", 0xE5CD},
    Icon{"xmark.circle.fill", "cancel", 0xE5C9},
};

// The transparent comparison of the set lets a string_view be searched for without first building
// a string.
struct UnmappedSymbols {
    std::mutex m;
    std::set<std::string, std::less<>> names;
};

UnmappedSymbols& unmappedSymbols() { return ProcessContext::current().get<UnmappedSymbols>(); }

} // namespace

std::span<const Icon> table() { return symbolIconTable; }

// The binary search relies on the table being in byte order of the symbol, so a new entry must go
// in its sorted place: "pin" comes before "pin.fill", and "play.fill" before "plus".
std::optional<Icon> find(std::string_view symbol) {
    const auto it =
        std::lower_bound(symbolIconTable.begin(), symbolIconTable.end(), symbol,
                         [](const Icon& icon, std::string_view name) { return icon.symbol < name; });
    // The search gives the first entry not less than the name, which may be another symbol:
    // "q.square" lands on "square.and.arrow.down" and so yields nothing.
    if (it == symbolIconTable.end() || it->symbol != symbol) return std::nullopt;
    return *it;
}

void noteUnmapped(std::string_view symbol) {
    auto& unmapped = unmappedSymbols();
    std::lock_guard lock(unmapped.m);
    // Searching first means a name noted before costs no new string.
    if (unmapped.names.find(symbol) == unmapped.names.end()) unmapped.names.emplace(symbol);
}

std::vector<std::string> takeUnmapped() {
    auto& unmapped = unmappedSymbols();
    std::lock_guard lock(unmapped.m);
    // Copying and clearing under one lock keeps a name noted by another thread from being lost
    // between the two steps.
    std::vector<std::string> out(unmapped.names.begin(), unmapped.names.end());
    unmapped.names.clear();
    return out;
}

} // namespace platform::ui::SymbolIcons
