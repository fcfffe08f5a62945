// Ducking the output volume for a dictation: a short smoothstep fade down, the way back unless the
// user changed the volume meanwhile, on virtual time.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dictation/AudioHardwareFixture.hpp"
#include "dictation/SystemVolume.hpp"
#include "support/CaseNames.hpp"

namespace quorvel::test::systemvolume {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::builtInOutputUID;
using platform::sim::VolumeElement;

// Checks how the output volume is ducked for a dictation and brought back, on a simulated audio
// device. The tests set the device's volume elements, call duck, restore or set, and advance
// virtual time so that the fade's timer runs; then they compare the volumes, the log and the
// status. The status carries the state between calls: savedBefore is the volume to return to,
// appliedByUs the one that the last completed fade left. Without advancing the scheduler a fade
// does not progress. Two tables of cases cover whole dictations and devices with separate
// channels.
constexpr double tick = SystemVolume::fadeInterval;

// An element can be settable and still refuse the write when accepts is false; the two failures
// are tested apart. A default VolumeElement stands for an absent one.
VolumeElement element(float value, bool settable = true, bool accepts = true) {
    VolumeElement e;
    e.present = true;
    e.settable = settable;
    e.accepts = accepts;
    e.value = value;
    return e;
}

class SystemVolumeTest : public AudioHardwareTest {
  protected:
    // Element 0 is the main element; 1 and 2 are the channels.
    static void setOutput(VolumeElement main) {
        hardware().setVolumeElement(builtInOutputUID, false, 0, main);
    }
    static void setOutput(float value) { setOutput(element(value)); }
    // Reads whichever output is the default at the moment, and needs its main element to be
    // present: for an absent one the optional is empty and must not be dereferenced.
    static float output() {
        auto& audio = hardware();
        return audio.volumeElement(audio.defaultOutput(), false, 0)->value;
    }
};

// The fade's n-th step (from 1) lies this far between its ends.
double smoothstep(int n) {
    // With 15 ticks, n = 1 gives p = 0.0667 and 0.00444 × 2.8667 ≈ 0.0127, so a fade from 0.5 to
    // 0.2 first moves to about 0.4962. At n = 15 the result is 1, the far end.
    double p = double(n) / SystemVolume::fadeTicks;
    return p * p * (3 - 2 * p);
}

TEST_F(SystemVolumeTest, TheDuckFadesOnSmoothstepInFifteenTicksAndSettlesExactly) {
    setOutput(0.5f);
    SystemVolume::duck(0.2f);
    struct Step {
        int tick;
        double fraction; // of the way from 0.5 to 0.2
    };
    // The first step comes at once, then one every 0.012 s; each is looked at half-way to the next.
    const std::vector<Step> steps = {{1, 0.0127}, {2, smoothstep(2)}, {7, 0.4504}, {14, smoothstep(14)}};
    double at = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("tick " + std::to_string(s.tick));
        // Tick n falls at (n - 1) × 0.012 s, so tick 7 comes at 0.072 s and is looked at at 0.078
        // s. Staying half a tick away from the timer keeps rounding of the times from adding or
        // losing a step.
        double lookAt = (s.tick - 1) * tick + tick / 2;
        // advance takes a duration, not a point in time, hence the difference from the last look.
        Scheduler::advance(lookAt - at);
        at = lookAt;
        // The tolerance is 0.0005 of the way, which leaves room for the fractions written with
        // four digits.
        EXPECT_NEAR(output(), 0.5 - 0.3 * s.fraction, 0.3 * 0.0005);
        EXPECT_TRUE(SystemVolume::status().fading);
        // appliedByUs stays empty until the fade is complete; half-way values never count as
        // applied.
        EXPECT_EQ(SystemVolume::status().appliedByUs, std::nullopt);
    }
    // Tick 15 falls at 14 × 0.012 = 0.168 s. The comparison after it is exact, so the last step
    // must write the target itself and not a computed value near it.
    Scheduler::advance(14 * tick + tick / 2 - at);
    EXPECT_EQ(output(), 0.2f);
    auto status = SystemVolume::status();
    EXPECT_FALSE(status.fading);
    EXPECT_EQ(status.appliedByUs, 0.2f);
    EXPECT_EQ(status.savedBefore, 0.5f);
    // Nothing further: the timer is gone.
    setOutput(0.3f);
    Scheduler::advance(1);
    EXPECT_EQ(output(), 0.3f);
    EXPECT_EQ(logged(), (std::vector<std::string>{"громкость: 50% → 20% на время диктовки"}));
}

