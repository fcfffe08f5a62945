#pragma once
// The editor of an ordered list of string pairs held by a PairListStore: a short table of two
// single-line fields per row, a delete button per row, optionally a grip to drag a row elsewhere,
// and a "+" button under the table. It keeps its own copy of the pairs, always ending in one blank
// row to type a new pair into, and hands the whole list to the store after every change; it reads
// the store only when it is made. The settings window shows one over the autoreplace snippets and
// one over the text snippets. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/DragHandle.hpp"
#include "history/SnippetStore.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/View.hpp"
#include "settings/PairListStore.hpp"

namespace quorvel {

// The editor's pairs and their rules, without any view. Normalised, the list ends in one blank row;
// the editor normalises after making the list, after a delete and after a move.
class SnippetRows {
  public:
    enum class Column { left, right };

    // The pairs as given.
    explicit SnippetRows(std::vector<StringPair> pairs = {});

    // Both strings are empty.
    static bool isBlank(const StringPair& row) { return row.first.empty() && row.second.empty(); }

    const std::vector<StringPair>& rows() const { return rows_; }
    std::size_t count() const { return rows_.size(); }
    // The rows before the trailing blank one.
    std::size_t realCount() const { return rows_.empty() ? 0 : rows_.size() - 1; }

    // Every blank row out, the others in their order, then one blank row at the end.
    void normalizeTrailing();
    // A field's text into its row; false when the row is outside the list. A row cleared this way
    // stays until the next delete or move.
    bool setField(std::size_t row, Column column, std::string text);
    // After an edit of the row: when it is the last row and no longer blank, a blank row is
    // appended. Answers whether it was.
    bool appendBlankAfterFilling(std::size_t row);
    // Removes the row; false when it is outside the list.
    bool remove(std::size_t row);
    // Moves the pair at `from` to position `dest` (removed, then inserted); false when either is
    // outside the list.
    bool move(std::size_t from, std::size_t dest);
    // A drag may start on a real row of a list of at least 3 rows.
    bool canDrag(std::size_t row) const { return row + 1 < rows_.size() && rows_.size() >= 3; }

    // Each row keeps its id while it lives, whatever is edited, removed or moved around it; a row
    // made again (a blank row appended) gets a new one. 0 outside the list.
    std::uint64_t idAt(std::size_t row) const { return row < ids_.size() ? ids_[row] : 0; }
    std::optional<std::size_t> indexOf(std::uint64_t id) const;

  private:
    std::uint64_t freshId() { return ++lastId_; }

