// The English streaming recogniser allocates per chunk what its preprocessor and encoder make, never
// per decoded frame or emitted token: a 2,240 ms chunk, four times the frames of a 560 ms one, makes
// as many allocations. Counted on the test's own thread with the counter of the decoder's allocation
// test (TdtFamilyDecoderAllocationTest.cpp), which replaces the program's allocation functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace decode_allocation {
// Armed by a test on its own thread; every allocation of that thread counts while armed.
extern thread_local bool counting;
extern thread_local long counted;
} // namespace decode_allocation

namespace {
namespace streaming_allocation {

// The allocations of one call on this thread.
template <typename F> long allocationsOf(F&& call) {
    decode_allocation::counted = 0;
    decode_allocation::counting = true;
    call();
    decode_allocation::counting = false;
    return decode_allocation::counted;
}

class StreamingNemotronAllocationTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folders_ = platform::sim::installToneStreamingModels(store_.path());
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    quorvel::test::TemporaryFolder store_;
    std::optional<platform::sim::ToneStreamingModelRegistration> registration_;
    std::vector<std::filesystem::path> folders_;
};

TEST_F(StreamingNemotronAllocationTest, EveryChunkSizeAllocatesAsMuchPerChunk) {
    const std::string text = "the quick brown fox jumps over the lazy dog, then it rests for a while.";
    const std::vector<float> speech = platform::sim::ToneSpeaker().speak(text).samples;
    std::map<int, std::vector<long>> perChunk; // chunk milliseconds -> each chunk's allocations
    for (std::size_t index = 0; index < murmelix::NemotronChunkSizes::allCases.size(); ++index) {
        const murmelix::NemotronChunkSize size = murmelix::NemotronChunkSizes::allCases[index];
        const int milliseconds = murmelix::rawValue(size);
        SCOPED_TRACE(milliseconds);
        murmelix::StreamingNemotronAsrManager recogniser(nullptr, size);
        recogniser.loadModels(folders_[index]);
        const auto chunk = static_cast<std::size_t>(milliseconds) * 16;
        const std::span<const float> all(speech);
        // The first stream grows what the recogniser keeps; the second is counted.
        std::string heard;
        for (int stream = 0; stream < 2; ++stream) {
            recogniser.reset();
            std::size_t at = 0;
            for (; at + chunk <= all.size(); at += chunk) {
                const auto buffer = platform::audio::PCMBuffer::makeMonoFloat(16000, all.subspan(at, chunk));
                recogniser.appendAudio(*buffer);
                const long allocations = allocationsOf([&] { recogniser.processBufferedAudio(); });
                if (stream == 1) perChunk[milliseconds].push_back(allocations);
            }
            if (at < all.size())
                recogniser.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, all.subspan(at)));
            heard = recogniser.finish();
        }
        // The decoding ran: the chunks held speech that was heard.
        EXPECT_EQ(heard, text);
        ASSERT_GE(perChunk[milliseconds].size(), 2u);
    }
    // The first chunk of a stream makes its caches; every later chunk makes the same, at every size.
    const long expected = perChunk.begin()->second.back();
    for (const auto& [milliseconds, counts] : perChunk) {
        SCOPED_TRACE(milliseconds);
        for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], expected) << "chunk " << i;
    }
}

} // namespace streaming_allocation
} // namespace
