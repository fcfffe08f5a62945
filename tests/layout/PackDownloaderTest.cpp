/*
 * Checks the download of translation language packs, from the window that opens to the single true
 * or false handed to the completion. A scripted service decides how each preparation ends and when
 * a pair's status changes, and the tests move time with advance(). Pairs are handled one after
 * another: a preparation runs first, then the status is polled until the pair is installed or 90
 * seconds have passed. Most tests start at the engine and read the log, the window and the
 * completion; the last one drives PackDownloader by itself.
 */
#include "layout/PackDownloader.hpp"
#include "layout/PackDownloadHost.hpp"
#include "tests/layout/TranslationFixture.hpp"

namespace {

using namespace quorvel;
namespace tr = platform::translation;
namespace ui = platform::ui;
using Prepare = tr::ScriptedService::Prepare;

// The order matters: ru→en is prepared first, and the tests rely on en→ru waiting for it.
const std::vector<LanguagePair> bothPairs{{"ru", "en"}, {"en", "ru"}};

class PackDownloaderTest : public quorvel::test::TranslationTest {
  protected:
    // Counting the calls reveals a completion that is missing or runs twice; ok stays empty until
    // the first one.
    struct Result {
        int calls = 0;
        std::optional<bool> ok;
    };
    // The completion shares ownership of the result, so it may still run after a test has let go
    // of the returned pointer.
    std::shared_ptr<Result> present(std::vector<LanguagePair> pairs = bothPairs) {
        auto r = std::make_shared<Result>();
        engine->presentDownload(std::move(pairs), [r](bool ok) {
            ++r->calls;
            r->ok = ok;
        });
        return r;
    }
    void supported(const std::string& from, const std::string& to) {
        service->setStatus(from, to, tr::AvailabilityStatus::supported());
    }
    // Appearance order of two log lines.
    bool before(const std::string& a, const std::string& b) {
        auto text = logText();
        auto i = text.find(a), j = text.find(b);
        return i != std::string::npos && j != std::string::npos && i < j;
    }
};

TEST_F(PackDownloaderTest, EmptyListFinishesAtOnceWithTrue) {
    auto r = present({});
    EXPECT_EQ(r->calls, 0) << "the completion never runs inside the call";
    EXPECT_EQ(engine->downloadWindow(), nullptr);
    // No time passes, but the completion that was put off gets its turn.
    advance(0);
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->ok, true);
    EXPECT_EQ(service->tasksRequested(), 0);
}

