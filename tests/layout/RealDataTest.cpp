// The bundle's own language data: its shape, and a handful of words both ways.

#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/LayoutDetector.hpp"
#include "layout/TypoFix.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;

class RealDataTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        platform::system::setSystemLogSink([](const std::string&) {});
        unsetenv("QUORVEL_DATA_DIR");
    }
    static const LayoutData& data() {
        static const LayoutData d = LayoutData::load();
        return d;
    }
};

TEST_F(RealDataTest, TablesAndListsHaveTheirShape) {
    auto& d = data();
    ASSERT_TRUE(d.isLoaded());
    EXPECT_GT(d.trigramsRu().size(), 5000u);
    EXPECT_GT(d.trigramsEn().size(), 5000u);
    EXPECT_GT(d.wordsRu().size(), 100000u);
    EXPECT_GT(d.wordsEn().size(), 50000u);
    for (auto* table : {&d.trigramsRu(), &d.trigramsEn()})
        for (auto& [trigram, logp] : *table) {
            ASSERT_EQ(platform::text::characterCount(trigram), 3u) << trigram;
            ASSERT_EQ(platform::text::lowercased(trigram), trigram);
            ASSERT_LT(logp, 0.0);
            ASSERT_GT(logp, LayoutData::missingTrigram);
        }
    for (auto& w : d.wordsEn()) ASSERT_EQ(platform::text::lowercased(w), w);
}

TEST_F(RealDataTest, CommonWordsScoreFarAboveTheFloorInTheirLanguage) {
    auto& d = data();
    for (auto w : {"привет", "спасибо", "сегодня", "работа"}) {
        EXPECT_GT(d.plausibility(w, true), -12.0) << w;
        EXPECT_GT(d.plausibility(w, true), d.plausibility(w, false) + 2.0) << w;
    }
    for (auto w : {"hello", "thanks", "today", "working"}) {
        EXPECT_GT(d.plausibility(w, false), -12.0) << w;
        EXPECT_GT(d.plausibility(w, false), d.plausibility(w, true) + 2.0) << w;
    }
}

TEST_F(RealDataTest, AHandfulOfWordsBothWays) {
    auto& d = data();
    ExceptionStore store(defaults());
    const std::pair<const char*, SwapDecision> cases[] = {
        {"ghbdtn", SwapDecision::convert(true)},  {"cgfcb,j", SwapDecision::convert(true)},
        {"ctujlyz", SwapDecision::convert(true)}, {"руддщ", SwapDecision::convert(false)},
        {"цщкл", SwapDecision::convert(false)},   {"еуыештп", SwapDecision::convert(false)},
        {"привет", SwapDecision::keep()},         {"hello", SwapDecision::keep()},
        {"спасибо", SwapDecision::keep()},        {"testing", SwapDecision::keep()},
    };
    for (auto& [w, expected] : cases)
        EXPECT_EQ(LayoutDetector::decide(w, store, std::nullopt, std::nullopt, false, &d), expected) << w;
}

TEST_F(RealDataTest, TypoRulesAreWellFormed) {
    auto path = LayoutData::dataURL("typo_rules");
    ASSERT_TRUE(path);
    auto text = platform::system::readFile(*path);
    ASSERT_TRUE(text);
    auto j = nlohmann::json::parse(*text);
    for (const char* lang : {"ru", "en"}) {
        ASSERT_TRUE(j.contains(lang)) << lang;
        ASSERT_TRUE(j[lang].is_object());
        EXPECT_GT(j[lang].size(), 50u) << lang;
        for (auto& [wrong, right] : j[lang].items()) {
            ASSERT_TRUE(right.is_string());
            EXPECT_NE(wrong, right.get<std::string>());
        }
    }
}

} // namespace
