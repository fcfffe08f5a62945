// The dictation controller's streaming path over fake end-of-utterance models, and its live draft
// over the tone Parakeet set: when a take streams, what the stream's final text does, cancel, the
// watchdog, a lost input, one session after another, and the draft beside a batch take.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/StreamingEouAsrManager.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/LiveDraftEngine.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/Files.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "settings/NotificationNames.hpp"
#include "support/EouModels.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace dispatch = platform::dispatch;
using State = VoiceController::State;

// What the streaming recogniser was asked to do and what the history got, in one order.
struct StreamEvents {
    // Guards the list, since the recogniser and the history callback may add to it from different
    // queues. Readers go through all(), which hands out a copy taken under the lock.
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(event));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return list;
    }
};

// The engine's recogniser, telling its session starts ("session"), resets and finishes; a finish
// may take a while of virtual time.
class RecordingEouManager : public murmelix::StreamingEouAsrManager {
  public:
    explicit RecordingEouManager(std::shared_ptr<StreamEvents> events)
        : StreamingEouAsrManager(nullptr, murmelix::StreamingChunkSize::ms160, 1280, false),
          events_(std::move(events)) {}

    // Virtual seconds that finish() sleeps before it gives its text; zero skips the sleep. Set it
    // before the take ends. It belongs to this one recogniser, so one made later by the engine
    // finishes without a delay.
    double finishTakes = 0;

    void reset() override {
        events_->add("reset");
        StreamingEouAsrManager::reset();
    }
    void setPartialTranscriptCallback(murmelix::StreamingTranscriptCallback callback) override {
        // Setting the partial callback is taken as the sign of a session's start, so one "session"
        // in the list stands for one call of this method.
        events_->add("session");
        StreamingEouAsrManager::setPartialTranscriptCallback(std::move(callback));
    }
    std::string finish() override {
        if (finishTakes > 0) dispatch::sleepFor(finishTakes);
        std::string heard = StreamingEouAsrManager::finish();
        // Added after the sleep and the real finish, so the place of this event in the list is the
        // moment the text was ready, not the moment it was asked for. The tests that check the
        // order against "history" rest on this.
        events_->add("finish " + heard);
        return heard;
    }

  private:
    std::shared_ptr<StreamEvents> events_;
};

// TextEdit in front, Parakeet chosen but not installed (a batch take goes to Whisper, which hears
// "пакет"), streaming switched on with the fake streaming model installed, a steady voice on the
// microphone, and a history that records what it is handed with clips numbered from 1.
class VoiceControllerStreamingTest : public SettingsTest {
  protected:
    // Some table tests call this again for a new case without a TearDown between, so it must work
    // over what the last case left: files are overwritten, and the models, the event list and the
    // callbacks are replaced.
    void SetUp() override {
        SettingsTest::SetUp();
        desktopAudio().setMicrophoneAuthorization(3);
        desktopAudio().setFeed(sim::builtInMicrophoneUID, constantFeed(0.1f));
        auto& desktop = sim::Desktop::current();
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
        settings().setVoiceEngine("parakeet");
        ASSERT_TRUE(platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "ggml", 0600));
        runtime = platform::whisper::ScriptedRuntime::install();
        // The script is read, changed and set back, so that its other fields keep the values the
        // runtime gave them.
        auto script = runtime->script();
        script.segments = {{"пакет"}};
        runtime->setScript(script);

