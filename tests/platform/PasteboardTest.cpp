/*
 * Tests the general pasteboard directly, then through the Copy and Paste of the application in
 * front. A chord reaches the simulated application at once, but the copy or paste happens after a
 * delay on the Scheduler's clock. The tests therefore advance that clock to just before and just
 * after the moment and compare text and change count. Pasteboard and desktop are shared, so within
 * a test each table row starts from what the last one left.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::ui;
using platform::sim::Desktop;
using platform::sim::TextElement;
namespace Scheduler = platform::dispatch::Scheduler;
namespace Keys = platform::sim::Keys;

using Types = std::vector<std::string>;

// Takes the characters of the string without a terminating zero.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PasteboardTest : public quorvel::test::PlatformTest {
  protected:
    static Pasteboard& pasteboard() { return Pasteboard::general(); }
};

TEST_F(PasteboardTest, AFreshDesktopHasAnEmptyPasteboard) {
    // Gives the reset something to clear; without it, an empty pasteboard would prove nothing.
    pasteboard().setString("left over");
    quorvel::test::resetProcess();
    EXPECT_EQ(pasteboard().changeCount(), 0);
    EXPECT_TRUE(pasteboard().items().empty());
    EXPECT_TRUE(pasteboard().types().empty());
    EXPECT_EQ(pasteboard().string(), std::nullopt);
}

TEST_F(PasteboardTest, EveryWriteAndClearIsOneChange) {
    // clearContents returns the new change count, so this is the first change after a fresh start
    // at 0.
    EXPECT_EQ(pasteboard().clearContents(), 1);
    EXPECT_TRUE(pasteboard().writeItems({PasteboardItem::withString("a")}));
    EXPECT_EQ(pasteboard().changeCount(), 2);
    // Replacing a string counts once, not as a clear followed by a write.
    EXPECT_TRUE(pasteboard().setString("b"));
    EXPECT_EQ(pasteboard().changeCount(), 3);
    EXPECT_EQ(pasteboard().clearContents(), 4);
    EXPECT_TRUE(pasteboard().items().empty());
    // Clearing an empty pasteboard is still a change.
    EXPECT_EQ(pasteboard().clearContents(), 5);
}

TEST_F(PasteboardTest, ItemsTypesAndStrings) {
    // Both items carry plain text and each has types the other lacks, so the lookups below show
    // which item answered.
    PasteboardItem rich{{{kPasteboardTypeHTML, bytes("<b>one</b>")}, {kPasteboardTypeString, bytes("one")}}};
    PasteboardItem second{{{kPasteboardTypeRTF, bytes("{\\rtf1 two}")},
                           {kPasteboardTypeString, bytes("two")},
                           {kPasteboardTypePNG, Bytes{0x89, 'P', 'N', 'G'}}}};
    pasteboard().clearContents();
    pasteboard().writeItems({rich});
    pasteboard().writeItems({second}); // after the first, not instead of it

    auto items = pasteboard().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].types(), (Types{kPasteboardTypeHTML, kPasteboardTypeString}));
    EXPECT_EQ(items[1].data(kPasteboardTypePNG), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(items[1].data(kPasteboardTypeHTML), std::nullopt);
    // The types of all items in order of first appearance; plain text is in both items but is
    // listed once.
    EXPECT_EQ(pasteboard().types(),
              (Types{kPasteboardTypeHTML, kPasteboardTypeString, kPasteboardTypeRTF, kPasteboardTypePNG}));

    struct Case {
        const char* type;
        std::optional<std::string> expected;
    };
    // A lookup by type goes on past items that lack it: RTF is found in the second item, and a
    // type that no item has gives nothing.
    const Case cases[] = {
        {kPasteboardTypeString, "one"}, // the first item that has it
        {kPasteboardTypeHTML, "<b>one</b>"},
        {kPasteboardTypeRTF, "{\\rtf1 two}"},
        {kPasteboardTypeTransient, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pasteboard().string(c.type), c.expected) << c.type;
    EXPECT_EQ(pasteboard().htmlString(), "<b>one</b>");
}

TEST_F(PasteboardTest, SetStringWritesTheFirstItem) {
    pasteboard().clearContents();
    pasteboard().setString("plain");
    // Another type is added to the first item beside the plain text; it does not create a second
    // item.
    pasteboard().setString("<i>marked</i>", kPasteboardTypeHTML);
    // Replaces the plain text in place: its type stays first and the HTML is kept.
    pasteboard().setString("again");
    auto items = pasteboard().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (Types{kPasteboardTypeString, kPasteboardTypeHTML}));
    EXPECT_EQ(pasteboard().string(), "again");
    EXPECT_EQ(pasteboard().htmlString(), "<i>marked</i>");
}

TEST_F(PasteboardTest, APromisedTypeWhoseDataCannotBeRead) {
    pasteboard().clearContents();
    // A type paired with no data is promised but unreadable. It still shows up in types(), while
    // reading it gives nothing, just as for an absent type, so a caller can tell the two apart
    // only by the type list.
    pasteboard().writeItems({PasteboardItem{{{kPasteboardTypeTransient, std::nullopt},
                                             {kPasteboardTypeString, std::nullopt},
                                             {kPasteboardTypeHTML, bytes("<p>x</p>")}}}});
    EXPECT_EQ(pasteboard().types(),
              (Types{kPasteboardTypeTransient, kPasteboardTypeString, kPasteboardTypeHTML}));
    EXPECT_EQ(pasteboard().string(), std::nullopt);
    EXPECT_EQ(pasteboard().items()[0].data(kPasteboardTypeTransient), std::nullopt);
    EXPECT_EQ(pasteboard().htmlString(), "<p>x</p>");
}

// --- the frontmost application's Copy and Paste

class EditMenuTest : public PasteboardTest {
  protected:
    // The base set-up runs first, and the application must be launched before its focused element
    // can be fetched.
    void SetUp() override {
        PasteboardTest::SetUp();
        Desktop::current().launch("com.apple.TextEdit", "TextEdit");
        field = Desktop::current().focusedElement();
        field->setText("hello world");
    }
    static void chord(std::vector<std::int64_t> modifiers, std::int64_t key) {
        Desktop::current().keyboard().chord(modifiers, key);
        // The key reaches the application now; what it does with it may take longer.
        Scheduler::advance(0);
    }

    std::shared_ptr<TextElement> field;
};

TEST_F(EditMenuTest, CommandCCopiesTheSelectionAfterTheApplicationsDelay) {
    // never needs its own flag: an empty delay here means that the default is left alone, whereas
    // passing an empty value to setCopyDelay means that the application never copies.
    struct Case {
        const char* name;
        std::optional<double> delay; // none: the desktop's default
        bool never;
        // A start and a length: in hello world, {6, 5} selects world.
        TextElement::Range selection;
        double wait;
        std::optional<std::string> copied;
    };
    // The waits lie just before and just after the delay: 0.019 and 0.021 around the default of
    // 0.02, then 0.49 and 0.51 around 0.5. An empty selection leaves the pasteboard alone however
    // long the wait.
    const Case cases[] = {
        {"default, too early", std::nullopt, false, {6, 5}, 0.019, std::nullopt},
        {"default", std::nullopt, false, {6, 5}, 0.021, "world"},
        {"slow application", 0.5, false, {0, 5}, 0.49, std::nullopt},
        {"slow application, in time", 0.5, false, {0, 5}, 0.51, "hello"},
        {"never copies", std::nullopt, true, {0, 5}, 10, std::nullopt},
        {"empty selection", std::nullopt, false, {3, 0}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        pasteboard().setString("before");
        // Read after the string is set, so that the count can grow only through the copy.
        auto count = pasteboard().changeCount();
        if (c.delay) Desktop::current().setCopyDelay(c.delay);
        if (c.never) Desktop::current().setCopyDelay(std::nullopt);
        field->setSelection(c.selection);
        chord({Keys::command}, Keys::c);
        Scheduler::advance(c.wait);
        if (c.copied) {
            EXPECT_EQ(pasteboard().changeCount(), count + 1) << c.name;
            auto items = pasteboard().items();
            ASSERT_EQ(items.size(), 1u) << c.name;
            EXPECT_EQ(items[0].types(), (Types{kPasteboardTypeString})) << c.name;
            EXPECT_EQ(pasteboard().string(), c.copied) << c.name;
        } else {
            EXPECT_EQ(pasteboard().changeCount(), count) << c.name;
            EXPECT_EQ(pasteboard().string(), "before") << c.name;
        }
        EXPECT_EQ(field->text(), "hello world") << c.name;
        // A row that looked too early still has its copy pending. It has to finish here, or it
        // would land in the next row and change that row's count.
        Scheduler::runUntilIdle();
        // Puts the default back for rows that set no delay of their own.
        Desktop::current().setCopyDelay(0.02);
    }
}

TEST_F(EditMenuTest, CommandVPastesWhatThePasteboardHoldsWhenTheApplicationGetsToIt) {
    // Selects the six characters of the space and world, so the paste replaces them and keeps
    // hello.
    field->setSelection({5, 6});
    pasteboard().setString("!");
    chord({Keys::command}, Keys::v);
    // The program restores the pasteboard before the application pasted.
    pasteboard().clearContents();
    pasteboard().setString(", there");
    // The default paste delay ends between 0.009 and 0.011: nothing has changed at the first
    // check, and the text is there at the second.
    Scheduler::advance(0.009);
    EXPECT_EQ(field->text(), "hello world");
    Scheduler::advance(0.002);
    EXPECT_EQ(field->text(), "hello, there");
    // After the paste the caret stands behind the inserted text: 5 characters kept plus 7 pasted
    // gives 12, with nothing selected.
    EXPECT_EQ(field->selection(), (TextElement::Range{12, 0}));

    Desktop::current().setPasteDelay(0.3);
    // Shift along with Command still pastes. The caret is at the end, so the same text is
    // appended.
    chord({Keys::command, Keys::shift}, Keys::v);
    Scheduler::advance(0.29);
    EXPECT_EQ(field->text(), "hello, there");
    Scheduler::advance(0.02);
    EXPECT_EQ(field->text(), "hello, there, there");
}

TEST_F(EditMenuTest, WhatDoesNotPaste) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> modifiers;
        std::int64_t key;
        // Run at the start of its row, because each case needs a different pasteboard or delay.
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"Control+V", {Keys::control}, Keys::v, [] { pasteboard().setString("x"); }},
        {"Command+Control+V", {Keys::command, Keys::control}, Keys::v, [] { pasteboard().setString("x"); }},
        {"no plain text",
         {Keys::command},
         Keys::v,
         [] {
             pasteboard().clearContents();
             pasteboard().setString("<b>x</b>", kPasteboardTypeHTML);
         }},
        {"never pastes",
         {Keys::command},
         Keys::v,
         [] {
             pasteboard().setString("x");
             // Stays in force for any row after it, so this row has to remain the last; otherwise
             // later rows would pass without testing anything.
             Desktop::current().setPasteDelay(std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Counted after arrange, which changes the pasteboard itself.
        auto count = pasteboard().changeCount();
        chord(c.modifiers, c.key);
        // Runs everything still scheduled, so a paste that merely came late would be seen.
        Scheduler::runUntilIdle();
        EXPECT_EQ(field->text(), "hello world") << c.name;
        EXPECT_EQ(pasteboard().changeCount(), count) << c.name;
    }
}

TEST_F(EditMenuTest, CopyAndPasteBelongToTheApplicationInFront) {
    int notes = Desktop::current().launch("com.apple.Notes", "Notes");
    // Fetched by pid, so it is the field of Notes and not the one SetUp stored for TextEdit.
    auto notesField = Desktop::current().focusedElement(notes);
    notesField->setText("from notes");
    // Five characters from index 5 of from notes select notes.
    notesField->setSelection({5, 5});
    Desktop::current().activate(notes);
    chord({Keys::command}, Keys::c);
    Scheduler::runUntilIdle();
    EXPECT_EQ(pasteboard().string(), "notes");

    // TextEdit was launched first, in SetUp, so it heads the list of running applications.
    Desktop::current().activate(Desktop::current().runningApplications().front().pid);
    // With the caret at the start, the pasted notes goes in front of hello world.
    field->setCaret(0);
    chord({Keys::command}, Keys::v);
    Scheduler::runUntilIdle();
    EXPECT_EQ(field->text(), "noteshello world");
    EXPECT_EQ(notesField->text(), "from notes");
}

} // namespace
