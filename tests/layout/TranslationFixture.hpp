#pragma once
// Translation on a scripted service: a fresh profile, a fresh shared engine, and the service's
// answers under the test's control on virtual time.

#include <memory>
#include <optional>
#include <string>

#include "layout/TranslationEngine.hpp"
#include "platform/translation/ScriptedService.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

class TranslationTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        service = std::make_shared<platform::translation::ScriptedService>();
        platform::translation::setService(service);
        engine = TranslationEngine::make();
    }
    void TearDown() override {
        engine.reset();
        platform::ProcessContext::current().drop<TranslationEngine::Shared>();
        platform::translation::setService(nullptr);
        SettingsTest::TearDown();
    }
    void installed(const std::string& from, const std::string& to) {
        service->setStatus(from, to, platform::translation::AvailabilityStatus::installed());
    }
    static void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

    // A translation's answer, once it came.
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    };
    std::shared_ptr<Answer> translate(const std::string& text, const std::string& from = "ru",
                                      const std::string& to = "en") {
        auto answer = std::make_shared<Answer>();
        engine->translate(text, from, to, [answer](std::optional<std::string> result) {
            EXPECT_FALSE(answer->done) << "answered twice";
            answer->done = true;
            answer->text = std::move(result);
        });
        return answer;
    }
    // Position of a log line, npos when missing.
    std::size_t logAt(const std::string& needle) { return logText().find(needle); }

    std::shared_ptr<platform::translation::ScriptedService> service;
    std::shared_ptr<TranslationEngine> engine;
};

} // namespace quorvel::test
