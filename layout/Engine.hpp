#pragma once
// The layout-correction engine: the event tap's handler. It keeps the word being typed, decides at
// a word boundary (or while the word is typed) whether it went to the wrong layout, and retypes it
// through the text replacer while muting its own synthetic keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "keyboard/EventTap.hpp"
#include "keyboard/EventTapHandler.hpp"
#include "keyboard/LayoutManager.hpp"
#include "keyboard/SelectionText.hpp"
#include "layout/AntiResonanceGuard.hpp"
#include "layout/EngineConvert.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/KeystrokeBuffer.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Sounds.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

class Engine : public EventTapHandler, public InlineFixHooks, public std::enable_shared_from_this<Engine> {
  public:
    using StringSet = std::set<std::string>;

    static std::shared_ptr<Engine> make();
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Hooks the engine into its event tap and warms the language data; false while the tap can't
    // be created (the shell retries).
    bool start();

    // EventTapHandler
    bool handleKeyDown(std::int64_t keyCode, const std::string& characters, std::uint64_t flags,
                       double eventTime, const TapPostFunction& post) override;
    void handleSwitchHotkey() override;
    void handleLayoutSwitchOnly() override;
    void handleContextReset(double at) override;
    void handleSnippetPicked(const std::string& text) override;
    void handleVoiceBegin() override;
    void handleVoiceEnd() override;
    void handleTranslateHotkey() override;
    void handleCaseHotkey() override;
    void handlePasteDictationHotkey() override;

    // InlineFixHooks
    void handlePauseFixMarker(const TapPostFunction& post) override;
    void forgetInlineSwallowedKey() override;
    void disableInlineAfterTapTimeout() override;
    bool consumeInlineSwallowedKeyUp(std::int64_t keyCode) override;

    void toggleVoiceFromMenu();

    // The input sources as the engine sees them; the menu bar shows the same.
    const std::shared_ptr<LayoutManager>& layoutManager() const { return layout_; }
    // Called after anything the engine did may have changed the input source.
    void setOnLayoutMaybeChanged(std::function<void()> callback) {
        onLayoutMaybeChanged_ = std::move(callback);
    }
    bool hasLayoutObserver() const { return static_cast<bool>(onLayoutMaybeChanged_); }

    // Synthetic flights: the engine's own typing, during which its keys are not the user's.
    void beginSyntheticFlight();
    void endSyntheticFlight();
    // Heals a flight whose completion never came; true while a flight is still in the air.
    bool mutedStuckCheck();
    // The completion handed to the text replacer for one write of the flight: once every write
    // is done, ends the flight muteDrain later.
    std::function<void(bool)> flightCompletion();

    // Logs a line at most once in two seconds per tag.
    void silentLog(const std::string& tag, const std::string& message);
    // The switch cue, as the settings choose it.
    void playSound();

    // Conversions, done by the engine's EngineConvert.
    void noteConvRepeat(const std::string& word, const std::string& produced, const std::string& path) {
        convert_.noteConvRepeat(word, produced, path);
    }
    using Proposal = EngineConvert::Proposal;
    std::optional<Proposal> autoConversionProposal(const std::string& word, bool soft, bool completed) {
        return convert_.autoConversionProposal(word, soft, completed);
    }
    bool convertBeforeReturn(std::uint64_t flags) { return convert_.convertBeforeReturn(flags); }

    // Live and inline fixes.
    // The check after a pause in typing.
    void liveCheck();
    // The run of ASCII letters that ends the word.
    static std::string trailingLatinRun(const std::string& word);
    // A key about to reach the field completes a wrong-layout word: fixed inside the tap through
    // `post`; true when the key was swallowed.
    bool tryInlineLiveFix(const std::string& pendingChar, std::int64_t pendingKeyCode, std::uint64_t flags,
                          const TapPostFunction& post);

    // Secure input: called with the current state by the key path and the engine's timer.
    void noteSecureInput(bool on);
    static std::optional<std::int32_t> secureInputHolderPID(const std::string& registryOutput);

    // Seeding the built-in modes of the installed applications.
    void seedDefaultExceptions();
    // Spotlight's bundle, then "/Applications", the home folder's "Applications" and
    // "/System/Applications", read afresh at each call.
    static std::vector<std::filesystem::path> applicationFolders();
    // A bundle in the list is considered itself; a folder's bundles are found one level deep.
    static std::vector<ExceptionStore::SeedPair>
    scanInstalledApps(const std::vector<std::filesystem::path>& folders);

