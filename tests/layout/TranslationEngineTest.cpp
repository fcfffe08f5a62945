#include "layout/TranslationEngine.hpp"
#include "tests/layout/TranslationFixture.hpp"

namespace {

using namespace quorvel;
namespace tr = platform::translation;
namespace ui = platform::ui;
using PackStatus = TranslationEngine::PackStatus;

class TranslationEngineTest : public quorvel::test::TranslationTest {
  protected:
    int hostWindows() {
        int n = 0;
        for (auto& w : ui::AppWindow::visibleWindows())
            if (w->contentRect().width == 1 && w->contentRect().height == 1) ++n;
        return n;
    }
    static constexpr const char* missingLine =
        "translate: пакет ru→en не установлен — нужны «Системные настройки» в Настройках → Перевод";
};

TEST_F(TranslationEngineTest, PackStatusMapsThePlatformAnswerAndLogsIt) {
    struct Case {
        tr::AvailabilityStatus platform;
        PackStatus expected;
        const char* line;
    };
    const Case cases[] = {
        {tr::AvailabilityStatus::installed(), PackStatus::installed,
         "translate: пара ru→en — система отвечает «installed» → installed"},
        {tr::AvailabilityStatus::supported(), PackStatus::notDownloaded,
         "translate: пара ru→en — система отвечает «supported» → notDownloaded"},
        {tr::AvailabilityStatus::unsupported(), PackStatus::unsupported,
         "translate: пара ru→en — система отвечает «unsupported» → unsupported"},
        {tr::AvailabilityStatus::unknown("downloading"), PackStatus::unsupported,
         "translate: пара ru→en — система отвечает «downloading» → unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        service->setStatus("ru", "en", c.platform);
        std::optional<PackStatus> status;
        std::optional<bool> isInstalled;
        engine->packStatus("ru", "en", [&](PackStatus s) { status = s; });
        engine->isInstalled("ru", "en", [&](bool b) { isInstalled = b; });
        EXPECT_FALSE(status.has_value()) << "answers come later, on the main queue";
        advance(0);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(isInstalled, c.expected == PackStatus::installed);
        EXPECT_EQ(logCount(c.line), 2);
    }
}

TEST_F(TranslationEngineTest, SystemServiceReportsEveryPairUnsupported) {
    tr::setService(nullptr);
    std::optional<bool> ruEn, enRu;
    engine->isInstalled("ru", "en", [&](bool b) { ruEn = b; });
    engine->isInstalled("en", "ru", [&](bool b) { enRu = b; });
    auto answer = translate("привет");
    advance(0);
    EXPECT_EQ(ruEn, false);
    EXPECT_EQ(enRu, false);
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->text, std::nullopt);
    EXPECT_EQ(logCount("translate: пара en→ru — система отвечает «unsupported» → unsupported"), 1);
}

TEST_F(TranslationEngineTest, MissingPackReturnsNilWithoutAWindow) {
    for (auto status : {tr::AvailabilityStatus::supported(), tr::AvailabilityStatus::unsupported()}) {
        SCOPED_TRACE(status.description);
        service->setStatus("ru", "en", status);
        auto answer = translate("привет");
        advance(0);
        EXPECT_TRUE(answer->done);
        EXPECT_EQ(answer->text, std::nullopt);
        auto pairLine = logAt("translate: пара ru→en — система отвечает «" + status.description + "»");
        auto missing = logText().find(missingLine, pairLine);
        EXPECT_NE(pairLine, std::string::npos);
        EXPECT_NE(missing, std::string::npos) << "the missing-pack line follows the pair line";
        EXPECT_EQ(engine->window(), nullptr);
        EXPECT_EQ(service->tasksRequested(), 0);
        advance(30);
        EXPECT_EQ(logCount("translate: таймаут"), 0) << "no timer starts";
    }
}

TEST_F(TranslationEngineTest, OneHiddenHostWindowCarriesEveryTranslation) {
    installed("ru", "en");
    installed("en", "ru");
    service->setTranslation("привет", "hello");
    auto first = translate("привет");
    advance(0);
    EXPECT_EQ(first->text, "hello");

    auto window = engine->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frame(), (ui::Rect{-10000, -10000, 1, 1}));
    EXPECT_EQ(window->styleMask(), ui::StyleMask::borderless);
    EXPECT_EQ(window->alphaValue(), 0);
    EXPECT_TRUE(window->ignoresMouseEvents());
    EXPECT_EQ(window->collectionBehavior(), 0x48u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());

    const auto created = engine->model().config();
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->source(), tr::Language("ru"));

    auto same = translate("мир");
    advance(0);
    EXPECT_EQ(same->text, "[en] мир");
    ASSERT_TRUE(engine->model().config().has_value());
    EXPECT_EQ(engine->model().config()->version(), created->version() + 1) << "same pair: invalidated";
    EXPECT_EQ(engine->model().config()->source(), tr::Language("ru"));

    auto other = translate("world", "en", "ru");
    advance(0);
    EXPECT_EQ(other->text, "[ru] world");
    EXPECT_EQ(engine->model().config()->source(), tr::Language("en")) << "other pair: replaced";
    EXPECT_EQ(engine->model().lastFrom(), "en");

    EXPECT_EQ(engine->window(), window);
    EXPECT_EQ(hostWindows(), 1);
    EXPECT_EQ(service->tasksRequested(), 3) << "one task run per configuration change";
    EXPECT_EQ(logCount("translate: пара"), 3) << "each translation asks for its pair once";
}

