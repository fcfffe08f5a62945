#pragma once
// The program's floating banner in the terminal front end. While a banner is on screen the terminal
// shows it in a block of its own: its title, its body, its actions (the coral one said so) and the
// seconds until it goes by itself. Ctrl-N gives the banner the keys: Tab, Shift-Tab and the arrows
// move the mark over its actions, Return presses the marked one (the coral one to begin with),
// Escape closes the banner as its close button does, and Ctrl-N again gives the keys back; a banner
// that goes gives them back too. Main queue only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// What the program tells the terminal of its banner.
struct TerminalBannerHooks {
    struct Notice {
        // The same while one banner is up; another for each banner shown.
        const void* identity = nullptr;
        std::string title;
        std::string body;
        struct Action {
            std::string title;
            bool coral = false;
        };
        std::vector<Action> actions;
        double autoDismiss = 0; // seconds it stays after it appeared; 0: until it is answered
    };
    // The banner on screen, none without one.
    std::function<std::optional<Notice>()> notice;
    // Clicks an action, by its place.
    std::function<void(std::size_t)> press;
    // Clicks its close button.
    std::function<void()> close;
};

// Held by the process context; without hooks no banner shows.
void setTerminalBannerHooks(TerminalBannerHooks hooks);

// The block of the banner on screen for a screen that wide (a rule that names it, then its lines,
// the body wrapped), none without one. The seconds left count from the first look that saw this
// banner.
struct TerminalBannerBlock {
    std::vector<std::string> lines;
    bool hasKeys = false;
};
std::optional<TerminalBannerBlock> terminalBannerBlock(int width);

// Ctrl-N: the keys go to the banner on screen, or back from it.
void toggleTerminalBannerKeys();

// A key while the banner has the keys; false, doing nothing, when it has not.
bool terminalBannerKey(std::int64_t keyCode, bool shift);

} // namespace platform::sim
