/*
 * Checks that a source held in an array and one read from a raw float file hand out the same
 * samples under the same rules for offsets and counts. The fixture builds both kinds over one set
 * of samples, writing a new file for the second. Samples numbered from 1 and buffers filled
 * beforehand with another value show exactly which positions a copy wrote. Further tests cover
 * what the file brings with it: a ragged end, its removal while in use, and the memory its mapping
 * occupies. The last one reads each kind from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/AudioSampleSource.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;

// A file of raw floats as the factory writes them, and a disk-backed source over it.
DiskBackedAudioSampleSource diskSource(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    // Closing flushes the stream's buffer; mapping earlier could see a file that is still too
    // short.
    out.close();
    return DiskBackedAudioSampleSource(platform::system::MappedData::mappedIfSafe(path), path);
}

// 1, 2, 3, …: no sample is 0 or the sentinel, so every position tells what was written.
std::vector<float> numbered(std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i + 1);
    return samples;
}

// Negative, so it can't be mistaken for a numbered sample or for a zero written by the source.
constexpr float untouched = -1.0f;

class AudioSampleSourceTest : public ::testing::Test {
  protected:
    // Both kinds over the same samples, so every check holds for each.
    std::vector<std::pair<std::string, std::shared_ptr<AudioSampleSource>>>
    sources(const std::vector<float>& s) {
        // The growing number gives every call its own file, so a later call does not truncate one
        // that an earlier source still maps.
        return {{"array", std::make_shared<ArrayAudioSampleSource>(s)},
                {"disk-backed", std::make_shared<DiskBackedAudioSampleSource>(diskSource(
                                    folder.path() / ("samples-" + std::to_string(++made) + ".raw"), s))}};
    }
    quorvel::test::TemporaryFolder folder;
    int made = 0;
};

TEST_F(AudioSampleSourceTest, CopiesTheAvailablePartOfTheStretchToTheFrontOfTheBuffer) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t count;
        std::int64_t firstSample; // the sample that lands at position 0
        std::int64_t copied;      // positions written; the rest keep what they held
    };
    // A negative offset is moved to 0 without shortening the count: offset -5 with count 10 still
    // copies 10 samples, not 5. At the end the count is cut instead: 95 with 10 leaves 5.
    const Case cases[] = {
        {"a count of 0", 0, 0, 0, 0},
        {"a negative count", 10, -3, 0, 0},
        {"an offset at the end", 100, 10, 0, 0},
        {"an offset past the end", 150, 10, 0, 0},
        {"a negative offset reads from the start", -5, 10, 0, 10},
        {"a stretch inside", 40, 12, 40, 12},
        {"a stretch over the end", 95, 10, 95, 5},
        {"the whole source and more", 0, 1000, 0, 100},
    };
    for (const auto& [kind, source] : sources(numbered(100))) {
        ASSERT_EQ(source->sampleCount(), 100);
        for (const Case& c : cases) {
            SCOPED_TRACE(kind + ": " + c.name);
            // Longer than the 100 samples, so even the request for 1000 leaves 20 positions that
            // must stay untouched.
            std::vector<float> buffer(120, untouched);
            source->copySamples(buffer.data(), c.offset, c.count);
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(buffer.size()); ++i) {
                // Sample k holds k + 1, so for the stretch at 40 position 0 must hold 41, position
                // 11 must hold 52, and position 12 on keeps the sentinel.
                const float expected = i < c.copied ? static_cast<float>(c.firstSample + i + 1) : untouched;
                ASSERT_EQ(buffer[static_cast<std::size_t>(i)], expected) << "position " << i;
            }
        }
    }
}

TEST_F(AudioSampleSourceTest, AnEmptySourceCopiesNothing) {
    // For the disk-backed kind this means a file of zero bytes, a length that POSIX mmap refuses,
    // so it has to work without an ordinary mapping.
    for (const auto& [kind, source] : sources({})) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(source->sampleCount(), 0);
        std::vector<float> buffer(4, untouched);
        source->copySamples(buffer.data(), 0, 4);
        source->copySamples(buffer.data(), -2, 4);
        EXPECT_EQ(buffer, std::vector<float>(4, untouched));
    }
}

TEST_F(AudioSampleSourceTest, ADiskBackedSourceCountsWholeSamplesOnly) {
    const fs::path path = folder.path() / "ragged.raw";
    const std::vector<float> samples = {0.25f, -0.5f};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), 8);
    // The file is now 10 bytes long: 10 / 4 gives 2 whole samples, and the 2 bytes left over must
    // neither be counted nor copied.
    out.write("\x01\x02", 2); // half a sample
    out.close();
    const DiskBackedAudioSampleSource source(platform::system::MappedData::mappedIfSafe(path), path);
    EXPECT_EQ(source.sampleCount(), 2);
    std::vector<float> buffer(3, untouched);
    source.copySamples(buffer.data(), 0, 3);
    EXPECT_EQ(buffer, (std::vector<float>{0.25f, -0.5f, untouched}));
}

TEST_F(AudioSampleSourceTest, CleanupRemovesTheFileOnceAndTheSamplesStayReadable) {
    const fs::path path = folder.path() / "samples.raw";
    const DiskBackedAudioSampleSource source = diskSource(path, numbered(10));
    const DiskBackedAudioSampleSource copy = source; // shares the bytes and the file
    source.cleanup();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NO_THROW(copy.cleanup()); // already gone: nothing to say
    std::vector<float> buffer(10, untouched);
    // Read after the name is gone: on POSIX systems the contents of an unlinked file last as long
    // as a mapping or an open descriptor refers to them.
    copy.copySamples(buffer.data(), 0, 10);
    EXPECT_EQ(buffer, numbered(10));
}

// Kilobytes of the mapping at `address` resident in this process (its "Rss:" in /proc/self/smaps);
// -1 when the mapping is not found.
long residentKilobytesOfMapping(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        // Tells the header of a mapping from the field lines below it. A header starts with two
        // hex addresses joined by a dash, and its first space comes before its first colon; a
        // field line has the colon right after its name.
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            // Set anew at each header, so the next Rss line counts only if it belongs to the
            // mapping that holds the address. The end address is exclusive.
            inside = from <= at && at < to;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            // Starts behind the four characters of "Rss:"; strtol skips the blanks and stops
            // before the unit.
            return std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return -1;
}

// Hours of audio are read window by window through the whole file: what was read must not stay in
// the process, as the mapped file's pages would.
TEST_F(AudioSampleSourceTest, ReadingEveryWindowOfADiskBackedSourceKeepsNoneOfItResident) {
    constexpr std::size_t total = 1 << 20; // 4 MB of samples
    const DiskBackedAudioSampleSource source = diskSource(folder.path() / "long.raw", numbered(total));
    // Without a real mapping the resident size measured at the end would say nothing about the
    // reads.
    ASSERT_TRUE(source.mappedData().isMapped());
    std::vector<float> window(65536);
    // Steps of 60000 with windows of 65536 overlap by 5536 samples. The last window starts at
    // 1020000 and gets the remaining 28576 samples.
    for (std::int64_t offset = 0; offset < source.sampleCount(); offset += 60000) {
        source.copySamples(window.data(), offset, static_cast<std::int64_t>(window.size()));
        ASSERT_EQ(window[0], static_cast<float>(offset + 1));
    }
    // A mapping that is not found gives -1, so it fails here rather than passing as 0.
    EXPECT_EQ(residentKilobytesOfMapping(source.mappedData().data()), 0);
}

// The chunk decoder's workers read overlapping windows of one source at once.
TEST_F(AudioSampleSourceTest, EightThreadsReadOneSource) {
    constexpr std::size_t total = 1 << 20; // floats hold every index exactly
    const auto all = sources(numbered(total));
    for (const auto& [kind, source] : all) {
        SCOPED_TRACE(kind);
        // Shared by all the readers, hence atomic; it is checked once they have been joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            // The number t is captured by value because the loop goes on changing it while the
            // thread runs.
            readers.emplace_back([&, t] {
                // Seeded with the thread's number, so the threads read different offsets but each
                // repeats its own sequence on every run.
                std::mt19937 random(static_cast<unsigned>(t));
                // Reaches 1000 beyond both ends, so clamped and empty copies are mixed in with the
                // ordinary ones.
                std::uniform_int_distribution<std::int64_t> offsets(-1000, total + 1000);
                std::vector<float> window(4096);
                for (int round = 0; round < 200; ++round) {
                    const std::int64_t offset = offsets(random);
                    // A copy leaves positions past the end as they were. Without this reset they
                    // would hold samples from the previous round instead of the 0 expected below.
                    std::fill(window.begin(), window.end(), 0.0f);
                    source->copySamples(window.data(), offset, static_cast<std::int64_t>(window.size()));
                    const std::int64_t start = std::max<std::int64_t>(offset, 0);
                    for (std::size_t i = 0; i < window.size(); ++i) {
                        const std::int64_t index = start + static_cast<std::int64_t>(i);
                        // At offset 1048570, for example, the first 6 positions hold samples and
                        // the rest stay 0, a value that no sample has.
                        const float expected =
                            index < static_cast<std::int64_t>(total) ? static_cast<float>(index + 1) : 0.0f;
                        if (window[i] != expected) ++wrong;
                    }
                }
            });
        }
        // The readers use the source, the counter and the loop's other locals by reference, so
        // they must finish before this pass of the loop ends.
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

} // namespace
} // namespace murmelix
