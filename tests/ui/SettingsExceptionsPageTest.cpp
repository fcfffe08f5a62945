// The exceptions page and the ambiguous-pairs page: applications, words, chips, pairs and the way
// between the two pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/AmbiguousPairs.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/ExtraWords.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;
namespace Scheduler = platform::dispatch::Scheduler;

// Every view of a tree, depth first, the root included.
void walk(ui::View& view, const std::function<void(ui::View&)>& visit) {
    // The parent comes before its children and siblings keep their order, so lists gathered with
    // this walk follow the order of the page.
    visit(view);
    for (const auto& sub : view.subviews()) walk(*sub, visit);
}

// The matches are gathered before any caller acts on them, so a click cannot disturb the walk. The
// pointers are borrowed from the tree: once a click rebuilds the page, they are valid only while
// someone still holds the old one.
template <class T> std::vector<T*> viewsOf(ui::View& root) {
    std::vector<T*> found;
    walk(root, [&](ui::View& v) {
        if (auto* t = dynamic_cast<T*>(&v)) found.push_back(t);
    });
    return found;
}

// Views without an identifier are left out, but repeated ones stay: an application's row gives the
// same identifier several times.
std::vector<std::string> identifiers(ui::View& root) {
    std::vector<std::string> ids;
    walk(root, [&](ui::View& v) {
        if (!v.identifier().empty()) ids.push_back(v.identifier());
    });
    return ids;
}

// Looks at the label's own hidden flag only; a label inside a hidden parent is still listed.
std::vector<std::string> labelTexts(ui::View& root) {
    std::vector<std::string> texts;
    for (auto* label : viewsOf<ui::Label>(root))
        if (!label->isHidden()) texts.push_back(label->text());
    return texts;
}

// Compares whole label texts: a label that merely contains the words does not count.
bool hasText(ui::View& root, const std::string& text) {
    const auto texts = labelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test starts from an exception store without applications or words, builds a page with
// column, acts on its controls and then compares the store with what the page shows. Most pages
// here stand alone, without a window.
class SettingsExceptionsPageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        store().setIgnored({});
        store().setLearned({});
        // Walks a copy of the table, because removeApp erases from the original and would
        // invalidate the iterator of a loop over it.
        for (const auto& [bundleID, mode] : ExceptionStore::Table(store().appModes))
            store().removeApp(bundleID);
    }
    // The pages write to this same shared store, so the tests can prepare it directly and read the
    // results back from it.
    static ExceptionStore& store() { return ExceptionStore::shared(); }

    // The page column at 600 points with the section shown.
    std::shared_ptr<DetailVC> column(SettingsSection section = SettingsSection::exceptions) {
        // The caller has to keep the returned pointer, since the helpers below hand out references
        // into the page it owns.
        auto detail = DetailVC::make(600, false);
        detail->view()->setFrame({0, 0, 648, 900});
        detail->show(section);
        return detail;
    }
    // Gives the stack of this moment. After a rebuild contentStack is another object, so call this
    // again rather than keep the reference.
    static ui::StackView& page(DetailVC& detail) { return *detail.contentStack; }
    static ui::Label& outcome(DetailVC& detail) {
        // The controller holds the label weakly and the page owns it, so the reference is good
        // only while that page exists.
        auto label = detail.wordOutcome.lock();
        EXPECT_TRUE(label);
        return *label;
    }
    static void typeAndAdd(DetailVC& detail, const std::string& text) {
        // Replaces the whole text of the field, so what an earlier call left there does not mix
        // with the new words.
        detail.wordInput->userReplaceText(text);
        detail.wordInput->userPressReturn();
    }
    static ui::PopUpButton& runningPopUp(DetailVC& detail) {
        // The pop-up is recognised by its first item, the heading. The layout pop-ups of the
        // application rows start with a dash, so they cannot be taken for it.
        for (auto* popUp : viewsOf<ui::PopUpButton>(page(detail)))
            if (popUp->itemTitles().front() == L10n::t("exc.fromRunning")) return *popUp;
        throw std::runtime_error("no running-applications pop-up");
    }
    // The row controls of an application, by their kind.
    template <class T> static T* rowControl(DetailVC& detail, const std::string& bundleID) {
        // The mode control, the layout pop-up and the remove button of a row all carry the bundle
        // identifier, so the type picks one of them. Null means that the application has no such
        // control on the page.
        for (auto* control : viewsOf<T>(page(detail)))
            if (control->identifier() == bundleID) return control;
        return nullptr;
    }
    // A word of the built-in protected set that the user's list does not hold.
    static std::string builtinWord() {
        // A word with a comma is passed over because the input field splits at commas and would
        // add it in pieces. The empty string means that no word fits, which the caller has to
        // check.
        for (const auto& word : ExtraWords::defaultKeep())
            if (!store().ignored.count(word) && word.find(',') == std::string::npos) return word;
        return {};
    }
};

