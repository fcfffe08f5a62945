// The live draft on the tone model set: what each window shows, the refused starts, a stop that
// overtakes its start, the second draft of a kept recogniser, and samples outside a draft.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "dictation/LiveDraftEngine.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/LogRecorder.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace dispatch = platform::dispatch;

constexpr std::size_t draftRate = 16000;
constexpr float murkyNoise = 0.35f; // the noise's standard deviation; the tones' amplitude is 0.5
const std::string startedLine = "черновик: запущен на Parakeet v3 (скользящее окно)";
const std::string noModelsLine = "черновик: модели v3 не загружены, показывать нечего";
const std::string failedPrefix = "черновик: не завёлся: ";

// A word spoken at a time of a take. A murky word is spoken through noise: still heard right, but
// its window's confidence (about 0.7) stays below the confirmation threshold.
struct Said {
    double at;
    std::string word;
    bool murky = false;
};

std::vector<float> spokenWord(const Said& said) {
    const sim::ToneSpeaker speaker;
    std::vector<float> samples = speaker.speak(said.word).samples;
    if (said.murky) {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, murkyNoise);
        for (float& s : samples) s += noise(random);
    }
    return samples;
}

// `seconds` of silence with the words in it.
std::vector<float> take(double seconds, const std::vector<Said>& words) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * draftRate), 0.0f);
    for (const Said& said : words) {
        const std::vector<float> word = spokenWord(said);
        const auto at = static_cast<std::size_t>(said.at * draftRate);
        for (std::size_t i = 0; i < word.size() && at + i < audio.size(); ++i) audio[at + i] = word[i];
    }
    return audio;
}

class LiveDraftEngineTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        murmelix::DownloadUtils::setEnforceOffline(false);
        settings().setVoiceEngine("parakeet");
        sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        tones.emplace();
        engine = makeEngine();
    }
    void TearDown() override {
        engine.reset();
        dispatch::Scheduler::runUntilIdle();
        std::error_code ignored;
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        murmelix::DownloadUtils::setEnforceOffline(false);
        SettingsTest::TearDown();
    }

    // An engine whose recognisers are counted.
    std::shared_ptr<LiveDraftEngine> makeEngine() {
        return std::make_shared<LiveDraftEngine>([this] {
            ++recognisersMade;
            return LiveDraftEngine::standardManager();
        });
    }
    std::function<void(const std::string&)> shower() {
        return [this](const std::string& text) {
            EXPECT_TRUE(dispatch::isMainThread());
            shown.push_back(text);
        };
    }
    void startDraft() {
        engine->start(shower());
        dispatch::Scheduler::advance(0);
        ASSERT_TRUE(engine->running());
        ASSERT_FALSE(engine->starting());
    }
    // The take in deliveries of a tenth of a second, as the capture hands them over, then every
    // window it completes decoded and shown.
    void speak(const std::vector<float>& audio) {
        constexpr std::size_t delivery = draftRate / 10;
        for (std::size_t at = 0; at < audio.size(); at += delivery)
            engine->feed(std::span(audio).subspan(at, std::min(delivery, audio.size() - at)));
        dispatch::Scheduler::runUntilIdle();
    }
    void stopDraft() {
        engine->stop();
        dispatch::Scheduler::runUntilIdle();
        ASSERT_FALSE(engine->running());
    }
    static long count(const std::string& line) {
        const auto lines = logged();
        return std::count(lines.begin(), lines.end(), line);
    }
    static std::vector<std::string> draftLines() {
        std::vector<std::string> out;
        for (const std::string& line : logged())
            if (line.starts_with("черновик")) out.push_back(line);
        return out;
    }

    std::optional<sim::ToneModelRegistration> tones;
    std::shared_ptr<LiveDraftEngine> engine;
    std::vector<std::string> shown;
    int recognisersMade = 0;
};

