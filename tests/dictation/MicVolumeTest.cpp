// The input volume before a dictation: raised to the setting's level when it is clearly below it,
// never lowered, set on whichever elements the device has, and logged as the user would read it.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/AudioHardwareFixture.hpp"
#include "dictation/MicVolume.hpp"
#include "support/CaseNames.hpp"

namespace quorvel::test::micvolume {
namespace {

using platform::sim::builtInMicrophoneUID;
using platform::sim::VolumeElement;

// An element the device has: settable and accepting unless said otherwise.
VolumeElement element(float value, bool settable = true, bool accepts = true,
                      std::optional<float> readBack = std::nullopt) {
    VolumeElement e;
    e.present = true;
    e.settable = settable;
    e.accepts = accepts;
    e.value = value;
    // Given a number, the device reports it after a write in place of the one written:
    // readingBack(0.5, 0.6) asked for 0.90 ends at 0.6.
    e.readBackAfterWrite = readBack;
    return e;
}
// Present but not settable, so a microphone with only this element makes supported() answer false.
VolumeElement fixed(float value) { return element(value, false); }
// Settable yet ignoring writes: supported() still answers true, and only an attempt to set it
// shows the refusal.
VolumeElement refusing(float value) { return element(value, true, false); }
VolumeElement readingBack(float value, float readBack) { return element(value, true, true, readBack); }
const VolumeElement absent{};

struct RaiseCase {
    const char* name;
    std::array<VolumeElement, 3> elements; // the built-in microphone's input volume
    bool gain;
    int level;
    std::vector<std::optional<float>> after; // each element's value afterwards (none: absent)
    std::vector<std::string> log;
    // Asked before the raise. It follows what is settable, not what accepts: two refusing elements
    // still count as supported, though the log then carries the refusal.
    bool supported;
    // GoogleTest finds this by argument-dependent lookup and prints the name where it would
    // otherwise dump the struct's bytes.
    friend void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }
};

// One line serves three situations: nothing settable, every settable element refusing, and no
// default input at all.
const char* const refused = "микрофон: устройство не даёт менять уровень входа — оставляю как есть";

const std::vector<RaiseCase> raiseCases = {
    {"0.88 is within reach of 0.90 and left alone",
     {element(0.88f), absent, absent},
     true,
     90,
     {0.88f, {}, {}},
     {},
     true},
    {"0.87 is exactly the target less 0.03 and left alone",
     {element(0.87f), absent, absent},
     true,
     90,
     {0.87f, {}, {}},
     {},
     true},
    {"0.86 is raised to 0.90",
     {element(0.86f), absent, absent},
     true,
     90,
     {0.90f, {}, {}},
     {"микрофон: 86% → 90% перед диктовкой"},
     true},
    {"a louder input is never lowered", {element(1.0f), absent, absent}, true, 40, {1.0f, {}, {}}, {}, true},
    {"switched off, a quiet input stays quiet",
     {element(0.2f), absent, absent},
     false,
     90,
     {0.2f, {}, {}},
     {},
     true},
    {"a read-back off by more than 0.03 is reported",
     {readingBack(0.5f, 0.6f), absent, absent},
     true,
     90,
     {0.6f, {}, {}},
     {"микрофон: 50% → 60% перед диктовкой (система не приняла значение)"},
     true},
    {"a read-back within 0.03 counts as taken",
     {readingBack(0.5f, 0.88f), absent, absent},
     true,
     90,
     {0.88f, {}, {}},
     {"микрофон: 50% → 88% перед диктовкой"},
     true},
    {"a per-channel device is set on both channels",
     {absent, element(0.5f), element(0.4f)},
     true,
     95,
     {std::nullopt, 0.95f, 0.95f},
     {"микрофон: 50% → 95% перед диктовкой"},
     true},
    {"the main element covers the channels",
     {element(0.5f), element(0.3f), element(0.3f)},
     true,
     90,
     {0.90f, 0.3f, 0.3f},
     {"микрофон: 50% → 90% перед диктовкой"},
     true},
    {"a main element that refuses leaves it to the channels",
     {refusing(0.5f), element(0.3f), element(0.3f)},
     true,
     90,
     {0.5f, 0.90f, 0.90f},
     {"микрофон: 50% → 50% перед диктовкой (система не приняла значение)"},
     true},
    {"nothing settable is left as it is",
     {fixed(0.5f), absent, absent},
     true,
     90,
     {0.5f, {}, {}},
     {refused},
     false},
    {"every element refusing is left as it is",
     {refusing(0.5f), refusing(0.5f), absent},
     true,
     90,
     {0.5f, 0.5f, {}},
     {refused},
     true},
};

class MicVolumeRaise : public AudioHardwareTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(MicVolumeRaise, BeforeADictation) {
    const auto& c = GetParam();
    auto& audio = hardware();
    // Writes all three elements, absent ones too, so the outcome depends on the row and not on the
    // volume the fixture's microphone starts with.
    for (std::uint32_t e = 0; e < 3; ++e)
        audio.setVolumeElement(builtInMicrophoneUID, true, e, c.elements[e]);
    settings().setVoiceMicGain(c.gain);
    settings().setVoiceMicGainLevel(c.level);
    EXPECT_EQ(MicVolume::supported(), c.supported);