        // Made before the recogniser, which shares it. A repeated SetUp gives a new list, so
        // events of one case do not show in the next.
        events = std::make_shared<StreamEvents>();
        manager = std::make_shared<RecordingEouManager>(events);
        // The engine's first recogniser is `manager`; one it has given up on is followed by new ones.
        platform::ProcessContext::current().get<StreamingEouEngine>([this] {
            return new StreamingEouEngine([this]() -> std::shared_ptr<murmelix::StreamingEouAsrManager> {
                // The counter lives as long as the fixture and SetUp does not reset it. Once a
                // first recogniser has been made, later ones share the event list but not the
                // finishTakes set on `manager`.
                if (managersMade++ == 0) return manager;
                return std::make_shared<RecordingEouManager>(events);
            });
        });
        // The object stands for the implementations behind the model files: it has to live while
        // the engine may load, and resetting it makes the load fail although the files stay in
        // place.
        models.emplace(murmelix::StreamingChunkSize::ms160);
        fs::create_directories(StreamingEouEngine::modelDir());
        // Overwriting is allowed because a repeated SetUp finds the folder already filled.
        fs::copy(models->folder(), StreamingEouEngine::modelDir(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);

        auto& services = DictationServices::shared();
        services.voiceStreaming = [] { return true; };
        // One call feeds three records: the text, its clip and the shared event list. The last one
        // lets a test check whether a history entry came before or after a session's finish.
        services.addToHistory = [this](const std::string& text, const std::optional<std::string>& clip,
                                       const std::optional<std::vector<std::uint8_t>>&) {
            history.push_back(text);
            clips.push_back(clip);
            events->add("history " + text);
        };
        // The clip's name is the number of clips saved so far, so the first is "1" and the second
        // "2". Clearing clipSamples starts the numbering again, which the table tests can use to
        // expect "1" in each case.
        services.saveClip = [this](const std::vector<float>& samples) {
            std::lock_guard lock(clipsLock);
            clipSamples.push_back(samples.size());
            return std::optional<SavedClip>(SavedClip{std::to_string(clipSamples.size()), {1, 2, 3}});
        };
        services.deleteClip = [this](const std::string& id) { deleted.push_back(id); };
        controller().onStateChange = [this](State s) { states.push_back(s); };
    }
    void TearDown() override {
        // Due work runs while the model files and their implementations are still there; they are
        // taken away after it.
        dispatch::Scheduler::advance(0);
        std::error_code ignored;
        fs::remove_all(StreamingEouEngine::modelRoot(), ignored);
        models.reset();
        SettingsTest::TearDown();
    }

    static VoiceController& controller() { return VoiceController::shared(); }
    static void advance(double seconds) { dispatch::Scheduler::advance(seconds); }
    static std::shared_ptr<sim::TextElement> element() { return sim::Desktop::current().focusedElement(); }
    static std::string field() { return element()->text(); }
    static std::string shownText() { return VoiceIndicator::shared().label().text(); }
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const auto& s : sim::Desktop::current().playedSounds()) out.push_back(s.channel);
        return out;
    }
    static bool logs(const std::string& line) {
        auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // For lines whose tail varies or does not matter to the test, such as the one that begins with
    // "voice: движок=".
    static bool logsStartingWith(const std::string& prefix) {
        auto lines = logged();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    }
    // The next session's first chunks hear "hello", then "world".
    void speaksHelloWorld() {
        // The tokens are tied to run numbers counted from the runs made so far: after 7 runs they
        // go to runs 7 and 8. So call this before the session has processed a chunk and after the
        // one before it has stopped running the model, or another session takes the words.
        const int next = models->script->runs();
        models->script->tokenAt(next, 0, eou::hello);
        models->script->tokenAt(next + 1, 0, eou::world);
    }
    void startRecording() {
        controller().begin();
        advance(0);
        ASSERT_TRUE(controller().isRecording());
    }
    // Returns straight after end() without moving the clock, so the caller decides how much time
    // the final text gets.
    void dictate(double seconds) {
        startRecording();
        advance(seconds);
        controller().end();
    }

    std::shared_ptr<platform::whisper::ScriptedRuntime> runtime;
    std::shared_ptr<StreamEvents> events;
    std::shared_ptr<RecordingEouManager> manager;
    int managersMade = 0;
    std::optional<eou::EouModels> models;
    std::vector<std::string> history;
    std::vector<std::optional<std::string>> clips;
    // Guards clipSamples, which saveClip may change away from the main queue.
    std::mutex clipsLock;
    std::vector<std::size_t> clipSamples;
    std::vector<std::string> deleted;
    std::vector<State> states;
};

