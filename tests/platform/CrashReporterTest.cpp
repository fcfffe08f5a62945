/*
 * Ends helper processes by real signals and checks the crash report each one leaves, or that it
 * leaves none. runHelper takes the code that ends the helper and a second callback whose value
 * serves as the time of death; it gives back the termination, the pid and the report's path if
 * there is one, and the file's contents are held against these. The tests on the fixture share one
 * reports folder on disk, cleared around each of them, while the plain signal test asks the
 * reporter directly without a helper.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/foundation/CrashReporter.hpp"
#include "platform/system/Files.hpp"

namespace {

namespace fs = std::filesystem;
namespace CrashReporter = platform::foundation::CrashReporter;
using nlohmann::json;

class CrashReporterForm : public ::testing::Test {
  protected:
    // Cleared beforehand too: the last test takes a leftover report for a failure, and an
    // interrupted run may not have reached TearDown.
    void SetUp() override { fs::remove_all(CrashReporter::reportsFolder()); }
    void TearDown() override { fs::remove_all(CrashReporter::reportsFolder()); }
};

// Each fault ends the helper with its signal, and the report is in the system's two-part form.
TEST_F(CrashReporterForm, EachFaultLeavesAReportInTheSystemsTwoPartForm) {
    struct Case {
        const char* fault;
        int signo;
        const char* type;
        const char* signal;
    } cases[] = {
        {"segv", SIGSEGV, "EXC_BAD_ACCESS", "SIGSEGV"},
        {"abort", SIGABRT, "EXC_CRASH", "SIGABRT"},
        {"bus", SIGBUS, "EXC_BAD_ACCESS", "SIGBUS"},
        {"ill", SIGILL, "EXC_BAD_INSTRUCTION", "SIGILL"},
    };
    // Half a second has an exact binary form, so one instant can be checked as 500000000 ns in the
    // file's mtime and as .50 in the timestamp.
    const double death = 1798366500.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto fault = CrashReporter::faultNamed(c.fault);
        ASSERT_TRUE(fault);
        auto run =
            CrashReporter::runHelper([&] { CrashReporter::commitFault(*fault); }, [&] { return death; });
        ASSERT_TRUE(run.termination) << run.error;
        EXPECT_EQ(run.termination->kind, platform::system::ChildTermination::Kind::signaled);
        EXPECT_EQ(run.termination->code, c.signo);
        ASSERT_TRUE(run.report);
        EXPECT_EQ(run.report->parent_path(), CrashReporter::reportsFolder());

        struct stat info {};
        ASSERT_EQ(::stat(run.report->c_str(), &info), 0);
        // Owner read and write, nothing for group or others; the mask drops the file type bits
        // st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_mtim.tv_sec, 1798366500);
        EXPECT_EQ(info.st_mtim.tv_nsec, 500000000);

        const auto text = platform::system::readFile(*run.report).value_or("");
        // The first newline divides the report: a one-line JSON header before it, the JSON body
        // after. A file that can't be read gives empty text and stops at the npos check.
        const auto feed = text.find('\n');
        ASSERT_NE(feed, std::string::npos);
        // With exceptions turned off, bad JSON parses to a discarded value, which is not an
        // object, so the assertion below prints the text.
        const auto header = json::parse(text.substr(0, feed), nullptr, false);
        const auto body = json::parse(text.substr(feed + 1), nullptr, false);
        ASSERT_TRUE(header.is_object() && body.is_object()) << text;
        EXPECT_TRUE(header.at("app_version").is_string());
        EXPECT_EQ(header.at("bug_type"), "309");
        EXPECT_EQ(header.at("pid"), run.pid);
        EXPECT_TRUE(std::regex_match(header.at("timestamp").get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.50 [+-]\d{4})")))
            << header.at("timestamp");
        EXPECT_EQ(body.at("pid"), run.pid);
        EXPECT_EQ(body.at("captureTime"), header.at("timestamp"));
        EXPECT_EQ(body.at("exception"), (json{{"type", c.type}, {"signal", c.signal}}));
        EXPECT_EQ(body.at("termination"), (json{{"namespace", "SIGNAL"}, {"code", c.signo}}));
        EXPECT_EQ(body.at("faultingThread"), 0);
        const auto& images = body.at("usedImages");
        ASSERT_TRUE(images.is_array() && !images.empty());
        for (const auto& image : images)
            EXPECT_EQ(image.at("name").get<std::string>().find('/'), std::string::npos) << image;
        const auto& frames = body.at("threads").at(0).at("frames");
        ASSERT_TRUE(frames.is_array() && !frames.empty());
        // imageIndex points into usedImages: with 3 images, 0 to 2 are valid. The type is asserted
        // before the value is converted.
        for (const auto& frame : frames) {
            ASSERT_TRUE(frame.at("imageIndex").is_number_unsigned()) << frame;
            EXPECT_LT(frame.at("imageIndex").get<std::size_t>(), images.size());
            EXPECT_TRUE(frame.at("imageOffset").is_number_unsigned()) << frame;
        }
    }
}

TEST(CrashReporterSignals, OnlyTheFatalSignalsAreReported) {
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) {
        EXPECT_TRUE(CrashReporter::isFatalSignal(signo)) << signo;
        EXPECT_TRUE(CrashReporter::exceptionType(signo)) << signo;
    }
    for (int signo : {SIGTERM, SIGKILL, SIGINT, SIGHUP}) {
        EXPECT_FALSE(CrashReporter::isFatalSignal(signo)) << signo;
        EXPECT_EQ(CrashReporter::writeReport(-1, 1234, signo, 1798366500), std::nullopt) << signo;
    }
    // SIGFPE counts as fatal above, yet no fault goes by this name: the two sets differ.
    EXPECT_EQ(CrashReporter::faultNamed("fpe"), std::nullopt);
}

// A helper killed from outside by a signal nobody reports leaves nothing.
TEST_F(CrashReporterForm, AHelperEndedByATerminationSignalLeavesNone) {
    auto run = CrashReporter::runHelper(
        [] {
            // Raising a blocked signal only leaves it pending and returns, so SIGTERM is unblocked
            // first in case the helper inherited a mask holding it.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            ::raise(SIGTERM);
        },
        [] { return 1798366500.0; });
    ASSERT_TRUE(run.termination) << run.error;
    EXPECT_EQ(run.termination->code, SIGTERM);
    EXPECT_FALSE(run.report);
    // A missing folder and an empty one both pass; is_empty throws on a missing path, hence the
    // exists check before it.
    EXPECT_FALSE(fs::exists(CrashReporter::reportsFolder()) && !fs::is_empty(CrashReporter::reportsFolder()));
}

} // namespace