    // Operations on the selection; true when the selection was converted or changed.
    bool convertSelection();
    void changeSelectionCase();
    void translateSelection();
    void pasteLastDictation();

    // The frontmost application's cache (mode, developer tool, Chromium family), refreshed when
    // another application comes to the front.
    void refreshFrontmostAppCache();

    // Application tables.
    static const StringSet& chromiumFamily();
    static const StringSet& devApps();
    static const StringSet& defaultOffApps();
    static const StringSet& defaultSoftApps();
    static const StringSet& twoCapsKeep();
    static const std::map<std::string, std::string>& brandSpelling();
    static bool isChromiumFamily(const std::string& bundleID);
    static bool isDevApp(const std::string& bundleID);
    static std::string builtinAppMode(const std::string& bundleID);
    // Asked once per identifier; the answers are kept in EngineServices.
    static bool isElectronApp(const std::optional<platform::ui::RunningApplication>& app);
    // Spotlight while its panel is open; the program itself while one of its windows has the
    // keyboard; else the frontmost application's identifier.
    static std::string frontmostBundleID();
    // The program is the active application and one of its windows is key.
    static bool ownWindowIsKey();
    // One of the program's own windows has the keyboard, outside the fields made for trying the
    // correction: nothing typed there is corrected, converted or switched automatically.
    static bool ownWindowIsQuiet();
    // Whether a word is in the Russian word list: the validator of Russian conversion targets.
    static bool ruWordValidator(const std::string& word);

    // What the engine keeps, read-only, for tests and diagnostics.
    const KeystrokeBuffer& buffer() const { return buffer_; }
    bool muted() const { return muted_; }
    struct Observed {
        bool wordEdited = false;
        double lastRealKeyAt = 0;
        std::string liveFixLast;
        bool inlineDisabled = false;
        int pauseFixSentCount = 0;
        int pauseFixGotCount = 0;
        double pauseFixMarkerPostedAt = 0;
        bool pendingSoftReset = false;
        bool pendingContextClear = false;
        bool caretJumpedSinceClear = false;
        std::string frontAppBID;
        bool systemDoubleSpacePeriodEnabled = false;
        bool selectionRefused = false;
        // A typo fix the shortcut would take back.
        bool hasTextFixToUndo = false;
        Sounds::SoundRef switchCue;
    };
    Observed inspect() const;

    static constexpr double pendingManualTTL = EngineConvert::pendingManualTTL;
    static constexpr double muteDrain = 0.08;
    static constexpr double inlineCooldown = 180;
    static constexpr int inlineTimeoutCeiling = 3;

  private:
    // Sets up what tests cannot reach through the key path: a word already in the buffer, the time
    // of the last real key, the frontmost application's flags.
    friend struct EngineTestAccess;

    std::weak_ptr<Engine> weak() { return weak_from_this(); }
    // What the conversions ask of the engine.
    class ConvertHost final : public EngineConvert::Host {
      public:
        explicit ConvertHost(Engine& engine) : engine_(engine) {}
        bool muted() const override;
        bool mutedStuckCheck() override;
        void beginSyntheticFlight() override;
        std::function<void(bool)> flightCompletion() override;
        void playSound() override;
        void silentLog(const std::string& tag, const std::string& message) override;
        void clearBuffer(const char* caller, int line) override;
        void dropWordOfOtherApp() override;
        bool convertSelection() override;
        void layoutMaybeChanged() override;
        void forgetLiveFix() override;
        bool takeSelectionRefused() override;
        std::optional<EngineConvert::CaretJump> takeCaretJump() override;
        const std::string& frontAppBID() const override;
        const std::string& frontAppMode() const override;
        bool frontAppIsDev() const override;
        bool systemDoubleSpacePeriodEnabled() const override;
        void laterOnMain(std::function<void()> job) override;

      private:
        Engine& engine_;
    };

