// The outline printer: one line per thing a person notices, with the kinds, values, states, marks,
// identifiers and container indentation of its format; what hidden and transparent views
// leave out; the setting-row hook; the focus mark.

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;

// A setting row as ui/kit builds one: a title, a subtitle, a help button and a control, printed as
// the control's line under the row's title and identifier, the subtitle and help below it.
class OutlineTestSettingRow : public ui::StackView {
  public:
    // The arranged order is title, subtitle, help, control, which is not the order the outline
    // prints. Without help, help_ stays null, and outlineItem() relies on that.
    OutlineTestSettingRow(std::string title, std::string subtitle, std::shared_ptr<ui::View> control,
                          bool help)
        : StackView(ui::Axis::horizontal), title_(std::move(title)), subtitle_(std::move(subtitle)),
          control_(std::move(control)) {
        // The labels read the members, because the constructor's parameters have already been
        // moved from.
        addArrangedSubview(std::make_shared<ui::Label>(title_));
        addArrangedSubview(std::make_shared<ui::Label>(subtitle_));
        if (help) {
            help_ = std::make_shared<ui::Button>();
            help_->setSymbolImage("info.circle", 13, ui::FontWeight::regular, title_);
            help_->setBordered(false);
            addArrangedSubview(help_);
        }
        addArrangedSubview(control_);
    }
    // Starts from the control's own item, so kind, value and state stay the control's, then
    // replaces its title, identifier and view with the row's. A control that yields no item makes
    // the row yield none either.
    std::optional<ui::OutlineItem> outlineItem() const override {
        auto item = ui::outlineItemOf(*control_);
        if (!item) return std::nullopt;
        item->title = title_;
        item->identifier = identifier();
        // The printed line belongs to the row, so whoever looks up the line's view gets the row
        // and not the control inside it.
        item->view = this;
        ui::OutlineItem subtitle;
        subtitle.kind = ui::OutlineRole::text;
        subtitle.title = subtitle_;
        item->details.push_back(subtitle);
        if (help_) {
            ui::OutlineItem help;
            help.kind = ui::OutlineRole::help;
            // Names the button as the view of the help line, so that focus on the button can be
            // matched to this line instead of the row's.
            help.view = help_.get();
            item->details.push_back(help);
        }
        return item;
    }
    // Null when the row was built without help.
    const std::shared_ptr<ui::Button>& help() const { return help_; }

  private:
    std::string title_, subtitle_;
    std::shared_ptr<ui::View> control_;
    std::shared_ptr<ui::Button> help_;
};

// A sidebar row that knows whether it is selected.
class OutlineTestSidebarRow : public ui::View {
  public:
    // The row takes its role here and its title from the label inside. outlineItem() fills in the
    // selection alone, and the printed line still shows the role and the label's text.
    OutlineTestSidebarRow(std::string title, bool selected) : selected_(selected) {
        addSubview(std::make_shared<ui::Label>(std::move(title)));
        setOutlineRole(ui::OutlineRole::row);
    }
    std::optional<ui::OutlineItem> outlineItem() const override {
        ui::OutlineItem item;
        item.selected = selected_;
        return item;
    }

  private:
    bool selected_;
};

// Holds a root view of 400 by 300 and helpers that fill it. GoogleTest builds a new fixture object
// for each test, so views don't carry over from one test to the next.
class UiOutlineTest : public quorvel::test::PlatformTest {
  protected:
    // Adds to the root unless another parent is given, and returns the view under its own type, so
    // a call can go straight on to a setter of that control.
    template <class V> std::shared_ptr<V> add(std::shared_ptr<V> view, ui::View* into = nullptr) {
        (into ? into : root.get())->addSubview(view);
        return view;
    }
    std::shared_ptr<ui::Label> label(std::string text, ui::View* into = nullptr) {
        return add(std::make_shared<ui::Label>(std::move(text)), into);
    }
    std::shared_ptr<ui::View> root = std::make_shared<ui::View>(ui::Rect{0, 0, 400, 300});
};

