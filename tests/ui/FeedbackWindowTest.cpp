// The feedback window driven as a person drives it, over a fake feedback service: the form's states
// and their transitions, what each request carries, the attachment rules, reopening, the
// messenger report, and what the log never holds.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PlainTextView.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"

namespace quorvel::test {
namespace feedback_window_test {

namespace ui = platform::ui;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using nlohmann::json;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps each request and answers when the test says so, on the main queue as the real one does.
class FakeFeedbackClient final : public FeedbackClient {
  public:
    std::vector<std::string> bodies;
    std::vector<FeedbackPendingUpload> uploads;
    // One callback of each kind is kept, so a second request made before the first is answered
    // replaces the earlier callback.
    std::function<void(bool, std::optional<std::string>)> messageDone;
    std::function<void(bool)> uploadDone;

    // Nothing is answered here, which lets a test look at the form while it is still sending.
    void sendMessage(std::string body, std::function<void(bool, std::optional<std::string>)> done) override {
        bodies.push_back(std::move(body));
        messageDone = std::move(done);
    }
    void upload(FeedbackPendingUpload upload, std::function<void(bool)> done) override {
        uploads.push_back(std::move(upload));
        uploadDone = std::move(done);
    }
    void answerMessage(bool ok, std::optional<std::string> token = std::nullopt) {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(messageDone);
        // The callback is taken out of the member before it runs, so one that starts another
        // request can store a new callback without touching the one in progress.
        auto done = std::move(messageDone);
        platform::dispatch::Queue::main().async([done, ok, token] { done(ok, token); });
        // This runs the queued answer before the helper returns, so tests can check the form on
        // the next line.
        Scheduler::advance(0);
    }
    void answerUpload(bool ok) {
        ASSERT_TRUE(uploadDone);
        auto done = std::move(uploadDone);
        platform::dispatch::Queue::main().async([done, ok] { done(ok); });
        Scheduler::advance(0);
    }
};

class FeedbackWindowTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The language is fixed before the window is built, because the tests compare English
        // texts word for word.
        AppSettings::shared().setLanguage("en");
        // The process id keeps test runs at the same time out of each other's folder, and the
        // removal below clears what an earlier process with that id may have left.
        folder = fs::temp_directory_path() / ("qv-feedback-test-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        client = std::make_shared<FakeFeedbackClient>();
        FeedbackWindowController::Collaborators c;
        c.client = client;
        c.now = [] { return std::chrono::system_clock::now(); };
        // The folder is given as a function that captures the fixture, so the controller must not
        // be used after the fixture is gone.
        c.reportFolder = [this] { return folder / "Downloads"; };
        fs::create_directories(folder / "Downloads");
        controller = FeedbackWindowController::make(std::move(c));
        controller->show();
        Scheduler::advance(0);
    }
    void TearDown() override {
        // The controller goes first, since its collaborators refer to this fixture, and the base
        // teardown comes last.
        controller.reset();
        fs::remove_all(folder);
        SettingsTest::TearDown();
    }

    FeedbackWindowController& wc() { return *controller; }
    // Replaces the whole text instead of adding to it, so a loop can type a new message without
    // clearing the old one.
    void typeMessage(const std::string& text) { wc().textView->userReplaceText(text); }
    void typeContact(const std::string& text) { wc().contact->userReplaceText(text); }
    std::string statusText() { return wc().status->text(); }
    fs::path file(const std::string& name, std::size_t bytes) {
        const fs::path path = folder / name;
        // The content is a run of x whatever the name, so a file accepted as image/png owes that
        // to its extension and not to its bytes. A size of 0 makes an empty file.
        platform::system::writeFileAtomically(path, std::string(bytes, 'x'), 0600);
        return path;
    }
    // Needs at least one recorded body, as back() on an empty vector is undefined.
    json lastBody() { return json::parse(client->bodies.back()); }
    std::string doneText() { return wc().doneText->text(); }
    // A text rendering of the window, in which tests look for marks such as a colour or an
    // element's identifier.
    std::string outline() { return ui::windowOutline(*wc().window()); }

