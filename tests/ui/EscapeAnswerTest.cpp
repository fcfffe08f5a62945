// Escape on every confirmation the program builds, each opened through its own action and left
// waiting for a person, as the terminal front end leaves it: the answer Escape takes is never a
// destructive one, and nothing is deleted or changed; an alert whose buttons all destroy ignores it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictation/ModelDownloader.hpp"
#include "dictation/ModelPaths.hpp"
#include "history/HistoryGate.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/updater/SoftwareUpdate.hpp"
#include "platform/updater/StandardUpdater.hpp"
#include "settings/AppPaths.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace {
// Its own scope: the names below must not meet those of the next file of a unity batch.
namespace escape_answer {

namespace ui = platform::ui;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::foundation::Bundle;

constexpr const char* password = "ёлка-42";

// A person at the keyboard: each alert that waits for them, modal or a sheet on a window, gets the
// next answer given (a button, from 0), else Escape; what each alert was and what Escape would take
// is noted.
class Person {
  public:
    // The timer looks for a waiting alert every 0.05 seconds. It has to fire while a modal alert
    // is still blocking its caller, since code that opens such an alert gets no further until
    // act() has answered it.
    explicit Person(std::vector<int> answers) : answers_(std::move(answers)) {
        timer_ = platform::dispatch::Timer::scheduled(
            0.05, true, [this](platform::dispatch::Timer&) { act(); },
            platform::dispatch::TimerModes::common);
    }
    // The callback holds a bare this, so the timer must stop before the object goes.
    ~Person() { timer_->invalidate(); }

    struct Met {
        std::string message;
        std::optional<int> escape; // the button Escape takes, none when it takes none
        bool escaped = false;      // answered with Escape, not a given button
        bool destructive = false;  // the button Escape takes is destructive
    };
    // In the order met, which the test compares index by index with the messages it expects.
    std::vector<Met> met;

  private:
    static ui::KeyEvent escapeKey() { return {platform::events::Keys::escape, "\x1b", 0, false}; }
    // Call it before an answer is taken from the list: escaped is read from whether the list is
    // empty at this moment. With one answer left the alert is noted as answered by a button, and
    // the next one as escaped.
    Met note(const ui::Alert& alert) {
        Met m{alert.messageText, alert.cancelButton(), answers_.empty(), false};
        // Without a button for Escape there is no index to ask about and destructive stays false,
        // so a false here means something only when escape is set.
        if (m.escape) m.destructive = alert.isDestructive(static_cast<std::size_t>(*m.escape));
        return m;
    }
    // Deals with one alert per tick, a modal one before any sheet. An alert opened by the answer
    // is met on a later tick and gets its own note.
    void act() {
        if (const auto* keys = ui::Alert::waitingModal()) {
            // Noted before it is answered, while the alert is still there to be read.
            met.push_back(note(keys->alert()));
            if (answers_.empty()) {
                // One the key cannot answer is answered with its last button, so the test goes on.
                if (!ui::Alert::modalKey(escapeKey()))
                    ui::Alert::answerModal(static_cast<int>(keys->alert().buttons().size()) - 1);
            } else {
                ui::Alert::answerModal(answers_.front());
                answers_.erase(answers_.begin());
            }
            return;
        }
        for (const auto& window : ui::AppWindow::visibleWindows()) {
            // A sheet with neither a selection nor a field is not taken as waiting for a person,
            // so it is neither noted nor answered.
            if (!window->attachedSheet() || (!window->sheetSelection() && !window->sheetField())) continue;
            met.push_back(note(*window->attachedSheet()));
            if (answers_.empty()) {
                window->keyDown(escapeKey());
            } else {
                window->answerSheet(answers_.front());
                answers_.erase(answers_.begin());
            }
            return;
        }
    }
    std::vector<int> answers_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
};

// Notes nothing but whether a download was asked for.
struct UpdateWatch : platform::updater::UpdaterDelegate {
    // Runs on across the cases of a test, which works because each of them expects it to be zero.
    int downloads = 0;
    void willDownloadUpdate(platform::updater::Updater&, const platform::updater::AppcastItem&) override {
        ++downloads;
    }
};

class EscapeAnswerTest : public VoiceHistoryFixture {
  public:
    // English is set because several expected messages are written out in English. Alerts are then
    // told to wait for the user, which leaves them open for Person to find.
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        settings().setLanguage("en");
        ui::Alert::reset();
        ui::Alert::setAlertsWaitForUser(true);
    }
    // Also called in the middle of a test, between cases, so it must leave the fixture fit for
    // another SetUp. The controllers, window and views go before the base fixture is torn down.
    void TearDown() override {
        updater.reset();
        historyWindow.reset();
        holder.reset();
        window.reset();
        page.reset();
        // With an error code remove_all does not throw on a file system error, and a folder that
        // was never made, as the feed's in most cases, is no error at all.
        std::error_code ignored;
        fs::remove_all(AppPaths::modelsDirectory(), ignored);
        fs::remove_all(feedFolder(), ignored);
        VoiceHistoryFixture::TearDown();
    }