// Windows of the streaming preset: the first covers 0 to 13 s, the second 9 to 24 s, the third 20 to
// 35 s, so a word in 0-9 s, 13-20 s or 24-31 s is heard by one window alone.
TEST_F(LiveDraftEngineTest, TheDraftShowsTheLastConfirmedWindowThenTheLatestVolatileOne) {
    startDraft();
    EXPECT_EQ(draftLines(), std::vector<std::string>{startedLine});
    speak(take(35, {{2, "fox", true}, {14, "jump"}, {25, "red", true}}));
    EXPECT_EQ(shown, (std::vector<std::string>{"fox", "jump", "jump red"}));
}

TEST_F(LiveDraftEngineTest, ASecondDraftHearsItsAudioAndStartsFromAnEmptyConfirmedText) {
    startDraft();
    speak(take(13, {{2, "jump"}}));
    ASSERT_EQ(shown, std::vector<std::string>{"jump"});
    stopDraft();

    startDraft();
    speak(take(13, {{2, "fox", true}}));
    EXPECT_EQ(shown, (std::vector<std::string>{"jump", "fox"}));
    EXPECT_EQ(recognisersMade, 1);
    EXPECT_EQ(count(startedLine), 2);
}

TEST_F(LiveDraftEngineTest, UpdatesPublishedAfterTheStopAreNotShown) {
    LogRecorder recogniser("SlidingWindowASR");
    startDraft();
    // Its window is decoded only while the stop's finish drains the input.
    const auto audio = take(13, {{2, "jump"}});
    for (std::size_t at = 0; at < audio.size(); at += draftRate)
        engine->feed(std::span(audio).subspan(at, std::min<std::size_t>(draftRate, audio.size() - at)));
    engine->stop();
    dispatch::Scheduler::runUntilIdle();
    EXPECT_TRUE(shown.empty());
    const auto debug = recogniser.logged(platform::system::LogType::debug);
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(),
                            [](const std::string& line) { return line.starts_with("Chunk 1: 'jump'"); }));
}

TEST_F(LiveDraftEngineTest, WithoutParakeetOrItsModelTheStartDoesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"whisper chosen", [] { AppSettings::shared().setVoiceEngine("whisper"); }},
        {"model missing",
         [] {
             std::error_code ignored;
             fs::remove_all(ParakeetEngine::modelDir(), ignored);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setVoiceEngine("parakeet");
        sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        c.arrange();
        EXPECT_FALSE(LiveDraftEngine::available());
        engine->start(shower());
        EXPECT_FALSE(engine->starting());
        dispatch::Scheduler::runUntilIdle();
        EXPECT_FALSE(engine->running());
        EXPECT_TRUE(draftLines().empty());
        EXPECT_FALSE(ParakeetEngine::shared().ready());
    }
}

TEST_F(LiveDraftEngineTest, AStartWhileADraftStartsOrRunsDoesNothing) {
    for (const bool letItRun : {false, true}) {
        SCOPED_TRACE(letItRun ? "running" : "starting");
        engine = makeEngine();
        shown.clear();
        clearLog();
        std::vector<std::string> second;
        engine->start(shower());
        if (letItRun) dispatch::Scheduler::advance(0);
        engine->start([&second](const std::string& text) { second.push_back(text); });
        dispatch::Scheduler::advance(0);
        ASSERT_TRUE(engine->running());
        speak(take(13, {{2, "jump"}}));
        EXPECT_EQ(shown, std::vector<std::string>{"jump"});
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(count(startedLine), 1);
        stopDraft();
    }
}

TEST_F(LiveDraftEngineTest, WithoutLoadedModelsTheStartSaysSoAndTheNextOneLoadsAgain) {
    LogRecorder quiet("Murmelix.DownloadUtils"); // the failed load's warning
    tones.reset();                               // the files are there, but nothing can run them
    engine->start(shower());
    dispatch::Scheduler::runUntilIdle();
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(engine->starting());
    EXPECT_EQ(draftLines(), std::vector<std::string>{noModelsLine});

    tones.emplace();
    startDraft();
    speak(take(13, {{2, "jump"}}));
    EXPECT_EQ(shown, std::vector<std::string>{"jump"});
}

