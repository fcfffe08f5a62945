#pragma once
// A recorder on a fresh simulated machine (microphone granted) on virtual time, with what it told
// the log, the user and the controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dictation/AudioRecorder.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

// Buffers of 1024 frames at 16 kHz.
inline constexpr double bufferSeconds = 1024.0 / 16000.0;

// A feed of one constant value at 16 kHz, for ever.
inline platform::sim::AudioFeed constantFeed(float value) {
    platform::sim::AudioFeed feed;
    feed.kind = platform::sim::AudioFeed::Kind::generator;
    feed.generatorRate = 16000;
    feed.generator = [value](std::span<float> out) {
        for (auto& s : out) s = value;
        return out.size();
    };
    return feed;
}

inline platform::sim::AudioFeed kindFeed(platform::sim::AudioFeed::Kind kind) {
    platform::sim::AudioFeed feed;
    feed.kind = kind;
    return feed;
}

inline platform::sim::AudioDeviceSpec inputSpec(std::string uid, std::string name) {
    platform::sim::AudioDeviceSpec spec;
    spec.uid = std::move(uid);
    spec.name = std::move(name);
    spec.inputChannels = 1;
    spec.nominalSampleRate = 44100;
    return spec;
}

inline platform::sim::AudioHardware& desktopAudio() { return platform::sim::Desktop::current().audio(); }

// A session built (virtual time: at no cost), and the built-in microphone opened.
inline const std::string builtLine = "voice rec: 16000.0Hz 1ch auth=3 (3=authorized), сессия поднята за 0мс";
inline const std::string builtInInputLine = "voice rec: вход=MacBook Pro Microphone (железо 48000Hz)";

class RecorderTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        hw().setMicrophoneAuthorization(3);
        recorder = std::make_shared<AudioRecorder>();
        recorder->onDied = [this] { ++died; };
        recorder->onNotice = [this](const std::string& text) { notices.push_back(text); };
    }
    void TearDown() override {
        recorder.reset();
        platform::dispatch::Scheduler::advance(0);
        SettingsTest::TearDown();
    }

    static platform::sim::AudioHardware& hw() { return desktopAudio(); }
    static void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

    // The recorder's log lines so far, without their dates.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream text(logText());
        for (std::string line; std::getline(text, line);) {
            auto at = line.find("] voice rec: ");
            if (at != std::string::npos) out.push_back(line.substr(at + 2));
        }
        return out;
    }
    // The lines logged since the last call.
    std::vector<std::string> newLines() {
        auto all = lines();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                       all.end());
        seen_ = all.size();
        return fresh;
    }
    int countLines(const std::string& prefix) {
        int n = 0;
        for (const auto& l : lines())
            if (l.starts_with(prefix)) ++n;
        return n;
    }

    std::shared_ptr<AudioRecorder> recorder;
    int died = 0;
    std::vector<std::string> notices;

  private:
    std::size_t seen_ = 0;
};

} // namespace quorvel::test
