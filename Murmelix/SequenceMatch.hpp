#pragma once
// Where two token sequences repeat each other: a run of `length` elements starting at
// `leftStartIndex` in the first sequence and at `rightStartIndex` in the second.

#include <cstddef>

namespace murmelix {

struct SequenceMatch {
    std::size_t leftStartIndex = 0;
    std::size_t rightStartIndex = 0;
    std::size_t length = 0;

    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

} // namespace murmelix
