// `quorvel-import` given files whose header states a rate or a length no reader takes: the import
// ends as unreadable at once, saying which file and why, without resampling what the header claims.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/sim/ToneSpeaker.hpp"
#include "support/AudioFixture.hpp"
#include "support/ChildProcess.hpp"

namespace {
namespace import_tool {

namespace fs = std::filesystem;
using quorvel::test::Finished;
using quorvel::test::audio::writeStatedWav;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitised = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitised = true;
#else
constexpr bool sanitised = false;
#endif
#else
constexpr bool sanitised = false;
#endif

class ImportToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::path(std::getenv("HOME")) / "import-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Only against a hang: a run that ends as it should takes a small part of this.
    static Finished run(const fs::path& file) {
        return quorvel::test::finishChild(
            quorvel::test::spawnChild(QUORVEL_IMPORT, {"--tones", file.string()},
                                      {.quietInput = true, .errors = quorvel::test::ChildPipes::Errors::own}),
            std::chrono::seconds(120));
    }
    fs::path folder;
};

TEST_F(ImportToolTest, RatesAndLengthsThatCannotBeReadEndTheImportAsUnreadable) {
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::uint32_t statedBytes;
        std::uint32_t heldBytes;
        const char* problem;
    };
    const Row rows[] = {
        // 3.2 KB that a resampler to 16 kHz would make 100 MB of.
        {"one-hertz.wav", 1, 3200, 3200,
         "its sample rate of 1 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        {"below.wav", 3999, 8000, 8000,
         "its sample rate of 3999 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        // 30 KB that state 48 hours at 4 kHz.
        {"two-days.wav", 4000, 4000u * 2 * 48 * 3600, 30000,
         "it states 48 hours of audio, more than the 24 hours that can be read."},
    };
    // Under the sanitisers' shadow memory a figure is only meaningful beside a run that reads nothing.
    long limitKB = 100 * 1024;
    if (sanitised) limitKB = run(folder / "missing.wav").peakResidentKB + 64 * 1024;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder / row.name;
        writeStatedWav(path, row.rate, row.statedBytes, row.heldBytes);
        const Finished done = run(path);
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.out, "unreadable\n");
        const std::string said = "quorvel-import: " + path.string() + ": " +
                                 "импорт: reader не стартовал (The file \u201c" + row.name +
                                 "\u201d couldn\u2019t be opened because " + row.problem + ")\n";
        EXPECT_NE(done.err.find(said), std::string::npos) << done.err;
        EXPECT_LT(done.peakResidentKB, limitKB);
    }
}

// The lowest rate that can be read is read, and speech at it is imported.
TEST_F(ImportToolTest, SpeechAtTheLowestRateIsImported) {
    const fs::path path = folder / "lowest.wav";
    platform::sim::ToneSpeaker().writeWav("hello world", path, 4000, 1);
    const Finished done = run(path);
    ASSERT_FALSE(done.hung);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(done.out.starts_with("done ")) << done.out;
    EXPECT_EQ(done.err.find("quorvel-import: "), std::string::npos) << done.err;
}

} // namespace import_tool
} // namespace