TEST_F(PackDownloaderTest, WindowIsTitledCentredAndKeyWhileItWorks) {
    supported("ru", "en");
    // A preparation that never ends keeps the window open while it is inspected.
    service->setPrepare("ru", "en", Prepare::hanging());
    present();
    auto window = engine->downloadWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Downloading language pack");
    // The content is 160 high and the frame 188, so the title bar takes 28. Centring gives x =
    // (1440 - 380) / 2 = 530 and y = (900 - 188) / 2 = 356.
    EXPECT_EQ(window->contentRect().width, 380);
    EXPECT_EQ(window->contentRect().height, 160);
    EXPECT_EQ(window->styleMask(), ui::StyleMask::titled) << "no close, minimise or resize control";
    // The desktop's screen is 1440 × 900; the frame adds the title bar.
    EXPECT_EQ(window->frame(), (ui::Rect{530, 356, 380, 188}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(
        PackDownloadHost::bodyText(),
        "Preparing RU↔EN translation. If the system asks, confirm the download. This window closes itself.");
}

TEST_F(PackDownloaderTest, PairsPrepareInOrderAndEachStatusChangeIsLoggedOnce) {
    supported("ru", "en");
    supported("en", "ru");
    service->setPrepare("ru", "en", Prepare::succeeding(3));
    service->setStatusAfter(8, "ru", "en", tr::AvailabilityStatus::installed()); // 5 s of polling
    service->setPrepare("en", "ru", Prepare::installing(1));
    auto r = present();
    // The first preparation ended at 3 s, but its pair becomes installed only at 8 s, so the
    // second pair must not have started yet.
    advance(7.5);
    EXPECT_EQ(r->calls, 0);
    EXPECT_EQ(service->prepareCalls(), 1) << "the second pair waits for the first";
    advance(30);
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->ok, true);
    EXPECT_EQ(logCount("pack: ru→en статус «supported»"), 1);
    EXPECT_EQ(logCount("pack: ru→en статус «installed»"), 1);
    EXPECT_EQ(logCount("pack: ru→en УСТАНОВЛЕН ✓"), 1);
    EXPECT_EQ(logCount("pack: en→ru статус «installed»"), 1);
    // This pair is already installed when its preparation ends, so polling never sees it as merely
    // supported.
    EXPECT_EQ(logCount("pack: en→ru статус «supported»"), 0);
    EXPECT_EQ(logCount("pack: en→ru УСТАНОВЛЕН ✓"), 1);
    EXPECT_TRUE(before("pack: ru→en УСТАНОВЛЕН ✓", "pack: en→ru статус"));
    EXPECT_EQ(engine->downloadWindow(), nullptr);
    EXPECT_TRUE(ui::AppWindow::visibleWindows().empty()) << "the window closed itself";
}

// One way for the first pair to fail, with the log line it must leave.
struct FailedPair {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    Prepare prepare;
    const char* line;
    // Seconds until the failure line appears; 0 means at once and skips the check made just before
    // the limit.
    double failsAfter;
};

class PackDownloaderFailureTest : public PackDownloaderTest,
                                  public ::testing::WithParamInterface<FailedPair> {};

TEST_P(PackDownloaderFailureTest, PairIsSkippedAndTheCompletionGetsFalse) {
    const auto& c = GetParam();
    supported("ru", "en");
    service->setPrepare("ru", "en", c.prepare);
    service->setPrepare("en", "ru", Prepare::installing());
    auto r = present();
    if (c.failsAfter > 0) {
        // For the 90 s case this looks at 89.5 s, when nothing may have failed, and the next step
        // reaches 90.5 s.
        advance(c.failsAfter - 0.5);
        EXPECT_EQ(logCount(c.line), 0);
        EXPECT_EQ(r->calls, 0);
        EXPECT_NE(engine->downloadWindow(), nullptr);
    }
    advance(1);
    EXPECT_EQ(logCount(c.line), 1);
    advance(5);
    EXPECT_EQ(logCount("pack: en→ru УСТАНОВЛЕН ✓"), 1) << "the next pair still starts";
    EXPECT_EQ(r->calls, 1);
    // One failed pair makes the whole result false, even though the second pair was installed.
    EXPECT_EQ(r->ok, false);
    EXPECT_EQ(engine->downloadWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackDownloaderFailureTest,
    ::testing::Values(FailedPair{"throws", Prepare::failing("user declined"),
                                 "pack: ru→en подготовка бросила ошибку — user declined", 0},
                      FailedPair{"staysSupported", Prepare::succeeding(),
                                 "pack: ru→en НЕ установлен за 90с (последний статус «supported»)", 90}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PackDownloaderTest, ThePreparationWaitsAsLongAsTheUserTakesToConfirm) {
    supported("ru", "en");
    // Far beyond the 90 s limit, which therefore must not count the time spent in the preparation.
    service->setPrepare("ru", "en", Prepare::installing(30 * 60)); // confirmed after half an hour
    service->setPrepare("en", "ru", Prepare::installing());
    auto r = present();
    // One second before the confirmation the first pair is still being prepared and the second has
    // not begun.
    advance(30 * 60 - 1);
    EXPECT_EQ(r->calls, 0);
    EXPECT_NE(engine->downloadWindow(), nullptr);
    EXPECT_EQ(service->prepareCalls(), 1);
    advance(5);
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->ok, true);
    EXPECT_EQ(logCount("pack: ru→en УСТАНОВЛЕН ✓"), 1);
    EXPECT_EQ(logCount("pack: en→ru УСТАНОВЛЕН ✓"), 1);
    // The log lines for a failed and for an interrupted preparation both contain this word, so
    // neither was written.
    EXPECT_EQ(logCount("подготовка"), 0);
    EXPECT_EQ(engine->downloadWindow(), nullptr);
}

TEST_F(PackDownloaderTest, ClosingTheWindowEndsAPreparationThatNeverAnswers) {
    supported("ru", "en");
    service->setPrepare("ru", "en", Prepare::hanging());
    auto r = present();
    advance(10 * 60);
    EXPECT_EQ(r->calls, 0);
    auto window = engine->downloadWindow();
    ASSERT_NE(window, nullptr);
    // The scripted preparation gives no answer, so closing the window is the only thing here that
    // can end it.
    window->close();
    advance(1.5);
    EXPECT_EQ(logCount("pack: ru→en подготовка прервана — задача остановлена"), 1);
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->ok, false);
    EXPECT_EQ(engine->downloadWindow(), nullptr);
    EXPECT_EQ(service->prepareCalls(), 1) << "no later pair can run without the window";

    // The way is free for the next request.
    service->setPrepare("ru", "en", Prepare::installing());
    service->setPrepare("en", "ru", Prepare::installing());
    auto again = present();
    EXPECT_NE(engine->downloadWindow(), window);
    advance(5);
    EXPECT_EQ(again->ok, true);
}

// A request made while a window is open is refused, not queued, and the running download goes on
// undisturbed.
TEST_F(PackDownloaderTest, SecondCallWhileOpenCompletesWithFalseAtOnce) {
    supported("ru", "en");
    service->setPrepare("ru", "en", Prepare::installing(5));
    service->setPrepare("en", "ru", Prepare::installing());
    auto first = present();
    auto window = engine->downloadWindow();
    auto second = present();
    advance(0);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->ok, false);
    EXPECT_EQ(engine->downloadWindow(), window);
    EXPECT_EQ(ui::AppWindow::visibleWindows().size(), 1u);
    advance(10);
    EXPECT_EQ(first->ok, true);
    EXPECT_EQ(second->calls, 1);

    // The first run has finished, so this request is accepted and goes through the pairs again,
    // although they are installed by now.
    auto third = present();
    EXPECT_NE(engine->downloadWindow(), nullptr);
    EXPECT_NE(engine->downloadWindow(), window) << "a new window after the first closed";
    advance(10);
    EXPECT_EQ(third->ok, true);
    // Once for the first run and once for the third; the refused request adds nothing.
    EXPECT_EQ(logCount("pack: ru→en УСТАНОВЛЕН ✓"), 2);
}