// Applications

TEST_F(SettingsExceptionsPageTest, WithoutApplicationsTheCardSaysSo) {
    auto detail = column();
    EXPECT_TRUE(hasText(page(*detail), "Empty so far. Add an app below."));
    store().setAppMode("com.apple.TextEdit", "off");
    // A direct write to the store does not reach the open page; showing the same section again
    // builds it from the store as it is now.
    detail->show(SettingsSection::exceptions);
    EXPECT_FALSE(hasText(page(*detail), "Empty so far. Add an app below."));
}

TEST_F(SettingsExceptionsPageTest, ApplicationsAreSortedByCodePointsAndAMissingOneShowsItsIdentifier) {
    auto& desktop = Desktop::current();
    // The two file names differ only in the case of the first letter, so a comparison that ignores
    // case could not put the identifier of the missing application between them.
    desktop.installApplication("com.example.lower", "/Applications/zeta.app");
    desktop.installApplication("com.example.upper", "/Applications/Zeta.app");
    store().setAppMode("com.example.lower", "soft");
    store().setAppMode("com.example.upper", "off");
    store().setAppMode("com.example.gone", "off");
    auto detail = column();

    // Capitals first, then the identifier of the one not installed ("c" before "z").
    std::vector<std::string> names;
    std::vector<bool> withIcon;
    for (auto* row : viewsOf<ui::StackView>(page(*detail))) {
        const auto& views = row->arrangedSubviews();
        // An application row is known by its six views, beginning with an icon and a name; other
        // rows of the page are skipped.
        if (views.size() != 6) continue;
        auto* icon = dynamic_cast<ui::ImageView*>(views[0].get());
        auto* name = dynamic_cast<ui::Label*>(views[1].get());
        if (!icon || !name) continue;
        names.push_back(name->text());
        withIcon.push_back(icon->image() != nullptr);
    }
    // Code points decide: Z is 90, c is 99 and z is 122.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "com.example.gone", "zeta"}));
    // The application that is not installed keeps its image view, only without an image, so the
    // columns stay aligned.
    EXPECT_EQ(withIcon, (std::vector<bool>{true, false, true}));
    // Segment 0 stands for off and segment 1 for soft.
    EXPECT_EQ(rowControl<ui::SegmentedControl>(*detail, "com.example.lower")->selectedSegment(), 1);
    EXPECT_EQ(rowControl<ui::SegmentedControl>(*detail, "com.example.upper")->selectedSegment(), 0);
}

