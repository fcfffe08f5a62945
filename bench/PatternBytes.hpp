#pragma once
// Bodies of any size for the loopback benchmarks: one 1 MiB block of bytes that do not compress,
// repeated, so no server holds a copy of what it sends.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::bench {

inline constexpr std::size_t patternSize = 1u << 20;

inline const std::vector<char>& pattern() {
    static const std::vector<char> bytes = [] {
        std::vector<char> out(patternSize);
        std::uint32_t x = 2463534242u;
        for (char& c : out) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return out;
    }();
    return bytes;
}

} // namespace quorvel::bench
