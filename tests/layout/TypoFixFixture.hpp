#pragma once
// Tiny word lists and typo rules in the data folder, an empty bundle behind it, and an undo learner
// of the test's own.

#include <fstream>
#include <memory>

#include "keyboard/SecureInputPolicy.hpp"
#include "layout/TypoFix.hpp"
#include "layout/UndoLearner.hpp"
#include "tests/layout/LayoutFixture.hpp"

namespace quorvel::test {

class TypoFixFixture : public DetectorTest {
  protected:
    void SetUp() override {
        DetectorTest::SetUp();
        bundle = dir / "bundle";
        std::filesystem::create_directories(bundle);
        platform::foundation::Bundle::main().setResourcePath(bundle);
        auto put = [&](const char* name, const nlohmann::json& j) {
            std::ofstream(dir / (std::string(name) + ".json")) << j.dump();
        };
        put("words_ru", {"привет", "ранее", "окошко", "колесо", "сделать", "мама"});
        put("words_en", {"hello", "the", "world", "beard", "bared", "cheese", "tried", "word", "receive"});
        put("typo_rules", {{"ru", {{"зделать", "сделать"}, {"извени", "извини"}, {"сдeлать", "сделать"}}},
                           {"en", {{"recieve", "receive"}, {"teh", "the"}}},
                           {"version", 1}});
        data = LayoutData::load();
        learner = std::make_unique<UndoLearner>(
            defaults(), [] { return platform::dispatch::Clock::secondsSince1970(); }, *store);
        settings().setTypoFix(true);
    }
    // A fixer over the test's data, loaded.
    std::unique_ptr<TypoFix> make(std::size_t cap = TypoFix::defaultPersonalCap) {
        auto f = std::make_unique<TypoFix>(defaults(), &settings(), store.get(), learner.get(), &data, cap);
        f->load();
        return f;
    }
    nlohmann::json stored() {
        return defaults().dictionaryForKey(TypoFix::personalKey).value_or(nlohmann::json::object());
    }

    std::filesystem::path bundle;
    std::unique_ptr<UndoLearner> learner;
};

} // namespace quorvel::test
