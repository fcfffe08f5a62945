// Single-line text fields: what the user's typing tells the delegate, the keyboard focus of a
// window moving between fields, and what a field shows.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;

// Every delegate call, as "begin a", "change a:xy", "end a".
class TextFieldJournal : public ui::TextFieldDelegate {
  public:
    // One list is shared by the fields of a test, so it keeps the order of calls between fields as
    // well as within one. The tests compare it whole: a missing, extra or swapped call fails.
    std::vector<std::string> calls;
    void controlTextDidBeginEditing(ui::TextField& f) override { calls.push_back("begin " + f.identifier()); }
    void controlTextDidChange(ui::TextField& f) override {
        // The text is read back from the field during the call, so the field must already hold the
        // new text when it reports the change.
        calls.push_back("change " + f.identifier() + ":" + f.stringValue());
    }
    void controlTextDidEndEditing(ui::TextField& f) override { calls.push_back("end " + f.identifier()); }
};

std::shared_ptr<ui::TextField> textFieldNamed(const std::string& name,
                                              const std::shared_ptr<TextFieldJournal>& d) {
    auto f = std::make_shared<ui::TextField>();
    f->setIdentifier(name);
    f->setDelegate(d);
    return f;
}

using TextFieldCalls = std::vector<std::string>;

class TextFieldTest : public quorvel::test::PlatformTest {
  protected:
    // This is the owner that keeps the journal alive, because the fields hold it weakly. gtest
    // builds a new fixture for each test, so the list starts empty.
    std::shared_ptr<TextFieldJournal> journal = std::make_shared<TextFieldJournal>();
};

TEST_F(TextFieldTest, TypingTellsEveryCharacterAndReturnEndsTheEdit) {
    auto f = textFieldNamed("a", journal);
    f->setStringValue("set by code");
    // Emptied again so that the typing below starts from no text and the first change reads "h".
    f->setStringValue("");
    EXPECT_TRUE(journal->calls.empty()) << "text set from code tells nothing";

    // Two changes are expected, "h" and then "hé": typing advances by whole characters, even where
    // one takes several bytes, as é does in UTF-8.
    f->userType("hé");
    f->userReplaceText("hé");
    f->userEndEditing();
    // The edit is already over, so this second end must add no call.
    f->userEndEditing();
    // Replacing "hé" with nothing is a real change, so it opens a second edit by itself. That edit
    // is never ended, which is why the field is still editing at the end.
    f->userReplaceText("");
    EXPECT_EQ(journal->calls,
              (TextFieldCalls{"begin a", "change a:h", "change a:hé", "end a", "begin a", "change a:"}))
        << "one change per character, none for the same text, one end per edit";
    EXPECT_TRUE(f->isEditing());
}

TEST_F(TextFieldTest, AFieldThatCannotBeEditedIgnoresTyping) {
    auto f = textFieldNamed("a", journal);
    f->setStringValue("kept");
    // Set after the text, and only the user's typing is blocked: the value given by code stays.
    f->setEditable(false);
    f->userType("x");
    f->userReplaceText("y");
    EXPECT_EQ(f->stringValue(), "kept");
    EXPECT_TRUE(journal->calls.empty());
    EXPECT_FALSE(f->acceptsFirstResponder());
}

