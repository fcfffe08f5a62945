#pragma once
// The simulated machine: everything the stand-in layer reports about the desktop lives here, so a
// test can build a fresh one, script it and read what the program did to it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/WindowList.hpp"
#include "platform/ui/RunningApplication.hpp"
#include "platform/ui/Screen.hpp"

namespace platform::dispatch {
struct MemoryPressureEvent;
}
namespace platform::events {
class Event;
}
namespace platform::ui {
class TextView;
class View;
} // namespace platform::ui

namespace platform::sim {

class AudioHardware;
class EventPipeline;
class InputSourceSystem;
class Keyboard;
class OwnApplication;
class OwnWindow;
class PasteboardStore;
class SystemState;
class SystemWideElement;
class TextElement;
class WindowServer;

// The desktop's applications are the ones the workspace reports.
using Application = ui::RunningApplication;

enum class AccessState { granted, denied, undetermined };

// A stretch of an audio player's playing: the clip, where it started, the seconds of the clip it
// played (once it stopped) and the rate.
struct PlayedClip {
    std::string id;
    double from = 0;
    std::optional<double> seconds;
    double rate = 1;
};

struct PlayedSound {
    int id = 0;
    std::string name;               // system sound name, "beep" for the alert sound, empty for data
    std::vector<std::uint8_t> data; // the sound's bytes when made from data
    double volume = 1.0;
    std::string channel;  // the program's label for the sound
    double startedAt = 0; // uptime
    std::optional<double> stoppedAt;
    std::optional<PlayedClip> clip;
};

class Desktop {
  public:
    // The desktop of the process; a fresh one after reset().
    static Desktop& current();
    static void reset();

    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The event stream (taps, posting, the focused application's input) and the physical keyboard.
    EventPipeline& events() { return *events_; }
    Keyboard& keyboard() { return *keyboard_; }
    // The input sources; the keyboard types through the selected one's layout.
    InputSourceSystem& inputSources() { return *inputSources_; }
    // What the machine holds system-wide, shared with the processes we start (the Globe key's live
    // action, ...); reset() puts it back to a fresh machine's.
    SystemState& systemState();

    // Running applications; the first launched becomes frontmost when none is. Each gets a text
    // element of its own with the focus, and an executable inside its bundle
    // ("/Applications/<name>.app" when none is given).
    int launch(std::string bundleIdentifier, std::string localizedName,
               std::filesystem::path bundlePath = {});
    // Its elements stop answering (invalidUIElement).
    void quit(int pid);
    // Brings a running application to the front; the program's own becomes inactive.
    void activate(int pid);
    std::optional<Application> frontmost() const;
    std::vector<Application> runningApplications() const;
    std::optional<Application> application(int pid) const;
    // A running application's activation policy (regular when launched).
    void setActivationPolicy(int pid, ui::ActivationPolicy policy);

    // Application bundles on disk, each with the identifier its Info.plist carries: those installed
    // here, then the bundles of the running applications. A fresh desktop has the system's
    // Spotlight. Installing a bundle path again replaces its identifier.
    void installApplication(std::string bundleIdentifier, std::filesystem::path bundlePath);
    void uninstallApplication(const std::filesystem::path& bundlePath);
    // The bundle of an identifier; none when no application carries it.
    std::optional<std::filesystem::path> applicationBundle(const std::string& bundleIdentifier) const;
    // The identifier of the bundle at a path; none for a folder that is no known application.
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundlePath) const;

    // The focused element of the frontmost application: it takes the key events the application
    // gets. Null when no application is in front or nothing in it has the focus.
    std::shared_ptr<TextElement> focusedElement() const;
    std::shared_ptr<TextElement> focusedElement(int pid) const;
    // Replaces a running application's focused element (null: nothing has the focus); the element
    // becomes the application's (its pid and bundle identifier).
    void setFocusedElement(int pid, std::shared_ptr<TextElement> element);
    // Answers Element::systemWide().
    std::shared_ptr<SystemWideElement> systemWideElement() const { return systemWide_; }
    // How long the frontmost application takes to act on Command+C (none: it never copies) and on
    // Command+V (none: it never pastes); virtual-time jobs on the main queue.
    void setCopyDelay(std::optional<double> seconds);
    void setPasteDelay(std::optional<double> seconds);

