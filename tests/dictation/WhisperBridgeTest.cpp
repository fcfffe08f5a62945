// The Whisper bridge over a scripted runtime: creation, the thread count, the language settled with
// a detection pass, the prompt of primers and dictionary hint, the parameters of the full pass, the
// segments joined and the prompt's echo cut off, with their log lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dictation/ModelPaths.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/WhisperBridge.hpp"
#include "dictation/WhisperPrompt.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/system/HostFacts.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "support/CaseNames.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace w = platform::whisper;
using Script = w::ScriptedRuntime::Script;

// Checks how samples and a language become one full pass of the library, against a runtime that
// answers from a script and records its calls. A test installs its script first, since creating
// the bridge already loads the model, then transcribes and reads the calls, the text and the log.
// With "auto", a mel and a detection pass come before the full pass and settle its language, its
// prompt and whether it gets the samples again. The fixture shares its hint and budgets with the
// bridge through a callback, so the words can change between two calls.
const std::string ruText(WhisperPrompt::ru);
const std::string enText(WhisperPrompt::en);
const std::vector<float> oneSecond(16000, 0.01f);

// A profile with a model file in the models folder and a machine of 6 cores without performance
// levels (4 threads).
class WhisperBridgeTest : public SettingsTest {
  protected:
    // The four bytes are no real model: they only make the file exist, as the scripted runtime
    // answers the load. The cores are set before a bridge asks for its threads, because that
    // number is kept once computed.
    void SetUp() override {
        SettingsTest::SetUp();
        platform::foundation::ProcessInfo::setActiveProcessorCount(6);
        model = *ModelPaths::modelPath("small");
        std::ofstream(model) << "ggml";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(model, ignored);
        SettingsTest::TearDown();
    }

    // Without a source of its own, a test gets one that notes the budget and returns the current
    // hint. It captures the fixture, not the words, so hint may change after creation, but the
    // bridge must not outlive the test.
    std::unique_ptr<WhisperBridge> bridge(WhisperBridge::HintSource source = {}) {
        if (!source)
            source = [this](int maxChars) -> std::optional<std::string> {
                budgets.push_back(maxChars);
                return hint;
            };
        return WhisperBridge::create(model, std::move(source));
    }
    // The runtime holds its own copy of the script, so a later change to the caller's Script takes
    // effect only through another setScript().
    std::shared_ptr<w::ScriptedRuntime> scripted(Script script) {
        auto runtime = w::ScriptedRuntime::install();
        runtime->setScript(std::move(script));
        return runtime;
    }
    // The log's lines that begin with the text.
    static std::vector<std::string> linesStarting(const std::string& start) {
        // The log grows over the whole test, so the result includes lines of earlier calls.
        std::vector<std::string> out;
        for (auto& line : logged())
            if (line.starts_with(start)) out.push_back(line);
        return out;
    }

    fs::path model;
    std::optional<std::string> hint;
    // One entry per request to the source: the character limit it was given.
    std::vector<int> budgets;
};

TEST_F(WhisperBridgeTest, CreationNeedsTheFileAndALoadedContextWhichItFreesWhenItGoes) {
    auto runtime = scripted({});
    // The missing file is noticed before the library is asked, hence no load.
    EXPECT_EQ(WhisperBridge::create(model.parent_path() / "ggml-none.bin"), nullptr);
    EXPECT_TRUE(runtime->loads().empty());

    auto made = bridge();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(runtime->loads().size(), 1u);
    EXPECT_EQ(runtime->loads()[0].path, model.string());
    EXPECT_TRUE(runtime->loads()[0].params.use_gpu);
    EXPECT_EQ(runtime->liveContexts(), 1);
    made.reset();
    EXPECT_EQ(runtime->liveContexts(), 0);

    Script failing;
    failing.loadFails = true;
    runtime->setScript(failing);
    EXPECT_EQ(bridge(), nullptr);
}

TEST_F(WhisperBridgeTest, WithoutTheLibraryNoModelLoadsAndTheSystemLogSaysSoOnce) {
    std::vector<std::string> systemLines;
    platform::system::setSystemLogSink([&](const std::string& line) { systemLines.push_back(line); });
    // No scripted() here, so no library is installed. The model file exists, which leaves the
    // library as the reason for null; the second try fails the same way but adds no line.
    EXPECT_EQ(bridge(), nullptr);
    EXPECT_EQ(bridge(), nullptr);
    EXPECT_EQ(systemLines, std::vector<std::string>{w::missingLibraryLine});
}

