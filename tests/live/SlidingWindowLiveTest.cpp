// The sliding-window recogniser on real threads: audio streamed from one thread while its own queue
// decodes and the caller reads, resets and ends the stream, for ThreadSanitizer to watch.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;

class SlidingWindowLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        murmelix::DownloadUtils::setEnforceOffline(true);
        store = fs::temp_directory_path() /
                ("sliding-window-live-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // Built here rather than with the fixture, because the model files must first be installed
        // in the folder.
        models.emplace(murmelix::AsrModels::load(platform::sim::installToneModels(store)));
    }
    void TearDown() override {
        // The models go before the folder they were loaded from; the error code keeps a failed
        // removal from throwing.
        models.reset();
        std::error_code ignored;
        fs::remove_all(store, ignored);
    }

    // Cuts the samples into buffers of 1024 and sends them without pacing; the last takes the
    // remainder, so 2500 samples go as 1024, 1024 and 452.
    void streamFrom(murmelix::SlidingWindowAsrManager& manager, const std::vector<float>& samples) {
        const std::span<const float> all(samples);
        for (std::size_t at = 0; at < all.size(); at += 1024)
            manager.streamAudio(platform::audio::PCMBuffer::makeMonoFloat(
                16000, all.subspan(at, std::min<std::size_t>(1024, all.size() - at))));
    }

    // Declared before the models, so it is constructed first and destroyed after them.
    platform::sim::ToneModelRegistration registration;
    fs::path store;
    std::optional<murmelix::AsrModels> models;
};

TEST_F(SlidingWindowLiveTest, AudioFromAnotherThreadIsRecognisedWhileTheCallerReads) {
    const std::string text =
        "words streamed from one thread are decoded on another while a third one reads the "
        "transcripts and asks for the updates again and again until the end.";
    const auto spoken = platform::sim::ToneSpeaker().speak(text);
    murmelix::SlidingWindowAsrManager manager(murmelix::SlidingWindowAsrConfig::streaming());
    manager.loadModels(*models);
    manager.startStreaming();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        streamFrom(manager, spoken.samples);
        done = true;
    });
    // The flag means the last buffer was handed over, not that it was decoded, so decoding may
    // still be under way when the loop ends.
    while (!done) {
        auto updates = manager.transcriptionUpdates();
        while (updates->tryNext()) {
        }
        (void)manager.confirmedTranscript();
        (void)manager.volatileTranscript();
        std::this_thread::yield();
    }
    // Joined before finish(), so that no audio can arrive after the stream is ended.
    producer.join();
    EXPECT_EQ(manager.finish(), text);
}

TEST_F(SlidingWindowLiveTest, ResetsAndCancelsDuringDecodesLeaveAUsableRecogniser) {
    const auto spoken = platform::sim::ToneSpeaker().speak(
        "a reset may come while a window is decoded, and the next stream must still be heard.");
    murmelix::SlidingWindowAsrManager manager(murmelix::SlidingWindowAsrConfig::streaming());
    manager.loadModels(*models);
    for (int round = 0; round < 3; ++round) {
        manager.startStreaming();
        std::thread producer([&] { streamFrom(manager, spoken.samples); });
        // A short head start for the producer, so that the reset tends to land in mid-stream; the
        // checks don't depend on where it lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        manager.reset();
        // The producer may go on sending after the reset, so what this round recognises depends on
        // timing and its text is discarded.
        producer.join();
        // Round 1 ends by cancel(), rounds 0 and 2 by finish(), so a new stream is started after
        // both endings.
        if (round == 1) {
            manager.cancel();
        } else {
            (void)manager.finish();
        }
        manager.reset();
    }
    manager.startStreaming();
    streamFrom(manager, spoken.samples);
    // The exact text shows that nothing from the three interrupted rounds leaks into a new stream.
    EXPECT_EQ(manager.finish(),
              "a reset may come while a window is decoded, and the next stream must still be heard.");
}

} // namespace
