// Recording a shortcut into one of the page column's shortcut settings.

#include <string>

#include "platform/dispatch/Dispatch.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

void DetailVC::startHotkeyRecording(const std::string&, HotkeyGuard::Slot, ShortcutApply) {
    QV_ASSERT_MAIN();
    // The recording itself comes with the recorder panel; until then it ends at once with nothing
    // written, and like every end of a recording that rebuilds the page (on the next turn, since the
    // control that started it is still in its action).
    platform::dispatch::postWeak(platform::dispatch::Queue::main(), weakSelf(), &DetailVC::reshow);
}

} // namespace quorvel