TEST_F(VoiceControllerStreamingTest, ATakeThatCannotStreamGoesTheBatchWay) {
    const std::string otherEngine = "потоковый набор пропущен: он только для Parakeet, а выбран whisper";
    const std::string noModel = "потоковый набор пропущен: модель потокового распознавания не скачана";
    const std::string notLoaded = "voice: EOU не загрузилась → откат на батч";
    struct Case {
        const char* name;
        bool switchOn;
        const char* engine;
        bool installed;
        bool loads;
        // An empty string equals none of the three lines, so for "switch off" the loop below
        // demands that all three are absent.
        std::string line; // the one line of the streaming path, or none
    };
    const Case cases[] = {
        {"switch off", false, "parakeet", true, true, ""},
        {"whisper chosen", true, "whisper", true, true, otherEngine},
        {"no model", true, "parakeet", false, true, noModel},
        {"model does not load", true, "parakeet", true, false, notLoaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to follow SetUp, which puts in a callback that says yes.
        DictationServices::shared().voiceStreaming = [on = c.switchOn] { return on; };
        settings().setVoiceEngine(c.engine);
        // Removes the folder for this case alone; the next SetUp creates and fills it again.
        if (!c.installed) fs::remove_all(StreamingEouEngine::modelDir());
        // Without their implementations the bundles fail to open.
        if (!c.loads) models.reset();
        dictate(1.0);
        advance(1);
        // The typed text ends in a space, while the history gets the bare "пакет".
        EXPECT_EQ(field(), "пакет ");
        for (const auto& line : {otherEngine, noModel, notLoaded})
            EXPECT_EQ(logs(line), line == c.line) << line;
        EXPECT_TRUE(logsStartingWith("voice: движок=whisper/CPU"));
        EXPECT_FALSE(logsStartingWith("voice: стриминг"));
        const auto asked = events->all();
        // No session was opened on the recogniser, so the text cannot have come from a stream that
        // was dropped later.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "session"), 0);
        EXPECT_EQ(history, std::vector<std::string>{"пакет"});
        EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
        EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
        // These lists belong to the fixture and SetUp does not empty them, so without this the
        // next case would also see the entries of this one.
        history.clear();
        clips.clear();
        states.clear();
    }
}

TEST_F(VoiceControllerStreamingTest, AShortStreamedTakeIsTypedAsItCameWithOneSpaceAndKept) {
    // The stream bypasses the clean-up, the dictionary, the output options and the Return.
    VoiceDictionary::shared().setAll({{"hello", "Привет"}});
    settings().setVoiceAutoEnter(true);
    settings().setVoiceTrailingSpace(false);
    std::optional<double> startedAt;
    platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceInserted, nullptr, nullptr, [&](const platform::foundation::Notification& n) {
            startedAt = n.userInfo.at("startedAt").get<double>();
        });
    speaksHelloWorld();

    startRecording();
    EXPECT_EQ(states, std::vector<State>{State::recording});
    advance(0.2);
    // The partial text is on the indicator while the recording still runs, before end() is called.
    EXPECT_TRUE(shownText().starts_with("hello")) << shownText();
    const double endedAt = dispatch::Clock::uptime();
    controller().end();
    // Asked without moving the clock: the gate must be down by the time end() returns, not after
    // the final text.
    EXPECT_FALSE(VoiceGate::isActive());
    advance(1);

    EXPECT_EQ(field(), "hello world ");
    EXPECT_EQ(history, std::vector<std::string>{"hello world"});
    EXPECT_EQ(clips, std::vector<std::optional<std::string>>{"1"});
    ASSERT_EQ(clipSamples.size(), 1u);
    // 0.2 s at 16000 samples a second is 3200; the clip may differ from that by up to 1024
    // samples.
    EXPECT_NEAR(static_cast<double>(clipSamples[0]), 0.2 * 16000, 1024);
    EXPECT_TRUE(logs("voice: стриминг завершён, 11 симв."));
    // "hello world" has 11 characters and 2 words; the space typed after it is not counted.
    EXPECT_EQ(settings().voiceChars(), 11);
    EXPECT_EQ(settings().voiceWords(), 2);
    ASSERT_TRUE(startedAt.has_value());
    // The notification's start time lies at or after the end of the recording, so it does not tell
    // when the user began to speak.
    EXPECT_GE(*startedAt, endedAt);
    // Even 0.2 s of speech goes through when it is streamed, with no refusal for length and no
    // batch pass after it.
    EXPECT_FALSE(logsStartingWith("voice: слишком коротко"));
    EXPECT_FALSE(logsStartingWith("voice: движок="));
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
    EXPECT_FALSE(controller().isBusyWithDictation());
}

