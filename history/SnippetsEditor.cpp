/*
 * Keeps an editable table of string pairs in step with a row model and a store. Typing travels
 * from the text field through syncField into SnippetRows and on to the store, and filling the
 * trailing blank row appends another without touching the existing views. A delete or a finished
 * drag changes the model first, then normalises it, rebuilds the row views and saves. Views and
 * model rows are matched by position, so both must hold the same rows in the same order whenever a
 * handler runs. A drag moves only a snapshot and a marker; the model changes after the drop
 * animation has ended.
 */
#include "history/SnippetsEditor.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Image.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double editorGripWidth = 16;
constexpr double editorRowSpacing = 8;
// The left inset depends on whether a grip stands at the row's leading edge.
constexpr double editorInsetWithGrip = 4;
constexpr double editorInsetWithoutGrip = 10;
constexpr double editorInsetRight = 8;
constexpr double editorFontSize = 12;
constexpr double editorTrashPointSize = 13;
constexpr double editorAddButtonWidth = 30;
constexpr double editorAddButtonGap = 8;
// Room for the scroll view's border line, 1 wide, above and below the rows.
constexpr double editorTableBorder = 2;
constexpr double editorCornerRadius = 7;
constexpr double editorOddRowWhite = 0.03;
constexpr double editorGhostOpacity = 0.92;
constexpr double editorGhostShadowOpacity = 0.35;
constexpr double editorGhostShadowRadius = 8;
constexpr double editorSourceOpacity = 0.25;
constexpr double editorDropFade = 0.15;
constexpr double editorDropMove = 0.16;
constexpr double editorDropLineHeight = 2;
constexpr double editorDropLineInset = 8;
// syncField and editorRowPart tell a row's two text fields apart by these strings, so they must
// differ.
constexpr const char* editorLeftIdentifier = "trig";
constexpr const char* editorRightIdentifier = "exp";

// Which way the rows run in the container: -1 when row 1 lies below row 0 in y, else 1.
double editorDownward(const std::vector<ui::Rect>& frames) {
    // With a single frame there is no direction to measure, so the unflipped case, y growing
    // upwards, is assumed.
    if (frames.size() < 2) return -1;
    return frames[1].y < frames[0].y ? -1 : 1;
}

double editorCentreY(const ui::Rect& r) { return r.y + r.height / 2; }

} // namespace

// --- The pairs ----------------------------------------------------------------------------------

SnippetRows::SnippetRows(std::vector<StringPair> pairs) : rows_(std::move(pairs)) {
    // The first id is 1, because freshId increments before it answers. That leaves 0 free to mean
    // "no row", which idAt and dragEnded rely on.
    for (std::size_t i = 0; i < rows_.size(); ++i) ids_.push_back(freshId());
}

// Compacts both vectors in place: `kept` is the next slot to fill and never overtakes `i`. For [A,
// blank, B, blank], B moves from 2 to 1, the lists are cut to 2, and a new blank row makes [A, B,
// blank]. Surviving rows keep their ids, which lets a pending drop find its pair again.
void SnippetRows::normalizeTrailing() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (isBlank(rows_[i])) continue;
        // Skips moving a string onto itself, which could leave its text in an unspecified state.
        if (kept != i) {
            rows_[kept] = std::move(rows_[i]);
            ids_[kept] = ids_[i];
        }
        ++kept;
    }
    rows_.resize(kept);
    ids_.resize(kept);
    // The closing blank row is a new one with a new id, even when the list already ended in a
    // blank row.
    rows_.emplace_back();
    ids_.push_back(freshId());
}

bool SnippetRows::setField(std::size_t row, Column column, std::string text) {
    if (row >= rows_.size()) return false;
    (column == Column::left ? rows_[row].first : rows_[row].second) = std::move(text);
    return true;
}

bool SnippetRows::appendBlankAfterFilling(std::size_t row) {
    // The position test comes first, so for a row past the end rows_[row] is never read.
    if (row + 1 != rows_.size() || isBlank(rows_[row])) return false;
    rows_.emplace_back();
    ids_.push_back(freshId());
    return true;
}