TEST_F(SettingsExceptionsPageTest, TheLayoutPopUpShowsTheForcedLayoutAndStoresTheClampedIndex) {
    store().setAppMode("com.apple.TextEdit", "off");
    store().setAppLayout("com.apple.TextEdit", "ru");
    auto detail = column();
    auto* layout = rowControl<ui::PopUpButton>(*detail, "com.apple.TextEdit");
    ASSERT_TRUE(layout);
    // The position is the meaning: 0 removes the forced layout, 1 stores en and 2 stores ru.
    EXPECT_EQ(layout->itemTitles(), (std::vector<std::string>{"—", "EN", "RU"}));
    EXPECT_EQ(layout->indexOfSelectedItem(), 2);
    auto before = detail->contentStack; // held, so a new page cannot take its address
    layout->userSelectItem(1);
    EXPECT_EQ(store().appLayout("com.apple.TextEdit"), "en");
    EXPECT_EQ(detail->contentStack, before) << "a layout change does not rebuild the page";

    // A sender past the items reads as the last; none selected as the first, which removes it.
    struct Case {
        int items, selected;
        std::string stored;
    };
    // Index 4 of five items is brought down to 2 and stores ru. An empty pop-up has nothing
    // selected, index -1, which is brought up to 0 and removes the layout.
    for (const auto& c : {Case{5, 4, "ru"}, Case{0, -1, ""}}) {
        ui::PopUpButton sender;
        for (int i = 0; i < c.items; ++i) sender.addItem("item " + std::to_string(i));
        if (c.selected >= 0) sender.selectItem(c.selected);
        sender.setIdentifier("com.apple.TextEdit");
        // Starts from en, which neither case expects, so a handler that wrote nothing would fail
        // both.
        store().setAppLayout("com.apple.TextEdit", "en");
        detail->appLayoutChanged(sender);
        EXPECT_EQ(store().appLayout("com.apple.TextEdit"), c.stored) << c.items;
    }
    // Without an identifier nothing is written.
    ui::PopUpButton anonymous;
    anonymous.addItems({"—", "EN", "RU"});
    anonymous.selectItem(2);
    detail->appLayoutChanged(anonymous);
    // Still empty from the last case above, although the sender had RU selected; nor may an entry
    // under the empty identifier appear.
    EXPECT_EQ(store().appLayout("com.apple.TextEdit"), "");
    EXPECT_EQ(store().appLayout(""), "");
}

TEST_F(SettingsExceptionsPageTest, TheModeControlWritesSoftOrOffWithoutARebuild) {
    store().setAppMode("com.apple.TextEdit", "off");
    auto detail = column();
    auto before = detail->contentStack; // held, so a new page cannot take its address
    auto* modes = rowControl<ui::SegmentedControl>(*detail, "com.apple.TextEdit");
    ASSERT_TRUE(modes);
    // The store starts at off, so both selections are real changes. The same control can be used
    // twice only because the page is not rebuilt in between.
    modes->userSelectSegment(1);
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "soft");
    modes->userSelectSegment(0);
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "off");
    EXPECT_EQ(detail->contentStack, before);
}

TEST_F(SettingsExceptionsPageTest, RemovingAnApplicationDropsItsModeAndLayoutAndRebuilds) {
    store().setAppMode("com.apple.TextEdit", "soft");
    store().setAppLayout("com.apple.TextEdit", "en");
    auto detail = column();
    auto* remove = rowControl<ui::Button>(*detail, "com.apple.TextEdit");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->image()->accessibilityDescription(), "remove");
    // The click rebuilds the page and with it the row, so the button is not used after this line.
    remove->performClick();
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "");
    EXPECT_EQ(store().appLayout("com.apple.TextEdit"), "");
    // appLayout gives an empty string for a missing entry, which a stored empty string would give
    // as well; only the table shows that the key is gone.
    EXPECT_FALSE(store().appLayouts.count("com.apple.TextEdit"));
    EXPECT_TRUE(hasText(page(*detail), "Empty so far. Add an app below."));
}

// The open panel

