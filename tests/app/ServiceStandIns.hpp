/*
 * Implements the shell's service interfaces with classes that turn a call into a line of text and
 * hand it to mark(). That line goes to the sink a test has set or, with none set, to the
 * application log, from which recordedCalls() picks the lines out again by their prefix. Answers
 * the shell needs, such as an exit code or a microphone state, are public fields a test can set
 * beforehand. Folders, banner contents and guard arguments are kept in fields instead of in the
 * line.
 */
#pragma once
// Recording stand-ins for every service of the neighbouring subsystems that the shell calls. Each
// writes one line per call through mark(), so a test (or a test program) sees what the shell asked
// of them and in which order.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "layout/EngineServices.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "settings/Log.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {

// Where every stand-in writes what it was asked: by default a line "· what" in the application log,
// so the log read back is one ordered trace of the calls and of the shell's own lines.
inline std::function<void(const std::string&)>& markSink() {
    // One static object serves the whole program and outlives each test. A sink that captures a
    // test fixture therefore has to be reset before that fixture is destroyed, as ShutdownTest
    // does in TearDown().
    static std::function<void(const std::string&)> sink;
    return sink;
}

inline void mark(const std::string& what) {
    // An empty std::function converts to false, so assigning nullptr to the sink makes the log the
    // destination again.
    if (markSink())
        markSink()(what);
    else
        qvLog("· " + what);
}

