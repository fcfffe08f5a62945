#pragma once
// The system's save panel, shown without blocking: the name it proposes, the types it lets the
// file have, and the file chosen. Headless: a panel takes the next scripted answer (a file, or a
// folder ending in "/" that keeps the proposed name, or Cancel), or is cancelled when nothing is
// scripted. Choosing a file that exists confirms the panel's replace question; a path the panel
// would not let the user choose (no absolute path, a folder that does not exist, an extension no
// allowed type takes) cancels it and is noted as refused. Every panel run is kept so a test can
// read what was asked and answered. Main thread only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.hpp"
#include "platform/ui/ContentType.hpp"
#include "platform/ui/OpenPanel.hpp" // ModalResponse

namespace platform::ui {

class SavePanel : public std::enable_shared_from_this<SavePanel> {
  public:
    static std::shared_ptr<SavePanel> make();

    // ContentType constants; empty: any file.
    std::vector<std::string> allowedContentTypes;
    bool canCreateDirectories = false;
    bool isExtensionHidden = true;
    // The proposed file name.
    std::string nameFieldStringValue;
    std::optional<foundation::URL> directoryURL;

    // Shows the panel without blocking; the completion runs once, later on the main queue, with the
    // answer. The panel keeps itself alive until then.
    void begin(std::function<void(ModalResponse)> completion);
    // The chosen file once the panel ended with OK; empty otherwise.
    std::optional<foundation::URL> url() const { return url_; }

    struct Answer {
        // None: Cancel.
        std::optional<std::filesystem::path> choose;
    };
    // Answers for the next panels, in order.
    static void scriptAnswer(Answer answer);
    static std::size_t pendingAnswers();

    struct Run {
        std::vector<std::string> allowedContentTypes;
        std::string proposedName;
        // The file chosen; none when cancelled.
        std::optional<std::filesystem::path> chosen;
        // The file was there and the panel's replace question was confirmed.
        bool replaced = false;
        // Why a scripted path could not be chosen; empty when it could (or none was scripted).
        std::string refused;
    };
    // Every panel begun in this process, oldest first.
    static const std::vector<Run>& runs();

  private:
    SavePanel() = default;
    // Why the panel does not let the user save as the file; empty when it does.
    std::string refusal(const std::filesystem::path& file) const;

    std::optional<foundation::URL> url_;
};

} // namespace platform::ui