bool SnippetRows::remove(std::size_t row) {
    if (row >= rows_.size()) return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

bool SnippetRows::move(std::size_t from, std::size_t dest) {
    // `dest` is a position in the finished list. After the erase the list is one shorter, so the
    // largest allowed `dest` equals its size and inserts at the end: moving 0 to 2 in [A, B, C]
    // leaves [B, C] and then gives [B, C, A]. The id travels with its pair.
    if (from >= rows_.size() || dest >= rows_.size()) return false;
    StringPair pair = std::move(rows_[from]);
    const std::uint64_t id = ids_[from];
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(from));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(dest), std::move(pair));
    ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(dest), id);
    return true;
}

std::optional<std::size_t> SnippetRows::indexOf(std::uint64_t id) const {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids_.begin());
}

// --- The drag's geometry ------------------------------------------------------------------------

namespace SnippetDrag {

std::size_t target(const std::vector<ui::Rect>& rowFrames, std::size_t realRows, double ghostCentreY) {
    // Only real rows count, so the result never lies beyond the trailing blank row.
    std::size_t m = std::min(realRows, rowFrames.size());
    if (m < 2) return 0;
    double down = editorDownward(rowFrames);
    std::size_t out = 0;
    // Multiplying by `down` makes a positive product mean "the ghost is below this centre" in
    // either orientation. With centres at 105, 75 and 45, `down` -1 and the ghost at 70, the
    // products are 35, 5 and -25, so the target is 2. A ghost exactly on a centre does not count
    // as below it.
    for (std::size_t i = 0; i < m; ++i)
        if ((ghostCentreY - editorCentreY(rowFrames[i])) * down > 0) out = i + 1;
    return out;
}

// The target is counted with the dragged row still in place, and taking that row out shifts the
// later positions up by one. From row 1, targets 1 and 2 both give 1, the row's own place; target
// 3 gives 2.
std::size_t destination(std::size_t from, std::size_t target) { return from < target ? target - 1 : target; }

ui::Rect dropLineFrame(const std::vector<ui::Rect>& rowFrames, std::size_t realRows, std::size_t target,
                       ui::Rect stackFrame) {
    if (rowFrames.size() < 2 || realRows == 0) return {};
    std::size_t m = std::min(realRows, rowFrames.size());
    double down = editorDownward(rowFrames);
    // The visual top edge faces the row before; the bottom edge the row after.
    auto topEdge = [down](const ui::Rect& r) { return down < 0 ? r.maxY() : r.y; };
    auto bottomEdge = [down](const ui::Rect& r) { return down < 0 ? r.y : r.maxY(); };
    // Both counts were found to be non-zero above, so `m` is at least 1 and `m - 1` is a valid
    // index.
    double y = target < m ? topEdge(rowFrames[target]) : bottomEdge(rowFrames[m - 1]);
    // The clamp keeps the width from going negative in a stack narrower than the two insets, 16 in
    // total.
    return {stackFrame.x + editorDropLineInset, y - editorDropLineHeight / 2,
            std::max(0.0, stackFrame.width - 2 * editorDropLineInset), editorDropLineHeight};
}

} // namespace SnippetDrag

// --- The editor ---------------------------------------------------------------------------------

std::shared_ptr<SnippetsEditor> SnippetsEditor::make(ui::Rect frame, PairListStore& store, std::string phLeft,
                                                     std::string phRight, bool allowsReorder, bool monoLeft) {
    QV_ASSERT_MAIN();
    // The editor must already belong to a shared_ptr when build and rebuild run, since both lead
    // to weak_from_this, which yields an empty pointer inside a constructor. Normalising comes
    // before the views so that the blank row gets one, and build comes before rebuild because it
    // creates the stack that rebuild fills.
    auto editor = std::make_shared<SnippetsEditor>(Passkey{}, frame, store, std::move(phLeft),
                                                   std::move(phRight), allowsReorder, monoLeft);
    editor->normalizeTrailing();
    editor->build();
    editor->rebuild();
    return editor;
}

SnippetsEditor::SnippetsEditor(Passkey, ui::Rect frame, PairListStore& store, std::string phLeft,
                               std::string phRight, bool allowsReorder, bool monoLeft)
    : View(frame), rows_(store.pairs()), store_(&store), phLeft_(std::move(phLeft)),
      phRight_(std::move(phRight)), monoLeft_(monoLeft), allowsReorder_(allowsReorder) {}

void SnippetsEditor::normalizeTrailing() { rows_.normalizeTrailing(); }

