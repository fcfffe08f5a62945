// The dictation controller's transcription and delivery: the watchdog, Parakeet with Whisper behind
// it, the clean-up, the output options, the typing and the history.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictation/DictationServices.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/dictation/RecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace dispatch = platform::dispatch;
using State = VoiceController::State;

// Runs dictations on virtual time, from the microphone feed to the focused text field, and checks
// what is typed, stored, deleted, logged, shown and played; two tests call the controller's rules
// directly instead. A test sets the scripted answer with says(), records with dictate() or with
// begin() and end(), then advances the scheduler past the recognition time so that the result is
// delivered. The controller, services and desktop are shared, while the result lists belong to the
// fixture. SetUp does not empty those lists, so a test that calls it again clears the ones it
// compares.
struct Stored {
    std::string text;
    std::optional<std::string> clip;
};

// TextEdit in front, Whisper selected with its file over a scripted runtime, a steady voice on the
// microphone, and a history that records what it is handed with clips numbered from 1.
class VoiceControllerDeliveryTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        desktopAudio().setMicrophoneAuthorization(3);
        desktopAudio().setFeed(sim::builtInMicrophoneUID, constantFeed(0.1f));
        auto& desktop = sim::Desktop::current();
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
        settings().setVoiceEngine("whisper");
        settings().setVoiceLanguage("ru");
        ASSERT_TRUE(platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "ggml", 0600));
        // The runtime must exist before says(), which dereferences it to edit its script.
        runtime = platform::whisper::ScriptedRuntime::install();
        says("привет мир");

        auto& services = DictationServices::shared();
        services.addToHistory = [this](const std::string& text, const std::optional<std::string>& clip,
                                       const std::optional<std::vector<std::uint8_t>>&) {
            history.push_back({text, clip});
        };
        services.saveClip = [this](const std::vector<float>&) {
            std::lock_guard lock(clipsLock);
            // Incrementing before the conversion makes the first clip "1", the ID the tests
            // expect. The count goes on through repeated SetUp calls within one test.
            return std::optional<SavedClip>(SavedClip{std::to_string(++clipsSaved), {1, 2, 3}});
        };
        services.deleteClip = [this](const std::string& id) { deleted.push_back(id); };
        controller().onStateChange = [this](State s) { states.push_back(s); };
    }
    void TearDown() override {
        // Lets work that is already due run while the members captured by the callbacks still
        // exist.
        dispatch::Scheduler::advance(0);
        std::error_code ignored;
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        SettingsTest::TearDown();
    }

    static VoiceController& controller() { return VoiceController::shared(); }
    static void advance(double seconds) { dispatch::Scheduler::advance(seconds); }
    static std::string field() { return sim::Desktop::current().focusedElement()->text(); }
    static std::string shownText() { return VoiceIndicator::shared().label().text(); }
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const auto& s : sim::Desktop::current().playedSounds()) out.push_back(s.channel);
        return out;
    }
    static bool logs(const std::string& line) { return logCountOf(line) > 0; }
    // Counts lines equal to the whole text, so a changed word or number in a log message fails the
    // tests that quote it.
    static int logCountOf(const std::string& line) {
        auto lines = logged();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Changes a copy of the current script and hands it back, so its other settings survive. The
    // duration is how long recognition takes on the virtual clock, not the length of the
    // recording.
    void says(const std::string& text, double seconds = 0.5) {
        auto script = runtime->script();
        script.segments = {{text}};
        script.duration = seconds;
        runtime->setScript(script);
    }
    // Records for the time given and ends; the transcription is left to run.
    void dictate(double seconds = 1.0) {
        controller().begin();
        // Recording starts from queued work: without this step isRecording() is not yet expected
        // to be true.
        advance(0);
        // A failed assertion leaves this helper but not the calling test, which then goes on with
        // endedAt unchanged.
        ASSERT_TRUE(controller().isRecording());
        advance(seconds);
        // Taken right before end(), with no virtual time in between, so that later moments can be
        // measured from it.
        endedAt = dispatch::Clock::uptime();
        controller().end();
    }

    std::shared_ptr<platform::whisper::ScriptedRuntime> runtime;
    std::vector<Stored> history;
    std::mutex clipsLock;
    int clipsSaved = 0;
    std::vector<std::string> deleted;
    std::vector<State> states;
    double endedAt = 0;
};

