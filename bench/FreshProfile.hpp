#pragma once
// A benchmark's fresh profile: virtual time, the process context reset, the registered defaults
// and the English interface. The settings, for what a benchmark sets beyond that.

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"

inline quorvel::AppSettings& freshEnglishProfile() {
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    auto& settings = quorvel::AppSettings::shared();
    settings.registerDefaults();
    settings.setLanguage("en");
    return settings;
}
