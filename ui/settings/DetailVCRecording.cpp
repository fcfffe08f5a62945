// Recording a shortcut into one of the page column's shortcut settings.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyboard/KeyLabels.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/HotkeyRecordingSession.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel {

namespace {

// Records a key combination for one shortcut setting and stores it only once the user confirms.
// startHotkeyRecording opens the session, the panel and a keyboard monitor, which hands each event
// to recordingKey. A combination that passes the checks is armed: armHotkey keeps a pending write
// and the panel shows the keys. Commit runs that write and stop drops it, and both go through
// endHotkeyRecording and then rebuild the page. The hk fields hold the state of one recording and
// are cleared at its start and end.
constexpr std::int64_t escapeKey = 53;
// Keeps bits 17 to 20 of the event's flags and drops the others, so a result of zero means that
// none of these four is set, whatever else the event reports.
constexpr std::uint64_t recordedModifiers = 0x1E0000;

} // namespace

// The caller supplies apply, which does the actual storing; nothing here calls it before a commit.
void DetailVC::startHotkeyRecording(const std::string& what, HotkeyGuard::Slot slot, ShortcutApply apply) {
    QV_ASSERT_MAIN();
    hkPendingApply = nullptr;
    hkFrozen = false;
    hkAwaitingRelease = false;
    hkLastMods = 0;

    // Shared by the session's stop callback and the monitor. If the column is destroyed during a
    // recording, its own cleanup can no longer run, and these closures use this record to release
    // the session and the monitor.
    auto leftovers = std::make_shared<RecordingLeftovers>();
    platform::ui::AppWindow* window = view()->window();
    HotkeyRecording::begin(
        [weak = weakSelf(), leftovers] {
            if (auto self = weak.lock())
                self->stopHotkeyRecording();
            else
                leftovers->release(false);
        },
        window);
    // Read only after begin, so that the number belongs to this recording.
    leftovers->session = HotkeyRecording::session().number;

    HotkeyRecorderPanel::shared().show(
        what, window,
        [weak = weakSelf()] {
            if (auto self = weak.lock()) self->commitHotkeyRecording();
        },
        [weak = weakSelf()] {
            if (auto self = weak.lock()) self->stopHotkeyRecording();
        });

    // A monitor left by an earlier recording of this column sees nothing more.
    if (hkRecMonitor) platform::ui::removeLocalMonitor(*hkRecMonitor);
    // While the column lives, every watched event is swallowed, so the keys being recorded do not
    // also act on the page. Once it is gone, the event is passed on.
    hkRecMonitor = platform::ui::addLocalMonitor(
        platform::ui::EventMask::keyDown | platform::ui::EventMask::flagsChanged,
        [weak = weakSelf(), leftovers, slot, apply = std::move(apply)](
            const platform::ui::KeyboardEvent& event) -> std::optional<platform::ui::KeyboardEvent> {
            auto self = weak.lock();
            if (!self) {
                leftovers->release(true);
                return event;
            }
            self->recordingKey(event, slot, apply);
            return std::nullopt;
        });
    leftovers->monitor = hkRecMonitor;
}

