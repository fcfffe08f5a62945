/*
 * Checks a settings store that keeps each domain in one JSON file, by driving it through its
 * public calls and then looking at the three things it leaves behind: the values it returns, the
 * bytes and mode of its files, and the lines it logs. The fixture gives every test a domain
 * without a settings file, and tests plant damaged files, links or locks before a store is opened
 * or saved. Background saves run when a test advances the scheduler, so the timing is under the
 * test's control. Later tests fork a child that stages changes to the same domain and saves them
 * on command, which fixes the order in which two processes save.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/Preferences.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::foundation::UserDefaults;
using platform::foundation::Value;
namespace fs = std::filesystem;

// Base for all the tests here. It clears the domain's file and its moved-aside copies before and
// after each test, and gathers log lines in a vector so that a test can count them as well as read
// them.
class UserDefaultsTest : public quorvel::test::PlatformTest {
  protected:
    fs::path file() { return platform::foundation::FileLocations::config() / "quorvel" / "test.domain.json"; }
    void SetUp() override {
        PlatformTest::SetUp();
        removeAll();
        // write() and the tests that plant links or sockets do not create folders, so the parent
        // folder has to exist before they run.
        fs::create_directories(file().parent_path());
        platform::system::setApplicationLogHook([this](const std::string& l) { lines.push_back(l); });
    }
    void TearDown() override {
        // The hook captures this fixture. Replacing it with an empty one before the fixture goes
        // keeps a later log line from being pushed into a destroyed vector.
        platform::system::setApplicationLogHook({});
        removeAll();
        PlatformTest::TearDown();
    }
    // Uses remove_all because some tests put a folder in the file's place; on a link it removes
    // the link and not its target. The error code is ignored, so an absent file is no failure. The
    // .lock file beside it is not touched.
    void removeAll() {
        std::error_code ec;
        fs::remove_all(file(), ec);
        // copies() returns a finished list, so files are removed after the directory walk has
        // ended and not during it.
        for (auto& copy : copies()) fs::remove(copy, ec);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller's next line opens a store on it.
    void write(const std::string& bytes) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // The moved-aside copies of the test domain's file, sorted by name.
    std::vector<fs::path> copies() {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a missing folder gives an empty walk instead of an exception.
        for (auto& e : fs::directory_iterator(file().parent_path(), ec))
            if (e.path().filename().string().rfind("test.domain.json.corrupt-", 0) == 0)
                out.push_back(e.path());
        // Directory order is unspecified. The tests that index into the result rely on name order
        // also being age order, oldest first.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Grows for the whole test, so tests that loop over cases clear it before each one to count
    // that case's lines alone.
    std::vector<std::string> lines;
};

// A chain of `depth` nested arrays.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Two layers are at work: object() and the typed reads look at stored values first and then at
// registered ones, while persistentObject() sees the stored layer alone. Key "a" therefore reads 5
// while stored and falls back to 1 once removed, and "b" is readable yet has no persistent value.
TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnesWhichAreNeverSaved) {
    UserDefaults d("test.domain", file());
    d.registerDefaults({{"a", 1}, {"b", "x"}});
    d.set("a", 5);
    EXPECT_EQ(d.integerForKey("a"), 5);
    EXPECT_EQ(d.stringForKey("b"), "x");
    EXPECT_FALSE(d.persistentObject("b").has_value());
    d.removeObject("a");
    EXPECT_EQ(d.integerForKey("a"), 1);
    EXPECT_FALSE(d.object("missing").has_value());
}

// A zero or false from the scalar reads does not tell an absent key from a stored zero; the
// optional results do.
TEST_F(UserDefaultsTest, AbsentKeysReadAsFalseZeroAndNone) {
    UserDefaults d("test.domain", file());
    EXPECT_FALSE(d.boolForKey("k"));
    EXPECT_EQ(d.integerForKey("k"), 0);
    EXPECT_EQ(d.doubleForKey("k"), 0.0);
    EXPECT_FALSE(d.stringForKey("k").has_value());
    EXPECT_FALSE(d.arrayForKey("k").has_value());
}

// One stored value with the result expected from each of the four typed reads; asString is empty
// where the value has no string form, as for an array.
struct Coercion {
    Value stored;
    bool asBool;
    std::int64_t asInt;
    double asDouble;
    std::optional<std::string> asString;
};

TEST_F(UserDefaultsTest, TypedReadsConvertAsCocoaDoes) {
    // The string rows pin down the differences between the readers. The integer read skips blanks,
    // takes a sign and stops at the first non-digit, so "1e3" gives 1 while the double read gives
    // 1000. Booleans do not follow the double: ".5" reads as 0.5 but is false, and "0x1F" is false
    // because its digits stop after the 0. "1e999" overflows to infinity, and a 1 after 400
    // decimal zeros underflows to 0.
    const Coercion cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {0, false, 0, 0.0, "0"},
        {-3, true, -3, -3.0, "-3"},
        {0.6, true, 0, 0.6, "0.6"},
        {2.0, true, 2, 2.0, "2"},
        {-7.9, true, -7, -7.9, "-7.9"},
        {"YES", true, 0, 0.0, "YES"},
        {"yes", true, 0, 0.0, "yes"},
        {"true", true, 0, 0.0, "true"},
        {"no", false, 0, 0.0, "no"},
        {"false", false, 0, 0.0, "false"},
        {"  +0012abc", true, 12, 12.0, "  +0012abc"},
        {"-0", false, 0, -0.0, "-0"},
        {"0009", true, 9, 9.0, "0009"},
        {"  -42 apples", true, -42, -42.0, "  -42 apples"},
        {"3.7", true, 3, 3.7, "3.7"},
        {"1e3", true, 1, 1000.0, "1e3"},
        {"0x1F", false, 0, 0.0, "0x1F"},
        {".5", false, 0, 0.5, ".5"},
        {"1e999", true, 1, HUGE_VAL, "1e999"},
        {"-1e-999", true, -1, -0.0, "-1e-999"},
        {"0." + std::string(400, '0') + "1", false, 0, 0.0, "0." + std::string(400, '0') + "1"},
        {"", false, 0, 0.0, ""},
        {Value::array({1}), false, 0, 0.0, std::nullopt},
    };
    UserDefaults d("test.domain", file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // The same key is overwritten for each case, so a conversion must depend on the present
        // value and not on one read earlier.
        d.set("k", c.stored);
        EXPECT_EQ(d.boolForKey("k"), c.asBool);
        EXPECT_EQ(d.integerForKey("k"), c.asInt);
        // This comparison treats 0.0 and -0.0 as equal, so the "-0" and "-1e-999" rows do not
        // check the sign of zero.
        EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble);
        EXPECT_EQ(d.stringForKey("k"), c.asString);
    }
}

// The integer read returns 5 for all three values, so object() is the way to learn which type was
// stored.
TEST_F(UserDefaultsTest, StoredTypesStayDistinguishable) {
    UserDefaults d("test.domain", file());
    d.set("i", 5);
    d.set("f", 5.0);
    d.set("s", "5");
    EXPECT_TRUE(d.object("i")->is_number_integer());
    EXPECT_TRUE(d.object("f")->is_number_float());
    EXPECT_TRUE(d.object("s")->is_string());
}

TEST_F(UserDefaultsTest, ValuesSurviveARestartOfTheStore) {
    {
        UserDefaults d("test.domain", file());
        d.set("voiceModel", "medium");
        // The mask has its highest and lowest bits set. It becomes a negative signed number, and
        // since a double holds 53 significant bits, a trip through floating point would lose the
        // lowest one.
        d.set("mask", static_cast<std::int64_t>(0x8000000000000001ull));
        d.set("list", Value::array({"a", "b"}));
    } // the store saves what it holds when it goes
    EXPECT_EQ(platform::system::fileMode(file()), 0600u);
    // No defaults are registered on this second store, so whatever it returns must have come from
    // the file.
    UserDefaults again("test.domain", file());
    EXPECT_EQ(again.stringForKey("voiceModel"), "medium");
    EXPECT_EQ(static_cast<std::uint64_t>(again.integerForKey("mask")), 0x8000000000000001ull);
    EXPECT_EQ(again.arrayForKey("list")->size(), 2u);
}

TEST_F(UserDefaultsTest, WritesAreSavedInTheBackgroundShortlyAfter) {
    UserDefaults d("test.domain", file());
    d.set("a", 1);
    d.set("b", 2);
    // set() only schedules a save: after two calls the file still does not exist, and both values
    // reach it once the scheduler moves on by a second.
    EXPECT_FALSE(fs::exists(file()));
    platform::dispatch::Scheduler::advance(1.0);
    auto text = platform::system::readFile(file());
    ASSERT_TRUE(text.has_value());
    auto saved = Value::parse(*text);
    EXPECT_EQ(saved["a"], 1);
    EXPECT_EQ(saved["b"], 2);
}

// Each damaged file is moved aside once with its bytes, the domain runs on its registered defaults,
// one line says which file and why, and the next save writes a fresh file in its place.
TEST_F(UserDefaultsTest, ADamagedFileIsMovedAsideAndTheNextSaveWritesAFreshOne) {
    // Each row pairs the bytes to plant with a fragment of the reason the log line must give. The
    // nested row is well-formed JSON, so it can only be turned down for its depth of over 5000
    // against a limit of 64.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"truncated", R"({"voiceModel": "medi)", "не JSON"},
        {"a trailing comma", R"({"voiceModel": "medium",})", "не JSON"},
        {"not JSON", "voiceModel = medium", "не JSON"},
        {"invalid UTF-8", "{\"voiceModel\": \"\xff\xfe\"}", "не JSON"},
        {"empty", "", "файл пуст"},
        {"an array at the root", R"(["voiceModel"])", "в корне не словарь"},
        {"nested a few thousand levels", "{\"k\": " + nestedArrays(5000) + "}", "вложенность глубже 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy from the previous case must go first, since the checks below expect exactly
        // one.
        removeAll();
        lines.clear();
        write(c.bytes);
        UserDefaults d("test.domain", file());
        d.registerDefaults({{"voiceModel", "small"}});
        EXPECT_EQ(d.stringForKey("voiceModel"), "small");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("настройки: файл " + file().string() + " повреждён"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("отложен как test.domain.json.corrupt-"), std::string::npos) << lines[0];
        auto aside = copies();
        ASSERT_EQ(aside.size(), 1u);
        // The copy must match byte for byte, invalid UTF-8 and the empty file included, so that
        // the user's data can still be recovered by hand.
        EXPECT_EQ(platform::system::readFile(aside[0]), c.bytes);
        EXPECT_EQ(platform::system::fileMode(aside[0]), 0600u);
        // The file is moved and not copied, which leaves its name free for the next save.
        EXPECT_FALSE(fs::exists(file()));
        d.set("x", true);
        d.synchronize();
        // The fresh file holds "x" alone: the registered voiceModel was readable above but is not
        // written out.
        EXPECT_EQ(Value::parse(*platform::system::readFile(file())), (Value{{"x", true}}));
        // Opening the domain again finds a sound file, so it must add neither a second copy nor a
        // second log line.
        UserDefaults again("test.domain", file());
        EXPECT_TRUE(again.boolForKey("x"));
        EXPECT_EQ(copies().size(), 1u); // moved aside once
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST_F(UserDefaultsTest, AFileOverTheSizeLimitCountsAsDamaged) {
    write("{}");
    // One byte over the limit is the smallest size that must be turned down, and the log line has
    // to name the size as the reason.
    fs::resize_file(file(), UserDefaults::maxFileBytes + 1); // sparse: nothing is written
    UserDefaults d("test.domain", file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("больше"), std::string::npos) << lines[0];
    EXPECT_EQ(copies().size(), 1u);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(UserDefaultsTest, AFileWeMayNotReadIsMovedAsideToo) {
    // Permission bits do not stop root from reading, so the condition under test cannot be set up
    // for that user.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write(R"({"a": 1})");
    fs::permissions(file(), fs::perms::none);
    UserDefaults d("test.domain", file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("нет прав на чтение"), std::string::npos) << lines[0];
    ASSERT_EQ(copies().size(), 1u);
    // The file had no permission bits at all when it was moved. Renaming needs rights on the
    // folder and not on the file, and the copy is then given owner read and write so it can be
    // opened later.
    EXPECT_EQ(platform::system::fileMode(copies()[0]), 0600u);
}

// Five damages leave copies 2, 3 and 4: each pass adds one and the oldest beyond three are
// dropped. The loop's store is destroyed before the next damaged file is written.
TEST_F(UserDefaultsTest, OnlyTheNewestThreeDamagedCopiesAreKept) {
    for (int i = 0; i < 5; ++i) {
        write("{ damaged " + std::to_string(i));
        UserDefaults d("test.domain", file());
        platform::dispatch::Scheduler::advance(1.0); // a later time stamp for the next
    }
    auto aside = copies();
    ASSERT_EQ(aside.size(), 3u);
    EXPECT_EQ(platform::system::readFile(aside[0]), "{ damaged 2");
    EXPECT_EQ(platform::system::readFile(aside[2]), "{ damaged 4");
}

// The scheduler is not advanced between the two passes, so both copies get the same time stamp.
// Their names must still differ, or the second would replace the first.
TEST_F(UserDefaultsTest, TwoDamagesWithinOneSecondKeepBothCopies) {
    for (int i = 0; i < 2; ++i) {
        write("{ damaged " + std::to_string(i));
        UserDefaults d("test.domain", file());
    }
    EXPECT_EQ(copies().size(), 2u);
}

// Something other than a regular file where the domain's file goes is not followed, read or
// replaced, and start-up does not wait on it.
TEST_F(UserDefaultsTest, ALinkFolderFifoOrSocketInTheFilesPlaceIsLeftAlone) {
    auto target = file().parent_path() / "elsewhere.json";
    // Each row makes one kind of object at the file's path and gives the words the log must use
    // for it. A FIFO matters for start-up because a plain blocking open for reading would wait for
    // a writer.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"a link to a settings file",
         [&] {
             std::ofstream(target) << R"({"x": false, "keep": 1})";
             fs::create_symlink(target, file());
         },
         "символическая ссылка"},
        {"a link to nowhere", [&] { fs::create_symlink(file().parent_path() / "nowhere", file()); },
         "символическая ссылка"},
        {"a folder", [&] { fs::create_directory(file()); }, "не обычный файл"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "не обычный файл"},
        {"a socket",
         [&] {
             // Binding creates the socket's entry in the file system, and it stays there after the
             // descriptor is closed. The path has to fit in sun_path, as snprintf cuts a longer
             // one.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file().c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         "не обычный файл"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeAll();
        // The first case leaves its target behind; removing it lets the check at the end of the
        // loop run only for the case that made one.
        fs::remove(target);
        lines.clear();
        c.make();
        struct stat before {};
        // lstat describes the link itself and not its target. It also catches a failed setup,
        // because an ASSERT inside a make function ends only that function.
        ASSERT_EQ(::lstat(file().c_str(), &before), 0);
        {
            UserDefaults d("test.domain", file());
            // The link's target holds "x" as false and has a "keep" key. Reading true for "x" and
            // nothing for "keep" shows that the link was not followed.
            d.registerDefaults({{"x", true}});
            EXPECT_TRUE(d.boolForKey("x"));
            EXPECT_FALSE(d.object("keep").has_value());
            EXPECT_TRUE(d.isFileHeldBack());
            d.set("y", 2);
            d.synchronize();
            EXPECT_EQ(d.integerForKey("y"), 2); // kept for this run
        }
        // Checked after the store has gone, so the load, the explicit save and whatever the
        // destructor does must together produce a single line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file().string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        struct stat after {};
        ASSERT_EQ(::lstat(file().c_str(), &after), 0);
        // The same inode and mode as before show that the object was neither replaced by a new
        // file nor given other permissions.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(copies().empty());
        if (fs::exists(target)) {
            EXPECT_EQ(platform::system::readFile(target), R"({"x": false, "keep": 1})");
        }
    }
    fs::remove(target);
}

TEST_F(UserDefaultsTest, ADamagedDomainLeavesTheOtherDomainsAsTheyWere) {
    auto other = file().parent_path() / "test.other.json";
    std::ofstream(other) << R"({"kept": "yes"})";
    write("{ damaged");
    UserDefaults damaged("test.domain", file());
    UserDefaults intact("test.other", other);
    EXPECT_EQ(intact.stringForKey("kept"), "yes");
    EXPECT_EQ(lines.size(), 1u);
    damaged.set("x", 1);
    damaged.synchronize();
    EXPECT_EQ(platform::system::readFile(other), R"({"kept": "yes"})");
    // removeAll() knows only the test domain's file, so this one is removed by hand.
    fs::remove(other);
}

// A value that could not be written out again is refused when it is stored, with a line; what
// was stored before and beside it is saved as usual.
TEST_F(UserDefaultsTest, ValuesThatCannotBeSavedAreRefusedWhereTheyEnter) {
    // Wraps an empty array a hundred times, well past the 64 levels at which a file is turned down
    // on loading.
    Value deep = Value::array();
    for (int i = 0; i < 100; ++i) deep = Value::array({deep});
    // The bad strings fail in different ways: \xff can occur nowhere in UTF-8, \xc3 and \xe2\x82
    // are sequences cut short, and \xed\xa0\x80 is complete in form but encodes a surrogate, which
    // UTF-8 forbids. Bad keys count as well as bad values, at any depth.
    const struct {
        const char* name;
        std::string key;
        Value value;
        const char* why;
    } cases[] = {
        {"a string", "s", "\xff", "строка не в UTF-8"},
        {"a string in a list", "l", Value::array({"ok", "caf\xc3"}), "строка не в UTF-8"},
        {"a key in a dictionary", "d", Value{{"\xe2\x82", 1}}, "ключ не в UTF-8"},
        {"the key itself", "k\xff", 1, "ключ не в UTF-8"},
        {"a surrogate", "s", "\xed\xa0\x80", "строка не в UTF-8"},
        {"nested a hundred levels", "n", deep, "вложенность глубже"},
    };
    UserDefaults d("test.domain", file());
    d.set("good", "before");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        d.set(c.key, c.value);
        EXPECT_FALSE(d.persistentObject(c.key).has_value());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("не сохранено: " + std::string(c.why)), std::string::npos) << lines[0];
    }
    lines.clear();
    // Replacing the whole domain goes through the same check, and one bad value refuses the
    // replacement, so "good" keeps its earlier value.
    d.setPersistentDomain(Value{{"good", "\xff"}});
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(d.stringForKey("good"), "before");
    d.set("nested", Value{{"list", Value::array({"ok"})}});
    EXPECT_NO_THROW(d.synchronize());
    auto saved = Value::parse(*platform::system::readFile(file()));
    // The whole file is compared, so a refused key that had slipped in would show up here.
    EXPECT_EQ(saved, (Value{{"good", "before"}, {"nested", {{"list", {"ok"}}}}}));
}

TEST_F(UserDefaultsTest, ObserversHearWritesAndRemovals) {
    UserDefaults d("test.domain", file());
    std::vector<std::string> seen;
    // An empty optional tells the observer that the key was removed. The scheduler is not advanced
    // in this test, so the two events have to arrive from within the calls themselves.
    auto token = d.addObserver([&](const std::string& key, const std::optional<Value>& v) {
        seen.push_back(key + "=" + (v ? v->dump() : "none"));
    });
    d.set("a", 1);
    d.removeObject("a");
    d.removeObject("a"); // nothing to remove, nothing to tell
    d.removeObserver(token);
    d.set("b", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=none"}));
}

TEST_F(UserDefaultsTest, OtherDomainsAreSeparateStores) {
    auto& hi = UserDefaults::domain("com.apple.HIToolbox");
    hi.set("AppleSelectedInputSources", Value::array());
    EXPECT_FALSE(UserDefaults::standard().object("AppleSelectedInputSources").has_value());
    // The same name gives the same object each time, so separate callers share its values and
    // unsaved changes.
    EXPECT_EQ(&hi, &UserDefaults::domain("com.apple.HIToolbox"));
}

// Another process on the same preference files (a forked child, as the guard helper is): it starts
// from the domain's file, not from the unsaved changes its copy of this process's memory holds,
// stages its changes through the preference calls at once and saves them when told to. It touches
// no queue: the preference calls start no background save.
class UserDefaultsOtherProcess {
  public:
    using Changes = std::vector<std::pair<std::string, std::optional<Value>>>;
    // Returns once the child has staged its changes, or has failed to. A byte from the child says
    // it is ready, and a byte back tells it to save. If the socket pair or the fork fails, pid_
    // stays without a child and save() returns false.
    UserDefaultsOtherProcess(const std::string& domain, const Changes& changes) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            UserDefaults::domain(domain).reloadFromDisk();
            for (const auto& [key, value] : changes)
                platform::foundation::Preferences::setValue(key, value, domain);
            char c = 1;
            // The child waits here for the parent's byte. If the parent closes its end instead,
            // recv returns 0 and nothing is saved. MSG_NOSIGNAL turns a vanished peer into an
            // error instead of a fatal signal. Leaving through _exit skips the destructors and
            // exit handlers inherited from the parent, so stores copied by the fork do not save on
            // the way out.
            bool ok = ::send(ends[1], &c, 1, MSG_NOSIGNAL) == 1 && ::recv(ends[1], &c, 1, 0) == 1 &&
                      platform::foundation::Preferences::synchronize(domain);
            ::_exit(ok ? 0 : 1);
        }
        ::close(ends[1]);
        socket_ = ends[0];
        char c = 0;
        // The parent has closed its copy of the child's end, so a child that dies early makes this
        // recv return 0 instead of blocking forever.
        if (pid_ > 0) ready_ = ::recv(socket_, &c, 1, 0) == 1;
    }
    // Ends and reaps a child that was never told to save. After save() both the socket and the pid
    // are already reset, so this does nothing more.
    ~UserDefaultsOtherProcess() { finish(false); }
    // A copy would close the same descriptor and wait for the same child a second time.
    UserDefaultsOtherProcess(const UserDefaultsOtherProcess&) = delete;
    UserDefaultsOtherProcess& operator=(const UserDefaultsOtherProcess&) = delete;

    // Lets the child save and waits for it to end; true when it saved.
    bool save() { return finish(true); }

  private:
    // Gives the word if asked to, closes the socket and only then waits. Closing first is what
    // releases a child that got no word; waiting first would leave both sides stuck.
    bool finish(bool letSave) {
        bool told = false;
        if (socket_ >= 0) {
            char c = 1;
            told = letSave && ready_ && ::send(socket_, &c, 1, MSG_NOSIGNAL) == 1;
            ::close(socket_); // without the word the child ends unsaved
            socket_ = -1;
        }
        if (pid_ <= 0) return false;
        int status = 0;
        pid_t ended;
        // A signal can interrupt the wait before the child has ended, so it is repeated for as
        // long as EINTR is the cause.
        while ((ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // True only if the word was sent and the child exited normally with status 0, which it
        // returns only when its own synchronize succeeded.
        return told && ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t pid_ = -1;
    int socket_ = -1;
    bool ready_ = false;
};

// Works on the registered instance of the domain instead of a local store, because the Preferences
// calls and the forked child reach the domain by its name.
class UserDefaultsSharedTest : public UserDefaultsTest {
  protected:
    // Looks the domain up on every call, so a test can go on using it after resetAll().
    UserDefaults& shared() { return UserDefaults::domain("test.domain"); }
    // Reads the file directly, past the store's memory. A missing file gives a null value, which
    // is not equal to any dictionary.
    Value saved() {
        auto text = platform::system::readFile(file());
        return text ? Value::parse(*text) : Value();
    }
    // When this returns, the child has ended and its save has succeeded or failed, so the caller
    // can look at the file at once.
    bool otherWrites(const UserDefaultsOtherProcess::Changes& changes) {
        return UserDefaultsOtherProcess("test.domain", changes).save();
    }
};

TEST_F(UserDefaultsSharedTest, WhatAnotherProcessWroteIsSeenAfterSynchronize) {
    using namespace platform::foundation;
    shared().registerDefaults({{"AppleFnUsageType", 1}});
    std::vector<std::string> heard;
    shared().addObserver([&](const std::string& key, const std::optional<Value>& v) {
        heard.push_back(key + "=" + (v ? v->dump() : "none"));
    });
    ASSERT_TRUE(otherWrites({{"AppleFnUsageType", 2}}));
    // The registered default of 1 does not show up here: copyValue reports stored values only,
    // whereas integerForKey falls back to the default.
    EXPECT_EQ(Preferences::copyValue("AppleFnUsageType", "test.domain"),
              std::nullopt); // not synchronized yet
    EXPECT_TRUE(Preferences::synchronize("test.domain"));
    EXPECT_EQ(Preferences::copyValue("AppleFnUsageType", "test.domain"), Value(2));
    EXPECT_EQ(shared().integerForKey("AppleFnUsageType"), 2);

    ASSERT_TRUE(otherWrites({{"AppleFnUsageType", std::nullopt}}));
    EXPECT_TRUE(Preferences::synchronize("test.domain"));
    EXPECT_EQ(Preferences::copyValue("AppleFnUsageType", "test.domain"), std::nullopt);
    EXPECT_EQ(shared().integerForKey("AppleFnUsageType"), 1); // the registered default again
    // Changes taken over from another process reach the observers in the same form as local ones,
    // a removal included.
    EXPECT_EQ(heard, (std::vector<std::string>{"AppleFnUsageType=2", "AppleFnUsageType=none"}));
    // The lock is a separate file beside the settings file, and it remains after the saves.
    EXPECT_EQ(platform::system::fileMode(file().string() + ".lock"), 0600u);
}

// Each process puts in only the keys it changed, whichever of the two saves last.
TEST_F(UserDefaultsSharedTest, NeitherProcessUndoesTheOthersKeys) {
    enum class Last { here, hereInTheBackground, other };
    const struct {
        const char* name;
        Last last;
    } cases[] = {
        {"this process saves last", Last::here},
        {"this process's background save comes last", Last::hereInTheBackground},
        {"the other process saves last, from an older copy", Last::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::resetAll();
        shared().set("before", "both");
        ASSERT_TRUE(shared().synchronize());
        if (c.last == Last::other) {
            // The child loads the domain before "A" is saved, so its copy lacks that key. If its
            // later save wrote out that whole copy, "A" would be lost.
            UserDefaultsOtherProcess other("test.domain", {{"B", 2}});
            shared().set("A", 1);
            ASSERT_TRUE(shared().synchronize());
            ASSERT_TRUE(other.save());
        } else {
            shared().set("A", 1); // not saved yet
            ASSERT_TRUE(otherWrites({{"B", 2}}));
            if (c.last == Last::here)
                ASSERT_TRUE(shared().synchronize());
            else
                platform::dispatch::Scheduler::advance(1.0);
        }
        const Value both{{"before", "both"}, {"A", 1}, {"B", 2}};
        EXPECT_EQ(saved(), both);
        // Where the other process saved last, this one has not yet seen "B"; synchronizing brings
        // its memory level with the file.
        ASSERT_TRUE(shared().synchronize());
        EXPECT_EQ(shared().persistentDomain(), both);
    }
}

TEST_F(UserDefaultsSharedTest, ARemovalHereRemovesOnlyThatKey) {
    shared().set("a", 1);
    shared().set("b", 2);
    ASSERT_TRUE(shared().synchronize());
    ASSERT_TRUE(otherWrites({{"c", 3}, {"unseen", 4}}));
    shared().removeObject("a");
    // This process has no value for the key in memory, yet the removal must still be carried to
    // the file: a, b, c and unseen become b and c.
    shared().removeObject("unseen"); // written by the other process since this one last looked
    ASSERT_TRUE(shared().synchronize());
    EXPECT_EQ(saved(), (Value{{"b", 2}, {"c", 3}}));
    EXPECT_EQ(shared().persistentDomain(), saved());
}

// Of two processes that changed the same key, the one that saves later decides it.
TEST_F(UserDefaultsSharedTest, TheSameKeyChangedByBothProcessesTakesTheLaterSave) {
    const struct {
        const char* name;
        bool otherSavesLast;
        Value expected;
    } cases[] = {
        {"this process saves last", false, "here"},
        {"the other process saves last", true, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::resetAll();
        // The child is started before the key is set here, so both processes hold an unsaved
        // change to it and only the order of the saves decides.
        UserDefaultsOtherProcess other("test.domain", {{"k", "other"}});
        shared().set("k", "here");
        if (c.otherSavesLast) {
            ASSERT_TRUE(shared().synchronize());
            ASSERT_TRUE(other.save());
        } else {
            ASSERT_TRUE(other.save());
            ASSERT_TRUE(shared().synchronize());
        }
        EXPECT_EQ(saved(), (Value{{"k", c.expected}}));
        // With no change of its own left, this process takes the file's value, so "here" gives way
        // to "other" in the second case.
        ASSERT_TRUE(shared().synchronize());
        EXPECT_EQ(shared().object("k"), c.expected);
    }
}

TEST_F(UserDefaultsSharedTest, ReplacingTheDomainChangesTheKeysItHoldsAndDropsOnly) {
    shared().setPersistentDomain({{"kept", 1}, {"dropped", 2}});
    ASSERT_TRUE(shared().synchronize());
    ASSERT_TRUE(otherWrites({{"theirs", 3}, {"kept", 9}}));
    // Compared with what this process knew, "dropped" is gone, so it is removed, and "kept" and
    // "added" are written. "kept" goes back from the other process's 9 to 1 although its value
    // here did not change. "theirs" was never seen here, so it is left in place.
    shared().setPersistentDomain({{"kept", 1}, {"added", 4}});
    ASSERT_TRUE(shared().synchronize());
    EXPECT_EQ(saved(), (Value{{"kept", 1}, {"theirs", 3}, {"added", 4}}));
}

// A save that cannot take the lock writes nothing, does not wait long and keeps its changes for
// the next save; a link in the lock file's place is not followed.
TEST_F(UserDefaultsSharedTest, ASaveWithoutTheLockKeepsItsChangesForTheNextOne) {
    auto lockFile = file().string() + ".lock";
    auto target = file().parent_path() / "elsewhere";
    const struct {
        const char* name;
        std::function<int()> take; // a descriptor to close afterwards, or -1
        const char* says;
    } cases[] = {
        {"held by another process",
         [&] {
             int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             // flock belongs to the open file description, so a lock taken through this separate
             // open conflicts with the store's own, just as one held by another process would.
             EXPECT_EQ(::flock(fd, LOCK_EX), 0);
             return fd;
         },
         "занят другим процессом"},
        {"a link in its place",
         [&] {
             fs::create_symlink(target, lockFile);
             return -1;
         },
         "не сохранён: файл блокировки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::resetAll();
        // The take functions create an entry in this folder, so it must be there after the reset.
        fs::create_directories(file().parent_path());
        UserDefaults::setLockWait(std::chrono::milliseconds(0));
        lines.clear();
        int fd = c.take();
        shared().set("a", 1);
        EXPECT_FALSE(shared().synchronize());
        EXPECT_FALSE(fs::exists(file()));
        // The link's target does not exist, so opening the lock file through the link with
        // creation allowed would have made it.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(shared().integerForKey("a"), 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        // Closing the descriptor gives up the lock, and removing the path below clears the link,
        // so the next save can take the lock. That save writes "a" without another set().
        if (fd >= 0) ::close(fd);
        fs::remove(lockFile);
        EXPECT_TRUE(shared().synchronize());
        EXPECT_EQ(saved(), (Value{{"a", 1}}));
    }
}

// The synchronize of a reader on every key press: it saves what this process changed and takes
// what another process wrote, as synchronize does, and is skipped only when neither happened.
TEST_F(UserDefaultsSharedTest, SynchronizeIfChangedSeesEveryWriteOfEitherProcess) {
    shared().set("mine", 1);
    EXPECT_TRUE(shared().synchronizeIfChanged());
    EXPECT_EQ(saved(), (Value{{"mine", 1}}));
    // Writes in quick succession, each a file of the same size.
    for (int i = 2; i <= 5; ++i) {
        // The values 2 to 5 are one digit each, so a check that compared file sizes alone would
        // miss the write and still read the earlier number.
        ASSERT_TRUE(otherWrites({{"theirs", i}}));
        EXPECT_TRUE(shared().synchronizeIfChanged());
        EXPECT_EQ(shared().integerForKey("theirs"), i);
    }
    shared().removeObject("mine");
    EXPECT_TRUE(shared().synchronizeIfChanged());
    EXPECT_EQ(saved(), (Value{{"theirs", 5}}));
    // A file gone counts as a change: the values it held go.
    fs::remove(file());
    // This process has no unsaved change at this point, so the missing file is taken as the
    // current state and is not filled again from memory.
    EXPECT_TRUE(shared().synchronizeIfChanged());
    EXPECT_EQ(shared().persistentObject("theirs"), std::nullopt);
    // After a reset the domain is read again.
    UserDefaults::resetAll();
    fs::create_directories(file().parent_path());
    write(R"({"theirs": 7})");
    EXPECT_TRUE(shared().synchronizeIfChanged());
    EXPECT_EQ(shared().integerForKey("theirs"), 7);
}

// With nothing changed it neither reads nor locks: another process's hold on the lock does not
// make it wait or fail, as it does synchronize.
TEST_F(UserDefaultsSharedTest, SynchronizeIfChangedWithNothingChangedTakesNoLock) {
    UserDefaults::setLockWait(std::chrono::milliseconds(0));
    shared().set("a", 1);
    ASSERT_TRUE(shared().synchronize());
    const auto lockFile = file().string() + ".lock";
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(shared().synchronizeIfChanged());
    // Shows that the lock really is held, which gives the success just above its meaning: it was
    // reached without asking for the lock.
    EXPECT_FALSE(shared().synchronize());
    // A change here needs the lock again, and stays for the next save without it.
    shared().set("a", 2);
    EXPECT_FALSE(shared().synchronizeIfChanged());
    ::close(fd);
    // The change to 2 survived the failed attempt and is written as soon as the lock is free.
    EXPECT_TRUE(shared().synchronizeIfChanged());
    EXPECT_EQ(saved(), (Value{{"a", 2}}));
}

// What stands in the file's place is looked at again by every save, through the same rules as at
// the start: a damaged file is moved aside and the domain written again from memory; a link is
// left alone and saves are held back.
TEST_F(UserDefaultsSharedTest, ASaveLooksAtWhatStandsInTheFilesPlace) {
    auto target = file().parent_path() / "elsewhere.json";
    const struct {
        const char* name;
        std::function<void()> make;
        bool saves;
        const char* says;
    } cases[] = {
        {"a damaged file", [&] { write("{ damaged"); }, true, "домен записан заново из памяти процесса"},
        {"a link",
         [&] {
             std::ofstream(target) << "{}";
             // create_symlink fails if the name is taken, so the sound file saved just before has
             // to go first.
             fs::remove(file());
             fs::create_symlink(target, file());
         },
         false, "символическая ссылка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeAll();
        fs::remove(target);
        lines.clear();
        UserDefaults d("test.domain", file());
        d.set("x", 1);
        // A sound file is saved first, so that the object planted next is met by a running store
        // during a save and not at its start.
        ASSERT_TRUE(d.synchronize());
        c.make();
        d.set("y", 2);
        EXPECT_EQ(d.synchronize(), c.saves);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(d.integerForKey("y"), 2);
        if (c.saves) {
            // "x" was already saved and unchanged, so a save of changed keys alone would have lost
            // it with the damaged file. Finding it beside "y" shows that the whole domain was
            // written from memory.
            EXPECT_EQ(saved(), (Value{{"x", 1}, {"y", 2}}));
            EXPECT_EQ(copies().size(), 1u);
        } else {
            EXPECT_TRUE(d.isFileHeldBack());
            EXPECT_TRUE(fs::is_symlink(file()));
            EXPECT_EQ(platform::system::readFile(target), "{}");
        }
    }
    fs::remove(target);
}

} // namespace
