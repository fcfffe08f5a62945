// How an alert is answered where nobody scripted it: the button Escape takes, the modal loop that
// waits for a person's answer while the main queue and the common timers go on, and the alert that
// comes straight back after taking its first button unscripted.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/FlippedView.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;

// Omitted flags stay false, so {"Cancel"} is a plain button and {"Delete", true} a destructive
// one.
struct ButtonSpec {
    std::string title;
    bool destructive = false;
    bool escape = false; // given Escape as its key equivalent
};

// Buttons are added in list order, so a position in the list is also the index that cancelButton,
// isDestructive and the scripted answers use.
ui::Alert alertWith(const std::vector<ButtonSpec>& buttons, std::string message = "Sure?") {
    ui::Alert alert;
    alert.messageText = std::move(message);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        alert.addButton(buttons[i].title, buttons[i].destructive);
        // Comes after addButton because index i has to exist by then. "\x1b" is the Escape
        // character.
        if (buttons[i].escape) alert.setKeyEquivalent(i, "\x1b");
    }
    return alert;
}

class AlertAnswerTest : public PlatformTest {};

// The rows fix an order of precedence: an Escape key equivalent, then a Cancel title, then the
// first button that is not destructive. With Go, Keep and Cancel the answer is 2, although button
// 0 would already do no harm.
TEST_F(AlertAnswerTest, EscapeTakesTheCancelButtonElseTheFirstNotDestructiveAndNothingAmongDestructiveOnes) {
    struct Case {
        const char* what;
        std::vector<ButtonSpec> buttons;
        std::optional<int> escape;
    };
    const Case cases[] = {
        {"the destructive answer first, then Cancel", {{"Delete", true}, {"Cancel"}}, 1},
        {"Cancel in Russian", {{"Удалить", true}, {"Отмена"}}, 1},
        {"Cancel before a keeping answer", {{"Go"}, {"Keep"}, {"Cancel"}}, 2},
        {"the keeping answer first", {{"Keep the history"}, {"Delete everything", true}}, 0},
        {"the keeping answer after the deleting one", {{"Delete", true}, {"Keep"}}, 1},
        {"a key equivalent goes before the title", {{"Cancel"}, {"Later", false, true}}, 1},
        {"one button", {{"OK"}}, 0},
        {"every button destructive", {{"Erase", true}, {"Erase and forget", true}}, std::nullopt},
        {"no button", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto alert = alertWith(c.buttons);
        EXPECT_EQ(alert.cancelButton(), c.escape);
        // Rows that expect no button skip this check. For the others it holds the rule apart from
        // the expected index: Escape must not land on a destructive answer.
        if (auto escape = alert.cancelButton()) {
            EXPECT_FALSE(alert.isDestructive(static_cast<std::size_t>(*escape)));
        }
    }
}

TEST_F(AlertAnswerTest, AModalAlertWaitsForItsAnswerWhileTheMainQueueAndTheCommonTimersGoOn) {
    // Has to be set before runModal, which otherwise takes the first button at once for an
    // unscripted alert.
    ui::Alert::setAlertsWaitForUser(true);
    const auto alert = alertWith({{"Delete", true}, {"Cancel"}}, "Delete it?");
    int commonTicks = 0, defaultTicks = 0;
    auto common = dispatch::Timer::scheduled(
        1, true, [&](dispatch::Timer&) { ++commonTicks; }, dispatch::TimerModes::common);
    auto plain = dispatch::Timer::scheduled(1, true, [&](dispatch::Timer&) { ++defaultTicks; });
    std::optional<std::string> waiting;
    // Queued before runModal, since that call does not return until somebody answers. The delay of
    // 5.5 falls between the fifth and the sixth tick of a one-second timer, which makes the count
    // of 5 below exact.
    dispatch::Queue::main().asyncAfter(5.5, [&] {
        if (const auto* keys = ui::Alert::waitingModal()) waiting = keys->alert().messageText;
        // Answers are button indexes from 0, so 2 is out of range for two buttons. The refusal
        // leaves the alert waiting, and the next answer still succeeds.
        EXPECT_FALSE(ui::Alert::answerModal(2)) << "no third button";
        EXPECT_TRUE(ui::Alert::answerModal(1));
        EXPECT_FALSE(ui::Alert::answerModal(0)) << "answered already";
    });
    // The return code is firstButtonReturn plus the index of the button, here 1 for Cancel.
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn + 1);
    EXPECT_EQ(waiting, "Delete it?");
    EXPECT_EQ(commonTicks, 5);
    EXPECT_EQ(defaultTicks, 0) << "a default-mode timer waits for the modal loop to end";
    EXPECT_EQ(ui::Alert::waitingModal(), nullptr);
    // Both timers repeat and their callbacks hold references to the local counters, so they are
    // stopped before the test goes on and those locals disappear.
    common->invalidate();
    plain->invalidate();

    // A scripted answer still goes first.
    ui::Alert::scriptAnswers({0});
    // Waiting for the user is still switched on here, yet the call returns without answerModal
    // because the script supplies index 0.
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn);
}

