// The snippets editor: its pair-list rules without views, then the table as the user types into
// it, deletes rows and drags them, on the simulated desktop and virtual time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/SnippetStore.hpp"
#include "history/SnippetsEditor.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Font.hpp"
#include "settings/DesignColors.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {

namespace {

namespace ui = platform::ui;
using platform::dispatch::Scheduler::advance;
using EditorRows = std::vector<StringPair>;
using EditorColumn = SnippetRows::Column;

// A row with neither trigger nor text. The editor shows one after the filled rows as the place to
// type a new pair, so the expected lists below spell it out.
const StringPair editorBlank{"", ""};

// Keeps what it is given and every list handed to it.
class EditorRecordingStore : public PairListStore {
  public:
    // The initial list becomes what pairs() answers and is not counted as a save, so a test can
    // tell the editor's own writes from its starting state.
    explicit EditorRecordingStore(EditorRows initial = {}) : held(std::move(initial)) {}
    EditorRows pairs() const override {
        ++reads;
        return held;
    }
    void setAll(const EditorRows& pairs) override {
        // Nothing is trimmed, dropped or merged here, unlike in the real stores. A save therefore
        // shows exactly what the editor handed over, blank rows included.
        saves.push_back(pairs);
        held = pairs;
    }
    EditorRows held;
    std::vector<EditorRows> saves;
    // Mutable because pairs() is const and still has to count its calls.
    mutable int reads = 0;
};

// Gives n filled rows, {"t0", "text 0"} and so on, without the blank one. An editor opened on them
// shows n + 1 rows, and the number in a pair tells where it started once rows have moved.
EditorRows editorRowsOf(int n) {
    EditorRows rows;
    for (int i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        rows.emplace_back("t" + number, "text " + number);
    }
    return rows;
}

} // namespace

// --- The pair-list rules ------------------------------------------------------------------------

TEST(SnippetRowsTest, NormalisingDropsEveryBlankRowAndEndsInOne) {
    struct Case {
        const char* name;
        EditorRows in, out;
    } cases[] = {
        {"empty", {}, {editorBlank}},
        {"blanks anywhere",
         {editorBlank, {"a", "1"}, editorBlank, {"b", "2"}, editorBlank},
         {{"a", "1"}, {"b", "2"}, editorBlank}},
        {"half-filled rows are not blank", {{"", "x"}, {"y", ""}}, {{"", "x"}, {"y", ""}, editorBlank}},
    };
    // After normalising exactly one blank row is left, at the end, so the real rows are one fewer
    // than all: {a, b, blank} gives 2 and the lone blank row gives 0. A row with just one side
    // filled counts as real.
    for (const auto& c : cases) {
        SnippetRows rows(c.in);
        rows.normalizeTrailing();
        EXPECT_EQ(rows.rows(), c.out) << c.name;
        EXPECT_EQ(rows.realCount(), c.out.size() - 1) << c.name;
    }
}

// An edit takes two calls, so that the editor can save between them. setField() fails only for a
// row outside the list; appendBlankAfterFilling() adds a row only when the edited row is the last
// and is no longer blank. Neither normalises, which is why a cleared row in the middle stays where
// it is.
TEST(SnippetRowsTest, AnEditFillsItsRowAndAFilledLastRowGetsABlankOneAfterIt) {
    struct Case {
        const char* name;
        EditorRows in;
        std::size_t row;
        EditorColumn column;
        std::string text;
        bool synced, appended;
        EditorRows out;
    } cases[] = {
        {"first key into the blank row",
         {editorBlank},
         0,
         EditorColumn::left,
         "b",
         true,
         true,
         {{"b", ""}, editorBlank}},
        {"the right field fills it too",
         {editorBlank},
         0,
         EditorColumn::right,
         "x",
         true,
         true,
         {{"", "x"}, editorBlank}},
        {"a middle row cleared stays",
         {{"a", ""}, {"b", "2"}, editorBlank},
         0,
         EditorColumn::left,
         "",
         true,
         false,
         {editorBlank, {"b", "2"}, editorBlank}},
        {"the last row left blank",
         {{"a", "1"}, editorBlank},
         1,
         EditorColumn::left,
         "",
         true,
         false,
         {{"a", "1"}, editorBlank}},
        {"a row outside the list",
         {{"a", "1"}, editorBlank},
         2,
         EditorColumn::left,
         "z",
         false,
         false,
         {{"a", "1"}, editorBlank}},
    };
    for (const auto& c : cases) {
        SnippetRows rows(c.in);
        EXPECT_EQ(rows.setField(c.row, c.column, c.text), c.synced) << c.name;
        EXPECT_EQ(rows.appendBlankAfterFilling(c.row), c.appended) << c.name;
        EXPECT_EQ(rows.rows(), c.out) << c.name;
    }
}

