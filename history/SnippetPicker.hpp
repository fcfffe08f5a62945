#pragma once
// The snippet picker: a small floating list, opened by the picker shortcut over any application,
// of the text snippets and, as row 0, the newest dictation. A digit (with Shift or Command for
// rows 10 to 27) or a click picks a row; the panel never activates the program, so the focused
// application keeps the keyboard. The picker neither listens to keys nor types: the event tap opens
// it and routes keys to it, and the layout engine types what was picked.
//
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/TapServices.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/View.hpp"
#include "settings/PairListStore.hpp"

namespace platform::dispatch {
class Timer;
class WorkItem;
} // namespace platform::dispatch
namespace platform::ui {
class AppWindow;
class Label;
class ScrollView;
class TrackingArea;
} // namespace platform::ui

namespace quorvel {

// Always held by a shared pointer: its timer, its tip work and its rows hold it weakly.
class SnippetPicker : public std::enable_shared_from_this<SnippetPicker> {
    struct Passkey {};

  public:
    class Row;

    static constexpr double panelWidth = 620;
    static constexpr double rowHeight = 28;
    // The list is never capped below three rows, however small the screen.
    static constexpr double minListCap = 84;
    static constexpr double screenShare = 0.6;
    // The scroll area is this much higher than the list.
    static constexpr double scrollExtra = 24;
    static constexpr double footerHeight = 22;
    static constexpr double minNameWidth = 44;
    static constexpr double maxNameWidth = 120;
    static constexpr double idleClose = 30;
    static constexpr double tipDelay = 0.45;
    // Longer single-line texts than this, in characters, get a tip.
    static constexpr std::size_t tipThreshold = 40;
    static constexpr double anchorGap = 16;
    static constexpr double panelMargin = 8;
    static constexpr double tipMargin = 4;
    static constexpr platform::ui::Rect fallbackVisibleFrame{0, 0, 1440, 900};
    // The tip's text wraps at this width and its panel is at most this big.
    static constexpr double tipTextWidth = 356;
    static constexpr double tipTextMaxHeight = 400;
    static constexpr double tipMaxWidth = 380;
    static constexpr double tipMaxHeight = 300;

    // The names' font, shared by the rows and the column measurement.
    static constexpr platform::ui::Font nameFont{12, platform::ui::FontWeight::medium,
                                                 platform::ui::FontDesign::monospaced};
    // The text of the dictation row under the developer switch "QUORVEL_SNIPPICK_DEMO".
    static constexpr std::string_view demoDictation =
        "Образец: сюда попадает текст последней диктовки, длинный обрезается по ширине панели";

    // One row of the list as shown, top to bottom.
    struct RowContent {
        std::string key;  // the key label: "0" for the dictation row
        std::string name; // the snippet's name, or the dictation row's title
        std::string text; // what the row shows: the text with every line feed as a space
        std::string fullText;
        bool separator = false;
        // Which snippet a click picks; none for the dictation row.
        std::optional<int> snippet;
        bool operator==(const RowContent&) const = default;
    };

    struct Heights {
        double content = 0; // all rows
        double list = 0;    // the part shown without scrolling
        double panel = 0;
        bool operator==(const Heights&) const = default;
    };

    // Held by the process context.
    static SnippetPicker& shared();
    static std::shared_ptr<SnippetPicker> make();
    explicit SnippetPicker(Passkey);
    ~SnippetPicker();
    SnippetPicker(const SnippetPicker&) = delete;
    SnippetPicker& operator=(const SnippetPicker&) = delete;

    bool isOpen() const;
    // Builds and shows a fresh panel near the caret (else the mouse), closing any open one first;
    // with no snippet and no dictation to offer, shows the toast "snip.pickEmpty" instead, changes
    // nothing and answers false.
    bool show();
    // Closes everything: the tip, the idle timer, the panel, the rows shown.
    void hide();
    // A snippet row shown: closes the picker and gives its text. Any other index: none, and the
    // picker stays as it is.
    std::optional<std::string> pick(int index);
    // Closes the picker; whether the dictation row was offered.
    bool pickLastDictation();
    // The open panel has the dictation row.
    bool showsLastDictation() const { return showsLastDictation_; }
    // The snippet pairs the open panel shows, in row order (the dictation row is not among them).
    const std::vector<StringPair>& shown() const { return shown_; }

    // What a click on snippet row i (counted within `shown`) and on the dictation row do; the
    // layout engine installs them.
    std::function<void(int index)> onPick;
    std::function<void()> onPickLastDictation;

    // What is on screen: the open panel and its parts, and the hover tip; none while closed.
    const std::shared_ptr<platform::ui::AppWindow>& panel() const { return panel_; }
    const std::shared_ptr<platform::ui::AppWindow>& tipPanel() const { return tipPanel_; }
    const std::vector<std::shared_ptr<Row>>& rows() const { return rows_; }
    const std::shared_ptr<platform::ui::ScrollView>& list() const { return list_; }
    const std::shared_ptr<platform::ui::Label>& footer() const { return footer_; }