// One dictation's worth of calls, and what a person does meanwhile.
struct Step {
    // The kind decides how value is read; restore ignores it.
    enum Kind { duck, restore, wait, userSets } kind;
    double value = 0; // the level, the seconds or the volume
};
Step duckTo(double level) { return {Step::duck, level}; }
Step restore() { return {Step::restore, 0}; }
Step wait(double seconds) { return {Step::wait, seconds}; }
Step userSets(double volume) { return {Step::userSets, volume}; }

struct DuckCase {
    const char* name;
    float start;
    std::vector<Step> steps;
    // The volume, log and status are all compared once the last step has run.
    float end;
    std::vector<std::string> log;
    // Holds a value as long as a duck is waiting for its restore, and is empty again after the
    // restore, whether the volume was returned or left to the user.
    std::optional<float> savedBefore;
    // The way back is a fade as well, so after a full round this is the restored volume, 0.5, and
    // not the ducked one. When the user's change is kept it is empty.
    std::optional<float> appliedByUs;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const DuckCase& c, std::ostream* os) { *os << c.name; }
};

const char* const kept = "громкость: её изменили во время диктовки — не возвращаю, оставляю выбор человека";

// A restore compares the present volume with the one applied by the duck, and a gap above 0.02 in
// either direction counts as the user's choice. From 0.2, a move to 0.175 is a gap of 0.025 and is
// kept, while 0.22 is still taken as ours and goes back to 0.5. A second duck is ignored even at a
// lower level, because saving 0.2 over the 0.5 would lose the volume to return to.
const std::vector<DuckCase> duckCases = {
    {"ducking never raises the volume",
     0.15f,
     {duckTo(0.20), wait(1), restore(), wait(1)},
     0.15f,
     {},
     std::nullopt,
     std::nullopt},
    {"a level equal to the volume does nothing",
     0.2f,
     {duckTo(0.20), wait(1), restore(), wait(1)},
     0.2f,
     {},
     std::nullopt,
     std::nullopt},
    {"ducked and brought back",
     0.5f,
     {duckTo(0.2), wait(1), restore(), wait(1)},
     0.5f,
     {"громкость: 50% → 20% на время диктовки", "громкость: возвращаю 50%"},
     std::nullopt,
     0.5f},
    {"still ducked until the restore",
     0.8f,
     {duckTo(0.25), wait(5)},
     0.25f,
     {"громкость: 80% → 25% на время диктовки"},
     0.8f,
     0.25f},
    {"a second duck while ducked changes nothing",
     0.5f,
     {duckTo(0.2), wait(1), duckTo(0.1), wait(1)},
     0.2f,
     {"громкость: 50% → 20% на время диктовки"},
     0.5f,
     0.2f},
    {"a restore with nothing ducked changes nothing",
     0.5f,
     {restore(), wait(1)},
     0.5f,
     {},
     std::nullopt,
     std::nullopt},
    {"the user's change above 0.02 is kept",
     0.5f,
     {duckTo(0.2), wait(1), userSets(0.35), restore(), wait(1)},
     0.35f,
     {"громкость: 50% → 20% на время диктовки", kept},
     std::nullopt,
     std::nullopt},
    {"a change down is kept too",
     0.5f,
     {duckTo(0.2), wait(1), userSets(0.175), restore(), wait(1)},
     0.175f,
     {"громкость: 50% → 20% на время диктовки", kept},
     std::nullopt,
     std::nullopt},
    {"a change of 0.02 is undone",
     0.5f,
     {duckTo(0.2), wait(1), userSets(0.22), restore(), wait(1)},
     0.5f,
     {"громкость: 50% → 20% на время диктовки", "громкость: возвращаю 50%"},
     std::nullopt,
     0.5f},
    // Ticks 1 to 5 of the duck have run: the way back starts from there, and the last completed fade's
    // volume (0.5, from the first round) is not taken for a change by the user.
    {"a restore during the duck fade skips the user check",
     0.5f,
     {duckTo(0.2), wait(1), restore(), wait(1), duckTo(0.2), wait(4.5 * tick), restore(), wait(1)},
     0.5f,
     {"громкость: 50% → 20% на время диктовки", "громкость: возвращаю 50%",
      "громкость: 50% → 20% на время диктовки", "громкость: возвращаю 50%"},
     std::nullopt,
     0.5f},
    // Five ticks of the way back: 0.2 + 0.3 × 0.2593 ≈ 0.278 is what the new duck saves and restores.
    {"a duck during the restoring fade saves the volume reached",
     0.5f,
     {duckTo(0.2), wait(1), restore(), wait(4.5 * tick), duckTo(0.1), wait(1), restore(), wait(1)},
     static_cast<float>(0.2 + 0.3 * smoothstep(5)),
     {"громкость: 50% → 20% на время диктовки", "громкость: возвращаю 50%",
      "громкость: 28% → 10% на время диктовки", "громкость: возвращаю 28%"},
     std::nullopt,
     static_cast<float>(0.2 + 0.3 * smoothstep(5))},
};