    MicVolume::raiseIfEnabled();

    // The writes above address the microphone by UID, but reading an element takes the numeric id.
    std::uint32_t id = audio.deviceWithUID(builtInMicrophoneUID)->id;
    for (std::uint32_t e = 0; e < 3; ++e) {
        SCOPED_TRACE("element " + std::to_string(e));
        auto now = audio.volumeElement(id, true, e);
        // An element missing altogether and one marked not present both count as absent. A
        // mismatch ends the test here, because the lines below dereference both sides.
        ASSERT_EQ(now && now->present, c.after[e].has_value());
        if (c.after[e]) {
            EXPECT_NEAR(now->value, *c.after[e], 1e-6);
        }
    }
    // Compares the whole log, so an unexpected extra line fails as much as a missing one; an empty
    // list demands silence.
    EXPECT_EQ(logged(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicVolumeRaise, ::testing::ValuesIn(raiseCases), NamedCase{});

// One take: the raise, what happens to the input meanwhile, and the end of the take.
struct TakeCase {
    const char* name;
    std::array<VolumeElement, 3> elements; // the built-in microphone's input volume
    enum During { nothing, someoneSets, otherDefaultInput, unplugged } during;
    // Read only for someoneSets; the other rows pass 0 to fill the place.
    float set = 0;                           // what someone sets on the first element the device has
    // Empty for the unplugged row, whose elements are not read back. Other rows need three
    // entries, since the check indexes 0 to 2.
    std::vector<std::optional<float>> after; // each element's value after the take (none: absent)
    std::vector<std::string> log;
    friend void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }
};

// The take test sets neither the switch nor the level, so 90% is what the fixture's settings
// already hold.
const char* const raised = "микрофон: 50% → 90% перед диктовкой";
const char* const putBack = "микрофон: возвращаю 50% после диктовки";
const char* const leftAsChanged = "микрофон: уровень входа изменили во время диктовки — не возвращаю";

// The restore compares each element with what the raise left there. 0.89 against 0.90 counts as
// untouched and goes back to 0.5, while 0.7 is kept. One changed channel is enough to leave both
// alone: 0.6 and 0.9 stay. Otherwise every element that was set returns to its own earlier value,
// such as 0.5 and 0.4, though the log names only the first element's 50%.
const std::vector<TakeCase> takeCases = {
    {"the volume from before comes back",
     {element(0.5f), absent, absent},
     TakeCase::nothing,
     0,
     {0.5f, {}, {}},
     {raised, putBack}},
    {"each channel gets its own back",
     {absent, element(0.5f), element(0.4f)},
     TakeCase::nothing,
     0,
     {std::nullopt, 0.5f, 0.4f},
     {raised, putBack}},
    {"channels set for a refusing main element get theirs back",
     {refusing(0.5f), element(0.3f), element(0.4f)},
     TakeCase::nothing,
     0,
     {0.5f, 0.3f, 0.4f},
     {"микрофон: 50% → 50% перед диктовкой (система не приняла значение)", putBack}},
    {"a volume someone chose during the take stays",
     {element(0.5f), absent, absent},
     TakeCase::someoneSets,
     0.7f,
     {0.7f, {}, {}},
     {raised, leftAsChanged}},
    {"a change of one channel is someone's choice too",
     {absent, element(0.5f), element(0.5f)},
     TakeCase::someoneSets,
     0.6f,
     {std::nullopt, 0.6f, 0.9f},
     {raised, leftAsChanged}},
    {"a drift of 0.01 is no choice",
     {element(0.5f), absent, absent},
     TakeCase::someoneSets,
     0.89f,
     {0.5f, {}, {}},
     {raised, putBack}},
    {"the raised device gets its volume back when another became the default",
     {element(0.5f), absent, absent},
     TakeCase::otherDefaultInput,
     0,
     {0.5f, {}, {}},
     {raised, putBack}},
    {"a device that has gone is left alone",
     {element(0.5f), absent, absent},
     TakeCase::unplugged,
     0,
     {},
     {raised}},
    {"nothing raised, nothing put back",
     {element(0.88f), absent, absent},
     TakeCase::nothing,
     0,
     {0.88f, {}, {}},
     {}},
};

class MicVolumeTake : public AudioHardwareTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(MicVolumeTake, TheVolumeFromBeforeComesBackUnlessSomeoneChoseAnother) {
    const auto& c = GetParam();
    auto& audio = hardware();
    for (std::uint32_t e = 0; e < 3; ++e)
        audio.setVolumeElement(builtInMicrophoneUID, true, e, c.elements[e]);
    auto usb = inputSpec("USBMic", "USB Mic");
    // Well below 90%, so a raise or a restore aimed at the wrong device would move it and fail the
    // last volume check.
    usb.inputVolume[0] = element(0.25f);
    audio.addDevice(usb);