TEST(SnippetRowsTest, DeleteAndMoveThenNormaliseTakeClearedRowsOut) {
    const EditorRows start = {{"a", "1"}, editorBlank, {"c", "3"}, {"d", "4"}, editorBlank};
    SnippetRows deleted(start);
    // Takes out {"d", "4"}. The cleared row at index 1 goes only with the normalising that
    // follows, which leaves a, c and one blank row.
    ASSERT_TRUE(deleted.remove(3));
    deleted.normalizeTrailing();
    EXPECT_EQ(deleted.rows(), (EditorRows{{"a", "1"}, {"c", "3"}, editorBlank}));

    SnippetRows moved(start);
    // The second index is where the row stands after the move, not the row it is put in front of.
    // Here "a" ends at index 3, behind "d": blank, c, d, a, blank, and normalising then takes the
    // first blank out.
    ASSERT_TRUE(moved.move(0, 3));
    moved.normalizeTrailing();
    EXPECT_EQ(moved.rows(), (EditorRows{{"c", "3"}, {"d", "4"}, {"a", "1"}, editorBlank}));

    SnippetRows up({{"a", "1"}, {"b", "2"}, {"c", "3"}, editorBlank});
    ASSERT_TRUE(up.move(2, 0));
    EXPECT_EQ(up.rows(), (EditorRows{{"c", "3"}, {"a", "1"}, {"b", "2"}, editorBlank}));

    // The list has five rows, so 5 is the first index outside it. Both calls refuse it and leave
    // the list as it was, with its blank row in the middle.
    SnippetRows outside(start);
    EXPECT_FALSE(outside.remove(5));
    EXPECT_FALSE(outside.move(0, 5));
    EXPECT_EQ(outside.rows(), start);
}

// The three rows include the trailing blank one, so two filled rows are enough. With a single
// filled row there is no other place to move it to.
TEST(SnippetRowsTest, ADragStartsOnlyOnARealRowOfAtLeastThreeRows) {
    EXPECT_FALSE(SnippetRows({{"a", "1"}, editorBlank}).canDrag(0)) << "one filled row";
    SnippetRows two({{"a", "1"}, {"b", "2"}, editorBlank});
    EXPECT_TRUE(two.canDrag(0));
    EXPECT_TRUE(two.canDrag(1));
    EXPECT_FALSE(two.canDrag(2)) << "the trailing blank row";
}

TEST(SnippetDragTest, TheTargetCountsTheRowsAboveTheGhostWhicheverWayTheRowsRun) {
    // Three real rows and the blank one, 30 high: row 0 at the top.
    const std::vector<ui::Rect> bottomUp = {
        {0, 90, 300, 30}, {0, 60, 300, 30}, {0, 30, 300, 30}, {0, 0, 300, 30}};
    const std::vector<ui::Rect> topDown = {
        {0, 0, 300, 30}, {0, 30, 300, 30}, {0, 60, 300, 30}, {0, 90, 300, 30}};
    // A row counts as above once the given position is past its middle. The middles lie 15, 45 and
    // 75 below the top, so 15 still gives 0, 16 gives 1, 46 gives 2 and 76 gives 3. Positions
    // outside the table stop at 0 and at 3, the number of real rows, so nothing can be dropped
    // below the blank row.
    struct Case {
        double visualDepth; // from the top of row 0
        std::size_t target;
    } cases[] = {
        {-40, 0}, {5, 0}, {15, 0}, {16, 1}, {44, 1}, {46, 2}, {76, 3}, {200, 3},
    };
    for (const auto& c : cases) {
        // The same depth is tried in both directions of the y axis: 16 below the top is y = 104
        // when y runs up and y = 16 when it runs down.
        EXPECT_EQ(SnippetDrag::target(bottomUp, 3, 120 - c.visualDepth), c.target)
            << "y up at " << c.visualDepth;
        EXPECT_EQ(SnippetDrag::target(topDown, 3, c.visualDepth), c.target) << "y down at " << c.visualDepth;
    }
    // With y running up, -500 lies far below the one real row and would count it as above. The
    // answer is 0 all the same, the fixed one for a list too short to reorder.
    EXPECT_EQ(SnippetDrag::target({bottomUp[0], bottomUp[1]}, 1, -500), 0u) << "fewer than 2 real rows";
}

