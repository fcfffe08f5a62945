#pragma once
// A developer's test stand for secure keyboard input: inside this process it measures which ways
// of delivering text still reach a field of ours while another process holds secure input, what
// the secure-input policy decides, whether a password field raises the flag itself and how
// accessibility names it, and whether a system-wide hot key still fires while a tap is blind. Each
// measurement ends in a report on standard output, in the log and in a file of the program's
// private temporary folder. It runs only in development builds, on request.
//
// The trial sequence runs as one work item on the user-initiated queue (the stand's thread); every
// access to its windows and fields waits on the main queue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class AppWindow;
class TextField;
} // namespace platform::ui

namespace quorvel::SecureInputProbe {

// The stand's window and its field, handed to the work that touches them on the main queue.
class Box {
  public:
    std::shared_ptr<platform::ui::AppWindow> window;
    std::shared_ptr<platform::ui::TextField> field;
};

// One attempt to deliver a text.
struct Trial {
    std::string name;
    bool secure = false; // made under the flag
    bool landed = false; // the test text arrived in the field
    std::string got;     // the field's whole text after the attempt
    bool operator==(const Trial&) const = default;
};

struct Method {
    const char* name;
    void (*act)(const std::string& text);
};
// The delivery methods, in the order every phase walks them.
const std::vector<Method>& methods();

inline constexpr const char* controlText = "проба-контроль";
inline constexpr const char* secureText = "проба-под-флагом";
inline constexpr const char* fieldText = "опытЗамочек";

// The report files' names in the program's private temporary folder.
inline constexpr const char* typingReportName = "qv_secureprobe.txt";
inline constexpr const char* fieldReportName = "qv_secureprobe_field.txt";
inline constexpr const char* hotkeyReportName = "qv_secureprobe_hotkey.txt";

// ---- The reports: pure functions of what was measured.

std::string typingReport(const std::vector<Trial>& trials, int controlOK, int methodCount, bool secureUp);

struct FieldFindings {
    bool flagBefore = false;
    bool flagAfter = false;
    std::string role = "?";
    std::string subrole = "?";
    std::string verdict; // "secure", "ordinary" or "unknown"
    bool canWrite = false;
    std::vector<std::string> arrive, missing;
};
std::string fieldReport(const FieldFindings& findings);

struct TriggerFindings {
    int controlCarbon = 0;
    int controlTap = 0;
    bool flagUp = false;
    bool carbon = false; // under the flag
    bool tap = false;
};
std::string triggerReport(const TriggerFindings& findings);
std::string manualTriggerReport(const TriggerFindings& findings);

// ---- The machine the stand acts on; tests put fakes in.

struct System {
    std::function<bool()> secureInputOn;
    // Starts the holder with its one argument; none when it could not be started.
    std::function<std::optional<int>(const std::string& path, const std::string& argument)> launchHolder;
    // Ends a holder that was started: the terminate signal, up to 1 s, then the kill signal.
    std::function<void(int pid)> stopHolder;
    std::function<void(const std::string&)> typeUnicode, pasteViaClipboard, writeViaAX;
    // The system-wide hot key: installs the handler (which calls `fired` on the main run loop) and
    // registers the key under "QVRL" 1; the two statuses and whether a reference came back.
    struct HotkeyInstall {
        int handlerStatus = 0;
        int registerStatus = 0;
        bool registered = false;
    };
    std::function<HotkeyInstall(std::uint32_t keyCode, std::uint32_t mods, std::function<void()> fired)>
        installHotkey;
    // Unregisters the key and removes the handler, whichever is there.
    std::function<void()> removeHotkey;
    // Where the reports go, and standard output.
    std::function<std::filesystem::path()> reportFolder;
    std::function<void(const std::string&)> print;
    // The platform's own: events, pasteboard, accessibility, child processes.
    static System standard();
};
System& system();

// Holds the stand's holder check: an absolute path to a regular file of ours that no one else may
// write. Why it is refused, or none.
std::optional<std::string> holderRefusal(const std::filesystem::path& path);

// ---- The stand.

// On the main thread: shows the stand's window and starts the trial sequence; returns at once.
// `manual` selects the manual trigger probe.
void run(std::optional<std::string> holder, bool manual = false);
// Whether a run is under way (the stand runs once at a time).
bool running();

Trial measure(const std::string& name, bool secure, const std::shared_ptr<Box>& box,
              const std::function<void(const std::string&)>& act, const std::string& text);

void typeUnicode(const std::string& text);
void pasteViaClipboard(const std::string& text);
void writeViaAX(const std::string& text);

// Writes the typing report, logs and prints it; returns the text.
std::string report(const std::vector<Trial>& trials, int controlOK, int methodCount, bool secureUp);
// The password-field probe, on the stand's thread.
void probeSecureField();

// The trigger probe, on the stand's thread.
void probeHotkey(const std::optional<std::string>& holder);
void probeHotkeyManual(const std::optional<std::string>& holder);
// Main thread.
void installHotkey(std::uint32_t keyCode, std::uint32_t mods);
void installProbeTap(std::uint16_t keyCode);

std::atomic<int>& carbonFired();
std::atomic<int>& tapSaw();

} // namespace quorvel::SecureInputProbe