TEST_F(WhisperBridgeTest, NoSamplesIsTheEmptyTextWithoutACall) {
    auto runtime = scripted({});
    auto made = bridge();
    // "auto" would need the mel pass as well as the full pass, so the two empty lists show that
    // neither ran.
    EXPECT_EQ(made->transcribe({}, "auto"), "");
    EXPECT_TRUE(runtime->melCalls().empty());
    EXPECT_TRUE(runtime->fullCalls().empty());
}

// The inputs come first: the language asked for and the script's answers, where a melResult other
// than 0 is a failure and an empty detectedLanguage means that none was found. The expectations
// follow; detectionReused says that the full pass gets no samples and builds on the mel of the
// detection.
struct LanguageCase {
    std::string name;
    std::string language;
    int melResult;
    std::string detectedLanguage;
    float p;
    std::optional<int> detectedId;
    std::optional<std::string> prompt; // none: no prompt at all
    std::string runLanguage;
    bool detectionReused;
    std::string shownLanguage;          // what the result line says after "lang="
    std::optional<std::string> melLine; // the line saying the language is not settled yet
};

const std::string hintRu = " Часто встречаются слова: Quorvel, Higgsfield.";
const std::string hintEn = " Words that often come up: Quorvel, Higgsfield.";
// Serves both as the search prefix and as the start of the expected lines, which go on with the
// mel result and the id.
const std::string undecided = "whisper: язык заранее не определился (mel=";

class WhisperLanguageTest : public WhisperBridgeTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(WhisperLanguageTest, SettlesTheLanguageAndThePrompt) {
    const auto& c = GetParam();
    Script script;
    script.melResult = c.melResult;
    script.detectedLanguage = c.detectedLanguage;
    script.detectedProbability = c.p;
    script.detectedId = c.detectedId;
    script.segments = {{"Текст", 0.0f}};
    auto runtime = scripted(script);
    hint = "Quorvel, Higgsfield";
    auto made = bridge();
    ASSERT_NE(made, nullptr);

    EXPECT_EQ(made->transcribe(oneSecond, c.language), "Текст");

    const bool automatic = c.language == "auto";
    ASSERT_EQ(runtime->melCalls().size(), automatic ? 1u : 0u);
    if (automatic) {
        EXPECT_EQ(runtime->melCalls()[0].sampleCount, 16000);
        EXPECT_EQ(runtime->melCalls()[0].threads, 4);
        // A failed mel leaves nothing to detect on, so detection must not be called; the case with
        // -3 expects the id -1 in its log line.
        ASSERT_EQ(runtime->detections().size(), c.melResult == 0 ? 1u : 0u);
        if (c.melResult == 0) {
            EXPECT_EQ(runtime->detections()[0].offsetMs, 0);
        }
    }
    ASSERT_EQ(runtime->fullCalls().size(), 1u);
    const auto call = runtime->fullCalls()[0];
    EXPECT_EQ(call.initialPrompt, c.prompt);
    EXPECT_EQ(call.params.carry_initial_prompt, c.prompt.has_value());
    EXPECT_EQ(call.language, c.runLanguage);
    // Given zero samples, the library works on the mel it already computed for the detection.
    // Where the language was set from the start or stayed open, the full pass gets all 16000.
    EXPECT_EQ(call.sampleCount, c.detectionReused ? 0 : 16000);

    // The source is asked once, and only when a prompt is built: both German cases leave budgets
    // empty.
    EXPECT_EQ(budgets, c.prompt ? std::vector<int>{WhisperBridge::hintBudget} : std::vector<int>{});
    EXPECT_EQ(linesStarting("voice: в подсказку").size(), c.prompt ? 1u : 0u);
    auto melLines = linesStarting(undecided);
    EXPECT_EQ(melLines, c.melLine ? std::vector<std::string>{*c.melLine} : std::vector<std::string>{});
    // The line reports the length of the recording, 16000, even when the full pass was given 0
    // samples.
    EXPECT_EQ(linesStarting("whisper: rc=0 "),
              std::vector<std::string>{"whisper: rc=0 segments=1 lang=" + c.shownLanguage +
                                       " samples=16000 ac=0 за=0мс noSpeechMax=0.00"});
}

