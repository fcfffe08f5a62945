#pragma once
// A fresh process on a fresh simulated machine with a recognition model installed, the call
// recorder's engines, toasts, banners and menu-bar mark scripted and recorded, and helpers for the
// calls folder and the history.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calls/AudioImporter.hpp"
#include "calls/CallRecorder.hpp"
#include "calls/CallServices.hpp"
#include "calls/CallSession.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "layout/EngineServices.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/ToneModels.hpp"
#include "settings/L10n.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"

namespace quorvel::test {

// Stretches of "speech" (a tone loud enough to count as sound) and of silence, in seconds.
struct CallStretch {
    double seconds;
    bool speech;
};

// 16 kHz samples of the stretches.
inline std::vector<float> callSamples(const std::vector<CallStretch>& stretches) {
    std::vector<float> samples;
    for (const CallStretch& s : stretches) {
        const auto n = static_cast<std::size_t>(std::llround(s.seconds * 16000));
        const std::size_t start = samples.size();
        samples.resize(start + n, 0.0f);
        if (s.speech)
            for (std::size_t i = 0; i < n; ++i)
                samples[start + i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 16000.0));
    }
    return samples;
}

class CallRecorderFixture : public VoiceHistoryFixture {
  public:
    struct Banner {
        std::string title;
        std::string body;
        std::vector<BannerPresenter::Action> actions;
        double autoDismiss = 0;
    };

    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        toastSink.texts.clear();
        marks.clear();
        banners.clear();
        dismissals = 0;
        chunkSeconds.clear();
        VoiceController::shared(); // made on the main queue, as at launch
        platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        EngineServices::shared().toasts = &toastSink;
        auto& calls = CallServices::shared();
        calls.setCallRecording = [this](bool on) { marks.push_back(on); };
        calls.showBanner = [this](const std::string& title, const std::string& body,
                                  std::vector<BannerPresenter::Action> actions, double autoDismiss) {
            banners.push_back({title, body, std::move(actions), autoDismiss});
        };
        calls.dismissBanner = [this] { ++dismissals; };
        script({});
    }

    static CallRecorder& recorder() { return CallRecorder::shared(); }
    static platform::sim::AudioHardware& hardware() { return platform::sim::Desktop::current().audio(); }

    // The engines answer each chunk with the next text (none: they failed), "more" past the list.
    void script(std::vector<std::optional<std::string>> texts) {
        recorder().transcribeChunk = [this, texts](std::vector<float> samples, auto done) {
            chunkSeconds.push_back(static_cast<double>(samples.size()) / 16000);
            const std::size_t i = chunkSeconds.size() - 1;
            done(i < texts.size() ? texts[i] : std::optional<std::string>("more"));
        };
    }
    // The built-in microphone says the stretches from the start of the capture, then silence.
    static void micSays(const std::vector<CallStretch>& stretches) {
        auto samples = std::make_shared<std::vector<float>>(callSamples(stretches));
        auto at = std::make_shared<std::size_t>(0);
        platform::sim::AudioFeed feed;
        feed.kind = platform::sim::AudioFeed::Kind::generator;
        feed.generatorRate = 16000;
        feed.generator = [samples, at](std::span<float> out) {
            // Silence follows the stretches (not the noise floor, which the tests do not want).
            const std::size_t said = std::min(out.size(), samples->size() - std::min(*at, samples->size()));
            std::copy_n(samples->begin() + static_cast<std::ptrdiff_t>(*at), said, out.begin());
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(said), out.end(), 0.0f);
            *at += said;
            return out.size();
        };
        hardware().setFeed(platform::sim::builtInMicrophoneUID, std::move(feed));
    }
    static void micSilent() { micSays({}); }
    // The virtual clock moves on.
    static void run(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

    static std::filesystem::path callsDir() {
        return platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "calls";
    }
    // The call folders now on disk.
    static std::vector<std::filesystem::path> folders() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(callsDir(), ec))
            out.push_back(entry.path());
        return out;
    }
    static std::optional<CallSession> onlyRecord() {
        auto found = folders();
        if (found.size() != 1) return std::nullopt;
        return CallSession::load(found[0]);
    }
    static std::vector<HistoryEntry> entries() { return VoiceHistory::shared().all(); }
    bool toasted(const std::string& key) const {
        for (const auto& text : toastSink.texts)
            if (text == L10n::t(key)) return true;
        return false;
    }
    bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }
    // Starts a call with the microphone saying the stretches and lets the capture open.
    void startCall(const std::vector<CallStretch>& mic = {}) {
        micSays(mic);
        recorder().start();
        run(0);
    }
    // Stops the call and lets it be finished.
    void stopCall() {
        recorder().stop(CallRecorder::StopReason::user);
        run(1);
    }

    // A segment file of the stretches written as the recorder writes them (fragmented), or cut
    // `tornBytes` short as a kill leaves it.
    static void writeSegment(const std::filesystem::path& path, const std::vector<CallStretch>& stretches,
                             std::size_t tornBytes = 0) {
        auto file = platform::audio::AudioFile::openForWriting(path, CallSession::segmentSettings());
        const auto samples = callSamples(stretches);
        file->write(*platform::audio::PCMBuffer::makeMonoFloat(16000, samples));
        file->close();
        if (tornBytes > 0) std::filesystem::resize_file(path, std::filesystem::file_size(path) - tornBytes);
    }
    // A call folder left by a quit or a crash: its record and its segments.
    static std::filesystem::path leftCall(const std::string& app,
                                          const std::vector<std::vector<CallStretch>>& segments,
                                          CallSession::State state = CallSession::State::stopped) {
        CallSession session = CallSession::fresh(app, 0);
        session.state = state;
        const auto folder = CallSession::makeFolder(session.id);
        EXPECT_TRUE(folder);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            session.segments.push_back(CallSession::segmentName(static_cast<int>(i) + 1));
            writeSegment(*folder / session.segments.back(), segments[i]);
        }
        EXPECT_TRUE(session.save(*folder));
        return *folder;
    }

    struct ToastSink final : ToastPresenter {
        void showToast(const std::string& text, std::function<void()>) override { texts.push_back(text); }
        std::vector<std::string> texts;
    };
    ToastSink toastSink;
    std::vector<bool> marks;
    std::vector<Banner> banners;
    int dismissals = 0;
    std::vector<double> chunkSeconds;
};

} // namespace quorvel::test
