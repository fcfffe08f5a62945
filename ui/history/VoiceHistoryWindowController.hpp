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
#include <unordered_map>
#include <vector>

#include "calls/AudioImporter.hpp"
#include "history/HistoryEntry.hpp"
#include "history/VoiceHistory.hpp"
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

// The entries the window shows, newest first: the store's list itself, shared and read from its end
// rather than copied, or a list given by hand (tests, the developer dumps), newest first.
class HistoryShownEntries {
  public:
    using const_iterator = std::vector<HistoryEntry>::const_reverse_iterator;

    // A list of its own, newest first; its search forms are made by the first search that needs them.
    HistoryShownEntries& operator=(std::vector<HistoryEntry> newestFirst);
    // The store's list as it stands; it comes with its search forms.
    void share(std::shared_ptr<const VoiceHistory::List> list);
    void clear() { *this = std::vector<HistoryEntry>{}; }

    std::size_t size() const { return list_->entries.size(); }
    bool empty() const { return list_->entries.empty(); }
    const HistoryEntry& operator[](std::size_t i) const { return list_->entries[size() - 1 - i]; }
    const HistoryEntry& front() const { return list_->entries.back(); }
    const_iterator begin() const { return list_->entries.rbegin(); }
    const_iterator end() const { return list_->entries.rend(); }

    // Makes the search forms of a list given by hand, once; a shared list has its own.
    void makeForms();
    // The search form of the i-th entry (newest first), after makeForms().
    const HistoryPolicy::SearchForm& form(std::size_t i) const { return *forms()[size() - 1 - i]; }
    // Every entry's search form, oldest first, after makeForms().
    const VoiceHistory::SearchForms& forms() const {
        return list_->forms.size() == size() ? list_->forms : madeForms_;
    }

  private:
    std::shared_ptr<const VoiceHistory::List> list_ = std::make_shared<const VoiceHistory::List>();
    VoiceHistory::SearchForms madeForms_; // for a list given by hand, oldest first
};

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
    // The document and the column sized for the cards; the cards themselves are not laid out.
    void placeList();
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

    // Replaced by reload() with the store's list; whoever else replaces it calls applyFilter() next.
    HistoryShownEntries all;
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
    // Names the cards from the arranged view `from` on (every view before it is a card).
    void renumberCards(std::size_t from = 0);
    // The list's column, empty, as rebuildCards() starts it.
    static std::shared_ptr<platform::ui::StackView> makeListStack();
    // The views appended from `from` on laid out, the ones before left where they stand.
    void layoutAppended(std::size_t from);
    void refreshEmptyLabel();
    // The entry a card's button stands for; none for a tag outside `all`.
    const HistoryEntry* entryOfTag(int tag) const;
    // The coral checkmark on a card's button for a second, its own image back after.
    static void showCheckmark(const std::shared_ptr<platform::ui::Button>& button);
    void setRateTitle();

    void cancelImport();

    std::shared_ptr<platform::ui::View> root_;
    // The card dates written so far (the formatter is made anew for each), a few pages' worth.
    mutable std::unordered_map<double, std::string> cardDates_;
    platform::foundation::ObserverToken historyObserver_ = 0;
    platform::foundation::ObserverToken progressObserver_ = 0;
    platform::foundation::ObserverToken finishObserver_ = 0;
};

// The history window as the shell and the settings window hold it.
std::unique_ptr<HistoryWindow> makeVoiceHistoryWindow();

} // namespace quorvel