// A target is a gap between rows, counted while the dragged row is still in its place; a
// destination is its index once it has moved. Going down, its own removal shifts the gap up by
// one: from 0 to target 3 ends at 2. Going up nothing shifts. The gaps just above and just below
// the row, targets 1 and 2 for row 1, both lead back to 1.
TEST(SnippetDragTest, TheDestinationSkipsTheDraggedRowItself) {
    struct Case {
        std::size_t from, target, dest;
    } cases[] = {
        {0, 3, 2}, {0, 0, 0}, {0, 1, 0}, {1, 2, 1}, {2, 0, 0}, {2, 1, 1}, {1, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnippetDrag::destination(c.from, c.target), c.dest) << c.from << " to target " << c.target;
}

TEST(SnippetDragTest, TheDropLineSitsOnTheTopEdgeOfTheTargetRowOrUnderTheLastRealRow) {
    const std::vector<ui::Rect> bottomUp = {
        {0, 90, 300, 30}, {0, 60, 300, 30}, {0, 30, 300, 30}, {0, 0, 300, 30}};
    const std::vector<ui::Rect> topDown = {
        {0, 0, 300, 30}, {0, 30, 300, 30}, {0, 60, 300, 30}, {0, 90, 300, 30}};
    // The line is inset 8 on each side, 300 - 16 = 284 wide, and 2 high, centred on the edge. With
    // y running up the top of row 0 is 120, so the line starts at 119; target 3 has no real row of
    // its own and takes the lower edge of row 2, 30, which gives 29. With y running down the same
    // two edges are 0 and 90, giving -1 and 89.
    const ui::Rect stack{0, 0, 300, 120};
    EXPECT_EQ(SnippetDrag::dropLineFrame(bottomUp, 3, 0, stack), (ui::Rect{8, 119, 284, 2}));
    EXPECT_EQ(SnippetDrag::dropLineFrame(bottomUp, 3, 1, stack), (ui::Rect{8, 89, 284, 2}));
    EXPECT_EQ(SnippetDrag::dropLineFrame(bottomUp, 3, 3, stack), (ui::Rect{8, 29, 284, 2}));
    EXPECT_EQ(SnippetDrag::dropLineFrame(topDown, 3, 0, stack), (ui::Rect{8, -1, 284, 2}));
    EXPECT_EQ(SnippetDrag::dropLineFrame(topDown, 3, 3, stack), (ui::Rect{8, 89, 284, 2}));
    EXPECT_EQ(SnippetDrag::dropLineFrame({bottomUp[0]}, 1, 0, stack), ui::Rect{}) << "fewer than 2 rows";
}

// --- The table ----------------------------------------------------------------------------------

class SnippetsEditorTest : public SettingsTest {
  protected:
    // The expected widths below follow from this one: the table has a border of 1 on each side, so
    // a row is 398 wide.
    static constexpr double width = 400;

    // The autoreplace editor over a store of its own.
    std::shared_ptr<SnippetsEditor> autoreplaceEditor(EditorRecordingStore& s) {
        // Leaves the remaining arguments at their defaults: the autoreplace placeholders, no grips
        // and a monospaced left field.
        return SnippetsEditor::make({0, 0, width, 200}, s);
    }
    // The text-snippet editor: names and texts, with grips.
    std::shared_ptr<SnippetsEditor> textEditor(EditorRecordingStore& s) {
        // The first flag places the grips, the second makes the left field monospaced. The
        // placeholders are passed as text keys and appear as "name" and "text to insert".
        return SnippetsEditor::make({0, 0, width, 200}, s, "snip.phName", "snip.phText", true, true);
    }
    // The editor in the key window of the active application.
    void showInWindow(const std::shared_ptr<SnippetsEditor>& e) {
        window = ui::AppWindow::make({100, 100, width + 20, 400}, ui::StyleMask::titled);
        auto root = std::make_shared<ui::View>();
        window->setContentView(root);
        root->addSubview(e);
        e->setFrame({10, 10, width, 380});
        // The layout has to be done before a test asks for grip or drag points, since those are
        // taken from where the rows lie.
        e->layoutSubtree();
        // The grip's tracking area works only in the active application, and the focus tests need
        // a key window.
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
    }
    // A part that was never placed comes back null and counts as not shown, just like a hidden
    // one. A test that cares about the difference has to ask for the part itself.
    static std::vector<bool> shown(const SnippetsEditor& e,
                                   std::shared_ptr<ui::View> (*part)(const SnippetsEditor&, std::size_t)) {
        std::vector<bool> out;
        for (std::size_t i = 0; i < e.rowViewCount(); ++i) {
            auto view = part(e, i);
            out.push_back(view && !view->isHidden());
        }
        return out;
    }
    static std::vector<bool> deleteButtonsShown(const SnippetsEditor& e) {
        return shown(e, [](const SnippetsEditor& ed, std::size_t i) -> std::shared_ptr<ui::View> {
            return ed.deleteButton(i);
        });
    }
    static std::vector<bool> gripsShown(const SnippetsEditor& e) {
        return shown(e, [](const SnippetsEditor& ed, std::size_t i) -> std::shared_ptr<ui::View> {
            return ed.grip(i);
        });
    }
    // Keeps only the lines with the editor's own prefix, so that what other code logs meanwhile
    // does not upset the comparisons.
    static std::vector<std::string> editorLog() {
        std::vector<std::string> out;
        for (auto& line : logged())
            if (line.starts_with("сниппеты: ")) out.push_back(line);
        return out;
    }

    // Held by the fixture so that the window lives on after showInWindow() returns. It stays null
    // in tests that work on the editor without a window.
    std::shared_ptr<ui::AppWindow> window;
};

TEST_F(SnippetsEditorTest, AnEmptyStoreShowsOneBlankRowWithBothPlaceholdersThreeRowsHigh) {
    EditorRecordingStore store;
    auto e = autoreplaceEditor(store);
    ASSERT_EQ(e->rowViewCount(), 1u);
    EXPECT_EQ(e->rows(), (EditorRows{editorBlank}));
    EXPECT_EQ(e->leftField(0)->placeholderString(), "e.g. br");
    EXPECT_EQ(e->rightField(0)->placeholderString(), "what it expands to");
    EXPECT_EQ(deleteButtonsShown(*e), (std::vector<bool>{false}));
    // Three rows of 30 and the border of 1 above and below make 92, although there is just one row
    // to show.
    EXPECT_DOUBLE_EQ(e->tableHeight(), 92);
    EXPECT_DOUBLE_EQ(e->scroll()->frame().height, 92);
    EXPECT_FALSE(e->scrolls());
    EXPECT_TRUE(store.saves.empty()) << "showing the list is no change";
    // The list is read once, when the editor is made; from then on the editor works on its own
    // rows.
    EXPECT_EQ(store.reads, 1);
}

TEST_F(SnippetsEditorTest, TheFirstKeystrokeSavesAndAppendsABlankRowThatTakesThePlaceholders) {
    EditorRecordingStore store;
    auto e = autoreplaceEditor(store);
    // This field is used again after the new row has been appended. It has to remain the field of
    // row 0: if the append built all the rows anew, the next key would go to a field outside the
    // table and be ignored.
    auto typed = e->leftField(0);
    typed->userType("b");

    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0], (EditorRows{{"b", ""}})) << "saved before the new row is appended";
    EXPECT_EQ(e->rows(), (EditorRows{{"b", ""}, editorBlank}));
    ASSERT_EQ(e->rowViewCount(), 2u);
    EXPECT_EQ(deleteButtonsShown(*e), (std::vector<bool>{true, false}));
    EXPECT_EQ(e->leftField(1)->placeholderString(), "e.g. br");
    EXPECT_EQ(e->rightField(1)->placeholderString(), "what it expands to");
    EXPECT_EQ(typed->shownText(), "b") << "the typed row shows its text, not its placeholder";

    // The typed row is no longer the last one, so this key only saves. The save now has the blank
    // row that the first one was too early for.
    typed->userType("r");
    EXPECT_EQ(e->rowViewCount(), 2u) << "only the last row grows the list";
    EXPECT_EQ(store.saves.back(), (EditorRows{{"br", ""}, editorBlank}));

    // The typed row kept its placeholders: cleared, it shows them again.
    typed->userReplaceText("");
    EXPECT_EQ(typed->shownText(), "e.g. br");
    EXPECT_EQ(store.saves.back(), (EditorRows{editorBlank, editorBlank}));
}