TEST_F(LiveDraftEngineTest, ARecogniserThatCannotStartStreamingIsLoggedAndKept) {
    // A recogniser that already streams refuses a second stream until its own input ends.
    std::shared_ptr<murmelix::SlidingWindowAsrManager> busy;
    engine = std::make_shared<LiveDraftEngine>([this, &busy] {
        ++recognisersMade;
        busy = LiveDraftEngine::standardManager();
        busy->loadModels(*ParakeetEngine::shared().loadedModels());
        busy->startStreaming();
        return busy;
    });
    ASSERT_TRUE(ParakeetEngine::shared().loadIfNeeded());
    engine->start(shower());
    dispatch::Scheduler::runUntilIdle();
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(engine->starting());
    const auto lines = draftLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(failedPrefix + "Invalid configuration: ")) << lines[0];

    busy->finish();
    startDraft();
    speak(take(13, {{2, "jump"}}));
    EXPECT_EQ(shown, std::vector<std::string>{"jump"});
    EXPECT_EQ(recognisersMade, 1);
}

// The controller stops only a draft that reports running: a start it overtook must not run into
// the next dictation, and must leave its recogniser free for the next start.
TEST_F(LiveDraftEngineTest, AStopOvertakingItsStartAbandonsIt) {
    for (const bool duringTheLoad : {false, true}) {
        SCOPED_TRACE(duringTheLoad ? "stopped while the models load" : "stopped while queued");
        platform::ProcessContext::current().drop<ParakeetEngine>();
        engine = makeEngine();
        shown.clear();
        clearLog();
        std::weak_ptr<LiveDraftEngine> weakEngine = engine;
        auto collaborators = ParakeetEngine::Collaborators::standard();
        collaborators.loadModels = [weakEngine, duringTheLoad, load = collaborators.loadModels](
                                       const fs::path& dir, const auto& progress) {
            if (auto draft = weakEngine.lock(); draft && duringTheLoad) draft->stop();
            return load(dir, progress);
        };
        platform::ProcessContext::current().get<ParakeetEngine>(
            [&collaborators] { return new ParakeetEngine(collaborators); });

        engine->start(shower());
        ASSERT_TRUE(engine->starting());
        if (!duringTheLoad) {
            engine->stop();
            EXPECT_FALSE(engine->starting());
        }
        dispatch::Scheduler::runUntilIdle();
        EXPECT_FALSE(engine->running());
        EXPECT_FALSE(engine->starting());
        EXPECT_EQ(count(startedLine), 0);
        // What a late delivery brings is not recognised either.
        speak(take(13, {{2, "fox"}}));
        EXPECT_TRUE(shown.empty());

        startDraft();
        speak(take(13, {{2, "jump"}}));
        EXPECT_EQ(shown, std::vector<std::string>{"jump"});
        const auto lines = logged();
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const std::string& line) { return line.starts_with(failedPrefix); }));
        stopDraft();
    }
}

TEST_F(LiveDraftEngineTest, SamplesOutsideARunningDraftAreDropped) {
    LogRecorder recogniser("SlidingWindowASR");
    const auto fox = take(13, {{2, "fox"}});
    speak(fox); // before any start
    startDraft();
    engine->feed({});
    speak(take(13, {{2, "jump"}}));
    ASSERT_EQ(shown, std::vector<std::string>{"jump"});

    // Fed before the stop's finish drains the input: it would be decoded there if it got in.
    engine->stop();
    speak(fox);
    engine->start(shower());
    speak(fox); // while the next draft starts
    ASSERT_TRUE(engine->running());

    const auto debug = recogniser.logged(platform::system::LogType::debug);
    EXPECT_TRUE(std::none_of(debug.begin(), debug.end(),
                             [](const std::string& line) { return line.find("fox") != std::string::npos; }));
    EXPECT_EQ(shown, std::vector<std::string>{"jump"});
}

TEST_F(LiveDraftEngineTest, AfterAnUnloadTheNextDraftMakesANewRecogniser) {
    startDraft();
    speak(take(13, {{2, "jump"}}));
    engine->unload();
    dispatch::Scheduler::runUntilIdle();
    EXPECT_FALSE(engine->running());

    startDraft();
    speak(take(13, {{2, "fox", true}}));
    EXPECT_EQ(shown, (std::vector<std::string>{"jump", "fox"}));
    EXPECT_EQ(recognisersMade, 2);
}

} // namespace
} // namespace quorvel::test
