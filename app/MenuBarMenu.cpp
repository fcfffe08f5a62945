// Clicks on the status item and its menu, rebuilt from the current state every time it opens.

#include <string>

#include "app/AppHealthState.hpp"
#include "app/Changelog.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "dictation/DictationServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "layout/DynamicKeymap.hpp"
#include "layout/EngineServices.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Permissions.hpp"
#include "settings/SettingsTypes.hpp"
#include "ui/UiServices.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace ev = platform::events;
using ui::Menu;
using ui::MenuItem;

// --- clicks

void MenuBarController::statusItemClicked() {
    // Control or a right click is tested before Option, so a click with both modifiers held runs
    // the quick action and leaves call recording alone. Only a plain left click opens the menu.
    QV_ASSERT_MAIN();
    const ui::CurrentEvent* event = ui::currentEvent();
    // The modifiers come from two sources, the click's event and the live keyboard state, and one
    // of them is enough. With no current event, eventFlags is 0 and rightUp is false, so the
    // keyboard state alone decides.
    std::uint64_t keys = ev::flagsState(ev::EventSourceStateID::hidSystemState);
    std::uint64_t eventFlags = event ? event->modifierFlags : 0;
    bool rightUp = event && event->type == static_cast<std::uint32_t>(ev::EventType::rightMouseUp);
    bool right = rightUp || ((eventFlags | keys) & ev::Flags::control);
    bool option = ((eventFlags | keys) & ev::Flags::alternate) != 0;

    qvLog("значок: клик {}{}, событие {}, флаги события {}, клавиатура {}", right ? "правый" : "левый",
          option ? " с ⌥" : "", event ? fmt::format("{}", event->type) : std::string("нет"), eventFlags,
          keys);

    if (right) {
        runQuickAction();
    } else if (option) {
        if (onToggleCallRecording) onToggleCallRecording();
    } else if (auto* button = statusItem_->button()) {
        // Attached only while open: the menu rebuilds itself and detaches when it closes.
        statusItem_->setMenu(menu_);
        // The menu has to be attached first: a click on a status item that has a menu opens that
        // menu, while without one it would come back here as an ordinary click.
        button->performClick();
    }
}

// Compares the stored string with the raw values of QuickAction. A value that matches none of them
// falls through to copying the last dictation, so an unknown setting still does something.
void MenuBarController::runQuickAction() {
    std::string action = settings_.quickAction();
    if (action == rawValue(QuickAction::pause)) {
        // toggle returns whether a pause runs afterwards, and that picks the toast: true after a
        // start, false after an early end.
        bool paused = Pause::toggle(static_cast<int>(settings_.pauseMinutes()));
        showToast(L10n::t(paused ? "quick.paused" : "quick.resumed"));
    } else if (action == rawValue(QuickAction::dictate)) {
        if (onQuickDictate) onQuickDictate();
    } else if (action == rawValue(QuickAction::history)) {
        if (onShowVoiceHistory) onShowVoiceHistory();
    } else if (action == rawValue(QuickAction::settings)) {
        if (onOpenSettings) onOpenSettings();
    } else {
        // "copyVoice", and "manualSwitchOrUndo", which is offered for the slap only.
        copyLastDictation();
    }
}

void MenuBarController::openMenuForShot() {
    QV_ASSERT_MAIN();
    if (platform::foundation::ProcessInfo::environment("QUORVEL_MENUSHOT") != "1") return;
    // The wait holds the controller weakly, so if it is destroyed within the two seconds nothing
    // opens. Opening goes the same way as a plain click, attach and then click, but without
    // looking at modifiers.
    platform::dispatch::Queue::main().asyncAfter(2.0, [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        auto* button = self->statusItem_->button();
        if (!button) return;
        self->statusItem_->setMenu(self->menu_);
        button->performClick();
    });
}

// --- the menu

void MenuBarController::menuNeedsUpdate(Menu& menu) {
    QV_ASSERT_MAIN();
    // Must run before populate, which reads needsPermission to choose the rows and to decide
    // whether to query the permissions at all.
    if (recheckPermissions) recheckPermissions();
    // populate only appends, so without this each opening would add a second set of rows below the
    // old ones.
    menu.removeAllItems();
    populate(menu);
}

