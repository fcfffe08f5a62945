/*
 * Writes pictures and text reports of the settings, history and feedback windows into a given
 * folder, or opens and fills views on request. The settings methods ask
 * SettingsWindowController::current() and the history ones
 * VoiceHistoryWindowController::frontmost(), and do nothing when they get no window; the feedback
 * window is shown by its own method. The drawing is left to the window controllers, and the
 * settings outlines are written here.
 */
#include "ui/settings/SettingsDeveloperViews.hpp"

#include <cstdio>
#include <filesystem>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/SplitViewController.hpp"
#include "ui/SecureInputProbe.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Replaces an existing file. When the file can't be opened, for example because the folder does
// not exist, nothing is written or reported.
void writeDeveloperText(const fs::path& path, const std::string& text) {
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
}

std::string contentOutline(SettingsWindowController& controller) {
    return platform::ui::formatOutline(platform::ui::outlineLines(*controller.window()->contentView()));
}

} // namespace

SettingsDeveloperViews& SettingsDeveloperViews::shared() {
    return platform::ProcessContext::current().get<SettingsDeveloperViews>();
}

void SettingsDeveloperViews::dumpSettingsSections(const std::string& folder) {
    auto controller = SettingsWindowController::current();
    if (!controller) return;
    const auto cases = sidebarCases();
    // The position in sidebarCases() is the index that dump hands to the sidebar. A raw value of
    // "voice" would give section_voice.png and section_voice_outline.txt.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path base = fs::path(folder) / ("section_" + std::string(rawValue(cases[i])) + ".png");
        // Selects the page, so it must come before the outline is read from the content view.
        controller->dump(static_cast<int>(i), base);
        writeDeveloperText(base.parent_path() / (base.stem().string() + "_outline.txt"),
                           contentOutline(*controller));
    }
}

void SettingsDeveloperViews::shootSettingsWindow(const std::string& folder) {
    auto controller = SettingsWindowController::current();
    if (!controller) return;
    controller->dumpFullWindow(0, fs::path(folder) / "settings_window.png");
    writeDeveloperText(fs::path(folder) / "settings_window_outline.txt", contentOutline(*controller));
}

void SettingsDeveloperViews::writeLiveDiagnostic(const std::string& folder) {
    if (auto controller = SettingsWindowController::current())
        controller->liveDiag(fs::path(folder) / "settings_livediag.txt");
}

void SettingsDeveloperViews::openWhatsNew() {
    if (auto controller = SettingsWindowController::current()) controller->openWhatsNewForDev();
}

void SettingsDeveloperViews::dumpHistoryWindow(const std::string& folder) {
    if (auto history = VoiceHistoryWindowController::frontmost())
        history->dumpWithSamples(std::filesystem::path(folder) / "qv_history.png");
}

void SettingsDeveloperViews::fillHistoryWindow() {
    if (auto history = VoiceHistoryWindowController::frontmost()) history->fillWithSamples();
}

void SettingsDeveloperViews::dumpFeedback(const std::string& folder) {
    auto& feedback = FeedbackWindowController::shared();
    feedback.show();
    // The closure copies folder, since the caller's string may be gone when it runs, and holds the
    // window weakly, so one that went away in the meantime is skipped.
    platform::dispatch::Queue::main().asyncAfter(0.6, [weak = feedback.weakSelf(), folder] {
        auto self = weak.lock();
        if (!self) return;
        self->dumpFieldForDev(std::filesystem::path(folder) / "qv_feedback.png");
        self->dumpFormForDev(std::filesystem::path(folder) / "qv_feedback_form.png");
    });
}

void SettingsDeveloperViews::runSecureInputProbe(const std::string& holder) {
    // Only the exact value "manual" turns this on; an unset variable reads as empty text.
    const bool manual =
        platform::foundation::ProcessInfo::environment("QUORVEL_SECUREPROBE").value_or("") == "manual";
    SecureInputProbe::run(holder.empty() ? std::nullopt : std::optional<std::string>(holder), manual);
}

} // namespace quorvel
