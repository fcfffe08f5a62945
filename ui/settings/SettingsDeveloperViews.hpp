#pragma once
// The developer views behind the start-up's switches that look at the settings window: each page
// as a picture and an outline, the whole window, the live layout figures. The other views wait for
// their windows. Held by the process context.

#include <memory>
#include <string>

#include "ui/UiServices.hpp"

namespace quorvel {

class SettingsWindowController;

class SettingsDeveloperViews final : public DeveloperViews {
  public:
    static SettingsDeveloperViews& shared();

    void dumpSettingsSections(const std::string& folder) override;
    void shootSettingsWindow(const std::string& folder) override;
    void showWelcomeForShot(const std::string&) override {}
    void writeLiveDiagnostic(const std::string& folder) override;
    // On the history window shown last, with sample entries in place of the store's.
    void dumpHistoryWindow(const std::string& folder) override;
    void fillHistoryWindow() override;
    // The feedback window with sample text, and its form with a sample file, 0.6 s after it shows.
    void dumpFeedback(const std::string& folder) override;
    void openWhatsNew() override;
    void showSnippetPicker() override {}
    void shootIndicator(int, const std::string&) override {}
    void shootLiveText(int, const std::string&, const std::string&) override {}
    void shootToast(const std::string&, const std::string&) override {}
    void showHotkeyRecorder() override {}
    // The secure-input test stand; an empty holder is none.
    void runSecureInputProbe(const std::string& holder) override;
};

} // namespace quorvel