TEST_F(VoiceControllerStreamingTest, TheFinalTextUnderSecureInputOrEmpty) {
    struct Case {
        const char* name;
        bool secure;
        bool heard;
        std::vector<std::string> stored;
        std::vector<std::string> deletedClips;
        std::vector<std::string> sounds;
    };
    // Under secure input the text is kept with its clip and no failure sound is played. With
    // nothing heard there is no text to keep, so the clip saved for the take is deleted and the
    // failure sound follows the stop.
    const Case cases[] = {
        {"secure input", true, true, {"hello world"}, {}, {"voice-start", "voice-stop"}},
        {"nothing heard", false, false, {}, {"1"}, {"voice-start", "voice-stop", "voice-fail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.heard) speaksHelloWorld();
        startRecording();
        advance(1);
        // Turned on after a second of streaming, so it is the check made at the final text that
        // keeps the field empty.
        if (c.secure) {
            element()->setSubrole(std::string(sim::TextElement::kSecureSubrole));
            sim::Desktop::current().events().setSecureInput(true);
        }
        controller().end();
        advance(1);
        EXPECT_EQ(field(), "");
        EXPECT_EQ(history, c.stored);
        EXPECT_EQ(deleted, c.deletedClips);
        EXPECT_EQ(played(), c.sounds);
        EXPECT_EQ(logs("voice: secure input на финале стриминга — текст в истории"), c.secure);
        EXPECT_EQ(logs("voice: стриминг завершён, 11 симв."), c.heard);
        if (c.secure) {
            EXPECT_EQ(shownText(), "Password field — won't type here. Your text is saved to history.");
        }
        EXPECT_EQ(states.back(), State::idle);
        history.clear();
        // Starts the clip numbers again, so that the second case can expect its clip to be "1".
        clipSamples.clear();
        deleted.clear();
        states.clear();
    }
}

TEST_F(VoiceControllerStreamingTest, CancelDropsTheSessionAndErasesOnlyWhatItTyped) {
    element()->setText("было ");
    speaksHelloWorld();
    startRecording();
    advance(1);
    controller().cancel();
    advance(1);
    // The streamed words were on the indicator and not in the field, so there is nothing to erase
    // and the text that was there before must stay whole.
    EXPECT_TRUE(logs("voice: стриминг отменён, стёрто 0 симв."));
    EXPECT_EQ(field(), "было ");
    EXPECT_TRUE(history.empty());
    EXPECT_FALSE(VoiceGate::isActive());
    EXPECT_FALSE(controller().isRecording());
    // The session is closed with a reset and no finish, which is why nothing reaches the history.
    EXPECT_EQ(events->all(), (std::vector<std::string>{"reset", "session", "reset"}));
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-fail"}));
    // Cancel goes from recording to idle without passing through processing.
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::idle}));
    EXPECT_FALSE(logsStartingWith("voice: движок="));
}

TEST_F(VoiceControllerStreamingTest, TheNextSessionStartsOnlyOnceTheLastFinalWasHandled) {
    manager->finishTakes = 2;
    speaksHelloWorld();
    dictate(0.5);
    // The second dictation begins while the first one's final text is still being made.
    startRecording();
    advance(0);
    // The first take has used its runs by now, so these tokens fall to the second session.
    speaksHelloWorld();
    advance(1);
    controller().end();
    advance(3);
    // The second "reset" stands after the first "history": the recogniser is shared, and a reset
    // any earlier would wipe the text still being made.
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"reset", "session", "finish hello world", "history hello world",
                                        "reset", "session", "finish hello world", "history hello world"}));
    EXPECT_EQ(field(), "hello world hello world ");
    EXPECT_EQ(states.back(), State::idle);
}

