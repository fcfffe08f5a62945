/*
 * Provides the base fixture for detector tests: a private data folder, language data loaded from
 * it and an exception store. Setup writes empty trigram tables and short word lists, and a test
 * calls writeData() again to set the scores it measures. decide() and live() then run the detector
 * on the current data and store.
 */
#pragma once
// Tiny language data whose scores are known exactly, and an exception store of its own.

#include <cstdlib>
#include <fstream>

#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/LayoutDetector.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

class DetectorTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        dir = platform::foundation::FileLocations::temporary() / ("detector-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Every load logs a summary line, which these tests do not look at.
        platform::system::setSystemLogSink([](const std::string&) {});
        // Trigrams no word list needs: each test sets the ones it measures.
        writeData({}, {});
        store = std::make_unique<ExceptionStore>(defaults());
    }
    void TearDown() override {
        unsetenv("QUORVEL_DATA_DIR");
        std::filesystem::remove_all(dir);
        SettingsTest::TearDown();
    }
    // Rewrites all four files and loads them again, so scores from an earlier call do not linger.
    // The word lists are the same each time; only the trigrams vary.
    void writeData(const nlohmann::json& ru, const nlohmann::json& en) {
        auto put = [&](const char* name, const nlohmann::json& j) {
            std::ofstream(dir / (std::string(name) + ".json")) << j.dump();
        };
        // An argument written as {} arrives as JSON null, which is not the object a trigram file
        // must hold, so an empty object is written in its place.
        put("trigrams_ru", ru.is_null() ? nlohmann::json::object() : ru);
        put("trigrams_en", en.is_null() ? nlohmann::json::object() : en);
        put("words_ru", nlohmann::json::array({"привет", "то", "витамин", "мама", "и", "окно", "мир"}));
        put("words_en", nlohmann::json::array({"hello", "the", "cat", "world", "mother", "i", "we"}));
        setenv("QUORVEL_DATA_DIR", dir.c_str(), 1);
        data = LayoutData::load();
    }
    // The store is read at each call, so a test can change its lists between two decisions without
    // loading the data again.
    SwapDecision decide(const std::string& w, std::optional<std::string> prev = std::nullopt,
                        std::optional<std::string> earlier = std::nullopt, bool jump = false) {
        return LayoutDetector::decide(w, *store, prev, earlier, jump, &data);
    }
    SwapDecision live(const std::string& w) { return LayoutDetector::liveDecide(w, store.get(), &data); }

    std::filesystem::path dir;
    LayoutData data;
    std::unique_ptr<ExceptionStore> store;
};

inline SwapDecision keep() { return SwapDecision::keep(); }
inline SwapDecision toCyr() { return SwapDecision::convert(true); }
inline SwapDecision toLat() { return SwapDecision::convert(false); }

} // namespace quorvel::test
