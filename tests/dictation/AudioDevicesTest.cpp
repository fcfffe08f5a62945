// The input devices as dictation lists them, the default input, a UID's device id, the nominal rate
// and the default-input listener, on the simulated machine's audio hardware.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/AudioDevices.hpp"
#include "dictation/AudioHardwareFixture.hpp"

namespace quorvel::test::devices {
namespace {

using platform::sim::builtInMicrophoneUID;
using platform::sim::builtInOutputUID;

// Checks what AudioDevices reports against a simulated machine whose device list the tests edit.
// They plug in, unplug or re-default devices through hardware(), then compare the answers of
// AudioDevices with the ids and specs they set up. The built-in microphone and output are there
// from the start, so expectations include them unless a test removes them. Loops that change the
// machine in each round call resetProcess() first, so no device of one case reaches the next.
class AudioDevicesTest : public AudioHardwareTest {};

// Reduces the list to its UIDs, so that one comparison checks both which devices are listed and
// their order.
std::vector<std::string> uidsOf(const std::vector<AudioDevices::Device>& devices) {
    std::vector<std::string> uids;
    for (const auto& d : devices) uids.push_back(d.uid);
    return uids;
}

// Five devices are plugged in beside the built-in ones, and only the three with both an input
// channel and a UID join the list, in the order they were added.
TEST_F(AudioDevicesTest, ListsInputsWithAUIDInTheSystemsOrderAndNamesTheUnnamedByTheLanguage) {
    struct Case {
        const char* language;
        const char* fallback;
    };
    for (const Case& c : {Case{"en", "Microphone"}, Case{"ru", "Микрофон"}}) {
        SCOPED_TRACE(c.language);
        // The reset renews the machine, so the second language does not meet the first one's
        // devices. The language is set and hardware() is asked for only after it.
        resetProcess();
        settings().setLanguage(c.language);
        auto& audio = hardware();
        std::uint32_t usb = audio.addDevice(inputSpec("usb-mic", "USB Mic"));
        audio.addDevice(outputSpec("hdmi", "HDMI Display"));
        audio.addDevice(inputSpec("", "No UID"));
        std::uint32_t unnamed = audio.addDevice(inputSpec("unnamed-mic", std::nullopt));
        // A device with both directions counts as an input, while the HDMI display with outputs
        // alone does not.
        auto both = inputSpec("headset", "Headset");
        both.outputChannels = 2;
        std::uint32_t headset = audio.addDevice(both);

        auto listed = AudioDevices::inputs();
        // An assertion that stops the test, because the lines below index the list up to 3.
        ASSERT_EQ(uidsOf(listed),
                  (std::vector<std::string>{builtInMicrophoneUID, "usb-mic", "unnamed-mic", "headset"}));
        EXPECT_EQ(listed[0].name, "MacBook Pro Microphone");
        EXPECT_EQ(listed[1], (AudioDevices::Device{usb, "usb-mic", "USB Mic"}));
        EXPECT_EQ(listed[2], (AudioDevices::Device{unnamed, "unnamed-mic", c.fallback}));
        EXPECT_EQ(listed[3].id, headset);
    }
}

// With no hardware left the UID is absent, but the name is still a printable "?".
TEST_F(AudioDevicesTest, NoDevicesListNothing) {
    hardware().removeDevice(builtInMicrophoneUID);
    hardware().removeDevice(builtInOutputUID);
    EXPECT_TRUE(AudioDevices::inputs().empty());
    EXPECT_EQ(AudioDevices::systemDefaultInputUID(), std::nullopt);
    EXPECT_EQ(AudioDevices::defaultInputName(), "?");
}

// The UID must match whole: another case, a mere prefix and a trailing space all find nothing. An
// output's UID finds nothing either, though the device is plugged in.
TEST_F(AudioDevicesTest, DeviceIDOnlyForAListedInputWithExactlyThatUID) {
    auto& audio = hardware();
    std::uint32_t usb = audio.addDevice(inputSpec("usb-mic", "USB Mic"));
    audio.addDevice(outputSpec("hdmi", "HDMI Display"));
    struct Case {
        const char* uid;
        std::optional<std::uint32_t> id;
    };
    const std::vector<Case> cases = {
        {"usb-mic", usb},           {"", std::nullopt},     {"USB-MIC", std::nullopt},
        {"usb", std::nullopt},      {"hdmi", std::nullopt}, {builtInOutputUID, std::nullopt},
        {"usb-mic ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(AudioDevices::deviceID(c.uid), c.id);
    }
    // The simulation hands out the ids, so the expected one is read from it instead of being
    // written down here.
    EXPECT_EQ(AudioDevices::deviceID(builtInMicrophoneUID), audio.deviceWithUID(builtInMicrophoneUID)->id);
}

// UID and name are independent: a default input may lack either one and still report the other.
TEST_F(AudioDevicesTest, TheDefaultInputsUIDAndName) {
    struct Case {
        const char* name;
        platform::sim::AudioDeviceSpec device; // plugged in and made the default input
        std::optional<std::string> uid;
        // A nameless default gives "?", unlike inputs(), which puts the language's word for a
        // microphone there.
        std::string shownName;
    };
    const std::vector<Case> cases = {
        {"a named device", inputSpec("usb-mic", "USB Mic"), "usb-mic", "USB Mic"},
        {"a device without a name", inputSpec("unnamed-mic", std::nullopt), "unnamed-mic", "?"},
        {"a device without a UID", inputSpec("", "Odd Mic"), std::nullopt, "Odd Mic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcess();
        auto& audio = hardware();
        // The starting state is checked in every round, as the case before has changed the default
        // or unplugged the built-in microphone.
        EXPECT_EQ(AudioDevices::systemDefaultInputUID(), std::string(builtInMicrophoneUID));
        EXPECT_EQ(AudioDevices::defaultInputName(), "MacBook Pro Microphone");
        std::uint32_t id = audio.addDevice(c.device);
        // A device without a UID cannot be named by one: it becomes the default by unplugging the other.
        if (c.device.uid.empty())
            audio.removeDevice(builtInMicrophoneUID);
        else
            ASSERT_TRUE(audio.setDefaultInput(c.device.uid));
        // Confirms that either route really made the new device the default; otherwise the two
        // checks below would describe another device.
        ASSERT_EQ(audio.defaultInput(), id);
        EXPECT_EQ(AudioDevices::systemDefaultInputUID(), c.uid);
        EXPECT_EQ(AudioDevices::defaultInputName(), c.shownName);
    }
}

// A rate of zero or below is treated like an unreadable one: both give no value, so a caller never
// gets a rate it cannot divide by.
TEST_F(AudioDevicesTest, NominalSampleRateOnlyWhenReadableAndAboveZero) {
    auto& audio = hardware();
    auto spec = [](std::string uid, double rate) {
        auto s = inputSpec(std::move(uid), "Mic");
        s.nominalSampleRate = rate;
        return s;
    };
    struct Case {
        const char* name;
        std::uint32_t id;
        std::optional<double> rate;
    };
    // Building the table also plugs the devices in: each addDevice call returns the id its case
    // then asks about. The ids 9999 and 0 stand for no device.
    const std::vector<Case> cases = {
        {"the built-in microphone", audio.deviceWithUID(builtInMicrophoneUID)->id, 48000.0},
        {"44.1 kHz", audio.addDevice(spec("a", 44100)), 44100.0},
        {"zero", audio.addDevice(spec("b", 0)), std::nullopt},
        {"negative", audio.addDevice(spec("c", -8000)), std::nullopt},
        {"no such device", 9999, std::nullopt},
        {"no device at all", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDevices::nominalSampleRate(c.id), c.rate);
    }
}

// Three listeners are registered so that the middle one can be removed, which shows that its
// neighbours stay and keep their order.
TEST_F(AudioDevicesTest, ListenersRunOnTheMainQueueAndRemovingOneRemovesExactlyThatOne) {
    auto& audio = hardware();
    audio.addDevice(inputSpec("usb-mic", "USB Mic"));
    std::vector<std::string> calls;
    auto listen = [&](std::string name) {
        // The name is captured by value because the parameter is gone once listen returns, long
        // before the listener runs.
        return AudioDevices::addDefaultInputListener([&calls, name] {
            EXPECT_TRUE(platform::dispatch::Queue::main().isCurrent());
            calls.push_back(name);
        });
    };
    auto first = listen("first");
    auto second = listen("second");
    auto third = listen("third");
    // The handles are optional and are dereferenced below, so a failed registration has to end the
    // test here.
    ASSERT_TRUE(first && second && third);
    EXPECT_NE(first->id, second->id);

    ASSERT_TRUE(audio.setDefaultInput("usb-mic"));
    // Advancing by zero runs what is already due on the main queue without moving the clock.
    platform::dispatch::Scheduler::advance(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));

    calls.clear();
    AudioDevices::removeDefaultInputListener(*second);
    // The default goes back to the built-in microphone, so that there is a real change to report.
    ASSERT_TRUE(audio.setDefaultInput(builtInMicrophoneUID));
    platform::dispatch::Scheduler::advance(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));

    // Removing it again, or a handle never given out, touches no other listener.
    calls.clear();
    AudioDevices::removeDefaultInputListener(*second);
    AudioDevices::removeDefaultInputListener({second->id + 100});
    ASSERT_TRUE(audio.setDefaultInput("usb-mic"));
    platform::dispatch::Scheduler::advance(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
}

} // namespace
} // namespace quorvel::test::devices
