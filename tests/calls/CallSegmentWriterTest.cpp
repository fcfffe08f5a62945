// The call audio into segment files: each listed in the record before audio goes in, rolled over
// by the buffer that fills it, and a segment that cannot be opened neither listed nor counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "calls/CallSegmentWriter.hpp"
#include "calls/CallSession.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/system/Files.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class CallSegmentWriterTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        folder = fs::temp_directory_path() / "call-segments";
        fs::remove_all(folder);
        fs::create_directories(folder);
        session = CallSession::fresh("Telegram", 0);
    }
    void TearDown() override {
        fs::remove_all(folder);
        SettingsTest::TearDown();
    }
    // 40 ms of a quiet tone.
    static std::vector<float> buffer() {
        std::vector<float> samples(640);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 40 < 20) ? 0.2f : -0.2f;
        return samples;
    }
    static std::int64_t framesIn(const fs::path& path) {
        return platform::audio::AudioFile::openForReading(path)->length();
    }
    fs::path folder;
    CallSession session;
};

TEST_F(CallSegmentWriterTest, ListsEachSegmentBeforeItsAudioAndRollsOverWithTheBufferThatFillsIt) {
    CallSegmentWriter writer(folder, session, 0.5); // 8,000 frames a segment
    writer.write(buffer());
    // On disk at once: a call killed now still names its first file.
    ASSERT_TRUE(CallSession::load(folder));
    EXPECT_EQ(CallSession::load(folder)->segments, std::vector<std::string>{"seg-0001.m4a"});
    for (int i = 1; i < 25; ++i) writer.write(buffer());
    writer.close();
    EXPECT_EQ(session.segments, (std::vector<std::string>{"seg-0001.m4a", "seg-0002.m4a"}));
    EXPECT_EQ(CallSession::load(folder)->segments, session.segments);
    for (const auto& name : session.segments)
        EXPECT_EQ(platform::system::fileMode(folder / name), std::optional<mode_t>(0600)) << name;
    // 13 buffers reach 8,000 frames; the 13th still goes into the first file.
    EXPECT_NEAR(static_cast<double>(framesIn(folder / "seg-0001.m4a")), 13 * 640, 1024);
    EXPECT_NEAR(static_cast<double>(framesIn(folder / "seg-0002.m4a")), 12 * 640, 1024);
    EXPECT_EQ(writer.planner().framesInCurrent, 12 * 640);
}

TEST_F(CallSegmentWriterTest, ASegmentThatDoesNotOpenIsNotListedAndTheNextBufferTriesTheSameName) {
    CallSegmentWriter writer(folder / "gone", session);
    writer.write(buffer());
    EXPECT_TRUE(session.segments.empty());
    EXPECT_EQ(writer.planner().framesInCurrent, 0);
    EXPECT_EQ(logCount("звонок: сегмент не открылся, звук этого куска не сохранится"), 1);

    fs::create_directories(folder / "gone");
    writer.write(buffer());
    EXPECT_EQ(session.segments, std::vector<std::string>{"seg-0001.m4a"});
    EXPECT_EQ(writer.planner().framesInCurrent, 640);
}

TEST_F(CallSegmentWriterTest, AWriteErrorClosesTheSegmentAndTheNextBufferOpensTheNextOne) {
    CallSegmentWriter writer(folder, session, 4.0);
    for (int i = 0; i < 140; ++i) writer.write(buffer()); // seg-0001 full, 1.6 s of seg-0002
    ASSERT_EQ(session.segments.size(), 2u);
    const auto written = fs::file_size(folder / "seg-0002.m4a");
    ASSERT_GT(written, 0u); // its first fragment is out
    {
        // The disk fills while seg-0002 is written: its next fragment does not fit.
        FileSizeLimit full(static_cast<rlim_t>(written) + 300);
        for (int i = 0; i < 60 && session.segments.size() < 3; ++i) writer.write(buffer());
    }
    EXPECT_EQ(logCount("звонок: запись сегмента оборвалась"), 1);
    EXPECT_EQ(session.segments, (std::vector<std::string>{"seg-0001.m4a", "seg-0002.m4a", "seg-0003.m4a"}));
    writer.close();
    // What reached the cut-off segment still reads.
    EXPECT_GE(framesIn(folder / "seg-0002.m4a"), 15000); // about its first second
}

} // namespace
} // namespace quorvel::test
