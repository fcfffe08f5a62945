// The read-only text view: its lines take the look of the run they start in, its height follows its
// text at the width it is given, and the outline prints every non-empty line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Outline.hpp"
#include "platform/ui/RichTextView.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;

class RichTextViewTest : public quorvel::test::PlatformTest {};

ui::AttributedString twoReleases() {
    const ui::Font heading = ui::Font::boldSystem(14), bullet = ui::Font::system(13),
                   gap = ui::Font::system(6);
    return {{"v2.0\n", heading, ui::Color::label(), false},
            {"  •  first\n", bullet, ui::Color::secondaryLabel(), false},
            {"\n", gap, ui::Color::label(), false},
            {"v1.0\n", heading, ui::Color::label(), false},
            // Two runs on one line: the line keeps the look of the first.
            {"  •  second", bullet, ui::Color::secondaryLabel(), false},
            {" half\n", heading, ui::Color::label(), false}};
}

TEST_F(RichTextViewTest, LinesFollowTheLineFeedsAndTheHeightTheirFonts) {
    ui::RichTextView text;
    text.setTextContainerInset({20, 18});
    text.setAttributedString(twoReleases());
    EXPECT_EQ(text.paragraphs(),
              (std::vector<std::string>{"v2.0", "  •  first", "", "v1.0", "  •  second half"}));
    const double expected = 2 * 18 + 2 * ui::Font::boldSystem(14).lineHeight() +
                            2 * ui::Font::system(13).lineHeight() + ui::Font::system(6).lineHeight();
    EXPECT_DOUBLE_EQ(text.heightForWidth(440), expected);
    EXPECT_FALSE(text.isEditable());
}

TEST_F(RichTextViewTest, ANarrowWidthWrapsAndTheViewGrowsToIt) {
    ui::RichTextView text;
    text.setTextContainerInset({20, 0});
    const std::string longLine = "A long line of release notes that cannot fit into a narrow window at all";
    text.setAttributedString({{longLine, ui::Font::system(13), ui::Color::label(), false}});
    const double wide = text.heightForWidth(2000);
    EXPECT_DOUBLE_EQ(wide, ui::Font::system(13).lineHeight());
    // The inset is taken off the width before wrapping.
    EXPECT_GT(text.heightForWidth(140), 3 * wide);
    text.sizeToWidth(140);
    EXPECT_EQ(text.frame().width, 140);
    EXPECT_DOUBLE_EQ(text.frame().height, text.heightForWidth(140));
}

TEST_F(RichTextViewTest, TheOutlinePrintsEachNonEmptyLine) {
    ui::RichTextView text;
    text.setAttributedString(twoReleases());
    std::vector<std::string> lines;
    for (const auto& line : ui::outlineLines(text)) lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"text \"v2.0\"", "text \"  •  first\"", "text \"v1.0\"",
                                               "text \"  •  second half\""}));
    text.setAttributedString({});
    EXPECT_TRUE(ui::outlineLines(text).empty());
}

} // namespace
