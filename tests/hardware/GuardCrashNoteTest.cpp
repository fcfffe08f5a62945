/*
 * Checks how crash reports are found, read, summarised and logged. A report is one header line and
 * a body, both JSON, and the fixture writes such files into an emptied reports folder with a
 * chosen modification time. The tests hand them to the readers for process, date and summary, or
 * run the launch scan, which lists reports newer than the stored "lastCrashScanAt", logs their
 * summaries and moves that time forward. Results are compared as return values, as log lines and
 * as the stored time, so the log, the folder and the defaults have to be reset wherever one test
 * runs several cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "hardware/guard/records/GuardCrashNote.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test an empty reports folder on top of the settings fixture, whose defaults and log
// the launch scan tests read back.
class CrashNoteTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Removed and made anew, so that a report left by an earlier test can't turn up in a
        // listing or a scan.
        fs::remove_all(CrashNote::reportsFolder());
        fs::create_directories(CrashNote::reportsFolder());
    }
    // A report file with the two parts as given and the modification date `when`.
    static fs::path report(const std::string& name, const std::string& header, const std::string& body,
                           double when = 1734000000.0) {
        auto path = CrashNote::reportsFolder() / name;
        // The first line feed is what separates the parts, so `header` must not hold one itself;
        // `body` may. EXPECT is used because an ASSERT can't return from a function that gives
        // back a value.
        EXPECT_TRUE(platform::system::writeFileAtomically(path, header + "\n" + body, 0600));
        // Index 0 is the access time and index 1 the modification time; both get the same value,
        // and the listing goes by the second.
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
        // The fraction goes into nanoseconds: 1000.5 becomes 1000 s and 500000000 ns. Without it
        // 1000.5 would read as 1000 and no longer be newer than a bound of 1000.
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((when - double(times[0].tv_sec)) * 1e9);
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
};

// Order and age come from the modification time and not from the date in the name. The name
// decides only whether a file belongs: it must start with "Quorvel-" in that case and end in
// ".ips".
TEST_F(CrashNoteTest, ListsOnlyTheProgramsReportsNewerThanTheDateNewestFirst) {
    report("Quorvel-2026-12-17-1.ips", "{}", "{}", 1000.5);
    report("Quorvel-2026-12-17-2.ips", "{}", "{}", 1002.0);
    report("Quorvel-old.ips", "{}", "{}", 1000.0); // exactly at the date: not newer
    // This file and the three after it are dated 1005, newer than the bound, so only their names
    // can keep them out.
    report("quorvel-lower.ips", "{}", "{}", 1005.0);
    report("Quorvel-x.ips.gz", "{}", "{}", 1005.0);
    report(".Quorvel-hidden.ips", "{}", "{}", 1005.0);
    report("Other-1.ips", "{}", "{}", 1005.0);
    auto found = CrashNote::reports(1000.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].url.filename(), "Quorvel-2026-12-17-2.ips");
    EXPECT_DOUBLE_EQ(found[0].when, 1002.0);
    EXPECT_EQ(found[1].url.filename(), "Quorvel-2026-12-17-1.ips");

    // A folder that isn't there gives an empty list and no error.
    fs::remove_all(CrashNote::reportsFolder());
    EXPECT_TRUE(CrashNote::reports(0).empty());
}

// The header is asked first, and the body only when the header has no usable number. Each call
// writes a file of its own, so the cases don't affect one another.
TEST_F(CrashNoteTest, ProcessIDComesFromTheHeaderElseTheBody) {
    EXPECT_EQ(CrashNote::processID(report("Quorvel-a.ips", R"({"pid":77})", R"({"pid":88})")), 77);
    EXPECT_EQ(CrashNote::processID(report("Quorvel-b.ips", R"({"app_version":"1"})", R"({"pid":88})")), 88);
    // A number in quotes is no number: the header's "77" is passed over and the body's 88 is
    // taken.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-c.ips", R"({"pid":"77"})", R"({"pid":88})")), 88);
    // An empty body is not valid JSON, yet the header alone still gives the pid.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-d.ips", R"({"pid":77})", "")), 77);
    // The header is valid JSON but no object, so it has no members to look up, and the body has no
    // pid either.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-e.ips", "[1]", "{}")), std::nullopt);
    // Beyond 32 bits a number would wrap onto another process: it counts as no pid.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-g.ips", R"({"pid":4294967373})", R"({"pid":88})")), 88);
    // One below the smallest 32-bit value; cut to 32 bits it would become 2147483647.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-h.ips", R"({"pid":-2147483649})", "{}")), std::nullopt);
    // The largest unsigned 64-bit number, which would turn into -1 if it were forced into a signed
    // type.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-i.ips", "{}", R"({"pid":18446744073709551615})")),
              std::nullopt);
    // The smallest 32-bit value itself still fits, so the range check includes its ends.
    EXPECT_EQ(CrashNote::processID(report("Quorvel-j.ips", R"({"pid":-2147483648})", "{}")),
              std::numeric_limits<std::int32_t>::min());
    // No line feed: no parts at all.
    auto flat = CrashNote::reportsFolder() / "Quorvel-f.ips";
    ASSERT_TRUE(platform::system::writeFileAtomically(flat, R"({"pid":77})", 0600));
    EXPECT_EQ(CrashNote::processID(flat), std::nullopt);
    // A file that doesn't exist gives no pid, the same answer as a file without parts.
    EXPECT_EQ(CrashNote::processID(CrashNote::reportsFolder() / "Quorvel-missing.ips"), std::nullopt);
}

TEST_F(CrashNoteTest, AReportLargerThanAMebibyteIsNotRead) {
    // Spaces after a JSON value are allowed, so the size is the only thing wrong with this report.
    // The padding alone is as long as the limit, and the header and "{}" take the file over it.
    std::string padding(CrashNote::maxReportBytes, ' ');
    auto big = report("Quorvel-big.ips", R"({"pid":77})", "{}" + padding);
    // The pid stands in the first few bytes and is still not returned: a file that is too large is
    // refused whole, not read up to the limit.
    EXPECT_EQ(CrashNote::processID(big), std::nullopt);
    EXPECT_EQ(CrashNote::summarize(big), std::nullopt);
    // The same content with 1000 spaces is read, which shows that the padding as such does no
    // harm.
    auto fits = report("Quorvel-fits.ips", R"({"pid":77})", "{}" + padding.substr(0, 1000));
    EXPECT_EQ(CrashNote::processID(fits), 77);
}

TEST_F(CrashNoteTest, DatesFromTheHeaderThenTheBodyInEveryFormat) {
    // The offset is taken off to get UTC: 11:40 +0100 is 10:40 UTC, and 10:40:00.5 -0100 is
    // 11:40:00.5 UTC, 3600.5 s after 1734000000. Fractions of one, two, three and six digits are
    // read, one of four is not. A "timestamp" that can't be read gives way to "captureTime", in
    // the same header or in the body.
    struct Case {
        const char* header;
        const char* body;
        std::optional<double> date;
    } cases[] = {
        // 2024-12-12 10:40:00 UTC = 1734000000
        {R"({"timestamp":"2024-12-12 11:40:00.00 +0100"})", "{}", 1734000000.0},
        {R"({"timestamp":"2024-12-12 10:40:00.12 +0000"})", "{}", 1734000000.12},
        {R"({"timestamp":"2024-12-12 10:40:00.123456 +0000"})", "{}", 1734000000.123456},
        {R"({"timestamp":"2024-12-12 10:40:00.5 -0100"})", "{}", 1734003600.5},
        {R"({"timestamp":"2024-12-12 10:40:00 +0000"})", "{}", 1734000000.0},
        {R"({"timestamp":"2024-12-12T10:40:00Z"})", "{}", 1734000000.0},
        {R"({"timestamp":"2024-12-12T11:40:00+01:00"})", "{}", 1734000000.0},
        {R"({"app_version":"1"})", R"({"captureTime":"2024-12-12 10:40:00.000 +0000"})", 1734000000.0},
        {R"({"timestamp":"yesterday","captureTime":"2024-12-12 10:40:01 +0000"})", "{}", 1734000001.0},
        {R"({"timestamp":"2024-12-12 10:40:00.1234 +0000"})", "{}", std::nullopt},
        {R"({"timestamp":12345})", "{}", std::nullopt},
    };
    // Numbers the files, so that every case has its own report.
    int n = 0;
    for (const auto& c : cases) {
        auto path = report("Quorvel-" + std::to_string(n++) + ".ips", c.header, c.body);
        // The files are modified at 1734000000 too, so the cases that expect no date also show
        // that the modification time is not used in place of one.
        auto date = CrashNote::processDate(path);
        // Stops before a missing date could be dereferenced below.
        ASSERT_EQ(date.has_value(), c.date.has_value()) << c.header;
        if (date) {
            // Doubles of this size are about 2.4e-7 apart, so 1e-6 allows a few steps of rounding
            // and still tells the microseconds of .123456 apart from a coarser reading.
            EXPECT_NEAR(*date, *c.date, 1e-6) << c.header;
        }
    }
}

// The summary is one line of facts joined by " · ", then one indented line per frame. A fact that
// is missing is left out, but a missing half of a pair is shown as "?".
TEST_F(CrashNoteTest, Summaries) {
    json frames = json::array();
    // The offsets run from 100 to 139, so the text of a frame tells which one it was.
    for (int i = 0; i < 40; ++i) frames.push_back({{"imageIndex", 0}, {"imageOffset", 100 + i}});
    // One readable part is enough for a summary; only when neither parses is there none. Two empty
    // objects do parse, and give the text that there are no details. A frame is written as image
    // and symbol, with the symbol's location if it has one, or as image and offset without a
    // symbol; image index 7 is beyond the two images and becomes "?".
    struct Case {
        std::string header;
        std::string body;
        std::optional<std::string> summary;
    } cases[] = {
        {R"({"app_version":"2.1","bug_type":"309"})", "not json", "падение: версия 2.1 · тип 309"},
        {"no", "json", std::nullopt},
        {"{}", "{}", "падение: подробностей нет"},
        {"{}", R"({"exception":{"signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS"}})",
         "падение: ? (SIGSEGV) · KERN_INVALID_ADDRESS"},
        {"{}", R"({"exception":{"type":"EXC_CRASH"},"termination":{"code":6}})",
         "падение: EXC_CRASH · завершение ? код 6"},
        {"{}",
         R"({"termination":{"namespace":"SIGNAL","code":11},"faultingThread":1,
             "usedImages":[{"name":"Quorvel"},{"name":"libsystem"}],
             "threads":[{"frames":[]},{"frames":[
               {"imageIndex":1,"symbol":"abort","symbolLocation":12},
               {"imageIndex":0,"symbol":"main"},
               {"imageIndex":0,"imageOffset":4096},
               {"imageIndex":7}]}]})",
         "падение: завершение SIGNAL код 11\n    libsystem · abort + 12\n    Quorvel · main\n    Quorvel + "
         "4096\n    ? + ?"},
        // Without a faulting thread the first is used; beyond the last, or negative, none.
        {"{}", json{{"threads", {{{"frames", {{{"imageOffset", 1}}}}}}}}.dump(),
         "падение: подробностей нет\n    ? + 1"},
        {"{}", json{{"faultingThread", -1}, {"threads", {{{"frames", {{{"imageOffset", 1}}}}}}}}.dump(),
         "падение: подробностей нет"},
        {"{}", json{{"faultingThread", 1}, {"threads", {{{"frames", {{{"imageOffset", 1}}}}}}}}.dump(),
         "падение: подробностей нет"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto path = report("Quorvel-s" + std::to_string(n++) + ".ips", c.header, c.body);
        // Compares the optionals themselves, so a missing summary and an empty one would not pass
        // for each other.
        EXPECT_EQ(CrashNote::summarize(path), c.summary) << c.body;
    }

    // The inner braces make an object and those around it an array of one: a single image and a
    // single thread with all 40 frames. No faulting thread is named, so the first is used.
    json many{{"usedImages", {{{"name", "Quorvel"}}}}, {"threads", {{{"frames", frames}}}}};
    auto summary = CrashNote::summarize(report("Quorvel-many.ips", "{}", many.dump()));
    ASSERT_TRUE(summary);
    // Each frame is preceded by one line feed, so twelve line feeds mean that twelve of the 40
    // frames were written.
    EXPECT_EQ(std::count(summary->begin(), summary->end(), '\n'), 12);
    // Frames are taken from the top: the twelfth has offset 100 + 11 = 111 and no line feed after
    // it.
    EXPECT_TRUE(summary->ends_with("    Quorvel + 111")) << *summary;
}

TEST_F(CrashNoteTest, ScrubTakesTheHomeFolderAndUserNamesOutOfPaths) {
    const std::string home = platform::foundation::FileLocations::home().string();
    // The user's own home folder becomes "~" as a whole, instead of only having its last name
    // masked.
    EXPECT_EQ(CrashNote::scrub("at " + home + "/Library/x.dylib"), "at ~/Library/x.dylib");
    // A name ends at a slash, at a space or at the end of the text; what follows it is kept.
    EXPECT_EQ(CrashNote::scrub("/Users/bob/a and /Users/alice/b c /Users/eve"),
              "/Users/…/a and /Users/…/b c /Users/…");
    // With nothing between "/Users/" and the next slash or space there is no name to hide, and the
    // text stays as it is.
    EXPECT_EQ(CrashNote::scrub("/Users//x /Users/ y"), "/Users//x /Users/ y");
    EXPECT_EQ(CrashNote::scrub("/home/carol/.config and /Users/dan/x"), "/home/…/.config and /Users/…/x");
    // A replacement is not searched again.
    EXPECT_EQ(CrashNote::scrub("/Users/x/Users/y"), "/Users/…/Users/…");
}

// Drives the scan from stored time to log. Of the five new reports those of 1005, 1004 and 1003
// are logged, newest first, and the other two are only counted in one closing line.
TEST_F(CrashNoteTest, LaunchScanLogsTheThreeNewestReportsSinceTheLastScan) {
    struct File {
        std::string name;
        double when;
    };
    // Marks a case where the key is removed. A stored 0 is a case of its own and has to act the
    // same: nothing is logged, and the time is set so that the next scan has a starting point.
    constexpr double absent = -1;
    const std::string prefix = "с прошлого запуска macOS записала отчёт о падении — ";
    struct Case {
        const char* what;
        double stored;
        std::vector<File> files;
        std::vector<std::string> lines;
        // False where no report was new: the stored time then has to stay at its old value. The
        // case without a key expects a new time, so -1 is never compared with the store.
        bool storesNow;
    } cases[] = {
        {"first launch", absent, {{"Quorvel-1.ips", 2000}}, {}, true},
        {"first launch (zero)", 0, {{"Quorvel-1.ips", 2000}}, {}, true},
        {"five new",
         1000,
         {{"Quorvel-a.ips", 1001},
          {"Quorvel-b.ips", 1005},
          {"Quorvel-c.ips", 1002},
          {"Quorvel-d.ips", 1004},
          {"Quorvel-e.ips", 1003}},
         {prefix + "падение: версия b", prefix + "падение: версия d", prefix + "падение: версия e",
          "…и ещё 2 отчёт(ов) о падении, в лог не пишу"},
         true},
        {"none new",
         1000,
         {{"Quorvel-at.ips", 1000}, {"quorvel-x.ips", 2000}, {"Quorvel-x.ips.bak", 2000}},
         {},
         false},
        // Found but without a summary: nothing to log, the time is stored all the same.
        {"unreadable", 1000, {{"Quorvel-bad.ips", 2000}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(CrashNote::reportsFolder());
        fs::create_directories(CrashNote::reportsFolder());
        // The cases share one log and one store, so both are put back before each scan.
        clearLog();
        for (const auto& file : c.files) {
            // "Quorvel-" has 8 characters, so this takes what stands between it and the first dot:
            // "Quorvel-a.ips" gives "a". The version in a logged line then names the file it came
            // from.
            const std::string version = file.name.substr(8, file.name.find('.') - 8);
            // The body is always unreadable, so the summary holds the version alone. For the bad
            // file the header is unreadable too, which leaves no summary at all.
            report(file.name, file.name == "Quorvel-bad.ips" ? "no" : json{{"app_version", version}}.dump(),
                   "no", file.when);
        }
        // Removed first, because the scan of the case before may have stored a time.
        defaults().removeObject("lastCrashScanAt");
        if (c.stored != absent) defaults().set("lastCrashScanAt", c.stored);
        CrashNote::scanAtLaunch();
        std::vector<std::string> lines;
        // Keeps the two kinds of line the scan writes about new reports, in the order they were
        // logged.
        for (auto& line : logged())
            if (line.starts_with(prefix) || line.starts_with("…и ещё")) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        // Comparing with the clock after the scan works only while the clock stands still between
        // the two.
        EXPECT_DOUBLE_EQ(defaults().doubleForKey("lastCrashScanAt"),
                         c.storesNow ? platform::dispatch::Clock::secondsSince1970() : c.stored);
    }
}

// A report's fields are outside text: a line break in one is written escaped, so that no line of
// the log can be forged; the frames still stand on indented lines of their own.
TEST_F(CrashNoteTest, LaunchScanEscapesTheReportsOwnLineBreaks) {
    const std::string prefix = "с прошлого запуска macOS записала отчёт о падении — ";
    // The line feed in the second symbol is a real one here. dump() writes it as an escape, and
    // the reader turns it back into a line feed before the summary is built.
    const json body{
        {"usedImages", {{{"name", "Quorvel"}}}},
        {"threads",
         {{{"frames",
            {{{"imageIndex", 0}, {"symbol", "main"}},
             {{"imageIndex", 0}, {"symbol", "run\n[2024-12-12 10:40:00 +0000] forged frame"}}}}}}}};
    // dump() also keeps the header on one line. A raw line feed in the version would end the
    // header early and push the rest into the body.
    report("Quorvel-forged.ips",
           json{{"app_version", "1\n[2024-12-12 10:40:00 +0000] forged\rline"}, {"bug_type", "309\t"}}.dump(),
           body.dump(), 2000);
    clearLog();
    // Earlier than the report's 2000, so that the report counts as new.
    defaults().set("lastCrashScanAt", 1000.0);
    CrashNote::scanAtLaunch();
    const auto lines = logged();
    const auto entry = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.starts_with(prefix); });
    ASSERT_NE(entry, lines.end());
    // Takes everything from the entry to the end of the log, so a forged line would show up as one
    // element too many. The doubled backslashes stand for a backslash and a letter in the log.
    EXPECT_EQ(std::vector<std::string>(entry, lines.end()),
              (std::vector<std::string>{
                  prefix + "падение: версия 1\\n[2024-12-12 10:40:00 +0000] forged\\rline · тип 309\\t",
                  "    Quorvel · main",
                  "    Quorvel · run\\n[2024-12-12 10:40:00 +0000] forged frame",
              }));
}

// A report is read without following a link: whatever the link points at stays unread, and the
// link, like a FIFO or an oversized file, is named in one line of the log.
TEST_F(CrashNoteTest, AReportThatIsALinkOrNoPlainFileIsSkippedWithOneLogLine) {
    // Beside the reports folder and not in it, so the targets outlive the clearing of that folder
    // before each case.
    const fs::path elsewhere = CrashNote::reportsFolder().parent_path() / "elsewhere";
    fs::create_directories(elsewhere / "folder");
    // A complete report with a pid and a version: a reader that followed the link would return 77
    // and log "LEAKED", and the checks below would fail.
    ASSERT_TRUE(platform::system::writeFileAtomically(elsewhere / "private.txt",
                                                      R"({"app_version":"LEAKED","pid":77})"
                                                      "\n{}",
                                                      0600));
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a reader that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
    const std::string linked = "символическая ссылка, по ссылкам отчёты не читаю";
    const std::string odd = "не обычный файл (папка, FIFO или устройство)";
    // `make` puts the entry at the given path, and `logged` is the whole line the scan has to
    // write about it.
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string logged;
    } cases[] = {
        {"a link to a readable file", "Quorvel-1.ips",
         [&](const fs::path& at) { fs::create_symlink(elsewhere / "private.txt", at); },
         "отчёт о падении Quorvel-1.ips пропущен: " + linked},
        {"a link to a folder", "Quorvel-2.ips",
         [&](const fs::path& at) { fs::create_directory_symlink(elsewhere / "folder", at); },
         "отчёт о падении Quorvel-2.ips пропущен: " + linked},
        {"a link to a FIFO", "Quorvel-3.ips",
         [&](const fs::path& at) { fs::create_symlink(elsewhere / "fifo", at); },
         "отчёт о падении Quorvel-3.ips пропущен: " + linked},
        {"a link to nothing", "Quorvel-7.ips",
         [&](const fs::path& at) { fs::create_symlink(elsewhere / "gone", at); },
         "отчёт о падении Quorvel-7.ips пропущен: " + linked},
        {"a link whose name breaks the line", "Quorvel-\n[2099-01-01 00:00:00 +0000] x.ips",
         [&](const fs::path& at) { fs::create_symlink(elsewhere / "private.txt", at); },
         "отчёт о падении Quorvel-\\n[2099-01-01 00:00:00 +0000] x.ips пропущен: " + linked},
        {"a FIFO", "Quorvel-4.ips", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "отчёт о падении Quorvel-4.ips пропущен: " + odd},
        {"a folder", "Quorvel-5.ips", [](const fs::path& at) { fs::create_directory(at); },
         "отчёт о падении Quorvel-5.ips пропущен: " + odd},
        {"larger than a mebibyte", "Quorvel-6.ips",
         [](const fs::path& at) {
             // Builds the same path again from the file name. 2000 is later than the scan's bound
             // of 1000, so the report is listed and its size is the only reason to skip it.
             report(at.filename().string(), R"({"app_version":"LEAKED"})",
                    "{}" + std::string(CrashNote::maxReportBytes, ' '), 2000);
         },
         fmt::format("отчёт о падении Quorvel-6.ips пропущен: больше {} байт", CrashNote::maxReportBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the links themselves, not what they point at.
        fs::remove_all(CrashNote::reportsFolder());
        fs::create_directories(CrashNote::reportsFolder());
        const auto path = CrashNote::reportsFolder() / c.name;
        c.make(path);
        // The three readers are asked directly first, since each opens the file by itself and has
        // to refuse it on its own.
        EXPECT_EQ(CrashNote::summarize(path), std::nullopt);
        EXPECT_EQ(CrashNote::processID(path), std::nullopt);
        EXPECT_EQ(CrashNote::processDate(path), std::nullopt);
        (void)logged(); // what the readers logged written out, before the log is cleared
        clearLog();
        // Set for every case, because a scan that finds reports moves this time forward and would
        // hide the next one.
        defaults().set("lastCrashScanAt", 1000.0);
        CrashNote::scanAtLaunch();
        // Compares the whole log: exactly one line, with nothing of the content and no second line
        // from a name that holds a line feed.
        EXPECT_EQ(logged(), std::vector<std::string>{c.logged});
    }
}

// The body is read for the few members a summary needs, yet it still counts as absent exactly when
// the JSON parser would refuse it, wherever in the body the fault is.
TEST_F(CrashNoteTest, ABodyCountsOnlyWhenTheWholeOfItParses) {
    // The header always gives the version, so the summaries differ only in whether " · E" from the
    // body was taken.
    const std::string header = R"({"app_version":"1"})";
    const std::string read = "падение: версия 1 · E";
    const std::string unread = "падение: версия 1";
    // Each `other` stands in a body of {"exception":{"type":"E"},"other":…}.
    struct Case {
        // Placed after the exception, so a fault here comes when the wanted member has already
        // been read and must still undo it. 1e-400 is accepted although it is too small for a
        // double, while 1e400 and 310 nines are too large and refused. The text with a NUL is
        // built with its length, 5, since it would otherwise end at the NUL.
        std::string other;
        std::string summary;
    } values[] = {
        {R"([1E+2, -0, 0.5e-3, 1e-400, true, false, null, {}, [[]], {"a":{"b":[]}}])", read},
        {R"("\u00e9\ud83d\ude00 \"\\\/\b\f\n\r\t")", read},
        {"\"ёж \xF0\x9F\x98\x80 \xE0\xA0\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF\"", read},
        {" \t\r\n[ 1 , 2 ] \n", read},
        {"1e400", unread}, // beyond a double
        {std::string(310, '9'), unread},
        {"01", unread},
        {"-", unread},
        {"1.", unread},
        {"1e+", unread},
        {".5", unread},
        {R"("\ud800")", unread}, // half a surrogate pair
        {R"("\udc00")", unread},
        {R"("\udc00\ud800")", unread},
        {R"("\u12")", unread},
        {R"("\x")", unread},
        {"\"\xED\xA0\x80\"", unread}, // a surrogate spelt in UTF-8
        {"\"\xC0\x80\"", unread},     // overlong
        {"\"\xF4\x90\x80\x80\"", unread},
        {"\"\xE0\x9F\xBF\"", unread},
        {"\"\xC3\"", unread},
        {"\"a\tb\"", unread},
        {std::string("\"a\0b\"", 5), unread},
        {"[1,]", unread},
        {"[1 2]", unread},
        {R"({"a" 1})", unread},
        {R"({"a":1,})", unread},
        {R"({1:1})", unread},
        {"tru", unread},
        {"nul", unread},
        {"\"open", unread},
        {"[[[[", unread},
    };
    // Counts on through both loops.
    int n = 0;
    for (const auto& c : values) {
        // `other` goes in as raw text, because a JSON library would not write the faulty values.
        const std::string body = R"({"exception":{"type":"E"},"other":)" + c.other + "}";
        auto path = report("Quorvel-v" + std::to_string(n++) + ".ips", header, body);
        EXPECT_EQ(CrashNote::summarize(path), c.summary) << c.other;
    }

    // A thread with one frame, whose line in the summary shows that the list of threads was used.
    const std::string thread = R"({"frames":[{"imageIndex":0,"symbol":"main"}]})";
    // Here the whole body is given. Of a repeated key the last counts, so "threads":"none" after a
    // good list leaves no frames. Keys are compared after their escapes are resolved. One element
    // that is no object makes a list of threads or frames count as absent, not just that element.
    struct Whole {
        std::string body;
        std::string summary;
    } bodies[] = {
        {"\xEF\xBB\xBF"
         R"({"exception":{"type":"E"}})",
         read}, // a byte order mark
        {"\xEF\xBB"
         R"({"exception":{"type":"E"}})",
         unread},
        {std::string(R"({"exception":{"type":"E"}} )") + '\0' + "anything", read}, // NUL ends the text
        {R"({"exception":{"type":"E"}} x)", unread},
        {R"([{"exception":{"type":"E"}}])", unread},
        {R"({"exception":{"type":"A"},"exception":{"type":"E"}})", read}, // the last of a key counts
        {R"({"exc\u0065ption":{"type":"E"}})", read},
        {R"({"exception" : {"type":"E"} , "threads":[)" + thread + R"(],"usedImages":[{"name":"Q"}]})",
         read + "\n    Q · main"},
        {R"({"threads":[{"frames":[]},)" + thread + R"(],"faultingThread":1,"usedImages":[{"name":"Q"}]})",
         unread + "\n    Q · main"},
        {R"({"thr\u0065ads":[)" + thread + R"(],"usedImages":[{"n\u0061me":"Q\u00e9"}]})",
         "падение: версия 1\n    Qé · main"},
        {R"({"threads":[)" + thread + R"(],"threads":"none"})", unread},
        {R"({"threads":[)" + thread + R"(,1]})", unread},
        {R"({"threads":[)" + thread + R"(,]})", unread},
        {R"({"threads":[{"frames":[{"symbol":"main"},2]}]})", unread},
        {R"({"threads":[{"frames":"x","frames":[{"symbol":"main"}]}],"usedImages":[{"name":"Q"},3]})",
         "падение: версия 1\n    ? · main"},
    };
    for (const auto& c : bodies) {
        auto path = report("Quorvel-w" + std::to_string(n++) + ".ips", header, c.body);
        EXPECT_EQ(CrashNote::summarize(path), c.summary) << c.body;
    }
}

// A report at the reader's limit: the faulting thread is the last of a few hundred and is named by a
// member after them, and the members before and after the threads are all read.
TEST_F(CrashNoteTest, TheSummaryOfAMebibyteReportIsReadFieldForField) {
    // These frames belong to the threads that did not fault. Their symbols say "idle", so a wrong
    // choice of thread would be plain in the summary.
    std::string otherFrames;
    for (int i = 0; i < 40; ++i)
        otherFrames += fmt::format(
            R"({}{{"imageIndex":1,"imageOffset":{},"symbol":"idle \"{}\" ёж","symbolLocation":{}}})",
            i ? "," : "", 4096 + i, i, i);
    // Image, symbol and location all depend on `i`, so a frame out of order or a mixed-up field
    // changes the expected text.
    std::string faultingFrames;
    for (int i = 0; i < 40; ++i)
        faultingFrames +=
            fmt::format(R"({}{{"imageIndex":{},"imageOffset":{},"symbol":"step{}","symbolLocation":{}}})",
                        i ? "," : "", i % 2, 100 + i, i, 7 * i);
    std::string threads;
    std::size_t count = 0;
    // Stops 24 KiB short of the limit. The last thread added may run past that mark by a few KiB,
    // and the rest has to hold the faulting thread and the members after it.
    while (threads.size() < CrashNote::maxReportBytes - 24 * 1024) {
        threads +=
            fmt::format(R"({}{{"id":{},"queue":"q\u00e9","frames":[{}],"state":[true,false,null,1.5e3]}})",
                        count ? "," : "", count, otherFrames);
        ++count;
    }
    // Follows `count` other threads, so its index counted from zero is `count`, the value
    // "faultingThread" gets below.
    threads += R"(,{"triggered":true,"frames":[)" + faultingFrames + "]}";
    // "exception" stands both before and after the threads, and the later one counts:
    // EXC_BAD_ACCESS, not EXC_CRASH.
    const std::string body =
        R"({"pid":4242,"exception":{"type":"EXC_CRASH"},"threads":[)" + threads +
        fmt::format(R"(],"faultingThread":{},)", count) +
        R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS at 0x0"},)"
        R"("termination":{"namespace":"SIGNAL","code":11},)"
        R"("usedImages":[{"name":"Quorvel","path":"/Users/bob/Quorvel.app"},{"name":"libsystem_kernel.dylib"}]})";
    const auto path =
        report("Quorvel-big.ips", R"({"app_version":"2.3.7","bug_type":"309","pid":4242})", body);
    // Without these two bounds the test could pass for a small report, or fail merely because the
    // report was refused for its size.
    ASSERT_GT(fs::file_size(path), CrashNote::maxReportBytes - 24 * 1024);
    ASSERT_LE(fs::file_size(path), CrashNote::maxReportBytes);

    std::string expected =
        "падение: версия 2.3.7 · тип 309 · EXC_BAD_ACCESS (SIGSEGV) · KERN_INVALID_ADDRESS at 0x0 · "
        "завершение SIGNAL код 11";
    const char* images[] = {"Quorvel", "libsystem_kernel.dylib"};
    // Frame 3 gives "libsystem_kernel.dylib · step3 + 21". Frame 0 ends in "+ 0", since a location
    // of zero is still written.
    for (int i = 0; i < 12; ++i) expected += fmt::format("\n    {} · step{} + {}", images[i % 2], i, 7 * i);
    EXPECT_EQ(CrashNote::summarize(path), expected);
    EXPECT_EQ(CrashNote::processID(path), 4242);
}

TEST_F(CrashNoteTest, MarkScannedStoresNowAndSavesIt) {
    CrashNote::markScanned();
    EXPECT_DOUBLE_EQ(defaults().doubleForKey("lastCrashScanAt"),
                     platform::dispatch::Clock::secondsSince1970());
    // Drops what is held in memory, so the second check can pass only if the time was written to
    // the file.
    defaults().reloadFromDisk();
    EXPECT_DOUBLE_EQ(defaults().doubleForKey("lastCrashScanAt"),
                     platform::dispatch::Clock::secondsSince1970());
}

} // namespace
} // namespace quorvel::test