void MenuBarController::menuDidClose(Menu&) {
    QV_ASSERT_MAIN();
    // Detaching gives the next click back to statusItemClicked. With the menu left attached, the
    // quick action and the call recording click would not be reached.
    statusItem_->setMenu(nullptr);
}

std::shared_ptr<MenuItem> MenuBarController::addItem(Menu& menu, const std::string& title,
                                                     void (MenuBarController::*action)(),
                                                     const std::string& key, std::uint64_t mask) {
    // A null action leaves this empty, which is how header lines and parents of submenus are made.
    MenuItem::Action perform;
    if (action) {
        // The controller owns the menu, the menu its items and each item its action. A strong
        // pointer here would close that circle and keep the controller alive for good.
        Weak weak = weakSelf();
        perform = [weak, action](MenuItem&) {
            if (auto self = weak.lock()) ((*self).*action)();
        };
    }
    auto item = std::make_shared<MenuItem>(title, std::move(perform), key);
    item->setKeyEquivalentModifierMask(mask);
    // The item is in the menu before it is returned; addLayoutTwins depends on that, because it
    // finds the menu through the item.
    menu.addItem(item);
    return item;
}

// Gathers the current facts, lets MenuBarRules::menuRows choose the optional rows, then appends
// everything from top to bottom. Each optional group brings its own separator, so a group that is
// left out leaves no double line behind.
void MenuBarController::populate(Menu& menu) {
    namespace Mod = ui::KeyModifier;
    // Letters kept from the previous opening would make addLayoutTwins skip their twins, although
    // those items have just been removed.
    twinLetters_.clear();
    auto& bundle = platform::foundation::Bundle::main();
    bool autoOn = settings_.autoEnabled();
    // Only its presence matters here, for the copy row. The text itself is read again when the
    // user clicks, so a newer dictation is the one copied.
    auto lastDictation =
        EngineServices::shared().history ? EngineServices::shared().history->lastVisibleText() : std::nullopt;
    auto problem = AppHealth::problem(260);
    auto state = AppHealth::iconState();
    // The system is asked about Input Monitoring, and below about the Applications folder, only
    // while a permission is missing. Otherwise true is passed for both.
    bool inputMonitoring = needsPermission ? Permissions::inputMonitoringGranted() : true;
    auto rows = MenuBarRules::menuRows({
        .pauseSet = Pause::until().has_value(),
        .pauseActive = Pause::active(),
        .needsPermission = needsPermission,
        .inputMonitoringGranted = inputMonitoring,
        .inApplications = needsPermission ? Permissions::isInApplications() : true,
        .hasProblem = problem.has_value(),
        .secureInput = state == AppHealth::IconState::secureInput,
        .autoEnabled = autoOn,
        .hasLastDictation = lastDictation.has_value(),
    });
    // One image shared by the permission row and the problem row. Because it has a colour it is
    // not a template and stays orange.
    auto warning = icon({"exclamationmark.triangle.fill"}, ui::Color::systemOrange());

    auto header = addItem(
        menu,
        MenuBarRules::headerText({bundle.infoString("CFBundleShortVersionString"), bundle.bundleIdentifier(),
                                  bundle.infoString("QuorvelBuildStamp"), autoOn}),
        nullptr);
    header->setEnabled(false);
    menu.addItem(MenuItem::separator());

    if (rows.pauseRows) {
        auto until = addItem(menu, Pause::untilText().value_or(""), nullptr);
        until->setEnabled(false);
        addItem(menu, L10n::t("menu.resumeNow"), &MenuBarController::resumePause);
        menu.addItem(MenuItem::separator());
    }

    if (rows.permission) {
        auto perm = rows.permissionIsInput
                        ? addItem(menu, L10n::t("menu.permInput"), &MenuBarController::openInputMonitoring)
                        : addItem(menu, L10n::t("menu.permAX"), &MenuBarController::openPermissions);
        perm->setImage(warning);
        if (rows.moveHint) addItem(menu, L10n::t("menu.permMove"), nullptr)->setEnabled(false);
        menu.addItem(MenuItem::separator());
    }

    if (rows.problem) {
        // Dereferencing problem relies on menuRows setting rows.problem only when hasProblem was
        // true. Keep that rule if the row conditions change.
        auto row =
            addItem(menu, *problem, rows.problemEnabled ? &MenuBarController::showSecureInputHelp : nullptr);
        row->setImage(warning);
        row->setEnabled(rows.problemEnabled);
        if (rows.problemEnabled) row->setToolTip(L10n::t("health.secureInputWho"));
        menu.addItem(MenuItem::separator());
    }

    // The key has an empty modifier mask, so the bare letter triggers the item while the menu is
    // open. The same holds for the history, copy, updates and report items.
    auto autoItem = addItem(menu, L10n::t("menu.auto"), &MenuBarController::toggleAuto, "a");
    autoItem->setState(autoOn ? ui::ControlState::on : ui::ControlState::off);
    autoItem->setImage(icon(
        {"arrow.trianglehead.2.clockwise.rotate.90", "arrow.triangle.2.circlepath", "arrow.2.squarepath"}));
    // The number is a fallback key code, used only when the item's letter is not in the table of
    // Latin key codes.
    addLayoutTwins(autoItem, 0);

    if (rows.pauseItem) {
        auto pause = addItem(menu, L10n::t("quick.pause"), nullptr);
        auto lengths = std::make_shared<Menu>();
        Weak weak = weakSelf();
        // Each length becomes a row whose tag holds its minutes, 15, 60, 180 or 300. startPause
        // reads the tag back, so one action serves all the rows.
        for (int minutes : Pause::lengths) {
            auto length = std::make_shared<MenuItem>(Pause::lengthLabel(minutes), [weak](MenuItem& sender) {
                if (auto self = weak.lock()) self->startPause(sender);
            });
            length->setTag(minutes);
            lengths->addItem(length);
        }
        pause->setSubmenu(lengths);
        pause->setImage(icon({"pause.circle"}));
    }
    menu.addItem(MenuItem::separator());

    auto mic = addItem(menu, L10n::t("menu.mic"), nullptr);
    mic->setSubmenu(microphoneSubmenu());
    mic->setImage(icon({"microphone", "mic"}));

    auto history = addItem(menu, L10n::t("menu.voiceHistory"), &MenuBarController::showVoiceHistory, "h");
    history->setImage(
        icon({"clock.arrow.trianglehead.counterclockwise.rotate.90", "clock.arrow.circlepath"}));
    addLayoutTwins(history, 4);

    if (rows.copyLast) {
        auto copy = addItem(menu, L10n::t("menu.copyLast"), &MenuBarController::copyLastDictation, "c");
        copy->setImage(icon({"document.on.document", "doc.on.doc"}));
        addLayoutTwins(copy, 8);
    }
    menu.addItem(MenuItem::separator());

    // Settings and Quit use the Command modifier and get no twin: addLayoutTwins makes twins with
    // an empty mask, which would turn the shortcut into a bare key.
    addItem(menu, L10n::t("menu.settings"), &MenuBarController::openSettings, ",", Mod::command)
        ->setImage(icon({"gearshape"}));
    menu.addItem(MenuItem::separator());

    auto updates = addItem(menu, L10n::t("menu.checkUpdates"), &MenuBarController::checkUpdatesItem, "u");
    updates->setImage(icon({"arrow.down.circle"}));
    addLayoutTwins(updates, 32);
    auto report = addItem(menu, L10n::t("menu.report"), &MenuBarController::reportProblem, "r");
    report->setImage(icon({"exclamationmark.bubble"}));
    addLayoutTwins(report, 15);
    menu.addItem(MenuItem::separator());

    addItem(menu, L10n::t("menu.quit"), &MenuBarController::quit, "q", Mod::command)
        ->setImage(icon({"power"}));
}

