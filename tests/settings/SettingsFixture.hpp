#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/TerminalDesktop.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {

// A fresh profile: the process reset, the registered defaults back, no log file.
class SettingsTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        AppSettings::shared().registerDefaults();
        clearLog();
    }
    // The log forgotten and its file gone.
    static void clearLog() {
        qvLogFlush();
        platform::ProcessContext::current().drop<detail::LogState>();
        std::error_code ec;
        std::filesystem::remove(qvLogPath(), ec);
    }
    AppSettings& settings() { return AppSettings::shared(); }
    // The log as written so far (what is due on the log queue is written first).
    std::string logText() {
        platform::dispatch::Scheduler::advance(0);
        return platform::system::readFile(qvLogPath()).value_or("");
    }
    int logCount(const std::string& needle) {
        auto text = logText();
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    // The log's messages so far, without their dates (what is due on the log queue written first).
    static std::vector<std::string> logged() {
        platform::dispatch::Scheduler::advance(0);
        auto text = platform::system::readFile(qvLogPath()).value_or("");
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(platform::sim::logMessage(std::string_view(text).substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }

    platform::foundation::UserDefaults& defaults() { return platform::foundation::UserDefaults::standard(); }
};

} // namespace quorvel::test
