/*
 * Runs the audio hardware property calls against a simulated desktop on which the tests plug in,
 * unplug and adjust devices. A property is addressed by object, selector, scope and element, and
 * the tests compare the values, sizes and status codes that come back. Changes to devices go in
 * through the simulator and are observed through the property calls and through listeners.
 * Listener calls are posted to queues, so the scheduler has to run before a test looks at what was
 * heard. Device ids are written as plain numbers, which makes the order of plugging matter: 40 and
 * 41 are built in, and the first added device is 42.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/audio/Hardware.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace hw = platform::audio::hardware;
using platform::dispatch::Queue;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::AudioDeviceSpec;
using platform::sim::AudioHardware;
using platform::sim::Desktop;
using platform::sim::VolumeElement;

// The defaults address a property of the object as a whole. Volume reads and stream configurations
// need a scope of their own, and volume an element too.
constexpr hw::PropertyAddress propertyAt(std::uint32_t selector, std::uint32_t scope = hw::globalScope,
                                         std::uint32_t element = hw::mainElement) {
    return {selector, scope, element};
}

// The value of any property as text, read with the call its selector's type takes.
std::string readAsText(hw::ObjectID object, const hw::PropertyAddress& where, hw::Status& status) {
    // A selector without a case of its own is read as a float volume. A new property of another
    // type needs its own case here, because a read in the wrong type is refused.
    switch (where.selector) {
    case hw::devicesSelector: {
        std::vector<hw::ObjectID> ids;
        status = hw::getProperty(object, where, ids);
        std::string text;
        for (auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
    }
    case hw::defaultInputDeviceSelector:
    case hw::defaultOutputDeviceSelector: {
        hw::ObjectID id = 0;
        status = hw::getProperty(object, where, id);
        // Text comes back even when the read failed, here "0", so a caller has to look at status
        // before it trusts the text.
        return std::to_string(id);
    }
    case hw::streamConfigurationSelector: {
        hw::StreamConfiguration configuration;
        status = hw::getProperty(object, where, configuration);
        std::string text = "[";
        // The text already holds the bracket, so a size above 1 means that a count has been added
        // and a comma is due. One stereo buffer reads "[2]", and no buffers read "[]".
        for (auto c : configuration.bufferChannels) text += (text.size() > 1 ? "," : "") + std::to_string(c);
        return text + "]";
    }
    case hw::deviceNameSelector:
    case hw::deviceUIDSelector: {
        std::string text;
        status = hw::getProperty(object, where, text);
        return text;
    }
    case hw::nominalSampleRateSelector: {
        double rate = 0;
        status = hw::getProperty(object, where, rate);
        // The cast drops any fraction, so the table can hold whole rates only.
        return std::to_string(static_cast<long>(rate));
    }
    default: {
        float volume = 0;
        status = hw::getProperty(object, where, volume);
        // Rounded to whole percent, so 0.75 reads "75". Truncating instead could lose one percent
        // when the product falls just below a whole number.
        return std::to_string(static_cast<int>(std::lround(volume * 100)));
    }
    }
}

class AudioHardwareTest : public quorvel::test::PlatformTest {
  protected:
    // Asks for the current desktop at each call instead of keeping a reference, so calls made
    // after resetProcess go to the desktop that is current then.
    AudioHardware& audio() { return Desktop::current().audio(); }

    // Beside the built-in microphone (40) and speakers (41): a stereo USB microphone with volume
    // only per channel (42), a nameless input (43), an input whose UID cannot be read (44) and an
    // output-only device (45).
    void plugFixtureDevices() {
        AudioDeviceSpec usb;
        usb.uid = "usb-mic";
        usb.name = "USB Mic";
        usb.inputChannels = 2;
        usb.nominalSampleRate = 44100;
        // Only elements 1 and 2 are set. Element 0 stays absent, and the read table expects
        // unknownPropertyError for it.
        usb.inputVolume[1] = VolumeElement{true, true, true, 0.25f, std::nullopt};
        usb.inputVolume[2] = VolumeElement{true, true, true, 0.75f, std::nullopt};
        // The ids are checked while plugging, because the tables name the devices by number and
        // would otherwise test the wrong one.
        ASSERT_EQ(audio().addDevice(usb), 42u);
        AudioDeviceSpec nameless;
        nameless.uid = "nameless";
        nameless.inputChannels = 1;
        ASSERT_EQ(audio().addDevice(nameless), 43u);
        AudioDeviceSpec noUID;
        noUID.name = "Mystery";
        noUID.inputChannels = 1;
        ASSERT_EQ(audio().addDevice(noUID), 44u);
        AudioDeviceSpec display;
        display.uid = "display-audio";
        display.name = "Display";
        display.outputChannels = 2;
        ASSERT_EQ(audio().addDevice(display), 45u);
    }
};

TEST_F(AudioHardwareTest, PropertyReadsAnswerValuesSizesAndErrors) {
    plugFixtureDevices();
    struct Case {
        const char* name;
        hw::ObjectID object;
        hw::PropertyAddress where;
        hw::Status status;
        // Value and size are compared only in rows that expect noError.
        std::string value;
        // Size in bytes: six ids of 4 bytes make 24, and a double rate takes 8. A name or UID
        // counts 8 whatever its length. A stream configuration takes 8 with no buffers and 24 with
        // one.
        std::uint32_t size;
    };
    // Failures come in two kinds. An object that doesn't exist gives badObjectError, whatever the
    // selector, while an existing object without that selector, scope or element gives
    // unknownPropertyError.
    const Case cases[] = {
        {"device list in plugging order", hw::systemObject, propertyAt(hw::devicesSelector), hw::noError,
         "40,41,42,43,44,45", 24},
        {"default input", hw::systemObject, propertyAt(hw::defaultInputDeviceSelector), hw::noError, "40", 4},
        {"default output", hw::systemObject, propertyAt(hw::defaultOutputDeviceSelector), hw::noError, "41",
         4},
        {"system object outside the global scope", hw::systemObject,
         propertyAt(hw::defaultInputDeviceSelector, hw::inputScope), hw::unknownPropertyError, "", 0},
        {"input streams of a stereo input", 42, propertyAt(hw::streamConfigurationSelector, hw::inputScope),
         hw::noError, "[2]", 24},
        {"input streams of an output-only device", 45,
         propertyAt(hw::streamConfigurationSelector, hw::inputScope), hw::noError, "[]", 8},
        {"output streams of the speakers", 41, propertyAt(hw::streamConfigurationSelector, hw::outputScope),
         hw::noError, "[2]", 24},
        {"name", 42, propertyAt(hw::deviceNameSelector), hw::noError, "USB Mic", 8},
        {"name that cannot be read", 43, propertyAt(hw::deviceNameSelector), hw::unknownPropertyError, "", 0},
        {"UID", 40, propertyAt(hw::deviceUIDSelector), hw::noError, "BuiltInMicrophoneDevice", 8},
        {"empty UID cannot be read", 44, propertyAt(hw::deviceUIDSelector), hw::unknownPropertyError, "", 0},
        {"nominal rate", 42, propertyAt(hw::nominalSampleRateSelector), hw::noError, "44100", 8},
        {"main input volume", 40, propertyAt(hw::volumeScalarSelector, hw::inputScope, 0), hw::noError, "50",
         4},
        {"main output volume", 41, propertyAt(hw::volumeScalarSelector, hw::outputScope, 0), hw::noError,
         "50", 4},
        {"channel volume", 42, propertyAt(hw::volumeScalarSelector, hw::inputScope, 2), hw::noError, "75", 4},
        {"main element the device lacks", 42, propertyAt(hw::volumeScalarSelector, hw::inputScope, 0),
         hw::unknownPropertyError, "", 0},
        {"input volume of an output", 41, propertyAt(hw::volumeScalarSelector, hw::inputScope, 0),
         hw::unknownPropertyError, "", 0},
        {"element above 2", 42, propertyAt(hw::volumeScalarSelector, hw::inputScope, 3),
         hw::unknownPropertyError, "", 0},
        {"volume in the global scope", 40, propertyAt(hw::volumeScalarSelector), hw::unknownPropertyError, "",
         0},
        {"device that is not there", 99, propertyAt(hw::deviceNameSelector), hw::badObjectError, "", 0},
        {"object 0", hw::unknownObject, propertyAt(hw::deviceUIDSelector), hw::badObjectError, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects this status, so a read that never sets it fails the check.
        hw::Status status = hw::unspecifiedError;
        const std::string value = readAsText(c.object, c.where, status);
        EXPECT_EQ(status, c.status);
        if (c.status == hw::noError) {
            EXPECT_EQ(value, c.value);
        }
        std::uint32_t size = 0;
        // The size query and hasProperty have to reach the same verdict as the read, so that
        // asking first and reading afterwards can't disagree.
        EXPECT_EQ(hw::getPropertyDataSize(c.object, c.where, size), c.status);
        if (c.status == hw::noError) {
            EXPECT_EQ(size, c.size);
        }
        EXPECT_EQ(hw::hasProperty(c.object, c.where), c.status == hw::noError);
    }
    // A read in the wrong type is refused rather than reinterpreted.
    std::string text;
    EXPECT_EQ(hw::getProperty(42, propertyAt(hw::nominalSampleRateSelector), text), hw::badPropertySizeError);
    float volume = 0;
    // The device list takes 24 bytes at this point and a float only 4.
    EXPECT_EQ(hw::getProperty(hw::systemObject, propertyAt(hw::devicesSelector), volume),
              hw::badPropertySizeError);
}

TEST_F(AudioHardwareTest, VolumeWritesFollowWhatTheElementAllows) {
    struct Case {
        const char* name;
        VolumeElement element;
        float written;
        // Kept apart from writeStatus because asking and writing can differ: an element may report
        // itself settable and still refuse the write with illegalOperationError.
        hw::Status settableStatus;
        bool settable;
        hw::Status writeStatus;
        float readBack;
    };
    // NaN compares false with any bound, so clamping by comparison can't bring it into the range 0
    // to 1. Its row expects the write to be refused and the old 0.5 to stay.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The inner braces say, in order, whether the element is present, whether it is settable,
    // whether it accepts a write, its value, and optionally a value it reports after a write in
    // place of the written one. With 0.8 in the last place, writing 0.3 succeeds but reads back
    // 0.8.
    const Case cases[] = {
        {"settable element keeps the value",
         {true, true, true, 0.5f, std::nullopt},
         0.3f,
         hw::noError,
         true,
         hw::noError,
         0.3f},
        {"above 1 is clamped",
         {true, true, true, 0.5f, std::nullopt},
         1.7f,
         hw::noError,
         true,
         hw::noError,
         1.0f},
        {"below 0 is clamped",
         {true, true, true, 0.5f, std::nullopt},
         -0.2f,
         hw::noError,
         true,
         hw::noError,
         0.0f},
        {"fixed element",
         {true, false, true, 0.5f, std::nullopt},
         0.3f,
         hw::noError,
         false,
         hw::illegalOperationError,
         0.5f},
        {"settable element that refuses",
         {true, true, false, 0.5f, std::nullopt},
         0.3f,
         hw::noError,
         true,
         hw::illegalOperationError,
         0.5f},
        {"device that reads back its own value",
         {true, true, true, 0.5f, 0.8f},
         0.3f,
         hw::noError,
         true,
         hw::noError,
         0.8f},
        {"not a number",
         {true, true, true, 0.5f, std::nullopt},
         nan,
         hw::noError,
         true,
         hw::illegalOperationError,
         0.5f},
        {"absent element",
         {false, true, true, 0.5f, std::nullopt},
         0.3f,
         hw::unknownPropertyError,
         false,
         hw::unknownPropertyError,
         0.0f},
    };
    const auto where = propertyAt(hw::volumeScalarSelector, hw::outputScope, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets channel 1 of the speakers, object 41, afresh for each case, so no row inherits what
        // the one before it wrote. The false selects the output side, matching the scope in the
        // address.
        audio().setVolumeElement(platform::sim::builtInOutputUID, false, 1, c.element);
        // Starts as the opposite of the expected answer, so a call that leaves it untouched is
        // caught.
        bool settable = !c.settable;
        EXPECT_EQ(hw::isPropertySettable(41, where, settable), c.settableStatus);
        if (c.settableStatus == hw::noError) {
            EXPECT_EQ(settable, c.settable);
        }
        EXPECT_EQ(hw::setProperty(41, where, c.written), c.writeStatus);
        // Volumes are clamped to 0 to 1, so -1 can't be mistaken for one that was read.
        float volume = -1;
        if (c.element.present) {
            EXPECT_EQ(hw::getProperty(41, where, volume), hw::noError);
            EXPECT_FLOAT_EQ(volume, c.readBack);
        }
        // The other elements are untouched.
        EXPECT_FLOAT_EQ(audio().volumeElement(41, false, 0)->value, 0.5f);
    }
    // The rate exists but can't be written, and that decides the status even though a float is
    // also the wrong type for it.
    EXPECT_EQ(hw::setProperty(41, propertyAt(hw::nominalSampleRateSelector), 0.5f),
              hw::illegalOperationError);
    // Starts true, so the false below has to come from the call. A property that can't be set is a
    // valid answer here, not an error.
    bool settable = true;
    EXPECT_EQ(hw::isPropertySettable(41, propertyAt(hw::deviceNameSelector), settable), hw::noError);
    EXPECT_FALSE(settable);
    EXPECT_EQ(hw::setProperty(99, where, 0.5f), hw::badObjectError);
}

TEST_F(AudioHardwareTest, AListenerIsRemovedOnlyByItsOwnObjectAddressQueueAndId) {
    const auto defaultInput = propertyAt(hw::defaultInputDeviceSelector);
    auto serial = Queue::makeSerial("ru.quorvel.test.listener");
    // Takes one word per listener call. A word with a question mark means the call ran on the
    // wrong queue, and it makes the comparisons below fail.
    std::vector<std::string> heard;
    hw::ListenerID onMain = 0, onSerial = 0, other = 0;
    ASSERT_EQ(hw::addPropertyListener(
                  hw::systemObject, defaultInput, &Queue::main(),
                  [&] { heard.push_back(Queue::main().isCurrent() ? "main" : "main?"); }, onMain),
              hw::noError);
    ASSERT_EQ(hw::addPropertyListener(
                  hw::systemObject, defaultInput, serial.get(),
                  [&] { heard.push_back(serial->isCurrent() ? "serial" : "serial?"); }, onSerial),
              hw::noError);
    ASSERT_EQ(hw::addPropertyListener(
                  hw::systemObject, defaultInput, &Queue::main(), [&] { heard.push_back("other"); }, other),
              hw::noError);
    EXPECT_NE(onMain, onSerial);

    struct Removal {
        const char* name;
        hw::ObjectID object;
        hw::PropertyAddress where;
        Queue* queue;
        hw::ListenerID id;
        hw::Status status;
    };
    // The statuses tell how far a removal got. An object that doesn't exist gives badObjectError,
    // an address with no listener on it gives unknownPropertyError, and a wrong queue or id at the
    // right address gives illegalOperationError.
    const Removal wrong[] = {
        {"another queue", hw::systemObject, defaultInput, serial.get(), onMain, hw::illegalOperationError},
        {"an unknown id", hw::systemObject, defaultInput, &Queue::main(), 999, hw::illegalOperationError},
        {"another address", hw::systemObject, propertyAt(hw::defaultOutputDeviceSelector), &Queue::main(),
         onMain, hw::unknownPropertyError},
        {"another object", 40, defaultInput, &Queue::main(), onMain, hw::unknownPropertyError},
        {"no object", 99, defaultInput, &Queue::main(), onMain, hw::badObjectError},
    };
    for (const auto& r : wrong) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hw::removePropertyListener(r.object, r.where, r.queue, r.id), r.status);
    }
    // Nothing was removed: all three hear a change, each on its queue.
    AudioDeviceSpec usb;
    usb.uid = "usb-mic";
    usb.inputChannels = 1;
    // Plugging in must not add a call of its own to the default input listeners, since one word
    // from each of them is expected after the default is changed.
    audio().addDevice(usb);
    ASSERT_TRUE(audio().setDefaultInput("usb-mic"));
    Scheduler::runUntilIdle();
    // The order between the two queues is not part of what is tested, so the words are sorted
    // before comparing.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"main", "other", "serial"}));

    heard.clear();
    EXPECT_EQ(hw::removePropertyListener(hw::systemObject, defaultInput, &Queue::main(), onMain),
              hw::noError);
    // The id is gone but the address still has two listeners, so the status is
    // illegalOperationError and not unknownPropertyError.
    EXPECT_EQ(hw::removePropertyListener(hw::systemObject, defaultInput, &Queue::main(), onMain),
              hw::illegalOperationError);
    // Setting the same default again is no change; unplugging the default hands it back and is one.
    ASSERT_TRUE(audio().setDefaultInput("usb-mic"));
    ASSERT_TRUE(audio().removeDevice("usb-mic"));
    // A change already posted stays silent for a listener removed before it runs.
    EXPECT_EQ(hw::removePropertyListener(hw::systemObject, defaultInput, &Queue::main(), other), hw::noError);
    // The posted calls run only now. The serial listener is the only one still registered, and a
    // single word from it shows that setting the same default again posted nothing.
    Scheduler::runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"serial"}));
    hw::ObjectID id = 0;
    EXPECT_EQ(hw::getProperty(hw::systemObject, defaultInput, id), hw::noError);
    EXPECT_EQ(id, 40u);
}

TEST_F(AudioHardwareTest, UnpluggingHandsTheDefaultsToTheFirstRemainingDevice) {
    struct Case {
        const char* name;
        std::vector<std::string> unplug;
        // The ids expected once everything in unplug is gone, where 0 means that no device is left
        // for that direction.
        std::uint32_t input;
        std::uint32_t output;
    };
    // 42 "combo" has input and output, 43 "mic2" input only.
    const Case cases[] = {
        {"built-in microphone", {platform::sim::builtInMicrophoneUID}, 42, 41},
        {"speakers", {platform::sim::builtInOutputUID}, 40, 42},
        {"every input", {platform::sim::builtInMicrophoneUID, "combo", "mic2"}, 0, 41},
        {"a device that is not the default", {"mic2"}, 40, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the built-in devices back and restarts the numbering. Without it the second case
        // would not get 42 for combo, and devices unplugged earlier would stay away.
        quorvel::test::resetProcess();
        AudioDeviceSpec combo;
        combo.uid = "combo";
        combo.inputChannels = 1;
        combo.outputChannels = 2;
        ASSERT_EQ(audio().addDevice(combo), 42u);
        AudioDeviceSpec mic2;
        mic2.uid = "mic2";
        mic2.inputChannels = 1;
        ASSERT_EQ(audio().addDevice(mic2), 43u);
        // Unplugging goes one device at a time, so in the case of every input the default moves
        // from 40 to 42, then to 43, and ends at 0. The output stays at 41 because combo was never
        // the default there.
        for (const auto& uid : c.unplug) EXPECT_TRUE(audio().removeDevice(uid));
        EXPECT_EQ(audio().defaultInput(), c.input);
        EXPECT_EQ(audio().defaultOutput(), c.output);
    }
    EXPECT_FALSE(audio().removeDevice("never-plugged"));
    // The speakers are plugged in at this point but have no input, so they can't become the
    // default input.
    EXPECT_FALSE(audio().setDefaultInput(platform::sim::builtInOutputUID));
}

TEST_F(AudioHardwareTest, TheExecutableReadsAsGoneOnlyWhileTheKnobHolds) {
    auto& bundle = platform::foundation::Bundle::main();
    // Taken before the knob is turned, to show below that only the executable's path is affected
    // and the bundle's folder stays the same.
    const auto folder = bundle.bundlePath();
    ASSERT_TRUE(std::filesystem::exists(bundle.executablePath()));
    audio().setExecutableMissing(true);
    // The path is still given while the knob holds, but it names nothing on disk. Code that checks
    // only for an empty path would not notice the difference.
    const auto gone = bundle.executablePath();
    EXPECT_FALSE(gone.empty());
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(bundle.bundlePath(), folder);
    audio().setExecutableMissing(false);
    // The path is asked for again, and clearing the knob alone has to be enough to make it exist.
    EXPECT_TRUE(std::filesystem::exists(bundle.executablePath()));
}

} // namespace