TEST_F(SnippetsEditorTest, AClearedMiddleRowStaysUntilTheNextDeleteAndIsSavedMeanwhile) {
    EditorRecordingStore store(editorRowsOf(3));
    auto e = autoreplaceEditor(store);
    // Clearing takes one edit for each field, and each edit saves. The row must not vanish in
    // between, while the user may still be typing into it.
    e->leftField(1)->userReplaceText("");
    e->rightField(1)->userReplaceText("");

    EXPECT_EQ(e->rowViewCount(), 4u);
    EXPECT_EQ(deleteButtonsShown(*e), (std::vector<bool>{true, true, true, false}))
        << "the cleared row keeps its delete button";
    EXPECT_EQ(store.saves.back(), (EditorRows{{"t0", "text 0"}, editorBlank, {"t2", "text 2"}, editorBlank}));

    // Only row 2 is deleted by the click, but the normalising after it also takes the cleared row
    // 1, so four rows become two and the views are built to match.
    e->deleteButton(2)->performClick();
    EXPECT_EQ(e->rows(), (EditorRows{{"t0", "text 0"}, editorBlank}));
    EXPECT_EQ(store.saves.back(), e->rows());
    EXPECT_EQ(e->rowViewCount(), 2u);
    EXPECT_EQ(deleteButtonsShown(*e), (std::vector<bool>{true, false}));
}

// The one save holds the blank row and is not an empty list: the editor hands over its rows as
// they stand and leaves it to the store to clean them.
TEST_F(SnippetsEditorTest, DeletingTheOnlyFilledRowLeavesTheBlankRow) {
    EditorRecordingStore store(editorRowsOf(1));
    auto e = autoreplaceEditor(store);
    e->deleteButton(0)->performClick();
    EXPECT_EQ(e->rows(), (EditorRows{editorBlank}));
    EXPECT_EQ(store.saves, (std::vector<EditorRows>{{editorBlank}}));
    EXPECT_EQ(e->rowViewCount(), 1u);
    EXPECT_EQ(e->leftField(0)->placeholderString(), "e.g. br");
}

TEST_F(SnippetsEditorTest, AFieldOutsideTheTableChangesAndSavesNothing) {
    EditorRecordingStore store(editorRowsOf(2));
    auto e = autoreplaceEditor(store);
    auto stray = std::make_shared<ui::TextField>();
    stray->setIdentifier("trig");
    // With the editor as its delegate, both the typing and the end of editing reach the editor.
    // The field belongs to no row, so neither may change the list or save it; the three rows are
    // the two filled ones and the blank one.
    stray->setDelegate(e);
    stray->userType("x");
    stray->userEndEditing();
    EXPECT_TRUE(store.saves.empty());
    EXPECT_EQ(e->rows().size(), 3u);
}

// The height is 30 for each row, the blank one included, held between three and ten rows, plus 2
// for the border. Three filled rows give 4 * 30 + 2 = 122. Nine fill the ten rows exactly, 302,
// and do not scroll; fifteen make sixteen rows in the same 302 and do.
TEST_F(SnippetsEditorTest, TheTableIsThreeToTenRowsHighAndScrollsBeyond) {
    struct Case {
        int filled;
        double height;
        bool scrolls;
    } cases[] = {{0, 92, false}, {2, 92, false}, {3, 122, false}, {9, 302, false}, {15, 302, true}};
    for (const auto& c : cases) {
        EditorRecordingStore store(editorRowsOf(c.filled));
        auto e = autoreplaceEditor(store);
        EXPECT_DOUBLE_EQ(e->tableHeight(), c.height) << c.filled;
        EXPECT_EQ(e->scrolls(), c.scrolls) << c.filled;
        EXPECT_EQ(e->scroll()->showsVerticalScroller(), c.scrolls) << c.filled;
        EXPECT_DOUBLE_EQ(e->fittingSize().height, c.height + 8 + e->addButton()->fittingSize().height);
    }
}

