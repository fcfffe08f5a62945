#pragma once

#include <filesystem>

#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {

// A fresh profile: the platform reset, the registered defaults back, no held sounds, no log file.
class SettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        AppSettings::shared().registerDefaults();
        Sounds::releaseAllForTests();
        CueSynth::resetForTests();
        detail::qvLogResetForTests();
        std::error_code ec;
        std::filesystem::remove(qvLogPath(), ec);
    }
    AppSettings& settings() { return AppSettings::shared(); }
    platform::foundation::UserDefaults& defaults() { return platform::foundation::UserDefaults::standard(); }
};

} // namespace quorvel::test
