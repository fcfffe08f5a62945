// What the shell sees of the system's microphones: the list for the menu, the permission and its
// prompt, installed at start-up without replacing a stand-in already in place.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/AudioHardwareFixture.hpp"
#include "dictation/DictationServices.hpp"

namespace quorvel::test::services {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;

class DictationServicesTest : public AudioHardwareTest {};

TEST_F(DictationServicesTest, TheMicrophoneListIsTheSystemsInputs) {
    installSystemAudioServices();
    auto* list = DictationServices::shared().audioInputs;
    ASSERT_NE(list, nullptr);
    // Devices are added after the installation, so the list must query the hardware on each call.
    // The output-only display must not appear in it.
    hardware().addDevice(inputSpec("usb-mic", "USB Mic"));
    hardware().addDevice(outputSpec("hdmi", "HDMI Display"));
    auto inputs = list->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, "MacBook Pro Microphone");
    EXPECT_EQ(inputs[0].uid, platform::sim::builtInMicrophoneUID);
    EXPECT_EQ(inputs[1].name, "USB Mic");
    EXPECT_EQ(inputs[1].uid, "usb-mic");
    hardware().removeDevice("usb-mic");
    EXPECT_EQ(list->inputs().size(), 1u);
}

TEST_F(DictationServicesTest, ThePermissionAndItsPrompt) {
    using MA = MicrophoneAuthorization;
    struct Case {
        const char* name;
        int raw;
        bool promptAnswer;
        MA status;
        bool granted;
        int prompts;
        MA statusAfter;
    };
    const std::vector<Case> cases = {
        {"undecided, the user says yes", 0, true, MA::notDetermined, true, 1, MA::authorized},
        {"undecided, the user says no", 0, false, MA::notDetermined, false, 1, MA::denied},
        {"restricted", 1, true, MA::restricted, false, 0, MA::restricted},
        {"denied", 2, true, MA::denied, false, 0, MA::denied},
        {"granted", 3, false, MA::authorized, true, 0, MA::authorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An installed microphone service would stay in place for the next row, and so would the
        // prompt count. The hardware reference is fetched after the reset for the same reason.
        resetProcess();
        auto& audio = hardware();
        audio.setMicrophoneAuthorization(c.raw);
        audio.setMicrophonePromptAnswer(c.promptAnswer);
        installSystemAudioServices();
        auto* microphone = DictationServices::shared().microphone;
        ASSERT_NE(microphone, nullptr);
        EXPECT_EQ(microphone->status(), c.status);

        std::optional<bool> answer;
        bool onMain = false;
        microphone->requestAccess([&](bool granted) {
            answer = granted;
            onMain = platform::dispatch::Queue::main().isCurrent();
        });
        Scheduler::runUntilIdle(5);
        // A missing answer is an empty optional, which doesn't equal false, so silence can't pass
        // for a refusal.
        EXPECT_EQ(answer, c.granted);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(audio.microphonePromptCount(), c.prompts);
        EXPECT_EQ(microphone->status(), c.statusAfter);
    }
}

TEST_F(DictationServicesTest, AStandInAlreadyInPlaceIsKept) {
    class NoMicrophones : public AudioInputList {
      public:
        std::vector<AudioInput> inputs() override { return {}; }
    } standIn;
    auto& services = DictationServices::shared();
    services.audioInputs = &standIn;
    installSystemAudioServices();
    EXPECT_EQ(services.audioInputs, &standIn);
    // Each pointer is handled separately: the occupied list is kept while the empty microphone
    // slot is still filled.
    ASSERT_NE(services.microphone, nullptr);
    // A second installation changes nothing.
    auto* microphone = services.microphone;
    installSystemAudioServices();
    EXPECT_EQ(services.microphone, microphone);
    services.audioInputs = nullptr;
}

} // namespace
} // namespace quorvel::test::services