TEST_F(AlertAnswerTest, AnUnscriptedAlertThatComesStraightBackIsAbortedWhenTheWatcherSaysSo) {
    std::vector<std::string> told;
    // Returning true asks for the repeated alert to be aborted. The list records which repeats the
    // handler was asked about.
    ui::Alert::setUnscriptedRepeatHandler([&](const ui::Alert& alert) {
        told.push_back(alert.informativeText);
        return true;
    });
    // Builds a new Alert on every call, so a repeat has to be recognised by its texts and not by
    // the object. The message stays the same and the informative text tells one alert from
    // another.
    auto locked = [](const std::string& line) {
        auto alert = alertWith({{"Open"}, {"Cancel"}}, "History is locked");
        alert.informativeText = line;
        return alert;
    };
    EXPECT_EQ(locked("Enter it").runModal(), ui::Alert::firstButtonReturn);
    EXPECT_EQ(locked("Wrong").runModal(), ui::Alert::firstButtonReturn) << "another text: another alert";
    // The same texts as the alert just before, so the handler is called and its true turns the
    // answer into abortResponse.
    EXPECT_EQ(locked("Wrong").runModal(), ui::Alert::abortResponse);
    EXPECT_EQ(told, std::vector<std::string>{"Wrong"});
    EXPECT_EQ(ui::Alert::shown().size(), 3u) << "the aborted alert was shown too";

    // A scripted answer in between: nothing comes back unscripted.
    ui::Alert::scriptAnswers({1});
    EXPECT_EQ(locked("Wrong").runModal(), ui::Alert::firstButtonReturn + 1);
    // The texts match again, but the alert before this one was answered by the script, so it does
    // not count as coming straight back.
    EXPECT_EQ(locked("Wrong").runModal(), ui::Alert::firstButtonReturn);

    // A sheet that comes back the same way gets the aborted answer on its window.
    auto window = ui::AppWindow::make({100, 100, 400, 300}, ui::StyleMask::titled);
    window->setContentView(std::make_shared<ui::FlippedView>());
    window->orderFrontRegardless();
    std::vector<int> answers;
    // The last alert was an unscripted "Wrong" run as a modal, so this sheet is a repeat even
    // though it is shown in another way.
    locked("Wrong").beginSheetModal(window, [&](int answer) { answers.push_back(answer); });
    dispatch::Scheduler::advance(0);
    EXPECT_EQ(answers, std::vector<int>{ui::Alert::abortResponse});
    EXPECT_FALSE(window->attachedSheet());

    // Nobody watching: the first button, as before.
    ui::Alert::setUnscriptedRepeatHandler({});
    EXPECT_EQ(locked("Wrong").runModal(), ui::Alert::firstButtonReturn);
}

} // namespace
} // namespace quorvel::test
