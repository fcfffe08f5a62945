// The engine a kept take goes to, from the setting and the files as they are on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/TranscriptionRoute.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "settings/AppPaths.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Engine = TranscriptionRoute::Engine;

// Arranges the two speech engines on disk and in the runtime registry, then checks which one a
// take is routed to and what becomes of a take whose result is refused. Both tests loop and call
// SetUp and TearDown themselves, so together with the framework's own calls these run twice in a
// row at either end. Removing the model directories therefore has to tolerate their absence. Files
// left over from one case would change the route of the next.
class TranscriptionRouteTest : public SettingsTest {
  protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        fs::remove_all(AppPaths::modelsDirectory(), ignored);
        SettingsTest::TearDown();
    }
};

TEST_F(TranscriptionRouteTest, TheChosenEngineWhenItCanAndTheOtherOneOtherwise) {
    // noFile keeps the runtime installed and noRuntime keeps the model file, so a case takes away
    // one requirement at a time.
    enum class WhisperSide { usable, noFile, noRuntime };
    struct Case {
        const char* chosen;
        bool parakeet;
        WhisperSide whisper;
        Engine route;
        bool liveDraft; // Parakeet chosen and installed
    };
    // An unusable choice gives way to the other engine when that one can run; with neither, the
    // answer is whisper. Whisper chosen without its file goes to an installed Parakeet, but
    // without Parakeet the route stays whisper, although it cannot run.
    const Case cases[] = {
        {"parakeet", true, WhisperSide::usable, Engine::parakeet, true},
        {"parakeet", true, WhisperSide::noFile, Engine::parakeet, true},
        {"parakeet", true, WhisperSide::noRuntime, Engine::parakeet, true},
        {"parakeet", false, WhisperSide::usable, Engine::whisper, false},
        {"parakeet", false, WhisperSide::noFile, Engine::whisper, false},
        {"parakeet", false, WhisperSide::noRuntime, Engine::whisper, false},
        {"whisper", true, WhisperSide::usable, Engine::whisper, false},
        {"whisper", true, WhisperSide::noFile, Engine::parakeet, false},
        {"whisper", true, WhisperSide::noRuntime, Engine::parakeet, false},
        {"whisper", false, WhisperSide::usable, Engine::whisper, false},
        {"whisper", false, WhisperSide::noFile, Engine::whisper, false},
        {"whisper", false, WhisperSide::noRuntime, Engine::whisper, false},
        // A value no version writes counts as a choice of Whisper, as it always did.
        {"Parakeet", true, WhisperSide::usable, Engine::whisper, false},
        {"Parakeet", true, WhisperSide::noRuntime, Engine::parakeet, false},
        {"", false, WhisperSide::usable, Engine::whisper, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + (c.parakeet ? " · parakeet" : " · no parakeet") + " · whisper " +
                     (c.whisper == WhisperSide::usable   ? "usable"
                      : c.whisper == WhisperSide::noFile ? "without its file"
                                                         : "without its runtime"));
        SetUp();
        settings().setVoiceEngine(c.chosen);
        settings().setVoiceModel("small");
        if (c.parakeet) platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        if (c.whisper != WhisperSide::noFile) {
            ASSERT_TRUE(platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "ggml", 0600));
        }
        auto runtime = platform::whisper::ScriptedRuntime::install();
        // This has to come after install(), which would otherwise put the scripted runtime back.
        if (c.whisper == WhisperSide::noRuntime) platform::whisper::installRuntime(nullptr);

        EXPECT_EQ(TranscriptionRoute::whisperUsable(), c.whisper == WhisperSide::usable);
        EXPECT_EQ(TranscriptionRoute::current(), c.route);
        // choose() is handed the same facts as booleans, so a failure of current() alone points to
        // the probing of files and runtime, not to the rule.
        EXPECT_EQ(TranscriptionRoute::choose(settings().parsedVoiceEngine(), c.parakeet,
                                             c.whisper == WhisperSide::usable),
                  c.route);
        // Falling back to Parakeet does not count: with whisper chosen and its file missing the
        // route is parakeet, yet this stays false.
        EXPECT_EQ(TranscriptionRoute::parakeetChosenAndInstalled(), c.liveDraft);
        TearDown();
    }
}

// A take whose controller is gone by the time its text arrives keeps nothing: the clip it saved on
// the way is deleted again, on either engine's way.
TEST_F(TranscriptionRouteTest, ATakeNobodyTakesDeletesItsClip) {
    for (const Engine engine : {Engine::whisper, Engine::parakeet}) {
        SCOPED_TRACE(engine == Engine::whisper ? "whisper" : "parakeet, failing, nothing behind it");
        SetUp();
        std::vector<std::string> saved, deleted;
        auto& services = DictationServices::shared();
        // The callbacks live in shared services but refer to locals of this pass, so the take must
        // be finished before the pass ends; runUntilIdle below sees to that.
        services.saveClip = [&saved](const std::vector<float>&) {
            saved.push_back("clip-" + std::to_string(saved.size() + 1));
            return std::optional<SavedClip>(SavedClip{saved.back(), {}});
        };
        services.deleteClip = [&deleted](const std::string& id) { deleted.push_back(id); };
        std::vector<int> offered;
        TranscriptionRoute::Owner owner;
        owner.whisperQueue = platform::dispatch::Queue::makeSerial("ru.quorvel.test.whisper");
        // alive stays true throughout, so it is the false returned by complete that gets the clip
        // deleted.
        owner.alive = [] { return true; };
        owner.whisper = [](const std::vector<float>&, const std::string&) {
            return std::optional<std::string>("hello");
        };
        owner.complete = [&offered](int gen, const std::string&, const std::optional<SavedClip>&) {
            offered.push_back(gen);
            return false;
        };
        TranscriptionRoute route(std::move(owner));
        route.start(engine, std::vector<float>(1600, 0.1f), "en", 7);
        platform::dispatch::Scheduler::runUntilIdle();
        // The Parakeet pass has no model files, and its failed take is still offered exactly once,
        // under the generation number given to start().
        EXPECT_EQ(offered, std::vector<int>{7});
        EXPECT_EQ(saved, std::vector<std::string>{"clip-1"});
        EXPECT_EQ(deleted, saved);
        TearDown();
    }
}

} // namespace
} // namespace quorvel::test
