/*
 * Answers questions about the process's privacy permissions and the place its bundle runs from,
 * and opens settings panes, links and the log through the workspace. The permission checks pass
 * straight to the platform layer and keep no state here, so a caller sees the answer as of its
 * call. The location checks compare the text of the bundle path and do not touch the disk. The
 * pane, channel and mail openers share one helper that parses the text as a URL first.
 */
#include "settings/Permissions.hpp"

#include <filesystem>

#include "platform/accessibility/Trust.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/hid/Access.hpp"
#include "platform/ui/Workspace.hpp"

namespace quorvel::Permissions {

namespace fs = std::filesystem;
using platform::foundation::URL;

namespace {

std::string bundlePath() { return platform::foundation::Bundle::main().bundlePath().string(); }

// Text that does not parse as a URL is dropped without a report, so the caller cannot tell that
// nothing opened.
void open(const std::string& text) {
    if (auto url = URL::fromString(text)) platform::ui::Workspace::shared().open(*url);
}

} // namespace

bool isTrusted() { return platform::accessibility::isProcessTrusted(); }
bool requestTrust() { return platform::accessibility::isProcessTrustedWithOptions(true); }

// A state other than granted, an undecided one included, gives false.
bool inputMonitoringGranted() {
    return platform::hid::checkListenEventAccess() == platform::hid::AccessType::granted;
}

bool requestInputMonitoring() { return platform::hid::requestListenEventAccess(); }

bool isTranslocated() { return bundlePath().find("/AppTranslocation/") != std::string::npos; }

// The closing slash keeps a sibling folder out: "/Applications Old/Q.app" does not match. The
// per-user Applications folder counts as well.
bool isInApplications() {
    std::string path = bundlePath();
    if (path.starts_with("/Applications/")) return true;
    std::string home = platform::foundation::FileLocations::home().string();
    return path.starts_with(home + "/Applications/");
}

std::string launchLocationForDiagnostics() {
    std::string path = bundlePath();
    // Tested first, so that a translocated copy is reported as such whatever else its path
    // contains.
    if (path.find("/AppTranslocation/") != std::string::npos)
        return "временная копия (App Translocation) — НЕ из Программ";
    if (isInApplications()) return "Программы ✓";
    if (path.find("/Downloads/") != std::string::npos) return "папка «Загрузки» — НЕ из Программ";
    if (path.find("/Desktop/") != std::string::npos) return "рабочий стол — НЕ из Программ";
    if (path.starts_with("/Volumes/")) return "смонтированный образ — НЕ из Программ";
    return "другое место — НЕ из Программ";
}

platform::foundation::ObserverToken observeAXChanges(std::function<void()> handler) {
    // The observer and each delayed call share ownership of the handler, so a call already
    // scheduled still has it if the observer is removed during the 0.2 s.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    return platform::foundation::DistributedNotificationCenter::shared().addObserver(
        "com.apple.accessibility.api",
        [shared](const std::string&, const std::string&, const nlohmann::json&) {
            // The list is written a moment after the notification; every delivery schedules one call.
            platform::dispatch::Queue::main().asyncAfter(0.2, [shared] { (*shared)(); });
        });
}

void openAccessibilitySettings() {
    open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}
void openInputMonitoringSettings() {
    open("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
}
void openMicrophoneSettings() {
    open("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}
void openLoginItemsSettings() { open("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"); }
void openKeyboardSettings() { open("x-apple.systempreferences:com.apple.Keyboard-Settings.extension"); }
void openTelegramChannel() { open(telegramChannelURL); }

void openDiagnosticLog() {
    // The release build's log, whichever build asks.
    fs::path logs = platform::foundation::FileLocations::logs();
    fs::path log = logs / "Quorvel.log";
    std::error_code ec;
    // With the error code, a failed check gives false instead of throwing, and the folder is
    // opened.
    auto target = fs::exists(log, ec) ? log : logs;
    platform::ui::Workspace::shared().open(URL::fileURL(target));
}

void openFeedbackMail() {
    // The subject has spaces, a dash and Cyrillic letters, which cannot stand unencoded in a
    // mailto query. The fallback is plain ASCII and needs no encoding.
    std::string subject = platform::foundation::percentEncodeForQuery("Quorvel — отзыв");
    if (subject.empty()) subject = "Quorvel";
    open(std::string("mailto:") + feedbackAddress + "?subject=" + subject);
}

} // namespace quorvel::Permissions
