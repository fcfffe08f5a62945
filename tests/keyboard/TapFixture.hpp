/*
 * The tap's collaborators are replaced by fakes that write down each request. Setup gives the
 * fakes fresh state, registers them with the shared services, and only then creates and starts the
 * tap. Tests send keys through the simulated keyboard, advance the clock by hand, and compare the
 * handler's record with the events delivered to the application.
 */
#pragma once
// An event tap started on a fresh simulated desktop, with a handler that records what it was asked.

#include <memory>
#include <string>
#include <vector>

#include "keyboard/AppHealth.hpp"
#include "keyboard/EventTap.hpp"
#include "keyboard/HotkeyMatch.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/VoiceGate.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/Files.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {

// Callbacks of different kinds go into one list, so a test can check their order relative to each
// other as well as their number. Where an argument matters it is part of the string, as in
// "snippet " followed by the expansion.
class RecordingHandler : public EventTapHandler {
  public:
    std::vector<std::string> calls;
    bool swallowKeys = false;
    // Runs inside the key-down callback, which lets a test change state while a key is still being
    // handled.
    std::function<void()> duringKeyDown;

    bool handleKeyDown(std::int64_t keyCode, const std::string& characters, std::uint64_t, double,
                       const TapPostFunction&) override {
        calls.push_back("key " + std::to_string(keyCode) + " " + characters);
        if (duringKeyDown) duringKeyDown();
        // Read after the hook has run, so the hook can still decide whether this very key is
        // swallowed.
        return swallowKeys;
    }
    void handleSwitchHotkey() override { calls.push_back("switch"); }
    void handleLayoutSwitchOnly() override { calls.push_back("layoutOnly"); }
    void handleContextReset(double) override { calls.push_back("contextReset"); }
    void handleSnippetPicked(const std::string& e) override { calls.push_back("snippet " + e); }
    void handleVoiceBegin() override { calls.push_back("voiceBegin"); }
    void handleVoiceEnd() override { calls.push_back("voiceEnd"); }
    void handleTranslateHotkey() override { calls.push_back("translate"); }
    void handleCaseHotkey() override { calls.push_back("case"); }
    void handlePasteDictationHotkey() override { calls.push_back("pasteDictation"); }
    // The actions only, without ordinary keys and mouse resets.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        // For the calls "key 0 a", "contextReset", "switch" only "switch" is left.
        for (auto& c : calls)
            if (!c.starts_with("key ") && c != "contextReset") out.push_back(c);
        return out;
    }
};

// Stands in for the panel by keeping its open state in plain fields that tests may set directly.
// Each request is logged before it is judged, so refused picks appear in the log too.
class FakePicker : public SnippetPickerPanel {
  public:
    bool open = false;
    bool lastDictation = false;
    int rows = 27;
    std::vector<std::string> log;
    bool isOpen() const override { return open; }
    bool showsLastDictation() const override { return lastDictation; }
    bool show() override {
        log.push_back("show");
        open = true;
        return true;
    }
    void hide() override {
        log.push_back("hide");
        open = false;
    }
    std::optional<std::string> pick(int index) override {
        log.push_back("pick " + std::to_string(index));
        // With 27 rows the valid indexes are 0 to 26. An index outside them returns nothing and
        // leaves the panel open.
        if (index < 0 || index >= rows) return std::nullopt;
        open = false;
        return "row" + std::to_string(index);
    }
    bool pickLastDictation() override {
        log.push_back("pickLast");
        // Closes the panel even when there is no last dictation and the answer is false.
        open = false;
        return lastDictation;
    }
};

class FakeDictation : public DictationControl {
  public:
    bool recordingNow = false;
    int cancels = 0;
    bool isRecording() const override { return recordingNow; }
    void cancel() override {
        ++cancels;
        recordingNow = false;
        // The gate is shared state outside this object, so cancelling has to close it as well as
        // clear the recording flag.
        VoiceGate::set(false);
    }
};

class FakeCapsLock : public CapsLockControl {
  public:
    int toggles = 0;
    int reasserts = 0;
    void toggleRealCapsLock() override { ++toggles; }
    void reassertLight() override { ++reasserts; }
    std::vector<std::string> lights;
    void setLight(bool cyrillic, bool authoritative) override {
        // An authoritative Cyrillic light is recorded as "cyr!", an ordinary Latin one as "lat".
        lights.push_back(std::string(cyrillic ? "cyr" : "lat") + (authoritative ? "!" : ""));
    }
    // The delay is formatted with six decimals: 0.5 becomes "soon 0.500000".
    void refreshLightSoon(double after) override { lights.push_back("soon " + std::to_string(after)); }
};

class TapTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Assigning new values resets the fakes in place, so the addresses registered below stay
        // those of the members.
        picker = FakePicker{};
        dictation = FakeDictation{};
        caps = FakeCapsLock{};
        // The services receive plain addresses and do not own the fakes; the fixture must outlive
        // their use.
        TapServices::shared().snippetPicker = &picker;
        TapServices::shared().dictation = &dictation;
        TapServices::shared().capsLock = &caps;
        // On macOS a tap that filters keys needs the accessibility permission, so it is granted
        // before the start.
        platform::sim::Desktop::current().setAccessibilityTrusted(true);
        handler = std::make_shared<RecordingHandler>();
        tap = EventTap::make();
        tap->handler = handler;
        ASSERT_TRUE(tap->start());
        // Lets work queued by the start finish, so that a test begins from a settled state.
        run();
    }
    void TearDown() override {
        // The fixture lets go of its tap before the base class takes down the settings beneath it.
        tap.reset();
        SettingsTest::TearDown();
    }

    platform::sim::Keyboard& kb() { return platform::sim::Desktop::current().keyboard(); }
    platform::sim::EventPipeline& pipeline() { return platform::sim::Desktop::current().events(); }
    // Runs what is due now, without moving the clock.
    void run() { platform::dispatch::Scheduler::advance(0); }
    void wait(double s) { platform::dispatch::Scheduler::advance(s); }

    // Key codes of the key-downs the focused application received.
    std::vector<std::int64_t> appKeyDowns() {
        std::vector<std::int64_t> out;
        for (auto& e : pipeline().delivered())
            if (e.type == platform::events::EventType::keyDown) out.push_back(e.keyCode);
        return out;
    }
    std::vector<std::int64_t> appKeyUps() {
        std::vector<std::int64_t> out;
        for (auto& e : pipeline().delivered())
            if (e.type == platform::events::EventType::keyUp) out.push_back(e.keyCode);
        return out;
    }
    int appFlagsEvents() {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& e : pipeline().delivered()) n += e.type == platform::events::EventType::flagsChanged;
        return n;
    }

    std::shared_ptr<RecordingHandler> handler;
    std::shared_ptr<EventTap> tap;
    FakePicker picker;
    FakeDictation dictation;
    FakeCapsLock caps;
};

} // namespace quorvel::test
