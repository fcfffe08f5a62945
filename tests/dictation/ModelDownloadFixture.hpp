#pragma once
// A fresh profile whose model mirror and model hub are one loopback server of the test, and the
// means to wait for transfers that run on real threads while the main queue runs on virtual time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "dictation/ModelSources.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppPaths.hpp"
#include "support/FakeHub.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

inline constexpr const char* whisperRepository = "owner/whisper.cpp";
inline constexpr const char* whisperRevision = "0123456789abcdef0123456789abcdef01234567";

// Where the mirror and the hub serve a Whisper model.
inline std::string mirrorPath(const std::string& name) { return "/models/whisper/ggml-" + name + ".bin"; }
inline std::string hubPath(const std::string& name) {
    return std::string("/") + whisperRepository + "/resolve/" + whisperRevision + "/ggml-" + name + ".bin";
}

class ModelDownloadTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ModelSources& sources = ModelSources::shared();
        sources.mirror = hub.baseURL();
        sources.hub = hub.baseURL();
        sources.whisperRepository = whisperRepository;
        sources.whisperRevision = whisperRevision;
        murmelix::ModelRegistry::setBaseURL(hub.baseURL());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(AppPaths::modelsDirectory(), ignored);
        SettingsTest::TearDown();
    }

    // Runs the main queue's jobs until `done` answers true or ten real seconds have passed: only for
    // a transfer from the loopback hub, whose socket runs on a real thread; everything else the
    // tests wait for runs on virtual time (Scheduler::runUntilIdle).
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            platform::dispatch::Scheduler::advance(0);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs the main queue's jobs for a short real while, for what must not happen.
    static void pumpFor(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    }

    // The log's lines that contain `needle`.
    static std::vector<std::string> loggedWith(const std::string& needle) {
        std::vector<std::string> out;
        for (const std::string& line : logged())
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }

    ProxyVariablesUnset noProxies;
    FakeHub hub;
};

} // namespace quorvel::test
