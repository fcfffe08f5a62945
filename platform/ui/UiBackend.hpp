#pragma once
// What the ui facades ask of the machine: the program's own application object, the displays and
// the pointer, the general pasteboard, the workspace's applications, the sound output and the
// system's text settings. The program's main binds the machine that answers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/RunningApplication.hpp"
#include "platform/ui/Screen.hpp"

namespace platform::ui {

// What an audio player plays in one stretch: the clip it names, the position it starts from and its
// rate. The seconds played follow from the rate and the time until the sound stops.
struct ClipPlayback {
    std::string id;
    double from = 0;
    double rate = 1;
};

// A sound handed to the output.
struct SoundPlayback {
    std::string name;               // system sound name, "beep" for the alert sound, empty for data
    std::vector<std::uint8_t> data; // the sound's bytes when made from data
    double volume = 1.0;
    std::string channel; // the program's label for the sound
    std::optional<ClipPlayback> clip;
};

// An application bundle the workspace opened: the application that runs, or why it failed.
struct ApplicationOpenResult {
    std::optional<RunningApplication> application;
    std::optional<std::string> error;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // The program's own application. An application that is not active has no key window.
    virtual bool isActive() = 0;
    virtual std::shared_ptr<Window> keyWindow() = 0;
    virtual void setKeyWindow(std::shared_ptr<Window> window) = 0;
    virtual ActivationPolicy activationPolicy() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // The Dock tile's image; none while the Dock shows the bundle's own icon.
    virtual std::shared_ptr<const Image> dockImage() = 0;
    virtual void setDockImage(std::shared_ptr<const Image> image) = 0;
    // The program asks to be brought to the front, and is.
    virtual void activateIgnoringOtherApps() = 0;
    // The program closed the last of its windows that could be key: the system gives the front back
    // to the application that was in front before.
    virtual void lastWindowClosed() {}

    // The displays, the primary first, and the pointer in global coordinates.
    virtual std::vector<ScreenFrame> screens() = 0;
    virtual Point mouseLocation() = 0;
    virtual void setMouseLocation(Point location) = 0;

    // The general pasteboard; each change answers the new change count.
    virtual std::int64_t pasteboardChangeCount() = 0;
    virtual std::vector<PasteboardItem> pasteboardItems() = 0;
    virtual std::optional<std::string> pasteboardString(const std::string& type) = 0;
    virtual std::int64_t clearPasteboard() = 0;
    virtual std::int64_t appendPasteboardItems(std::vector<PasteboardItem> items) = 0;
    virtual std::int64_t setPasteboardString(const std::string& text, const std::string& type) = 0;

    // The workspace: running applications, opening URLs and bundles, quit requests, the file viewer.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // False when nothing could open it.
    virtual bool openURL(std::string url) = 0;
    virtual bool requestTermination(int pid) = 0;
    virtual void revealInFileViewer(std::vector<std::filesystem::path> paths) = 0;
    virtual ApplicationOpenResult openApplication(const std::filesystem::path& bundlePath,
                                                  bool newInstance) = 0;
    // Applications on disk: the bundle that carries an identifier, and the identifier a bundle
    // folder carries; none when there is none.
    virtual std::optional<std::filesystem::path> applicationBundle(const std::string& bundleIdentifier) = 0;
    virtual std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundlePath) = 0;

    // The sound output: a started sound's id, for stopping it early.
    virtual int soundStarted(SoundPlayback sound) = 0;
    virtual void soundStopped(int id) = 0;
    // The folder of the system's alert sounds, one ".aiff" file a sound ("/System/Library/Sounds"
    // on the real system).
    virtual std::filesystem::path systemSoundsFolder() = 0;

    // The system's "add a period with a double space" setting.
    virtual bool automaticPeriodSubstitution() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the ui backend"); }

} // namespace platform::ui
