// The ARPA model as callers meet it: what lies at its path when that is no file, a model that lacks
// words the speech holds, and the tool stopped while it reads a model.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Murmelix/ARPALanguageModel.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/CtcDecoders.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "support/ToolHome.hpp"

namespace murmelix::arpa_reader_kinds_test {
namespace {

namespace fs = std::filesystem;

const std::string notAFile = "a folder, FIFO, socket or device, not a file";

// A FIFO would block a plain open until a writer came, and a device would feed the read for ever:
// each is refused at once, by what the opened path is, naming the path as given.
TEST(ArpaReaderKindsTest, WhatIsNoRegularFileIsRefusedAtOnceNamingIt) {
    quorvel::test::TemporaryFolder folder;
    const fs::path fifo = folder.path() / "model.arpa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder.path() / "zero.arpa";
    fs::create_symlink("/dev/zero", link);
    const fs::path directory = folder.path() / "folder.arpa";
    fs::create_directories(directory);
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), link, directory}) {
        SCOPED_TRACE(path.string());
        const auto failed = quorvel::test::thrown<ARPAError>([&] { ARPALanguageModel::load(path); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind(), ARPAErrorKind::cannotOpen);
        EXPECT_EQ(std::string(failed->what()),
                  "Cannot open ARPA file: " + path.string() + " (" + notAFile + ")");
    }
}

TEST(ArpaReaderKindsTest, ACancelledLoadStopsReading) {
    quorvel::test::TemporaryFolder folder;
    const fs::path path = folder.path() / "model.arpa";
    std::ofstream(path) << "\\1-grams:\n-1\thello\n";
    platform::dispatch::CancellationToken cancel;
    cancel.cancel();
    EXPECT_TRUE(quorvel::test::thrown<CancellationError>([&] { ARPALanguageModel::load(path, cancel); }));
    EXPECT_EQ(ARPALanguageModel::load(path, platform::dispatch::CancellationToken()).unigrams().size(), 1u);
}

// --- A model that lacks half the words spoken, on the tone CTC set ---

// Common words; the model holds every other one.
const std::vector<std::string>& commonWords() {
    static const std::vector<std::string> words = {
        "about",  "after",  "again",  "almost", "always", "answer",   "before", "begin", "below",  "better",
        "bring",  "carry",  "change", "chair",  "clean",  "close",    "colour", "count", "cover",  "dinner",
        "early",  "enough", "every",  "family", "field",  "final",    "follow", "found", "friend", "garden",
        "great",  "group",  "happen", "heavy",  "horse",  "house",    "island", "known", "large",  "later",
        "learn",  "letter", "light",  "little", "money",  "morning",  "mother", "night", "number", "often",
        "order",  "paper",  "people", "place",  "plant",  "point",    "quick",  "river", "round",  "school",
        "second", "short",  "simple", "small",  "sound",  "south",    "spell",  "stand", "start",  "story",
        "table",  "thing",  "think",  "three",  "today",  "together", "travel", "under", "until",  "water",
        "white",  "window", "world",  "write",  "young"};
    return words;
}

// Sentences of 4 to 8 common words from a seed.
std::vector<std::string> sentences(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(4, 8);
    std::uniform_int_distribution<std::size_t> pick(0, commonWords().size() - 1);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += (text.empty() ? "" : " ") + commonWords()[pick(random)];
        out.push_back(text);
    }
    return out;
}

// A unigram model of every other common word, each equally likely; `more` are further unigram lines.
std::string halfVocabularyModel(const std::string& more = "") {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < commonWords().size(); i += 2) kept.push_back(commonWords()[i]);
    std::string text = "\\data\\\nngram 1=" + std::to_string(kept.size()) + "\n\n\\1-grams:\n";
    const float logProb = -std::log10(static_cast<float>(kept.size()));
    for (const std::string& word : kept) text += std::to_string(logProb) + "\t" + word + "\n";
    return text + more + "\n\\end\\\n";
}

class ArpaReaderKindsToneTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        models_ = CtcModels::loadDirect(platform::sim::installToneCtcModels(folder_.path() / "store").front(),
                                        CtcModelVariant::ctc110m);
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    CtcLogProbMatrix logProbsOf(const std::string& text) {
        const auto spoken = platform::sim::ToneSpeaker().speak(text);
        const CtcKeywordSpotter spotter(models_, blank());
        return spotter.spotKeywordsWithLogProbs(spoken.samples, CustomVocabularyContext(), std::nullopt)
            .logProbs;
    }
    std::string decoded(const CtcLogProbMatrix& frames, const ARPALanguageModel* lm, float weight) {
        return ctcBeamSearch(frames, models_.vocabulary, lm, 8, weight, defaultCtcWordBonus, blank(), 8);
    }
    std::int64_t blank() const { return static_cast<std::int64_t>(models_.vocabulary.size()); }
    const CtcVocabulary& vocabulary() const { return models_.vocabulary; }

  private:
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
    quorvel::test::TemporaryFolder folder_;
    CtcModels models_;
};

// At the default bonus every word stays its own, at the default weight and at twice it: the words
// the model lacks are not glued into one unknown word to save their cost.
TEST_F(ArpaReaderKindsToneTest, WordsTheModelLacksStayApartAtTheDefaultBonus) {
    const ARPALanguageModel lm = ARPALanguageModel::load(write("half.arpa", halfVocabularyModel()));
    ASSERT_EQ(lm.unigrams().size(), (commonWords().size() + 1) / 2);
    for (const std::string& sentence : sentences(111, 30)) {
        SCOPED_TRACE(sentence);
        const auto frames = logProbsOf(sentence);
        ASSERT_EQ(decoded(frames, nullptr, 0), sentence);
        EXPECT_EQ(decoded(frames, &lm, 0.5f), sentence);
        EXPECT_EQ(decoded(frames, &lm, 1.0f), sentence);
    }
}

// The file's own unknown-word probability is what an unknown word costs; without one in the file,
// the reader's.
TEST_F(ArpaReaderKindsToneTest, TheFilesUnknownWordProbabilityIsUsed) {
    const float kept = static_cast<float>((commonWords().size() + 1) / 2);
    const ARPALanguageModel withUnknown =
        ARPALanguageModel::load(write("unk.arpa", halfVocabularyModel("-4.5\t<unk>\n")));
    EXPECT_NEAR(withUnknown.score("zebra", std::nullopt), -4.5f * ARPALanguageModel::log10ToNat, 1e-4);
    EXPECT_NEAR(withUnknown.score("about", std::nullopt), -std::log10(kept) * ARPALanguageModel::log10ToNat,
                1e-4);
    const ARPALanguageModel without = ARPALanguageModel::load(write("half.arpa", halfVocabularyModel()));
    EXPECT_FLOAT_EQ(without.score("zebra", std::nullopt), ARPALanguageModel::unkLogProb);
    // With the file's cheaper unknown word, the words the model lacks stay apart at the default bonus.
    for (const std::string& sentence : sentences(112, 10)) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(decoded(logProbsOf(sentence), &withUnknown, 1.0f), sentence);
    }
}

// A damaged model that holds no usable line changes nothing, at any weight and bonus.
TEST_F(ArpaReaderKindsToneTest, AModelWithoutAUsableLineChangesNothing) {
    const ARPALanguageModel damaged = ARPALanguageModel::load(
        write("damaged.arpa", "\\data\\\nngram 1=2\n\\1-grams:\nnan\tgood\ninf\tmorning\nnot a line\n"));
    ASSERT_TRUE(damaged.empty());
    const auto frames = logProbsOf("good morning");
    for (const float weight : {0.5f, 1.0f, 3.0f}) {
        EXPECT_EQ(decoded(frames, &damaged, weight), "good morning");
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), &damaged, 8, weight, 40, blank(), 8), "good morning");
    }
}

// --- The tool ---