TEST_F(SnippetsEditorTest, RowsStackFromTheTopOfTheTableEachThirtyHighAndAsWideAsIt) {
    EditorRecordingStore store(editorRowsOf(1));
    auto e = autoreplaceEditor(store);
    // At exactly its fitting height the editor has no room to spare, so the "+" button has to end
    // at y = 0.
    e->setFrame({0, 0, width, e->fittingSize().height});
    e->layoutSubtree();
    // The table under the editor's top edge, the "+" button 8 below it on the leading edge.
    ui::Rect table = e->scroll()->frame();
    EXPECT_EQ(table, (ui::Rect{0, e->frame().height - 92, width, 92}));
    ui::Rect plus = e->addButton()->frame();
    EXPECT_DOUBLE_EQ(plus.maxY(), table.y - 8);
    EXPECT_DOUBLE_EQ(plus.x, 0);
    EXPECT_DOUBLE_EQ(plus.width, 30);
    EXPECT_DOUBLE_EQ(plus.y, 0);
    // Two rows in a table three rows high: the first right under the border.
    for (std::size_t i = 0; i < 2; ++i) {
        // Rows measure y upwards, so {0, 30} is a row's top edge. The editor itself lies at the
        // origin, which lets the converted point be compared with the table's frame directly: row
        // 0 starts 1 below the top for the border, row 1 a further 30 down.
        ui::Point top = e->rowView(i)->convertToWindow({0, 30});
        EXPECT_DOUBLE_EQ(top.y, table.maxY() - 1 - 30.0 * static_cast<double>(i)) << i;
        EXPECT_DOUBLE_EQ(e->rowView(i)->frame().width, width - 2) << i;
    }
}

TEST_F(SnippetsEditorTest, TheTwoEditorsDifferInGripsFontsAndInsets) {
    EditorRecordingStore autoStore(editorRowsOf(2)), textStore(editorRowsOf(2));
    auto autoreplace = autoreplaceEditor(autoStore);
    auto texts = textEditor(textStore);

    EXPECT_EQ(gripsShown(*autoreplace), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(autoreplace->grip(0), nullptr) << "no grip is placed at all";
    // In the text editor the blank row does have a grip, but a hidden one. In the autoreplace
    // editor there is none, so it takes up no width either.
    EXPECT_EQ(gripsShown(*texts), (std::vector<bool>{true, true, false}));

    for (auto* e : {autoreplace.get(), texts.get()}) {
        auto left = e->leftField(0), right = e->rightField(0);
        EXPECT_EQ(left->font(), ui::Font::monospacedSystem(12));
        EXPECT_EQ(right->font(), ui::Font::system(12));
        EXPECT_FALSE(left->isBordered());
        EXPECT_FALSE(left->drawsBackground());
        EXPECT_EQ(left->focusRingType(), ui::FocusRingType::none);
        EXPECT_EQ(left->lineBreakMode(), ui::LineBreak::truncatingTail);
        EXPECT_DOUBLE_EQ(left->frame().width, 120);
        EXPECT_DOUBLE_EQ(e->deleteButton(0)->frame().width, 24);
    }
    EXPECT_DOUBLE_EQ(autoreplace->rowView(0)->edgeInsets().left, 10);
    EXPECT_DOUBLE_EQ(texts->rowView(0)->edgeInsets().left, 4);
    EXPECT_DOUBLE_EQ(texts->rowView(0)->edgeInsets().right, 8);
    // The right field takes what is left of the row: 398 less insets, spacing and the fixed parts.
    EXPECT_DOUBLE_EQ(autoreplace->rightField(0)->frame().width, 398 - 10 - 8 - 120 - 24 - 2 * 8);
    EXPECT_DOUBLE_EQ(texts->rightField(0)->frame().width, 398 - 4 - 8 - 16 - 120 - 24 - 3 * 8);
    EXPECT_DOUBLE_EQ(autoreplace->leftField(0)->frame().x, 10);
    EXPECT_EQ(texts->leftField(2)->placeholderString(), "name");
    EXPECT_EQ(texts->rightField(2)->placeholderString(), "text to insert");

    // Differs from the text editor in the last flag alone, which decides the font of the left
    // field.
    auto plainLeft =
        SnippetsEditor::make({0, 0, width, 200}, textStore, "snip.phName", "snip.phText", true, false);
    EXPECT_EQ(plainLeft->leftField(0)->font(), ui::Font::system(12));
}

TEST_F(SnippetsEditorTest, OddRowsHaveAFaintWhiteBackground) {
    EditorRecordingStore store(editorRowsOf(3));
    auto e = autoreplaceEditor(store);
    // Row 3 is the blank one. It takes its background from its index like the filled rows.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(e->rowView(i)->layer().backgroundColor,
                  i % 2 ? ui::Color::white(1, 0.03) : ui::Color::clear())
            << i;
}

TEST_F(SnippetsEditorTest, TheRowsButtonsCarryTheirSymbolsTextsAndTint) {
    EditorRecordingStore store(editorRowsOf(1));
    auto e = autoreplaceEditor(store);
    // The buttons show a symbol and no title, so the symbol's description is the text that a
    // screen reader has for them.
    auto trash = e->deleteButton(0);
    ASSERT_TRUE(trash->image());
    EXPECT_EQ(trash->image()->symbolName(), "trash");
    EXPECT_EQ(trash->image()->accessibilityDescription(), "Delete");
    EXPECT_EQ(trash->toolTip(), "Delete row");
    EXPECT_EQ(trash->contentTintColor(), ui::Color::secondaryLabel());
    EXPECT_EQ(trash->imagePosition(), ui::ImagePosition::imageOnly);
    EXPECT_FALSE(trash->isBordered());
    auto plus = e->addButton();
    ASSERT_TRUE(plus->image());
    EXPECT_EQ(plus->image()->symbolName(), "plus");
    EXPECT_EQ(plus->image()->accessibilityDescription(), "Add");
    EXPECT_EQ(plus->shownTitle(), "");
}

