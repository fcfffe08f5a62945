#pragma once
// Small helpers the engine's source files share.

#include <cstddef>
#include <string>

#include "layout/Keymap.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::engine_detail {

inline double now() { return platform::foundation::ProcessInfo::systemUptime(); }

inline std::size_t length(const std::string& s) { return platform::text::characterCount(s); }
// The length for a log line: never the letters themselves.
inline std::string len(const std::string& s) { return std::to_string(length(s)); }

// How a word shows in the log: its script, never its letters.
inline std::string scriptTag(const std::string& word) {
    bool cyr = hasCyrillic(word), lat = hasLatinLetter(word);
    return cyr && lat ? "MIX" : cyr ? "CYR" : lat ? "LAT" : "—";
}

inline bool mixed(const std::string& word) { return hasCyrillic(word) && hasLatinLetter(word); }

} // namespace quorvel::engine_detail
