/*
 * Checks where bytes written to standard error end up. With a replacement writer in place they go
 * to it and the real descriptor stays silent; after the process context is reset they reach the
 * descriptor again. A helper points the descriptor at a pipe around a single write, so the test
 * can compare both destinations.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/system/StandardStreams.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace sys = platform::system;

class StandardStreamsTest : public quorvel::test::PlatformTest {};

// Standard error pointed at a pipe for one write; gives what reached the descriptor.
std::string throughRealStandardError(std::string_view bytes, std::optional<sys::WriteError>& result) {
    int fds[2];
    if (::pipe(fds) != 0) return "<no pipe>";
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    result = sys::writeStandardError(bytes);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    // Both write ends are closed by now, so the loop below meets end of file instead of blocking.
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return got;
}

TEST_F(StandardStreamsTest, ReplacedWriterIsUsedUntilReset) {
    std::string recorded;
    sys::setStandardErrorWriter([&](std::string_view b) {
        recorded += b;
        return std::optional<sys::WriteError>();
    });
    std::optional<sys::WriteError> result;
    EXPECT_EQ(throughRealStandardError("one\n", result), "");
    EXPECT_EQ(recorded, "one\n");

    platform::ProcessContext::current().reset();
    EXPECT_EQ(throughRealStandardError("two\n", result), "two\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(recorded, "one\n");
}

} // namespace
