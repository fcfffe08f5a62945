/*
 * Collects the calls of several services in one list, so that the order between services can be
 * checked and not just the order within each. ShellRecorders owns the list and the recorders,
 * which hold references to it; install() then puts pointers to the recorders into the service
 * registries. The calls recorded are the guard's launch request and the wind-down steps, while
 * start-up calls such as preload() do nothing or answer true.
 */
#pragma once
// Services of the neighbouring subsystems that write each call into one list, so that a test sees
// what the shell asked of them and in which order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"

namespace quorvel::test {

using CallLog = std::vector<std::string>;

class RecordingGuard : public GuardHelper {
  public:
    explicit RecordingGuard(CallLog& log) : log_(log) {}
    std::optional<int> exitCode; // what runIfRequested answers
    std::vector<std::vector<std::string>> runArguments;
    std::optional<int> runIfRequested(const std::vector<std::string>& arguments) override {
        runArguments.push_back(arguments);
        log_.push_back("guard runIfRequested");
        return exitCode;
    }
    // Answers success without an entry, so start-up can go on and the list stays free of it.
    bool prepareLegacyGlobeBeforeStart(bool) override { return true; }
    bool start() override { return true; }
    void finishNormally() override { log_.push_back("guard finishNormally"); }

  private:
    CallLog& log_;
};

class RecordingKeys : public KeyResources {
  public:
    explicit RecordingKeys(CallLog& log) : log_(log) {}
    void reconcileCapsRemap() override {}
    void reconcileGlobeKey() override {}
    void reconcileCapsLED() override {}
    void removeCapsRemapIfOurs() override { log_.push_back("caps remap removed"); }
    void shutdownCapsLED(bool atExit) override {
        // Both modes leave an entry, which lets a test tell a shutdown at exit from an earlier
        // one.
        log_.push_back(atExit ? "caps light atExit=1" : "caps light atExit=0");
    }

  private:
    CallLog& log_;
};

class RecordingSlap : public SlapDetector {
  public:
    explicit RecordingSlap(CallLog& log) : log_(log) {}
    void setSensitivity(SlapSensitivity) override {}
    void setEnabled(bool) override {}
    void shutdown() override { log_.push_back("slap shutdown"); }

  private:
    CallLog& log_;
};

class RecordingRecorder : public CallRecorderService {
  public:
    explicit RecordingRecorder(CallLog& log) : log_(log) {}
    void recoverUnfinishedSessions() override {}
    void stopForTermination() override { log_.push_back("recorder stop"); }
    void toggle() override {}

  private:
    CallLog& log_;
};

class RecordingVoice : public VoiceControllerService {
  public:
    explicit RecordingVoice(CallLog& log) : log_(log) {}
    void preload() override {}
    void unloadForTermination() override { log_.push_back("voice unload"); }

  private:
    CallLog& log_;
};

// Every service above installed, writing into `calls`.
struct ShellRecorders {
    // Must stay the first member: members are initialised in declaration order and the recorders
    // below bind to this list. Copying the struct would leave the copied recorders writing into
    // the original's list.
    CallLog calls;
    RecordingGuard guard{calls};
    RecordingKeys keys{calls};
    RecordingRecorder recorder{calls};
    RecordingVoice voice{calls};

    // The registries receive plain pointers to members, so this object has to stay alive and in
    // place for as long as the shell may call the services.
    void install() {
        HardwareServices::guard = &guard;
        HardwareServices::keys = &keys;
        CallServices::recorder = &recorder;
        DictationServices::voice = &voice;
    }
    // Each call makes a separate detector that writes into the same list. The caller owns it, but
    // it refers to calls and so must be gone before this struct is.
    std::unique_ptr<SlapDetector> slap() { return std::make_unique<RecordingSlap>(calls); }
};

} // namespace quorvel::test
