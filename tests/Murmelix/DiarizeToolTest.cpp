// murmelix-diarize as a person runs it, on recordings murmelix-tones speaks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/DiarizationScore.hpp"
#include "support/MlFixture.hpp"

namespace {
namespace diarize_tool {

namespace fs = std::filesystem;

// Only against a hang: a run that ends as it should takes a small part of this.
quorvel::test::Finished runTool(const char* tool, const std::vector<std::string>& arguments) {
    // Standard error gets a pipe of its own, so the output can be saved as RTTM without messages
    // mixed in, and the messages can be compared exactly.
    return quorvel::test::finishChild(
        quorvel::test::spawnChild(tool, arguments,
                                  {.quietInput = true, .errors = quorvel::test::ChildPipes::Errors::own}),
        std::chrono::seconds(120));
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// child process opens it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Speaks the conversation anew for each test, in a folder of its own, together with the RTTM truth
// that answers are scored against. The folder must stay declared before the two paths, because
// their initializers use it.
class DiarizeToolTest : public ::testing::Test {
  protected:
    // The README's conversation: speaker 2 answers speaker 1, who speaks again over its end.
    void SetUp() override {
        writeText(folder.path() / "turns.txt", "0.5 1 good morning\n3.0 2 hello there how are you\n"
                                               "6.6 1 fine thanks\n8.8 2 see you\n");
        const auto spoken = runTool(MURMELIX_TONES, {"--conversation", (folder.path() / "turns.txt").string(),
                                                     talk.string(), "--rttm", truth.string()});
        // A fatal failure here keeps the test body from running on a recording that was not made.
        ASSERT_EQ(spoken.status, 0) << spoken.err;
    }

    quorvel::test::TemporaryFolder folder;
    fs::path talk = folder.path() / "talk.wav";
    fs::path truth = folder.path() / "truth.rttm";
};

TEST_F(DiarizeToolTest, TheTurnsOfAConversationScoreAgainstItsTruth) {
    const auto ran = runTool(MURMELIX_DIARIZE, {"--tones", talk.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The recording is named after its file without the extension.
    EXPECT_EQ(ran.out.rfind("SPEAKER talk 1 ", 0), 0u) << ran.out;
    EXPECT_NE(ran.out.find(" <NA> <NA> Speaker_0 <NA> <NA>\n"), std::string::npos) << ran.out;
    writeText(folder.path() / "answer.rttm", ran.out);
    const auto score = quorvel::test::scoreDiarizationFiles(truth, folder.path() / "answer.rttm", 0.25);
    EXPECT_LE(score.errorRate(), 0.05) << ran.out;
}

// The sample has speaker 2 say words that are not in the conversation, so a match has to come from
// the voice and not from the text.
TEST_F(DiarizeToolTest, AnEnrolledSpeakersTurnsCarryTheName) {
    const fs::path ann = folder.path() / "ann.wav";
    const auto sample = runTool(MURMELIX_TONES, {"--speaker", "2", "this is my voice", ann.string()});
    ASSERT_EQ(sample.status, 0) << sample.err;
    const auto ran = runTool(MURMELIX_DIARIZE, {"--tones", "--enroll", "Ann=" + ann.string(), talk.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    writeText(folder.path() / "answer.rttm", ran.out);
    const auto score = quorvel::test::scoreDiarizationFiles(truth, folder.path() / "answer.rttm", 0.25);
    EXPECT_LE(score.errorRate(), 0.05) << ran.out;
    // A low error rate alone would not show who got the name, since scoring maps labels to true
    // speakers. If no turn was labelled Ann, the lookup throws and the test fails.
    EXPECT_EQ(score.mapping.at("Ann"), "speaker2") << ran.out;
}

// One second of 16-bit mono silence at 16 kHz.
void writeSilentWav(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    // Writes the low byte first, as WAV requires: 16000 is 0x3E80 and goes out as 0x80, 0x3E.
    auto word = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // 16000 samples of two bytes each. The RIFF size below adds the 36 header bytes that follow
    // that size field, giving 32036.
    const std::uint32_t data = 32000;
    out << "RIFF";
    word(36 + data, 4);
    out << "WAVEfmt ";
    // In order: format chunk size, PCM, one channel, sample rate, bytes per second (16000 * 2),
    // bytes per frame, bits per sample.
    word(16, 4), word(1, 2), word(1, 2), word(16000, 4), word(32000, 4), word(2, 2), word(16, 2);
    out << "data";
    word(data, 4);
    for (std::uint32_t i = 0; i < data; ++i) out.put('\0');
}

TEST_F(DiarizeToolTest, AnEnrolmentThatNamesNobodyOrCannotBeReadIsStatusOne) {
    const fs::path quiet = folder.path() / "quiet.wav";
    writeSilentWav(quiet);
    const auto silent =
        runTool(MURMELIX_DIARIZE, {"--tones", "--enroll", "Bo=" + quiet.string(), talk.string()});
    EXPECT_EQ(silent.status, 1);
    // The message names both the file and the person, so it is clear which enrolment failed when
    // several are given. Nothing may reach standard output, even though the conversation itself is
    // readable.
    EXPECT_EQ(silent.err, "murmelix-diarize: " + quiet.string() + ": no speaker to enrol as Bo\n");
    EXPECT_EQ(silent.out, "");

    const auto missing =
        runTool(MURMELIX_DIARIZE,
                {"--tones", "--enroll", "Bo=" + (folder.path() / "none.wav").string(), talk.string()});
    EXPECT_EQ(missing.status, 1);
    // Only the prefix is checked for the absent file; the rest of the message is left open.
    EXPECT_EQ(missing.err.rfind("murmelix-diarize: ", 0), 0u) << missing.err;
}

} // namespace diarize_tool
} // namespace
