#pragma once
// Reads the unified log's signposts back for the tests of code that marks intervals.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system/UnifiedLog.hpp"

namespace quorvel::test {

// How many intervals of the name were begun and each ended right after, every signpost held being
// of that name, subsystem and category; one begun and left open is a failure of the test.
inline std::size_t closedSignpostIntervals(std::string_view name, std::string_view subsystem,
                                           std::string_view category) {
    using platform::system::SignpostEvent;
    const auto signposts = platform::system::UnifiedLog::storedSignposts();
    std::size_t closed = 0;
    for (std::size_t i = 0; i < signposts.size(); ++i) {
        const auto& s = signposts[i];
        EXPECT_EQ(s.name, name);
        EXPECT_EQ(s.subsystem, subsystem);
        EXPECT_EQ(s.category, category);
        if (s.event == SignpostEvent::intervalEnd) continue;
        if (i + 1 < signposts.size() && signposts[i + 1].event == SignpostEvent::intervalEnd &&
            signposts[i + 1].id == s.id)
            ++closed;
        else
            ADD_FAILURE() << "interval " << s.id << " not ended";
    }
    return closed;
}

} // namespace quorvel::test