// The lines of a log without their dates, oldest first.
inline std::vector<std::string> logLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty text gives an empty list, and a final newline adds no empty line: "a\nb\n" yields two
    // entries. Blank lines in the middle are kept.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without its newline still counts; start then lands one past the end of the
        // text and the loop stops.
        if (end == std::string::npos) end = text.size();
        out.push_back(platform::sim::logMessage(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The calls the stand-ins wrote into a log, oldest first.
inline std::vector<std::string> recordedCalls(const std::string& logText) {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match at the start of the line and nowhere else. The
    // number of characters to cut is taken from the prefix itself, because the dot takes two bytes
    // in UTF-8 and the prefix is three bytes long, not two.
    for (auto& line : logLines(logText))
        if (line.rfind("· ", 0) == 0) out.push_back(line.substr(std::string("· ").size()));
    return out;
}

// A call without a section shows up as "settings.show(-)", distinct from a call with any named
// section.
inline std::string sectionText(std::optional<SettingsSection> s) {
    return s ? std::string(rawValue(*s)) : "-";
}

class RecGuard : public GuardHelper {
  public:
    std::optional<int> runIfRequested(const std::vector<std::string>& arguments) override {
        // Kept in a field without a line through mark(), so this call does not appear in the trace
        // and tests have to look at runArguments for it.
        runArguments.push_back(arguments);
        return exitCode;
    }
    bool prepareLegacyGlobeBeforeStart(bool explicitRepair) override {
        mark(std::string("guard.prepareLegacyGlobe(") + (explicitRepair ? "true" : "false") + ")");
        return settled;
    }
    bool start() override {
        mark("guard.start");
        return true;
    }
    void finishNormally() override { mark("guard.finishNormally"); }
    // The answer of prepareLegacyGlobeBeforeStart(); set it to false to play a preparation that
    // did not succeed.
    bool settled = true;
    std::optional<int> exitCode; // what runIfRequested answers
    std::vector<std::vector<std::string>> runArguments;
};

class RecKeys : public KeyResources {
  public:
    void reconcileCapsRemap() override { mark("keys.capsRemap"); }
    void reconcileGlobeKey() override { mark("keys.globe"); }
    void reconcileCapsLED() override { mark("keys.capsLED"); }
    void removeCapsRemapIfOurs() override { mark("keys.removeCapsRemap"); }
    // The flag is spelled out in the line, so a test that expects "atExit" also fails when the
    // right call comes with the wrong mode.
    void shutdownCapsLED(bool atExit) override {
        mark(std::string("keys.shutdownCapsLED(") + (atExit ? "atExit" : "now") + ")");
    }
};

class RecVoice : public VoiceControllerService {
  public:
    void preload() override { mark("voice.preload"); }
    void unloadForTermination() override { mark("voice.unload"); }
};

class RecMicrophone : public MicrophoneAccess {
  public:
    MicrophoneAuthorization status() override { return state; }
    void requestAccess(std::function<void(bool)> completion) override {
        mark("mic.requestAccess");
        // Access is granted before requestAccess() returns, not later from a queue. The state
        // field is left as it was, so status() goes on answering notDetermined unless the test
        // changes it.
        completion(true);
    }
    MicrophoneAuthorization state = MicrophoneAuthorization::notDetermined;
};

class RecHistoryLaunch : public HistoryLaunch {
  public:
    void migrateKeyIfNeeded() override { mark("history.migrateKey"); }
    void applyClipboardWatcher() override { mark("history.clipboard"); }
};

class RecCalls : public CallRecorderService {
  public:
    void recoverUnfinishedSessions() override { mark("calls.recover"); }
    void stopForTermination() override { mark("calls.stop"); }
    void toggle() override { mark("calls.toggle"); }
};

class RecUpdater : public UpdaterService {
  public:
    void start() override { mark("updater.start"); }
    void checkNow() override { mark("updater.checkNow"); }
    void installPendingNow() override { mark("updater.installPendingNow"); }
    void enableSilentAndInstall() override { mark("updater.enableSilentAndInstall"); }
    void declinePending() override { mark("updater.declinePending"); }
};

class RecSettingsWindow : public SettingsWindow {
  public:
    void show(std::optional<SettingsSection> section) override {
        mark("settings.show(" + sectionText(section) + ")");
    }
    void reload() override { mark("settings.reload"); }
};

class RecHistoryWindow : public HistoryWindow {
  public:
    // Keeps a reference, not a copy: the test flips its own bool and the next isFrontmost() sees
    // it. The bool must outlive this window.
    explicit RecHistoryWindow(bool& frontmost) : frontmost_(frontmost) {}
    void show() override { mark("history.show"); }
    bool isFrontmost() override { return frontmost_; }

  private:
    bool& frontmost_;
};

class RecWelcomeWindow : public WelcomeWindow {
  public:
    void show() override { mark("welcome.show"); }
};

class RecViews : public DeveloperViews {
  public:
    void dumpSettingsSections(const std::string& f) override { note("views.dumpSettingsSections", f); }
    void shootSettingsWindow(const std::string& f) override { note("views.shootSettingsWindow", f); }
    void showWelcomeForShot(const std::string& f) override { note("views.showWelcomeForShot", f); }
    void writeLiveDiagnostic(const std::string& f) override { note("views.writeLiveDiagnostic", f); }
    void dumpHistoryWindow(const std::string& f) override { note("views.dumpHistoryWindow", f); }
    void fillHistoryWindow() override { mark("views.fillHistoryWindow"); }
    void dumpFeedback(const std::string& f) override { note("views.dumpFeedback", f); }
    void openWhatsNew() override { mark("views.openWhatsNew"); }
    void showSnippetPicker() override { mark("views.showSnippetPicker"); }
    void shootIndicator(int mode, const std::string& f) override {
        note("views.shootIndicator(" + std::to_string(mode) + ")", f);
    }
    void shootLiveText(int mode, const std::string& text, const std::string& f) override {
        note("views.shootLiveText(" + std::to_string(mode) + ", " + text + ")", f);
    }
    void shootToast(const std::string& key, const std::string& f) override {
        note("views.shootToast(" + key + ")", f);
    }
    void showHotkeyRecorder() override { mark("views.showHotkeyRecorder"); }
    void runSecureInputProbe(const std::string& holder) override {
        mark("views.runSecureInputProbe(" + holder + ")");
    }

    // One entry for each call that goes through note(), in call order. Calls such as
    // openWhatsNew() add none, so a position here is not a position in the trace.
    std::vector<std::string> folders;

  private:
    // Splits a call in two: the fixed part goes to the trace, where it can be compared literally,
    // and the folder, which may differ from run to run, goes to the list.
    void note(const std::string& what, const std::string& folder) {
        mark(what);
        folders.push_back(folder);
    }
};

// Keeps every banner it is asked for.
class RecBanner : public BannerPresenter {
  public:
    struct Shown {
        std::string title, body;
        std::vector<Action> actions;
        double autoDismiss = 0;
        // Stored without being run; a test calls them itself to play the user closing or the shell
        // abandoning the banner.
        std::function<void()> onClose, onAbandon;
    };
    void show(const std::string& title, const std::string& body, std::vector<Action> actions,
              double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) override {
        mark("banner(" + title + ")");
        // The title and body are copied, while the actions and callbacks are moved in, so the
        // parameters must not be used after this.
        shown.push_back(
            {title, body, std::move(actions), autoDismiss, std::move(onClose), std::move(onAbandon)});
    }
    std::vector<Shown> shown;
};

// Has no state of its own. Detectors are handed over as unique_ptr by a factory, so a test may
// have no access to one; because the calls go to the shared sink, they stay readable after the
// detector is destroyed.
class RecSlapDetector : public SlapDetector {
  public:
    void setSensitivity(SlapSensitivity s) override {
        mark("slap.setSensitivity(" + std::string(rawValue(s)) + ")");
    }
    void setEnabled(bool on) override {
        mark(std::string("slap.setEnabled(") + (on ? "true" : "false") + ")");
    }
    void shutdown() override { mark("slap.shutdown"); }
};

} // namespace quorvel::test