TEST_F(SnippetsEditorTest, PlusPutsTheFocusIntoTheBlankRowAndEndsTheEditOfAnother) {
    EditorRecordingStore store(editorRowsOf(2));
    auto e = autoreplaceEditor(store);
    showInWindow(e);
    // Typing also puts the focus into the field, so its editing is still open when the "+" button
    // is clicked.
    e->rightField(0)->userType("!");
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(window->firstResponder(), e->rightField(0).get());

    // Moving the focus ends the editing of the right field, and the end of editing saves even
    // though its text has already been saved. The "+" button itself adds nothing, because a blank
    // row is already there.
    e->addButton()->performClick();
    EXPECT_EQ(window->firstResponder(), e->leftField(2).get());
    EXPECT_EQ(store.saves.size(), 2u) << "the end of the other field's editing saves once more";
    EXPECT_EQ(e->rows().size(), 3u) << "no row is added";

    // The list grows here, through the typing, in the same way as when the user clicks into the
    // blank row.
    e->leftField(2)->userType("n");
    EXPECT_EQ(e->rows(), (EditorRows{{"t0", "text 0!"}, {"t1", "text 1"}, {"n", ""}, editorBlank}));
}

TEST_F(SnippetsEditorTest, DraggingTheFirstRowBelowTheLastPutsItLastWhenTheDropHasLanded) {
    EditorRecordingStore store(editorRowsOf(3));
    auto e = textEditor(store);
    showInWindow(e);
    auto source = e->rowView(0);

    // The press alone sets up the whole drag: the ghost over the row, the source row faded to 0.25
    // and a drop line whose frame stays empty until the mouse moves.
    ASSERT_TRUE(window->pressMouse(e->gripPointInWindow(0)));
    ASSERT_TRUE(e->dragGhost());
    ASSERT_TRUE(e->dropLine());
    EXPECT_EQ(e->dragFrom(), 0u);
    EXPECT_DOUBLE_EQ(source->alphaValue(), 0.25);
    EXPECT_DOUBLE_EQ(e->dragGhost()->alphaValue(), 0.92);
    EXPECT_DOUBLE_EQ(e->dragGhost()->layer().shadowOpacity, 0.35);
    EXPECT_DOUBLE_EQ(e->dragGhost()->layer().shadowRadius, 8);
    EXPECT_EQ(e->dragGhost()->layer().shadowOffset, (ui::Size{0, 0}));
    EXPECT_FALSE(e->dragGhost()->image()->pngData().empty()) << "a snapshot of the row";
    EXPECT_EQ(e->dragGhost()->frame(), source->frame()) << "over the row it shows";
    EXPECT_EQ(e->dropLine()->layer().backgroundColor, DS::coral);
    EXPECT_EQ(e->dropLine()->frame(), ui::Rect{});

    // The point is the one that brings row 0 to index 2. That is target 3, the gap under the last
    // real row, because the dragged row still counts while targets are worked out.
    ASSERT_TRUE(window->dragMouse(e->dragPointInWindow(0, 2)));
    EXPECT_EQ(e->dragTarget(), 3u);
    // The drop line under the last real row, 8 inside the table's sides.
    ui::Rect last = e->rowView(2)->frame();
    EXPECT_EQ(e->dropLine()->frame(), (ui::Rect{8, last.y - 1, e->rowView(2)->frame().width - 16, 2}));
    EXPECT_DOUBLE_EQ(e->dragGhost()->frame().x, source->frame().x) << "the ghost moves only up and down";

    ASSERT_TRUE(window->releaseMouse(e->dragPointInWindow(0, 2)));
    EXPECT_FALSE(e->dragFrom());
    EXPECT_FALSE(e->dropLine());
    EXPECT_DOUBLE_EQ(source->alphaValue(), 1);
    EXPECT_TRUE(store.saves.empty()) << "the move waits for the drop to land";
    // The landing takes 0.16 s. After 0.1 the rows must still be in their old order; the next 0.1
    // goes past the end, and only then is the list changed and saved, once.
    advance(0.1);
    EXPECT_EQ(e->rows(), (EditorRows{{"t0", "text 0"}, {"t1", "text 1"}, {"t2", "text 2"}, editorBlank}));
    advance(0.1);
    EditorRows moved = {{"t1", "text 1"}, {"t2", "text 2"}, {"t0", "text 0"}, editorBlank};
    EXPECT_EQ(e->rows(), moved);
    EXPECT_EQ(store.saves, (std::vector<EditorRows>{moved}));
    EXPECT_EQ(e->leftField(2)->stringValue(), "t0") << "the rows are built again";
    for (const auto& view : e->rowView(0)->superview()->superview()->subviews())
        EXPECT_FALSE(std::dynamic_pointer_cast<ui::ImageView>(view)) << "the ghost is gone";
    // The start line counts the three real rows without the blank one. The target line gives the
    // gap, 3, and the last line the index where the row ends, 2.
    EXPECT_EQ(editorLog(), (std::vector<std::string>{"сниппеты: начали перенос строки 0 из 3",
                                                     "сниппеты: цель вставки 3", "сниппеты: строка 0 → 2"}));
}

