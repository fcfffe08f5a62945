#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/translation/ScriptedService.hpp"
#include "platform/translation/Translation.hpp"
#include "platform/translation/TranslationTask.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace tr = platform::translation;
namespace Scheduler = platform::dispatch::Scheduler;

class TranslationTaskTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        service = std::make_shared<tr::ScriptedService>();
        tr::setService(service);
    }
    void TearDown() override {
        tr::setService(nullptr);
        PlatformTest::TearDown();
    }
    static tr::Configuration pair(const char* from, const char* to) {
        return tr::Configuration(tr::Language(from), tr::Language(to));
    }

    std::shared_ptr<tr::ScriptedService> service;
    std::vector<std::shared_ptr<tr::Session>> sessions;
    tr::TranslationTask task{[this](std::shared_ptr<tr::Session> s) { sessions.push_back(std::move(s)); }};
};

TEST_F(TranslationTaskTest, RunsOncePerConfigurationChangeWhileOnScreen) {
    auto ruEn = pair("ru", "en");
    task.setConfiguration(ruEn);
    Scheduler::advance(1);
    EXPECT_TRUE(sessions.empty()) << "off screen nothing runs";

    task.appear();
    Scheduler::advance(0);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->configuration(), ruEn);

    task.setConfiguration(ruEn); // re-evaluated, unchanged
    Scheduler::advance(0);
    EXPECT_EQ(sessions.size(), 1u);

    ruEn.invalidate();
    task.setConfiguration(ruEn);
    Scheduler::advance(0);
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[0]->isCancelled()) << "the earlier run's task stopped";

    task.setConfiguration(pair("en", "ru"));
    Scheduler::advance(0);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[2]->configuration().source(), tr::Language("en"));
    EXPECT_EQ(task.runCount(), 3);
}

TEST_F(TranslationTaskTest, ReplacedOrHiddenBeforeTheStartDropsIt) {
    service->setTaskDelay(2);
    task.appear();
    task.setConfiguration(pair("ru", "en"));
    Scheduler::advance(1);
    task.setConfiguration(pair("en", "ru"));
    Scheduler::advance(5);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->configuration().source(), tr::Language("en"));

    auto again = pair("ru", "en");
    task.setConfiguration(again);
    task.disappear();
    Scheduler::advance(5);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->isCancelled());

    task.appear(); // shown again: the task runs again
    Scheduler::advance(5);
    EXPECT_EQ(sessions.size(), 2u);
}

TEST_F(TranslationTaskTest, TaskThatNeverRunsGivesNoSession) {
    service->setRunsTasks(false);
    task.appear();
    task.setConfiguration(pair("ru", "en"));
    Scheduler::advance(60);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(service->tasksRequested(), 1);
}

TEST_F(TranslationTaskTest, SystemServiceKnowsNoPairAndFailsSessions) {
    tr::setService(nullptr);
    std::vector<tr::AvailabilityStatus> statuses;
    tr::LanguageAvailability availability;
    for (auto [from, to] : {std::pair{"ru", "en"}, {"en", "ru"}, {"de", "fr"}})
        availability.status(tr::Language(from), tr::Language(to), [&](auto s) { statuses.push_back(s); });
    task.appear();
    task.setConfiguration(pair("ru", "en"));
    Scheduler::advance(0);
    EXPECT_EQ(statuses, std::vector<tr::AvailabilityStatus>(3, tr::AvailabilityStatus::unsupported()));
    ASSERT_EQ(sessions.size(), 1u);
    std::optional<tr::Error> prepareError;
    std::optional<tr::TranslateOutcome> outcome;
    sessions[0]->prepareTranslation([&](auto e) { prepareError = e; });
    sessions[0]->translate("привет", [&](auto o) { outcome = o; });
    Scheduler::advance(0);
    EXPECT_TRUE(prepareError.has_value());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<tr::Error>(*outcome));
}

TEST_F(TranslationTaskTest, ScriptedStatusesChangeOnVirtualTimeAndPreparationCanInstall) {
    service->setStatus("ru", "en", tr::AvailabilityStatus::supported());
    service->setStatusAfter(10, "ru", "en", tr::AvailabilityStatus::installed());
    service->setStatusDelay(0.5);
    std::vector<std::string> seen;
    auto ask = [&] {
        tr::LanguageAvailability().status(tr::Language("ru"), tr::Language("en"),
                                          [&](auto s) { seen.push_back(s.description); });
    };
    ask();
    Scheduler::advance(0.4);
    EXPECT_TRUE(seen.empty()) << "the answer waits for the scripted delay";
    Scheduler::advance(0.2);
    Scheduler::advance(10);
    ask();
    Scheduler::advance(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"supported", "installed"}));

    service->setStatus("en", "ru", tr::AvailabilityStatus::supported());
    service->setPrepare("en", "ru", tr::ScriptedService::Prepare::installing(3));
    tr::Session session(service, pair("en", "ru"));
    bool prepared = false;
    session.prepareTranslation([&](auto e) { prepared = !e; });
    Scheduler::advance(3);
    EXPECT_TRUE(prepared);
    seen.clear();
    tr::LanguageAvailability().status(tr::Language("en"), tr::Language("ru"),
                                      [&](auto s) { seen.push_back(s.description); });
    Scheduler::advance(1);
    EXPECT_EQ(seen, std::vector<std::string>{"installed"});
}

} // namespace