// Adds one view of each sort to the root and compares the whole outline at once. Lines come out in
// the order the views were added, so a new view here needs its line at the same place in the
// expected text.
TEST_F(UiOutlineTest, EachKindPrintsItsLineWithItsMarks) {
    label("Hello");
    label("");                           // nothing to notice
    label("Gone")->setHidden(true);      // hidden
    label("Clear")->setAlphaValue(0);    // transparent
    // Alpha between 0 and 1 keeps the line and adds a mark, while alpha 0 above drops the line
    // altogether.
    label("Faint")->setAlphaValue(0.45); // dimmed
    add(std::make_shared<ui::Button>("OK"))->setIdentifier("ok");
    add(std::make_shared<ui::Button>("Later"))->setEnabled(false);
    auto support = add(std::make_shared<ui::Button>("Support the project"));
    // The role changes the printed kind from button to link. The title stays.
    support->setAccessibilityRole(ui::AccessibilityRole::link);
    auto trash = add(std::make_shared<ui::Button>());
    // A button with a symbol and no title is printed under the symbol's description.
    ASSERT_TRUE(trash->setSymbolImage("trash", 13, ui::FontWeight::regular, "Delete"));
    add(ui::Button::checkBox("Remember"))->setState(ui::ControlState::on);
    // A switch has no text of its own, so the accessibility label names it. It carries all three
    // marks, which fixes their order: disabled, dimmed, identifier.
    auto toggle = add(std::make_shared<ui::Switch>(false));
    toggle->setAccessibilityLabel("Translate the selection");
    toggle->setEnabled(false);
    toggle->setAlphaValue(0.45);
    toggle->setIdentifier("root.translate");
    auto popUp = add(ui::PopUpButton::withTitles({"Left ⌥", "Right ⌥"}));
    // Index 1 is the second title, "Right ⌥". It is printed after the equals sign without quotes.
    popUp->selectItem(1);
    popUp->setAccessibilityLabel("Layout key");
    popUp->setIdentifier("switch.manual");
    add(ui::SegmentedControl::withLabels({"Hold", "Toggle"}))->setSelectedSegment(1);
    // With nothing selected the line has no equals sign and no value.
    add(std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"A", "B"})); // nothing selected
    add(std::make_shared<ui::Slider>(0.5, 0, 1));
    auto field = add(std::make_shared<ui::TextField>("abc"));
    // The placeholder serves as the field's name and the typed text as its value. The empty field
    // below prints the name alone.
    field->setPlaceholderString("Search");
    add(std::make_shared<ui::TextField>())->setPlaceholderString("Empty");
    auto fixed = add(std::make_shared<ui::TextField>("Static"));
    // A field that can't be edited is printed as plain text, with its string as the title.
    fixed->setEditable(false);
    auto image = add(std::make_shared<ui::ImageView>(ui::Image::systemSymbol("mic", "Microphone")));
    image->setIdentifier("mic");
    // Leaves no line, since there is no description to print.
    add(std::make_shared<ui::ImageView>(ui::Image::systemSymbol("keyboard"))); // no description
    auto chip = add(std::make_shared<ui::View>());
    chip->setOutlineRole(ui::OutlineRole::chip);
    // The chip takes its title from this label, which gets no line of its own.
    label("word", chip.get());
    auto shortcut = add(std::make_shared<ui::View>());
    shortcut->setOutlineRole(ui::OutlineRole::shortcut);
    // A shortcut is printed by its accessibility label, and what it holds is left out.
    shortcut->setAccessibilityLabel("Right ⌥");
    label("not printed: a shortcut's inside", shortcut.get());
    // The quotes and the line break come out escaped, so the button still takes a single line.
    auto quoted = add(std::make_shared<ui::Button>("Say \"hi\"\nthere"));
    (void)quoted;

    const std::string expected =
        "text \"Hello\"\n"
        "text \"Faint\" [dimmed]\n"
        "button \"OK\" [#ok]\n"
        "button \"Later\" [disabled]\n"
        "link \"Support the project\"\n"
        "button \"Delete\"\n"
        "check \"Remember\" on\n"
        "switch \"Translate the selection\" off [disabled] [dimmed] [#root.translate]\n"
        "popup \"Layout key\" = Right ⌥ [#switch.manual]\n"
        "segmented \"\" = Toggle\n"
        "segmented \"\"\n"
        "slider \"\" = 0.5\n"
        "field \"Search\" = abc\n"
        "field \"Empty\"\n"
        "text \"Static\"\n"
        "image \"Microphone\" [#mic]\n"
        "chip \"word\"\n"
        "shortcut \"Right ⌥\"\n"
        "button \"Say \\\"hi\\\"\\nthere\"\n";
    EXPECT_EQ(ui::outline(*root), expected);
}