    // The voice page's history card and models group on a page column in a window on screen, so
    // that its questions come as sheets.
    void openVoicePage() {
        page = DetailVC::make(600, true);
        auto group = page->voiceModelsGroup();
        group.push_back(page->voiceHistoryCard());
        holder = page->vstack(group);
        page->view()->setFrame({0, 0, 648, 1400});
        // The column's height follows from its content at 600 points wide, so it is asked for
        // after the stack has been filled.
        holder->setFrame({0, 0, 600, holder->heightForWidth(600)});
        page->view()->addSubview(holder);
        holder->layoutSubtree();
        window = ui::AppWindow::make({100, 100, 648, 900}, ui::StyleMask::titled | ui::StyleMask::closable);
        window->setContentView(page->view());
        // Person looks for sheets among the visible windows, so a window never ordered front would
        // leave its question unanswered.
        window->orderFrontRegardless();
    }
    // Searches the column built by openVoicePage, which must have run before. A missing control
    // throws, since a reference cannot be empty, and the message names the id that was not found.
    template <class T> T& on(const std::string& id) {
        auto* view = findView(*holder, id);
        auto* found = view ? firstOf<T>(*view) : nullptr;
        if (!found) throw std::runtime_error("no such control: " + id);
        return *found;
    }

    // Dictations now, each with a clip, and clipboard entries.
    static void entries(int dictations, int copies = 0) {
        auto& history = VoiceHistory::shared();
        for (int i = 0; i < dictations; ++i) {
            const std::string id = "0A1B2C3D-0000-4000-8000-00000000000" + std::to_string(i);
            writeClip(id);
            history.add("dictation " + std::to_string(i), id, Bytes{1, 15, 7});
        }
        for (int i = 0; i < copies; ++i) history.addClipboard("copied " + std::to_string(i), std::nullopt);
    }
    static std::size_t entryCount() { return VoiceHistory::shared().all().size(); }

    // The shortcut slots as the presets' tests keep them: the switch ⌥⇧, dictation right ⌥.
    void shortcutsApart() {
        // The switch slot is a combination of modifiers with no key, hence the key code -1;
        // dictation is a single modifier key. As they differ, the warning a case meets comes from
        // what that case changes.
        settings().setHotkeyMode("combo");
        settings().setHotkeyKeyCode(-1);
        settings().setHotkeyModifiers(0xA0000);
        settings().setVoiceEnabled(true);
        settings().setVoiceHotkeyMode("modkey");
        settings().setVoiceHotkeyKeyCode(61);
        settings().setVoiceHotkeyModifiers(0x80000);
        settings().setInstantSwitchEnabled(false);
    }