// `murmelix-transcribe --ctc beam --lm` as a person runs it, with a home of its own.
class ArpaReaderKindsToolTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::sim::ToneSpeaker().writeWav("good morning", wav, 16000, 1); }

    quorvel::test::Child start(const std::vector<std::string>& arguments) {
        return toolHome.start(MURMELIX_TRANSCRIBE, arguments);
    }
    // Whether the child holds `path` open; false once it has ended.
    static bool holdsOpen(pid_t pid, const fs::path& path) {
        std::error_code error;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
             !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code unreadable;
            if (fs::read_symlink(it->path(), unreadable) == path) return true;
        }
        return false;
    }
    bool toneStoresLeft() const { return toolHome.toneStoresLeft(); }

    quorvel::test::TemporaryFolder folder;
    quorvel::test::ToolHome toolHome{folder.path() / "home"};
    fs::path home = toolHome.path();
    fs::path wav = folder.path() / "good.wav";
};

TEST_F(ArpaReaderKindsToolTest, AFifoOrADeviceAsTheModelIsRefusedWithoutAHang) {
    const fs::path fifo = folder.path() / "model.arpa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& model : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(model.string());
        const auto done = quorvel::test::finishChild(
            start({"--tones", "--ctc", "beam", "--lm", model.string(), wav.string()}),
            std::chrono::seconds(30));
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "murmelix-transcribe: " + model.string() +
                                ": Cannot open ARPA file: " + model.string() + " (" + notAFile + ")\n");
        EXPECT_TRUE(done.out.empty());
    }
}

// A model without a usable line decodes as no model would, at the default bonus and at any given.
TEST_F(ArpaReaderKindsToolTest, ADamagedModelChangesNothing) {
    const fs::path model = folder.path() / "damaged.arpa";
    std::ofstream(model) << "\\1-grams:\nnan\tgood\n-inf\tmorning\n";
    for (const std::vector<std::string>& bonus : {std::vector<std::string>{}, {"--word-bonus", "0"}}) {
        std::vector<std::string> arguments = {"--tones",      "--ctc",       "beam", "--lm",
                                              model.string(), "--lm-weight", "1"};
        arguments.insert(arguments.end(), bonus.begin(), bonus.end());
        arguments.push_back(wav.string());
        const auto done = quorvel::test::finishChild(start(arguments), std::chrono::seconds(120));
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.out, "good morning\n");
    }
}

// A SIGTERM while a model of a terabyte (sparse: nothing is written) is read ends the run through
// its normal clean-up: it ends by the signal and leaves no tone store. The wait for it is bounded
// only against a hang.
TEST_F(ArpaReaderKindsToolTest, ATerminationSignalDuringALongLoadEndsTheRun) {
    const fs::path model = folder.path() / "huge.arpa";
    std::ofstream(model) << "\\1-grams:\n";
    std::error_code error;
    fs::resize_file(model, std::uintmax_t{1} << 40, error);
    if (error) GTEST_SKIP() << "this file system holds no sparse file of a terabyte: " << error.message();
    const quorvel::test::Child child =
        start({"--tones", "--ctc", "beam", "--lm", model.string(), wav.string()});
    ASSERT_GT(child.pid, 0);
    bool reading = false;
    for (int attempt = 0; attempt < 60000 && !reading; ++attempt) {
        reading = holdsOpen(child.pid, model);
        int status = 0;
        if (!reading && ::waitpid(child.pid, &status, WNOHANG) == child.pid) break;
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(reading) << "the model was never opened";
    ::kill(child.pid, SIGTERM);
    const auto done = quorvel::test::finishChild(child, std::chrono::seconds(30));
    ASSERT_FALSE(done.hung);
    EXPECT_EQ(done.signal, SIGTERM) << done.status << " " << done.err;
    EXPECT_TRUE(done.out.empty());
    EXPECT_FALSE(toneStoresLeft());
}

} // namespace
} // namespace murmelix::arpa_reader_kinds_test