    // The audio devices, their feeds, the microphone permission and the capture failure knobs.
    AudioHardware& audio() { return *audio_; }

    // The system reports memory pressure (warning or critical): every resumed memory-pressure
    // source whose mask holds the event gets it on its queue.
    void fireMemoryPressure(dispatch::MemoryPressureEvent event);

    // The general pasteboard.
    PasteboardStore& pasteboard() { return *pasteboard_; }
    // The windows on screen and every process's event taps.
    WindowServer& windowServer() { return *windowServer_; }
    // Another process's event tap: a tapping process of 0 gets a fresh pid; the executable path is
    // that process's. Returns the tap as listed.
    events::TapInformation addOtherTap(events::TapInformation tap, std::optional<std::string> executablePath);

    // Executable paths by pid; none when unknown or unreadable. The program's own is the real one
    // (platform::system::processPath).
    std::optional<std::string> executablePath(int pid) const;
    void setExecutablePath(int pid, std::optional<std::string> path);

    // The displays, the primary first: one 1440×900 screen on a fresh desktop.
    std::vector<ui::ScreenFrame> screens() const;
    void setScreens(std::vector<ui::ScreenFrame> screens);
    // A built-in Retina panel with a camera notch 200 points wide at the top centre: 3024×1964
    // pixels at 2×, safe-area top inset 32, in the mode that reserves the notch's strip.
    static ui::ScreenFrame notchedBuiltInScreen(std::uint32_t displayId = 1);

    // The mouse pointer in global coordinates; at the origin on a fresh desktop.
    ui::Point mouseLocation() const;
    void setMouseLocation(ui::Point location);

    // The program's own application object.
    OwnApplication& ownApplication() { return *ownApplication_; }
    // Makes the program's application active with a new key window whose first responder is the
    // view (null: something that is not a text view). Returns the window.
    std::shared_ptr<OwnWindow> activateOwnApplication(std::shared_ptr<ui::TextView> firstResponder);
    // Another application came to the front: ours is inactive and has no key window.
    void deactivateOwnApplication();
    // The view with the keyboard focus in the program's key window while the program is active.
    std::shared_ptr<ui::View> ownFocusedView() const;

    // Secure keyboard input and who holds it: the knob a test or script sets, a password field
    // with the focus (the frontmost application's, or one of the program's own while it is
    // active), and other processes' holds recorded in the machine's folder.
    struct SecureInputHolders {
        bool knob = false;
        std::optional<std::string> passwordField; // the application whose password field has the focus
        std::vector<int> processes;               // pids, oldest first
        bool on() const { return knob || passwordField || !processes.empty(); }
    };
    SecureInputHolders secureInputHolders() const;
    // What the system reports, with no system call: it is asked on every key event, so other
    // processes' holds come from the machine's watch rather than its file.
    bool secureInputEnabled() const;
    // The program's own name, as a holder of secure input.
    static constexpr const char* ownApplicationName = "Quorvel";

    // Privacy permissions.
    bool accessibilityTrusted() const;
    // Changing the Accessibility list posts "com.apple.accessibility.api" as the system does.
    void setAccessibilityTrusted(bool trusted);
    int accessibilityPromptCount() const;
    void noteAccessibilityPrompt();
    AccessState inputMonitoring() const;
    void setInputMonitoring(AccessState state);
    // What the user answers when the program asks for Input Monitoring while undecided.
    void setInputMonitoringAnswer(AccessState answer);
    AccessState answerInputMonitoringRequest();
    int inputMonitoringRequestCount() const;

    // User input, for "seconds since the last event".
    void noteUserInput();
    double secondsSinceLastInput() const;

    // The sound sink.
    int soundStarted(PlayedSound sound);
    void soundStopped(int id);
    std::vector<PlayedSound> playedSounds() const;
    bool writeSoundWav(int id, const std::filesystem::path& path) const;
    // The system sounds folder: the machine's own ("System/Library/Sounds" in the machine's folder,
    // made on first use with one placeholder ".aiff" file per name of ui::systemSoundNames()), or
    // the folder a test set; none puts the machine's own back.
    std::filesystem::path systemSoundsFolder() const;
    void setSystemSoundsFolder(std::optional<std::filesystem::path> folder);

