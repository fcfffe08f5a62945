#pragma once
// The icons symbol images are drawn with in pictures: each symbol name the program asks for, mapped
// to an icon of the Material Design icon font (its name, as the package's scss/_variables.scss lists
// it, and its code point). A symbol without an entry is drawn as a small framed initial; the
// pictures note each such symbol they drew, so that quorvel-uishot can name it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::SymbolIcons {

struct Icon {
    std::string_view symbol;
    std::string_view icon;
    char32_t codePoint;
};

// Every entry, ordered by symbol name.
std::span<const Icon> table();
// The entry of a symbol name, if it has one.
std::optional<Icon> find(std::string_view symbol);

// A symbol drawn without an entry, noted once per name until taken.
void noteUnmapped(std::string_view symbol);
// The symbols noted since the last call, in name order; the notes are cleared.
std::vector<std::string> takeUnmapped();

} // namespace platform::ui::SymbolIcons