TEST_F(PackDownloaderTest, ClosedWindowStopsPollingAndFinishesWithFalse) {
    supported("ru", "en");
    auto r = present();
    advance(3);
    // Remembered so that the check after the close can show that not one more query was made.
    int queries = service->statusQueries();
    EXPECT_GT(queries, 0);
    engine->downloadWindow()->close();
    advance(2);
    // The line speaks of waiting, not of preparation: the window was closed while the status was
    // being polled.
    EXPECT_EQ(logCount("pack: ru→en ожидание прервано — задача остановлена"), 1);
    EXPECT_EQ(r->ok, false);
    EXPECT_EQ(engine->downloadWindow(), nullptr);
    // Longer than the 90 s limit, so a wait that had survived the close would have logged its
    // timeout by now.
    advance(120);
    EXPECT_EQ(service->statusQueries(), queries);
    EXPECT_EQ(service->prepareCalls(), 1) << "no later pair can run without the window";
    EXPECT_EQ(logCount("НЕ установлен"), 0);
}

TEST_F(PackDownloaderTest, OnFinishRunsOnceEvenWhenTheLastStepRunsAgain) {
    installed("ru", "en");
    auto downloader = std::make_shared<PackDownloader>();
    int finishes = 0;
    std::optional<bool> flag;
    downloader->onFinish = [&](bool ok) {
        ++finishes;
        flag = ok;
    };
    std::optional<tr::Configuration> published;
    // Set before start(), because start() publishes the configuration of the first pair and the
    // check below reads it at once.
    downloader->setConfigObserver([&](const auto& c) { published = c; });
    downloader->start({{"ru", "en"}});
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->source(), tr::Language("ru"));

    // The test itself turns the published configuration into a session and hands it to step().
    auto session = std::make_shared<tr::Session>(service, *published);
    downloader->step(session);
    advance(1);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(flag, true);

    downloader->step(session); // a stray rerun of the task: the pair is "?"→"?"
    downloader->start({{"en", "ru"}});
    // Long enough for the stray step to reach its 90 s limit and log a failure for a pair without
    // names; onFinish still must not run again.
    advance(200);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(logCount("pack: ?→? НЕ установлен за 90с"), 1);
    // Only one pair was in the first list, so the stray step moves the index on as well.
    EXPECT_EQ(downloader->idx(), 2u);
}

} // namespace