// Built anew with each populate, so devices connected or removed since the last opening are
// reflected.
std::shared_ptr<Menu> MenuBarController::microphoneSubmenu() {
    auto sub = std::make_shared<Menu>();
    std::string chosen = settings_.voiceMicUID();
    Weak weak = weakSelf();
    auto add = [&](const std::string& title, const std::string& uid) {
        auto item = std::make_shared<MenuItem>(title, [weak](MenuItem& sender) {
            if (auto self = weak.lock()) self->selectMic(sender);
        });
        // The device's uid travels with the row and selectMic stores it. The title is for display
        // only, so two devices with the same name remain distinct.
        item->setRepresentedObject(uid);
        // The mark follows the stored uid. If the chosen device is not in the current list, no
        // device row is marked, and the setting stays as it is.
        item->setState(chosen == uid ? ui::ControlState::on : ui::ControlState::off);
        sub->addItem(item);
    };
    add(L10n::t("menu.micDefault"), "");
    // Without an audio input service the list is empty, and the submenu has just the default row
    // and no separator.
    auto devices = DictationServices::shared().audioInputs ? DictationServices::shared().audioInputs->inputs()
                                                           : std::vector<AudioInput>{};
    if (!devices.empty()) {
        sub->addItem(MenuItem::separator());
        for (const auto& device : devices) add(device.name, device.uid);
    }
    return sub;
}

