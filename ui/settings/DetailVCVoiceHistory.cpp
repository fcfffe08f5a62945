// The voice page's history card (keeping history, its password, retention, the audio of dictations,
// the paste-last shortcut, opening and clearing the history) and the history controls of other
// pages: clipboard history and the first-run tour. Whatever deletes entries or clips asks first.

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/ClipboardWatcher.hpp"
#include "history/HistoryGate.hpp"
#include "history/HistoryPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/View.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The control an action got by reference, held weakly for an answer that comes later: the page
// may be rebuilt meanwhile. None outside a superview.
template <class T> std::weak_ptr<T> historyHeldControl(T& control) {
    // An action receives a bare reference, while the parent view holds its controls by shared
    // pointer. The walk finds that pointer by address, so the cast back to T is exact, and the
    // weak pointer made from it expires once the last owner lets go.
    if (auto* parent = control.superview())
        for (const auto& sub : parent->subviews())
            if (sub.get() == &control) return std::static_pointer_cast<T>(sub);
    return {};
}

// A retention item's minutes: the exact value it carries, else its tag.
std::int64_t historyItemMinutes(const ui::PopUpItem& item) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so items
    // must be added with exactly std::int64_t, as fillRetention does. The tag is the weaker
    // source, being capped by historyTag.
    if (const auto* minutes = std::any_cast<std::int64_t>(&item.representedObject)) return *minutes;
    return item.tag;
}

int historyTag(std::int64_t minutes) {
    constexpr auto most = static_cast<std::int64_t>(std::numeric_limits<int>::max());
    return static_cast<int>(minutes > most ? most : minutes);
}

// A confirmation before something is deleted: the keeping answer first, the deleting one second.
ui::Alert historyConfirmation(std::string message, const char* msgKey, const char* keepKey,
                              const char* deleteKey) {
    // The order of the two buttons is a contract with historyAsk, which takes the second one as
    // consent to delete. Swapping them would turn a wish to keep into a deletion.
    ui::Alert alert;
    alert.messageText = std::move(message);
    alert.informativeText = L10n::t(msgKey);
    alert.addButton(L10n::t(keepKey));
    alert.addButton(L10n::t(deleteKey), true);
    return alert;
}

// Runs the confirmation as a sheet on the page's window, modally without one; `answered` learns
// whether the deleting answer was given, and only while the page lives.
void historyAsk(DetailVC& page, const ui::Alert& alert, std::function<void(DetailVC&, bool)> answered) {
    std::shared_ptr<ui::AppWindow> window;
    if (page.isViewLoaded())
        if (auto* own = page.view()->window()) window = own->weak_from_this().lock();
    alert.beginSheetModal(window,
                          [weak = page.weak_from_this(), answered = std::move(answered)](int response) {
                              QV_ASSERT_MAIN();
                              // Buttons count from firstButtonReturn, so plus one is the second
                              // button of historyConfirmation. Every other response is passed on
                              // as false, which callers treat as a refusal.
                              if (auto self = weak.lock())
                                  answered(*self, response == ui::Alert::firstButtonReturn + 1);
                          });
}

// With the history password on, nothing is deleted before it is given.
bool historyUnlockedForDeleting() {
    // The answer is read as soon as the call returns, so this relies on promptUnlock calling back
    // before that. If no answer comes, the value stays false and the caller deletes nothing.
    bool unlocked = false;
    HistoryGate::promptUnlock([&unlocked](bool ok) { unlocked = ok; });
    return unlocked;
}

// Callers switch the saving of audio off before this. The size is taken first because it cannot be
// measured after the deletion, playback is stopped before the clips go, and the history entries
// are told last.
void historyForgetAudio() {
    const std::uint64_t bytes = VoiceClips::totalBytes();
    if (const auto& stopAll = UiServices::shared().stopAllClips) stopAll();
    VoiceClips::deleteAll();
    VoiceHistory::shared().forgetAudio();
    if (bytes >= 1) qvLog("аудио диктовки: выключено, удалено {}", VoiceClips::humanSize(bytes));
}

// Made on first use and kept, so a second show brings back the same window.
template <class Window>
void historyShowWindow(std::unique_ptr<Window>& kept, const std::function<std::unique_ptr<Window>()>& make) {
    if (!kept && make) kept = make();
    if (kept) kept->show();
}

} // namespace