TEST_F(SettingsExceptionsPageTest, TheOpenPanelAddsABundleWithAnIdentifierAndNothingElse) {
    auto& desktop = Desktop::current();
    desktop.installApplication("com.apple.TextEdit", "/Applications/TextEdit.app");
    desktop.installApplication("", "/Applications/Bare.app");
    desktop.installApplication("com.evil/../../etc", "/Applications/Slash.app");
    desktop.installApplication("com.evil\nname", "/Applications/Control.app");
    auto detail = column();

    struct Case {
        std::optional<std::string> choose;
        bool added;
    };
    // The order matters: the check of the panel's own refusal below reads the last run, so the
    // text file has to stay at the end.
    const Case refused[] = {
        {std::nullopt, false},                // Cancel
        {"/Applications/Unknown.app", false}, // a folder that is no application
        {"/Applications/Bare.app", false},    // a bundle without an identifier
        {"/Applications/Slash.app", false},   // an identifier with a path separator
        {"/Applications/Control.app", false}, // an identifier with a control character
        {"/Applications/Notes.txt", false},   // the panel takes applications only
    };
    for (const auto& c : refused) {
        auto before = detail->contentStack; // held, so a new page cannot take its address
        // The answer has to be scripted before the call, because the panel takes it while
        // addExceptionApp runs.
        ui::OpenPanel::scriptAnswer(
            {c.choose ? std::optional<std::filesystem::path>(*c.choose) : std::nullopt});
        detail->addExceptionApp();
        EXPECT_TRUE(store().appModes.empty()) << c.choose.value_or("cancel");
        EXPECT_EQ(detail->contentStack, before) << c.choose.value_or("cancel");
    }
    const auto& runs = ui::OpenPanel::shown();
    // One run for each case: the panel is shown every time, and the unsuitable choices are turned
    // down only after it.
    ASSERT_EQ(runs.size(), std::size(refused));
    EXPECT_EQ(runs.front().directory, std::filesystem::path("/Applications"));
    EXPECT_EQ(runs.front().allowedContentTypes, (std::vector<std::string>{ui::ContentType::application}));
    EXPECT_FALSE(runs.front().allowsMultipleSelection);
    EXPECT_FALSE(runs.front().canChooseDirectories);
    EXPECT_EQ(runs.back().refused, "not an application bundle");

    // OK on a bundle: stored as Off, and the page is built again with its row.
    store().setAppLayout("com.apple.TextEdit", "ru");
    auto before = detail->contentStack; // held, so a new page cannot take its address
    // The trailing slash must not matter: the path still leads to the bundle installed without it.
    ui::OpenPanel::scriptAnswer({"/Applications/TextEdit.app/"});
    detail->addExceptionApp();
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "off");
    EXPECT_NE(detail->contentStack, before);
    EXPECT_TRUE(rowControl<ui::SegmentedControl>(*detail, "com.apple.TextEdit"));
    // Adding it again puts its mode back to Off and keeps its forced layout.
    store().setAppMode("com.apple.TextEdit", "soft");
    ui::OpenPanel::scriptAnswer({"/Applications/TextEdit.app"});
    detail->addExceptionApp();
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "off");
    EXPECT_EQ(store().appLayout("com.apple.TextEdit"), "ru");
}

// Running applications

TEST_F(SettingsExceptionsPageTest, RunningApplicationsOfferedSortedWithoutTheProgramAndSpotlightOnce) {
    struct Case {
        const char* name;
        bool spotlightRegular;
        std::vector<std::string> titles;
        std::vector<std::string> ids;
    };
    // Spotlight is offered in both cases. When it does not run as a regular application it is
    // appended after the sorted ones; when it does, it takes its place by name, between Notes and
    // TextEdit, and is not appended a second time.
    const Case cases[] = {
        // A missing name sorts as the empty one and shows the identifier.
        {"Spotlight not running in the Dock",
         false,
         {"From running…", "com.example.anon", "Notes", "TextEdit", "Spotlight"},
         {"com.example.anon", "com.apple.Notes", "com.apple.TextEdit", "com.apple.Spotlight"}},
        {"Spotlight in the Dock",
         true,
         {"From running…", "com.example.anon", "Notes", "Spotlight", "TextEdit"},
         {"com.example.anon", "com.apple.Notes", "com.apple.Spotlight", "com.apple.TextEdit"}},
    };
    auto& desktop = Desktop::current();
    desktop.launch("com.apple.TextEdit", "TextEdit");
    desktop.launch("com.example.anon", "");
    desktop.launch("com.apple.Notes", "Notes");
    // The program itself, a process without an identifier, one with a slash in its identifier and
    // an accessory process must all be missing from the list.
    desktop.launch("ru.quorvel.app", "Quorvel");
    desktop.launch("", "Nameless");
    desktop.launch("com.example/sneaky", "Sneaky");
    desktop.setActivationPolicy(desktop.launch("com.example.agent", "Agent"),
                                ui::ActivationPolicy::accessory);
    const int spotlight = desktop.launch("com.apple.Spotlight", "Spotlight");
    // This process runs in the Dock while the window is open.
    desktop.ownApplication().setActivationPolicy(ui::ActivationPolicy::regular);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.setActivationPolicy(spotlight, c.spotlightRegular ? ui::ActivationPolicy::regular
                                                                  : ui::ActivationPolicy::prohibited);
        auto detail = column();
        EXPECT_EQ(runningPopUp(*detail).itemTitles(), c.titles);
        // The identifiers have no entry for the heading, so item n of the pop-up belongs to
        // identifier n - 1: Notes is item 2 and identifier 1.
        EXPECT_EQ(detail->runningAppsList, c.ids);
    }
}