TEST_F(VoiceControllerStreamingTest, ASessionTheWatchdogAbandonedTypesAndKeepsNothing) {
    manager->finishTakes = 100;
    speaksHelloWorld();
    dictate(1.0);
    // Passes both the watchdog's 15 s and the 100 s of the finish, so the late result does arrive
    // and has to be thrown away.
    advance(101);
    const auto lines = logged();
    const auto gaveUp = std::find(lines.begin(), lines.end(),
                                  "voice: транскрипция №1 висит >15с — бросаю (поздний результат отброшу)");
    ASSERT_NE(gaveUp, lines.end());
    // The finish is the last event: no "history" follows it.
    EXPECT_EQ(events->all().back(), "finish hello world");
    EXPECT_EQ(field(), "");
    EXPECT_TRUE(history.empty());
    // The clip saved for the abandoned take has no history entry to belong to, so it must be
    // deleted.
    EXPECT_EQ(deleted, std::vector<std::string>{"1"});
    EXPECT_FALSE(logsStartingWith("voice: стриминг завершён"));
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop", "voice-fail"}));
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
}

TEST_F(VoiceControllerStreamingTest, ALostInputFinishesTheSessionWithWhatItHeardAndTheNextOneStreams) {
    speaksHelloWorld();
    startRecording();
    advance(0.5);
    // The only microphone is unplugged: the recorder has nothing to rebuild on.
    ASSERT_TRUE(desktopAudio().removeDevice(sim::builtInMicrophoneUID));
    advance(1);
    ASSERT_TRUE(logs("voice: запись оборвалась (вход недоступен) — диктовка завершена"));
    EXPECT_FALSE(controller().isRecording());
    // Nobody calls end() here; the loss of the input leads to the same finish and the same history
    // entry as a normal end.
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"reset", "session", "finish hello world", "history hello world"}));
    EXPECT_EQ(field(), "hello world ");
    EXPECT_EQ(history, std::vector<std::string>{"hello world"});
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
    // Emptied so that the checks below see the second take alone.
    history.clear();
    element()->setText("");

    desktopAudio().addDevice(inputSpec("USB-1", "USB Mic"));
    // A new device is not enough by itself: it is made the default input and given a voice before
    // the next take begins.
    ASSERT_TRUE(desktopAudio().setDefaultInput("USB-1"));
    desktopAudio().setFeed("USB-1", constantFeed(0.1f));
    speaksHelloWorld();
    dictate(1.0);
    advance(1);
    EXPECT_EQ(field(), "hello world ");
    EXPECT_EQ(history, std::vector<std::string>{"hello world"});
}

TEST_F(VoiceControllerStreamingTest, AFinishThatNeverReturnsIsGivenUpAndTheNextTakeLoadsTheEngineAgain) {
    manager->finishTakes = 1000; // far past every bound: within the test it never comes back
    speaksHelloWorld();
    dictate(1.0);
    // What follows happens while that finish is still out, so its steps run on the main queue.
    const double ended = dispatch::Clock::uptime();
    std::string typed;
    std::vector<std::string> kept;
    bool busy = true;
    auto& main = dispatch::Queue::main();
    // Counted from the end of the first take: its session is given up at 10 s, so a take begun at
    // 11 s gets a new recogniser.
    main.asyncAfter(11, [this] {
        speaksHelloWorld();
        controller().begin();
    });
    main.asyncAfter(12.5, [] { controller().end(); });
    // Looks between the second take's end at 12.5 s and the watchdog's 15 s, when the second text
    // is already typed and the first take still counts as busy.
    main.asyncAfter(14, [&] {
        typed = field();
        kept = history;
        busy = controller().isBusyWithDictation();
    });
    advance(1001);
    ASSERT_GE(dispatch::Clock::uptime(), ended + 1000);

    EXPECT_TRUE(logs("voice: стриминг не закончился за 10с — сессию бросаю, модель загружу заново"));
    EXPECT_TRUE(logs("eou: распознаватель не ответил — брошен, модель загружу заново"));
    EXPECT_EQ(logCount("eou: модель загружена (офлайн)"), 2);
    // One recogniser for the hung session and one for the take after it; more would mean that the
    // engine was loaded again without need.
    EXPECT_EQ(managersMade, 2);
    // The second take streamed on the engine loaded again, while the first finish still hung.
    EXPECT_EQ(typed, "hello world ");
    EXPECT_EQ(kept, std::vector<std::string>{"hello world"});
    EXPECT_TRUE(busy) << "the first take is the watchdog's until it gives up";
    EXPECT_TRUE(logs("voice: транскрипция №1 висит >15с — бросаю (поздний результат отброшу)"));
    // The first take's late final text is neither typed nor kept.
    EXPECT_EQ(field(), "hello world ");
    EXPECT_EQ(history, std::vector<std::string>{"hello world"});
    // Its clip, saved once the finish came back (after the second take's "1"), is deleted.
    EXPECT_EQ(deleted, std::vector<std::string>{"2"});
    EXPECT_EQ(states.back(), State::idle);
    EXPECT_FALSE(controller().isBusyWithDictation());
}