TEST_F(SnippetsEditorTest, DraggingUpReportsEachNewTargetOnce) {
    EditorRecordingStore store(editorRowsOf(3));
    auto e = textEditor(store);
    showInWindow(e);
    window->pressMouse(e->gripPointInWindow(2));
    window->dragMouse(e->dragPointInWindow(2, 1));
    // The same point again leaves the target at 1, so nothing is logged for it.
    window->dragMouse(e->dragPointInWindow(2, 1));
    window->dragMouse(e->dragPointInWindow(2, 0));
    // The release point does not matter: the row goes to the target of the last drag, 0. The
    // bottom left corner of the window, read as a position, would have meant the end of the list.
    window->releaseMouse({});
    advance(0.2);
    EXPECT_EQ(e->rows(), (EditorRows{{"t2", "text 2"}, {"t0", "text 0"}, {"t1", "text 1"}, editorBlank}));
    EXPECT_EQ(editorLog(),
              (std::vector<std::string>{"сниппеты: начали перенос строки 2 из 3", "сниппеты: цель вставки 1",
                                        "сниппеты: цель вставки 0", "сниппеты: строка 2 → 0"}));
}

TEST_F(SnippetsEditorTest, AnEditDuringTheDropMovesTheDraggedPairOrNothing) {
    // Rows change under the 0.16 s animation: the move follows the dragged pair and the pair it lands
    // after; when either is gone it is dropped, and no other pair ever moves.
    const EditorRows three = editorRowsOf(3), five = editorRowsOf(5);
    struct Case {
        const char* what;
        EditorRows start;
        // Both are row indices, the second being where the row should end, not a target gap: 0 to
        // 2 means below the third row.
        std::size_t from, to;
        std::vector<std::size_t> deletes; // during the animation, in this order
        EditorRows after;
        std::vector<std::string> log;
    } cases[] = {
        {"the third row to the top, the second deleted",
         three,
         2,
         0,
         {1},
         {three[2], three[0], editorBlank},
         {"сниппеты: строка 1 → 0"}},
        {"row 3 of five to row 1, row 2 deleted",
         five,
         3,
         1,
         {2},
         {five[0], five[3], five[1], five[4], editorBlank},
         {"сниппеты: строка 2 → 1"}},
        {"the first row down under the third, the second deleted",
         three,
         0,
         2,
         {1},
         {three[2], three[0], editorBlank},
         {"сниппеты: строка 0 → 1"}},
        {"row 3 of five to row 1, a row added at the end",
         five,
         3,
         1,
         {},
         {five[0], five[3], five[1], five[2], five[4], {"new", ""}, editorBlank},
         {"сниппеты: строка 3 → 1"}},
        {"the dragged row itself deleted",
         five,
         3,
         1,
         {3},
         {five[0], five[1], five[2], five[4], editorBlank},
         {"сниппеты: перенос строки 3 → 1 отменён: строка или её соседка удалена"}},
        {"the row it lands after deleted",
         five,
         3,
         1,
         {0},
         {five[1], five[2], five[3], five[4], editorBlank},
         {"сниппеты: перенос строки 3 → 1 отменён: строка или её соседка удалена"}},
    };
    // In the second case row 3 should land after "t0". With "t2" gone it stands at index 2 and
    // moves to 1, still behind "t0". In the third "t0" should land after "t2", which has moved up
    // to index 1, so it ends at 1 instead of 2. A row going to the top has no neighbour that could
    // be deleted, so there only the row itself counts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorRecordingStore store(c.start);
        auto e = textEditor(store);
        showInWindow(e);
        ASSERT_TRUE(window->pressMouse(e->gripPointInWindow(c.from)));
        window->dragMouse(e->dragPointInWindow(c.from, c.to));
        window->releaseMouse(e->dragPointInWindow(c.from, c.to));
        // Well inside the landing, so the edits below meet a move that has been decided but not
        // yet carried out.
        advance(0.05);
        ASSERT_TRUE(store.saves.empty()) << "the drop is still landing";
        for (std::size_t row : c.deletes) e->deleteButton(row)->performClick();
        // The index is that of the blank last row. Typing there fills it and appends another blank
        // one below, while the indices of the dragged row and its neighbour stay as they were.
        if (c.deletes.empty()) e->leftField(c.start.size())->userType("new");
        // Drops the lines about the start and the target, so that only the outcome of the landing
        // is compared.
        clearLog();
        advance(0.2);
        EXPECT_EQ(e->rows(), c.after);
        // There is a save to look at even when the move is cancelled, because the deletion or the
        // typing has already saved.
        EXPECT_EQ(store.saves.back(), c.after) << "what the editor shows is what the store has";
        EXPECT_EQ(editorLog(), c.log);
    }
}

