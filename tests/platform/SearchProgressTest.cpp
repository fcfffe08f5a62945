// The search field and the determinate progress bar: what the user's typing tells the search
// field's delegate, how both print in the outline, and how the bar keeps its share in range.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/ProgressIndicator.hpp"
#include "platform/ui/SearchField.hpp"
#include "support/PlatformFixture.hpp"

namespace searchprogresstest {

namespace ui = platform::ui;

class SearchJournal : public ui::TextFieldDelegate {
  public:
    std::vector<std::string> changes;
    // The field's text is read at the moment of the call, so each entry shows the state after that
    // change.
    void controlTextDidChange(ui::TextField& f) override { changes.push_back(f.stringValue()); }
};

class SearchProgressTest : public quorvel::test::PlatformTest {};

TEST_F(SearchProgressTest, TheSearchFieldTellsItsDelegateOfEveryChangeAndPrintsAsAField) {
    auto journal = std::make_shared<SearchJournal>();
    auto field = std::make_shared<ui::SearchField>();
    field->setIdentifier("search");
    field->setPlaceholderString("Search history");
    field->setDelegate(journal);
    EXPECT_EQ(field->controlSize(), ui::ControlSize::large);
    EXPECT_EQ(field->intrinsicContentSize().height, 28);

    // Values set by the program do not reach the delegate, so neither of these two calls appears
    // in the journal.
    field->setStringValue("from code");
    field->setStringValue("");
    // Typing reports once per character, not per byte: the two Cyrillic letters give two entries.
    // Replacing the whole text counts as one change.
    field->userType("Ко");
    field->userReplaceText("");
    EXPECT_EQ(journal->changes, (std::vector<std::string>{"К", "Ко", ""}));

    auto root = std::make_shared<ui::View>();
    root->addSubview(field);
    // With an empty value the outline leaves out the \"=\" part altogether and shows just the
    // placeholder and the identifier.
    EXPECT_EQ(ui::outline(*root), "field \"Search history\" [#search]\n");
    field->userType("CALL");
    EXPECT_EQ(ui::outline(*root), "field \"Search history\" = CALL [#search]\n");
}

TEST_F(SearchProgressTest, TheSearchFieldDrawsItsTextPastTheMagnifier) {
    ui::SearchField field("call");
    field.setFrame({0, 0, 200, 28});
    ui::RecordingCanvas canvas;
    field.render(canvas);
    const ui::RecordingCanvas::Op* text = nullptr;
    bool glyph = false;
    for (const auto& op : canvas.ops()) {
        if (op.kind == ui::RecordingCanvas::Op::Kind::text) text = &op;
        if (op.kind != ui::RecordingCanvas::Op::Kind::stroke) continue;
        // The magnifier is recognised by a stroked arc that lies left of where the text begins, so
        // other strokes, such as a border with its arcs further right, do not count by themselves.
        for (const auto& e : op.path.elements())
            if (e.kind == ui::Path::Element::Kind::arc && e.point.x < field.textInset()) glyph = true;
    }
    // The pointer is used right below, so a missing text operation has to end the test here.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "call");
    EXPECT_GE(text->rect.x, field.textInset());
    EXPECT_TRUE(glyph);
}

TEST_F(SearchProgressTest, TheBarPrintsItsShareKeptInRange) {
    // The share is (value - min) / (max - min), cut down to a whole percent: 99.9 prints 99, and
    // 15 in 10 to 20 prints 50. Yet 0.29 has to print 29, although 0.29 * 100 comes out just under
    // 29 in doubles, so cutting alone would print 28.
    const struct {
        double min, max, value;
        const char* line;
    } cases[] = {
        {0, 100, 31, "progress = 31 % [#import.bar]\n"},
        {0, 1, 0.29, "progress = 29 % [#import.bar]\n"},
        {0, 100, 99.9, "progress = 99 % [#import.bar]\n"},
        {0, 100, -5, "progress = 0 % [#import.bar]\n"},
        {0, 100, 250, "progress = 100 % [#import.bar]\n"},
        {10, 20, 15, "progress = 50 % [#import.bar]\n"},
        // An empty range has no share.
        {5, 5, 5, "progress = 0 % [#import.bar]\n"},
    };
    for (const auto& c : cases) {
        auto bar = std::make_shared<ui::ProgressIndicator>();
        bar->setIdentifier("import.bar");
        bar->setMinValue(c.min);
        bar->setMaxValue(c.max);
        bar->setDoubleValue(c.value);
        EXPECT_EQ(ui::outline(*bar), c.line) << c.value;
        // Only the printed share is held between 0 and 100; -5 and 250 read back unchanged.
        EXPECT_EQ(bar->doubleValue(), c.value) << "the value is kept as set";
    }

    ui::ProgressIndicator bar;
    EXPECT_FALSE(bar.isIndeterminate());
    EXPECT_EQ(bar.controlSize(), ui::ControlSize::small);
    EXPECT_EQ(bar.style(), ui::ProgressIndicatorStyle::bar);
    EXPECT_FALSE(bar.canBecomeKeyView()) << "Tab passes a progress bar by";
    bar.setAccessibilityLabel("Importing");
    bar.setDoubleValue(40);
    // No range was set, so 40 printing as 40 % shows that a new bar runs from 0 to 100. Without an
    // identifier the bracketed part is missing.
    EXPECT_EQ(ui::outline(bar), "progress \"Importing\" = 40 %\n");
    EXPECT_EQ(ui::outlineRoleFromRaw("progress"), ui::OutlineRole::progress);
}

TEST_F(SearchProgressTest, TheBarFillsItsShareOfTheTrack) {
    // The filled part is the last fill drawn; none at zero, the whole track past the maximum.
    const struct {
        // The track is 200 wide and the range 0 to 100, so 25 fills 50 points, and 400 stops at
        // the full 200.
        double value;
        std::optional<double> filledWidth;
    } cases[] = {{0, std::nullopt}, {25, 50}, {100, 200}, {400, 200}};
    for (const auto& c : cases) {
        ui::ProgressIndicator bar;
        bar.setFrame({0, 0, 200, 14});
        bar.setDoubleValue(c.value);
        ui::RecordingCanvas canvas;
        bar.render(canvas);
        std::vector<const ui::RecordingCanvas::Op*> fills;
        for (const auto& op : canvas.ops())
            if (op.kind == ui::RecordingCanvas::Op::Kind::fill) fills.push_back(&op);
        // The first fill is the track and the second the filled part, so at zero there is one fill
        // only. That case has to leave the loop before fills.back(), which would be the track.
        ASSERT_EQ(fills.size(), c.filledWidth ? 2u : 1u) << c.value;
        if (!c.filledWidth) continue;
        const auto& elements = fills.back()->path.elements();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_DOUBLE_EQ(elements[0].rect.width, *c.filledWidth) << c.value;
    }
}

} // namespace searchprogresstest