TEST_F(VoiceControllerDeliveryTest, TheWatchdogAllowsOneAndAHalfTimesTheTakeWithinItsBounds) {
    struct Case {
        double take;
        bool cold;
        double delay;
    };
    // One and a half times the take is held between 15 and 90 seconds, and a cold start adds 60
    // after that. A take of 4 s gives 6, raised to 15, or 75 when cold. A take of 100 s gives 150,
    // cut to 90, and the cold allowance brings it back to 150.
    const Case cases[] = {{4, false, 15},   {10, false, 15}, {30, false, 45}, {60, false, 90},
                          {100, false, 90}, {4, true, 75},   {30, true, 105}, {100, true, 150}};
    for (const auto& c : cases)
        EXPECT_EQ(VoiceController::watchdogDelay(c.take, c.cold), c.delay)
            << c.take << (c.cold ? " cold" : "");
}

TEST_F(VoiceControllerDeliveryTest, ATakeIsCleanedCorrectedTypedAndStoredWithoutTheOutputOptions) {
    // Parakeet is chosen but not installed: the take goes to Whisper without a word.
    settings().setVoiceEngine("parakeet");
    settings().setVoiceNoFinalPeriod(true);
    settings().setVoiceNoEmDash(true);
    VoiceDictionary::shared().setAll({{"кворвел", "Quorvel"}});
    // The text exercises trimming at the edges, the dictionary replacement and the removal of a
    // closing phrase that must not reach the user.
    says("  кворвел — это тест.  Спасибо за просмотр!");
    std::optional<double> startedAt;
    platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceInserted, nullptr, nullptr, [&](const platform::foundation::Notification& n) {
            startedAt = n.userInfo.at("startedAt").get<double>();
        });

    dictate();
    advance(1);
    EXPECT_TRUE(
        logs("voice: движок=whisper/CPU · выбран=parakeet parakeetInstalled=false whisperModel=small"));
    // The raw text has 43 characters; the two leading spaces are gone before this count. Letters
    // are counted, not their UTF-8 bytes.
    EXPECT_TRUE(logs("voice: whisper(модель=ок, ru) → 41 симв."));
    // What remains after the clean-up is 19 characters long, and its two punctuation marks are the
    // dash and the period.
    EXPECT_TRUE(logs("voice: распознано 19 симв., пунктуация=2"));
    EXPECT_EQ(field(), "Quorvel - это тест ");
    ASSERT_EQ(history.size(), 1u);
    // The history keeps the dash and the final period although both options are on: they shape the
    // typed text, not the stored one.
    EXPECT_EQ(history[0].text, "Quorvel — это тест.");
    EXPECT_EQ(history[0].clip, "1");
    EXPECT_EQ(settings().voiceChars(), 19);
    // The dash standing between spaces counts as a word, which makes four and not three.
    EXPECT_EQ(settings().voiceWords(), 4);
    ASSERT_TRUE(startedAt.has_value());
    // Recognition is scripted to take 0.5 s, so startedAt marks the moment the result is ready and
    // not the start of the recording.
    EXPECT_NEAR(*startedAt, endedAt + 0.5, 1e-3);
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
}

