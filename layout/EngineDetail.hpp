#pragma once
// Small helpers the engine's source files share.

#include <cstddef>
#include <string>

#include "layout/Keymap.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::engine_detail {

inline double now() { return platform::foundation::ProcessInfo::systemUptime(); }

// In characters; the log gives lengths, never the letters.
inline std::size_t length(const std::string& s) { return platform::text::characterCount(s); }

// How a word shows in the log: its script, never its letters.
inline const char* scriptTag(const std::string& word) {
    bool cyr = platform::text::hasCyrillic(word), lat = hasLatinLetter(word);
    return cyr && lat ? "MIX" : cyr ? "CYR" : lat ? "LAT" : "—";
}

inline bool mixed(const std::string& word) {
    return platform::text::hasCyrillic(word) && hasLatinLetter(word);
}

} // namespace quorvel::engine_detail