    // The text of the dictation row: the demo sample under the developer switch; none while the
    // history lock is set; else the newest visible dictation's text when it is not empty.
    static std::optional<std::string> lastDictationText();
    // The rows for the snippet pairs and a dictation text.
    static std::vector<RowContent> rowList(const std::vector<StringPair>& pairs,
                                           const std::optional<std::string>& dictation);
    // The name column's width for the pairs measured (with a dictation row, preceded by its title
    // and an empty text): the widest name in `nameFont`, rounded up, plus 8, within 44 to 120.
    static double nameColumnWidth(const std::vector<StringPair>& pairs);
    // The key label of a 1-based row number (0: the dictation row); empty past 27.
    static std::string shortcutLabel(int n);
    // The footer for a number of snippet pairs.
    static std::string footerText(std::size_t pairCount);
    static Heights heights(std::size_t rowCount, double visibleHeight);
    // The caret's lower-left corner on screen, else the mouse location.
    static platform::ui::Point anchorPoint();
    // The panel's origin 16 below and right of the anchor, or above it when there is no room below,
    // kept 8 inside the visible frame.
    static platform::ui::Point originNearMouse(platform::ui::Point mouse, platform::ui::Size size,
                                               platform::ui::Rect visible);
    // The visible frame of the first screen whose frame contains the point (intersects the rectangle),
    // else the main screen's, else the fallback.
    static platform::ui::Rect visibleFrameContaining(platform::ui::Point point);
    static platform::ui::Rect visibleFrameIntersecting(platform::ui::Rect rect);
    // The tip's text for a row's full text: trimmed, and only when it is longer than the threshold or
    // holds a line feed.
    static std::optional<std::string> tipText(std::string_view fullText);
    // The tip panel's size for its label's fitting size.
    static platform::ui::Size tipSize(platform::ui::Size fitting);
    // The tip's origin: right of the picker, else left of it, level with the row's middle, kept 4
    // inside the visible frame.
    static platform::ui::Point tipOrigin(platform::ui::Rect picker, double rowMidY, platform::ui::Size tip,
                                         platform::ui::Rect visible);

  private:
    std::shared_ptr<platform::ui::AppWindow> makePanel(const std::vector<StringPair>& pairs,
                                                       const std::optional<std::string>& dictation,
                                                       const Heights& heights);
    std::shared_ptr<Row> row(const RowContent& content, double nameW, platform::ui::Rect frame);
    void scheduleTip(Row& row);
    void cancelTip();
    void presentTip(Row& row, const std::string& text);

    std::shared_ptr<platform::ui::AppWindow> panel_;
    std::shared_ptr<platform::dispatch::Timer> idleTimer_;
    std::vector<StringPair> shown_;
    bool showsLastDictation_ = false;
    std::shared_ptr<platform::ui::AppWindow> tipPanel_;
    std::shared_ptr<platform::dispatch::WorkItem> tipWork_;
    std::vector<std::shared_ptr<Row>> rows_;
    std::shared_ptr<platform::ui::ScrollView> list_;
    std::shared_ptr<platform::ui::Label> footer_;
};

// One row of the list: hovering darkens it and asks for its tip, a mouse-down picks it.
class SnippetPicker::Row : public platform::ui::View, public std::enable_shared_from_this<Row> {
  public:
    Row(platform::ui::Rect frame, bool separator);

    // Runs on a mouse-down inside the row.
    std::function<void()> onClick;
    // The whole text behind the row, for its tip.
    std::string fullText;
    // The pointer entered the row, and left it.
    std::function<void(Row&)> onHover;
    std::function<void()> onHoverEnd;
    // The resting background.
    const platform::ui::Color base = platform::ui::Color::clear();
    std::shared_ptr<platform::ui::TrackingArea> tracking;

    // Its parts: the key label, the name, the text, and the hairline under it (none on the last row).
    std::shared_ptr<platform::ui::Label> keyLabel, nameLabel, textLabel;
    const std::shared_ptr<platform::ui::View>& separator() const { return separator_; }

    // The row takes every click inside it, also while the panel is not the key window.
    View* hitTest(platform::ui::Point pointInSuperview) override;
    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const platform::ui::MouseEvent& event) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;

  private:
    std::shared_ptr<platform::ui::View> separator_;
};

// The picker as the event tap reaches it (TapServices::snippetPicker). Row clicks go to the
// callbacks the layout engine sets here. It must not outlive its picker, whose callbacks it clears
// when it goes.
class SnippetPickerTapPanel final : public SnippetPickerPanel {
  public:
    // Over the shared picker (what the process context makes).
    SnippetPickerTapPanel();
    explicit SnippetPickerTapPanel(SnippetPicker& picker);
    ~SnippetPickerTapPanel() override;
    SnippetPickerTapPanel(const SnippetPickerTapPanel&) = delete;
    SnippetPickerTapPanel& operator=(const SnippetPickerTapPanel&) = delete;

    bool isOpen() const override { return picker_.isOpen(); }
    bool showsLastDictation() const override { return picker_.showsLastDictation(); }
    bool show() override { return picker_.show(); }
    void hide() override { picker_.hide(); }
    std::optional<std::string> pick(int index) override { return picker_.pick(index); }
    bool pickLastDictation() override { return picker_.pickLastDictation(); }

  private:
    SnippetPicker& picker_;
};

} // namespace quorvel