std::shared_ptr<ui::View> DetailVC::voiceHistoryCard() {
    QV_ASSERT_MAIN();
    auto row = [&](const std::string& key, const char* subtitleKey, const char* helpKey,
                   std::shared_ptr<ui::View> control) {
        return settingRow(
            L10n::t(key), subtitleKey ? std::optional<std::string>(L10n::t(subtitleKey)) : std::nullopt,
            std::move(control), helpKey ? std::optional<std::string>(L10n::t(helpKey)) : std::nullopt,
            std::string(key), false);
    };
    auto toggle = [&](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, sends(action));
    };

    auto retention = std::make_shared<ui::PopUpButton>();
    fillRetention(*retention);
    retention->setAction(sends(&DetailVC::retentionChanged));
    retention->setContentHuggingPriority(1000, ui::Axis::horizontal);
    retention->setCompressionResistancePriority(1000, ui::Axis::horizontal);

    // Read once, so the switch and the extra row below it agree. The shortcut pop-up belongs to
    // the card just when pasting was on at build time; turning it on shows the pop-up with the
    // next build.
    const bool pasteOn = settings.pasteDictationEnabled();
    std::vector<std::shared_ptr<ui::View>> rows{
        row("voice.history", "voice.historySub", nullptr,
            toggle(settings.voiceHistoryEnabled(), &DetailVC::toggleVoiceHistory)),
        row("hist.lock.toggle", "hist.lock.toggleSub", "hist.lockHelp",
            toggle(HistoryGate::enabled(), &DetailVC::toggleHistoryLock)),
        row("voice.retention", "voice.retentionSub", "voice.retentionHelp", retention),
        row("voice.saveAudio", "voice.saveAudioSub", "voice.saveAudioHelp",
            toggle(settings.voiceSaveAudio(), &DetailVC::toggleSaveAudio)),
        row("voice.pasteLast", "voice.pasteLastSub", "voice.pasteLastHelp",
            toggle(pasteOn, &DetailVC::togglePasteDictation))};
    if (pasteOn) rows.push_back(row("voice.pasteLastAssign", nullptr, nullptr, pasteDictationPopup()));
    rows.push_back(buttonRow({pushButton("voice.showHistory", &DetailVC::showVoiceHistory),
                              pushButton("voice.histClear", &DetailVC::clearVoiceHistory)}));
    return card(rows, 0);
}

void DetailVC::fillRetention(ui::PopUpButton& popUp) {
    QV_ASSERT_MAIN();
    const std::int64_t current = settings.voiceHistoryMinutes();
    popUp.removeAllItems();
    for (std::int64_t minutes : HistoryPolicy::retentionMenu(current))
        popUp.addItem(L10n::retentionTitle(minutes), historyTag(minutes), minutes);
    // The lookup goes by the exact value and not by tag, since two very long periods could share
    // the capped tag. As the value comes from the settings, a refill also undoes a choice that was
    // refused.
    popUp.selectItem(popUp.indexOfItemWithRepresentedObject(current));
}

void DetailVC::toggleVoiceHistory(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    settings.setVoiceHistoryEnabled(sender.isOn());
    ClipboardWatcher::shared().apply();
}

void DetailVC::toggleHistoryLock(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    // The dialogs run modally, and the page may be rebuilt under them: the switch is held weakly.
    auto held = historyHeldControl(sender);
    // The switch has already moved when this runs, so each callback sets it to what really
    // happened: a password that was not set turns it back off, and one that was not removed turns
    // it back on.
    if (sender.isOn())
        HistoryGate::promptSetPassword([held](bool set) {
            if (auto control = held.lock()) control->setOn(set);
        });
    else
        HistoryGate::promptDisable([held](bool removed) {
            if (auto control = held.lock()) control->setOn(!removed);
        });
}

