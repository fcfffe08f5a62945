#pragma once
// The one window in which the user writes to the developer: a message, an optional contact, one
// screenshot or video and the diagnostics summary, sent through the feedback service; failures show
// in one status line, with mail when the network fails and a retry when only the file failed, and
// the thank-you view ends it. The messenger report is the second way out. Nothing is sent unless
// the user presses Send or Retry, and nothing is retried by itself. Main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/WindowController.hpp"
#include "ui/UiServices.hpp"
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"
#include "ui/feedback/FeedbackRequests.hpp"

namespace platform::ui {
class Button;
class OpenPanel;
class ScrollView;
class PlainTextView;
class View;
} // namespace platform::ui

namespace quorvel {

// A label that clicks pass through to the view beneath: the message field's placeholder.
class ClickThroughLabel final : public platform::ui::Label {
  public:
    using Label::Label;
    platform::ui::View* hitTest(platform::ui::Point) override { return nullptr; }
};

class FeedbackWindowController final : public platform::ui::WindowController,
                                       public platform::ui::WindowDelegate,
                                       public platform::ui::TextFieldDelegate,
                                       public std::enable_shared_from_this<FeedbackWindowController> {
  public:
    static constexpr double windowWidth = 480;
    static constexpr double messageHeight = 150;

    // What the window takes of the network and the clock; tests put fakes in.
    struct Collaborators {
        std::shared_ptr<FeedbackClient> client;
        std::function<std::chrono::system_clock::time_point()> now;
        // The messenger report's folder.
        std::function<std::filesystem::path()> reportFolder;
        // The service over libcurl, the system clock and the Downloads folder.
        static Collaborators standard();
    };

    // The process's one window, made on first use and kept until the process context is reset.
    static FeedbackWindowController& shared();
    static std::shared_ptr<FeedbackWindowController>
    make(Collaborators collaborators = Collaborators::standard());
    explicit FeedbackWindowController(Collaborators collaborators);
    ~FeedbackWindowController() override;

    void show();
    void build();
    void showForm();
    void syncTextWidth();

    // Actions of the controls.
    void send();
    void sendMail();
    void retryUpload();
    void chooseAttachment();
    void removeAttachment();
    void showDiag();
    void sendViaTelegram();
    void closeDone();

    void sendFinished(bool success, std::optional<std::string> uploadToken,
                      std::optional<FeedbackAttachment> sentAttachment);
    void uploadAttachment();
    void uploadFinished(bool success);
    void attach(const std::filesystem::path& url);
    // What the done view says of an attached file: nothing (none was attached), that it arrived,
    // or that it was not sent.
    enum class DoneFile { none, sent, notSent };
    void showDone(bool hasContact, DoneFile file);

    // The summary the diagnostics box sends, the preview shows and the messenger report carries.
    static std::string buildDiagnostics();
    static std::string hotkeysDiagnosticsLine();

    // Developer self-tests: the message field after typing samples, and the whole form with a
    // sample attachment, each written as a PNG file.
    void dumpFieldForDev(const std::filesystem::path& path);
    void dumpFormForDev(const std::filesystem::path& path);

    // The message view's delegate: the placeholder follows the (untrimmed) text.
    void controlTextDidChange(platform::ui::TextField& field) override;

    // Fields, in the window's order.
    std::shared_ptr<platform::ui::ScrollView> textScroll;
    std::shared_ptr<platform::ui::PlainTextView> textView;
    std::shared_ptr<ClickThroughLabel> placeholder;
    std::shared_ptr<platform::ui::TextField> contact;
    std::shared_ptr<platform::ui::Button> diagCheck;
    std::shared_ptr<platform::ui::Label> status;
    std::shared_ptr<platform::ui::Button> sendBtn;
    std::shared_ptr<platform::ui::Button> tgBtn;
    std::shared_ptr<platform::ui::Button> mailBtn;
    std::shared_ptr<platform::ui::Button> attachBtn;
    std::shared_ptr<platform::ui::Label> attachName;
    std::shared_ptr<platform::ui::Button> attachRemove;
    std::shared_ptr<platform::ui::Button> retryBtn;
    std::optional<FeedbackAttachment> attachment;
    std::optional<FeedbackPendingUpload> pendingUpload;
    std::shared_ptr<platform::ui::View> formContent;
    std::shared_ptr<platform::ui::Label> doneText;
    bool sentWithContact = false;

    // The status line's text in the secondary colour, or in orange; the form grows or shrinks to
    // the lines it needs.
    void setStatus(const std::string& text, bool orange);
    bool statusIsOrange() const;
    // The done view is the window's content.
    bool showingDone() const;

    std::weak_ptr<FeedbackWindowController> weakSelf() { return weak_from_this(); }

  private:
    std::shared_ptr<platform::ui::View> makeDoneContent();
    void putContent(const std::shared_ptr<platform::ui::View>& content);
    // The window as tall as the form needs now (the status line wraps), while the form is shown.
    void fitForm();
    void logFieldFrames();
    // The message and contact as they are sent.
    std::string trimmedMessage() const;
    std::string trimmedContactText() const;
    bool messageTooShort(const std::string& trimmed);

    Collaborators collaborators_;
    std::shared_ptr<platform::ui::OpenPanel> panel_;
    std::shared_ptr<platform::ui::View> doneContent_;
    // The done view came while the window was closed: the next show() shows it once.
    bool doneUnseen_ = false;
};

// The presenter the status menu and the about page call: the shared window's show().
FeedbackPresenter& feedbackWindowPresenter();

} // namespace quorvel
