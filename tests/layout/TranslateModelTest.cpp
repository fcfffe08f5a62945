#include "layout/TranslateModel.hpp"
#include "tests/layout/TranslationFixture.hpp"

namespace {

using namespace quorvel;
namespace tr = platform::translation;
using tr::ScriptedService;

class TranslateModelTest : public quorvel::test::TranslationTest {
  protected:
    struct Answer {
        int calls = 0;
        std::optional<std::string> text;
    };
    std::shared_ptr<Answer> request(const std::string& text, const std::string& from = "ru",
                                    const std::string& to = "en") {
        auto a = std::make_shared<Answer>();
        ids.push_back(model.translate(text, from, to, [a](std::optional<std::string> r) {
            ++a->calls;
            a->text = std::move(r);
        }));
        return a;
    }
    std::shared_ptr<tr::Session> session() {
        return std::make_shared<tr::Session>(
            service, model.config().value_or(tr::Configuration(std::nullopt, std::nullopt)));
    }

    TranslateModel model;
    std::vector<std::uint64_t> ids;
};

TEST_F(TranslateModelTest, FirstRequestCreatesSamePairInvalidatesOtherPairReplaces) {
    std::vector<tr::Configuration> published;
    model.setConfigObserver([&](const auto& c) {
        if (c) published.push_back(*c);
    });
    EXPECT_TRUE(published.empty());

    request("привет");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].source(), tr::Language("ru"));
    EXPECT_EQ(published[0].target(), tr::Language("en"));

    request("мир");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].source(), tr::Language("ru"));
    EXPECT_NE(published[1], published[0]) << "an invalidation must be a change the view sees";
    EXPECT_EQ(published[1].version(), published[0].version() + 1);
    EXPECT_EQ(model.lastFrom(), "ru");
    EXPECT_EQ(model.lastTo(), "en");

    request("hello", "en", "ru");
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2].source(), tr::Language("en"));
    EXPECT_EQ(published[2].target(), tr::Language("ru"));
    EXPECT_EQ(model.lastFrom(), "en");
    EXPECT_EQ(model.lastTo(), "ru");
}

TEST_F(TranslateModelTest, NewerRequestEndsTheParkedOneAndIsAnsweredWithItsOwnText) {
    auto first = request("один");
    EXPECT_EQ(first->calls, 0);
    auto second = request("два");
    EXPECT_EQ(first->calls, 1) << "the superseded request ends inside the newer call";
    EXPECT_EQ(first->text, std::nullopt);

    model.run(session());
    advance(0);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->text, "[en] два");
    EXPECT_EQ(service->translatedTexts(), std::vector<std::string>{"два"});
}

TEST_F(TranslateModelTest, RequestArrivingDuringPreparationDoesNotChangeWhatTheSessionTranslates) {
    service->setPrepare("ru", "en", ScriptedService::Prepare::succeeding(2));
    auto first = request("первый");
    model.run(session()); // takes the first request and starts preparing
    advance(1);
    auto second = request("второй");
    EXPECT_EQ(first->calls, 0) << "a taken request is not superseded";
    advance(2);
    EXPECT_EQ(first->text, "[en] первый");
    EXPECT_EQ(service->translatedTexts(), std::vector<std::string>{"первый"});
    EXPECT_TRUE(model.isParked(ids[1]));
    EXPECT_EQ(second->calls, 0);
}

TEST_F(TranslateModelTest, CancelEndsOnlyAParkedRequest) {
    EXPECT_FALSE(model.cancel()) << "nothing parked";

    auto parked = request("раз");
    EXPECT_FALSE(model.cancel(ids[0] + 1)) << "another request's cancel leaves it";
    EXPECT_EQ(parked->calls, 0);
    EXPECT_TRUE(model.cancel(ids[0]));
    EXPECT_EQ(parked->calls, 1);
    EXPECT_EQ(parked->text, std::nullopt);

    service->setTranslateDelay(5);
    auto taken = request("два");
    model.run(session());
    EXPECT_FALSE(model.cancel());
    advance(5);
    EXPECT_EQ(taken->calls, 1);
    EXPECT_EQ(taken->text, "[en] два");
}

TEST_F(TranslateModelTest, RunWithNothingParkedLeavesTheSessionAlone) {
    model.run(session());
    advance(0);
    EXPECT_EQ(logCount("translate: run без pending"), 1);
    EXPECT_EQ(service->prepareCalls(), 0);
    EXPECT_TRUE(service->translatedTexts().empty());
}

TEST_F(TranslateModelTest, RunLineCountsCharactersOfTheTranslation) {
    service->setTranslation("hello world, friends", "привет");
    auto a = request("hello world, friends", "en", "ru");
    model.run(session());
    advance(0);
    EXPECT_EQ(a->text, "привет");
    EXPECT_EQ(logCount("translate: run → 6 симв."), 1);
}

TEST_F(TranslateModelTest, SessionErrorAnswersNil) {
    struct Case {
        const char* name;
        bool prepareFails;
    };
    for (const Case& c : {Case{"preparation", true}, Case{"translation", false}}) {
        SCOPED_TRACE(c.name);
        if (c.prepareFails) {
            service->setPrepare("ru", "en", ScriptedService::Prepare::failing("pack missing"));
            service->setTranslateError(std::nullopt);
        } else {
            service->setPrepare("ru", "en", ScriptedService::Prepare::succeeding());
            service->setTranslateError("pack missing");
        }
        int before = logCount("translate: ошибка pack missing");
        auto a = request("текст");
        model.run(session());
        advance(0);
        EXPECT_EQ(a->calls, 1);
        EXPECT_EQ(a->text, std::nullopt);
        EXPECT_EQ(logCount("translate: ошибка pack missing"), before + 1);
        EXPECT_EQ(logCount("translate: run →"), 0);
    }
}

} // namespace
