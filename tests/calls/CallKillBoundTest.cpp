// How much of a call a kill loses: the program dies as on kill -9 (nothing of its quit runs, the
// segment being written keeps only the fragments handed to the system), at moments all over a
// call, inside and at the edges of fragments and across a segment boundary. What the segments give
// back afterwards, read as the recovery reads them, falls short of what the microphone had said by
// at most 1.3 s.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/calls/CallRecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class CallKillBoundTest : public CallRecorderFixture {
  protected:
    // The microphone speaks without a pause from the start of the capture, counting what it said.
    void micSpeaksCounting() {
        said = std::make_shared<std::int64_t>(0);
        platform::sim::AudioFeed feed;
        feed.kind = platform::sim::AudioFeed::Kind::generator;
        feed.generatorRate = 16000;
        feed.generator = [count = said](std::span<float> out) {
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = 0.2f * static_cast<float>(
                                    std::sin(2 * M_PI * 440 * static_cast<double>(*count + i) / 16000));
            *count += static_cast<std::int64_t>(out.size());
            return out.size();
        };
        hardware().setFeed(platform::sim::builtInMicrophoneUID, std::move(feed));
    }
    // Frames the call's segments give back as the recovery reads them: a closed one no further
    // than its count, the one a kill tore to its last whole fragment.
    static std::int64_t framesOnDisk() {
        const auto found = folders();
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1) return 0;
        const auto record = CallSession::load(found[0]);
        EXPECT_TRUE(record);
        if (!record) return 0;
        std::int64_t frames = 0;
        for (const std::string& name : record->segments) {
            try {
                const auto count = record->segmentFrames.find(name);
                frames += count == record->segmentFrames.end()
                              ? platform::audio::AudioFile::openForReading(found[0] / name)->length()
                              : platform::audio::AudioFile::openForReading(found[0] / name, count->second)
                                    ->length();
            } catch (const std::exception&) {
                // A segment killed before its header went out holds nothing.
            }
        }
        return frames;
    }
    std::shared_ptr<std::int64_t> said;
};

TEST_F(CallKillBoundTest, AKillAnywhereInACallLosesAtMostTheLastSecondAndAQuarter) {
    const double moments[] = {1.2,  2.0,  3.5,  4.99, 5.5,  7.3,  9.02,  10.5,  12.7,  15.1,
                              18.4, 21.0, 24.6, 29.9, 33.3, 59.5, 119.4, 120.2, 121.1, 125.7};
    for (const double at : moments) {
        SCOPED_TRACE("killed " + std::to_string(at) + " s into the call");
        micSpeaksCounting();
        recorder().start();
        run(at);
        const std::int64_t spoken = *said;
        platform::ProcessContext::current().killProcess();
        const double lost = static_cast<double>(spoken - framesOnDisk()) / 16000;
        EXPECT_GE(lost, 0.0);
        EXPECT_LE(lost, 1.3);
        // The next start, on a clean calls folder.
        std::error_code ignored;
        fs::remove_all(callsDir(), ignored);
        restart();
        EngineServices::shared().toasts = &toastSink;
        VoiceController::shared();
        script({});
    }
}

} // namespace
} // namespace quorvel::test