TEST_F(VoiceControllerDeliveryTest, TheOutputOptionsApplyEachWhenItsSettingIsOn) {
    struct Case {
        const char* in;
        bool noPeriod, noCapital, noDash;
        const char* out;
    };
    // A single final period goes, together with spaces before it, while two or three periods stay
    // as they are. The dash option covers the shorter dash too. The capital option lowers the
    // start of each sentence, as "привет. как дела" shows, where the inner period also survives.
    const Case cases[] = {
        {"Привет.", true, false, false, "Привет"},
        {"Привет  .", true, false, false, "Привет"},
        {"Ну...", true, false, false, "Ну..."},
        {"Ну..", true, false, false, "Ну.."},
        {"Привет.", false, false, false, "Привет."},
        {"Да — нет – может", false, false, true, "Да - нет - может"},
        {"Да — нет", false, false, false, "Да — нет"},
        {"Привет. Как дела.", true, true, false, "привет. как дела"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        settings().setVoiceNoFinalPeriod(c.noPeriod);
        settings().setVoiceNoCapital(c.noCapital);
        settings().setVoiceNoEmDash(c.noDash);
        EXPECT_EQ(VoiceController::applyOutputOptions(c.in), c.out);
    }
}

TEST_F(VoiceControllerDeliveryTest, ReturnReplacesTheTrailingSpace) {
    struct Case {
        bool autoEnter;
        bool gesture; // the right Command key down when the recording ends
        const char* typed;
    };
    const Case cases[] = {
        {true, false, "привет мир\n"}, {false, true, "привет мир\n"}, {false, false, "привет мир "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.autoEnter ? "auto-enter" : "") + (c.gesture ? "gesture" : ""));
        SetUp();
        // The history belongs to the fixture and outlives SetUp, and the size check below expects
        // one entry per case.
        history.clear();
        settings().setVoiceAutoEnter(c.autoEnter);
        // The gesture is enabled in all three cases, so the last one shows that the setting alone,
        // without the key held, still ends in a space.
        defaults().set("voiceSendGesture", platform::foundation::Value(true));
        settings().setVoiceHotkeyMode("modkey");
        controller().begin();
        advance(0);
        advance(1);
        if (c.gesture) sim::Desktop::current().keyboard().press(54);
        controller().end();
        // The key is up again before any time passes, while the text is typed about half a second
        // later. The Return must therefore depend on the key's state when the recording ended, not
        // on its state at typing.
        if (c.gesture) sim::Desktop::current().keyboard().release(54);
        advance(1);
        EXPECT_EQ(field(), c.typed);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].text, "привет мир");
    }
}

TEST_F(VoiceControllerDeliveryTest, AnEmptyResultStoresNothingDeletesTheClipAndPlaysTheFailCue) {
    // The clean-up drops this phrase entirely, so recognition succeeds and yet leaves nothing to
    // insert.
    says("Субтитры сделал DimaTorzok");
    dictate();
    advance(1);
    EXPECT_TRUE(logs("voice: пустой результат — ничего не вставляю"));
    EXPECT_EQ(field(), "");
    EXPECT_TRUE(history.empty());
    // The clip is saved before the text turns out to be empty, so it has to be deleted or it would
    // remain without a history entry.
    EXPECT_EQ(deleted, std::vector<std::string>{"1"});
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop", "voice-fail"}));
    EXPECT_EQ(states.back(), State::idle);
}

TEST_F(VoiceControllerDeliveryTest, EscapeStoresTheTextWithoutTypingOrShowingProcessing) {
    struct Case {
        const char* heard;
        bool stored;
    };
    for (const auto& c : {Case{"привет мир", true}, Case{"", false}}) {
        SCOPED_TRACE(c.heard);
        SetUp();
        history.clear();
        deleted.clear();
        states.clear();
        says(c.heard);
        controller().begin();
        advance(0);
        advance(1);
        // Cancelling gives up the typing but not the recognition: the recorded second is still
        // transcribed, and the result decides between the history and deletion.
        controller().cancel();
        advance(1);
        EXPECT_EQ(field(), "");
        EXPECT_EQ(history.size(), c.stored ? 1u : 0u);
        // Compares the number and not the ID, because clip numbering continues from the first case
        // into the second.
        EXPECT_EQ(deleted.size(), c.stored ? 0u : 1u);
        // Idle is reported twice and processing not at all, so a listener must accept a repeated
        // idle.
        EXPECT_EQ(states, (std::vector<State>{State::recording, State::idle, State::idle}));
        // Even the empty take ends without the fail cue that an uncancelled empty take plays.
        EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
        if (c.stored) {
            EXPECT_TRUE(logs("voice: отменённая диктовка сохранена в историю, 10 симв."));
            EXPECT_EQ(shownText(), "Cancelled, but saved to history");
        } else {
            EXPECT_TRUE(logs("voice: отменённая диктовка пустая — в историю нечего класть"));
        }
    }
}