    void convertFromBuffer(bool manual, bool soft) { convert_.convertFromBuffer(manual, soft); }
    void drainPendingManual() { convert_.drainPendingManual(); }
    bool applyPendingContextClear();
    // The pending click and application-change resets, then the check that the buffer's text was
    // typed in the frontmost application.
    void applyPendingResets();
    // Forgets the buffer when the frontmost application is not the one it was typed in; true when
    // it did.
    bool dropWordOfOtherApp();
    static std::string sanitizeSnippet(const std::string& text);
    void expandSnippet(const std::string& trigger, const std::string& expansion,
                       const std::string& whitespace);
    // Writes of the flight are still being typed: real text keys are held back and typed after them.
    bool holdingKeys() const;
    // Types a text key that arrived while the engine was typing after the engine's own keys.
    bool typeAfterFlight(std::int64_t keyCode, const std::string& characters, std::uint64_t flags);
    void scheduleBoundaryCheck(double t0, bool trigger, const std::string& mode);
    void boundaryCheck(double t0, bool trigger, const std::string& mode);
    void scheduleLiveCheck();
    void softReset();
    void endSelectionFlightLater();
    void afterSelectionTyped(bool written, bool toCyr, std::int64_t words, const std::string& line);
    void playTranslateCue();
    void writeTranslation(const std::string& text, const std::optional<std::string>& translated,
                          const std::function<bool()>& unchanged, const SelectionText::WriteBack& writeBack);
    bool convertCanvasObject(const std::string& text);
    bool liveFixAllowedHere() const;
    void liveCheckInline();
    void liveCheckDirect();
    void postPauseFixMarker();
    bool healLatinTail(const std::string& word, const TapPostFunction* post);
    void afterAtomicFix(bool toCyr, const std::string& word, const std::string& result,
                        const std::string& prefix, bool repeatCounted);
    static void rebuildKeyMaps();
    void clearBuffer(const char* caller, int line);

    std::shared_ptr<LayoutManager> layout_;
    KeystrokeBuffer buffer_;
    std::shared_ptr<EventTap> eventTap_;
    AppSettings& settings_;
    bool muted_ = false;
    int inFlightRealKeys_ = 0;
    // The flight's writes through the text replacer not yet completed, the flight's number (a
    // completion of an older flight is ignored), whether its writes are counted at all, and
    // whether a key that came while it typed could not be held back and typed after it.
    int flightWrites_ = 0;
    int flightGeneration_ = 0;
    bool flightTracked_ = false;
    bool flightReplayFailed_ = false;
    bool systemDoubleSpacePeriodEnabled_ = false;
    double mutedAt_ = 0;
    std::map<std::string, double> silentLogLast_;
    std::shared_ptr<platform::dispatch::Timer> secureInputTimer_;
    double secureInputSince_;
    bool secureInputWasOn_ = false;
    AntiResonanceGuard antiResonance_{0.7, 6, 2.5};
    double lastRealKeyAt_ = 0;
    bool pendingContextClear_ = false;
    double contextResetAt_ = 0;
    bool caretJumpedSinceClear_ = false;
    CaretLeft caretLeftAtJump_ = CaretLeft::unknown;
    int caretProbeGen_ = 0;
    std::set<std::string> caretProbeSeenApps_;
    bool backspaceSinceJump_ = false;
    bool pendingSoftReset_ = false;
    std::function<void()> onLayoutMaybeChanged_;
    bool didSetup_ = false;
    std::string liveFixLast_;
    bool wordEdited_ = false;
    std::string frontAppMode_;
    bool frontAppIsDev_ = false;
    std::string frontAppBID_;
    // The application the buffer's text was typed in (as frontmostBundleID() named it).
    std::string wordAppBID_;
    bool frontAppIsChromium_ = false;
    std::string forcedLayoutLastBid_;
    std::int64_t inlineSwallowedKeyCode_ = -1;
    double inlineSwallowedAt_ = 0;
    int inlineTimeouts_ = 0;
    bool inlineDisabled_ = false;
    double pauseFixMarkerPostedAt_ = 0;
    int pauseFixSentCount_ = 0;
    int pauseFixGotCount_ = 0;
    bool selectionRefused_ = false;
    Sounds::SoundRef switchCue_;
    Sounds::SoundRef translateCue_;
    // A translation was asked for and is not written yet.
    bool translationPending_ = false;
    ConvertHost convertHost_{*this};
    EngineConvert convert_{
        convertHost_, buffer_, settings_, *layout_, antiResonance_, &Engine::ruWordValidator, twoCapsKeep()};
};

} // namespace quorvel
