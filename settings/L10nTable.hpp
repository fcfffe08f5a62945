#pragma once
#include <span>
namespace quorvel {
struct L10nEntry {
    const char* key;
    const char* ru;
    const char* en;
};
// The interface text table, in the order of the literal list.
std::span<const L10nEntry> l10nTable();
} // namespace quorvel