TEST_F(VoiceControllerDeliveryTest, APasswordFieldGetsNothingTypedAndTheTextGoesToTheHistory) {
    auto element = sim::Desktop::current().focusedElement();
    // The field is marked secure and secure input is switched on as well, so this test does not
    // tell which of the two signals stops the typing.
    element->setSubrole(std::string(sim::TextElement::kSecureSubrole));
    sim::Desktop::current().events().setSecureInput(true);
    dictate();
    advance(1);
    EXPECT_TRUE(logs("voice: писать нельзя — не печатаю 10 симв., текст в истории"));
    EXPECT_EQ(field(), "");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "привет мир");
    EXPECT_EQ(shownText(), "Password field — won't type here. Your text is saved to history.");
}

TEST_F(VoiceControllerDeliveryTest, ALateResultIsDroppedWithItsClipAndTheModelGoesBehindIt) {
    says("поздно", 100);
    // One and a half times 4 s is 6, raised to the lower bound of 15, far short of the 100 s that
    // recognition takes. The model is loaded by the time the take ends, so no cold allowance is
    // added.
    dictate(4);
    ASSERT_EQ(runtime->liveContexts(), 1);
    // The recognition's 100 s pass on virtual time runs the main queue's jobs as it goes.
    advance(101);
    const auto lines = logged();
    const auto gaveUp = std::find(lines.begin(), lines.end(),
                                  "voice: транскрипция №1 висит >15с — бросаю (поздний результат отброшу)");
    const auto lateResult = std::find(lines.begin(), lines.end(), "voice: whisper(модель=ок, ru) → 6 симв.");
    // Both lines must be found before their positions are compared: a missing late result would
    // sit at end() and pass the order check.
    ASSERT_NE(gaveUp, lines.end());
    ASSERT_NE(lateResult, lines.end());
    EXPECT_LT(gaveUp, lateResult);
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
    EXPECT_EQ(shownText(), "Recognition got stuck — dropped it. Try again.");
    EXPECT_EQ(field(), "");
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(deleted, std::vector<std::string>{"1"});
    // Dropped behind the hung job: the next dictation loads it afresh.
    EXPECT_EQ(runtime->liveContexts(), 0);
    // This also puts the recognition time back to 0.5 s; with 100 s still in the script the next
    // take would hang in the same way.
    says("снова");
    dictate();
    advance(1);
    // The whole field is compared, so the late text cannot have slipped in before the new one.
    EXPECT_EQ(field(), "снова ");
}

TEST_F(VoiceControllerDeliveryTest, AnUnloadBeforeTheTakeReachesWhisperDoesNotEmptyIt) {
    // An older take's watchdog or a failed warm-up may leave no model between start and recognition.
    controller().begin();
    advance(0);
    advance(1);
    ASSERT_EQ(runtime->liveContexts(), 1);
    // Used here to drop the loaded model in the middle of a recording. The take that follows must
    // load it again by itself instead of coming back empty.
    controller().unloadForTermination();
    ASSERT_EQ(runtime->liveContexts(), 0);
    controller().end();
    advance(1);
    EXPECT_EQ(field(), "привет мир ");
}

TEST_F(VoiceControllerDeliveryTest, OverlappingDictationsReportIdleOnlyAfterTheLast) {
    says("раз", 2);
    dictate(1);
    controller().begin();
    advance(0);
    ASSERT_TRUE(controller().isRecording());
    // The first take ends at about 1 s and needs 2 s of recognition, so it arrives at about 3 s,
    // within this wait that runs to 4 s.
    advance(3); // the first one is delivered while the second records
    EXPECT_EQ(field(), "раз ");
    EXPECT_EQ(std::count(states.begin(), states.end(), State::idle), 0);
    // The script is shared by both takes, so it is changed after the first text has been
    // delivered.
    says("два", 2);
    controller().end();
    // One second into a recognition of two the controller must still be busy; the next two seconds
    // take it past the end.
    advance(1);
    EXPECT_NE(states.back(), State::idle);
    advance(2);
    // The trailing space typed after the first text is what separates the two.
    EXPECT_EQ(field(), "раз два ");
    EXPECT_EQ(states.back(), State::idle);
    EXPECT_EQ(std::count(states.begin(), states.end(), State::idle), 1);
}