// Two Russian cases sit on either side of a limit: 0.49 runs in Russian but takes both primers,
// while 0.5 takes the Russian one alone. The hint follows the first primer, so with both it stands
// between them, in Russian. The last three leave the language open in different ways: a failed
// mel, nothing detected (id -1) and an id outside the table (99). Each falls back to a full pass
// in "auto" with both primers. German, set or detected with confidence, runs without a prompt.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhisperLanguageTest,
    ::testing::Values(LanguageCase{"German set", "de", 0, "", 0, {}, std::nullopt, "de", false, "de", {}},
                      LanguageCase{"Russian set", "ru", 0, "", 0, {}, ruText + hintRu, "ru", false, "ru", {}},
                      LanguageCase{"auto with Russian at 0 49",
                                   "auto",
                                   0,
                                   "ru",
                                   0.49f,
                                   {},
                                   ruText + hintRu + " " + enText,
                                   "ru",
                                   true,
                                   "auto→ru p=0.49 затравка=auto",
                                   {}},
                      LanguageCase{"auto with Russian at 0 5",
                                   "auto",
                                   0,
                                   "ru",
                                   0.5f,
                                   {},
                                   ruText + hintRu,
                                   "ru",
                                   true,
                                   "auto→ru p=0.50 затравка=ru",
                                   {}},
                      LanguageCase{"auto with English",
                                   "auto",
                                   0,
                                   "en",
                                   0.8f,
                                   {},
                                   enText + hintEn,
                                   "en",
                                   true,
                                   "auto→en p=0.80 затравка=en",
                                   {}},
                      LanguageCase{"auto with confident German",
                                   "auto",
                                   0,
                                   "de",
                                   0.9f,
                                   {},
                                   std::nullopt,
                                   "de",
                                   true,
                                   "auto→de p=0.90 затравка=нет",
                                   {}},
                      LanguageCase{"auto with a failed mel",
                                   "auto",
                                   -3,
                                   "ru",
                                   0.9f,
                                   {},
                                   ruText + hintRu + " " + enText,
                                   "auto",
                                   false,
                                   "auto→? затравка=auto",
                                   undecided + "-3 id=-1), распознаю одним проходом"},
                      LanguageCase{"auto with no detection",
                                   "auto",
                                   0,
                                   "",
                                   0,
                                   {},
                                   ruText + hintRu + " " + enText,
                                   "auto",
                                   false,
                                   "auto→? затравка=auto",
                                   undecided + "0 id=-1), распознаю одним проходом"},
                      LanguageCase{"auto with an id outside the table", "auto", 0, "", 0, 99,
                                   ruText + hintRu + " " + enText, "auto", false, "auto→? затравка=auto",
                                   undecided + "0 id=99), распознаю одним проходом"}),
    NamedCase{});

TEST_F(WhisperBridgeTest, TheFullPassGetsItsParametersAndKeepsTheLibrarysOthers) {
    Script script;
    // Defaults unlike every value the bridge sets, to see that it sets them.
    auto& d = script.fullDefaults;
    d.n_threads = 1;
    d.translate = true;
    d.no_context = false;
    d.no_timestamps = false;
    d.single_segment = true;
    d.print_special = d.print_progress = d.print_realtime = d.print_timestamps = true;
    d.audio_ctx = 768;
    d.suppress_blank = false;
    d.temperature = 0.7f;
    d.temperature_inc = 0.5f;
    d.entropy_thold = 1.0f;
    d.no_speech_thold = 0.1f;
    // The bridge leaves these three alone, so they must come through with the values given here.
    d.n_max_text_ctx = 77;
    d.logprob_thold = -0.5f;
    d.greedy.best_of = 3;
    d.strategy = w::WHISPER_SAMPLING_BEAM_SEARCH;
    auto runtime = scripted(script);
    auto made = bridge();
    made->transcribe(oneSecond, "ru");

    ASSERT_EQ(runtime->fullCalls().size(), 1u);
    const auto p = runtime->fullCalls()[0].params;
    EXPECT_EQ(p.strategy, w::WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(p.n_threads, 4);
    EXPECT_FALSE(p.translate);
    EXPECT_TRUE(p.no_context);
    EXPECT_TRUE(p.no_timestamps);
    EXPECT_FALSE(p.single_segment);
    EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
    EXPECT_EQ(p.audio_ctx, 0);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.temperature_inc, 0.2f);
    EXPECT_EQ(p.entropy_thold, 2.4f);
    EXPECT_EQ(p.no_speech_thold, 0.6f);
    EXPECT_EQ(p.n_max_text_ctx, 77);
    EXPECT_EQ(p.logprob_thold, -0.5f);
    EXPECT_EQ(p.greedy.best_of, 3);
    EXPECT_FALSE(p.detect_language);
}

