/*
 * Keeps one process-wide system appearance name behind a mutex, and judges names dark or light by
 * their text. A change of the name is stored first, then announced to the content views of the
 * visible windows, each starting from the name its root view inherits. A machine reset puts the
 * dark default back without announcing it.
 */
#include "platform/ui/Appearance.hpp"

#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

namespace {

struct SystemAppearanceState {
    std::mutex m;
    std::string name = AppearanceName::darkAqua;
};

SystemAppearanceState& systemAppearanceState() {
    static SystemAppearanceState s;
    return s;
}

// The system's appearance is the machine's: a fresh machine comes back to dark, a new process of
// the program on the same machine keeps it.
[[maybe_unused]] const bool systemAppearanceResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::machine, [] {
        auto& s = systemAppearanceState();
        std::lock_guard lock(s.m);
        s.name = AppearanceName::darkAqua;
    });

// Case matters: "NSAppearanceNameDarkAqua" is dark, while a name with "dark" in lower case, or an
// empty one, counts as light.
bool nameIsDark(std::string_view name) { return name.find("Dark") != std::string_view::npos; }

} // namespace

bool appearanceIsDark(std::string_view name) { return nameIsDark(name); }

// An exact match wins wherever it stands; otherwise the first name of the same darkness does, so
// list order matters. Empty when neither exists.
std::string bestMatchingAppearance(std::string_view name, const std::vector<std::string>& names) {
    if (name.empty()) return {};
    for (const auto& n : names)
        if (n == name) return n;
    bool dark = nameIsDark(name);
    for (const auto& n : names)
        if (nameIsDark(n) == dark) return n;
    return {};
}

std::string systemAppearanceName() {
    auto& s = systemAppearanceState();
    std::lock_guard lock(s.m);
    return s.name;
}

void setSystemAppearanceName(std::string name) {
    if (name.empty()) return;
    {
        auto& s = systemAppearanceState();
        std::lock_guard lock(s.m);
        if (s.name == name) return;
        s.name = std::move(name);
    }
    // Runs after the lock is released: a view that calls systemAppearanceName while hearing the
    // change would otherwise deadlock on the non-recursive mutex.
    announceEffectiveAppearanceChangeInWindows();
}

void announceEffectiveAppearanceChange(View& root) {
    root.announceAppearance(root.inheritedAppearanceName());
}

void announceEffectiveAppearanceChangeInWindows() {
    for (const auto& window : AppWindow::visibleWindows())
        if (auto content = window->contentView()) announceEffectiveAppearanceChange(*content);
}

} // namespace platform::ui
