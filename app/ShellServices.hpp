#pragma once
// What the menu bar and the shell use of the subsystems that come with later parts of the program
// (dictation's microphone list, the history's password lock, the problem-report window). The
// application installs adapters at start-up; until then the microphones list is empty, the history
// is unlocked and reporting a problem does nothing.

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct AudioInput {
    std::string name;
    std::string uid;
};

class AudioInputList {
  public:
    virtual ~AudioInputList() = default;
    // The capture devices in the system's order.
    virtual std::vector<AudioInput> inputs() = 0;
};

class HistoryLock {
  public:
    virtual ~HistoryLock() = default;
    // The user's password lock on the history is set.
    virtual bool enabled() = 0;
    // Asks for the password; the completion runs on the main thread with whether it was given.
    virtual void promptUnlock(std::function<void(bool)> completion) = 0;
};

class FeedbackPresenter {
  public:
    virtual ~FeedbackPresenter() = default;
    virtual void show() = 0;
};

namespace ShellServices {
inline AudioInputList* audioInputs = nullptr;
inline HistoryLock* historyLock = nullptr;
inline FeedbackPresenter* feedback = nullptr;

inline void resetForTests() {
    audioInputs = nullptr;
    historyLock = nullptr;
    feedback = nullptr;
}
} // namespace ShellServices

} // namespace quorvel