void SnippetsEditor::build() {
    rowsStack_ = std::make_shared<ui::StackView>(ui::Axis::vertical);
    rowsStack_->setAlignment(ui::StackAlignment::leading);
    rowsStack_->setSpacing(0);
    document_ = std::make_shared<ui::View>();
    document_->addSubview(rowsStack_);

    scroll_ = std::make_shared<ui::ScrollView>();
    scroll_->setContentView(std::make_shared<FlippedClipView>());
    scroll_->setDocumentView(document_);
    scroll_->setHasVerticalScroller(true);
    scroll_->setScrollerStyle(ui::ScrollerStyle::overlay);
    scroll_->setAutohidesScrollers(true);
    scroll_->setDrawsBackground(false);
    scroll_->setBorderType(ui::BorderType::lineBorder);
    auto& layer = scroll_->layer();
    layer.borderWidth = 1;
    layer.borderColor = ui::Color::separator();
    layer.cornerRadius = editorCornerRadius;
    layer.continuousCorners = true;
    addSubview(scroll_);

    // The editor owns the button and the button owns this action, so a strong pointer here would
    // form a cycle and keep the editor alive for good.
    std::weak_ptr<SnippetsEditor> weak = weak_from_this();
    addButton_ = std::make_shared<ui::Button>();
    addButton_->setTitle("");
    addButton_->setImage(ui::Image::systemSymbol("plus", L10n::t("snip.add")));
    addButton_->setImagePosition(ui::ImagePosition::imageOnly);
    addButton_->setFixedWidth(editorAddButtonWidth);
    addButton_->setAction([weak](ui::Button&) {
        if (auto self = weak.lock()) self->addRowAction();
    });
    addSubview(addButton_);
}

double SnippetsEditor::heightForRows() const {
    // The count includes the blank row: 1 row gives 3 × 30 + 2 = 92, 5 rows give 152, and 12 rows
    // give 302, with the rest reached by scrolling.
    return rowHeight * static_cast<double>(std::clamp(rows_.count(), minRows, maxRows)) + editorTableBorder;
}

void SnippetsEditor::rebuild() {
    // A separate copy of the list, because the loop takes rows out of the stack while walking it.
    auto old = rowsStack_->arrangedSubviews();
    for (const auto& row : old) {
        rowsStack_->removeArrangedSubview(row.get());
        row->removeFromSuperview();
    }
    for (std::size_t i = 0; i < rows_.count(); ++i) rowsStack_->addArrangedSubview(makeRow(i));
    // The height is set before relayout, which lays the table out with it and compares it with the
    // previous one.
    scrollH_ = heightForRows();
    relayout();
}

