#pragma once
// The settings window's page column: one page at a time in a scrolling, top-down column. A page is
// never edited in place: its builder makes it afresh as one vertical stack, swapped in whenever the
// page is opened or something it shows has changed. The controller is the target of every control
// on every page and holds what the pages share. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/ObserverToken.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/ViewController.hpp"
#include "settings/SettingsTypes.hpp"
#include "ui/UiServices.hpp"

namespace platform::dispatch {
class Timer;
}
namespace platform::ui {
class Button;
class Label;
class PopUpButton;
class ScrollView;
class Slider;
class Sound;
class StackView;
class Switch;
class TextField;
class View;
class AppWindow;
struct KeyboardEvent;
} // namespace platform::ui

namespace quorvel {

class AppSettings;
class ChipFlowView;
class CollapsibleRow;
class ExceptionStore;
class SnippetStore;
class WrappingLabel;
namespace HotkeyGuard {
enum class Slot;
}

class DetailVC : public platform::ui::ViewController, public std::enable_shared_from_this<DetailVC> {
  public:
    // The voice page's catalogue entry.
    struct UnifiedModel {
        std::string engine, id, display, size, note, helpKey;
    };

    static std::shared_ptr<DetailVC> make(double width, bool scroller);
    DetailVC(double width, bool scroller);
    ~DetailVC() override;

    // Pages.
    void show(SettingsSection section);
    // Rebuilds the page shown: the root page, else the page of the current section.
    void reshow();
    void showRoot();
    // Refreshes the exceptions page's word lists in place.
    void reload();
    // The greatest natural height of the sections' pages at 600 points.
    double sectionHeight(const std::vector<SettingsSection>& sections);
    // The natural height of the page shown (the root page when none is).
    double fittingHeight();
    double chromeInset();
    double overflow();
    double headerRoom = 0;
    bool showingRoot = false;
    SettingsSection currentSection = SettingsSection::switching;
    double contentW;

    void observeCapsRemap();
    void observeSlapAvailability();
    void revalidateVoiceIfShown();
    void revalidatePrivacyIfShown();
    void scheduleSlapReshow();
    void saveAll();
    // Words left typed in the exceptions page's input are added (the window's close calls it).
    void addIgnoredFromInput();
    // The release-notes window, made once and refilled in the current language at every opening.
    void showWhatsNew();
    // The Whisper model folder as "name:size:mtime|…", sorted by name; empty when it cannot be read.
    static std::string modelsSignature();

    // Row builders.
    std::shared_ptr<platform::ui::View> settingRow(const std::string& title,
                                                   const std::optional<std::string>& subtitle,
                                                   std::shared_ptr<platform::ui::View> trailing,
                                                   const std::optional<std::string>& help,
                                                   const std::optional<std::string>& key, bool wraps);
    // A title and a control without subtitle or help, identified by the title's text key.
    std::shared_ptr<platform::ui::View> compactRow(const std::string& key,
                                                   std::shared_ptr<platform::ui::View> control);
    std::shared_ptr<platform::ui::Button> check(const std::string& key, bool on,
                                                std::function<void(platform::ui::Button&)> action);
    std::shared_ptr<platform::ui::View> flatLink(const std::string& title, std::function<void()> action);
    // A push button titled by the text of its key, which is also its identifier unless `identified`
    // is off; it reaches this controller while it lives.
    std::shared_ptr<platform::ui::Button> pushButton(const std::string& key, void (DetailVC::*action)(),
                                                     bool identified = true);
    static void setEnabledDeep(platform::ui::View& view, bool enabled);
    // A control's action that reaches this controller while it lives.
    template <class Sender> std::function<void(Sender&)> sends(void (DetailVC::*action)(Sender&)) {
        return [weak = weakSelf(), action](Sender& sender) {
            if (auto self = weak.lock()) ((*self).*action)(sender);
        };
    }
    // Whether a volume slider's change has ended (a mouse-up or a key): only then is a cue previewed,
    // not at every step of a drag.
    static bool endsVolumeChange(const platform::ui::Slider& slider);

