/*
 * Puts process-wide shell state back by calling one owner's reset function after another, so that
 * a second run in the same process does not inherit what the first one left. The function keeps no
 * state of its own and hands nothing back, so a caller gets no result to check. The calls are
 * unconditional, and what is cleared is decided inside the owners: state added to one of them is
 * covered here only if its own reset clears it.
 */
#include "app/ShellReset.hpp"

#include "app/AppBanner.hpp"
#include "app/DockPresence.hpp"
#include "app/MenuBarController.hpp"
#include "app/Pause.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "layout/DynamicKeymap.hpp"
#include "layout/EngineServices.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::detail {

void resetShellForTests() {
    Pause::resetForTests();
    AppHealth::resetForTests();
    DockPresence::resetForTests();
    AppBanner::resetForTests();
    EngineServices::resetForTests();
    DictationServices::resetForTests();
    HistoryServices::resetForTests();
    HardwareServices::resetForTests();
    CallServices::resetForTests();
    UiServices::resetForTests();
    platform::ui::StatusBar::system().resetForTests();
    platform::ui::Menu::resetForTests();
    platform::ui::Alert::resetForTests();
    MenuBarController::resetImagesForTests();
    LayoutManager::resetCachesForTests();
    KeyboardLayoutCache::resetForTests();
    DynamicKeymap::resetForTests();
    PasteboardOwnership::resetForTests();
}

} // namespace quorvel::detail