TEST_F(SettingsExceptionsPageTest, ChoosingARunningApplicationAddsItOffAndTheFirstItemDoesNothing) {
    auto& desktop = Desktop::current();
    desktop.launch("com.apple.TextEdit", "TextEdit");
    auto detail = column();
    auto before = detail->contentStack; // held, so a new page cannot take its address
    auto& popUp = runningPopUp(*detail);
    popUp.userSelectItem(0);
    EXPECT_TRUE(store().appModes.empty());
    EXPECT_EQ(detail->contentStack, before);

    // A stale index beyond the list does nothing either.
    ui::PopUpButton stale;
    // The page's list holds two applications, TextEdit and Spotlight. Item 3 would need the third
    // entry, index 2, which does not exist.
    stale.addItems({"From running…", "TextEdit", "Spotlight", "Gone"});
    stale.selectItem(3);
    detail->addRunningApp(stale);
    EXPECT_TRUE(store().appModes.empty());

    popUp.userSelectItem("TextEdit");
    EXPECT_EQ(store().appMode("com.apple.TextEdit"), "off");
    EXPECT_NE(detail->contentStack, before);
    // The rebuilt page has a new pop-up, which stands on its heading again; it is looked up
    // afresh, as the earlier reference belongs to the old page.
    EXPECT_EQ(runningPopUp(*detail).indexOfSelectedItem(), 0);
    runningPopUp(*detail).userSelectItem("Spotlight");
    EXPECT_EQ(store().appMode("com.apple.Spotlight"), "off");
    EXPECT_TRUE(hasText(page(*detail), "Spotlight")) << "installed with the system, listed by its name";
}

// Words