std::shared_ptr<ui::StackView> SnippetsEditor::makeRow(std::size_t i) {
    // `i` serves only to fill and colour the new row. The handlers do not capture it; they look
    // the row view up again when they fire, so rows added or deleted in the meantime cannot leave
    // them with a stale index.
    const StringPair& pair = rows_.rows()[i];
    bool last = i + 1 == rows_.count();
    bool blank = SnippetRows::isBlank(pair);
    std::weak_ptr<SnippetsEditor> weak = weak_from_this();

    auto field = [&](const std::string& text, const char* identifier, ui::Font font) {
        auto f = std::make_shared<ui::TextField>(text);
        f->setIdentifier(identifier);
        f->setUsesSingleLineMode(true);
        f->setEditable(true);
        f->setBordered(false);
        f->setDrawsBackground(false);
        f->setFocusRingType(ui::FocusRingType::none);
        f->setLineBreakMode(ui::LineBreak::truncatingTail);
        f->setFont(font);
        f->setDelegate(weak);
        return f;
    };
    auto left =
        field(pair.first, editorLeftIdentifier,
              monoLeft_ ? ui::Font::monospacedSystem(editorFontSize) : ui::Font::system(editorFontSize));
    left->setFixedWidth(trigW);
    left->setContentHuggingPriority(ui::LayoutPriority::required, ui::Axis::horizontal);
    left->setCompressionResistancePriority(ui::LayoutPriority::required, ui::Axis::horizontal);
    auto right = field(pair.second, editorRightIdentifier, ui::Font::system(editorFontSize));
    right->setContentHuggingPriority(ui::LayoutPriority::defaultLow, ui::Axis::horizontal);
    // The hints belong to the row where a new pair is typed.
    if (last) {
        left->setPlaceholderString(L10n::t(phLeft_));
        right->setPlaceholderString(L10n::t(phRight_));
    }

    auto trash = std::make_shared<ui::Button>();
    trash->setTitle("");
    trash->setBordered(false);
    if (auto symbol = ui::Image::systemSymbol("trash", L10n::t("act.delete")))
        trash->setImage(
            symbol->withSymbolConfiguration({editorTrashPointSize, ui::FontWeight::regular, std::nullopt}));
    trash->setImagePosition(ui::ImagePosition::imageOnly);
    trash->setImageScaling(ui::ImageScaling::proportionallyDown);
    trash->setContentTintColor(ui::Color::secondaryLabel());
    trash->setToolTip(L10n::t("snip.delRow"));
    trash->setFixedWidth(trashW);
    trash->setAction([weak](ui::Button& sender) {
        if (auto self = weak.lock()) self->deleteRowAction(sender);
    });
    // There is nothing to delete in a blank row; controlTextDidChange shows the button once the
    // trailing row is filled.
    trash->setHidden(blank);

    auto row = std::make_shared<ui::StackView>(ui::Axis::horizontal);
    if (allowsReorder_) {
        auto grip = std::make_shared<DragHandle>();
        grip->setFixedWidth(editorGripWidth);
        grip->setFixedHeight(rowHeight);
        // Fewer than 3 rows means at most one pair besides the blank row, so there is nowhere to
        // drag it. canDrag holds to the same minimum.
        grip->setHidden(blank || rows_.count() < 3);
        grip->onBegan = [weak](DragHandle& handle, ui::Point p) {
            if (auto self = weak.lock()) self->dragBegan(handle, p);
        };
        grip->onMoved = [weak](ui::Point p) {
            if (auto self = weak.lock()) self->dragMoved(p);
        };
        grip->onEnded = [weak] {
            if (auto self = weak.lock()) self->dragEnded();
        };
        row->addArrangedSubview(grip);
    }
    row->addArrangedSubview(left);
    row->addArrangedSubview(right);
    row->addArrangedSubview(trash);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setSpacing(editorRowSpacing);
    row->setEdgeInsets(
        {0, allowsReorder_ ? editorInsetWithGrip : editorInsetWithoutGrip, 0, editorInsetRight});
    row->setFixedHeight(rowHeight);
    row->layer().backgroundColor = i % 2 == 1 ? ui::Color::white(1, editorOddRowWhite) : ui::Color::clear();
    return row;
}

ui::Size SnippetsEditor::fittingSize() const {
    return {frame().width, scrollH_ + editorAddButtonGap + addButton_->fittingSize().height};
}

void SnippetsEditor::layout() {
    ui::Rect b = bounds();
    // y grows upwards here, so the table is placed from the top edge down. In a height of 200 with
    // a table of 92 and a button 24 high, the table starts at 108 and the button at 200 - 92 - 8 -
    // 24 = 76.
    scroll_->setFrame({0, b.height - scrollH_, b.width, scrollH_});
    // Tiled here so that contentSize below reflects the new frame, and again at the end because
    // the document's size has changed by then.
    scroll_->tile();
    // The document is as wide as the clip and as high as the rows; every row as wide as the stack.
    double width = scroll_->contentSize().width;
    double height = rowsStack_->fittingSize().height;
    ui::Rect doc = document_->frame();
    document_->setFrame({doc.x, doc.y, width, height});
    rowsStack_->setFrame({0, 0, width, height});
    for (const auto& row : rowsStack_->arrangedSubviews()) row->setFixedWidth(width);
    scroll_->tile();
    double plusHeight = addButton_->fittingSize().height;
    addButton_->setFrame(
        {0, b.height - scrollH_ - editorAddButtonGap - plusHeight, editorAddButtonWidth, plusHeight});
}

void SnippetsEditor::relayout() {
    layoutSubtree();
    // laidOutH_ starts at 0, so the first relayout counts as a change. It is updated before the
    // callback runs, so a callback that leads back here does not report the same height again.
    const bool resized = scrollH_ != laidOutH_;
    laidOutH_ = scrollH_;
    if (resized && onHeightChange) onHeightChange();
    if (auto* w = window()) w->updateTrackingAreas();
}

void SnippetsEditor::updateGrips() {
    std::size_t n = rowViewCount();
    // Needed after a row is appended: going from [A, blank] to [A, B, blank] reaches 3 rows, so
    // the grips of A and B, hidden until then, must appear. The last row view is the blank one and
    // stays without.
    for (std::size_t i = 0; i < n; ++i)
        if (auto g = grip(i)) g->setHidden(i + 1 == n || rows_.count() < 3);
}