    MicVolume::raiseIfEnabled();
    // Taken before the switch, since the unplugged case leaves no device to look up by UID.
    const std::uint32_t id = audio.deviceWithUID(builtInMicrophoneUID)->id;
    switch (c.during) {
    case TakeCase::nothing: break;
    case TakeCase::someoneSets:
        for (std::uint32_t e = 0; e < 3; ++e)
            if (c.elements[e].present) {
                // Changes a copy of the current state, so the element keeps its other flags and
                // only the volume differs.
                auto now = *audio.volumeElement(id, true, e);
                now.value = c.set;
                audio.setVolumeElement(builtInMicrophoneUID, true, e, now);
                // Leaves the loop after the first present element, so with two channels at 0.9
                // only one moves. The break after the loop ends the switch case.
                break;
            }
        break;
    case TakeCase::otherDefaultInput: ASSERT_TRUE(audio.setDefaultInput("USBMic")); break;
    case TakeCase::unplugged: ASSERT_TRUE(audio.removeDevice(builtInMicrophoneUID)); break;
    }
    // The log expected below holds at most one line for both calls, so the first must use up what
    // the raise remembered.
    MicVolume::restore();
    MicVolume::restore(); // a second end changes nothing

    if (c.during != TakeCase::unplugged)
        for (std::uint32_t e = 0; e < 3; ++e) {
            SCOPED_TRACE("element " + std::to_string(e));
            auto now = audio.volumeElement(id, true, e);
            ASSERT_EQ(now.has_value(), c.after[e].has_value());
            if (c.after[e]) {
                EXPECT_NEAR(now->value, *c.after[e], 1e-6);
            }
        }
    // Checked for every row, unplugged included: the second microphone keeps 0.25 even after it
    // became the default.
    EXPECT_NEAR(audio.volumeElement(audio.deviceWithUID("USBMic")->id, true, 0)->value, 0.25f, 1e-6);
    EXPECT_EQ(logged(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicVolumeTake, ::testing::ValuesIn(takeCases), NamedCase{});

class MicVolumeTest : public AudioHardwareTest {};

TEST_F(MicVolumeTest, ApplyAnswersWhetherTheDeviceNowReportsTheValue) {
    auto& audio = hardware();
    struct Case {
        const char* name;
        VolumeElement main;
        float value;
        bool answer;
        float after;
    };
    // The answer compares the read-back with the value after clamping to 0..1: 1.7 is written as
    // 1.0, read back as 1.0 and counts as taken.
    const std::vector<Case> cases = {
        {"taken", element(0.5f), 0.7f, true, 0.7f},
        {"above 1 is kept at 1", element(0.5f), 1.7f, true, 1.0f},
        {"below 0 is kept at 0", element(0.5f), -0.4f, true, 0.0f},
        {"read back differently", readingBack(0.5f, 0.2f), 0.7f, false, 0.2f},
        {"not settable", fixed(0.5f), 0.7f, false, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the main element each round, so neither the volume nor a read-back from the
        // previous case carries over.
        audio.setVolumeElement(builtInMicrophoneUID, true, 0, c.main);
        EXPECT_EQ(MicVolume::apply(c.value), c.answer);
        // The -1 lies outside the volume range, so a missing reading fails the comparison instead
        // of throwing.
        EXPECT_NEAR(MicVolume::current().value_or(-1), c.after, 1e-6);
    }
}

TEST_F(MicVolumeTest, WithoutADefaultInputThereIsNothingToReadOrSet) {
    hardware().removeDevice(builtInMicrophoneUID);
    EXPECT_EQ(MicVolume::current(), std::nullopt);
    EXPECT_FALSE(MicVolume::supported());
    EXPECT_FALSE(MicVolume::apply(0.9f));
    MicVolume::raiseIfEnabled();
    // Exactly one line: the raise reports that it could not set anything, while the failed apply
    // above logs nothing.
    EXPECT_EQ(logged(), (std::vector<std::string>{refused}));
}

} // namespace
} // namespace quorvel::test::micvolume