void DetailVC::recordingKey(const platform::ui::KeyboardEvent& event, HotkeyGuard::Slot slot,
                            const ShortcutApply& apply) {
    QV_ASSERT_MAIN();
    HotkeyRecording::noteActivity();
    const std::uint64_t mods = event.modifierFlags & recordedModifiers;
    HotkeyRecorderPanel& panel = HotkeyRecorderPanel::shared();

    if (event.type == platform::events::EventType::flagsChanged) {
        // After a refusal, modifier changes are not drawn until all are released, so letting go of
        // the keys does not wipe the warning.
        if (hkAwaitingRelease) {
            hkLastMods = mods;
            if (mods == 0) hkAwaitingRelease = false;
            return;
        }
        if (hkFrozen) {
            // Releasing or changing keys of the armed combination keeps it shown.
            if (mods == 0 || hkLastMods != 0) {
                hkLastMods = mods;
                return;
            }
            hkFrozen = false;
            hkPendingApply = nullptr;
        }
        hkLastMods = mods;
        if (mods != 0) panel.render(HotkeyRecorderPanel::parts(mods, std::nullopt), false, std::nullopt);
        return;
    }

    // Tested before the modifiers, so Escape cancels even when combined with them and cannot be
    // recorded itself.
    if (event.keyCode == escapeKey) {
        stopHotkeyRecording();
        return;
    }
    // The armed combination is dropped before the new key is judged, so a refused key leaves
    // nothing that a commit could store.
    hkFrozen = false;
    hkPendingApply = nullptr;
    if (mods == 0) {
        hkAwaitingRelease = true;
        panel.warn(L10n::t("snip.needMods"), {});
        return;
    }
    const std::vector<std::string> parts = HotkeyRecorderPanel::parts(mods, KeyLabels::symbol(event.keyCode));
    const HotkeyGuard::Verdict verdict = HotkeyGuard::verdict(event.keyCode, mods);
    if (verdict.kind == HotkeyGuard::Verdict::Kind::blocked) {
        hkAwaitingRelease = true;
        panel.warn(HotkeyGuard::busyMessage(verdict.text), parts);
        return;
    }
    // Reached only if the verdict is not blocked. A mere warning from that verdict does not stop
    // the recording: the combination is armed and shown with the warning.
    if (auto holder = HotkeyGuard::ourBusy("key", event.keyCode, mods, slot)) {
        hkAwaitingRelease = true;
        panel.warn(L10n::tf("hkrec.warn.ours", {*holder}), parts);
        return;
    }
    std::optional<std::string> warning;
    if (verdict.kind == HotkeyGuard::Verdict::Kind::warn)
        warning = HotkeyGuard::conflictMessage(verdict.text);
    armHotkey(event.keyCode, mods, parts, slot, apply, warning);
}

void DetailVC::armHotkey(std::int64_t keyCode, std::uint64_t mods, const std::vector<std::string>& parts,
                         HotkeyGuard::Slot, const ShortcutApply& apply,
                         const std::optional<std::string>& warning) {
    QV_ASSERT_MAIN();
    std::string label;
    for (const auto& part : parts) label += part;
    // Captures everything by value, since it runs later, after the event and its arguments are
    // gone.
    hkPendingApply = [apply, keyCode, mods, label = std::move(label)] { apply(keyCode, mods, label); };
    hkFrozen = true;
    HotkeyRecorderPanel::shared().render(parts, true, warning);
}

void DetailVC::commitHotkeyRecording() {
    QV_ASSERT_MAIN();
    // Taken out first because endHotkeyRecording clears the field. The write runs once the monitor
    // and panel are gone, and before the rebuild, so the page shows the new shortcut. With nothing
    // armed, a commit ends like a stop.
    std::function<void()> write = std::move(hkPendingApply);
    endHotkeyRecording();
    if (write) write();
    rebuildAfterRecording();
}

void DetailVC::stopHotkeyRecording() {
    QV_ASSERT_MAIN();
    endHotkeyRecording();
    rebuildAfterRecording();
}

void DetailVC::endHotkeyRecording() {
    // Resetting the handle afterwards keeps a second call from removing the same monitor again.
    if (hkRecMonitor) platform::ui::removeLocalMonitor(*hkRecMonitor);
    hkRecMonitor.reset();
    hkPendingApply = nullptr;
    hkFrozen = false;
    hkAwaitingRelease = false;
    hkLastMods = 0;
    HotkeyRecording::end();
    HotkeyRecorderPanel::shared().hide();
}

// Runs after a cancelled recording as well as a stored one. The weak handle means nothing is
// called if the column is gone by then.
void DetailVC::rebuildAfterRecording() {
    // On the next turn: a recording may end inside the action of a control of this very page (a
    // second recording starting from its pop-up).
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

} // namespace quorvel