    std::vector<StringPair> rows_;
    std::vector<std::uint64_t> ids_; // beside rows_
    std::uint64_t lastId_ = 0;
};

// Where a dragged row goes, from the frames of the row views in the container the drag runs in
// (every row view, the trailing blank one included, in list order). Rows may run either way in
// the container: whichever way row 1 lies from row 0 is down.
namespace SnippetDrag {
// The insertion position, 0 to realRows: 1 + the last real row whose centre lies above the ghost's
// centre, or 0 when none does (always 0 for fewer than 2 real rows).
std::size_t target(const std::vector<platform::ui::Rect>& rowFrames, std::size_t realRows,
                   double ghostCentreY);
// The position the dragged pair moves to: one less than the target when it lies below the row.
std::size_t destination(std::size_t from, std::size_t target);
// The insertion marker: 2 high, 8 inside the stack's sides, centred on the top edge of real row
// `target`, or on the bottom edge of the last real row when the target is past it; empty for
// fewer than 2 row views.
platform::ui::Rect dropLineFrame(const std::vector<platform::ui::Rect>& rowFrames, std::size_t realRows,
                                 std::size_t target, platform::ui::Rect stackFrame);
} // namespace SnippetDrag

// A clip view whose coordinates run top-down, so that a document shorter than the scroll area sits
// at its top.
class FlippedClipView : public platform::ui::ClipView {
  public:
    using ClipView::ClipView;
    bool isFlipped() const override { return true; }
};

class SnippetsEditor : public platform::ui::View,
                       public platform::ui::TextFieldDelegate,
                       public std::enable_shared_from_this<SnippetsEditor> {
    struct Passkey {};

  public:
    static constexpr double rowHeight = 30;
    static constexpr double trigW = 120;
    static constexpr double trashW = 24;
    static constexpr std::size_t minRows = 3;
    static constexpr std::size_t maxRows = 10;

    // The only way to make an editor. The store must outlive it. phLeft and phRight are text keys.
    static std::shared_ptr<SnippetsEditor> make(platform::ui::Rect frame,
                                                PairListStore& store = SnippetStore::shared(),
                                                std::string phLeft = "snip.phTrigger",
                                                std::string phRight = "snip.phExpansion",
                                                bool allowsReorder = false, bool monoLeft = true);
    SnippetsEditor(Passkey, platform::ui::Rect frame, PairListStore& store, std::string phLeft,
                   std::string phRight, bool allowsReorder, bool monoLeft);

    // Called once the table has grown or shrunk by a row, so that whoever lays the editor out can
    // give it its new height.
    std::function<void()> onHeightChange;

    // Every change of a field's text, and the end of its editing.
    void controlTextDidChange(platform::ui::TextField& field) override;
    void controlTextDidEndEditing(platform::ui::TextField& field) override;
    // The "+" button: the trailing blank row's left field takes the focus.
    void addRowAction();
    // A row's delete button.
    void deleteRowAction(platform::ui::Button& sender);

    // As wide as the frame; as high as the table, the gap and the "+" button.
    platform::ui::Size fittingSize() const override;
    // The table at the top, the "+" button 8 below it on the leading edge.
    void layout() override;

    // What the editor shows, for tests, the scenario runner and pictures. Row indices count row
    // views (the trailing blank row is the last); a row outside gives none.
    const std::vector<StringPair>& rows() const { return rows_.rows(); }
    bool allowsReorder() const { return allowsReorder_; }
    std::size_t rowViewCount() const { return rowsStack_->arrangedSubviews().size(); }
    std::shared_ptr<platform::ui::StackView> rowView(std::size_t row) const;
    std::shared_ptr<platform::ui::TextField> leftField(std::size_t row) const;
    std::shared_ptr<platform::ui::TextField> rightField(std::size_t row) const;
    std::shared_ptr<platform::ui::Button> deleteButton(std::size_t row) const;
    // None without reordering.
    std::shared_ptr<DragHandle> grip(std::size_t row) const;
    const std::shared_ptr<platform::ui::ScrollView>& scroll() const { return scroll_; }
    const std::shared_ptr<platform::ui::Button>& addButton() const { return addButton_; }
    // The table's height: 30 × the rows, at least 3 and at most 10 of them, + 2 for the border.
    double tableHeight() const { return scrollH_; }
    // More rows than the table shows.
    bool scrolls() const;

    // The drag in progress (between a grip's press and its release).
    const std::shared_ptr<platform::ui::ImageView>& dragGhost() const { return dragGhost_; }
    const std::shared_ptr<platform::ui::View>& dropLine() const { return dropLine_; }
    std::optional<std::size_t> dragFrom() const { return dragFrom_; }
    std::size_t dragTarget() const { return dragTarget_; }
    // Where to press to drag a row: the middle of its grip, in window coordinates.
    platform::ui::Point gripPointInWindow(std::size_t row) const;
    // Where the pointer must be dragged to, from the press at gripPointInWindow(from), for the row
    // to land at position `to` (the row's own place for to = from), in window coordinates.
    platform::ui::Point dragPointInWindow(std::size_t from, std::size_t to) const;

  private:
    void normalizeTrailing();
    void build();
    void rebuild();
    std::shared_ptr<platform::ui::StackView> makeRow(std::size_t i);
    // The row view's bounds in the container of the drag; empty outside the row views.
    platform::ui::Rect rowFrame(std::size_t index) const;
    // The field's text into its row; its row index, or none when its row view is not in the table.
    std::optional<std::size_t> syncField(platform::ui::TextField& field);
    void save();

    std::optional<std::size_t> indexOfRowView(const platform::ui::View* row) const;
    double heightForRows() const;
    // The grips of every row as the list now stands.
    void updateGrips();
    // Lays the editor out again and renews the tracking areas of its window.
    void relayout();

    void dragBegan(DragHandle& handle, platform::ui::Point pointInWindow);
    void dragMoved(platform::ui::Point pointInWindow);
    void dragEnded();
    platform::ui::View* container() const { return rowsStack_->superview(); }

    SnippetRows rows_;
    PairListStore* store_;
    std::string phLeft_;
    std::string phRight_;
    bool monoLeft_;
    bool allowsReorder_;
    std::shared_ptr<platform::ui::StackView> rowsStack_;
    std::shared_ptr<platform::ui::View> document_;
    std::shared_ptr<platform::ui::ScrollView> scroll_;
    std::shared_ptr<platform::ui::Button> addButton_;
    double scrollH_ = 0;
    double laidOutH_ = 0; // the table's height at the last relayout
    std::shared_ptr<platform::ui::ImageView> dragGhost_;
    std::shared_ptr<platform::ui::View> dropLine_;
    std::weak_ptr<platform::ui::View> dragSource_;
    std::optional<std::size_t> dragFrom_;
    std::size_t dragTarget_ = 0;
    double dragStartY_ = 0;
    double dragOriginY_ = 0;
};

} // namespace quorvel