TEST_F(SettingsExceptionsPageTest, AddingWordsFromTheField) {
    // Taken from the built-in set at run time, so the test does not depend on a particular word
    // being in it.
    const std::string builtin = builtinWord();
    ASSERT_FALSE(builtin.empty());
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string typed;
        std::string field;                  // left in the field
        std::optional<std::string> message; // none: the label hidden and empty
        std::vector<std::string> added;
    };
    // Commas, tabs, line breaks and the no-break space all separate words, and the empty piece
    // between two commas is dropped. One addition shows one message at most: for an old word
    // followed by a built-in one, the built-in one wins although it was typed second. A built-in
    // word still joins the user's own list.
    const Case cases[] = {
        {"three new words", {}, "lbdfy, ntcn rjirf", "", std::nullopt, {"lbdfy", "ntcn", "rjirf"}},
        {"an old word beside a new one",
         {"lbdfy"},
         "lbdfy ntcn",
         "",
         "«lbdfy» is already in the list",
         {"ntcn"}},
        {"a built-in word",
         {},
         builtin,
         "",
         "«" + builtin + "» is protected out of the box, but now it is yours too",
         {builtin}},
        {"built-in before already",
         {"lbdfy"},
         "lbdfy," + builtin,
         "",
         "«" + builtin + "» is protected out of the box, but now it is yours too",
         {builtin}},
        {"upper case is kept lower", {}, "ЛБДФЫ\tQwe", "", std::nullopt, {"лбдфы", "qwe"}},
        {"line breaks and other spaces split",
         {},
         "one\ntwo\u00a0three,,four",
         "",
         std::nullopt,
         {"one", "two", "three", "four"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().setIgnored(c.before);
        auto detail = column();
        // A message of an earlier addition is replaced or cleared.
        outcome(*detail).setText("earlier");
        outcome(*detail).setHidden(false);
        typeAndAdd(*detail, c.typed);
        EXPECT_EQ(detail->wordInput->stringValue(), c.field);
        if (c.message) {
            EXPECT_FALSE(outcome(*detail).isHidden());
            EXPECT_EQ(outcome(*detail).text(), *c.message);
        } else {
            EXPECT_TRUE(outcome(*detail).isHidden());
            EXPECT_EQ(outcome(*detail).text(), "");
        }
        for (const auto& word : c.added) EXPECT_TRUE(store().ignored.count(word)) << word;
        // The chips must match the whole sorted list, including the words that were there before.
        EXPECT_EQ(detail->ignoredChips->words, store().ignoredSorted());
    }
}

TEST_F(SettingsExceptionsPageTest, OnlySpacesHideTheMessageAndChangeNothingElse) {
    store().setIgnored({"lbdfy"});
    auto detail = column();
    // The word is already in the list, which is the simplest way to bring up a message.
    typeAndAdd(*detail, "lbdfy");
    ASSERT_FALSE(outcome(*detail).isHidden());
    typeAndAdd(*detail, " \t  ");
    EXPECT_TRUE(outcome(*detail).isHidden());
    EXPECT_EQ(outcome(*detail).text(), "");
    // A real addition empties the field, but here the spaces stay: the handler stops once the
    // message is hidden.
    EXPECT_EQ(detail->wordInput->stringValue(), " \t  ");
    EXPECT_EQ(store().ignoredSorted(), (std::vector<std::string>{"lbdfy"}));
}

TEST_F(SettingsExceptionsPageTest, TheAddButtonAddsAsReturnDoesAndTheChipsChangeInPlace) {
    auto detail = column();
    auto before = detail->contentStack; // held, so a new page cannot take its address
    // Holds the chip view itself, so the comparison below tells a refilled view from a replaced
    // one.
    auto chips = detail->ignoredChips;
    detail->wordInput->userReplaceText("ntcn");
    for (auto* button : viewsOf<ui::Button>(page(*detail)))
        if (button->title() == "Add") button->performClick();
    EXPECT_TRUE(store().ignored.count("ntcn"));
    EXPECT_EQ(detail->contentStack, before);
    EXPECT_EQ(detail->ignoredChips, chips);
    EXPECT_EQ(chips->words, (std::vector<std::string>{"ntcn"}));
    // One subview for one word: the refresh leaves no old chip behind.
    EXPECT_EQ(chips->subviews().size(), 1u);
}

TEST_F(SettingsExceptionsPageTest, WithoutAFieldNothingIsAdded) {
    // No section has been shown, so the input field does not exist yet, and the call has to notice
    // that before reading it.
    auto detail = DetailVC::make(600, false);
    detail->addIgnoredFromInput();
    EXPECT_TRUE(store().ignored.empty());
}

TEST_F(SettingsExceptionsPageTest, DeletingChipsRefreshesThemInPlace) {
    store().setIgnored({"lbdfy", "ntcn"});
    store().setLearned({"rjirf", "qwe"});
    auto detail = column();
    auto before = detail->contentStack; // held, so a new page cannot take its address
    typeAndAdd(*detail, "lbdfy");
    ASSERT_FALSE(outcome(*detail).isHidden());

    // Returns right after the click, because the refresh may free the chip buttons to which the
    // rest of the gathered list points.
    auto pressDelete = [&](ChipFlowView& flow, const std::string& word) {
        for (auto* button : viewsOf<ui::Button>(flow))
            if (button->identifier() == word) return button->performClick();
        ADD_FAILURE() << "no chip " << word;
    };
    pressDelete(*detail->ignoredChips, "lbdfy");
    EXPECT_EQ(store().ignoredSorted(), (std::vector<std::string>{"ntcn"}));
    EXPECT_EQ(detail->ignoredChips->words, (std::vector<std::string>{"ntcn"}));
    EXPECT_TRUE(outcome(*detail).isHidden()) << "deleting an ignored word clears the message";

    // Brings the message back, so that the next deletion, of a learned word, can show that it
    // leaves the message alone.
    typeAndAdd(*detail, "ntcn");
    pressDelete(*detail->learnedChips, "rjirf");
    EXPECT_EQ(store().learnedSorted(), (std::vector<std::string>{"qwe"}));
    EXPECT_EQ(detail->learnedChips->words, (std::vector<std::string>{"qwe"}));
    EXPECT_FALSE(outcome(*detail).isHidden()) << "a learned word's chip leaves the message";

    for (auto* button : viewsOf<ui::Button>(page(*detail)))
        if (button->title() == "Clear") button->performClick();
    // Clear empties the learned words in the store and the chips together, again without a new
    // page.
    EXPECT_TRUE(store().learned.empty());
    EXPECT_TRUE(detail->learnedChips->words.empty());
    EXPECT_EQ(detail->contentStack, before);
}

TEST_F(SettingsExceptionsPageTest, ChipCallbacksOutliveTheirPageController) {
    store().setIgnored({"lbdfy"});
    auto detail = column();
    auto chips = detail->ignoredChips;
    // The chip view lives on through its own pointer while the controller goes. Its callback must
    // then find no controller and leave the word in the store.
    detail.reset();
    chips->onDelete("lbdfy");
    EXPECT_TRUE(store().ignored.count("lbdfy"));
}

TEST_F(SettingsExceptionsPageTest, ReloadShowsWordsAddedElsewhereInPlace) {
    auto detail = column();
    auto before = detail->contentStack; // held, so a new page cannot take its address
    // Writes past the page, as other parts of the program do, so the chips are out of date until
    // reload reads the store again.
    store().addLearned("ghbdtn");
    store().addIgnored("ntcn");
    detail->reload();
    EXPECT_EQ(detail->learnedChips->words, (std::vector<std::string>{"ghbdtn"}));
    EXPECT_EQ(detail->ignoredChips->words, (std::vector<std::string>{"ntcn"}));
    EXPECT_EQ(detail->contentStack, before);
}

TEST_F(SettingsExceptionsPageTest, TheLearningSwitchWritesTheSetting) {
    auto detail = column();
    auto switches = viewsOf<ui::Switch>(page(*detail));
    // The page has a single switch, so it needs no identifier to be found.
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_TRUE(switches[0]->isOn());
    switches[0]->userToggle();
    EXPECT_FALSE(settings().learnOnUndoEnabled());
    switches[0]->userToggle();
    EXPECT_TRUE(settings().learnOnUndoEnabled());
}

// The pairs

TEST_F(SettingsExceptionsPageTest, PairRowsShowTheChoiceAndTheMiddleSegmentStoresAuto) {
    const auto& pairs = AmbiguousPairs::list();
    // The choice is made before the page is built, so the row has to read it from the store. The
    // first pair is left alone and serves as the untouched row.
    AmbiguousPairs::choose(pairs[1], AmbiguousPairs::Choice::ru, store());
    auto detail = column(SettingsSection::ambiguous);
    auto rows = viewsOf<ui::SegmentedControl>(page(*detail));
    ASSERT_EQ(rows.size(), pairs.size());
    EXPECT_EQ(rows[1]->label(0), pairs[1].en);
    EXPECT_EQ(rows[1]->label(1), "default");
    EXPECT_EQ(rows[1]->label(2), pairs[1].ru);
    // The tag is the index of the pair in the list; the handler finds the pair by it, as the
    // control carries nothing else to tell the rows apart.
    EXPECT_EQ(rows[1]->tag(), 1);
    EXPECT_EQ(rows[1]->selectedSegment(), 2);
    EXPECT_EQ(rows[0]->selectedSegment(), 1);
    EXPECT_EQ(rows[1]->View::toolTip(), L10n::tf("amb.rowTip", {pairs[1].en, pairs[1].ru}));

    auto before = detail->contentStack; // held, so a new page cannot take its address
    // Going from ru back to the middle must remove the forced choice: neither word of the pair may
    // remain in forceSwap.
    rows[1]->userSelectSegment(1);
    EXPECT_EQ(AmbiguousPairs::choice(pairs[1], store()), AmbiguousPairs::Choice::automatic);
    EXPECT_FALSE(store().forceSwap.count(pairs[1].en));
    EXPECT_FALSE(store().forceSwap.count(pairs[1].ru));
    const auto lines = logged();
    // The log line is in Russian even though the page is in English.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "спорная пара " + pairs[1].en + "/" + pairs[1].ru + " → auto"),
        lines.end());
    // Selecting the left side stores the English word of the pair as the key.
    rows[1]->userSelectSegment(0);
    EXPECT_TRUE(store().forceSwap.count(pairs[1].en));
    EXPECT_EQ(detail->contentStack, before);
}