    // The building blocks of a page.
    std::shared_ptr<platform::ui::Label> title(const std::string& text);
    std::shared_ptr<WrappingLabel> wrappingText(const std::string& text, double size,
                                                platform::ui::Color color);
    static std::shared_ptr<platform::ui::Label> eyebrowLabel(const std::string& text);
    std::shared_ptr<platform::ui::Label> valueText(const std::string& text);
    std::shared_ptr<platform::ui::View> hairline();
    std::shared_ptr<platform::ui::View> card(const std::vector<std::shared_ptr<platform::ui::View>>& views,
                                             double vPad);
    std::shared_ptr<platform::ui::StackView>
    vstack(const std::vector<std::shared_ptr<platform::ui::View>>& views);
    std::shared_ptr<platform::ui::View>
    buttonRow(const std::vector<std::shared_ptr<platform::ui::View>>& buttons);
    static std::string grouped(std::int64_t value);
    // A gap of that height (none below 0) between a page's blocks, and a row's flexible space.
    static std::shared_ptr<platform::ui::View> spacer(double height);
    static std::shared_ptr<platform::ui::View> flexibleSpacer();

    // The root page's footer line and its link.
    std::shared_ptr<platform::ui::View> rootFooter();
    void openSupportRoot();

    // The switching page (DetailVCSwitching.cpp).
    std::shared_ptr<platform::ui::StackView> buildSwitching();
    std::shared_ptr<platform::ui::View> instantSwitchControl();
    // The Globe key's warning with its repair button, or an empty view.
    std::shared_ptr<platform::ui::View> globeOrphanView();
    void toggleAuto(platform::ui::Switch& sender);
    void toggleLive(platform::ui::Switch& sender);
    void toggleDev(platform::ui::Switch& sender);
    void toggleGroupConvert(platform::ui::Switch& sender);
    void toggleInstantSwitch(platform::ui::Switch& sender);
    void toggleCapsLED(platform::ui::Switch& sender);
    void fixGlobeOrphan();
    void toggleTSpace(platform::ui::Button& sender);
    void toggleTEnter(platform::ui::Button& sender);
    void toggleTTab(platform::ui::Button& sender);
    void toggleArrows(platform::ui::Switch& sender);
    void toggleChatter(platform::ui::Switch& sender);
    void toggleSound(platform::ui::Switch& sender);
    void soundVolChanged(platform::ui::Slider& sender);
    // One-line writers of rows on other pages.
    void toggleTranslate(platform::ui::Switch& sender);
    void toggleTwoCaps(platform::ui::Switch& sender);
    void toggleTypoFix(platform::ui::Switch& sender);
    void toggleEscSave(platform::ui::Switch& sender);
    void toggleLearnOnUndo(platform::ui::Switch& sender);
    void toggleIconLang(platform::ui::Switch& sender);
    // The system function an instant-switch key (mode, key code, modifiers) takes over, as a text;
    // InstantSwitchControl::shadows when unset.
    std::function<std::optional<std::string>(const std::string&, std::int64_t, std::uint64_t)>
        instantSwitchShadows;

    // The exceptions and ambiguous-pairs pages (DetailVCExceptions.cpp).
    std::shared_ptr<platform::ui::StackView> buildExceptions();
    std::shared_ptr<platform::ui::StackView> buildAmbiguous();
    std::shared_ptr<platform::ui::View> appExceptionRow(const std::string& bundleID, const std::string& mode);
    std::shared_ptr<platform::ui::View> runningAppsPopup();
    // One pair's row: its English and Russian word and its index in the built-in list.
    std::shared_ptr<platform::ui::View> ambiguousRow(const std::string& en, const std::string& ru, int index);
    void clearAddOutcome();
    // The actions; each sender is the control that sent it.
    void addExceptionApp();
    void addRunningApp(platform::ui::View& sender);
    void appModeChanged(platform::ui::View& sender);
    void appLayoutChanged(platform::ui::View& sender);
    void removeExceptionApp(platform::ui::View& sender);
    void addIgnoredWord();
    void clearLearned();
    void openAmbiguous();
    void backToExceptions();
    void ambiguousChanged(platform::ui::View& sender);
    // The name an application is listed under: the Finder's, else the bundle identifier.
    static std::string exceptionAppName(const std::string& bundleID);
    // A bundle identifier from outside that may be stored: not empty, no control character, no
    // path separator.
    static bool isStorableBundleID(const std::string& bundleID);

