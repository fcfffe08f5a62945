#pragma once
// The history window: the store's entries newest first as cards, a search over them, the import
// strip, title-bar toggles (keep on top, translucency, clip speed), the record button and the
// import, settings and clear icons. Built once and kept: closing only hides it, and everything but
// the timer and the history observer lives on for the next show(). Main thread only.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "calls/AudioImporter.hpp"
#include "history/HistoryEntry.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/ObserverToken.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/WindowController.hpp"
#include "ui/UiServices.hpp"

namespace platform::ui {
class Button;
class Label;
class Popover;
class ProgressIndicator;
class ScrollView;
class SearchField;
class Slider;
class StackView;
class View;
} // namespace platform::ui

namespace quorvel {

class HoverCard;
class PillButton;
class SecondaryClickButton;

class VoiceHistoryWindowController final : public platform::ui::WindowController,
                                           public platform::ui::WindowDelegate,
                                           public platform::ui::TextFieldDelegate,
                                           public std::enable_shared_from_this<VoiceHistoryWindowController> {
  public:
    static constexpr int pageSize = 50;
    static constexpr int collapseThreshold = 700;
    static constexpr int collapsedLines = 10;
    static constexpr double refreshInterval = 0.6;
    static constexpr double searchDelay = 0.15;
    static constexpr const char* frameAutosaveName = "QuorvelVoiceHistory2";

    // Builds the window, off screen until show().
    static std::shared_ptr<VoiceHistoryWindowController> make();
    VoiceHistoryWindowController();
    ~VoiceHistoryWindowController() override;

    // The controller whose window was shown last; none once it closes.
    static std::shared_ptr<VoiceHistoryWindowController> frontmost();

    // Behind the history password when the window is hidden and the lock is set.
    void show();
    void reallyShow();
    void reload();
    void historyChanged();
    std::function<void()> onOpenVoiceSettings;

    // The cards' actions, by the sender's tag (an entry of `all`; any other tag does nothing), and
    // the clear icon's.
    void copyEntry(const std::shared_ptr<platform::ui::Button>& sender);
    void deleteEntry(const std::shared_ptr<platform::ui::Button>& sender);
    void saveText(const std::shared_ptr<platform::ui::Button>& sender);
    void saveAudio(const std::shared_ptr<platform::ui::Button>& sender);
    void clearAll();
    // The save panel's proposed names: "call-2026-12-19-181500.txt" (the source without its
    // extension, "/" as "-", else "Quorvel"), "Quorvel-2026-12-19-181500.m4a"; the entry's local time.
    static std::string defaultTextName(const HistoryEntry& entry);
    static std::string defaultAudioName(const HistoryEntry& entry);

    // Toolbar.
    void togglePin();
    void toggleTranslucency();
    void showOpacitySlider();
    void opacitySliderChanged(double value);
    void cycleRate();
    void toggleRecord();
    void openSettings();
    void updateRecordButton();

    // List.
    void applyFilter();
    void rebuildCards();
    void showMore();
    void toggleExpand(int tag);
    int entryTag(const HistoryEntry& entry) const;
    std::shared_ptr<platform::ui::View> card(const HistoryEntry& entry);
    std::shared_ptr<platform::ui::Button> moreButton();
    // "1 234": one plain space between thousands, in either language.
    static std::string grouped(std::int64_t value);
    // The number of characters (grapheme clusters) of a text.
    static std::int64_t characterCount(const std::string& text);

    // The import strip: a progress, or hidden for none.
    void showProgress(const std::optional<AudioImporter::Progress>& progress);
    // Whether an import may start: history kept, none running, a model there (else the model
    // offer); says why not.
    bool canImport();
    // The import icon: the gate, an open panel of audio and movies, the gate again, the start.
    void importAudio();
    // A file dropped on the window, or chosen: the gate, then the start.
    void importFile(const std::filesystem::path& file);
    void importDidFinish(const std::any& outcome);

    // Developer dumps on synthetic entries (never the store's).
    static const std::string& sampleTranscript();
    // The sample entries in place of the store's (with filler entries by QUORVEL_HISTDUMP_PAD) and a
    // synthetic clip on the first; answers the clip's id, for the caller to delete.
    std::optional<std::string> loadSampleEntries();
    // Fills the window with the sample entries, measures (with filler entries) and writes the
    // picture to `path`; answers the path written, none when nothing was.
    std::optional<std::filesystem::path> dumpWithSamples(const std::filesystem::path& path);
    std::optional<std::filesystem::path> fillWithSamples();

    void controlTextDidChange(platform::ui::TextField& field) override;
    void windowWillClose(platform::ui::AppWindow& window) override;

    // The rate button's title: "1×", "1,5×", "2×".
    static std::string rateText(double rate);

    // An export's bytes into `target` through a new private file of the same folder, synced, then
    // renamed over it: a reader sees the old file or the whole new one, and a failure leaves the old
    // one as it was and no temporary file. The error of the failing step (POSIX domain, errno as
    // its code); none on success. Any thread.
    static std::optional<platform::foundation::DomainError>
    writeExportSecurely(std::span<const std::uint8_t> data, const std::filesystem::path& target);

    std::vector<HistoryEntry> all;
    // The entries of `all` the search keeps, in its order; remade whenever `all` changes.
    std::vector<const HistoryEntry*> filtered;
    std::shared_ptr<platform::ui::SearchField> search;
    std::shared_ptr<platform::ui::StackView> listStack;
    std::shared_ptr<platform::ui::ScrollView> scroll;
    std::shared_ptr<platform::ui::StackView> emptyView;
    std::shared_ptr<platform::ui::Label> emptyLabel;
    std::shared_ptr<platform::ui::View> progressBox;
    std::shared_ptr<platform::ui::Label> progressLabel;
    std::shared_ptr<platform::ui::ProgressIndicator> progressBar;
    std::shared_ptr<platform::ui::Button> progressCancel;
    double progressHeight = 0;
    std::set<double> expanded;
    int shownLimit = pageSize;
    // The pending search: set to false to cancel it.
    std::shared_ptr<bool> searchDebounce;
    std::shared_ptr<PillButton> recordBtn;
    std::shared_ptr<platform::ui::Button> pinBtn;
    std::shared_ptr<SecondaryClickButton> translBtn;
    bool pinned = false;
    bool translucent = false;
    std::shared_ptr<platform::ui::Popover> opacityPopover;
    std::shared_ptr<platform::ui::Slider> opacitySlider;
    std::shared_ptr<platform::dispatch::Timer> refreshTimer;
    std::int64_t lastCount = -1;
    std::shared_ptr<platform::ui::Button> rateBtn;
    std::shared_ptr<platform::ui::StackView> bottomIcons;
    // The locale of the card dates, fixed when the controller is made.
    std::string dateLocale;
    bool observingHistory = false;

    std::weak_ptr<VoiceHistoryWindowController> weakSelf() { return weak_from_this(); }

  private:
    void build();
    void startRefresh();
    void stopObservingHistory();
    void layoutContent();
    void scrollToTop();
    std::string cardDate(double date) const;
    std::shared_ptr<platform::ui::Button>
    cardIcon(const std::string& symbol, const std::string& tip,
             void (VoiceHistoryWindowController::*action)(const std::shared_ptr<platform::ui::Button>&),
             int tag);
    std::shared_ptr<platform::ui::Button> expandButton(int tag, bool isExpanded, std::int64_t count);
    std::shared_ptr<platform::ui::Button> secondaryIcon(const std::string& symbol, const std::string& tip,
                                                        void (VoiceHistoryWindowController::*action)());
    void appendCard(const HistoryEntry& entry);
    void renumberCards();
    void refreshEmptyLabel();
    // The entry a card's button stands for; none for a tag outside `all`.
    const HistoryEntry* entryOfTag(int tag) const;
    // The coral checkmark on a card's button for a second, its own image back after.
    static void showCheckmark(const std::shared_ptr<platform::ui::Button>& button);
    void setRateTitle();

    void cancelImport();

    std::shared_ptr<platform::ui::View> root_;
    platform::foundation::ObserverToken historyObserver_ = 0;
    platform::foundation::ObserverToken progressObserver_ = 0;
    platform::foundation::ObserverToken finishObserver_ = 0;
};

// The history window as the shell and the settings window hold it.
std::unique_ptr<HistoryWindow> makeVoiceHistoryWindow();

} // namespace quorvel
