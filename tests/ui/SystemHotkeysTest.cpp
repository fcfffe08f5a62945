// The system's own shortcuts as the program reads them.

#include <gtest/gtest.h>

#include "ui/SystemHotkeys.hpp"

namespace quorvel::test {
namespace {

TEST(SystemHotkeysTest, AKeyWithoutModifiersIsNeverTaken) {
    EXPECT_EQ(SystemHotkeys::takenBy(49, 0), std::nullopt);
}

} // namespace
} // namespace quorvel::test