std::optional<std::size_t> SnippetsEditor::indexOfRowView(const ui::View* row) const {
    const auto& views = rowsStack_->arrangedSubviews();
    for (std::size_t i = 0; i < views.size(); ++i)
        if (views[i].get() == row) return i;
    return std::nullopt;
}

std::optional<std::size_t> SnippetsEditor::syncField(ui::TextField& field) {
    // The row is found through the field's parent view. A field whose row was discarded by a
    // rebuild may still report an edit; its row is not found, and its text is dropped instead of
    // landing in another pair.
    auto index = indexOfRowView(field.superview());
    if (!index || *index >= rows_.count()) return std::nullopt;
    auto column =
        field.identifier() == editorLeftIdentifier ? SnippetRows::Column::left : SnippetRows::Column::right;
    rows_.setField(*index, column, field.stringValue());
    return index;
}

// The list goes out as it stands, blank rows included. SnippetStore skips empty triggers and
// merges equal ones, but nothing is read back, so a row with only an expansion stays visible here
// without being stored.
void SnippetsEditor::save() { store_->setAll(rows_.rows()); }

void SnippetsEditor::controlTextDidChange(ui::TextField& field) {
    QV_ASSERT_MAIN();
    auto index = syncField(field);
    if (!index) return;
    save();
    // Most edits end here. Even when a row is appended, the table is extended in place and not
    // rebuilt, because a rebuild would replace the very field being typed in.
    if (!rows_.appendBlankAfterFilling(*index)) return;
    if (auto row = rowView(*index))
        for (const auto& view : row->arrangedSubviews())
            if (auto button = std::dynamic_pointer_cast<ui::Button>(view); button && button->image())
                button->setHidden(false);
    rowsStack_->addArrangedSubview(makeRow(rows_.count() - 1));
    scrollH_ = heightForRows();
    if (allowsReorder_) updateGrips();
    relayout();
}

void SnippetsEditor::controlTextDidEndEditing(ui::TextField& field) {
    QV_ASSERT_MAIN();
    if (syncField(field)) save();
}

void SnippetsEditor::deleteRowAction(ui::Button& sender) {
    QV_ASSERT_MAIN();
    auto index = indexOfRowView(sender.superview());
    if (!index || *index >= rows_.count()) return;
    // The click is still running in the button: its row is let go only after it returns.
    auto keep = rowsStack_->arrangedSubviews()[*index];
    // The closure holds its own reference, which outlives `keep`: the main queue cannot run it
    // before this handler has returned.
    platform::dispatch::Queue::main().async([keep] {});
    rows_.remove(*index);
    // Besides restoring the blank row, this sweeps out rows whose two fields were cleared earlier.
    // The rebuild then renews what depends on position: stripes, grips and hints.
    normalizeTrailing();
    rebuild();
    save();
}

void SnippetsEditor::addRowAction() {
    QV_ASSERT_MAIN();
    // No row is created, since the list already ends in a blank one. Without any row views the
    // index would wrap round to a huge value, for which rowView gives null and nothing is focused.
    auto field = leftField(rowViewCount() - 1);
    if (auto* w = window(); w && field) w->makeFirstResponder(field.get());
}

// --- What it shows ------------------------------------------------------------------------------

std::shared_ptr<ui::StackView> SnippetsEditor::rowView(std::size_t row) const {
    const auto& views = rowsStack_->arrangedSubviews();
    if (row >= views.size()) return nullptr;
    return std::dynamic_pointer_cast<ui::StackView>(views[row]);
}

