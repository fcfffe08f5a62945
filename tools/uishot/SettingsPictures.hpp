#pragma once
// The settings window's pictures: quorvel-uishot writes them, and the reference-picture tests draw
// the same ones through these functions to compare them with the kept copies. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AppWindow.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::uishot {

// One picture of the settings window: the root page in the simple layout, or the full layout at a
// sidebar section, in the light or the dark appearance.
struct SettingsPicture {
    std::optional<SettingsSection> section; // none: the root page
    bool dark = false;
    // A state of the page beyond a fresh profile's: "keysoff" (the snippets page with every
    // expansion key off); "download", "stalled", "output", "notch" (the voice page with a download
    // under way, one stalled, the output rules open, on a notched screen); "iconhidden" (the general
    // page with the menu-bar icon hidden); "problem" (the updates page with checks looking broken);
    // "ru" (the about page in Russian); "notes" (the about page's release-notes window, drawn
    // instead of the settings window), "notes_small" (the same on a 1024 × 600 display);
    // "secure" (the privacy page while another application holds secure input); "fade" (the voice
    // page with a box folding away, half faded); empty for none.
    std::string variant;
    // "settings_simple_light.png", "settings_switching_dark.png", "settings_snippets_keysoff_light.png", …
    std::string fileName() const;
};

// The root page, then the full layout at each sidebar section and at the ambiguous pairs, each light
// and dark, the snippets page with every expansion key off, light, and the voice page's states,
// each light and dark.
std::vector<SettingsPicture> settingsPictures();
// The pictures kept in tests/fixtures/ui: the root page in light, the full layout at switching in dark.
std::vector<SettingsPicture> referencePictures();

// The window as a person sees it, at a scale: the window background of its appearance, the content
// view, and over it the title bar with its title, buttons and accessories. None for a window of no
// size.
std::optional<std::vector<std::uint8_t>> renderWindowPNG(platform::ui::AppWindow& window, double scale);

// Opens the settings window on a fresh profile and draws it at 2× once its animations have ended.
// The process is reset first, so nothing the run did before reaches the picture; `services` then
// installs what the shell would (the release notes, the version's codename).
std::optional<std::vector<std::uint8_t>> drawSettingsPicture(const SettingsPicture& picture,
                                                             const std::function<void()>& services = {});

} // namespace quorvel::uishot