    static fs::path feedFolder() { return platform::foundation::FileLocations::temporary() / "escape-feed"; }
    // A user's check against a feed file holding these items.
    void checkForUpdates(const std::string& items) {
        const fs::path feed = feedFolder() / "feed.xml";
        fs::create_directories(feed.parent_path());
        std::ofstream(feed) << "<feed>" << items << "</feed>";
        auto& bundle = Bundle::main();
        bundle.setBundleIdentifier(std::string("ru.quorvel.app"));
        bundle.setInfoString("CFBundleVersion", "800");
        bundle.setInfoString("CFBundleShortVersionString", "8.0");
        bundle.setInfoString("SUFeedURL", platform::foundation::URL::fileURL(feed).absoluteString());
        updater = std::make_unique<platform::updater::StandardUpdaterController>(&updateWatch);
        // With automatic downloads off, a download counted by updateWatch would have to come from
        // the answer to the alert.
        updater->updater().setAutomaticallyDownloadsUpdates(false);
        updater->checkForUpdates();
    }
    // Version 900 is above the 800 given to the bundle, so the item counts as an update. Its
    // archive does not need to exist, because no case goes on to download it; the checksum merely
    // has the 64 hex digits of a SHA-256.
    static std::string newerItem() {
        return "<item version=\"900\" displayVersion=\"9.0\" url=\"file:///nowhere/9.0.tar.gz\" length=\"10\" "
               "sha256=\"" +
               std::string(64, 'a') + "\"/>";
    }

    std::shared_ptr<DetailVC> page;
    std::shared_ptr<ui::View> holder;
    std::shared_ptr<ui::AppWindow> window;
    std::shared_ptr<VoiceHistoryWindowController> historyWindow;
    std::unique_ptr<platform::updater::StandardUpdaterController> updater;
    // The updater is given its address, so TearDown drops the updater while this is still alive.
    UpdateWatch updateWatch;
};