TEST_F(VoiceControllerDeliveryTest, AFailingParakeetFallsToWhisperAndSaysSoOncePerLaunch) {
    // Parakeet's files with no implementation registered: every load fails.
    sim::installToneModels(ParakeetEngine::modelDir().parent_path());
    // Establishes that the files count as installed. Otherwise the take would go straight to
    // Whisper and no failure would be tested.
    ASSERT_TRUE(ParakeetEngine::modelInstalled());
    settings().setVoiceEngine("parakeet");
    dictate();
    advance(2);
    EXPECT_TRUE(logs("voice: parakeet(готов=false, язык=ru) → ОТКАЗ"));
    EXPECT_TRUE(logs("voice: parakeet отказал — доканчиваю whisper'ом, 10 симв."));
    EXPECT_EQ(field(), "привет мир ");
    EXPECT_EQ(shownText(), "Parakeet did not answer, using Whisper instead");
    // Two engines handled the take, but it is stored once.
    EXPECT_EQ(history.size(), 1u);

    // No toast the second time, even with nothing to fall back on.
    fs::remove(*ModelPaths::modelPath("small"));
    // Clears the first message, so that the check below looks at what the second failure shows.
    VoiceIndicator::shared().hide();
    advance(1);
    dictate();
    advance(2);
    // The log line is written although the message is held back, so it is no proof that anything
    // was shown.
    EXPECT_TRUE(logs("voice: parakeet отказал, а модели Whisper на диске нет — говорю человеку"));
    EXPECT_EQ(field(), "привет мир ");
    EXPECT_NE(shownText(), "Parakeet does not work on this macOS. Download a Whisper model in settings");
    EXPECT_TRUE(logs("voice: пустой результат — ничего не вставляю"));
}

TEST_F(VoiceControllerDeliveryTest, WithoutAWhisperFileTheFirstParakeetFailureSaysThereIsNoAlternative) {
    sim::installToneModels(ParakeetEngine::modelDir().parent_path());
    settings().setVoiceEngine("parakeet");
    // SetUp has written this file, so it must be removed to leave Parakeet with nothing behind it.
    fs::remove(*ModelPaths::modelPath("small"));
    dictate();
    advance(2);
    EXPECT_EQ(shownText(), "Parakeet does not work on this macOS. Download a Whisper model in settings");
    EXPECT_EQ(deleted, std::vector<std::string>{"1"});
}

