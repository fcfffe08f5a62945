#pragma once
// Readable names for the cases of a parameterised test, taken from the words that describe them.

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvel::test {

// The letters and digits of the words, every run of anything else one underscore:
// "Globe+A does not switch" gives "Globe_A_does_not_switch".
inline std::string caseName(std::string_view words) {
    std::string name;
    bool gap = false;
    for (unsigned char c : words) {
        if (c < 0x80 && std::isalnum(c)) {
            if (gap && !name.empty()) name += '_';
            name += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

// Names each case after its `name`.
struct NamedCase {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return caseName(info.param.name);
    }
};

} // namespace quorvel::test