namespace {

template <class T>
std::shared_ptr<T> editorRowPart(const std::shared_ptr<ui::StackView>& row, const char* identifier) {
    if (!row) return nullptr;
    for (const auto& view : row->arrangedSubviews()) {
        auto part = std::dynamic_pointer_cast<T>(view);
        if (!part) continue;
        // A row has two text fields, so the identifier picks one; for other types the first match
        // is returned. The comparison is compiled only for text fields, so the null identifier
        // passed for buttons and grips is never compared with a string.
        if constexpr (std::is_same_v<T, ui::TextField>) {
            if (part->identifier() != identifier) continue;
        }
        return part;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<ui::TextField> SnippetsEditor::leftField(std::size_t row) const {
    return editorRowPart<ui::TextField>(rowView(row), editorLeftIdentifier);
}

std::shared_ptr<ui::TextField> SnippetsEditor::rightField(std::size_t row) const {
    return editorRowPart<ui::TextField>(rowView(row), editorRightIdentifier);
}

std::shared_ptr<ui::Button> SnippetsEditor::deleteButton(std::size_t row) const {
    return editorRowPart<ui::Button>(rowView(row), nullptr);
}

std::shared_ptr<DragHandle> SnippetsEditor::grip(std::size_t row) const {
    return editorRowPart<DragHandle>(rowView(row), nullptr);
}

bool SnippetsEditor::scrolls() const { return document_->frame().height > scroll_->contentSize().height; }

ui::Rect SnippetsEditor::rowFrame(std::size_t index) const {
    auto row = rowView(index);
    auto* c = container();
    if (!row || !c) return {};
    ui::Rect b = row->bounds();
    // Two opposite corners are converted because the axes may be flipped between the views. If the
    // corners arrive at y 30 and 0, the minimum and the absolute difference still give y 0 and
    // height 30.
    ui::Point a = c->convertFromWindow(row->convertToWindow({b.x, b.y}));
    ui::Point z = c->convertFromWindow(row->convertToWindow({b.maxX(), b.maxY()}));
    return {std::min(a.x, z.x), std::min(a.y, z.y), std::abs(z.x - a.x), std::abs(z.y - a.y)};
}

ui::Point SnippetsEditor::gripPointInWindow(std::size_t row) const {
    auto g = grip(row);
    if (!g) return {};
    ui::Rect b = g->bounds();
    return g->convertToWindow({b.width / 2, b.height / 2});
}

ui::Point SnippetsEditor::dragPointInWindow(std::size_t from, std::size_t to) const {
    auto* c = container();
    if (!c) return {};
    std::vector<ui::Rect> frames;
    for (std::size_t i = 0; i < rowViewCount(); ++i) frames.push_back(rowFrame(i));
    if (from >= frames.size() || to >= frames.size()) return gripPointInWindow(from);
    double down = editorDownward(frames);
    // Past the centre of the row it lands on, in the direction it travels.
    double delta = editorCentreY(frames[to]) - editorCentreY(frames[from]);
    // The extra quarter row, 7.5, is needed because target ignores a ghost exactly on a centre.
    // With rows centred at 105, 75 and 45, dragging 0 to 2 gives -60 - 7.5, so the ghost ends at
    // 37.5, the target is 3 and the destination 2.
    if (to > from) delta += down * rowHeight / 4;
    if (to < from) delta -= down * rowHeight / 4;
    ui::Point start = c->convertFromWindow(gripPointInWindow(from));
    return c->convertToWindow({start.x, start.y + delta});
}

// --- Dragging a row -----------------------------------------------------------------------------

void SnippetsEditor::dragBegan(DragHandle& handle, ui::Point pointInWindow) {
    QV_ASSERT_MAIN();
    auto index = indexOfRowView(handle.superview());
    auto* c = container();
    if (!index || !c || !rows_.canDrag(*index)) return;
    auto row = rowView(*index);

    // The snapshot is taken before the row is dimmed below, so the ghost shows it at full
    // strength.
    dragGhost_ = std::make_shared<ui::ImageView>(ui::Bitmap::snapshot(*row));
    dragGhost_->setImageScaling(ui::ImageScaling::axesIndependently);
    dragGhost_->setFrame(rowFrame(*index));
    auto& shadow = dragGhost_->layer();
    shadow.shadowOpacity = editorGhostShadowOpacity;
    shadow.shadowRadius = editorGhostShadowRadius;
    shadow.shadowOffset = {0, 0};
    dragGhost_->setAlphaValue(editorGhostOpacity);
    // The ghost and the marker go into the document, the stack's parent and so the container whose
    // coordinates rowFrame and the pointer conversion use.
    document_->addSubview(dragGhost_);

    dropLine_ = std::make_shared<ui::View>();
    dropLine_->layer().backgroundColor = DS::coral;
    dropLine_->layer().cornerRadius = 1;
    document_->addSubview(dropLine_);

    dragFrom_ = *index;
    dragTarget_ = *index;
    dragStartY_ = c->convertFromWindow(pointInWindow).y;
    dragOriginY_ = dragGhost_->frame().y;
    row->setAlphaValue(editorSourceOpacity);
    // Held weakly: if a rebuild discards the row during the drag, dragEnded finds nothing to
    // restore.
    dragSource_ = row;
    qvLog("сниппеты: начали перенос строки {} из {}", *index, rows_.realCount());
}

void SnippetsEditor::dragMoved(ui::Point pointInWindow) {
    QV_ASSERT_MAIN();
    auto* c = container();
    if (!dragGhost_ || !dropLine_ || !dragFrom_ || !c) return;
    ui::Rect ghost = dragGhost_->frame();
    // Taken from the start of the drag and not added up move by move, so rounding does not
    // accumulate. Only y follows the pointer; the ghost keeps its x.
    ghost.y = dragOriginY_ + (c->convertFromWindow(pointInWindow).y - dragStartY_);
    dragGhost_->setFrame(ghost);

    std::vector<ui::Rect> frames;
    // Measured afresh on every move, as the rows may have changed or scrolled since the last one.
    for (std::size_t i = 0; i < rowViewCount(); ++i) frames.push_back(rowFrame(i));
    std::size_t m = rows_.realCount();
    std::size_t t = SnippetDrag::target(frames, m, editorCentreY(ghost));
    if (t != dragTarget_) {
        dragTarget_ = t;
        qvLog("сниппеты: цель вставки {}", t);
    }
    dropLine_->setFrame(rows_.count() < 2 ? ui::Rect{}
                                          : SnippetDrag::dropLineFrame(frames, m, t, rowsStack_->frame()));
}

void SnippetsEditor::dragEnded() {
    QV_ASSERT_MAIN();
    if (!dragGhost_ || !dragFrom_) return;
    if (dropLine_) dropLine_->removeFromSuperview();
    dropLine_.reset();
    if (auto source = dragSource_.lock()) source->setAlphaValue(1);
    dragSource_.reset();
    // The drag's state is cleared before the animation starts, and the ghost lives on in the
    // completion closure. A new drag can therefore begin while this one is still settling.
    auto ghost = std::move(dragGhost_);
    dragGhost_.reset();
    std::size_t from = *dragFrom_;
    dragFrom_.reset();
    std::size_t dest = SnippetDrag::destination(from, dragTarget_);

    // Dropped on its own place, or released without moving: the ghost fades out and the list is
    // neither changed nor saved.
    if (dest == from) {
        ui::animate(ghost, {editorDropFade}, {std::nullopt, 0.0}, [ghost] { ghost->removeFromSuperview(); });
        return;
    }
    ui::Rect to = ghost->frame();
    // Rows are equally high, so the frame of the row now at `dest` is where the pair will end up.
    to.y = rowFrame(dest).y;
    // The move is bound to the dragged pair and to the pair it lands after (none: the top), not to
    // indices: a row deleted or added under the animation must not make it move another pair.
    const std::uint64_t pair = rows_.idAt(from);
    // In [A, B, C, blank], taking A to 2 puts it after C, the row now at `dest`, because C moves
    // up when A leaves. Taking C to 1 puts it after A, the row at `dest - 1`.
    const std::uint64_t after = dest == 0 ? 0 : rows_.idAt(dest < from ? dest - 1 : dest);
    std::weak_ptr<SnippetsEditor> weak = weak_from_this();
    ui::animate(
        ghost, {editorDropMove, ui::TimingFunction::easeOut}, {to, std::nullopt},
        [weak, ghost, from, dest, pair, after] {
            ghost->removeFromSuperview();
            auto self = weak.lock();
            if (!self) return;
            const auto now = self->rows_.indexOf(pair);
            const auto anchor = after == 0 ? std::optional<std::size_t>(0) : self->rows_.indexOf(after);
            // A pair or neighbour that has gone cancels the move, and so does a pair that is now
            // the last row, as that place belongs to the blank one.
            if (!now || !anchor || *now + 1 >= self->rows_.count()) {
                qvLog("сниппеты: перенос строки {} → {} отменён: строка или её соседка удалена", from, dest);
                return;
            }
            // Turns the neighbour back into a position for move. A neighbour above stays put, so
            // the pair goes to the next index; one below moves up by one on removal, so its
            // present index is already the place after it. With the pair at 0 and its neighbour at
            // 2, `at` is 2; with the pair at 2 and its neighbour at 0, it is 1.
            const std::size_t at = after == 0 ? 0 : *anchor < *now ? *anchor + 1 : *anchor;
            if (at == *now) return;
            self->rows_.move(*now, at);
            self->normalizeTrailing();
            self->rebuild();
            self->save();
            qvLog("сниппеты: строка {} → {}", *now, at);
        });
}

} // namespace quorvel
