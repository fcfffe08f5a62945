#pragma once
// The simulated machine: everything the stand-in layer reports about the desktop lives here, so a
// test can build a fresh one, script it and read what the program did to it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

class EventPipeline;
class FocusedField;
class InputSourceSystem;
class Keyboard;

struct Application {
    int pid = 0;
    std::string bundleIdentifier;
    std::string localizedName;
    std::filesystem::path bundlePath;
    double launchUptime = 0;
};

enum class AccessState { granted, denied, undetermined };

struct PlayedSound {
    int id = 0;
    std::string name;               // system sound name, "beep" for the alert sound, empty for data
    std::vector<std::uint8_t> data; // the sound's bytes when made from data
    double volume = 1.0;
    std::string channel;            // the program's label for the sound
    double startedAt = 0;           // uptime
    std::optional<double> stoppedAt;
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
    // The text field that receives the focused application's key events.
    FocusedField& focusedField() { return *focusedField_; }

    // Running applications; the first launched becomes frontmost when none is.
    int launch(std::string bundleIdentifier, std::string localizedName, std::filesystem::path bundlePath = {});
    void quit(int pid);
    void activate(int pid);
    std::optional<Application> frontmost() const;
    std::vector<Application> runningApplications() const;
    std::optional<Application> application(int pid) const;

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

    // URLs handed to the workspace.
    void openURL(std::string url);
    std::vector<std::string> openedURLs() const;

    // Login items: an error description makes the next registration change fail with it.
    void setLoginItemError(std::optional<std::string> error);
    std::optional<std::string> loginItemError() const;

private:
    mutable std::recursive_mutex m_;
    std::vector<Application> apps_;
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
    std::vector<std::string> urls_;
    std::optional<std::string> loginError_;
    std::unique_ptr<EventPipeline> events_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<InputSourceSystem> inputSources_;
    std::unique_ptr<FocusedField> focusedField_;
};

} // namespace platform::sim
