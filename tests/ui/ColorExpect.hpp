#pragma once
// A colour compared channel by channel, with what it is named in the failure.

#include <gtest/gtest.h>

#include "platform/ui/Color.hpp"

namespace quorvel::test {

inline void expectColor(platform::ui::Color actual, platform::ui::Color expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.red, expected.red, 1e-9);
    EXPECT_NEAR(actual.green, expected.green, 1e-9);
    EXPECT_NEAR(actual.blue, expected.blue, 1e-9);
    EXPECT_NEAR(actual.alpha, expected.alpha, 1e-9);
}

} // namespace quorvel::test
