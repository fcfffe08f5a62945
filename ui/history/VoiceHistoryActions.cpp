// The history window's card actions that stay inside the program: copy, delete, and clearing the
// whole history after a confirmation.

#include <memory>

#include "dictation/VoiceIndicator.hpp"
#include "history/VoiceHistory.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "settings/L10n.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {
// In seconds, the unit the delayed call in showCheckmark takes.
constexpr double historyCheckmarkSeconds = 1.0;
} // namespace

// Maps a card button's tag to its entry by index: with three entries, tags 0 to 2 give one, while
// -1 and 3 give null. The pointer leads into `all`, so it must not be kept past a change to that
// vector.
const HistoryEntry* VoiceHistoryWindowController::entryOfTag(int tag) const {
    if (tag < 0 || static_cast<std::size_t>(tag) >= all.size()) return nullptr;
    return &all[static_cast<std::size_t>(tag)];
}

void VoiceHistoryWindowController::showCheckmark(const std::shared_ptr<ui::Button>& button) {
    // Read before the checkmark goes in, since the delayed block puts this image back.
    auto previous = button->image();
    button->setImage(ui::Image::systemSymbol("checkmark"));
    button->setContentTintColor(DS::coral);
    // The card may be rebuilt meanwhile: the button is held weakly.
    std::weak_ptr<ui::Button> weak = button;
    platform::dispatch::Queue::main().asyncAfter(historyCheckmarkSeconds, [weak, previous] {
        auto shown = weak.lock();
        if (!shown) return;
        // The image returns to what it was, but the tint goes to a fixed secondary label colour,
        // not to one remembered from before.
        shown->setImage(previous);
        shown->setContentTintColor(ui::Color::secondaryLabel());
    });
}

void VoiceHistoryWindowController::copyEntry(const std::shared_ptr<ui::Button>& sender) {
    QV_ASSERT_MAIN();
    const HistoryEntry* entry = entryOfTag(sender->tag());
    if (!entry) return;
    auto& pasteboard = ui::Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.setString(entry->text);
    // Not a copy of the user's: the clipboard history leaves it out.
    qvNoteOurs();
    showCheckmark(sender);
}

void VoiceHistoryWindowController::deleteEntry(const std::shared_ptr<ui::Button>& sender) {
    QV_ASSERT_MAIN();
    const HistoryEntry* entry = entryOfTag(sender->tag());
    if (!entry) return;
    // A copy, because the entry pointer leads into `all`: should the removal cause that list to be
    // refilled, the date and text passed here stay valid.
    const HistoryEntry victim = *entry;
    VoiceHistory::shared().remove(victim.date, victim.text);
}

void VoiceHistoryWindowController::clearAll() {
    QV_ASSERT_MAIN();
    ui::Alert alert;
    alert.alertStyle = ui::AlertStyle::warning;
    alert.messageText = L10n::t("hist.clearConfirm");
    alert.informativeText = L10n::t("hist.clearConfirmBody");
    alert.addButton(L10n::t("hist.clearConfirmYes"), true);
    alert.addButton(L10n::t("hist.clearConfirmNo"));
    // One handler serves both ways of asking. Only the first button added counts as consent, so
    // the order of the addButton calls matters. If the controller is gone by then, nothing is
    // cleared, even on a yes.
    auto answered = [weak = weakSelf()](int response) {
        auto self = weak.lock();
        if (!self || response != ui::Alert::firstButtonReturn) return;
        VoiceHistory::shared().clear();
        self->reload();
    };
    if (auto win = window(); win && win->isVisible()) {
        alert.beginSheetModal(win, answered);
        // The sheet answers later through the handler; going on would ask a second time.
        return;
    }
    // With no visible window to hang a sheet on, the alert blocks here until it is answered.
    answered(alert.runModal());
}

} // namespace quorvel