// Adds a hidden copy of an item under the letter its key types in a non-Latin layout, so the
// shortcut works there too. If a key for "c" yields the Cyrillic "с", the twin listens for that
// letter and runs the same action.
void MenuBarController::addLayoutTwins(const std::shared_ptr<MenuItem>& item, std::uint16_t keyCode) {
    // An item that is null or not yet in a menu gets no twin, so call this after addItem.
    Menu* menu = item ? item->menu() : nullptr;
    if (!menu) return;
    auto clusters = platform::text::characters(item->keyEquivalent());
    if (clusters.empty()) return;
    const std::string& ch = clusters.front();

    const auto& latin = DynamicKeymap::latinKeyCodes();
    auto known = latin.find(ch);
    // The letter's own entry in the table wins over the code passed in.
    std::uint16_t code = known != latin.end() ? known->second : keyCode;
    // Starts at zero for each lookup, so no pending accent from an earlier key can change the
    // result.
    std::uint32_t dead = 0;
    std::string chars = KeyboardLayoutCache::characters(code, 0, dead);

    // Only a single non-ASCII letter needs a twin; ASCII letters already match the item.
    auto produced = platform::text::characters(chars);
    // Skips keys that yield nothing as well as keys that yield several characters.
    if (produced.size() != 1) return;
    const std::string& c = produced.front();
    // The Cyrillic "с" looks like the Latin one but takes two bytes in UTF-8, so c.size() is 2,
    // ascii is false and it does get a twin.
    bool ascii = c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80;
    if (ascii || !platform::text::characterIsLetter(c)) return;
    // When two items lead to the same letter, the first one keeps it; a second twin would make the
    // key ambiguous.
    if (!twinLetters_.insert(c).second) return;

    auto twin = std::make_shared<MenuItem>(item->title(), item->action(), c);
    twin->setKeyEquivalentModifierMask(0);
    twin->setHidden(true);
    // Hidden items normally ignore their key equivalents. This keeps the key working while the row
    // stays out of sight.
    twin->setAllowsKeyEquivalentWhenHidden(true);
    menu->addItem(twin);
}

std::shared_ptr<const ui::Image> MenuBarController::icon(std::initializer_list<const char*> names,
                                                         std::optional<ui::Color> color) {
    // Names are tried in order and the first one the system knows wins, so list the preferred
    // symbol first and its substitutes after it.
    for (const char* name : names) {
        auto symbol = ui::Image::systemSymbol(name);
        if (!symbol) continue;
        ui::Image::SymbolConfiguration config;
        config.pointSize = ui::Font::menu(0).pointSize;
        config.palette = color;
        std::shared_ptr<ui::Image> image = symbol->withSymbolConfiguration(config);
        // A template image is tinted by the system to suit the menu and loses its own colours, so
        // the flag is set only when no colour was asked for.
        image->setTemplate(!color);
        return image;
    }
    return nullptr;
}

// --- actions

void MenuBarController::showToast(const std::string& text) {
    if (EngineServices::shared().toasts) EngineServices::shared().toasts->showToast(text, nullptr);
}

