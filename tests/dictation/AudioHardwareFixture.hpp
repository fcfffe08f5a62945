#pragma once
// A fresh process on a fresh simulated machine with the registered settings, the application log
// emptied, and the machine's audio hardware at hand.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

class AudioHardwareTest : public SettingsTest {
  protected:
    static platform::sim::AudioHardware& hardware() { return platform::sim::Desktop::current().audio(); }

    // A plugged-in device with one input channel (or two output channels) and its name.
    static platform::sim::AudioDeviceSpec inputSpec(std::string uid, std::optional<std::string> name) {
        platform::sim::AudioDeviceSpec spec;
        spec.uid = std::move(uid);
        spec.name = std::move(name);
        spec.inputChannels = 1;
        return spec;
    }
    static platform::sim::AudioDeviceSpec outputSpec(std::string uid, std::string name) {
        platform::sim::AudioDeviceSpec spec;
        spec.uid = std::move(uid);
        spec.name = std::move(name);
        spec.outputChannels = 2;
        return spec;
    }
};

} // namespace quorvel::test