TEST_F(SettingsExceptionsPageTest, APairTagOutsideTheListDoesNothing) {
    auto detail = column(SettingsSection::ambiguous);
    const auto forced = store().forceSwap;
    // The valid tags run from 0 to the size less one, so these two are the nearest ones outside on
    // either side.
    for (int tag : {-1, static_cast<int>(AmbiguousPairs::list().size())}) {
        ui::SegmentedControl stray({"a", "b", "c"});
        stray.setTag(tag);
        // Segment 2 would store a choice if the tag were valid, so an unchanged table shows that
        // the tag was refused.
        stray.setSelectedSegment(2);
        detail->ambiguousChanged(stray);
    }
    EXPECT_EQ(store().forceSwap, forced);
    for (const auto& line : logged()) EXPECT_EQ(line.find("спорная пара"), std::string::npos) << line;
}

// Identifiers and the way between the pages

TEST_F(SettingsExceptionsPageTest, EveryRowCarriesItsIdentifierInPageOrder) {
    store().setIgnored({"lbdfy", "ntcn"});
    store().setLearned({"rjirf"});
    store().setAppMode("com.apple.TextEdit", "off");
    struct Case {
        SettingsSection section;
        std::vector<std::string> ids;
    };
    // An application gives its identifier three times, once for each control of its row. The word
    // chips come in sorted order under their blocks. The pair rows have no identifier, so the
    // second page lists its block alone.
    const Case cases[] = {
        {SettingsSection::exceptions,
         {"block.exc.appsTitle", "com.apple.TextEdit", "com.apple.TextEdit", "com.apple.TextEdit",
          "block.amb.title", "block.exc.title", "lbdfy", "ntcn", "learn.title", "rjirf"}},
        {SettingsSection::ambiguous, {"block.amb.title"}},
    };
    for (const auto& c : cases) {
        auto detail = column(c.section);
        EXPECT_EQ(identifiers(page(*detail)), c.ids) << rawValue(c.section);
    }
}

