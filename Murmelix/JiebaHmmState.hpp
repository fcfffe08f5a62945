#pragma once
// The four tags of the word segmenter's hidden Markov model. A state's position in this order is its
// index into every table of the model, in memory and in the table files.

#include <array>
#include <cstddef>
#include <cstdint>

namespace murmelix {

enum class JiebaHmmState : std::uint8_t {
    begin,  // B: the first character of a word of two or more
    middle, // M: inside such a word
    end,    // E: its last character
    single, // S: a word of one character
};

namespace JiebaHmmStates {
inline constexpr std::array<JiebaHmmState, 4> allCases = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                          JiebaHmmState::end, JiebaHmmState::single};
}

// The state's index into the tables (0 to 3).
constexpr std::size_t stateIndex(JiebaHmmState state) { return static_cast<std::size_t>(state); }

} // namespace murmelix
