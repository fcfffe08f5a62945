/*
 * Answers the terminal front end's questions about dictation and calls, and gives it a model to
 * run. The hooks hold no copies: they read the shared settings, menu bar, indicator and recorder
 * when asked, so an answer follows the current state. Preparing the models is a separate path that
 * registers first and then installs only into a free folder.
 */
#include "app/TerminalDictation.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/EntryPoint.hpp"
#include "app/MenuBarController.hpp"
#include "calls/AudioImportPolicy.hpp"
#include "calls/CallRecorder.hpp"
#include "calls/ImportProgressFormat.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/events/KeyCodes.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
namespace Keys = platform::events::Keys;
namespace Flags = platform::events::Flags;

// Held by the process context.
struct ToneModelSlot {
    std::unique_ptr<platform::ui::TerminalFrontEnd::ModelRegistration> registration;
};

// Empty while there is no delegate or no menu bar yet, which keeps "not started" apart from idle.
std::optional<VoiceState> menuBarVoiceState() {
    const auto* delegate = applicationDelegate();
    const auto* menuBar = delegate ? delegate->menuBar() : nullptr;
    if (!menuBar) return std::nullopt;
    return menuBar->voiceState();
}

std::string stateText(VoiceState state) {
    switch (state) {
    case VoiceState::idle: return "idle";
    case VoiceState::recording: return "recording";
    case VoiceState::processing: return "processing";
    }
    return "?";
}

std::vector<std::string> statusLines() {
    std::string dictation = "dictation: ";
    if (auto state = menuBarVoiceState())
        dictation += stateText(*state);
    else
        dictation += "(not started yet)";
    if (!AppSettings::shared().voiceEnabled()) dictation += " · off in the settings";
    auto& indicator = VoiceIndicator::shared();
    // The quotes keep a visible but empty label distinct from a hidden indicator.
    std::string shown = indicator.isVisible() ? "«" + indicator.label().text() + "»" : "(hidden)";
    std::vector<std::string> lines{dictation, "indicator: " + shown};
    // The recorded time while a call records, and a stopped call until its entry is stored.
    const auto& recorder = CallRecorder::shared();
    // The cast comes before the division so that fractions of a second survive if both counts are
    // integers.
    if (recorder.isRecording())
        lines.push_back("call " + ImportProgressFormat::clock(static_cast<double>(recorder.recordedFrames()) /
                                                              AudioImportPolicy::sampleRate));
    else if (recorder.isBusy())
        lines.push_back("call finishing");
    return lines;
}

} // namespace

// With shift and command set, a chord gives {shift, command} and key mode appends the key code
// after them; modkey returns early and ignores the modifier flags.
std::vector<std::int64_t> TerminalDictation::shortcutKeys(const AppSettings& settings) {
    auto mode = settings.parsedVoiceHotkeyMode();
    if (!mode) return {};
    if (*mode == VoiceHotkeyMode::modkey) return {settings.voiceHotkeyKeyCode()};
    std::vector<std::int64_t> keys;
    const std::uint64_t flags = settings.voiceHotkeyModifiers();
    const std::pair<std::uint64_t, std::int64_t> modifiers[] = {
        {Flags::shift, Keys::shift},          {Flags::control, Keys::control},
        {Flags::alternate, Keys::option},     {Flags::command, Keys::command},
        {Flags::secondaryFn, Keys::function},
    };
    for (auto [flag, key] : modifiers)
        if (flags & flag) keys.push_back(key);
    if (*mode == VoiceHotkeyMode::key) keys.push_back(settings.voiceHotkeyKeyCode());
    return keys;
}

platform::ui::TerminalDictationHooks TerminalDictation::hooks() {
    platform::ui::TerminalDictationHooks hooks;
    hooks.shortcutKeys = [] { return shortcutKeys(AppSettings::shared()); };
    // An empty state compares unequal to recording, so this is false before the menu bar exists.
    hooks.recording = [] { return menuBarVoiceState() == VoiceState::recording; };
    hooks.statusLines = statusLines;
    hooks.callRecording = [] { return CallRecorder::shared().isRecording(); };
    hooks.openSettings = [] {
        if (auto* menuBar = MenuBarController::shared()) menuBar->openSettings();
    };
    return hooks;
}

void TerminalDictation::prepareModels() {
    auto& frontEnd = platform::ui::terminalFrontEnd();
    auto& slot = platform::ProcessContext::current().get<ToneModelSlot>();
    // A repeated call keeps the first registration. It precedes the installed check, so the models
    // are registered even when nothing needs installing.
    if (!slot.registration) slot.registration = frontEnd.registerModels();

    const fs::path folder = ParakeetEngine::modelDir();
    if (ParakeetEngine::modelInstalled()) return;
    std::error_code ec;
    // The link itself is examined first, so a dangling link counts as occupied, while a link to an
    // empty directory passes. A failed directory check also counts as occupied.
    if (fs::exists(fs::symlink_status(folder, ec)) &&
        !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec))) {
        qvLog("терминал: в {} лежит неполная модель Parakeet — тоновый набор поверх не ставлю",
              qvLogValue(folder.string()));
        return;
    }
    // The install call gets only the parent folder, so the last path component must already match
    // the set's own folder name.
    if (folder.filename() != frontEnd.modelFolder()) {
        qvLog("терминал: папка модели Parakeet {} не та, что у тонового набора — не ставлю",
              qvLogValue(folder.string()));
        return;
    }
    try {
        frontEnd.installModels(folder.parent_path());
    } catch (const std::exception& e) {
        qvLog("терминал: тоновый набор не установлен в {}: {}", qvLogValue(folder.string()),
              qvLogValue(e.what()));
        return;
    }
    qvLog("терминал: модели Parakeet не было — установлен тоновый набор в {}", qvLogValue(folder.string()));
}

} // namespace quorvel
