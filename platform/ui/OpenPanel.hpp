#pragma once
// The system's open panel, run modally: where it starts, what it lets the user choose, and the
// chosen files. Headless: a running panel takes the next scripted answer (a path chosen, or
// Cancel), or is cancelled when nothing is scripted; a scripted path the panel would not let the
// user choose (a plain folder where folders are not allowed, a file that is not an application
// where only applications are) cancels it and is noted as refused. Every panel run is kept so a
// test can read what was asked and answered. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.hpp"
#include "platform/ui/ContentType.hpp"

namespace platform::ui {

// The system's modal responses.
enum class ModalResponse : int { cancel = 0, OK = 1 };

class OpenPanel {
  public:
    std::optional<foundation::URL> directoryURL;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    // Empty: any file.
    std::vector<std::string> allowedContentTypes;
    // Shown at the top of the panel.
    std::string message;

    // Shows the panel until the user chooses or cancels.
    ModalResponse runModal();
    // Shown without blocking: the answer is taken as runModal takes it and the completion gets it
    // later on the main queue. The caller keeps the panel until then.
    void begin(std::function<void(ModalResponse)> completion);
    // What was chosen by the last run that ended with OK; empty otherwise.
    const std::vector<foundation::URL>& urls() const { return urls_; }
    std::optional<foundation::URL> url() const;

    struct Answer {
        // None: Cancel.
        std::optional<std::filesystem::path> choose;
    };
    // Answers for the next panels, in order.
    static void scriptAnswer(Answer answer);
    static std::size_t pendingAnswers();

    struct Run {
        std::optional<std::filesystem::path> directory;
        std::vector<std::string> allowedContentTypes;
        std::string message;
        bool allowsMultipleSelection = false;
        bool canChooseDirectories = false;
        // The path chosen; none when cancelled.
        std::optional<std::filesystem::path> chosen;
        // Why a scripted path could not be chosen; empty when it could (or none was scripted).
        std::string refused;
    };
    // Every panel run in this process, oldest first.
    static const std::vector<Run>& shown();

  private:
    // Why the panel does not let the user choose the path; empty when it does.
    std::string refusal(const std::filesystem::path& path) const;

    std::vector<foundation::URL> urls_;
};

} // namespace platform::ui