TEST_F(VoiceControllerStreamingTest, ATakeEndedWhileTheLastSessionFinishesGoesTheBatchWay) {
    manager->finishTakes = 2;
    speaksHelloWorld();
    dictate(0.5);
    // The second take begins and ends while the first one's final text is still being made: its own
    // session never opened.
    auto& main = dispatch::Queue::main();
    // Both steps fall inside the 2 s finish, at 0.1 s and 1.2 s, so the recogniser is still taken
    // when the second take ends and its audio goes to Whisper.
    main.asyncAfter(0.1, [] { controller().begin(); });
    main.asyncAfter(1.2, [] { controller().end(); });
    advance(5);
    EXPECT_TRUE(logsStartingWith("voice: движок=whisper/CPU"));
    // The batch text overtakes the stream: "history пакет" comes while the finish still sleeps.
    // There is one "session" for the two takes.
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"reset", "session", "history пакет", "finish hello world",
                                        "history hello world", "reset"}));
    // The field follows the order in which the texts were ready, not the order in which they were
    // spoken.
    EXPECT_EQ(field(), "пакет hello world ");
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop", "voice-stop"}));
    EXPECT_EQ(states.back(), State::idle);

    // Nothing of it is left behind: the next take streams (its finish takes 2 s too).
    speaksHelloWorld();
    dictate(1.0);
    advance(3);
    EXPECT_EQ(field(), "пакет hello world hello world ");
}

// Parakeet chosen with the tone set installed, the live draft switched on, and "hello world" on the
// microphone.
class VoiceControllerLiveDraftTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        toneModels.emplace(); // after the reset, which forgets every registration
        // Files and registration are both needed: the files make the model count as installed, the
        // registration lets it load.
        sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        ASSERT_TRUE(ParakeetEngine::modelInstalled());
        desktopAudio().setMicrophoneAuthorization(3);
        desktopAudio().setFeed(sim::builtInMicrophoneUID, sim::spokenFeed("hello world"));
        auto& desktop = sim::Desktop::current();
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
        settings().setVoiceEngine("parakeet");
        // Reads the member when it is called, so a test may change draftOn after SetUp.
        DictationServices::shared().voiceLiveDraft = [this] { return draftOn; };
    }
    void TearDown() override {
        dispatch::Scheduler::advance(0);
        std::error_code ignored;
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        SettingsTest::TearDown();
        // Dropped last, so the implementations stay registered while the base class takes its
        // state down.
        toneModels.reset();
    }

    static VoiceController& controller() { return VoiceController::shared(); }
    static LiveDraftEngine& draft() { return LiveDraftEngine::shared(); }
    static void advance(double seconds) { dispatch::Scheduler::advance(seconds); }
    static std::string field() { return sim::Desktop::current().focusedElement()->text(); }
    static std::string shownText() { return VoiceIndicator::shared().label().text(); }
    static int draftLines() {
        auto lines = logged();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("черновик: "); }));
    }

    std::optional<sim::ToneModelRegistration> toneModels;
    // Keeps its value through a repeated SetUp, so a table test has to set it for each case.
    bool draftOn = true;
};