class SystemVolumeDuck : public SystemVolumeTest, public ::testing::WithParamInterface<DuckCase> {};

TEST_P(SystemVolumeDuck, OneDictation) {
    const auto& c = GetParam();
    setOutput(c.start);
    for (const auto& step : c.steps) {
        switch (step.kind) {
        // The narrowing matters for the case with equal levels: 0.20 becomes exactly the 0.2f that
        // the volume starts at.
        case Step::duck: SystemVolume::duck(static_cast<float>(step.value)); break;
        case Step::restore: SystemVolume::restore(); break;
        case Step::wait: Scheduler::advance(step.value); break;
        case Step::userSets: setOutput(static_cast<float>(step.value)); break;
        }
    }
    // Near rather than equal, as the case that ducks during the way back expects a volume computed
    // here in double and narrowed.
    EXPECT_NEAR(output(), c.end, 1e-6);
    EXPECT_EQ(logged(), c.log);
    auto status = SystemVolume::status();
    // The last step of each case waits at least a second, far longer than the 0.168 s of a fade.
    EXPECT_FALSE(status.fading);
    EXPECT_EQ(status.savedBefore, c.savedBefore);
    // An assertion, since the value is dereferenced below and must be there whenever one is
    // expected.
    ASSERT_EQ(status.appliedByUs.has_value(), c.appliedByUs.has_value());
    if (c.appliedByUs) {
        EXPECT_NEAR(*status.appliedByUs, *c.appliedByUs, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemVolumeDuck, ::testing::ValuesIn(duckCases), NamedCase{});

// A take ducks the built-in output; meanwhile a person may plug in and choose another output.
struct ElementsCase {
    const char* name;
    // Index 0 is the main element, 1 the left and 2 the right channel.
    std::array<VolumeElement, 3> elements; // the built-in output's
    // What happens between the end of the duck's fade and the restore.
    enum During { nothing, otherDefaultOutput, unplugged, userSetsRight } during;
    // The entry of an absent element is a filler and is not compared.
    std::array<float, 3> ducked;             // each present element while ducked
    // Needs three entries, except for the unplugged case, where it is not read and stays empty.
    std::vector<std::optional<float>> after; // each element after the restore (none: absent)
    std::vector<std::string> log;
    friend void PrintTo(const ElementsCase& c, std::ostream* os) { *os << c.name; }
};

const VolumeElement none{};
// Channels at 0.6 and 0.4 are logged as 60%, not as their average of 50%.
const char* const ducked60 = "громкость: 60% → 20% на время диктовки";
const char* const back60 = "громкость: возвращаю 60%";

const std::vector<ElementsCase> elementsCases = {
    {"two channels keep their balance",
     {none, element(0.6f), element(0.4f)},
     ElementsCase::nothing,
     {0, 0.2f, 0.2f},
     {std::nullopt, 0.6f, 0.4f},
     {ducked60, back60}},
    {"a refusing main element leaves it to the channels",
     {element(0.6f, true, false), element(0.6f), element(0.3f)},
     ElementsCase::nothing,
     {0.6f, 0.2f, 0.2f},
     {0.6f, 0.6f, 0.3f},
     {ducked60, back60}},
    {"the main element alone is ducked and brought back",
     {element(0.6f), element(0.7f), element(0.3f)},
     ElementsCase::nothing,
     {0.2f, 0.7f, 0.3f},
     {0.6f, 0.7f, 0.3f},
     {ducked60, back60}},
    {"the ducked device comes back though another output became the default",
     {none, element(0.6f), element(0.4f)},
     ElementsCase::otherDefaultOutput,
     {0, 0.2f, 0.2f},
     {std::nullopt, 0.6f, 0.4f},
     {ducked60, back60}},
    {"a device that has gone is left alone",
     {none, element(0.6f), element(0.4f)},
     ElementsCase::unplugged,
     {0, 0.2f, 0.2f},
     {},
     {ducked60, "громкость: приглушённого устройства больше нет — возвращать некуда"}},
    {"one channel changed by the user keeps the user's volumes",
     {none, element(0.6f), element(0.4f)},
     ElementsCase::userSetsRight,
     {0, 0.2f, 0.2f},
     {std::nullopt, 0.2f, 0.5f},
     {ducked60, kept}},
};

class SystemVolumeElements : public SystemVolumeTest, public ::testing::WithParamInterface<ElementsCase> {};

TEST_P(SystemVolumeElements, DuckAndRestore) {
    const auto& c = GetParam();
    auto& audio = hardware();
    for (std::uint32_t e = 0; e < 3; ++e) audio.setVolumeElement(builtInOutputUID, false, e, c.elements[e]);
    auto usb = outputSpec("USBSpeakers", "USB Speakers");
    // A volume of its own, different from the others here, so that a write to the wrong device
    // shows.
    usb.outputVolume[0] = element(0.9f);
    audio.addDevice(usb);
    // The id is taken while the device is still plugged in, and the volumes are read through it
    // because the default output may change during the case.
    const std::uint32_t builtIn = audio.deviceWithUID(builtInOutputUID)->id;
    auto value = [&](std::uint32_t e) { return audio.volumeElement(builtIn, false, e); };

    SystemVolume::duck(0.2f);
    Scheduler::advance(1);
    for (std::uint32_t e = 0; e < 3; ++e)
        if (c.elements[e].present) {
            SCOPED_TRACE("ducked element " + std::to_string(e));
            EXPECT_NEAR(value(e)->value, c.ducked[e], 1e-6);
        }
    switch (c.during) {
    case ElementsCase::nothing: break;
    case ElementsCase::otherDefaultOutput: ASSERT_TRUE(audio.setDefaultOutput("USBSpeakers")); break;
    case ElementsCase::unplugged: ASSERT_TRUE(audio.removeDevice(builtInOutputUID)); break;
    case ElementsCase::userSetsRight:
        // 0.5 is far from the ducked 0.2, so the restore must see it as the user's doing.
        audio.setVolumeElement(builtInOutputUID, false, 2, element(0.5f));
        break;
    }
    SystemVolume::restore();
    Scheduler::advance(1);

    // An unplugged device has no elements left to read.
    if (c.during != ElementsCase::unplugged)
        for (std::uint32_t e = 0; e < 3; ++e) {
            SCOPED_TRACE("element " + std::to_string(e));
            ASSERT_EQ(value(e).has_value(), c.after[e].has_value());
            if (c.after[e]) {
                EXPECT_NEAR(value(e)->value, *c.after[e], 1e-6);
            }
        }
    // The restore belongs to the device that was ducked, so the other output keeps its 0.9 even
    // after it has become the default.
    EXPECT_NEAR(audio.volumeElement(audio.deviceWithUID("USBSpeakers")->id, false, 0)->value, 0.9f, 1e-6);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(SystemVolume::status().savedBefore, std::nullopt);
    EXPECT_FALSE(SystemVolume::status().fading);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemVolumeElements, ::testing::ValuesIn(elementsCases), NamedCase{});

TEST_F(SystemVolumeTest, AnOutputUnpluggedMidFadeEndsTheFade) {
    auto& audio = hardware();
    audio.setVolumeElement(builtInOutputUID, false, 0, element(0.6f));
    SystemVolume::duck(0.2f);
    // That is 0.036 s into a fade of 0.168 s, so the device goes while steps are still due.
    Scheduler::advance(3 * tick);
    ASSERT_TRUE(SystemVolume::status().fading);
    // The second output is added first, so the machine still has one after the removal.
    audio.addDevice(outputSpec("USBSpeakers", "USB Speakers"));
    ASSERT_TRUE(audio.removeDevice(builtInOutputUID));
    Scheduler::advance(1);
    EXPECT_FALSE(SystemVolume::status().fading);
    // Even with the ducked device gone the restore has to forget the saved volume; a later duck
    // would otherwise be taken for a second one and ignored.
    SystemVolume::restore();
    Scheduler::advance(1);
    EXPECT_EQ(SystemVolume::status().savedBefore, std::nullopt);
}

TEST_F(SystemVolumeTest, ADeviceThatGivesNoVolumeOrTakesNoneIsLeftAlone) {
    struct Case {
        const char* name;
        VolumeElement main;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no volume element",
         VolumeElement{},
         {"громкость: устройство не отдаёт уровень — приглушать нечего"}},
        {"not settable",
         element(0.6f, false),
         {"громкость: устройство не даёт её менять — оставляю как есть"}},
        {"refusing",
         element(0.6f, true, false),
         {"громкость: устройство не даёт её менять — оставляю как есть"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // State or log lines left by one case would change the next one's result.
        resetProcess();
        clearLog();
        setOutput(c.main);
        SystemVolume::duck(0.2f);
        Scheduler::advance(1);
        SystemVolume::restore();
        Scheduler::advance(1);
        // One line per case: the duck says why it did nothing, and the restore, with nothing
        // saved, stays silent.
        EXPECT_EQ(logged(), c.log);
        EXPECT_EQ(SystemVolume::status().savedBefore, std::nullopt);
        auto& audio = hardware();
        // An absent element reads as a default one here, which is also what that case's main
        // holds, so the same comparison serves all the cases.
        EXPECT_EQ(audio.volumeElement(audio.defaultOutput(), false, 0).value_or(VolumeElement{}).value,
                  c.main.value);
    }
}

TEST_F(SystemVolumeTest, SetAnswersWhetherAnyElementTookTheValue) {
    auto& audio = hardware();
    struct Case {
        const char* name;
        std::array<VolumeElement, 3> elements;
        bool answer;
    };
    const VolumeElement good = element(0.5f);
    const VolumeElement refusing = element(0.5f, true, false);
    // It can be set by its description but turns the write down, so the answer has to come from
    // the write itself.
    const std::vector<Case> cases = {
        {"main", {good, VolumeElement{}, VolumeElement{}}, true},
        {"one channel of two", {VolumeElement{}, refusing, good}, true},
        {"every element refuses", {refusing, refusing, refusing}, false},
        {"no elements", {VolumeElement{}, VolumeElement{}, VolumeElement{}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three elements are written each round, absent ones included, so nothing of the
        // previous case remains.
        for (std::uint32_t e = 0; e < 3; ++e)
            audio.setVolumeElement(builtInOutputUID, false, e, c.elements[e]);
        EXPECT_EQ(SystemVolume::set(0.3f), c.answer);
    }
    // This test adds no other output, so with the built-in one gone set answers false and current
    // gives no value.
    audio.removeDevice(builtInOutputUID);
    EXPECT_FALSE(SystemVolume::set(0.3f));
    EXPECT_EQ(SystemVolume::current(), std::nullopt);
}

} // namespace
} // namespace quorvel::test::systemvolume
