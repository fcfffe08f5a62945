// The engine's fixed application tables and what it derives from them, the frontmost application's
// identifier, and the word lists of the capitalisation fixes.

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "keyboard/SpotlightWatch.hpp"
#include "layout/CapsLockWordFix.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/LayoutData.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Workspace.hpp"

namespace quorvel {

namespace {

// Plain case-sensitive prefix test that stops at the first hit. An empty prefix in the list would
// match every identifier, so none may be added.
bool startsWithAny(const std::string& s, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (s.starts_with(p)) return true;
    return false;
}

} // namespace

// Whole identifiers only. The set is built on the first call and the same object is returned
// afterwards, so callers may keep the reference. Families with varying suffixes belong in the
// prefix list of isChromiumFamily instead.
const Engine::StringSet& Engine::chromiumFamily() {
    static const StringSet set = {
        "com.google.Chrome",
        "com.google.Chrome.beta",
        "com.google.Chrome.canary",
        "com.brave.Browser",
        "com.microsoft.VSCode",
        "com.microsoft.VSCodeInsiders",
        "com.tinyspeck.slackmacgap",
        "notion.id",
        "md.obsidian",
        "com.figma.Desktop",
        "com.workflowy.desktop",
        "com.spotify.client",
        "com.hnc.Discord",
        "com.todoesk.superhuman",
        "com.linear",
        "org.whispersystems.signal-desktop",
        "com.vivaldi.Vivaldi",
        "company.thebrowser.Browser",
        "com.operasoftware.Opera",
        "ru.yandex.desktop.yandex-browser",
        "com.yandex.desktop.yandex-browser",
    };
    return set;
}

// Overlaps on purpose with both mode tables below: this set answers whether an application is a
// developer's tool, while builtinAppMode answers how the correction behaves there. A new editor or
// terminal usually needs an entry in both places.
const Engine::StringSet& Engine::devApps() {
    static const StringSet set = {
        "com.microsoft.VSCode",
        "com.microsoft.VSCodeInsiders",
        "com.apple.dt.Xcode",
        "com.apple.Terminal",
        "com.googlecode.iterm2",
        "dev.warp.Warp-Stable",
        "dev.zed.Zed",
        "sh.cursor.Cursor",
        "com.exafunction.windsurf",
        "com.panic.Nova",
        "com.github.atom",
        "com.sublimetext.4",
        "com.sublimetext.3",
        "org.vim.MacVim",
        "io.alacritty",
        "net.kovidgoyal.kitty",
        "com.apple.Console",
        "com.mitchellh.ghostty",
        "co.zeit.hyper",
        "org.tabby",
        "com.github.wez.wezterm",
    };
    return set;
}

// Matched exactly, before the prefix rules of builtinAppMode. Version-numbered identifiers such as
// com.apple.logic10 are listed here, and the prefixes catch their other versions.
const Engine::StringSet& Engine::defaultOffApps() {
    static const StringSet set = {
        "com.apple.FinalCut",     "com.apple.motionapp",
        "com.apple.Compressor",   "com.apple.logic10",
        "com.apple.garageband10", "com.apple.iMovieApp",
        "com.ableton.live",       "com.avid.ProTools",
        "net.maxon.cinema4d",     "org.blenderfoundation.blender",
        "com.apple.Terminal",     "com.googlecode.iterm2",
        "com.apple.Console",      "io.alacritty",
        "net.kovidgoyal.kitty",   "com.mitchellh.ghostty",
        "co.zeit.hyper",          "org.tabby",
        "com.github.wez.wezterm", "com.apple.systempreferences",
    };
    return set;
}

// Shares no entry with defaultOffApps; an identifier added to both would be "off", because that
// table is asked first.
const Engine::StringSet& Engine::defaultSoftApps() {
    static const StringSet set = {
        "com.microsoft.VSCode",
        "com.microsoft.VSCodeInsiders",
        "com.apple.dt.Xcode",
        "sh.cursor.Cursor",
        "com.exafunction.windsurf",
        "com.panic.Nova",
        "dev.zed.Zed",
        "com.sublimetext.4",
        "com.sublimetext.3",
        "org.vim.MacVim",
        "com.github.atom",
    };
    return set;
}

// Entries must be in lower case: EngineConvert::fixKeptWord lowercases the word before it looks in
// its keep set, so an entry with a capital would never match.
const Engine::StringSet& Engine::twoCapsKeep() {
    static const StringSet set = {"iphone", "ipad",     "ipod",   "imac",  "icloud",
                                  "itunes", "imessage", "ibooks", "iwork", "ebay"};
    return set;
}

// The table lives in CapsLockWordFix, so both users read one spelling list.
const std::map<std::string, std::string>& Engine::brandSpelling() { return CapsLockWordFix::brandSpelling(); }

// The prefixes take in variants the table doesn't name: org.chromium.Chromium passes by
// "org.chromium" although it is not listed.
bool Engine::isChromiumFamily(const std::string& bundleID) {
    return chromiumFamily().count(bundleID) ||
           startsWithAny(bundleID,
                         {"com.microsoft.edgemac", "org.chromium", "com.electron", "com.tinyspeck"});
}

bool Engine::isDevApp(const std::string& bundleID) {
    return devApps().count(bundleID) || bundleID.starts_with("com.jetbrains");
}

// Returns "off", "soft", or an empty string when no built-in rule applies. Callers compare these
// exact strings, so a changed spelling silently disables a mode.
std::string Engine::builtinAppMode(const std::string& bundleID) {
    // "off" rules first: an identifier matching both lists stays silent.
    if (defaultOffApps().count(bundleID)) return "off";
    // Prefixes cover releases and editions: dev.warp.Warp-Stable is in no mode table, yet becomes
    // "off" through "dev.warp.Warp".
    if (startsWithAny(bundleID,
                      {"com.apple.FinalCut", "com.apple.logic", "com.apple.motion", "com.apple.Compressor",
                       "com.adobe.PremierePro", "com.adobe.AfterEffects", "com.adobe.Audition",
                       "com.adobe.Premiere", "dev.warp.Warp", "com.blackmagic-design.DaVinciResolve"}))
        return "off";
    if (defaultSoftApps().count(bundleID)) return "soft";
    if (bundleID.starts_with("com.jetbrains")) return "soft";
    return "";
}

bool Engine::isElectronApp(const std::optional<platform::ui::RunningApplication>& app) {
    // Without an identifier there is no cache key; all nameless applications would share one
    // answer.
    if (!app || app->bundleIdentifier.empty()) return false;
    auto& cache = EngineServices::shared().electronApps;
    if (auto it = cache.find(app->bundleIdentifier); it != cache.end()) return it->second;
    // Returned without caching, so a later call that does carry a path can still find the
    // framework.
    if (app->bundlePath.empty()) return false;
    // Asked at every activation: the file system is looked at once per identifier.
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing.
    bool electron =
        std::filesystem::exists(app->bundlePath / "Contents/Frameworks/Electron Framework.framework", ec);
    // Negative answers are stored too, including those caused by a failed lookup.
    cache[app->bundleIdentifier] = electron;
    return electron;
}

std::string Engine::frontmostBundleID() {
    // Spotlight's panel takes the keys without becoming the active application.
    if (SpotlightWatch::isOpen()) return "com.apple.Spotlight";
    // A word typed in the program's own window belongs to it, not to the application behind it.
    if (ownWindowIsKey())
        return platform::foundation::Bundle::main().bundleIdentifier().value_or("ru.quorvel.app");
    // An empty string stands for no frontmost application, so callers must accept it as an
    // identifier.
    auto app = platform::ui::Workspace::shared().frontmostApplication();
    return app ? app->bundleIdentifier : "";
}

// Both parts are needed: an active program with no key window has nowhere of its own to type.
bool Engine::ownWindowIsKey() {
    auto& app = platform::ui::Application::shared();
    return app.isActive() && app.keyWindow();
}

// True when the program's own window has the keys but the focus is not on a field registered for
// correction. A key window that is not an AppWindow also counts as quiet, since the cast then
// yields null and so does the focus.
bool Engine::ownWindowIsQuiet() {
    if (!ownWindowIsKey()) return false;
    auto window =
        std::dynamic_pointer_cast<platform::ui::AppWindow>(platform::ui::Application::shared().keyWindow());
    auto focused = window ? window->firstResponderView() : nullptr;
    if (!focused) return true;
    const auto& corrected = EngineServices::shared().correctedOwnFields;
    // The list holds weak references. An expired one locks to null and cannot equal the focused
    // view, which is non-null by now; an empty list makes the window quiet.
    return std::none_of(corrected.begin(), corrected.end(),
                        [&](const auto& field) { return field.lock() == focused; });
}

// The word is looked up exactly as given, so any change of case is up to the caller.
bool Engine::ruWordValidator(const std::string& word) {
    const auto& words = LayoutData::shared().wordsRu();
    return words.find(word) != words.end();
}

} // namespace quorvel