TEST_F(SettingsExceptionsPageTest, ThePagesOpenEachOtherThroughTheWindowAndAFieldLeftFilledIsAddedOnClose) {
    auto controller = SettingsWindowController::make();
    controller->show(SettingsSection::exceptions);
    // Lets the work scheduled by the opening run before the page is examined.
    Scheduler::advance(0.5);
    auto& detail = *controller->detail;
    ASSERT_EQ(detail.currentSection, SettingsSection::exceptions);
    detail.openAmbiguous();
    EXPECT_EQ(detail.currentSection, SettingsSection::ambiguous);
    EXPECT_EQ(identifiers(page(detail)).front(), "block.amb.title");
    detail.backToExceptions();
    EXPECT_EQ(detail.currentSection, SettingsSection::exceptions);

    // The text is typed without Return or the Add button, so only the closing of the window can
    // add it.
    detail.wordInput->userReplaceText("ghbdtn");
    controller->window()->performClose();
    Scheduler::advance(0.5);
    EXPECT_TRUE(store().ignored.count("ghbdtn"));

    // A page outside a window goes nowhere.
    auto loose = column();
    // openAmbiguous works through the window's controller; this page has none, so it has to stay
    // where it is.
    loose->openAmbiguous();
    EXPECT_EQ(loose->currentSection, SettingsSection::exceptions);
}

} // namespace
} // namespace quorvel::test