void MenuBarController::toggleAuto() {
    QV_ASSERT_MAIN();
    bool on = !settings_.autoEnabled();
    // The setting is stored before the callback runs, so whatever onToggleAuto reads from the
    // settings already agrees with its argument.
    settings_.setAutoEnabled(on);
    if (onToggleAuto) onToggleAuto(on);
    rearmButton();
}

void MenuBarController::startPause(MenuItem& sender) {
    QV_ASSERT_MAIN();
    int minutes = sender.tag();
    Pause::start(minutes);
    // Comes after start, because untilText reads the end time that start has just set.
    showToast(Pause::untilText().value_or(""));
}

void MenuBarController::resumePause() {
    QV_ASSERT_MAIN();
    Pause::stop();
}

void MenuBarController::selectMic(MenuItem& sender) {
    QV_ASSERT_MAIN();
    const auto& uid = sender.representedObject();
    // A row without a stored uid changes nothing.
    if (!uid) return;
    settings_.setVoiceMicUID(*uid);
    rearmButton();
}

void MenuBarController::showVoiceHistory() {
    QV_ASSERT_MAIN();
    if (onShowVoiceHistory) onShowVoiceHistory();
}

void MenuBarController::openSettings() {
    QV_ASSERT_MAIN();
    if (onOpenSettings) onOpenSettings();
}

void MenuBarController::checkUpdatesItem() {
    QV_ASSERT_MAIN();
    if (onCheckUpdates) onCheckUpdates();
}

void MenuBarController::showSecureInputHelp() {
    QV_ASSERT_MAIN();
    if (onOpenPrivacy) onOpenPrivacy();
}

// With the history lock enabled the copy waits for the unlock prompt, and a refused unlock ends
// here without a toast. Both the menu row and the quick action come through this method, so
// neither goes around the lock.
void MenuBarController::copyLastDictation() {
    QV_ASSERT_MAIN();
    HistoryLock* lock = HistoryServices::shared().historyLock;
    if (lock && lock->enabled()) {
        Weak weak = weakSelf();
        lock->promptUnlock([weak](bool unlocked) {
            if (!unlocked) return;
            if (auto self = weak.lock()) self->copyLastDictationNow();
        });
        return;
    }
    copyLastDictationNow();
}

void MenuBarController::copyLastDictationNow() {
    // Read only now, after any unlock prompt, so the copy is the latest visible text at this
    // moment.
    auto text =
        EngineServices::shared().history ? EngineServices::shared().history->lastVisibleText() : std::nullopt;
    // Leaves before the pasteboard is touched, so the user's earlier clipboard survives when there
    // is nothing to copy.
    if (!text || text->empty()) {
        showToast(L10n::t("menu.copyLastEmpty"));
        return;
    }
    auto& pasteboard = ui::Pasteboard::general();
    // The system pasteboard has to be cleared before a write, which also drops other formats of
    // the old content.
    pasteboard.clearContents();
    pasteboard.setString(*text);
    qvNoteOurs();
    showToast(L10n::t("menu.copyLastDone"));
}

void MenuBarController::reportProblem() {
    QV_ASSERT_MAIN();
    if (UiServices::shared().feedback) UiServices::shared().feedback->show();
}

void MenuBarController::openPermissions() {
    QV_ASSERT_MAIN();
    Permissions::openAccessibilitySettings();
}

void MenuBarController::openInputMonitoring() {
    QV_ASSERT_MAIN();
    Permissions::requestInputMonitoring();
    Permissions::openInputMonitoringSettings();
}

void MenuBarController::quit() {
    QV_ASSERT_MAIN();
    ui::Alert alert;
    alert.alertStyle = ui::AlertStyle::warning;
    alert.messageText = L10n::t("menu.quitConfirm");
    alert.informativeText = L10n::t("menu.quitBody");
    alert.addButton(L10n::t("menu.stay"));
    alert.addButton(L10n::t("menu.quit"));
    ui::activateIgnoringOtherApps();
    // Buttons count up from firstButtonReturn in the order they were added: Stay is the first and
    // Quit the next, hence + 1. Swapping the addButton calls would make Stay quit the program.
    if (alert.runModal() == ui::Alert::firstButtonReturn + 1 && onQuit) onQuit();
}

} // namespace quorvel
