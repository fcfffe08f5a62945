#include <cstdlib>

#include <sys/stat.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/system/Files.hpp"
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
    c.addObserver("quorvelLanguageChanged", nullptr, nullptr, [&](const Notification& n) { seen.push_back("sync " + n.name); });
    c.addObserver("quorvelLanguageChanged", &sender, nullptr, [&](const Notification&) { seen.push_back("from sender"); });
    auto queued = c.addObserver("", nullptr, &Queue::main(), [&](const Notification& n) { seen.push_back("queued " + n.name); });

    c.post("quorvelLanguageChanged", &other);
    EXPECT_EQ(seen, (std::vector<std::string>{"sync quorvelLanguageChanged"}));
    Scheduler::runUntilIdle();
    EXPECT_EQ(seen.back(), "queued quorvelLanguageChanged");

    seen.clear();
    c.removeObserver(queued);
    c.post("quorvelLanguageChanged", &sender);
    Scheduler::runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"sync quorvelLanguageChanged", "from sender"}));
}

TEST_F(FoundationTest, NotificationCarriesItsObjectAndUserInfo) {
    auto& c = NotificationCenter::defaultCenter();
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
    auto token = c.addObserver("ru.quorvel.app.openSettings", [&](const std::string&, const std::string&, const nlohmann::json&) {
        ++got;
        onMain = platform::dispatch::isMainThread();
    });
    c.post("ru.quorvel.app.openSettings");
    c.post("something.else");
    EXPECT_EQ(got, 0);
    Scheduler::runUntilIdle();
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(onMain);
    c.removeObserver(token);
    c.post("ru.quorvel.app.openSettings");
    Scheduler::runUntilIdle();
    EXPECT_EQ(got, 1);
}

TEST_F(FoundationTest, PreferredLanguagesComeFromTheEnvironment) {
    ProcessInfo::setPreferredLanguages(std::nullopt);
    struct Case {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ru:en", "en_US.UTF-8", {"ru", "en"}},
        {"", "ru_RU.UTF-8", {"ru-RU"}},
        {"", "uk_UA.UTF-8@euro", {"uk-UA"}},
        {"", "C", {}},
        {"C:POSIX", "", {}},
    };
    const char* savedLanguage = std::getenv("LANGUAGE");
    const char* savedLang = std::getenv("LANG");
    std::string keepLanguage = savedLanguage ? savedLanguage : "";
    std::string keepLang = savedLang ? savedLang : "";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ProcessInfo::preferredLanguages(), c.expected);
    }
    savedLanguage ? setenv("LANGUAGE", keepLanguage.c_str(), 1) : unsetenv("LANGUAGE");
    savedLang ? setenv("LANG", keepLang.c_str(), 1) : unsetenv("LANG");
}

TEST_F(FoundationTest, UserFoldersMapOntoXdgAndExist) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(FileLocations::applicationSupport(), std::filesystem::path(data));
    EXPECT_TRUE(std::filesystem::is_directory(FileLocations::logs()));
    EXPECT_TRUE(std::filesystem::is_directory(FileLocations::caches()));
}

TEST_F(FoundationTest, UrlsAreCheckedAndQueriesEncoded) {
    EXPECT_TRUE(URL::fromString("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_TRUE(URL::fromString("mailto:a@b.c?subject=Quorvel%20x"));
    EXPECT_FALSE(URL::fromString("not a url"));
    EXPECT_FALSE(URL::fromString("://missing-scheme"));
    EXPECT_FALSE(URL::fromString(""));
    EXPECT_EQ(percentEncodeForQuery("Quorvel — отзыв"), "Quorvel%20%E2%80%94%20%D0%BE%D1%82%D0%B7%D1%8B%D0%B2");
    auto file = URL::fileURL("/tmp/a b/Quorvel.log");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/Quorvel.log");
    EXPECT_EQ(file.path(), "/tmp/a b/Quorvel.log");
}

TEST_F(FoundationTest, AtomicWritesGetExactlyTheAskedModeWhateverTheUmask) {
    auto dir = FileLocations::temporary() / ("quorvel-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    mode_t old = ::umask(0);
    auto path = dir / "secret";
    EXPECT_TRUE(platform::system::writeFileAtomically(path, "one", 0600));
    ::umask(old);
    EXPECT_EQ(platform::system::fileMode(path), 0600u);
    EXPECT_TRUE(platform::system::writeFileAtomically(path, "two", 0600));
    EXPECT_EQ(platform::system::readFile(path), "two");
    EXPECT_FALSE(platform::system::createFileExclusively(path, "three", 0600));
    EXPECT_EQ(platform::system::appendToExistingFile(dir / "missing", "x"), platform::system::AppendResult::missing);
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

} // namespace
