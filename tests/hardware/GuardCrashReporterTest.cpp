/*
 * Starts a helper process that dies by a chosen fault, or simply returns, and checks the crash
 * report left behind. `runHelper` takes the helper's body and a clock for the moment of death, and
 * hands back the termination, the report's path and the pid. `CrashNote` then reads that same file
 * back as a list entry, as a pid and date, and as a text summary, so writer and reader are checked
 * against each other. All tests share one reports folder, which has to be empty before a run for
 * the counts and file names to hold.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "hardware/guard/records/GuardCrashNote.hpp"
#include "platform/foundation/CrashReporter.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace CrashReporter = platform::foundation::CrashReporter;

class CrashReporterTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fs::remove_all(CrashNote::reportsFolder());
    }
    // Counts 0 when the folder doesn't exist: opening it then sets `error` instead of throwing,
    // and the loop never starts.
    static std::size_t reportCount() {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(CrashNote::reportsFolder(), error); !error && it != fs::end(it);
             ++it)
            ++count;
        return count;
    }
};

TEST_F(CrashReporterTest, AHelperKilledByAFaultLeavesOneReportOfItself) {
    struct Case {
        CrashReporter::Fault fault;
        int signo;
        const char* named;
    } cases[] = {
        {CrashReporter::Fault::segv, SIGSEGV, "EXC_BAD_ACCESS (SIGSEGV)"},
        {CrashReporter::Fault::abort, SIGABRT, "EXC_CRASH (SIGABRT)"},
    };
    // 2026-12-27 10:15:00 UTC.
    const double death = 1798366500.25;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // Both cases die at the same moment, so a report left by the first would raise the
        // second's count to 2 and take its file name.
        fs::remove_all(CrashNote::reportsFolder());
        auto run = CrashReporter::runHelper([fault = c.fault] { CrashReporter::commitFault(fault); },
                                            [&] { return death; });
        ASSERT_TRUE(run.termination) << run.error;
        EXPECT_EQ(*run.termination, (platform::system::ChildTermination{
                                        platform::system::ChildTermination::Kind::signaled, c.signo}));
        ASSERT_TRUE(run.report);
        EXPECT_EQ(reportCount(), 1u);
        // Only the year and month are compared: on the 27th they are the same in every time zone.
        EXPECT_TRUE(run.report->filename().string().starts_with("Quorvel-2026-12-")) << *run.report;

        const auto found = CrashNote::reports(death - 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].url, *run.report);
        EXPECT_NEAR(found[0].when, death, 1e-6);
        EXPECT_EQ(CrashNote::processID(*run.report), run.pid);
        ASSERT_TRUE(CrashNote::processDate(*run.report));
        // The date read from the report may be off by 11 ms, against a microsecond for `when`
        // above.
        EXPECT_NEAR(*CrashNote::processDate(*run.report), death, 0.011);

        const auto summary = CrashNote::summarize(*run.report);
        ASSERT_TRUE(summary);
        EXPECT_NE(summary->find(c.named), std::string::npos) << *summary;
        EXPECT_NE(summary->find("завершение SIGNAL код " + std::to_string(c.signo)), std::string::npos)
            << *summary;
        EXPECT_TRUE(summary->starts_with("падение: версия ")) << *summary;
        // The faulting thread's real frames, the images named by their file names alone.
        EXPECT_NE(summary->find("\n    "), std::string::npos) << *summary;
        EXPECT_NE(summary->find(" · platform::foundation::CrashReporter::commitFault("), std::string::npos)
            << *summary;
        EXPECT_EQ(summary->find("/"), std::string::npos) << *summary;
    }
}

TEST_F(CrashReporterTest, ATakenNameGetsACounter) {
    const double death = 1798366500;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        // The clock gives both helpers the same death time, so the second report meets a name
        // already in use: `X.ips` is followed by `X-1.ips`.
        auto run = CrashReporter::runHelper([] { CrashReporter::commitFault(CrashReporter::Fault::ill); },
                                            [&] { return death; });
        ASSERT_TRUE(run.report);
        names.push_back(run.report->filename().string());
    }
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names[0].ends_with(".ips"));
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + "-1.ips");
}

TEST_F(CrashReporterTest, AHelperThatExitsNormallyLeavesNone) {
    // The clock is supplied here too, yet no report may come of it: a normal exit with code 0
    // isn't a crash.
    auto run = CrashReporter::runHelper([] {}, [] { return 1798366500.0; });
    ASSERT_TRUE(run.termination) << run.error;
    EXPECT_EQ(*run.termination,
              (platform::system::ChildTermination{platform::system::ChildTermination::Kind::exited, 0}));
    EXPECT_FALSE(run.report);
    EXPECT_EQ(reportCount(), 0u);
}

} // namespace
} // namespace quorvel::test