    fs::path folder;
    std::shared_ptr<FakeFeedbackClient> client;
    std::shared_ptr<FeedbackWindowController> controller;
};

// ---- Send and its outcomes

TEST_F(FeedbackWindowTest, MessagesUnderThreeCharactersAreNotSent) {
    struct Case {
        std::string message;
        bool sent;
    };
    // The ends are trimmed before counting: "  \n ab \n" becomes "ab", two characters, and is held
    // back. Counting goes by what a reader sees as one character, so the thumb with its skin tone
    // is one, and "ab" after it makes three.
    const Case cases[] = {
        {"ab", false},         {"  \n ab \n", false}, {"a\nb", true}, // the inner line break counts
        {"\n\t ok \n", false}, {"👍🏽a", false}, // the modifier joins its emoji: two characters
        {"👍🏽ab", true},  {"abc", true},
    };
    for (const auto& c : cases) {
        // Starting from an empty list makes any body found after send() this row's own.
        client->bodies.clear();
        typeMessage(c.message);
        wc().send();
        EXPECT_EQ(!client->bodies.empty(), c.sent) << c.message;
        if (c.sent) {
            // A refusal brings the form back for the next row, where a success would switch to the
            // done view.
            client->answerMessage(false); // back to the form
        } else {
            EXPECT_EQ(statusText(), "Give me at least a couple of words )") << c.message;
        }
    }
}

TEST_F(FeedbackWindowTest, RequestCarriesOnlyWhatTheUserGave) {
    typeMessage("  The layout switch misses short words \n");
    // A contact of blanks has to count as none, both in the body and in the done text checked
    // further down.
    typeContact(" \t ");
    wc().diagCheck->setState(ui::ControlState::off);
    wc().send();
    ASSERT_EQ(client->bodies.size(), 1u);
    json body = lastBody();
    EXPECT_EQ(body["text"], "The layout switch misses short words");
    EXPECT_EQ(body["kind"], "feedback");
    EXPECT_TRUE(body.contains("version"));
    EXPECT_FALSE(body.contains("contact"));
    EXPECT_FALSE(body.contains("diag"));
    EXPECT_FALSE(body.contains("attachment"));
    // The button is off while a request runs, so a second click cannot send the message twice.
    EXPECT_FALSE(wc().sendBtn->isEnabled());
    EXPECT_EQ(statusText(), "Sending…");
    client->answerMessage(true);
    EXPECT_TRUE(wc().showingDone());
    EXPECT_TRUE(has(doneText(), "You left no contact"));

    // Next time: a one-letter contact and the box ticked.
    wc().show();
    // The previous send ended in the done view, so show() has brought up a fresh form. A single
    // letter is enough here: the three-character minimum applies to the message and not to the
    // contact.
    typeContact(" x\t");
    wc().diagCheck->setState(ui::ControlState::on);
    typeMessage("another try");
    wc().send();
    body = lastBody();
    EXPECT_EQ(body["contact"], "x");
    ASSERT_TRUE(body.contains("diag"));
    // The diagnostics keep their Russian heading although the interface language is English.
    EXPECT_TRUE(has(body["diag"].get<std::string>(), "--- лог, последние 300 строк"));
    client->answerMessage(true);
    // With a contact given, the done text promises a reply instead of noting that none was left.
    EXPECT_TRUE(has(doneText(), "Thank you. I'll read every word, and if I need details I'll get in touch."));
}

TEST_F(FeedbackWindowTest, FailureOffersMailAndKeepsTheForm) {
    typeMessage("something broke");
    wc().send();
    client->answerMessage(false);
    EXPECT_EQ(statusText(), "Network isn't answering. Email works:");
    EXPECT_TRUE(wc().statusIsOrange());
    EXPECT_FALSE(wc().mailBtn->isHidden());
    EXPECT_TRUE(wc().sendBtn->isEnabled());
    EXPECT_FALSE(wc().showingDone());
    // The text stays in the field, so the user can try again or turn to mail without retyping.
    EXPECT_EQ(wc().textView->string(), "something broke");
    EXPECT_TRUE(has(outline(), "= orange"));
    wc().sendMail();
    // The simulated desktop records opened addresses, so no mail program is started.
    const auto opened = platform::sim::Desktop::current().openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_TRUE(opened.back().starts_with("mailto:"));
}

TEST_F(FeedbackWindowTest, AttachmentPathsThroughTokenAndUpload) {
    const fs::path shot = file("shot.png", 2048);
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<bool> upload; // none: no upload expected
        bool removeAfterFailure = false;
        bool doneWithFile = false;
    };
    // The token decides the path: without one the message is finished after its first answer, and
    // with one the upload follows. The log line counted in the first row is expected once in the
    // whole test, so a second row without a token would make that count 2.
    const Case cases[] = {
        {"no token", std::nullopt, std::nullopt, false, false},
        {"uploaded", "abc123", true, false, true},
        {"upload failed, file removed", "abc123", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wc().show(); // a fresh form after the previous case's done view
        client->uploads.clear();
        // Unlike the uploads, the bodies pile up across the rows, so the later check counts from
        // here.
        const std::size_t bodiesBefore = client->bodies.size();
        wc().attach(shot);
        ASSERT_TRUE(wc().attachment);
        // 2048 bytes are shown as 2 KB, which is 2048 / 1024.
        EXPECT_TRUE(has(wc().attachName->text(), "shot.png · 2 KB"));
        typeMessage("with a picture");
        wc().send();
        // The message announces just the type and size; the bytes go separately, once the service
        // has answered with a token.
        EXPECT_EQ(lastBody()["attachment"], (json{{"type", "image/png"}, {"size", 2048}}));
        client->answerMessage(true, c.token);
        if (!c.upload) {
            EXPECT_TRUE(client->uploads.empty());
            EXPECT_TRUE(wc().showingDone());
            EXPECT_FALSE(has(doneText(), "The file made it too."));
            EXPECT_TRUE(has(doneText(), "\n\nThe file was not sent, only the text."));
            EXPECT_EQ(logCount("feedback: сервер файл не ждёт, ушёл только текст"), 1);
            continue;
        }
        ASSERT_EQ(client->uploads.size(), 1u);
        EXPECT_EQ(client->uploads[0].token, *c.token);
        // The upload carries the type already declared in the message, along with the path of the
        // file as attached.
        EXPECT_EQ(client->uploads[0].type, "image/png");
        EXPECT_EQ(client->uploads[0].url, shot);
        EXPECT_EQ(statusText(), "Text is off, sending the file…");
        client->answerUpload(*c.upload);
        if (*c.upload) {
            EXPECT_TRUE(wc().showingDone());
            EXPECT_TRUE(has(doneText(), "\n\nThe file made it too."));
            EXPECT_FALSE(has(doneText(), "not sent"));
            continue;
        }
        EXPECT_EQ(statusText(), "The text made it, the file didn't.");
        EXPECT_TRUE(wc().statusIsOrange());
        EXPECT_FALSE(wc().retryBtn->isHidden());
        // The message has already arrived, so sending stays off and the way forward is to retry
        // the file or remove it.
        EXPECT_FALSE(wc().sendBtn->isEnabled());
        wc().retryUpload();
        // The retry adds a second upload, while the number of bodies stays one above where this
        // row began.
        EXPECT_EQ(client->uploads.size(), 2u);
        EXPECT_EQ(client->bodies.size(), bodiesBefore + 1); // the message went once
        client->answerUpload(false);
        // Giving up on the file settles the whole send: the form goes to the done view, which says
        // that only the text went.
        wc().removeAttachment();
        EXPECT_TRUE(wc().showingDone());
        EXPECT_FALSE(has(doneText(), "The file made it too."));
        EXPECT_TRUE(has(doneText(), "The file was not sent, only the text."));
    }
}

TEST_F(FeedbackWindowTest, ADoneViewWithoutAFileSaysNothingOfOne) {
    typeMessage("just words");
    wc().send();
    // The service hands out a token although no file was declared. It must neither start an upload
    // nor bring a file into the done text.
    client->answerMessage(true, "tok");
    ASSERT_TRUE(wc().showingDone());
    EXPECT_FALSE(has(doneText(), "file"));
}

TEST_F(FeedbackWindowTest, AFileNotSentIsSaidInTheInterfaceLanguage) {
    // The window was built while the language was English, so the done text has to be looked up
    // when it is shown and not when the window is made.
    AppSettings::shared().setLanguage("ru");
    wc().attach(file("shot.png", 100));
    typeMessage("с картинкой");
    wc().send();
    client->answerMessage(true); // no token: the service did not ask for the file
    ASSERT_TRUE(wc().showingDone());
    EXPECT_TRUE(has(doneText(), "\n\nФайл не отправлен, ушёл только текст."));
    EXPECT_EQ(L10n::t("fb.doneFileNotSent"), "Файл не отправлен, ушёл только текст.");
    AppSettings::shared().setLanguage("en");
    EXPECT_EQ(L10n::t("fb.doneFileNotSent"), "The file was not sent, only the text.");
}

// A send outlives its window: the outcome that came while the window was closed is what the window
// shows when it opens again, once.
TEST_F(FeedbackWindowTest, ASendRunningWhenTheWindowClosesShowsItsOutcomeWhenItOpensAgain) {
    struct Case {
        const char* name;
        bool ok;
        std::optional<std::string> token;
        std::optional<bool> upload; // answered while closed too
        bool done;
        std::string shown; // in the done text, or the status line
    };
    // The rows cover both ends of a send, with and without a file. "failed" stops at the message
    // and "the file failed" at the upload, and these two come back to the form instead of the done
    // view.
    const Case cases[] = {
        {"sent", true, std::nullopt, std::nullopt, true, "Thank you."},
        {"failed", false, std::nullopt, std::nullopt, false, "Network isn't answering. Email works:"},
        {"sent with its file", true, "tok", true, true, "The file made it too."},
        {"the file failed", true, "tok", false, false, "The text made it, the file didn't."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wc().show();
        if (c.token) wc().attach(file("shot.png", 100));
        typeMessage("sent while the window closes");
        wc().send();
        // Closing has to succeed while a request is still running.
        ASSERT_TRUE(wc().window()->performClose());
        ASSERT_FALSE(wc().window()->isVisible());
        client->answerMessage(c.ok, c.token);
        // The upload starts from the message's answer, so the whole exchange finishes while the
        // window is closed.
        if (c.upload) client->answerUpload(*c.upload);
        EXPECT_FALSE(wc().window()->isVisible()) << "the outcome waits for the user to open the window";

        wc().show();
        EXPECT_EQ(wc().showingDone(), c.done);
        EXPECT_TRUE(has(c.done ? doneText() : statusText(), c.shown));
        if (!c.done) {
            EXPECT_EQ(wc().textView->string(), "sent while the window closes");
            client->bodies.clear();
            // In the row whose file failed, removing the file turns the form into the done view,
            // which closeDone() then closes. That leaves the next row a fresh start.
            wc().removeAttachment();
            wc().closeDone();
            continue;
        }
        // Seen once: the window opened after that is the fresh form.
        wc().closeDone();
        wc().show();
        EXPECT_FALSE(wc().showingDone());
        EXPECT_EQ(wc().textView->string(), "");
    }
}

TEST_F(FeedbackWindowTest, TheStatusLineWrapsBesideOrAboveTheButtonsNeverUnderThem) {
    // The form's status texts, with the buttons each state shows.
    const fs::path shot = file("shot.png", 2048);
    struct Case {
        const char* name;
        // Brings a newly built form into the state to be measured. The functions capture by
        // reference, so they have to run inside this test.
        std::function<void()> reach;
    };
    const Case cases[] = {
        {"the file failed, retry shown",
         [&] {
             wc().attach(shot);
             typeMessage("with a picture");
             wc().send();
             client->answerMessage(true, "tok");
             client->answerUpload(false);
         }},
        {"a file over its limit", [&] { wc().attach(file("huge.png", 10'485'761)); }},
        {"the network failed, mail shown",
         [&] {
             typeMessage("something broke");
             wc().send();
             client->answerMessage(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new controller, so no text or button is carried over from the row
        // before. The client is shared, which works because every row answers the requests it
        // starts.
        controller = FeedbackWindowController::make([this] {
            FeedbackWindowController::Collaborators parts;
            parts.client = client;
            parts.now = [] { return std::chrono::system_clock::now(); };
            parts.reportFolder = [this] { return folder / "Downloads"; };
            return parts;
        }());
        wc().show();
        Scheduler::advance(0);
        c.reach();
        // The status text and the visible buttons have just changed, so the layout is run here to
        // bring the frames read below up to date.
        wc().window()->contentView()->layoutSubtree();
        const auto& status = *wc().status;
        const ui::Rect statusFrame = status.frame();
        // Every word is shown: the lines at the status's width are those of a label without a limit.
        ui::Label whole(status.text());
        // The comparison label has the same font and wrapping but no line limit. If the status cut
        // off a line or put in an ellipsis, the two lists would differ.
        whole.setFont(status.font());
        whole.setLineBreak(ui::LineBreak::wordWrapping);
        whole.setMaximumNumberOfLines(0);
        const auto lines = status.lines(statusFrame.width);
        EXPECT_EQ(lines, whole.lines(statusFrame.width));
        // The frame must be tall enough for the wrapped lines, with half a unit allowed for
        // rounding.
        EXPECT_GE(statusFrame.height, static_cast<double>(lines.size()) * status.font().lineHeight() - 0.5);
        std::string joined;
        // Wrapping swallows the space at each break, so the lines are joined with one space to get
        // the original text back.
        for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
        EXPECT_EQ(joined, status.text());
        EXPECT_LE(statusFrame.maxX(), status.superview()->bounds().width + 0.5);
        for (const auto& button : {wc().mailBtn, wc().retryBtn, wc().tgBtn, wc().sendBtn}) {
            // A hidden button may keep a frame that overlaps the text, which does no harm since it
            // is not drawn.
            if (button->isHidden()) continue;
            const ui::Rect f = button->frame();
            // One clear axis is enough: the button begins at or past the right edge of the text,
            // or its vertical range ends where that of the text begins.
            const bool apart = f.x >= statusFrame.maxX() || f.maxY() <= statusFrame.y;
            EXPECT_TRUE(apart) << button->title() << " lies over the status line";
        }
        // The window holds the whole form: nothing hangs out of its content.
        EXPECT_GE(wc().window()->contentView()->frame().height,
                  wc().window()->contentView()->heightForWidth(FeedbackWindowController::windowWidth) - 0.5);
    }
}

TEST_F(FeedbackWindowTest, AFileChosenWhileSendingIsNotTheOneDeclared) {
    typeMessage("first message");
    wc().send();
    // The message has already gone out without an attachment, so the token cannot refer to this
    // file. The order of send() and attach() is the point of the test.
    wc().attach(file("late.png", 100));
    client->answerMessage(true, "tok");
    EXPECT_TRUE(client->uploads.empty());
    EXPECT_TRUE(wc().showingDone());
}

// ---- Attachments

TEST_F(FeedbackWindowTest, RefusedFilesKeepTheEarlierOne) {
    wc().attach(file("good.jpeg", 500));
    struct Case {
        std::string name;
        std::size_t bytes;
        std::string status;
    };
    // The first row is one byte over 10 * 1024 * 1024 and gets the size message. An empty file
    // gets the type message even with an accepted extension, the same as the PDF.
    const Case cases[] = {
        {"huge.png", 10'485'761, "The file is over 10.0 MB. Trim or compress it."},
        {"empty.png", 0, "Only PNG, JPEG, MOV and MP4 will do."},
        {"doc.pdf", 10, "Only PNG, JPEG, MOV and MP4 will do."},
    };
    for (const auto& c : cases) {
        wc().attach(file(c.name, c.bytes));
        EXPECT_EQ(statusText(), c.status) << c.name;
        EXPECT_TRUE(wc().statusIsOrange());
        // Stops the test before the dereference below if a refusal has cleared the earlier file.
        ASSERT_TRUE(wc().attachment);
        EXPECT_EQ(wc().attachment->url.filename(), "good.jpeg");
        EXPECT_FALSE(wc().attachName->isHidden());
    }
    wc().removeAttachment();
    EXPECT_FALSE(wc().attachment);
    EXPECT_TRUE(wc().attachName->isHidden());
    EXPECT_TRUE(wc().attachRemove->isHidden());
    // In an ordinary form, removing the file just clears it. The done view follows a removal only
    // when the text has already been sent and its upload failed.
    EXPECT_FALSE(wc().showingDone());
}

TEST_F(FeedbackWindowTest, OpenPanelChoiceAttachesAndCancelChangesNothing) {
    const fs::path shot = file("panel.png", 300);
    // The answer has to be scripted before the panel opens. The chosen file is then attached when
    // the scheduler runs.
    ui::OpenPanel::scriptAnswer({shot});
    wc().chooseAttachment();
    Scheduler::advance(0);
    ASSERT_TRUE(wc().attachment);
    EXPECT_EQ(wc().attachment->url, shot);
    const auto& run = ui::OpenPanel::shown().back();
    EXPECT_EQ(run.allowedContentTypes.size(), 4u);
    EXPECT_EQ(run.message, L10n::t("fb.attachHint"));
    // nullopt plays the user cancelling, after which the earlier attachment must still be there.
    ui::OpenPanel::scriptAnswer({std::nullopt});
    wc().chooseAttachment();
    Scheduler::advance(0);
    EXPECT_EQ(wc().attachment->url, shot);
}

// ---- Showing again

TEST_F(FeedbackWindowTest, ReopeningKeepsAHalfWrittenFormAndResetsAfterDone) {
    typeMessage("half written");
    typeContact("@me");
    wc().diagCheck->setState(ui::ControlState::off);
    wc().attach(file("keep.png", 10));
    wc().window()->performClose();
    wc().show();
    EXPECT_EQ(wc().textView->string(), "half written");
    EXPECT_TRUE(wc().attachment);

    // The answer brings no token, so this send finishes without an upload even though a file is
    // attached.
    wc().send();
    client->answerMessage(true);
    ASSERT_TRUE(wc().showingDone());
    EXPECT_TRUE(has(outline(), "#done-close"));
    wc().closeDone();
    EXPECT_FALSE(wc().window()->isVisible());
    wc().show();
    EXPECT_FALSE(wc().showingDone());
    // After a finished send the message, its file and the status line start over, while the
    // contact and the diagnostics choice are kept for next time.
    EXPECT_EQ(wc().textView->string(), "");
    EXPECT_FALSE(wc().placeholder->isHidden());
    EXPECT_FALSE(wc().attachment);
    EXPECT_TRUE(wc().attachName->isHidden());
    EXPECT_EQ(wc().contact->stringValue(), "@me");
    EXPECT_EQ(wc().diagCheck->state(), ui::ControlState::off);
    EXPECT_TRUE(wc().sendBtn->isEnabled());
    EXPECT_EQ(statusText(), "");
}

TEST_F(FeedbackWindowTest, PlaceholderFollowsTheUntrimmedText) {
    EXPECT_FALSE(wc().placeholder->isHidden());
    // One space is enough to hide the placeholder, although send() trims a message of blanks down
    // to nothing.
    wc().textView->userType(" ");
    EXPECT_TRUE(wc().placeholder->isHidden());
    wc().textView->userReplaceText("");
    EXPECT_FALSE(wc().placeholder->isHidden());
}

TEST_F(FeedbackWindowTest, TheLogNeverHoldsTheMessageOrItsLength) {
    const std::string message = "my secret complaint about something";
    typeMessage(message);
    typeContact("me@example.org");
    wc().send();
    client->answerMessage(true);
    const std::string log = logText();
    EXPECT_TRUE(has(log, "feedback: отправлен (длина только — принцип №2)"));
    EXPECT_FALSE(has(log, message));
    EXPECT_FALSE(has(log, "me@example.org"));
    // This is a plain search for the digits of the length, here "35", anywhere in the log. show()
    // also logs the field frames, so another message has to have a length that those numbers do
    // not contain.
    EXPECT_FALSE(has(log, std::to_string(message.size())));
}

TEST_F(FeedbackWindowTest, ShowLogsTheFieldFrames) {
    // show() already ran in SetUp, so the lines are in the log before the test body begins.
    EXPECT_TRUE(has(logText(), "feedback: поле "));
    EXPECT_TRUE(has(logText(), ", контейнер "));
    EXPECT_TRUE(has(logText(), ", скролл "));
}

// ---- The messenger report

TEST_F(FeedbackWindowTest, MessengerReportGoesAndCancelLeavesOnlyTheFile) {
    typeMessage("report by file");
    wc().diagCheck->setState(ui::ControlState::off);
    // 1 is the index of the cancel button, as the alert's own check further down confirms.
    ui::Alert::scriptAnswers({1});
    // Taken after the window has logged its frames, so the comparison below sees just what the
    // cancelled report adds, which is nothing.
    const int logged = logCount("feedback:");
    wc().sendViaTelegram();
    EXPECT_EQ(statusText(), "Report saved to Downloads");
    EXPECT_EQ(logCount("feedback:"), logged);
    EXPECT_TRUE(platform::sim::Desktop::current().revealedFiles().empty());
    // The report is written before the question is asked, so cancelling still leaves the file in
    // the folder.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder / "Downloads")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Quorvel-"));
    EXPECT_TRUE(has(platform::system::readFile(files[0]).value_or(""), "report by file"));

    // 0 picks the other button, which shows the file and opens the bot's link.
    ui::Alert::scriptAnswers({0});
    wc().sendViaTelegram();
    EXPECT_EQ(statusText(), "File is in Downloads, drop it to the bot");
    const auto revealed = platform::sim::Desktop::current().revealedFiles();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_NE(revealed[0], files[0]); // the second report of the minute is a file of its own
    EXPECT_TRUE(has(platform::sim::Desktop::current().openedURLs().back(), "?start=report"));
    const auto& alert = ui::Alert::shown().back();
    EXPECT_EQ(alert.messageText, "The report is ready, one step left");
    EXPECT_EQ(alert.cancelButton(), 1); // Escape is "Not now"
    EXPECT_TRUE(has(alert.informativeText, revealed[0].filename().string()));
    // The alert names the file but not the path leading to it.
    EXPECT_FALSE(has(alert.informativeText, folder.string()));
    EXPECT_EQ(logCount("feedback: отчёт сохранён файлом для отправки ботом (длина только — принцип №2)"), 1);
    EXPECT_FALSE(wc().showingDone());
    // Saving a report does not count as a sent message, so the form stays open with its text.
    EXPECT_EQ(wc().textView->string(), "report by file");
}

TEST_F(FeedbackWindowTest, MessengerReportFailuresAndShortMessagesWriteNothing) {
    // Two characters fall under the same minimum as send(), and the check comes before anything is
    // written.
    typeMessage("no");
    wc().sendViaTelegram();
    EXPECT_EQ(statusText(), "Give me at least a couple of words )");
    EXPECT_TRUE(fs::is_empty(folder / "Downloads"));

    // With the folder gone the write fails, which also shows that the report code does not create
    // the folder itself.
    fs::remove_all(folder / "Downloads");
    typeMessage("cannot be written");
    wc().sendViaTelegram();
    EXPECT_EQ(statusText(), "Could not save the file");
    EXPECT_TRUE(wc().statusIsOrange());
    // The alert announces a finished report, so it must not appear when the write failed.
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_EQ(logCount("feedback: файл для Telegram не записался: "), 1);
}

} // namespace feedback_window_test
} // namespace quorvel::test