TEST_F(WhisperBridgeTest, SegmentsAreJoinedAndTheLargestNoSpeechProbabilityLogged) {
    Script script;
    // The middle segment has no text: it adds nothing to the result, but counts among the 3
    // segments and supplies the largest probability, 0.8. No separator is put between segments;
    // the space comes from " world" itself.
    script.segments = {{"Hello", 0.25f}, {std::nullopt, 0.8f}, {" world", 0.1f}};
    script.duration = 1.5;
    auto runtime = scripted(script);
    auto made = bridge();
    EXPECT_EQ(made->transcribe(oneSecond, "en"), "Hello world");
    EXPECT_EQ(linesStarting("whisper: rc="),
              std::vector<std::string>{
                  "whisper: rc=0 segments=3 lang=en samples=16000 ac=0 за=1500мс noSpeechMax=0.80"});
}

TEST_F(WhisperBridgeTest, AFailedFullPassIsTheEmptyText) {
    Script script;
    script.detectedLanguage = "ru";
    script.detectedProbability = 0.9f;
    script.fullResult = -7;
    script.segments = {{"никогда", 0.0f}};
    script.duration = 0.25;
    auto runtime = scripted(script);
    auto made = bridge();
    EXPECT_EQ(made->transcribe(oneSecond, "auto"), "");
    // A failed pass logs no segment data: segments is -1, and ac and noSpeechMax are left out. The
    // language is the one asked for, auto, although Russian was detected at 0.9.
    EXPECT_EQ(linesStarting("whisper: rc="),
              std::vector<std::string>{"whisper: rc=-7 segments=-1 lang=auto samples=16000 за=250мс"});
}

TEST_F(WhisperBridgeTest, AnEchoedPromptIsCutOff) {
    Script script;
    script.detectedLanguage = "ru";
    script.detectedProbability = 0.49f;
    // At 0.49 the prompt holds both primers, so both can come back as an echo. They count as two
    // pieces, and the space before the remaining sentence goes too.
    script.segments = {{ruText, 0.0f}, {" " + enText, 0.0f}, {" Открой файл.", 0.0f}};
    auto runtime = scripted(script);
    auto made = bridge();
    EXPECT_EQ(made->transcribe(oneSecond, "auto"), "Открой файл.");
    EXPECT_EQ(linesStarting("whisper: срезано"),
              std::vector<std::string>{"whisper: срезано эхо initial_prompt (2 кусков)"});

    // An echo with a space before it is still recognised, and a result that is nothing else
    // becomes empty. The count of 2 below includes the line from the first call.
    script.segments = {{" " + ruText, 0.0f}};
    runtime->setScript(script);
    EXPECT_EQ(made->transcribe(oneSecond, "ru"), "");
    EXPECT_EQ(linesStarting("whisper: срезано").size(), 2u);
}

TEST_F(WhisperBridgeTest, TheHintLineComesAgainOnlyWhenTheWordCountChanges) {
    auto runtime = scripted({});
    auto made = bridge();
    // The second hint has empty entries, which are not counted: it has 2 words like the first, so
    // no line comes although the words differ. The third has 3 and is logged.
    for (const char* words : {"Quorvel, Higgsfield", "вайб,,Quorvel,", "Quorvel, Higgsfield, вайб"}) {
        hint = words;
        made->transcribe(oneSecond, "ru");
    }
    // Without a hint the prompt is the primer alone, and no line reports the change from 3 words
    // to none.
    hint.reset();
    made->transcribe(oneSecond, "ru");
    EXPECT_EQ(runtime->fullCalls().back().initialPrompt, ruText);
    EXPECT_EQ(
        linesStarting("voice: в подсказку"),
        (std::vector<std::string>{"voice: в подсказку распознавания подмешано 2 слов из словаря диктовки",
                                  "voice: в подсказку распознавания подмешано 3 слов из словаря диктовки"}));
}