// Puts the same content, a label and a page with a label of its own, into a box whose role, alpha
// and hidden state vary. The identifier shows up only where the box prints a line, so the group
// and the plain view lose it.
TEST_F(UiOutlineTest, ContainersIndentTheirContentAndPassTheirAlphaDown) {
    struct Case {
        const char* name;
        ui::OutlineRole role;
        double alpha;
        bool hidden;
        std::string expected;
    };
    // Each row gives the trace name, role, alpha, hidden state and expected text. In the sheet's
    // row the alpha of 0.5 is set on the box alone, yet all four lines are dimmed.
    const Case cases[] = {
        {"a card", ui::OutlineRole::card, 1, false,
         "card [#box]\n  text \"Inside\"\n  page\n    text \"Deep\"\n"},
        {"a dimmed sheet dims what it holds", ui::OutlineRole::sheet, 0.5, false,
         "sheet [dimmed] [#box]\n  text \"Inside\" [dimmed]\n  page [dimmed]\n    text \"Deep\" [dimmed]\n"},
        {"a group prints its content at its own level", ui::OutlineRole::group, 1, false,
         "text \"Inside\"\npage\n  text \"Deep\"\n"},
        {"an omitted view prints nothing", ui::OutlineRole::omitted, 1, false, ""},
        {"a hidden card prints nothing", ui::OutlineRole::card, 1, true, ""},
        {"a card at alpha 0 prints nothing", ui::OutlineRole::card, 0, false, ""},
        {"a plain view prints its content at its level", ui::OutlineRole::automatic, 1, false,
         "text \"Inside\"\npage\n  text \"Deep\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = std::make_shared<ui::View>();
        box->setIdentifier("box");
        box->setOutlineRole(c.role);
        box->setAlphaValue(c.alpha);
        box->setHidden(c.hidden);
        box->addSubview(std::make_shared<ui::Label>("Inside"));
        auto page = std::make_shared<ui::View>();
        page->setOutlineRole(ui::OutlineRole::page);
        page->addSubview(std::make_shared<ui::Label>("Deep"));
        box->addSubview(page);
        // The box itself is the root of this outline, so its own hidden state and alpha count as
        // much as those of the views below it.
        EXPECT_EQ(ui::outline(*box), c.expected);
    }
}

TEST_F(UiOutlineTest, ASettingRowPrintsAsItsControlWithItsSubtitleAndHelp) {
    auto sidebar = add(std::make_shared<ui::View>());
    sidebar->setOutlineRole(ui::OutlineRole::sidebar);
    add(std::make_shared<OutlineTestSidebarRow>("Switching", true), sidebar.get());
    add(std::make_shared<OutlineTestSidebarRow>("Voice input", false), sidebar.get());
    auto card = add(std::make_shared<ui::View>());
    card->setOutlineRole(ui::OutlineRole::card);
    // Kept in a variable because the focus check below needs the control's address.
    auto toggle = std::make_shared<ui::Switch>(true);
    auto row = add(std::make_shared<OutlineTestSettingRow>(
                       "Automatic layout correction", "Fixes words typed in the wrong layout", toggle, true),
                   card.get());
    // The identifier is set on the row, not on the switch, and is printed on the control's line.
    row->setIdentifier("switch.auto");
    auto popUp = ui::PopUpButton::withTitles({"Off", "Caps Lock"});
    auto plain =
        add(std::make_shared<OutlineTestSettingRow>("Layout key", "Which key switches", popUp, false),
            card.get());
    plain->setIdentifier("switch.key");
    // Disabled after its row was built: the outline asks the control for its state when it prints,
    // so the mark still appears.
    popUp->setEnabled(false);

    const std::string expected = "sidebar\n"
                                 "  row \"Switching\" [selected]\n"
                                 "  row \"Voice input\"\n"
                                 "card\n"
                                 "  switch \"Automatic layout correction\" on [#switch.auto]\n"
                                 "    text \"Fixes words typed in the wrong layout\"\n"
                                 "    help\n"
                                 "  popup \"Layout key\" = Off [disabled] [#switch.key]\n"
                                 "    text \"Which key switches\"\n";
    EXPECT_EQ(ui::outline(*root), expected);

    // The focus mark: the row's control marks the row's line, its help button the help line.
    ui::OutlineOptions focusOnSwitch;
    focusOnSwitch.focused = toggle.get();
    auto lines = ui::outlineLines(*root, focusOnSwitch);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(lines[4].focused);
    EXPECT_EQ(lines[4].view, row.get());
    std::string marked = ui::outline(*root, focusOnSwitch);
    // The leading line break ties the match to the start of a line. The mark comes before the
    // line's own indentation of two spaces.
    EXPECT_NE(marked.find("\n>   switch \"Automatic layout correction\" on [#switch.auto]\n"),
              std::string::npos)
        << marked;
    // One mark in the whole text: the subtitle and help lines, which belong to the same row, stay
    // unmarked. The count works because no title here contains the sign.
    EXPECT_EQ(std::count(marked.begin(), marked.end(), '>'), 1);

    // The help button lies inside the row as well, but it has a line of its own, so the mark goes
    // there and the row's line stays without one.
    ui::OutlineOptions focusOnHelp;
    focusOnHelp.focused = row->help().get();
    std::string helpMarked = ui::outline(*root, focusOnHelp);
    EXPECT_NE(helpMarked.find("\n>     help\n"), std::string::npos) << helpMarked;
    EXPECT_EQ(std::count(helpMarked.begin(), helpMarked.end(), '>'), 1);
}

// The content starts at the window's own level, not indented under it. Whole sizes print without a
// decimal part and fractions keep theirs, as in 608×560.5.
TEST_F(UiOutlineTest, AWindowPrintsItsTitleAndContentSizeFirst) {
    auto window =
        ui::AppWindow::make({100, 100, 608, 560.5}, ui::StyleMask::titled | ui::StyleMask::closable);
    window->setTitle("Quorvel");
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 608, 560.5});
    content->addSubview(std::make_shared<ui::Label>("Fix the layout"));
    window->setContentView(content);
    EXPECT_EQ(ui::outline(*window), "window \"Quorvel\" 608×560.5\ntext \"Fix the layout\"\n");
}

TEST_F(UiOutlineTest, RolesHaveTheirPrintedNames) {
    EXPECT_EQ(ui::rawValue(ui::OutlineRole::switchControl), "switch");
    EXPECT_EQ(ui::rawValue(ui::OutlineRole::popUp), "popup");
    EXPECT_EQ(ui::outlineRoleFromRaw("check"), ui::OutlineRole::check);
    // A role without a printed name can't be read back from text.
    EXPECT_EQ(ui::outlineRoleFromRaw("automatic"), std::nullopt);
    // A group has an empty name, which fits its printing no line of its own.
    EXPECT_TRUE(ui::rawValue(ui::OutlineRole::group).empty());
    // A role given to a control keeps the control's title and state under the new kind.
    ui::Button flat("Open the list");
    flat.setOutlineRole(ui::OutlineRole::link);
    flat.setEnabled(false);
    auto item = ui::outlineItemOf(flat);
    ASSERT_TRUE(item);
    EXPECT_EQ(ui::formatOutlineItem(*item, false), "link \"Open the list\" [disabled]");
    // The item points at the very view it was made from, so it must not be used after that view is
    // gone.
    EXPECT_EQ(item->view, &flat);
}

} // namespace