TEST_F(VoiceControllerDeliveryTest, TheChosenEngineRecognisesWhenItCanAndTheOtherOneOtherwise) {
    // "none": no model can recognise, and the download is offered before any recording.
    struct Case {
        const char* name;
        const char* chosen;
        bool parakeet; // its files in place (every load of them fails here)
        bool whisperFile;
        bool whisperRuntime; // the library is part of the build
        const char* engine;
    };
    // The route still names whisper when neither engine can run, so hasUsableModel() must refuse
    // separately. That is what the two "none" rows check: the Whisper file is there, but without
    // the library it cannot be used.
    const Case cases[] = {
        {"whisper usable", "whisper", true, true, true, "whisper/CPU"},
        {"whisper without its library", "whisper", true, true, false, "parakeet/ANE"},
        {"whisper without its file", "whisper", true, false, true, "parakeet/ANE"},
        {"whisper without its library, no parakeet", "whisper", false, true, false, "none"},
        {"parakeet installed", "parakeet", true, true, true, "parakeet/ANE"},
        {"parakeet missing, whisper usable", "parakeet", false, true, true, "whisper/CPU"},
        {"parakeet missing, whisper without its library", "parakeet", false, true, false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        states.clear();
        int needModel = 0;
        controller().onNeedModel = [&needModel] { ++needModel; };
        settings().setVoiceEngine(c.chosen);
        if (c.parakeet) sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        if (!c.whisperFile) fs::remove(*ModelPaths::modelPath("small"));
        // SetUp installs a scripted runtime again on each pass, so it has to be taken away after
        // that call.
        if (!c.whisperRuntime) platform::whisper::installRuntime(nullptr);
        const bool usable = std::string(c.engine) != "none";
        EXPECT_EQ(controller().hasUsableModel(), usable);
        controller().begin();
        advance(0);
        EXPECT_EQ(controller().isRecording(), usable);
        EXPECT_EQ(needModel, usable ? 0 : 1);
        if (usable) {
            advance(1);
            controller().end();
            advance(1);
            // The line tells which engine was picked, not whether it worked: it names Parakeet
            // although its loads fail here. It also names the small model when that file has been
            // removed.
            EXPECT_TRUE(logs(std::string("voice: движок=") + c.engine + " · выбран=" + c.chosen +
                             " parakeetInstalled=" + (c.parakeet ? "true" : "false") +
                             " whisperModel=small"));
        } else {
            EXPECT_TRUE(logs("voice: нет модели распознавания — предлагаем скачать"));
            // The refusal comes before recording starts, so no state change may be reported, not
            // even idle.
            EXPECT_TRUE(states.empty());
        }
        // Removes Parakeet's files. SetUp does not do that, so without this call a later case with
        // Parakeet missing would find it installed.
        TearDown();
    }
}

TEST_F(VoiceControllerDeliveryTest, AFailingParakeetNeverAdvisesADownloadWhileAWhisperFileIsThere) {
    struct Case {
        const char* name;
        bool whisperRuntime;
        const char* heard; // by Whisper, when it runs
        const char* line;
    };
    // The Whisper file is on disk in both cases, so advice to download a model would not help: one
    // lacks the library, the other ran and heard nothing.
    const Case cases[] = {
        {"no Whisper library", false, "привет",
         "voice: parakeet отказал, а модель Whisper в этой сборке не загрузить (нет whisper.cpp)"},
        {"Whisper hears nothing", true, "", "voice: parakeet отказал — доканчиваю whisper'ом, 0 симв."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        settings().setVoiceEngine("parakeet");
        says(c.heard);
        if (!c.whisperRuntime) platform::whisper::installRuntime(nullptr);
        dictate();
        advance(2);
        EXPECT_TRUE(logs(c.line));
        EXPECT_TRUE(logs("voice: пустой результат — ничего не вставляю"));
        EXPECT_NE(shownText(), "Parakeet does not work on this macOS. Download a Whisper model in settings");
        // Two engines give no text, yet the fail cue sounds once, at the end of the take.
        EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop", "voice-fail"}));
        EXPECT_EQ(field(), "");
        TearDown();
    }
}

TEST_F(VoiceControllerDeliveryTest, ALostMicrophoneHandsWhatItRecordedToRecognition) {
    controller().begin();
    advance(0);
    advance(1.2);
    // The only microphone is unplugged: the recorder has nothing to rebuild on.
    ASSERT_TRUE(desktopAudio().removeDevice(sim::builtInMicrophoneUID));
    // Nobody calls end() here. Within this second the controller has to notice the loss, finish
    // the take itself and get through 0.5 s of recognition.
    advance(1);
    EXPECT_TRUE(logs("voice: запись оборвалась (вход недоступен) — диктовка завершена"));
    ASSERT_EQ(runtime->fullCalls().size(), 1u);
    // 1.2 s at 16000 samples a second is 19200. The tolerance of 1024 samples, 64 ms, leaves no
    // room for the time after the microphone was unplugged.
    EXPECT_NEAR(runtime->fullCalls()[0].sampleCount, 1.2 * 16000, 1024);
    EXPECT_EQ(field(), "привет мир ");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "привет мир");
    EXPECT_EQ(states, (std::vector<State>{State::recording, State::processing, State::idle}));
    // The take ends with the ordinary stop cue, since its text was delivered and nothing failed
    // from the user's side.
    EXPECT_EQ(played(), (std::vector<std::string>{"voice-start", "voice-stop"}));
}

} // namespace
} // namespace quorvel::test
