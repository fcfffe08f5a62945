#pragma once
// Modal alerts, and alerts run as a sheet on a window. Headless: a running alert is answered by the
// next scripted answer (a button index from 0, with what the user typed into the accessory view's
// secure fields and how long they took), or at once by its first button when nothing is scripted
// (where a person answers, the alert waits for their keys instead, setAlertsWaitForUser);
// every alert run is kept (with the very accessory view it showed) so a test can read what was
// asked. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {

class AlertKeys;
class AppWindow;
struct KeyEvent;

enum class AlertStyle { warning, informational, critical };

class Alert {
  public:
    // The system's answers: the first button, the second, the third; further buttons count on.
    static constexpr int firstButtonReturn = 1000;
    // The answer of a modal session that was aborted rather than answered.
    static constexpr int abortResponse = -1001;

    AlertStyle alertStyle = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    // A button marked destructive is one the system draws as such (in red).
    void addButton(std::string title, bool destructive = false) {
        buttons_.push_back(std::move(title));
        destructive_.push_back(destructive);
    }
    const std::vector<std::string>& buttons() const { return buttons_; }
    bool isDestructive(std::size_t index) const { return index < destructive_.size() && destructive_[index]; }
    // A button's key equivalent ("\x1b" for Escape); empty for none.
    void setKeyEquivalent(std::size_t index, std::string key);
    std::string keyEquivalent(std::size_t index) const;
    // The button Escape answers (from 0): the one whose key equivalent is Escape, else the one titled
    // Cancel as the system writes it in its languages ("Cancel", "Отмена"), else the first one not
    // marked destructive; none when every button is destructive.
    std::optional<int> cancelButton() const;
    // Whether the system takes the title for its Cancel.
    static bool isCancelTitle(const std::string& title);
    // A view shown under the texts, and the view of it that has the keyboard when the alert opens.
    std::shared_ptr<View> accessoryView;
    std::shared_ptr<View> initialFirstResponder;

    // Runs modally, spinning the main run loop in the modal-panel mode (the main queue's jobs and
    // the timers of the common modes go on) while the user takes their time; returns
    // firstButtonReturn + the index of the button answered, or abortResponse.
    int runModal() const;
    // Runs as a sheet on the window and returns at once. The sheet stays on the window
    // (AppWindow::attachedSheet), which takes no clicks or keys meanwhile, until it is answered as a
    // modal alert would be (by the next scripted answer once its time has passed, else by the first
    // button on the next turn of the main queue, or by the user where alerts wait for them); then it
    // leaves the window and the completion gets the answer on the main queue. A sheet begun while
    // another is on the window waits for it. Without a window on screen the alert runs modally and
    // the completion gets that answer.
    void beginSheetModal(const std::shared_ptr<AppWindow>& window,
                         std::function<void(int)> completion = {}) const;

    struct Answer {
        int button = 0;
        // Typed into the accessory view's secure fields, in the order of the view tree.
        std::vector<std::string> fields;
        // How long the alert stays open before the answer.
        double after = 0;
    };
    // Answers for the next alerts, in order.
    static void scriptAnswers(std::vector<int> buttonIndexes);
    static void scriptAnswer(Answer answer);
    // Every alert run so far, oldest first.
    static const std::vector<Alert>& shown();
    // Forgets the scripted answers and the alerts shown (a reset of the machine does).
    static void reset();
    // Whether an alert with no answer scripted waits for the user's answer rather than taking its
    // first button: the terminal front end, where a person answers it. A sheet waits on its window
    // (AppWindow::answerSheet, or its keys); a modal alert spins its modal loop until its keys
    // (modalKey) or answerModal answer it. Held by the process context.
    static void setAlertsWaitForUser(bool wait);
    // The modal alert waiting for the user's answer, the innermost when one runs inside another's
    // loop; none.
    static const AlertKeys* waitingModal();
    // A key for the waiting modal alert (AlertKeys::key); false when none waits or the key did
    // nothing.
    static bool modalKey(const KeyEvent& event);
    // The user answers the waiting modal alert with a button (from 0); false when none waits or
    // there is no such button.
    static bool answerModal(int button);
    // Told when an alert with nothing scripted (and nobody waited for) is the same alert, in its
    // texts and buttons, as the one shown just before, which took its first button unscripted:
    // what the program does with that answer brings the alert back, and would for ever. Answering
    // true aborts the alert (abortResponse) instead of taking its first button again; the alert
    // is among shown() by then. Held by the process context.
    static void setUnscriptedRepeatHandler(std::function<bool(const Alert&)> handler);

  private:
    // The sheet goes onto the window now; the waiting sheets of the window follow it.
    static void presentSheet(const std::shared_ptr<AppWindow>& window, const Alert& alert,
                             std::function<void(int)> completion);
    std::vector<std::string> buttons_;
    std::vector<bool> destructive_;
    std::vector<std::string> keyEquivalents_;
};

// A person answering an alert from the keyboard: a mark moves over the text fields of its accessory
// view (in the order of the view tree), then its buttons, starting on the initial first responder
// when that is one of the fields, else on the first button. Main thread only.
class AlertKeys {
  public:
    explicit AlertKeys(std::shared_ptr<const Alert> alert);

    const Alert& alert() const { return *alert_; }
    // The marked field (the keys type into it); none while a button is marked.
    std::shared_ptr<View> markedField() const;
    // The marked button, from 0; none while a field is marked.
    std::optional<int> markedButton() const;

    struct Outcome {
        bool taken = false;        // the key did something
        std::optional<int> answer; // the button it answers with, from 0
    };
    // Tab, Right and Down move the mark on round the fields and buttons, Shift-Tab, Left and Up
    // back; printable keys, Space and Backspace type into a marked field; Space answers with a marked button, Return and Enter
    // with the marked button or, from a field, the default one (the first); Escape answers with the
    // cancel button (Alert::cancelButton), and does nothing when there is none. Keys with Command
    // or Control do nothing.
    Outcome key(const KeyEvent& event);

  private:
    std::shared_ptr<const Alert> alert_;
    std::vector<std::shared_ptr<View>> fields_;
    std::size_t mark_ = 0; // over the fields, then the buttons
};

} // namespace platform::ui
