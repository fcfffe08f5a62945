#pragma once
// The engine started on a fresh desktop, with an editor in front and small language data whose
// verdicts are known: words of the lists convert, everything else is kept.

#include <cstdlib>
#include <fstream>

#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/UndoLearner.hpp"
#include "layout/Warm.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/text/Text.hpp"
#include "tests/keyboard/TapFixture.hpp"
#include "tests/layout/EngineAccess.hpp"

namespace quorvel::test {

class FakeSnippets : public SnippetSource {
  public:
    std::map<std::string, std::string> table;
    std::optional<std::string> expansion(const std::string& typed) override {
        auto it = table.find(typed);
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
};

class EngineTest : public SettingsTest {
  protected:
    static constexpr const char* abc = "com.apple.keylayout.ABC";
    static constexpr const char* russian = "com.apple.keylayout.RussianWin";

    void SetUp() override {
        SettingsTest::SetUp();
        platform::system::setSystemLogSink([](const std::string&) {});
        TapServices::shared().capsLock = &caps;
        EngineServices::shared().snippets = &snippets;
        writeData();
        // Read from the folder just written.
        platform::ProcessContext::current().drop<LayoutData::Shared>();
        auto& desktop = platform::sim::Desktop::current();
        desktop.setAccessibilityTrusted(true);
        editor = desktop.launch("com.example.editor", "Editor");
        engine = Engine::make();
        ASSERT_TRUE(engine->start());
        wait(0.1);
    }
    void TearDown() override {
        engine.reset();
        unsetenv("QUORVEL_DATA_DIR");
        std::filesystem::remove_all(dir);
        SettingsTest::TearDown();
    }
    void writeData() {
        dir =
            platform::foundation::FileLocations::temporary() / ("engine-data-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto put = [&](const char* name, const nlohmann::json& j) {
            std::ofstream(dir / (std::string(name) + ".json")) << j.dump();
        };
        // Only "хорошо" is plausible enough in Russian to be fixed while it is typed.
        put("trigrams_ru",
            {{" хо", -2.0}, {"хор", -2.0}, {"оро", -2.0}, {"рош", -2.0}, {"ошо", -2.0}, {"шо ", -2.0}});
        put("trigrams_en", nlohmann::json::object());
        put("words_ru", nlohmann::json::array({"привет", "мир", "мама", "окно", "хорошо", "как", "дела"}));
        put("words_en",
            nlohmann::json::array({"hello", "world", "the", "cat", "mother", "how", "are", "you"}));
        setenv("QUORVEL_DATA_DIR", dir.c_str(), 1);
    }

    platform::sim::Keyboard& kb() { return platform::sim::Desktop::current().keyboard(); }
    platform::sim::InputSourceSystem& sources() { return platform::sim::Desktop::current().inputSources(); }
    std::string text() { return platform::sim::Desktop::current().focusedElement()->text(); }
    std::string source() { return sources().selectedID(); }
    // The engine's buffer, for a word put there without the key path.
    KeystrokeBuffer& typed() { return EngineTestAccess::buffer(*engine); }
    void run() { platform::dispatch::Scheduler::advance(0); }
    void wait(double s) { platform::dispatch::Scheduler::advance(s); }
    // Types as a person would, then lets the engine finish what the last key started.
    void type(const std::string& s, double perKey = 0.12) {
        kb().type(s, perKey);
        wait(perKey * static_cast<double>(platform::text::characterCount(s)) + 0.6);
    }
    void chord(std::vector<std::int64_t> mods, std::int64_t key) {
        kb().chord(mods, key);
        wait(0.6);
    }
    void useRussian() {
        sources().userSelect(russian);
        wait(0.1);
    }
    int switchCues() {
        int n = 0;
        for (auto& s : platform::sim::Desktop::current().playedSounds()) n += s.channel == "switch";
        return n;
    }

    std::filesystem::path dir;
    FakeCapsLock caps;
    FakeSnippets snippets;
    int editor = 0;
    std::shared_ptr<Engine> engine;
};

} // namespace quorvel::test