    // The translate page (DetailVCTranslate.cpp). Its switch writes through toggleTranslate.
    std::shared_ptr<platform::ui::StackView> buildTranslate();
    // The Russian-English pack's card; starts the status query when translation is available.
    std::shared_ptr<platform::ui::View> trPackCard();
    // Asks for the pack's status on a later main-queue turn and shows the answer on the card of
    // that moment, if any.
    void refreshTrPackStatus(bool afterFailedDownload);
    void toggleTranslateSound(platform::ui::Switch& sender);
    void translateVolChanged(platform::ui::Slider& sender);
    void downloadTrPack(platform::ui::Button& sender);
    void openLangSettings(platform::ui::Button& sender);

    // The snippets page and the shortcut settings (DetailVCSnippets.cpp, DetailVCRecording.cpp).
    // A preset: its label, key code and modifier mask.
    using ShortcutPreset = std::tuple<std::string, std::int64_t, std::uint64_t>;
    // Writes one shortcut setting: key code, modifier mask, label.
    using ShortcutApply = std::function<void(std::int64_t, std::uint64_t, const std::string&)>;
    static inline const std::vector<ShortcutPreset> plainPastePresets = {
        {"⇧⌘V", 9, 0x120000}, {"⌥⌘V", 9, 0x180000}, {"⌃⌘V", 9, 0x140000}};
    static inline const std::vector<ShortcutPreset> casePresets = {
        {"⌃⌥U", 32, 0xC0000}, {"⌃⇧U", 32, 0x60000}, {"⌃⌥K", 40, 0xC0000}};
    static inline const std::vector<ShortcutPreset> pasteDictationPresets = {{"⌃⇧V", 9, 0x60000},
                                                                             {"⌃⌥V", 9, 0xC0000}};
    std::shared_ptr<platform::ui::StackView> buildSnippets();
    // The pop-ups of the shortcut rows, selecting the stored combination.
    std::shared_ptr<platform::ui::PopUpButton> snipPickPopup();
    std::shared_ptr<platform::ui::PopUpButton> plainPastePopup();
    std::shared_ptr<platform::ui::PopUpButton> caseComboPopup();
    std::shared_ptr<platform::ui::PopUpButton> pasteDictationPopup();
    void toggleSnipSpace(platform::ui::Button& sender);
    void toggleSnipEnter(platform::ui::Button& sender);
    void toggleSnipTab(platform::ui::Button& sender);
    void copyFromAutoreplace(platform::ui::Button& sender);
    void togglePlainPaste(platform::ui::Switch& sender);
    void plainPasteComboChanged(platform::ui::PopUpButton& sender);
    void toggleCaseChange(platform::ui::Switch& sender);
    void caseComboChanged(platform::ui::PopUpButton& sender);
    void snipPickToggled(platform::ui::Switch& sender);
    void snipPickChanged(platform::ui::PopUpButton& sender);
    void togglePasteDictation(platform::ui::Switch& sender);
    void pasteDictationComboChanged(platform::ui::PopUpButton& sender);
    void startHotkeyRecording(const std::string& what, HotkeyGuard::Slot slot, ShortcutApply apply);
    // Ends the recording with nothing written; the page is rebuilt.
    void stopHotkeyRecording();
    // A complete combination: shown, and Assign writes it through apply.
    void armHotkey(std::int64_t keyCode, std::uint64_t mods, const std::vector<std::string>& parts,
                   HotkeyGuard::Slot slot, const ShortcutApply& apply,
                   const std::optional<std::string>& warning);
    // Every key-down and modifier change while recording.
    void recordingKey(const platform::ui::KeyboardEvent& event, HotkeyGuard::Slot slot,
                      const ShortcutApply& apply);
    // Assign: the armed combination is written, then the page rebuilt.
    void commitHotkeyRecording();

