// `murmelix-transcribe` reading a vocabulary file as a person gives it one: a JSON file is told by
// its first "{" or "[", and one whose top level is an array is refused naming the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/ToneSpeaker.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"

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

} // namespace
} // namespace murmelix::custom_vocabulary_tool_test
