/*
 * Checks the log's routing through the store, the sink, the per-type switches and the signposts. A
 * handle carries just a subsystem and a category; the switches, sink and stores sit in
 * process-wide state that the tests set through UnifiedLog and read back through storedEntries and
 * storedSignposts. Since that state is shared, each test counts on the fixture for a fresh start.
 * Entries take one route at a time: to the sink while one is set, otherwise to a bounded store.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/UnifiedLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::system::LogEntry;
using platform::system::LogHandle;
using platform::system::LogType;
namespace UnifiedLog = platform::system::UnifiedLog;

class UnifiedLogTest : public quorvel::test::PlatformTest {};

TEST_F(UnifiedLogTest, DefaultStoreKeepsTheNewestEntriesAndDebugIsOff) {
    const LogHandle log("com.vorthane", "ASR");
    EXPECT_FALSE(log.isEnabled(LogType::debug));
    for (LogType t : {LogType::info, LogType::defaultType, LogType::error, LogType::fault})
        EXPECT_TRUE(log.isEnabled(t)) << platform::system::logTypeName(t);
    log.write(LogType::debug, "dropped");
    // The loop writes "0" up to capacity + 4, five more than fit, so "0" to "4" are pushed out and
    // "5" becomes the oldest entry left.
    for (std::size_t i = 0; i < UnifiedLog::storeCapacity + 5; ++i)
        log.write(LogType::info, std::to_string(i));
    auto stored = UnifiedLog::storedEntries();
    ASSERT_EQ(stored.size(), UnifiedLog::storeCapacity);
    EXPECT_EQ(stored.front().message, "5");
    EXPECT_EQ(stored.back().message, std::to_string(UnifiedLog::storeCapacity + 4));
    EXPECT_EQ(stored.back().subsystem, "com.vorthane");
    EXPECT_EQ(stored.back().category, "ASR");
    EXPECT_EQ(stored.back().type, LogType::info);
}

TEST_F(UnifiedLogTest, SinkReplacesTheStoreAndSwitchedOffTypesAreDropped) {
    std::vector<LogEntry> seen;
    UnifiedLog::setSink([&](const LogEntry& e) { seen.push_back(e); });
    UnifiedLog::setEnabled(LogType::error, false);
    UnifiedLog::setEnabled(LogType::debug, true);
    const LogHandle log("s", "c");
    log.write(LogType::error, "off");
    log.write(LogType::debug, "on");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "on");
    EXPECT_TRUE(UnifiedLog::storedEntries().empty());

    // An empty function takes the sink away, and the next entry goes to the store again.
    UnifiedLog::setSink({});
    log.write(LogType::fault, "stored");
    EXPECT_EQ(UnifiedLog::storedEntries().size(), 1u);
}

TEST_F(UnifiedLogTest, ResetRestoresTheDefaults) {
    std::vector<LogEntry> seen;
    UnifiedLog::setSink([&](const LogEntry& e) { seen.push_back(e); });
    UnifiedLog::setEnabled(LogType::info, false);
    UnifiedLog::setEnabled(LogType::debug, true);
    const LogHandle log("s", "c");
    log.write(LogType::fault, "before");

    // The handle was made before the reset and is used after it, so it must look up the switches
    // at each call and keep no copy. The sink goes too: "after" lands in the store and seen stays
    // at one.
    platform::ProcessContext::current().reset();
    EXPECT_TRUE(log.isEnabled(LogType::info));
    EXPECT_FALSE(log.isEnabled(LogType::debug));
    log.write(LogType::fault, "after");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(UnifiedLog::storedEntries().size(), 1u);
}

TEST_F(UnifiedLogTest, AScopedIntervalEndsWhenLeftByAnException) {
    using platform::system::SignpostEvent;
    const platform::system::Signposter signposter("com.example", platform::system::pointsOfInterestCategory);
    try {
        // Unwinding destroys locals in reverse order, so Inner ends before Outer, which gives the
        // order expected below.
        const platform::system::SignpostIntervalScope outer(signposter, "Outer");
        const platform::system::SignpostIntervalScope inner(signposter, "Inner");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    const auto signposts = UnifiedLog::storedSignposts();
    // It must stop the test here, because the loop below indexes the four expected rows by the
    // number of signposts.
    ASSERT_EQ(signposts.size(), 4u);
    struct Expected {
        const char* name;
        SignpostEvent event;
    };
    const Expected expected[] = {{"Outer", SignpostEvent::intervalBegin},
                                 {"Inner", SignpostEvent::intervalBegin},
                                 {"Inner", SignpostEvent::intervalEnd},
                                 {"Outer", SignpostEvent::intervalEnd}};
    for (std::size_t i = 0; i < signposts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(signposts[i].name, expected[i].name);
        EXPECT_EQ(signposts[i].event, expected[i].event);
        EXPECT_EQ(signposts[i].subsystem, "com.example");
        EXPECT_EQ(signposts[i].category, "PointsOfInterest");
    }
    // Each end carries its own begin's id, and the two intervals' ids differ.
    EXPECT_EQ(signposts[2].id, signposts[1].id);
    EXPECT_EQ(signposts[3].id, signposts[0].id);
    EXPECT_NE(signposts[0].id, signposts[1].id);
}

} // namespace