TEST_F(EscapeAnswerTest, EscapeOnEveryConfirmationKeepsWhatItAsksAbout) {
    using Self = EscapeAnswerTest;
    // For each case arrange sets up the data, ask opens the question, and kept checks that what
    // was asked about is still there once Person has left.
    struct Case {
        const char* what;
        std::function<void(Self&)> arrange;
        std::function<void(Self&)> ask; // the program's own action
        std::vector<std::string> asked; // the alerts met, in order (a part of each message)
        std::function<void(Self&)> kept;
        std::vector<int> answers = {}; // given before Escape takes over
    };
    const Case cases[] = {
        {"the voice page: clear the whole history",
         [](Self& t) {
             entries(2);
             t.openVoicePage();
         },
         [](Self& t) { t.on<ui::Button>("voice.histClear").performClick(); },
         {L10n::t("voice.histClear.title")},
         [](Self&) {
             EXPECT_EQ(entryCount(), 2u);
             EXPECT_EQ(clipIds().size(), 2u);
         }},
        {"the voice page: audio off deletes every clip",
         [](Self& t) {
             entries(2);
             AppSettings::shared().setVoiceSaveAudio(true);
             t.openVoicePage();
         },
         [](Self& t) { t.on<ui::Switch>("voice.saveAudio").userToggle(); },
         {L10n::t("voice.audioOff.title")},
         [](Self& t) {
             EXPECT_TRUE(AppSettings::shared().voiceSaveAudio());
             // userToggle flipped the switch before the question came, so Escape must turn it back
             // on as well as keep the setting.
             EXPECT_TRUE(t.on<ui::Switch>("voice.saveAudio").isOn());
             EXPECT_EQ(clipIds().size(), 2u);
         }},
        {"the voice page: a shorter retention deletes the older entries",
         [](Self& t) {
             AppSettings::shared().setVoiceHistoryMinutes(60);
             entries(3);
             // Makes the three entries 40 minutes old: inside the 60 minutes kept so far but
             // outside the 30 chosen next, so the question counts all three.
             Scheduler::advance(40 * 60);
             t.openVoicePage();
         },
         [](Self& t) { t.on<ui::PopUpButton>("voice.retention").userSelectItem("30 minutes"); },
         {"Entries older than the new period: 3"},
         [](Self&) {
             EXPECT_EQ(AppSettings::shared().voiceHistoryMinutes(), 60);
             EXPECT_EQ(entryCount(), 3u);
         }},
        {"the general page: clipboard history off deletes its entries",
         [](Self& t) {
             AppSettings::shared().setClipboardHistoryEnabled(true);
             // One dictation beside two clipboard entries: the message must say 2, which shows
             // that the dictation is not counted.
             entries(1, 2);
             t.openVoicePage();
         },
         [](Self& t) {
             // A switch of its own, already off, stands for the one on the general page, which
             // openVoicePage does not build.
             auto toggle = std::make_shared<ui::Switch>(false);
             t.page->toggleClipboardHistory(*toggle);
         },
         {"Clipboard entries in history: 2"},
         [](Self&) { EXPECT_EQ(VoiceHistory::shared().clipboardCount(), 2); }},
        {"a model's delete question",
         [](Self& t) {
             // These four bytes are enough for the model to count as installed, which the kept
             // step relies on.
             std::ofstream(*ModelPaths::modelPath("small"), std::ios::binary) << "ggml";
             t.openVoicePage();
         },
         [](Self& t) { t.on<ui::Button>("voice.delete.small").performClick(); },
         {"Delete the Whisper Small model?"},
         [](Self&) {
             // Runs pending work first, so a deletion merely put off would be seen here.
             Scheduler::runUntilIdle();
             EXPECT_TRUE(ModelDownloader::shared().isInstalled("small"));
         }},
        {"the history window: clear all",
         [](Self& t) {
             entries(2);
             t.historyWindow = VoiceHistoryWindowController::make();
             t.historyWindow->show();
             Scheduler::advance(0.1);
         },
         [](Self& t) { t.historyWindow->clearAll(); },
         {L10n::t("hist.clearConfirm")},
         [](Self&) { EXPECT_EQ(entryCount(), 2u); }},
        {"the unlock dialog",
         [](Self&) {
             entries(1);
             ASSERT_TRUE(HistoryGate::setPassword(password));
         },
         [](Self&) {
             std::optional<bool> opened;
             HistoryGate::promptUnlock([&](bool ok) { opened = ok; });
             // Checked straight after the call, so the prompt must have waited for its answer and
             // reported a refusal. An empty value would mean that the callback never ran.
             EXPECT_EQ(opened, false);
         },
         {L10n::t("hist.lock.title")},
         [](Self&) {
             EXPECT_TRUE(HistoryGate::enabled());
             EXPECT_EQ(entryCount(), 1u);
         }},
        {"the forgotten password's wipe, then the unlock dialog again",
         [](Self&) {
             entries(1);
             ASSERT_TRUE(HistoryGate::setPassword(password));
         },
         [](Self&) {
             std::optional<bool> opened;
             // Button 2 on the first unlock dialog, the one answer given, opens the question about
             // the wipe. Escape there returns to the unlock dialog, and Escape again closes it
             // with false: three alerts met, the last two escaped.
             HistoryGate::promptUnlock([&](bool ok) { opened = ok; });
             EXPECT_EQ(opened, false);
         },
         {L10n::t("hist.lock.title"), L10n::t("hist.lock.forgot.title"), L10n::t("hist.lock.title")},
         [](Self&) {
             EXPECT_TRUE(HistoryGate::enabled());
             EXPECT_EQ(entryCount(), 1u);
         },
         {2}},
        {"the Globe key for the switch shortcut",
         [](Self& t) { t.shortcutsApart(); },
         [](Self&) {
             HotkeyControl picker;
             // Choosing the item raises the warning; after Escape the mode and modifiers must
             // still be those from shortcutsApart.
             picker.pop->userSelectItem("\U0001f310  Globe / Fn");
         },
         {L10n::t("is.warn.title")},
         [](Self&) {
             EXPECT_EQ(AppSettings::shared().hotkeyMode(), "combo");
             EXPECT_EQ(AppSettings::shared().hotkeyModifiers(), 0xA0000u);
         }},
        {"a shortcut another slot holds",
         [](Self& t) {
             t.shortcutsApart();
             // Gives dictation the Control+Option combination that the picker is about to choose
             // for the switch, so the two slots collide.
             AppSettings::shared().setVoiceHotkeyMode("combo");
             AppSettings::shared().setVoiceHotkeyKeyCode(-1);
             AppSettings::shared().setVoiceHotkeyModifiers(0xC0000);
         },
         [](Self&) {
             HotkeyControl picker;
             picker.pop->userSelectItem("\u2303\u2325  Control+Option");
         },
         {L10n::t("is.busy.title")},
         [](Self&) { EXPECT_EQ(AppSettings::shared().hotkeyModifiers(), 0xA0000u); }},
        {"a newer version found",
         [](Self&) {},
         [](Self& t) {
             t.checkForUpdates(newerItem());
             // Lets the check finish and its alert come up while Person is there to answer it.
             Scheduler::runUntilIdle();
         },
         {"9.0"},
         [](Self& t) { EXPECT_EQ(t.updateWatch.downloads, 0) << "Escape puts it off"; }},
        {"no newer version",
         [](Self&) {},
         [](Self& t) {
             t.checkForUpdates("");
             Scheduler::runUntilIdle();
         },
         {""},
         [](Self& t) { EXPECT_EQ(t.updateWatch.downloads, 0); }},
        {"a check that failed",
         [](Self&) {},
         [](Self& t) {
             // Not a feed the updater can read, so the check ends in an error alert.
             t.checkForUpdates("<oops/>");
             Scheduler::runUntilIdle();
         },
         {""},
         [](Self& t) { EXPECT_EQ(t.updateWatch.downloads, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every case from a fresh fixture. The framework has already called SetUp and will
        // call TearDown at the end, so this order keeps the calls in pairs.
        TearDown();
        SetUp();
        c.arrange(*this);
        {
            // Must exist before the action, as a modal question would otherwise block with nobody
            // to answer. The inner scope ends it before the kept step.
            Person person(c.answers);
            c.ask(*this);
            // A sheet does not hold up its caller, so time has to pass for the timer: one second
            // is 20 ticks, room for several alerts in a row.
            Scheduler::advance(1);
            // Stops the test on a missing or an extra alert, and keeps the loop below within both
            // lists.
            ASSERT_EQ(person.met.size(), c.asked.size());
            for (std::size_t i = 0; i < c.asked.size(); ++i) {
                EXPECT_NE(person.met[i].message.find(c.asked[i]), std::string::npos) << person.met[i].message;
                // The button given on purpose may be one that Escape would never take, so the
                // checks below are for escaped alerts.
                if (!person.met[i].escaped) continue;
                // Comes before the destructive check, which would also pass for an alert that
                // Escape cannot answer.
                EXPECT_TRUE(person.met[i].escape) << person.met[i].message;
                EXPECT_FALSE(person.met[i].destructive) << person.met[i].message;
            }
        }
        c.kept(*this);
        // An alert still open here would carry over into the next case.
        EXPECT_EQ(ui::Alert::waitingModal(), nullptr);
    }
}

// The program's Cancel, in each interface language, is the one the system gives Escape.
TEST_F(EscapeAnswerTest, TheCancelOfEveryInterfaceLanguageIsTheSystemsCancel) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        settings().setLanguage(language);
        EXPECT_TRUE(ui::Alert::isCancelTitle(L10n::t("common.cancel")));
        // The delete title shows that isCancelTitle does not simply accept whatever it is given.
        EXPECT_FALSE(ui::Alert::isCancelTitle(L10n::t("voice.delete")));
    }
}

TEST_F(EscapeAnswerTest, AnAlertWhoseButtonsAllDestroyIgnoresEscapeAndWaits) {
    ui::Alert alert;
    alert.messageText = "Erase?";
    alert.addButton("Erase", true);
    alert.addButton("Erase and forget", true);
    // Starts with the wrong values, so the checks at the end fail if the delayed block never ran.
    bool escapeTaken = true;
    std::string stillWaiting;
    // Queued before runModal, which does not return until the alert is answered; the block runs
    // during that wait.
    platform::dispatch::Queue::main().asyncAfter(0.5, [&] {
        escapeTaken = ui::Alert::modalKey({platform::events::Keys::escape, "\x1b", 0, false});
        if (const auto* keys = ui::Alert::waitingModal()) stillWaiting = keys->alert().messageText;
        // Ends the wait. Return takes the first button even though it destroys, so the result
        // tells which key gave the answer.
        ui::Alert::modalKey({platform::events::Keys::returnKey, "\r", 0, false});
    });
    EXPECT_EQ(alert.runModal(), ui::Alert::firstButtonReturn) << "only Return answered it";
    EXPECT_FALSE(escapeTaken);
    EXPECT_EQ(stillWaiting, "Erase?");
}

} // namespace escape_answer
} // namespace
} // namespace quorvel::test
