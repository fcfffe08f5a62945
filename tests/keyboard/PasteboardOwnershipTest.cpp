// The record of the program's own pasteboard changes: the newest 32 counts, and owned windows that
// nest and never go below none open.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "keyboard/PasteboardOwnership.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test::pasteboardownership {
namespace {

class PasteboardOwnershipTest : public PlatformTest {};

TEST_F(PasteboardOwnershipTest, TheNewest32CountsAreKept) {
    for (std::int64_t count = 1; count <= 40; ++count) PasteboardOwnership::note(count);
    std::set<std::int64_t> newest;
    for (std::int64_t count = 9; count <= 40; ++count) newest.insert(count);
    EXPECT_EQ(PasteboardOwnership::ownCounts(), newest);
    for (std::int64_t count = 1; count <= 8; ++count)
        EXPECT_FALSE(PasteboardOwnership::isOurs(count)) << count;
    EXPECT_TRUE(PasteboardOwnership::isOurs(9));
    EXPECT_TRUE(PasteboardOwnership::isOurs(40));
}

TEST_F(PasteboardOwnershipTest, OwnedWindowsNestAndExtraEndsStayAtNone) {
    PasteboardOwnership::beginOwnedWindow();
    PasteboardOwnership::beginOwnedWindow();
    PasteboardOwnership::endOwnedWindow();
    EXPECT_TRUE(PasteboardOwnership::inOwnedWindow());
    for (int i = 0; i < 3; ++i) PasteboardOwnership::endOwnedWindow();
    EXPECT_FALSE(PasteboardOwnership::inOwnedWindow());
    // Had the extra ends gone below zero, this one would not open a window.
    PasteboardOwnership::beginOwnedWindow();
    EXPECT_TRUE(PasteboardOwnership::inOwnedWindow());
}

} // namespace
} // namespace quorvel::test::pasteboardownership
