#pragma once
// The program's one keyboard event tap: every key-down, key-up, modifier change and system-defined
// event passes its callback. Own synthetic events pass untouched; shortcuts and modifier gestures are
// recognised and their actions queued on the main queue; ordinary key-downs go to the handler.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "keyboard/EventTapHandler.hpp"
#include "platform/events/EventTap.hpp"

namespace quorvel {

class EventTap : public std::enable_shared_from_this<EventTap> {
  public:
    static std::shared_ptr<EventTap> make();
    EventTap() = default;
    ~EventTap();
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;

    std::weak_ptr<EventTapHandler> handler;

    // Creates or re-enables the tap on the main run loop; false when the system refuses to create it.
    bool start();
    // Toggles dictation as its shortcut would (the menu and the quick action).
    void toggleVoiceExternally();

    // The C callback the system calls; the user info is the tap object.
    static platform::events::EventRef eventTapCallback(platform::events::TapProxy proxy,
                                                       platform::events::EventType type,
                                                       const platform::events::EventRef& event,
                                                       void* userInfo);

    // Type-level helpers.
    static double eventUptime(const platform::events::Event& event);
    static std::uint64_t relevantMods(std::uint64_t flags) {
        return flags & platform::events::Flags::shortcutModifiers;
    }
    static std::optional<int> digitIndex(std::int64_t keyCode);

    // Read by tests and diagnostics.
    int suspensions() const { return suspensions_; }
    bool hasTap() const { return tap_ != nullptr; }
    bool isVoiceActive() const { return voiceActive_; }

  private:
    platform::events::EventRef handle(platform::events::EventType type,
                                      const platform::events::EventRef& event,
                                      platform::events::TapProxy proxy);
    platform::events::EventRef dispatch(platform::events::EventType type,
                                        const platform::events::EventRef& event,
                                        platform::events::TapProxy proxy, std::int64_t userData);
    bool handleKeyDownEvent(const platform::events::Event& event, platform::events::TapProxy proxy);
    bool handleKeyUp(std::int64_t keyCode);
    bool handleFlags(std::uint64_t flags, std::int64_t keyCode);
    void handleSystemDefined();
    bool handleTapDisabled(bool byTimeout);
    void onMouseDown(double timestamp);
    void teardown();

    // Key-down gestures: each looks at the key and lets it go on, passes it, or swallows it.
    struct KeyPress;
    enum class Verdict { next, pass, swallow };
    using KeyGesture = Verdict (EventTap::*)(const KeyPress&);
    bool isChatter(const KeyPress& k);
    Verdict escapeDuringRecording(const KeyPress& k);
    Verdict instantSwitchByKey(const KeyPress& k);
    Verdict capsLockAsLang1(const KeyPress& k);
    Verdict dictationByKey(const KeyPress& k);
    Verdict snippetPicker(const KeyPress& k);
    Verdict storedShortcut(const KeyPress& k);
    bool passToHandler(const platform::events::Event& event, platform::events::TapProxy proxy,
                       const KeyPress& k);
    // Any key or system key between the presses of a modifier gesture.
    void spoilModifierGestures();

    // Modifier gestures, in the order they see a change of the modifiers.
    struct FlagsChange;
    // The main switch's modifier key also claimed by the instant switch or dictation: the main switch lets it go.
    bool yieldSharedModifier(const FlagsChange& c);
    // True when the change was the instant switch's key (it is swallowed).
    bool instantSwitchOnModifier(const FlagsChange& c);
    void disarmOnOtherModifiers(const FlagsChange& c);
    void dictationOnModifierKey(const FlagsChange& c);
    void dictationOnChord(const FlagsChange& c);
    // False when the main switch has no modifiers stored: the change then always passes.
    bool mainSwitchGesture(const FlagsChange& c, bool sharedKey);
    void switchOnModifierKey(const FlagsChange& c);
    void switchOnDoubleTap(const FlagsChange& c);
    void switchOnChord(const FlagsChange& c);

    // Dictation starts and stops only here: the gate, our own flag and the handler's call.
    void setVoice(bool active);
    void toggleVoice();
    void announceVoice(bool begins);
    double lagMs(const platform::events::Event& event);
    InlineFixHooks* engineHooks() const;
    // Runs a handler action on the main queue after the callback returned, through weak references.
    template <class F> void later(F action);
    bool swallowAndRemember(std::int64_t keyCode) {
        swallowedDownKeyCodes_.insert(keyCode);
        return true;
    }

    std::shared_ptr<platform::events::MachPort> tap_;
    std::shared_ptr<platform::events::RunLoopSource> runLoopSource_;
    std::optional<platform::events::MonitorToken> mouseMonitor_;
    std::vector<double> tapTimeouts_;
    double tapStormWindow_ = 60;
    int tapStormLimit_ = 3;
    int suspensions_ = 0;
    int maxSuspensions_ = 3;
    double suspendCooldown_ = 300;
    bool comboArmed_ = false;
    bool otherKeyDuringCombo_ = false;
    bool modkeyArmed_ = false;
    double lastModTap_ = 0;
    bool otherKeyBetweenTaps_ = false;
    bool loggedLang1Neighbor_ = false;
    bool voiceActive_ = false;
    bool voiceModArmed_ = false;
    bool voiceComboArmed_ = false;
    double lastVoiceToggle_ = 0;
    std::uint32_t deadState_ = 0;
    int cacheFallbackCount_ = 0;
    bool fnArmed_ = false;
    bool warnedBareInstantSwitch_ = false;
    std::set<std::int64_t> swallowedDownKeyCodes_;
    std::int64_t lastDownKey_ = -1;
    double lastDownAt_ = 0;
    double chatterWindow_ = 0.03;
};

} // namespace quorvel