    // The voice page as a whole and its options (DetailVCVoice.cpp).
    std::shared_ptr<platform::ui::StackView> buildVoice();
    std::shared_ptr<platform::ui::View> voiceHotkeyRow();
    std::shared_ptr<platform::ui::View> voiceModeControl();
    std::shared_ptr<platform::ui::View> voiceHudPlaceControl();
    std::shared_ptr<platform::ui::View> soundSettingsLink();
    std::shared_ptr<platform::ui::View> outputGroupRow();
    // The output rules' summary as the row's subtitle shows it.
    std::string voiceOutputSummary();
    static bool anyScreenHasNotch();
    static bool notchIsCoveredByCompat();
    // ("Enter", 0), ("⌘ Enter", ⌘), ("⇧ Enter", ⇧), ("⌃ Enter", ⌃).
    static inline const std::vector<std::pair<std::string, std::uint64_t>> autoEnterCombos = {
        {"Enter", 0}, {"⌘ Enter", 0x100000}, {"⇧ Enter", 0x20000}, {"⌃ Enter", 0x40000}};
    void toggleVoice(platform::ui::Switch& sender);
    // The dictation shortcut's test (DetailVCVoiceTest.cpp).
    void testVoiceHotkey();
    void voiceModeChanged(platform::ui::View& sender);
    void micSelectorChanged(platform::ui::PopUpButton& sender);
    void toggleWarmWindow(platform::ui::Switch& sender);
    void warmDurationChanged(platform::ui::PopUpButton& sender);
    void toggleMicGain(platform::ui::Switch& sender);
    void micGainLevelChanged(platform::ui::Slider& sender);
    void openSoundSettings();
    void hudPlaceChanged(platform::ui::View& sender);
    void toggleEscCancel(platform::ui::Switch& sender);
    void toggleVoiceSound(platform::ui::Switch& sender);
    void voiceVolChanged(platform::ui::Slider& sender);
    void toggleVoiceOutputGroup();
    void toggleVoiceNoCapital(platform::ui::Switch& sender);
    void toggleVoiceNoPeriod(platform::ui::Switch& sender);
    void toggleVoiceNoEmDash(platform::ui::Switch& sender);
    void toggleVoiceAutoEnter(platform::ui::Switch& sender);
    void autoEnterComboChanged(platform::ui::PopUpButton& sender);
    void toggleVoiceTrailSpace(platform::ui::Switch& sender);
    void toggleUnloadAfterDictation(platform::ui::Switch& sender);
    void toggleDuck(platform::ui::Switch& sender);
    void duckLevelChanged(platform::ui::Slider& sender);
    void requestMic();

    // The voice page's models (DetailVCVoiceModels.cpp): the group's views in page order, and the
    // language pop-up of its row.
    std::vector<std::shared_ptr<platform::ui::View>> voiceModelsGroup();
    std::shared_ptr<platform::ui::PopUpButton> voiceLangPopup();
    std::vector<UnifiedModel> unifiedModels();
    static std::string whisperDisplayName(const std::string& name);
    bool isActiveModel(const UnifiedModel& model);
    std::shared_ptr<platform::ui::View> unifiedModelRow(const UnifiedModel& model, int index);
    void activateModel(const UnifiedModel& model);
    void activateModelAction(platform::ui::Button& sender);
    void downloadModelAction(platform::ui::Button& sender);
    void deleteModelAction(platform::ui::Button& sender);
    void toggleVoiceOthers();
    void voiceLangChanged(platform::ui::PopUpButton& sender);
    void toggleVoiceStreaming(platform::ui::Switch& sender);

    // The voice page's history card and the history controls of other pages
    // (DetailVCVoiceHistory.cpp).
    std::shared_ptr<platform::ui::View> voiceHistoryCard();
    void fillRetention(platform::ui::PopUpButton& popUp);
    void toggleVoiceHistory(platform::ui::Switch& sender);
    void toggleHistoryLock(platform::ui::Switch& sender);
    void retentionChanged(platform::ui::PopUpButton& sender);
    void toggleSaveAudio(platform::ui::Switch& sender);
    void showVoiceHistory();
    void clearVoiceHistory();
    void toggleClipboardHistory(platform::ui::Switch& sender);
    void showWelcomeTour();