TEST_F(VoiceControllerLiveDraftTest, TheDraftIsShownWhileRecordingAndTheBatchTextIsTyped) {
    controller().begin();
    advance(0);
    ASSERT_TRUE(controller().isRecording());
    // Long enough for the sliding window to bring the words to the indicator.
    advance(14);
    EXPECT_TRUE(draft().running());
    EXPECT_EQ(logCount("черновик: запущен на Parakeet v3 (скользящее окно)"), 1);
    EXPECT_NE(shownText().find("hello world"), std::string::npos) << shownText();
    controller().end();
    // Checked before the clock moves: end() itself must stop the draft, not a job it leaves
    // behind.
    EXPECT_FALSE(draft().running());
    advance(2);
    // The words appear once, so the draft was shown and not typed beside the batch text.
    EXPECT_EQ(field(), "hello world ");
}

TEST_F(VoiceControllerLiveDraftTest, TheDraftStopsWithItsDictationEvenWhileItStarts) {
    enum class Stop { end, cancel, inputLost };
    struct Case {
        const char* name;
        Stop stop;
        bool whileStarting; // the user lets go the moment the recording is reported
    };
    const Case cases[] = {{"end", Stop::end, false},
                          {"cancel", Stop::cancel, false},
                          {"input lost", Stop::inputLost, false},
                          {"end while starting", Stop::end, true},
                          {"cancel while starting", Stop::cancel, true}};
    const auto stop = [](Stop how) {
        if (how == Stop::end) controller().end();
        if (how == Stop::cancel) controller().cancel();
        // The only microphone unplugged: the recorder has nothing to rebuild on.
        if (how == Stop::inputLost) {
            ASSERT_TRUE(desktopAudio().removeDevice(sim::builtInMicrophoneUID));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        bool stopped = false;
        bool startingSeen = false;
        if (c.whileStarting)
            controller().onStateChange = [&](State s) {
                // The callback also gets the states that the stop itself brings about. The flag is
                // set before stop() runs, so a nested call returns here and the take is stopped
                // once.
                if (s != State::recording || stopped) return;
                stopped = true;
                // Noted at the moment of the stop and checked below; without it these cases could
                // pass although the draft had not begun to start.
                startingSeen = draft().starting();
                stop(c.stop);
            };
        controller().begin();
        advance(0);
        if (c.whileStarting) {
            EXPECT_TRUE(startingSeen);
        } else {
            advance(1);
            ASSERT_TRUE(draft().running());
            stop(c.stop);
            advance(0);
        }
        EXPECT_FALSE(controller().isRecording());
        EXPECT_FALSE(draft().running());
        EXPECT_FALSE(draft().starting());
        // Leaves time for a start that was under way to complete; a draft that came up late would
        // be seen running here.
        advance(2);
        // Nothing comes up after its dictation.
        EXPECT_FALSE(draft().running());
    }
}

TEST_F(VoiceControllerLiveDraftTest, WithTheSwitchOffOrWhisperChosenNoDraftStarts) {
    struct Case {
        const char* name;
        bool on;
        const char* engine;
    };
    for (const auto& c : {Case{"switch off", false, "parakeet"}, Case{"whisper chosen", true, "whisper"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        draftOn = c.on;
        settings().setVoiceEngine(c.engine);
        // With Whisper chosen the take needs its model file; it is written for both cases, as the
        // Parakeet one is not affected by it.
        ASSERT_TRUE(platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "ggml", 0600));
        controller().begin();
        advance(0);
        ASSERT_TRUE(controller().isRecording());
        // The same 14 s in which the draft shows its words when it is on, so their absence here
        // means something.
        advance(14);
        EXPECT_FALSE(draft().running());
        EXPECT_EQ(draftLines(), 0);
        EXPECT_EQ(shownText().find("hello"), std::string::npos) << shownText();
        // Ends the recording, so that the next SetUp does not start over a running take.
        controller().cancel();
    }
}

} // namespace
} // namespace quorvel::test
