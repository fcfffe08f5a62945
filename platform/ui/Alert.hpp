#pragma once
// Modal alerts. Headless: a running alert is answered at once by the next scripted answer (a
// button index from 0), or by its first button when nothing is scripted; every alert run is kept
// so a test can read what was asked. Main thread only.

#include <string>
#include <vector>

namespace platform::ui {

enum class AlertStyle { warning, informational, critical };

class Alert {
  public:
    // The system's answers: the first button, the second, the third; further buttons count on.
    static constexpr int firstButtonReturn = 1000;

    AlertStyle alertStyle = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    void addButton(std::string title) { buttons_.push_back(std::move(title)); }
    const std::vector<std::string>& buttons() const { return buttons_; }

    // Runs modally; returns firstButtonReturn + the index of the button answered.
    int runModal() const;

    // Answers for the next alerts, in order.
    static void scriptAnswers(std::vector<int> buttonIndexes);
    // Every alert run so far, oldest first.
    static const std::vector<Alert>& shown();
    static void resetForTests();

  private:
    std::vector<std::string> buttons_;
};

} // namespace platform::ui