    // The general page (DetailVCGeneral.cpp). Its language mark writes through toggleIconLang,
    // clipboard history through toggleClipboardHistory and the microphone button asks requestMic.
    std::shared_ptr<platform::ui::StackView> buildGeneral();
    // The menu-bar icon's styles as image segments, in the order of iconStyleKeys.
    std::shared_ptr<platform::ui::View> iconStyleControl();
    // A cue volume that the sounds switch mutes and gives back, saved under its name meanwhile.
    struct CueVolume {
        std::string name;
        double (AppSettings::*get)() const;
        void (AppSettings::*set)(double);
    };
    // "switch", "translate", "voice".
    static const std::vector<CueVolume>& volumeSliders();
    void langChanged(platform::ui::PopUpButton& sender);
    void themeChanged(platform::ui::View& sender);
    void toggleLogin(platform::ui::Switch& sender);
    void iconStyleSegChanged(platform::ui::View& sender);
    void quickActionChanged(platform::ui::PopUpButton& sender);
    void slapActionChanged(platform::ui::PopUpButton& sender);
    void slapSensitivityChanged(platform::ui::PopUpButton& sender);
    void toggleSlap(platform::ui::Switch& sender);
    void toggleSlapSound(platform::ui::Switch& sender);
    void pauseLenChanged(platform::ui::PopUpButton& sender);
    void toggleSoundsEnabled(platform::ui::Switch& sender);
    void openPerms();
    // Whether the slap gesture is built in: the release's switch, which a test may turn on.
    bool slapGestureBuilt = ReleaseFeatures::slap;

    // The privacy page (DetailVCPrivacy.cpp).
    std::shared_ptr<platform::ui::StackView> buildPrivacy();

    // The updates and about pages (DetailVCUpdates.cpp, DetailVCAbout.cpp).
    std::shared_ptr<platform::ui::StackView> buildUpdates();
    // Nothing, or a gap and the card saying update checks look broken.
    std::vector<std::shared_ptr<platform::ui::View>> updateProblemViews();
    void toggleAutoCheck(platform::ui::Switch& sender);
    void toggleSilentUpdate(platform::ui::Switch& sender);
    void toggleBetaChannel(platform::ui::Switch& sender);
    void checkForUpdates();
    void reportUpdateProblem();
    std::shared_ptr<platform::ui::StackView> buildAbout();
    // The version as plain grey text that counts clicks towards the meow.
    std::shared_ptr<platform::ui::Button> versionValue(const std::string& version);
    // The counters of words un-garbled and of text dictated, in the interface language.
    std::string rescuedDisplay();
    std::string dictatedDisplay();
    // The built-in release notes in the current language, one heading and its bullets per release.
    platform::ui::AttributedString changelogAttributed();
    void openFeedback();
    void openLog();
    void openTelegram();
    void meowEasterEgg();

    // Developer diagnostics.
    std::optional<std::vector<std::uint8_t>> renderColumnPNG(double extraRight = 0,
                                                             std::optional<double> forceWidth = std::nullopt);
    std::optional<std::vector<std::uint8_t>> renderPanePNG();
    std::string layoutDiag();
    std::string liveDiag();
    void dumpRowGeometry();
    void openWhatsNewForDev() { showWhatsNew(); }

