// The start-up with the system's own microphone permission in place of a stand-in: its request
// reaches the machine's prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StartupFixture.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"

namespace quorvel::test {
namespace {

// Start-up tests that ask the simulated machine itself for the microphone.
class SystemMicrophoneTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        // With no microphone service set, the request goes to the simulated desktop, whose prompt
        // counter the test reads. Cleared after the base set-up, so nothing done there can put one
        // back.
        DictationServices::shared().microphone = nullptr;
        settings().setVoiceEnabled(true);
        settings().setDidShowWelcome(true);
    }
    static platform::sim::AudioHardware& audio() { return platform::sim::Desktop::current().audio(); }
};

TEST_F(SystemMicrophoneTest, TheStartUpsRequestReachesTheMachinesPrompt) {
    struct Case {
        const char* name;
        int status;
        bool answer;
        int prompts;
        int statusAfter;
    };
    // Status 0 asks once and the answer decides between 3 and 2. Statuses 2 and 3 never prompt, so
    // "denied before" stays at 2 although its answer is yes.
    const std::vector<Case> cases = {
        {"undecided, answered yes", 0, true, 1, 3},
        {"undecided, answered no", 0, false, 1, 2},
        {"already granted", 3, true, 0, 3},
        {"denied before", 2, true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        audio().setMicrophoneAuthorization(c.status);
        audio().setMicrophonePromptAnswer(c.answer);
        // The counter runs on through the cases, so each one compares with its own starting value.
        const int before = audio().microphonePromptCount();
        launch();
        // Nothing may be asked just short of 1.5 seconds; by 3 the request must have been made.
        at(1.49);
        EXPECT_EQ(audio().microphonePromptCount(), before);
        at(3);
        EXPECT_EQ(audio().microphonePromptCount() - before, c.prompts);
        EXPECT_EQ(audio().microphoneAuthorization(), c.statusAfter);
    }
}

} // namespace
} // namespace quorvel::test
