#pragma once
// Modal alerts, and alerts run as a sheet on a window. Headless: a running alert is answered by the
// next scripted answer (a button index from 0, with what the user typed into the accessory view's
// secure fields and how long they took), or at once by its first button when nothing is scripted
// (a sheet may wait for the user instead, setSheetsWaitForUser);
// every alert run is kept (with the very accessory view it showed) so a test can read what was
// asked. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {

class AppWindow;

enum class AlertStyle { warning, informational, critical };

class Alert {
  public:
    // The system's answers: the first button, the second, the third; further buttons count on.
    static constexpr int firstButtonReturn = 1000;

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
    // A view shown under the texts, and the view of it that has the keyboard when the alert opens.
    std::shared_ptr<View> accessoryView;
    std::shared_ptr<View> initialFirstResponder;

    // Runs modally, spinning the main run loop in the modal-panel mode while the user takes their
    // time; returns firstButtonReturn + the index of the button answered.
    int runModal() const;
    // Runs as a sheet on the window and returns at once. The sheet stays on the window
    // (AppWindow::attachedSheet), which takes no clicks or keys meanwhile, until it is answered as a
    // modal alert would be (by the next scripted answer once its time has passed, else by the first
    // button on the next turn of the main queue); then it leaves the window and the completion gets
    // the answer on the main queue. A sheet begun while another is on the window waits for it.
    // Without a window on screen the alert runs modally and the completion gets that answer.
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
    // Whether a sheet with no answer scripted waits on its window for the user's answer
    // (AppWindow::answerSheet, or keys) rather than taking its first button: the terminal front
    // end, where a person answers it. Held by the process context.
    static void setSheetsWaitForUser(bool wait);

  private:
    // The sheet goes onto the window now; the waiting sheets of the window follow it.
    static void presentSheet(const std::shared_ptr<AppWindow>& window, const Alert& alert,
                             std::function<void(int)> completion);
    std::vector<std::string> buttons_;
    std::vector<bool> destructive_;
};

} // namespace platform::ui