    // Fields the pages share.
    std::function<void()> onLanguageChanged;
    AppSettings& settings;
    ExceptionStore& exceptions;
    SnippetStore& snippets;
    std::shared_ptr<ChipFlowView> ignoredChips;
    std::shared_ptr<ChipFlowView> learnedChips;
    std::shared_ptr<platform::ui::TextField> wordInput;
    std::weak_ptr<platform::ui::Label> wordOutcome;
    std::map<std::string, std::shared_ptr<platform::ui::Label>> voiceModelStatus;
    std::map<std::string, std::shared_ptr<platform::ui::Button>> voiceModelButton;
    std::unique_ptr<HistoryWindow> historyWC;
    std::shared_ptr<platform::ui::View> docView;
    std::shared_ptr<platform::ui::View> column;
    std::shared_ptr<platform::ui::StackView> contentStack;
    bool slapReshowPending = false;
    bool showsScroller;
    std::weak_ptr<platform::ui::ScrollView> scrollBox;
    std::optional<std::string> lastModelsSignature;
    std::optional<bool> lastSecureShown;
    std::weak_ptr<platform::ui::Label> trPackLabel;
    std::weak_ptr<platform::ui::Button> trDownloadBtn;
    std::vector<std::string> runningAppsList;
    std::weak_ptr<platform::ui::Label> snipDisabledLabel;
    const std::vector<std::string> iconStyleKeys = {"brand", "keyboard", "flag", "hidden"};
    const std::vector<std::tuple<std::string, std::int64_t, std::uint64_t>> snipPickPresets = {
        {"⌃⌥V", 9, 0xC0000}, {"⌃⌥S", 1, 0xC0000}, {"⌥⌘S", 1, 0x180000}, {"⌃⌥E", 14, 0xC0000}};
    std::optional<platform::foundation::ObserverToken> hkRecMonitor;
    std::function<void()> hkPendingApply;
    bool hkFrozen = false;
    bool hkAwaitingRelease = false;
    std::uint64_t hkLastMods = 0;
    const std::vector<QuickAction> quickActionOptions = {QuickAction::copyVoice, QuickAction::pause,
                                                         QuickAction::dictate, QuickAction::history,
                                                         QuickAction::settings};
    const std::vector<QuickAction> slapActionOptions = {QuickAction::manualSwitchOrUndo, QuickAction::dictate,
                                                        QuickAction::pause, QuickAction::history,
                                                        QuickAction::settings};
    const std::vector<SlapSensitivity> slapSensitivityOptions = {SlapSensitivity::balanced,
                                                                 SlapSensitivity::high};
    std::unique_ptr<WelcomeWindow> welcomeTourWC;
    std::shared_ptr<platform::ui::AppWindow> whatsNewWindow;
    std::vector<UnifiedModel> unifiedCatalog;
    std::optional<bool> voiceOthersExpanded;
    std::optional<std::string> downloadingModelId;
    double downloadProgress = 0;
    double dlLastChangeAt;
    int dlLoggedDecile = -1;
    std::shared_ptr<platform::dispatch::Timer> dlStallTimer;
    std::weak_ptr<CollapsibleRow> warmBox;
    std::weak_ptr<CollapsibleRow> volumeBox;
    std::weak_ptr<CollapsibleRow> outputBox;
    std::optional<bool> voiceOutputExpanded;
    std::weak_ptr<CollapsibleRow> othersBox;
    std::weak_ptr<CollapsibleRow> autoEnterBox;
    std::shared_ptr<platform::ui::Sound> translateVolPreview;
    std::shared_ptr<platform::ui::Sound> cuePreview;
    const std::vector<std::string> voiceLangCodes = {"auto", "ru", "en"};
    std::weak_ptr<platform::ui::Label> duckValueLabel;
    std::weak_ptr<platform::ui::Label> micGainValueLabel;
    const std::vector<int> warmSecondsOptions = {15, 30, 60, 120, 300};

  protected:
    void loadView() override;

  private:
    // The end of a recording without the rebuild of the page.
    void endHotkeyRecording();
    void rebuildAfterRecording();
    // The page of a section from its builder; none for a section whose page is not built yet.
    std::shared_ptr<platform::ui::StackView> buildPage(SettingsSection section);
    void placePage(std::shared_ptr<platform::ui::StackView> page);
    void removePage();
    std::weak_ptr<DetailVC> weakSelf() { return weak_from_this(); }

    std::optional<platform::foundation::ObserverToken> capsObserver_;
    std::optional<platform::foundation::ObserverToken> slapObserver_;
};

} // namespace quorvel