TEST_F(WhisperBridgeTest, APromptOverSixHundredCharactersLeavesTheDictionaryOut) {
    auto runtime = scripted({});
    auto made = bridge();
    const std::string around = " Часто встречаются слова: .";
    // Cyrillic letters count as one character each, whatever their bytes.
    const std::size_t room = WhisperBridge::promptCap - 111 - 27;
    ASSERT_EQ(platform::text::characterCount(ruText), 111u);
    ASSERT_EQ(platform::text::characterCount(around), 27u);

    // The primer's 111, the fixed 27 and a room of 462 make exactly 600, which still fits. The
    // fixture's source ignores the budget it is given, so the hint can be this long.
    hint = std::string(room, 'q');
    made->transcribe(oneSecond, "ru");
    EXPECT_EQ(runtime->fullCalls().back().initialPrompt, ruText + " Часто встречаются слова: " + *hint + ".");
    EXPECT_TRUE(linesStarting("voice: подсказка").empty());

    // One letter more makes 601. The dictionary part is then dropped whole instead of being
    // shortened, and the primer stays. The letter takes two bytes, so a count in bytes would not
    // report 601.
    hint = "ё" + std::string(room, 'q');
    made->transcribe(oneSecond, "ru");
    EXPECT_EQ(runtime->fullCalls().back().initialPrompt, ruText);
    EXPECT_EQ(linesStarting("voice: подсказка"),
              std::vector<std::string>{
                  "voice: подсказка распознавания не влезла в затравку (601 симв.) — словарь опущен"});
}

TEST_F(WhisperBridgeTest, TheStandardHintIsTheUserDictionarys) {
    auto runtime = scripted({});
    auto made = WhisperBridge::create(model);
    made->transcribe(oneSecond, "ru");
    // Asks with the same budget as the bridge, since another limit could give other words.
    auto words = VoiceDictionary::shared().recognitionHint(WhisperBridge::hintBudget);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(runtime->fullCalls().back().initialPrompt,
              ruText + " Часто встречаются слова: " + *words + ".");
}

// Without performanceCores the value cannot be read and the active processors decide, as they also
// do when it is 1.
struct ThreadCase {
    std::string name;
    std::optional<int> performanceCores;
    int activeProcessors;
    int threads;
    std::string line;
};

class WhisperThreadsTest : public WhisperBridgeTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(WhisperThreadsTest, LeavesTheSystemItsShareOnce) {
    const auto& c = GetParam();
    // Both facts must be in place before the first request for the threads, which settles the
    // number.
    platform::system::HostFacts::setIntegerValue("hw.perflevel0.logicalcpu", c.performanceCores);
    platform::foundation::ProcessInfo::setActiveProcessorCount(c.activeProcessors);
    EXPECT_EQ(WhisperBridge::transcribeThreads(), c.threads);
    // Computed once: a changed machine is not read again.
    platform::system::HostFacts::setIntegerValue("hw.perflevel0.logicalcpu", 3);
    // Reading the new value would give 3 - 1 = 2, which no case expects.
    EXPECT_EQ(WhisperBridge::transcribeThreads(), c.threads);
    EXPECT_EQ(linesStarting("whisper: потоков"), std::vector<std::string>{c.line});
}

// With several performance cores the results fit their number minus one, at most 8: 4 gives 3, and
// 10 gives 9, cut to 8. Otherwise they fit the active processors minus two, kept between 1 and 8:
// 6 gives 4, 2 gives 0, raised to 1, and 16 gives 14, cut to 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhisperThreadsTest,
    ::testing::Values(ThreadCase{"ten performance cores", 10, 12, 8,
                                 "whisper: потоков 8 (производительных ядер 10, одно оставлено системе)"},
                      ThreadCase{"four performance cores", 4, 8, 3,
                                 "whisper: потоков 3 (производительных ядер 4, одно оставлено системе)"},
                      ThreadCase{"one performance core", 1, 6, 4,
                                 "whisper: потоков 4 (ядер 6, деления на P/E нет)"},
                      ThreadCase{"unreadable with six cores", std::nullopt, 6, 4,
                                 "whisper: потоков 4 (ядер 6, деления на P/E нет)"},
                      ThreadCase{"unreadable with two cores", std::nullopt, 2, 1,
                                 "whisper: потоков 1 (ядер 2, деления на P/E нет)"},
                      ThreadCase{"unreadable with sixteen cores", std::nullopt, 16, 8,
                                 "whisper: потоков 8 (ядер 16, деления на P/E нет)"}),
    NamedCase{});

} // namespace
} // namespace quorvel::test