TEST_F(TranslationEngineTest, RequestNoSessionTakesTimesOutAfterEightSeconds) {
    installed("ru", "en");
    service->setRunsTasks(false);
    auto answer = translate("привет");
    advance(7.9);
    EXPECT_FALSE(answer->done);
    advance(0.2);
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->text, std::nullopt);
    EXPECT_EQ(logCount("translate: таймаут 8с — отмена"), 1);
    EXPECT_FALSE(engine->model().hasPending());
}

TEST_F(TranslationEngineTest, SessionStartingAfterTheTimeoutFindsNobody) {
    installed("ru", "en");
    service->setTaskDelay(10);
    auto answer = translate("привет");
    advance(8.1);
    EXPECT_EQ(answer->text, std::nullopt);
    EXPECT_TRUE(answer->done);
    advance(2);
    EXPECT_EQ(logCount("translate: run без pending"), 1);
    EXPECT_TRUE(service->translatedTexts().empty());
}

TEST_F(TranslationEngineTest, SessionThatTookTheRequestIsAwaitedPastTheTimeout) {
    struct Case {
        double taskDelay;
        double translateDelay;
    };
    // Answered early; taken early but slow to finish.
    for (const Case& c : {Case{0.5, 1}, Case{2, 20}}) {
        SCOPED_TRACE(c.translateDelay);
        installed("ru", "en");
        service->setTaskDelay(c.taskDelay);
        service->setTranslateDelay(c.translateDelay);
        auto answer = translate("привет");
        advance(c.taskDelay + c.translateDelay - 0.1);
        EXPECT_FALSE(answer->done);
        advance(0.2);
        EXPECT_EQ(answer->text, "[en] привет");
        advance(30);
        EXPECT_EQ(logCount("translate: таймаут"), 0);
    }
}

TEST_F(TranslationEngineTest, EachRequestTranslatesItsOwnText) {
    installed("ru", "en");
    service->setTaskDelay(1);
    service->setPrepare("ru", "en", tr::ScriptedService::Prepare::succeeding(2));
    auto first = translate("первый");
    advance(1.5); // the first session is preparing
    auto second = translate("второй");
    advance(10);
    EXPECT_EQ(first->text, "[en] первый");
    EXPECT_EQ(second->text, "[en] второй");
    EXPECT_EQ(service->translatedTexts(), (std::vector<std::string>{"первый", "второй"}));
}

TEST_F(TranslationEngineTest, SupersededRequestEndsAtOnceAndTheNewerOneIsAnswered) {
    installed("ru", "en");
    service->setTaskDelay(1);
    auto first = translate("первый");
    auto second = translate("второй");
    advance(0);
    EXPECT_TRUE(first->done);
    EXPECT_EQ(first->text, std::nullopt);
    EXPECT_FALSE(second->done);
    advance(2);
    EXPECT_EQ(second->text, "[en] второй");
    // The start of the replaced configuration is dropped, so no session runs without a request.
    EXPECT_EQ(logCount("translate: run без pending"), 0);
    EXPECT_EQ(service->translatedTexts(), std::vector<std::string>{"второй"});
    EXPECT_EQ(logCount("translate: таймаут"), 0);
}

TEST_F(TranslationEngineTest, OlderRequestsTimeoutLeavesANewerParkedRequest) {
    installed("ru", "en");
    service->setTaskDelay(1);
    service->setTranslateDelay(10);
    auto first = translate("первый"); // taken at 1 s, answered at 11 s
    advance(5);
    service->setRunsTasks(false);
    auto second = translate("второй"); // parked at 5 s, never taken
    advance(4);                        // the first request's 8 s are over
    EXPECT_FALSE(second->done);
    EXPECT_EQ(logCount("translate: таймаут"), 0);
    advance(3);
    EXPECT_EQ(first->text, "[en] первый");
    EXPECT_FALSE(second->done);
    advance(1.1); // 8 s after the second request
    EXPECT_TRUE(second->done);
    EXPECT_EQ(second->text, std::nullopt);
    EXPECT_EQ(logCount("translate: таймаут 8с — отмена"), 1);
}

TEST_F(TranslationEngineTest, SharedEngineIsOneObjectUntilReset) {
    auto* a = &TranslationEngine::shared();
    EXPECT_EQ(a, &TranslationEngine::shared());
    installed("ru", "en");
    std::optional<std::string> result;
    TranslationEngine::shared().translate("да", "ru", "en", [&](auto r) { result = r; });
    advance(0);
    EXPECT_EQ(result, "[en] да");
}

} // namespace
