// `murmelix-transcribe` reading a vocabulary file as a person gives it one: a JSON file is told by
// its first "{" or "[", and one whose top level is an array is refused naming the file; a signal
// while a large one is loaded ends the run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "platform/sim/ToneSpeaker.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"
#include "support/ToolHome.hpp"

namespace murmelix::custom_vocabulary_tool_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CustomVocabularyToolTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path speak(const std::string& text) const {
        const fs::path path = folder_.path() / "speech.wav";
        platform::sim::ToneSpeaker().writeWav(text, path);
        return path;
    }
    static quorvel::test::Finished run(const std::vector<std::string>& arguments) {
        quorvel::test::ChildPipes pipes;
        pipes.quietInput = true;
        pipes.errors = quorvel::test::ChildPipes::Errors::own;
        // Only against a hang: a run that ends as it should takes a small part of this.
        return quorvel::test::finishChild(quorvel::test::spawnChild(MURMELIX_TRANSCRIBE, arguments, pipes),
                                          std::chrono::seconds(120));
    }

  private:
    quorvel::test::TemporaryFolder folder_;
};

TEST_F(CustomVocabularyToolTest, AnArrayAtTheTopIsRefusedAsJsonNamingTheFile) {
    const fs::path wav = speak("deploy kafka now");
    struct Row {
        std::string name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"an array of terms", R"([{"text": "Kafka"}])"},
        {"an array after blanks", " \n\t[\"Kafka\"]"},
        {"an empty array", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path vocabulary = write("terms.json", row.text);
        for (const std::string mode : {"--spot", "--vocabulary"}) {
            SCOPED_TRACE(mode);
            std::vector<std::string> arguments = {"--tones", mode, vocabulary.string(), wav.string()};
            if (mode == "--vocabulary") arguments.insert(arguments.begin() + 1, "--stream");
            const quorvel::test::Finished done = run(arguments);
            ASSERT_FALSE(done.hung);
            EXPECT_EQ(done.status, 1) << done.err;
            EXPECT_EQ(done.out, "");
            EXPECT_THAT(done.err, HasSubstr("murmelix-transcribe: "));
            EXPECT_THAT(done.err,
                        HasSubstr("The data of the file \u201c" + vocabulary.string() +
                                  "\u201d couldn\u2019t be read because it isn\u2019t in the correct "
                                  "format: its top level is an array, not an object with \"terms\"\n"));
        }
    }

    // An object is read as before.
    const fs::path object = write("object.json", R"({"terms": [{"text": "Kafka"}]})");
    const quorvel::test::Finished spotted = run({"--tones", "--spot", object.string(), wav.string()});
    EXPECT_EQ(spotted.status, 0) << spotted.err;
    EXPECT_THAT(spotted.out, ::testing::StartsWith("Kafka\t"));
}

// `murmelix-transcribe --stream --vocabulary` with a home of its own, so that what a run leaves
// there can be seen.
class CustomVocabularyStopTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::sim::ToneSpeaker().writeWav("go on", wav); }
    quorvel::test::Child start(const std::vector<std::string>& arguments) {
        return toolHome.start(MURMELIX_TRANSCRIBE, arguments);
    }
    bool toneStoresLeft() const { return toolHome.toneStoresLeft(); }

    quorvel::test::TemporaryFolder folder;
    quorvel::test::ToolHome toolHome{folder.path() / "home"};
    fs::path home = toolHome.path();
    fs::path wav = folder.path() / "speech.wav";
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A SIGTERM while 400,000 terms are tokenized ends the run through its normal clean-up: it ends by
// the signal and leaves no tone store, and tokenizing stops at its next look at the stop. Every term
// holds a piece the tone tokenizer lacks ("xq"), so each one tokenized says so on standard error;
// the signal goes once the first has, and a tool that tokenized on would tell every term. The wait
// is bounded only against a hang.
TEST_F(CustomVocabularyStopTest, ATerminationSignalWhileTermsAreTokenizedEndsTheRun) {
    constexpr std::size_t terms = 400'000;
    const fs::path vocabulary = folder.path() / "terms.txt";
    {
        std::ofstream out(vocabulary, std::ios::binary);
        for (std::size_t k = 0; k < terms; ++k) {
            std::string name = "xq";
            for (std::size_t rest = k, letters = 0; letters < 4; ++letters, rest /= 26)
                name += static_cast<char>('a' + rest % 26);
            out << name << '\n';
        }
    }
    const std::string told = "has a piece the CTC tokenizer does not know";
    const quorvel::test::Child child =
        start({"--tones", "--stream", "--vocabulary", vocabulary.string(), wav.string()});
    ASSERT_GT(child.pid, 0);
    std::string before;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (before.find(told) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd error{child.err, POLLIN, 0};
        if (::poll(&error, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(child.err, buffer, sizeof buffer);
        if (n <= 0) break;
        before.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(before.find(told), std::string::npos) << "no term was tokenized: " << before;
    ::kill(child.pid, SIGTERM);
    const quorvel::test::Finished done = quorvel::test::finishChild(child, std::chrono::seconds(30));
    ASSERT_FALSE(done.hung);
    EXPECT_EQ(done.signal, SIGTERM) << done.status;
    EXPECT_EQ(done.out, "");
    EXPECT_LT(occurrences(before + done.err, told), terms);
    EXPECT_FALSE(toneStoresLeft());
}

} // namespace
} // namespace murmelix::custom_vocabulary_tool_test
