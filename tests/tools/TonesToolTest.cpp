// The tone generator as a person runs it: where it cannot write, each error names the file and says
// what is wrong, and nothing blocks or is left half written.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/ChildProcess.hpp"

namespace {
namespace tones_tool {

namespace fs = std::filesystem;
using Ran = quorvel::test::Finished;

// A folder of the test's own, removed with what it holds.
class ToneOutputFolder {
  public:
    ToneOutputFolder() {
        std::string pattern = (fs::temp_directory_path() / "murmelix-tones-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ToneOutputFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ToneOutputFolder(const ToneOutputFolder&) = delete;
    ToneOutputFolder& operator=(const ToneOutputFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Only against a hang: a run that ends as it should takes a small part of this.
Ran runTones(const std::vector<std::string>& arguments) {
    return quorvel::test::finishChild(
        quorvel::test::spawnChild(MURMELIX_TONES, arguments,
                                  {.quietInput = true, .errors = quorvel::test::ChildPipes::Errors::own}),
        std::chrono::seconds(60));
}

std::string head(const fs::path& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string out(bytes, '\0');
    in.read(out.data(), static_cast<std::streamsize>(bytes));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

TEST(TonesToolTest, AnOutputThatCannotBeWrittenIsNamedWithWhatIsWrong) {
    ToneOutputFolder folder;
    const fs::path fifo = folder.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path directory = folder.path() / "folder.wav";
    fs::create_directories(directory);
    const fs::path missing = folder.path() / "missing" / "out.wav";
    struct Row {
        fs::path out;
        std::string problem;
    };
    const Row rows[] = {
        {"/dev/full", "it is a FIFO, socket or device, not a file"},
        {fifo, "it is a FIFO, socket or device, not a file"},
        {directory, "it is a folder, not a file"},
        {missing, "the folder " + missing.parent_path().string() + " does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out.string());
        const Ran done = runTones({"hello world.", row.out.string()});
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "murmelix-tones: " + row.out.string() + ": " + row.problem + "\n");
        EXPECT_TRUE(done.out.empty());
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    // Nothing half written is left beside them.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path());
    EXPECT_EQ(left.size(), 2u);
}

// Rates the audio readers cannot take are refused before anything is written; the ends of the range
// are written.
TEST(TonesToolTest, RatesOutsideTheReadableRangeAreRefused) {
    ToneOutputFolder folder;
    const fs::path out = folder.path() / "out.wav";
    for (const char* rate : {"1", "3999", "768001"}) {
        SCOPED_TRACE(rate);
        const Ran done = runTones({"hi", out.string(), "--rate", rate});
        EXPECT_EQ(done.status, 2);
        EXPECT_EQ(done.err,
                  std::string("murmelix-tones: --rate takes a whole number from 4000 to 768000, not \"") +
                      rate + "\"\n");
        EXPECT_FALSE(fs::exists(out));
    }
    for (const char* rate : {"4000", "768000"}) {
        SCOPED_TRACE(rate);
        const Ran done = runTones({"hi", out.string(), "--rate", rate});
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(head(out, 4), "RIFF");
        EXPECT_GT(fs::file_size(out), 4000u);
    }
}

// After "--" a name that starts with a dash is the output, not an option.
TEST(TonesToolTest, TwoDashesEndTheOptions) {
    ToneOutputFolder folder;
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    const Ran done = runTones({"--rate", "22050", "--", "hi", "-x.wav"});
    fs::current_path(before);
    ASSERT_FALSE(done.hung);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(head(folder.path() / "-x.wav", 4), "RIFF");
}

// A turn that cannot be spoken is status 2 naming its line of TURNS, and neither file is written;
// so is an option the conversation does not take.
TEST(TonesToolTest, ABadTurnIsStatusTwoNamingItsLine) {
    struct BadTurns {
        std::string turns;
        std::string says;
    };
    for (const BadTurns& c : std::vector<BadTurns>{
             {"# comment\n\n0.5 5 hi\n", "turns.txt:3: the speaker is a number from 1 to 4, not \"5\""},
             {"0.5 1 hi\nsoon 2 yo\n", "turns.txt:2: the start is seconds from 0 to 3600, not \"soon\""},
             {"0.5 1 hi\n1.0 2 hi!\n", "turns.txt:2: no tone for the character \u201c!\u201d"},
             {"0.5 1\n", "turns.txt:1: the turn has no text"},
             {"0.5 1 hi\n0.7 2 yo\n0.9 1 hello\n",
              "turns.txt:3: the turn overlaps the one on line 1: speaker 1"},
             {"# nothing\n", "turns.txt: no turns"}}) {
        SCOPED_TRACE(c.turns);
        ToneOutputFolder folder;
        std::ofstream(folder.path() / "turns.txt") << c.turns;
        const Ran done = runTones({"--conversation", (folder.path() / "turns.txt").string(),
                                   (folder.path() / "talk.wav").string(), "--rttm",
                                   (folder.path() / "talk.rttm").string()});
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 2);
        EXPECT_NE(done.err.find(c.says), std::string::npos) << done.err;
        EXPECT_FALSE(fs::exists(folder.path() / "talk.wav"));
        EXPECT_FALSE(fs::exists(folder.path() / "talk.rttm"));
    }
    ToneOutputFolder folder;
    std::ofstream(folder.path() / "turns.txt") << "0.5 1 hi\n";
    const Ran mixed = runTones({"--conversation", (folder.path() / "turns.txt").string(),
                                (folder.path() / "talk.wav").string(), "--rate", "8000"});
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find("--rate does not go with --conversation"), std::string::npos) << mixed.err;
}

} // namespace tones_tool
} // namespace
