/*
 * Checks notifications within and between processes, preferred languages, user folders, URLs, file
 * reading and writing, and the modes of the folders the program creates. Queued notifications wait
 * until Scheduler::runUntilIdle runs them, so a case can look at the state before and after
 * delivery. Socket cases need live mode: two of them switch to it in a child process, the folder
 * cases only around a single post. Environment variables, the umask and the dispatch mode belong
 * to the whole process, so the order of setting, calling and putting back matters. FolderModesTest
 * points the XDG variables into a fresh folder and compares modes afterwards.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/login/LoginItem.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::foundation;
using platform::dispatch::Queue;
namespace Scheduler = platform::dispatch::Scheduler;

class FoundationTest : public quorvel::test::PlatformTest {};

TEST_F(FoundationTest, LocalCentreDeliversSynchronouslyOrOnTheObserversQueue) {
    auto& c = NotificationCenter::defaultCenter();
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    // A null object accepts any sender, and without a queue the callback runs inside post itself.
    c.addObserver("quorvelLanguageChanged", nullptr, nullptr,
                  [&](const Notification& n) { seen.push_back("sync " + n.name); });
    c.addObserver("quorvelLanguageChanged", &sender, nullptr,
                  [&](const Notification&) { seen.push_back("from sender"); });
    // An empty name matches any notification. With a queue given, the callback is put on that
    // queue and runs after post has returned.
    auto queued = c.addObserver("", nullptr, &Queue::main(),
                                [&](const Notification& n) { seen.push_back("queued " + n.name); });

    c.post("quorvelLanguageChanged", &other);
    // Only the first observer has run: the second waits for another sender, and the third is still
    // in the main queue.
    EXPECT_EQ(seen, (std::vector<std::string>{"sync quorvelLanguageChanged"}));
    Scheduler::runUntilIdle();
    EXPECT_EQ(seen.back(), "queued quorvelLanguageChanged");

    seen.clear();
    // The token removes just this observer; the other two go on receiving, in the order they were
    // added.
    c.removeObserver(queued);
    c.post("quorvelLanguageChanged", &sender);
    Scheduler::runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"sync quorvelLanguageChanged", "from sender"}));
}

TEST_F(FoundationTest, NotificationCarriesItsObjectAndUserInfo) {
    auto& c = NotificationCenter::defaultCenter();
    // Zero is not the posted value, so a notification that never arrives fails the check below.
    double startedAt = 0;
    c.addObserver("quorvelVoiceInserted", nullptr, nullptr,
                  [&](const Notification& n) { startedAt = n.userInfo["startedAt"].get<double>(); });
    c.post("quorvelVoiceInserted", nullptr, {}, {{"startedAt", 12.5}});
    EXPECT_DOUBLE_EQ(startedAt, 12.5);
}

TEST_F(FoundationTest, DistributedNotificationsArriveOnTheMainQueue) {
    auto& c = DistributedNotificationCenter::shared();
    int got = 0;
    bool onMain = false;
    auto token = c.addObserver("ru.quorvel.app.openSettings",
                               [&](const std::string&, const std::string&, const nlohmann::json&) {
                                   ++got;
                                   onMain = platform::dispatch::isMainThread();
                               });
    c.post("ru.quorvel.app.openSettings");
    // No observer was added for this name, so it must not raise the count.
    c.post("something.else");
    // Even a post from the same process is not delivered inside the call; it waits for the main
    // queue.
    EXPECT_EQ(got, 0);
    Scheduler::runUntilIdle();
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(onMain);
    c.removeObserver(token);
    c.post("ru.quorvel.app.openSettings");
    Scheduler::runUntilIdle();
    // The count stays at 1, so removing the token stops later deliveries.
    EXPECT_EQ(got, 1);
}

TEST_F(FoundationTest, PreferredLanguagesComeFromTheEnvironment) {
    // With no list set by hand, the answer is worked out from the environment, which is what the
    // table varies.
    ProcessInfo::setPreferredLanguages(std::nullopt);
    struct Case {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE is a colon-separated list and wins over LANG: "ru:en" gives ru and en, and en_US is
    // ignored. From LANG the character set and the modifier are cut off and the underscore becomes
    // a hyphen, so uk_UA.UTF-8@euro gives uk-UA. C and POSIX name no language and leave the list
    // empty.
    const Case cases[] = {
        {"ru:en", "en_US.UTF-8", {"ru", "en"}},
        {"", "ru_RU.UTF-8", {"ru-RU"}},
        {"", "uk_UA.UTF-8@euro", {"uk-UA"}},
        {"", "C", {}},
        {"C:POSIX", "", {}},
    };
    const char* savedLanguage = std::getenv("LANGUAGE");
    const char* savedLang = std::getenv("LANG");
    // The values are copied because setenv may invalidate the pointers getenv returned.
    std::string keepLanguage = savedLanguage ? savedLanguage : "";
    std::string keepLang = savedLang ? savedLang : "";
    // These two locale variables are cleared so that LANGUAGE and LANG alone decide the result.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ProcessInfo::preferredLanguages(), c.expected);
    }
    // The old pointers are only tested for null here, not read. That tells a variable that was
    // unset from one that was set but empty.
    savedLanguage ? setenv("LANGUAGE", keepLanguage.c_str(), 1) : unsetenv("LANGUAGE");
    savedLang ? setenv("LANG", keepLang.c_str(), 1) : unsetenv("LANG");
}

TEST_F(FoundationTest, UserFoldersMapOntoXdgAndExist) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    // The data folder is returned as it is, with no subfolder of the program's own added.
    EXPECT_EQ(FileLocations::applicationSupport(), std::filesystem::path(data));
    EXPECT_TRUE(std::filesystem::is_directory(FileLocations::logs()));
    EXPECT_TRUE(std::filesystem::is_directory(FileLocations::caches()));
}

TEST_F(FoundationTest, UrlsAreCheckedAndQueriesEncoded) {
    EXPECT_TRUE(
        URL::fromString("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_TRUE(URL::fromString("mailto:a@b.c?subject=Quorvel%20x"));
    // There is no scheme here. The accepted examples above show that a scheme is required but the
    // two slashes after it are not.
    EXPECT_FALSE(URL::fromString("not a url"));
    EXPECT_FALSE(URL::fromString("://missing-scheme"));
    EXPECT_FALSE(URL::fromString(""));
    // Encoding goes by UTF-8 bytes: the dash becomes three groups (E2 80 94), a Cyrillic letter
    // two, and a space %20 rather than a plus sign.
    EXPECT_EQ(percentEncodeForQuery("Quorvel — отзыв"),
              "Quorvel%20%E2%80%94%20%D0%BE%D1%82%D0%B7%D1%8B%D0%B2");
    // The space is encoded in the URL's text, and path() gives back the plain form, fit for
    // opening the file.
    auto file = URL::fileURL("/tmp/a b/Quorvel.log");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/Quorvel.log");
    EXPECT_EQ(file.path(), "/tmp/a b/Quorvel.log");
}

TEST_F(FoundationTest, AtomicWritesGetExactlyTheAskedModeWhateverTheUmask) {
    auto dir = FileLocations::temporary() / ("quorvel-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // With a umask of 0 no bits are taken away, so a file created with the usual 0666 would keep
    // them all. Finding 0600 shows that the asked mode was really applied.
    mode_t old = ::umask(0);
    auto path = dir / "secret";
    EXPECT_TRUE(platform::system::writeFileAtomically(path, "one", 0600));
    ::umask(old);
    EXPECT_EQ(platform::system::fileMode(path), 0600u);
    EXPECT_TRUE(platform::system::writeFileAtomically(path, "two", 0600));
    EXPECT_EQ(platform::system::readFile(path), "two");
    // Creating exclusively fails when the name is taken, unlike the atomic write above, which
    // replaced "one" with "two".
    EXPECT_FALSE(platform::system::createFileExclusively(path, "three", 0600));
    // Appending does not create the file: a missing one is reported as such, and the count below
    // would show 2 if it had been made.
    EXPECT_EQ(platform::system::appendToExistingFile(dir / "missing", "x"),
              platform::system::AppendResult::missing);
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

// Every file of outside origin goes through one reader: a file that is not a regular file, or is
// too large, is reported, never read, never waited on.
TEST_F(FoundationTest, TheOutsideFileReaderReadsRegularFilesOnly) {
    using platform::system::Links;
    using platform::system::ReadFailure;
    namespace fs = std::filesystem;
    auto dir = FileLocations::temporary() / ("quorvel-read-" + std::to_string(::getpid()));
    // Process ids are reused, and mkfifo fails on a name that exists, so what an earlier run may
    // have left is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "contents";
    // One byte more than the cap of 99 passed to the reader below.
    std::ofstream(dir / "big") << std::string(100, 'x');
    // A plain open for reading on a FIFO waits until a writer comes, so a reader that did this
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    // A row with data expects success, and its empty failure value is not compared. A path below a
    // plain file, such as file/x, counts as missing. /proc/self/maps is a regular file whose
    // reported size is 0, so the cap has to be held against the bytes actually read, not only
    // against the size.
    const struct {
        const char* name;
        fs::path path;
        Links links;
        std::optional<std::string> data;
        ReadFailure failure;
    } cases[] = {
        {"a file", dir / "file", Links::refuse, "contents", {}},
        {"a link, followed", dir / "link", Links::follow, "contents", {}},
        {"a link, refused", dir / "link", Links::refuse, std::nullopt, ReadFailure::link},
        {"missing", dir / "none", Links::follow, std::nullopt, ReadFailure::missing},
        {"under a file", dir / "file" / "x", Links::follow, std::nullopt, ReadFailure::missing},
        {"a folder", dir / "folder", Links::follow, std::nullopt, ReadFailure::notRegular},
        {"a FIFO with no writer", dir / "fifo", Links::follow, std::nullopt, ReadFailure::notRegular},
        {"/dev/zero", "/dev/zero", Links::follow, std::nullopt, ReadFailure::notRegular},
        {"a link to /dev/zero", dir / "zero", Links::follow, std::nullopt, ReadFailure::notRegular},
        {"over the cap", dir / "big", Links::follow, std::nullopt, ReadFailure::tooLarge},
        {"a generated file read to the cap", "/proc/self/maps", Links::follow, std::nullopt,
         ReadFailure::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = platform::system::readOutsideFile(c.path, 99, c.links);
        EXPECT_EQ(r.data, c.data);
        if (!c.data) {
            EXPECT_EQ(r.failure, c.failure) << platform::system::describe(r);
        }
    }
    fs::remove_all(dir);
}

TEST_F(FoundationTest, DatagramsOverTheLimitsAreNotOursToDeliver) {
    using Center = DistributedNotificationCenter;
    // The outer object counts as one level: 63 arrays inside it make 64 and pass, 64 make 65 and
    // are refused. In the size row the text alone already has maxDatagramBytes characters, so the
    // JSON around it takes it over the limit.
    const struct {
        const char* name;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"ours", R"({"name": "n", "object": "o", "userInfo": {"k": [1, 2]}})", true},
        {"ours without object or user info", R"({"name": "n"})", true},
        {"32,000 nested arrays",
         R"({"name": "n", "userInfo": )" + std::string(32000, '[') + std::string(32000, ']') + "}", false},
        {"just over the depth",
         R"({"name": "n", "userInfo": )" + std::string(64, '[') + std::string(64, ']') + "}", false},
        {"just within the depth",
         R"({"name": "n", "userInfo": )" + std::string(63, '[') + std::string(63, ']') + "}", true},
        {"over the size",
         R"({"name": "n", "userInfo": ")" + std::string(Center::maxDatagramBytes, 'x') + "\"}", false},
        {"no name", R"({"object": "o"})", false},
        {"an object that is not a string", R"({"name": "n", "object": 5})", false},
        {"not JSON", "\x01\x02", false},
        {"a list", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Center::parseDatagram(c.bytes);
        EXPECT_EQ(m.has_value(), c.taken);
    }
    // The loop looked only at whether a datagram was taken, so the first one is parsed again to
    // check its contents.
    auto m = Center::parseDatagram(cases[0].bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "n");
    EXPECT_EQ(m->object, "o");
    EXPECT_EQ(m->userInfo, (nlohmann::json{{"k", {1, 2}}}));
}

// A real listener in a fresh copy of the test program, where the centre starts live.
class DistributedListenerDeathTest : public ::testing::Test {
  protected:
    // In the threadsafe style the child starts the test program anew and runs the test body up to
    // EXPECT_EXIT again, instead of carrying on from a fork with the parent's state.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Sends one datagram from a socket of its own. True means the kernel took it whole, not that
    // the listener accepted it.
    static bool sendTo(const std::filesystem::path& socket, const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
        // A large send buffer is asked for because a datagram goes out in one piece or not at all,
        // and the test sends one of 70,000 bytes.
        int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        bool ok = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return ok;
    }
};

TEST_F(DistributedListenerDeathTest, HostileDatagramsAreDroppedWithOneLineAndTheNextOneArrives) {
    // The exit code tells which step failed: 2 for no socket, 3 for a datagram that could not be
    // sent, 4 for a wrong result. Three unacceptable datagrams go ahead of the good one, and a
    // single log line has to cover all three. The run loop ends as soon as an object arrives, with
    // 20 as the upper bound. "after" comes only from the last datagram, so seeing it proves that
    // the listener kept going.
    EXPECT_EXIT(
        {
            using namespace platform::dispatch;
            setMode(Mode::live);
            auto lines = std::make_shared<std::vector<std::string>>();
            auto m = std::make_shared<std::mutex>();
            platform::system::setApplicationLogHook([lines, m](const std::string& l) {
                // The same mutex is held when the lines are counted at the end, so the hook may be
                // called from another thread meanwhile.
                std::lock_guard lock(*m);
                lines->push_back(l);
            });
            auto& c = DistributedNotificationCenter::shared();
            std::string got;
            c.addObserver("quorvel.test", [&](const std::string&, const std::string& object,
                                              const nlohmann::json&) { got = object; });
            auto socket = c.listeningSocket();
            if (!socket) std::_Exit(2);
            std::string deep = R"({"name": "quorvel.test", "userInfo": )" + std::string(32000, '[') +
                               std::string(32000, ']') + "}";
            bool sent = sendTo(*socket, deep) && sendTo(*socket, std::string(70000, ' ')) &&
                        sendTo(*socket, deep) &&
                        sendTo(*socket, R"({"name": "quorvel.test", "object": "after"})");
            if (!sent) std::_Exit(3);
            RunLoop::runFor(20, RunLoopMode::defaultMode, [&] { return !got.empty(); });
            std::lock_guard lock(*m);
            bool oneLine = lines->size() == 1 &&
                           (*lines)[0].rfind("уведомления: отброшено сообщение другого процесса (", 0) == 0;
            std::_Exit(got == "after" && oneLine ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DistributedListenerDeathTest, TheSocketGoesWhenTheProgramExits) {
    // The child runs this line too, but with its own process id, so its variable names a different
    // file. That is why the child writes its note under getppid(), the id this process uses here.
    auto note = FileLocations::temporary() / ("quorvel-socket-" + std::to_string(::getpid()));
    std::filesystem::remove(note);
    // The child ends with std::exit, which runs exit handlers and static destructors; _Exit would
    // skip them, and the removal of the socket at exit would go untested. Code 2 means the socket
    // was not there to begin with.
    EXPECT_EXIT(
        {
            platform::dispatch::setMode(platform::dispatch::Mode::live);
            auto& c = DistributedNotificationCenter::shared();
            c.addObserver("quorvel.test",
                          [](const std::string&, const std::string&, const nlohmann::json&) {});
            auto socket = c.listeningSocket();
            if (!socket || !std::filesystem::exists(*socket)) std::_Exit(2);
            std::ofstream(FileLocations::temporary() / ("quorvel-socket-" + std::to_string(::getppid())))
                << socket->string();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto path = platform::system::readFile(note);
    // Without a path from the child, the check below would have nothing to look for, so an absent
    // or empty note stops the test.
    ASSERT_TRUE(path && !path->empty());
    EXPECT_FALSE(std::filesystem::exists(*path)) << *path;
    std::filesystem::remove(note);
}

} // namespace

// ---- our folders: made private whatever the umask, nothing else ever changed

namespace {

namespace fs = std::filesystem;
using platform::system::fileMode;

// A fresh folder for one case, and the environment variables a case changes put back afterwards.
class FolderModesTest : public quorvel::test::PlatformTest {
  protected:
    // The base runs first, so HOME and the XDG variables are read as it leaves them. All five
    // variables must be set by then, because a string cannot be made from the null pointer getenv
    // returns for an unset one.
    void SetUp() override {
        PlatformTest::SetUp();
        root = fs::path(std::getenv("HOME")) / ("modes-" + std::to_string(++counter));
        fs::create_directories(root);
        // Set outright, so the starting mode is 0755 whatever the umask was.
        fs::permissions(root, fs::perms(0755));
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            saved.emplace_back(name, std::getenv(name));
    }
    void TearDown() override {
        ::umask(oldUmask);
        // Variables and mode are put back before the base's TearDown, and also when an assertion
        // ended the case early.
        for (auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        PlatformTest::TearDown();
    }
    static void point(const char* name, const fs::path& p) { ::setenv(name, p.c_str(), 1); }

    // A datagram socket listening in `folder` as another process of ours would; true when the
    // notification reached it.
    struct Listener {
        int fd = -1;
        explicit Listener(const fs::path& folder) {
            // Non-blocking, so heard() returns at once when nothing has come instead of hanging
            // the test.
            fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            auto p = (folder / "1.sock").string();
            // The extra byte takes the closing zero of the path along.
            std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
        }
        ~Listener() { ::close(fd); }
        bool heard() {
            char buf[4096];
            // Looks once, without waiting, so the datagram has to be in the socket by the time
            // postLive returns.
            return ::recv(fd, buf, sizeof buf, 0) > 0;
        }
    };
    // A notification posted as the live program posts it.
    static void postLive() {
        // Live mode lasts for this one post; the rest of the case goes on in virtual time.
        platform::dispatch::setMode(platform::dispatch::Mode::live);
        DistributedNotificationCenter::shared().post("ru.quorvel.test.folders");
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    }

    fs::path root;
    // Initialising this member also sets the umask to 022, because umask returns the old mask
    // while installing the new one. It happens at construction, before SetUp creates a folder.
    mode_t oldUmask = ::umask(022);
    std::vector<std::pair<std::string, std::string>> saved;
    // GoogleTest builds a new fixture object for each test, so the count has to be static for the
    // folder names to differ.
    static inline int counter = 0;
};

TEST_F(FolderModesTest, TheFoldersWeCreateAre0700WhateverTheUmask) {
    // The masks go from taking nothing away to taking the owner's write bit: under 0277 a folder
    // asked for with 0700 comes out as 0500, in which an ordinary user can create nothing. The
    // mode therefore cannot be left to mkdir alone.
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        // to_string prints the mask in decimal, so 0277 appears as 191, both here and in the
        // folder name.
        SCOPED_TRACE("umask " + std::to_string(mask));
        auto base = root / ("umask-" + std::to_string(mask));
        // Made while the umask is still 022, so the base is 0755, which is compared again at the
        // end of the round.
        fs::create_directories(base);
        // Two levels are missing here, and the upper one, "data", has to come out private as well.
        point("XDG_DATA_HOME", base / "data/share");
        point("XDG_STATE_HOME", base / "state");
        point("XDG_CACHE_HOME", base / "cache");
        point("XDG_CONFIG_HOME", base / "config");
        point("XDG_RUNTIME_DIR", base / "run");
        ::umask(mask);
        // Called only for the folders they create; the returned paths are not needed.
        FileLocations::applicationSupport();
        FileLocations::logs();
        FileLocations::caches();
        UserDefaults settings("ru.quorvel.test.modes",
                              FileLocations::config() / "quorvel" / "ru.quorvel.test.modes.json");
        settings.set("answer", Value(42));
        // Writes the settings to disk, so that the mode of the file can be checked below.
        settings.synchronize();
        // No value means no error. Registering is also what brings config/autostart into being.
        EXPECT_EQ(platform::login::MainApp::registerApp(), std::nullopt);
        // The post creates run/quorvel-notifications, even though nobody is listening there.
        postLive();
        ::umask(022);

        for (const char* folder : {"data", "data/share", "state", "cache", "config", "config/quorvel",
                                   "config/autostart", "run", "run/quorvel-notifications"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(fileMode(base / folder), 0700u);
        }
        EXPECT_EQ(fileMode(base / "config/quorvel/ru.quorvel.test.modes.json"), 0600u);
        // The folder above, which was there already, is as it was.
        EXPECT_EQ(fileMode(base), 0755u);
        // Undone so that the next mask has to register from the beginning.
        platform::login::MainApp::unregisterApp();
    }
}

TEST_F(FolderModesTest, TheNotificationFolderIsOursOrNotUsedAndNothingElseIsChanged) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& run)> arrange; // the folder a listener waits in
        bool used;
        mode_t runMode; // the runtime folder's mode afterwards
    };
    // Where a row does not set the runtime folder's mode itself, create_directories under umask
    // 022 gives 0755, and that is what must still be there after the post.
    const std::vector<Case> cases = {
        {"a runtime folder of ours",
         [](const fs::path& run) {
             fs::create_directories(run / "quorvel-notifications");
             fs::permissions(run, fs::perms(0700));
             fs::permissions(run / "quorvel-notifications", fs::perms(0700));
             return run / "quorvel-notifications";
         },
         true, 0700},
        {"a shared runtime folder (1777)",
         [](const fs::path& run) {
             fs::create_directories(run);
             ::chmod(run.c_str(), 01777);
             // An empty path means that no listener is set up. As this row expects the folder to
             // be used, the post itself has to create the subfolder.
             return fs::path();
         },
         true, 01777},
        {"our subfolder a link to another folder",
         [this](const fs::path& run) {
             fs::create_directories(run);
             auto elsewhere = root / "elsewhere";
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms(0755));
             fs::create_directory_symlink(elsewhere, run / "quorvel-notifications");
             // The listener waits in the link's target, so it would hear the post if the link were
             // followed.
             return elsewhere;
         },
         false, 0755},
        {"our subfolder open to others",
         [](const fs::path& run) {
             fs::create_directories(run / "quorvel-notifications");
             // The owner is right and only the mode is too wide, so the mode alone has to rule
             // this folder out.
             fs::permissions(run / "quorvel-notifications", fs::perms(0755));
             return run / "quorvel-notifications";
         },
         false, 0755},
        {"our subfolder made by another user",
         [](const fs::path& run) {
             fs::create_directories(run / "quorvel-notifications");
             fs::permissions(run / "quorvel-notifications", fs::perms(0700));
             if (::chown((run / "quorvel-notifications").c_str(), 65534, 65534) != 0) return fs::path();
             return run / "quorvel-notifications";
         },
         false, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance from the start of the vector is the row's index, so the rows use run-0,
        // run-1 and so on.
        auto run = root / ("run-" + std::to_string(&c - cases.data()));
        point("XDG_RUNTIME_DIR", run);
        auto folder = c.arrange(run);
        // The row with the shared runtime folder also returns an empty path, but it expects use
        // and so goes on.
        if (folder.empty() && !c.used) continue; // not possible here (chown needs root)
        bool linked = fs::is_symlink(fs::symlink_status(run / "quorvel-notifications"));
        // Taken before the post, so that a mode corrected on the quiet shows up as a difference.
        auto before = fileMode(folder.empty() ? run : folder);
        std::unique_ptr<Listener> listener;
        // The listener must be bound before the post, because a datagram is not kept for a socket
        // that appears later.
        if (!folder.empty()) listener = std::make_unique<Listener>(folder);

        postLive();
        if (listener) {
            EXPECT_EQ(listener->heard(), c.used);
        }
        EXPECT_EQ(fileMode(run), c.runMode);
        if (!folder.empty()) {
            EXPECT_EQ(fileMode(folder), before); // never changed
        } else {
            // Without a listener the folder did not exist before, so this is the mode the post
            // gave it.
            EXPECT_EQ(fileMode(run / "quorvel-notifications"), 0700u);
        }
        // A link has to stay a link: it is neither replaced by a folder nor removed.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(run / "quorvel-notifications")), linked);
    }
}

TEST_F(FolderModesTest, WithoutARuntimeFolderOnlyAPrivateFolderOfTheTemporaryOneIsUsed) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is not among the variables TearDown puts back, so the test keeps a copy of its own.
    // No value means it was unset and has to be unset again.
    std::optional<std::string> oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    struct Case {
        const char* what;
        std::function<void(const fs::path& own)> arrange;
        bool used;
    };
    const std::vector<Case> cases = {
        {"none yet", [](const fs::path&) {}, true},
        {"ours",
         [](const fs::path& own) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0700));
         },
         true},
        {"open to others",
         [](const fs::path& own) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0777));
         },
         false},
        {"a link to a folder",
         [](const fs::path& own) {
             fs::create_directory(own.parent_path() / "target");
             // The target is private and our own, so the only reason left to refuse it is that a
             // link leads there.
             fs::permissions(own.parent_path() / "target", fs::perms(0700));
             fs::create_directory_symlink(own.parent_path() / "target", own);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = root / ("tmp-" + std::to_string(&c - cases.data()));
        fs::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
        point("TMPDIR", shared);
        // The user id in the name keeps the folders of different users apart within one shared
        // temporary folder.
        auto own = shared / ("quorvel-" + std::to_string(::getuid()));
        c.arrange(own);
        // For the row where nothing exists yet this value goes unused, since the expected mode
        // there is 0700.
        auto before = fileMode(own);
        ::umask(0);
        // Called under a umask of 0, so a new folder is private only if the code asks for that
        // itself.
        auto runtime = FileLocations::runtime();
        ::umask(022);
        // Refusal shows as an empty path, with no other folder offered instead.
        EXPECT_EQ(runtime, c.used ? own : fs::path());
        // A folder in use has 0700; a refused one keeps the mode it had, so the one open to others
        // stays at 0777 and is not tightened.
        EXPECT_EQ(fileMode(own), c.used ? std::optional<mode_t>(0700) : before);
        EXPECT_EQ(fileMode(shared), 01777u);
    }
    if (oldTmp)
        ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace
