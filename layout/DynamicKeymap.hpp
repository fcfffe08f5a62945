#pragma once
// The key maps between the user's own enabled Latin and Cyrillic layouts: for each character, the
// character the same key gives in the other layout, built by asking the layouts themselves.

#include <cstdint>
#include <map>
#include <string>

#include "platform/events/KeyCodes.hpp"
#include "platform/inputsources/InputSources.hpp"

namespace quorvel::DynamicKeymap {

// Keys are grapheme clusters in canonical (NFC) form.
using CharMap = std::map<std::string, std::string>;
using KeyCodeMap = std::map<std::string, std::uint16_t>;

struct Tables {
    CharMap enToRu;
    CharMap ruToEn;
    KeyCodeMap latinKeyCodes;
};

inline constexpr std::uint16_t isoSectionKeyCode = platform::events::Keys::section;

const CharMap& enToRu();
const CharMap& ruToEn();
const KeyCodeMap& latinKeyCodes();
bool isReady();

// Chooses the layouts among the enabled sources (the preferred IDs first) and replaces the tables;
// nothing changes without both a Latin and a Cyrillic layout.
void rebuild(const std::string& preferLat, const std::string& preferCyr,
             std::uint32_t keyboardType = platform::inputsources::getKbdType());
Tables buildTables(const platform::inputsources::KeyLayoutData& latin,
                   const platform::inputsources::KeyLayoutData& cyrillic, std::uint32_t keyboardType);
bool lacksISOSectionKey(std::uint32_t keyboardType);
std::string convert(const std::string& text, bool toCyrillic);

} // namespace quorvel::DynamicKeymap