TEST_F(SnippetsEditorTest, ADropInPlaceFadesTheGhostAndChangesNothing) {
    // Just under its own place the target is the row after it, just over it the row itself: either
    // way the row lands where it was.
    struct Case {
        // How far the mouse goes down from the press. The window's y runs up, so it is subtracted
        // below.
        double down;
        std::size_t target;
        std::vector<std::string> log;
    } cases[] = {
        {5, 2, {"сниппеты: начали перенос строки 1 из 3", "сниппеты: цель вставки 2"}},
        {-5, 1, {"сниппеты: начали перенос строки 1 из 3"}},
    };
    // Going 5 down takes the ghost past the middle of row 1, which then counts itself and gives
    // target 2; going 5 up leaves it at 1. Both lead to destination 1. A drag starts with the
    // row's own index as its target, so the second case has no target line in the log.
    for (const auto& c : cases) {
        clearLog();
        EditorRecordingStore store(editorRowsOf(3));
        auto e = textEditor(store);
        showInWindow(e);
        ui::Point press = e->gripPointInWindow(1);
        window->pressMouse(press);
        window->dragMouse({press.x, press.y - c.down});
        EXPECT_EQ(e->dragTarget(), c.target) << c.down;
        // Kept here because the test goes on looking at the ghost after the release, when the
        // editor has taken it off the table.
        auto ghost = e->dragGhost();
        window->releaseMouse({press.x, press.y - c.down});
        // At 0.1 s the ghost is on its way from 0.92 to 0; after another 0.1 it has been removed
        // from its parent.
        advance(0.1);
        EXPECT_GT(ghost->alphaValue(), 0) << c.down;
        EXPECT_LT(ghost->alphaValue(), 0.92) << c.down;
        advance(0.1);
        EXPECT_EQ(ghost->superview(), nullptr) << c.down;
        EXPECT_EQ(e->leftField(1)->stringValue(), "t1") << c.down;
        EXPECT_EQ(e->rows().size(), 4u) << c.down;
        EXPECT_TRUE(store.saves.empty()) << c.down;
        EXPECT_EQ(editorLog(), c.log) << c.down;
    }
}

TEST_F(SnippetsEditorTest, WithOneFilledRowNoGripShowsAndNoDragStarts) {
    EditorRecordingStore store(editorRowsOf(1));
    auto e = textEditor(store);
    EXPECT_EQ(gripsShown(*e), (std::vector<bool>{false, false}));
    // The grip is there but hidden, so the events are sent to it directly and not through the
    // window. The drag has to be refused by the number of rows, not merely because the grip cannot
    // be seen, and the moves after the refused press must do nothing either.
    e->grip(0)->mouseDown({e->gripPointInWindow(0), 1});
    e->grip(0)->mouseDragged({{0, 0}, 1});
    e->grip(0)->mouseUp({{0, 0}, 1});
    advance(1);
    EXPECT_FALSE(e->dragGhost());
    EXPECT_FALSE(e->dragFrom());
    EXPECT_TRUE(store.saves.empty());
    EXPECT_TRUE(editorLog().empty());

    // The second filled row brings both grips out; the blank row never has one.
    e->leftField(1)->userType("x");
    EXPECT_EQ(gripsShown(*e), (std::vector<bool>{true, true, false}));
}

TEST_F(SnippetsEditorTest, ADragFromTheBlankRowDoesNotStart) {
    EditorRecordingStore store(editorRowsOf(2));
    auto e = textEditor(store);
    // Row 2 is the blank one, whose grip is hidden, so the press goes straight to it. There are
    // enough rows for a drag, but the blank one has to stay last and cannot be picked up.
    e->grip(2)->mouseDown({{0, 0}, 1});
    EXPECT_FALSE(e->dragGhost());
    EXPECT_TRUE(editorLog().empty());
}

TEST_F(SnippetsEditorTest, TheGripHoversWithAnOpenHandAndNeverTakesTheFocusOrTheWindow) {
    EditorRecordingStore store(editorRowsOf(2));
    auto e = textEditor(store);
    showInWindow(e);
    auto grip = e->grip(0);
    // A press here has to start a row drag. If the grip moved the window the row would stay
    // behind, and if it took the focus it would end the editing of a field.
    EXPECT_FALSE(grip->acceptsFirstResponder());
    EXPECT_FALSE(grip->mouseDownCanMoveWindow());
    EXPECT_FALSE(window->makeFirstResponder(grip.get()));
    // Makes the window collect the cursor rectangles anew, so that the one the grip sets can be
    // read.
    window->invalidateCursorRectsForView(*grip);
    EXPECT_EQ(grip->cursorRects(), (std::vector<ui::CursorRect>{{grip->bounds(), ui::Cursor::openHand}}));
    ASSERT_EQ(grip->trackingAreas().size(), 1u);
    EXPECT_EQ(grip->trackingAreas()[0]->options(), ui::TrackingOptions::mouseEnteredAndExited |
                                                       ui::TrackingOptions::activeInActiveApp |
                                                       ui::TrackingOptions::inVisibleRect);

    // Entering has to ask for a redraw as well as set the flag, or the hovered look would not
    // appear.
    window->moveMouse(e->gripPointInWindow(0));
    EXPECT_TRUE(grip->hovering());
    EXPECT_TRUE(grip->needsDisplay());
    window->moveMouse(e->leftField(0)->convertToWindow({5, 5}));
    EXPECT_FALSE(grip->hovering());
}

TEST_F(SnippetsEditorTest, TheEditorNeverReadsTheStoreAgain) {
    // The autoreplace store drops a trigger of spaces; the editor keeps showing it.
    auto e = SnippetsEditor::make({0, 0, width, 200});
    // The store trims the trigger to nothing and drops the pair on both saves, so its list stays
    // empty. If the editor took its rows back from the store, the row would disappear while the
    // user is typing in it.
    e->leftField(0)->userType("  ");
    e->rightField(0)->userType("x");
    EXPECT_TRUE(SnippetStore::shared().pairs().empty());
    EXPECT_EQ(e->rows(), (EditorRows{{"  ", "x"}, editorBlank}));
    EXPECT_EQ(e->leftField(0)->placeholderString(), "e.g. br") << "the defaults are the autoreplace list's";
}

} // namespace quorvel::test