TEST_F(TextFieldTest, TheFocusMovesBetweenFieldsOfAWindowAndEndsTheEditItLeaves) {
    auto window = ui::AppWindow::make({0, 0, 200, 100}, ui::StyleMask::titled);
    auto root = std::make_shared<ui::View>();
    window->setContentView(root);
    auto a = textFieldNamed("a", journal), b = textFieldNamed("b", journal);
    root->addSubview(a);
    root->addSubview(b);

    // No focus was asked for beforehand; typing itself makes the field first responder.
    a->userType("1");
    EXPECT_EQ(window->firstResponder(), a.get());
    // Typing here takes the focus from a, whose "end a" must come before "begin b".
    b->userType("2");
    EXPECT_EQ(window->firstResponder(), b.get());
    EXPECT_FALSE(a->hasFocus());
    // Taking the focus alone is no edit: nothing to end.
    ASSERT_TRUE(window->makeFirstResponder(a.get()));
    // The call before this one moved the focus from b to a and so produced "end b". Nothing was
    // typed in a since, so clearing the focus must not add a second "end a".
    ASSERT_TRUE(window->makeFirstResponder(nullptr));
    EXPECT_EQ(window->firstResponder(), nullptr);
    EXPECT_EQ(journal->calls,
              (TextFieldCalls{"begin a", "change a:1", "end a", "begin b", "change b:2", "end b"}));

    auto outside = textFieldNamed("c", journal);
    EXPECT_FALSE(window->makeFirstResponder(outside.get())) << "not in this window";
    auto plain = std::make_shared<ui::View>();
    root->addSubview(plain);
    EXPECT_FALSE(window->makeFirstResponder(plain.get())) << "a plain view does not take the keyboard";
    // b held the focus earlier, so the refusal below shows that membership is checked against the
    // current view tree.
    b->removeFromSuperview();
    EXPECT_FALSE(window->makeFirstResponder(b.get())) << "taken out of the window";
}

TEST_F(TextFieldTest, TheDelegateIsHeldWeakly) {
    auto f = textFieldNamed("a", journal);
    // Drops the last owner, since textFieldNamed took the pointer by reference and kept no copy.
    // Typing must still change the text with no delegate to tell.
    journal.reset();
    f->userType("x");
    EXPECT_EQ(f->stringValue(), "x");
    EXPECT_EQ(f->delegate(), nullptr);
}

TEST_F(TextFieldTest, TheFieldShowsItsTextCutToFitOrElseThePlaceholder) {
    ui::TextField f;
    f.setFont(ui::Font::system(10));
    // A cell exactly as wide as "abcdef", within its padding.
    const double room = ui::TextMetrics::width("abcdef", f.font());
    // Padding counts on both sides, which leaves exactly the width of "abcdef" for text.
    f.setFrame({0, 0, 2 * ui::TextMetrics::cellPadding + room, 17});
    f.setPlaceholderString("placeholders");
    f.setLineBreakMode(ui::LineBreak::truncatingTail);
    // The field has no text yet, so the placeholder is shown, cut by the same rule as text.
    EXPECT_EQ(f.shownText(), ui::TextMetrics::truncatedTail("placeholders", f.font(), room));
    f.setStringValue("abcdef");
    EXPECT_EQ(f.shownText(), "abcdef") << "fits exactly";
    f.setStringValue("abcdefgh");
    EXPECT_EQ(f.shownText(), ui::TextMetrics::truncatedTail("abcdefgh", f.font(), room));
    // Without this, the check above would also pass if truncatedTail returned its input uncut.
    EXPECT_NE(f.shownText(), "abcdefgh");
    // With clipping, the shown text is the whole string, though the field is too narrow for it.
    f.setLineBreakMode(ui::LineBreak::clipping);
    EXPECT_EQ(f.shownText(), "abcdefgh");

    EXPECT_EQ(f.intrinsicContentSize().width, ui::View::noIntrinsicMetric) << "an editable field grows";
    // Once not editable, the field reports a real width: the wider string rounded up to a whole
    // number, plus both paddings. A text 50.2 wide would give 51 plus padding. Here the
    // placeholder is wider than "abcdefgh".
    f.setEditable(false);
    EXPECT_DOUBLE_EQ(f.intrinsicContentSize().width,
                     std::ceil(ui::TextMetrics::width("placeholders", f.font())) +
                         2 * ui::TextMetrics::cellPadding)
        << "the longer of text and placeholder";
    f.setStringValue("a much longer value than the placeholder");
    EXPECT_DOUBLE_EQ(f.intrinsicContentSize().width,
                     std::ceil(ui::TextMetrics::width("a much longer value than the placeholder", f.font())) +
                         2 * ui::TextMetrics::cellPadding);
}

} // namespace