void DetailVC::retentionChanged(ui::PopUpButton& sender) {
    QV_ASSERT_MAIN();
    const ui::PopUpItem* item = sender.selectedItem();
    if (!item) return;
    const std::int64_t next = historyItemMinutes(*item);
    const std::int64_t old = settings.voiceHistoryMinutes();
    // The number is captured by value, as this may run after the method has returned. The setting
    // goes first, then the history is trimmed to it, then the pop-up is refilled. A null pop-up
    // skips just the refill.
    auto apply = [next](DetailVC& self, ui::PopUpButton* popUp) {
        self.settings.setVoiceHistoryMinutes(next);
        VoiceHistory::shared().applyRetention();
        if (popUp) self.fillRetention(*popUp);
    };
    // A stored 0 counts as longer than any positive period. Going from 0 or 1440 to 60 shortens;
    // going from 60 to 1440 or to 0 does not, and then no entries are counted and no question is
    // asked.
    const bool shortens = next >= 1 && (old == 0 || old > next);
    const std::int64_t older = shortens ? VoiceHistory::shared().countOlder(next) : 0;
    if (older == 0) {
        apply(*this, &sender);
        return;
    }
    auto alert = historyConfirmation(L10n::tf("voice.retShrink.title", {older}), "voice.retShrink.msg",
                                     "voice.retShrink.keep", "voice.retShrink.delete");
    // The pop-up already shows the new choice while the question is open, but nothing is stored
    // yet, so a refill is enough to refuse it. If the pop-up is gone, agreeing still applies the
    // period.
    historyAsk(*this, alert, [popUp = historyHeldControl(sender), apply](DetailVC& self, bool shorten) {
        auto control = popUp.lock();
        if (shorten)
            apply(self, control.get());
        else if (control)
            self.fillRetention(*control);
    });
}

void DetailVC::toggleSaveAudio(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    // Turning it on, or off with a total clip size of zero, loses nothing and skips the question.
    // The off case still calls historyForgetAudio, so playback is stopped and the entries are told
    // as well.
    if (sender.isOn() || VoiceClips::totalBytes() == 0) {
        settings.setVoiceSaveAudio(sender.isOn());
        if (!sender.isOn()) historyForgetAudio();
        return;
    }
    // The clips go for good: the setting changes only once that is confirmed.
    auto alert = historyConfirmation(L10n::t("voice.audioOff.title"), "voice.audioOff.msg",
                                     "voice.audioOff.keep", "voice.audioOff.delete");
    historyAsk(*this, alert, [control = historyHeldControl(sender)](DetailVC& self, bool drop) {
        // The password prompt follows the confirmation, so someone who chose to keep the clips
        // does not see it. A refusal at either step falls through to the last line, which sets the
        // switch back to the stored setting.
        if (drop && historyUnlockedForDeleting()) {
            self.settings.setVoiceSaveAudio(false);
            historyForgetAudio();
            return;
        }
        if (auto audio = control.lock()) audio->setOn(self.settings.voiceSaveAudio());
    });
}

void DetailVC::showVoiceHistory() {
    QV_ASSERT_MAIN();
    // The maker is tried again until it gives a window, and the callback is attached once, at
    // creation. It captures nothing and looks up the settings window when used, so it does not
    // depend on this page.
    if (!historyWC && UiServices::shared().makeHistoryWindow) {
        historyWC = UiServices::shared().makeHistoryWindow();
        // Its settings icon opens this window's voice page, as the shell's history window does.
        if (historyWC)
            historyWC->onOpenVoiceSettings = [] {
                if (auto window = SettingsWindowController::current()) window->show(SettingsSection::voice);
            };
    }
    if (historyWC) historyWC->show();
}

void DetailVC::clearVoiceHistory() {
    QV_ASSERT_MAIN();
    auto alert = historyConfirmation(L10n::t("voice.histClear.title"), "voice.histClear.msg",
                                     "voice.histClear.keep", "voice.histClear.delete");
    historyAsk(*this, alert, [](DetailVC&, bool clear) {
        if (clear && historyUnlockedForDeleting()) VoiceHistory::shared().clear();
    });
}

void DetailVC::toggleClipboardHistory(ui::Switch& sender) {
    QV_ASSERT_MAIN();
    const bool on = sender.isOn();
    // The setting is off and the watcher told before the question is asked, so either answer
    // leaves clipboard history off. The question decides just about the entries already collected.
    settings.setClipboardHistoryEnabled(on);
    ClipboardWatcher::shared().apply();
    if (on) return;
    const std::int64_t count = VoiceHistory::shared().clipboardCount();
    if (count < 1) return;
    auto alert = historyConfirmation(L10n::tf("gen.clipOff.title", {count}), "gen.clipOff.msg",
                                     "gen.clipOff.keep", "gen.clipOff.delete");
    historyAsk(*this, alert, [](DetailVC&, bool remove) {
        if (remove) VoiceHistory::shared().removeClipboardEntries();
    });
}

void DetailVC::showWelcomeTour() {
    QV_ASSERT_MAIN();
    historyShowWindow(welcomeTourWC, UiServices::shared().makeWelcomeWindow);
}

} // namespace quorvel