    // URLs handed to the workspace and opened. A test knob makes the next `count` opens fail:
    // nothing opens and nothing is recorded.
    bool openURL(std::string url);
    std::vector<std::string> openedURLs() const;
    void setFailingURLOpens(int count);

    // The home volume's free space; none: its attributes cannot be read.
    std::optional<std::int64_t> freeDiskBytes() const;
    void setFreeDiskBytes(std::optional<std::int64_t> bytes);
    static constexpr std::int64_t freshFreeDiskBytes = 250'000'000'000;

    // Quit requests the workspace passed to running applications (pids, oldest first). The
    // applications decide for themselves: a request alone quits nothing. False when none runs.
    bool requestTermination(int pid);
    std::vector<int> terminationRequests() const;
    // Files the workspace selected in a file-viewer window, oldest first.
    void revealInFileViewer(std::vector<std::filesystem::path> paths);
    std::vector<std::filesystem::path> revealedFiles() const;
    // Application bundles the workspace opened, each launched as a new application. An error
    // description makes every open fail with it until cleared.
    struct ApplicationOpen {
        std::filesystem::path bundlePath;
        bool newInstance = false;
        std::optional<int> pid;           // the application that runs
        std::optional<std::string> error; // why it failed
    };
    ApplicationOpen openApplication(const std::filesystem::path& bundlePath, bool newInstance);
    std::vector<ApplicationOpen> applicationOpens() const;
    void setApplicationOpenError(std::optional<std::string> error);

    // The system's "add a period with a double space" setting; off on a fresh desktop.
    bool automaticPeriodSubstitution() const;
    // Changing it posts the spell checker's change notification on the default centre.
    void setAutomaticPeriodSubstitution(bool on);

    // Login items: an error description makes the next registration change fail with it.
    void setLoginItemError(std::optional<std::string> error);
    std::optional<std::string> loginItemError() const;

  private:
    // A key event the frontmost application received.
    void applicationEvent(const events::Event& event);
    // The Globe key was pressed and let go alone.
    void performGlobeAction();
    // The application whose focused password field raises secure input, if any.
    std::optional<std::string> focusedPasswordField() const;

    mutable std::recursive_mutex m_;
    std::vector<Application> apps_;
    // Installed bundles: path and identifier.
    std::vector<std::pair<std::filesystem::path, std::string>> installed_{
        {"/System/Library/CoreServices/Spotlight.app", "com.apple.Spotlight"}};
    std::optional<int> frontmost_;
    int nextPid_ = 500;
    bool trusted_ = false;
    int prompts_ = 0;
    AccessState inputMonitoring_ = AccessState::undetermined;
    AccessState inputMonitoringAnswer_ = AccessState::granted;
    int inputMonitoringRequests_ = 0;
    double lastInput_;
    std::vector<PlayedSound> sounds_;
    int nextSound_ = 1;
    std::optional<std::filesystem::path> systemSoundsFolder_;
    std::vector<std::string> urls_;
    int failingURLOpens_ = 0;
    std::optional<std::int64_t> freeDiskBytes_ = freshFreeDiskBytes;
    std::vector<int> terminationRequests_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<ApplicationOpen> appOpens_;
    std::optional<std::string> appOpenError_;
    std::optional<std::string> loginError_;
    bool periodSubstitution_ = false;
    std::unique_ptr<EventPipeline> events_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<InputSourceSystem> inputSources_;
    std::map<int, std::shared_ptr<TextElement>> focused_;
    std::shared_ptr<SystemWideElement> systemWide_;
    std::optional<double> copyDelay_ = 0.02;
    std::optional<double> pasteDelay_ = 0.01;
    std::shared_ptr<PasteboardStore> pasteboard_;
    std::unique_ptr<WindowServer> windowServer_;
    std::map<int, std::optional<std::string>> executablePaths_;
    std::vector<ui::ScreenFrame> screens_{{0, 0, 1440, 900}};
    ui::Point mouseLocation_;
    std::unique_ptr<OwnApplication> ownApplication_;
    std::unique_ptr<AudioHardware> audio_;
};

} // namespace platform::sim
