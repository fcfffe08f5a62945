/*
 * Checks how selected text is read and written back. Accessibility is tried first; when the field
 * does not answer, the text is fetched by a copy and the user's clipboard is put back afterwards.
 * The result carries a write-back function whose false answer, or absence, leaves the typing to
 * the caller. Gecko applications, recognised by bundle identifier or bundle contents, are not
 * written to through accessibility. The last test covers the character left of the caret, which
 * decides between letter, boundary and unknown.
 */
#include <fstream>

#include "platform/foundation/FileLocations.hpp"
#include "tests/keyboard/TextAccessFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace ax = platform::accessibility;
using platform::ui::PasteboardItem;

class SelectionTextTest : public TextAccessTest {
  protected:
    // The selection is set after the text, because setting the text leaves the caret at its end.
    void select(const std::string& s, std::int64_t location, std::int64_t length) {
        field().setText(s);
        field().setSelection({location, length});
    }
    // An application in front whose focused field holds the text, selected.
    void frontApp(const std::string& bundleID, const std::filesystem::path& bundle = {}) {
        int pid = desktop().launch(bundleID, "App", bundle);
        desktop().activate(pid);
    }
    // Two types in one item, so a restore that kept only the string would be noticed.
    void userClipboard() {
        PasteboardItem rich;
        rich.entries.emplace_back(platform::ui::kPasteboardTypeRTF, platform::ui::Bytes{'{', 'r', '}'});
        rich.entries.emplace_back(platform::ui::kPasteboardTypeString,
                                  platform::ui::Bytes{'u', 's', 'e', 'r'});
        pasteboard().writeItems({rich});
    }
};

TEST_F(SelectionTextTest, AnOrdinaryFieldIsReadAndWrittenThroughAccessibility) {
    // Six characters of "hello " come first, then the five of "wrold".
    select("hello wrold", 6, 5);
    auto sel = SelectionText::read();
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->text, "wrold");
    ASSERT_TRUE(sel->writeBack);
    EXPECT_TRUE(sel->writeBack("world"));
    EXPECT_EQ(field().text(), "hello world");
    EXPECT_EQ(logCount("selection: AX, 5 симв., com.apple.TextEdit → запись через AX"), 1);
    // Writing replaces the selection and leaves only a caret, so an empty reread counts as
    // success.
    EXPECT_EQ(
        logCount("selection write: AX принял 5 симв., перечитано: пусто (выделение схлопнулось) → готово"),
        1);
    EXPECT_FALSE(sel->refusedMultiline);
}

TEST_F(SelectionTextTest, GeckoRefusesTwoLinesAndTypesOneLine) {
    frontApp("org.mozilla.firefox");
    select("one\ntwo", 0, 7);
    auto sel = SelectionText::read();
    ASSERT_TRUE(sel);
    // The text is still read, but the write-back declines and leaves the field alone; the flag
    // lets the caller tell this refusal from a plain request to type.
    EXPECT_TRUE(sel->refusedMultiline);
    EXPECT_FALSE(sel->writeBack("x"));
    EXPECT_EQ(field().text(), "one\ntwo");
    EXPECT_EQ(logCount("→ отказ: перевод строки в Gecko (печать переводов строк туда не проверена)"), 1);
}

TEST_F(SelectionTextTest, AXulInsideTheBundleMakesAGeckoAppAndIsCached) {
    // The process id in the name keeps test runs at the same time from sharing a bundle.
    auto bundle =
        platform::foundation::FileLocations::temporary() / ("Fox-" + std::to_string(::getpid()) + ".app");
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    // The one-letter content is enough: the verdict comes from a file being at this path in the
    // bundle.
    std::ofstream(bundle / "Contents/MacOS/XUL") << "x";
    frontApp("org.example.fox", bundle);
    select("line", 0, 4);
    auto sel = SelectionText::read();
    ASSERT_TRUE(sel);
    EXPECT_FALSE(sel->writeBack("LINE")); // typed by the caller
    EXPECT_EQ(logCount("→ запись печатью (Gecko"), 1);
    // With the bundle gone, the next call can answer true only from the remembered verdict for
    // this identifier.
    std::filesystem::remove_all(bundle);
    EXPECT_TRUE(SelectionText::isGecko("org.example.fox", bundle)); // cached
    EXPECT_FALSE(SelectionText::isGecko("org.example.other", std::nullopt));
}

TEST_F(SelectionTextTest, RereadVerdicts) {
    struct Case {
        std::optional<std::string> now;
        std::optional<std::string> original;
        bool ok;
        const char* label;
    };
    // The text written is "new" in each row. Lengths are counted in characters, so "прочее" is 6
    // although it takes 12 bytes in UTF-8. In the last row "old" is reported as other text,
    // because without an original there is nothing to recognise it by.
    const Case cases[] = {
        {std::nullopt, "old", true, "не прочиталось, доверяю записи"},
        {"", "old", true, "пусто (выделение схлопнулось)"},
        {"new", "old", true, "новый текст"},
        {"old", "old", false, "прежний текст, 3 симв."},
        {"прочее", "old", false, "другое, 6 симв."},
        {"old", std::nullopt, false, "другое, 3 симв."},
    };
    for (auto& c : cases) {
        auto v = SelectionText::rereadVerdict(c.now, "new", c.original);
        EXPECT_EQ(v.ok, c.ok) << c.label;
        EXPECT_EQ(v.label, c.label);
    }
}

TEST_F(SelectionTextTest, ARejectedOrUnchangedWriteMakesTheCallerType) {
    select("abc", 0, 3);
    field().setRejectsWrites(true);
    auto el = desktop().focusedElement();
    EXPECT_FALSE(SelectionText::write(el, "x", "abc"));
    EXPECT_EQ(logCount("selection write: AX-запись отклонена, код -25200 → печатью"), 1);
    field().setRejectsWrites(false);
    // Now the write is accepted but the field keeps reporting the old text, so success is judged
    // by the reread and not by the write's return code.
    field().setRereadText("abc");
    EXPECT_FALSE(SelectionText::write(el, "x", "abc"));
    EXPECT_EQ(logCount("перечитано: прежний текст, 3 симв. → печатью"), 1);
}

TEST_F(SelectionTextTest, WithoutAccessibilityTheSelectionIsCopiedAndTheClipboardRestored) {
    select("copied text", 0, 6);
    // A field that does not answer forces the copy route.
    field().setAnswers(false);
    userClipboard();
    auto before = pasteboard().changeCount();
    auto sel = SelectionText::read();
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->text, "copied");
    // There is no accessibility element to write through, so the function is empty and must be
    // tested before it is called.
    EXPECT_FALSE(sel->writeBack);
    auto items = pasteboard().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(),
              (std::vector<std::string>{platform::ui::kPasteboardTypeRTF, platform::ui::kPasteboardTypeString,
                                        platform::ui::kPasteboardTypeTransient}));
    EXPECT_EQ(pasteboard().string(), "user");
    // The restore is a pasteboard change too, and has to be recorded as the program's own.
    EXPECT_TRUE(PasteboardOwnership::isOurs(pasteboard().changeCount()));
    EXPECT_FALSE(PasteboardOwnership::inOwnedWindow());
    EXPECT_EQ(logCount("selection: через буфер (Cmd+C), 6 симв., com.apple.TextEdit"), 1);
    // Only the start of the line is matched, which leaves the final count open.
    EXPECT_EQ(logCount("selection clipboard: changeCount " + std::to_string(before) + "→"), 1);
}

TEST_F(SelectionTextTest, ACanvasObjectOnTheClipboardIsFlagged) {
    select("x", 0, 1);
    field().setAnswers(false);
    desktop().setCopyDelay(std::nullopt); // the app itself writes its own types
    // After the accessibility time-out (0.25 s), while the copy is awaited.
    platform::dispatch::Queue::main().asyncAfter(0.28, [this] {
        PasteboardItem node;
        node.entries.emplace_back("com.Figma.Node", platform::ui::Bytes{1});
        node.entries.emplace_back(platform::ui::kPasteboardTypeString,
                                  platform::ui::Bytes{'R', 'e', 'c', 't'});
        pasteboard().clearContents();
        pasteboard().writeItems({node});
    });
    auto sel = SelectionText::read();
    ASSERT_TRUE(sel);
    EXPECT_TRUE(sel->canvasNode);
    EXPECT_EQ(logCount("→ объект холста=true"), 1);
}

TEST_F(SelectionTextTest, NoCopyWithinTheWaitGivesNothingAndALateCopyIsStillUndone) {
    select("late", 0, 4);
    field().setAnswers(false);
    userClipboard();
    // The read gives up at about 0.5 s, while the copy, sent after the 0.25 s time-out, lands at
    // about 0.65 s.
    desktop().setCopyDelay(0.4);
    auto start = platform::dispatch::Clock::uptime();
    EXPECT_FALSE(SelectionText::read());
    EXPECT_NEAR(platform::dispatch::Clock::uptime() - start, 0.25 + 0.25,
                0.05); // the time-out, then the wait
    // The window stays open after the failed read, since the late copy would otherwise pass for
    // one made by the user.
    EXPECT_TRUE(PasteboardOwnership::inOwnedWindow());
    // Moves the clock to about 1.0 s, past the late copy and its undoing.
    wait(0.5);
    EXPECT_EQ(pasteboard().string(), "user");
    EXPECT_FALSE(PasteboardOwnership::inOwnedWindow());
    EXPECT_EQ(logCount("selection: не прочитано ни AX, ни буфером"), 1);
}

TEST_F(SelectionTextTest, WhatStandsLeftOfTheCaret) {
    struct Case {
        const char* text;
        std::int64_t caret;
        CaretLeft expected;
    };
    // Caret positions count characters, not bytes: 2 is the end of "да". A digit and a space both
    // count as a boundary, as does the start of the text.
    const Case cases[] = {
        {"abc", 0, CaretLeft::boundary},
        {"a1", 2, CaretLeft::boundary},
        {"да", 2, CaretLeft::letter},
        {"go ", 3, CaretLeft::boundary},
    };
    for (auto& c : cases) {
        field().setText(c.text);
        field().setCaret(c.caret);
        EXPECT_EQ(SelectionText::caretLeftBlocking(), c.expected) << c.text;
    }
    // With no focused element the answer is unknown, which is kept apart from a boundary.
    desktop().setFocusedElement(appPid, nullptr);
    EXPECT_EQ(SelectionText::caretLeftBlocking(), CaretLeft::unknown);
    std::optional<CaretLeft> async;
    SelectionText::caretLeftAsync([&](CaretLeft c) { async = c; });
    run();
    EXPECT_EQ(async, CaretLeft::unknown);
}

} // namespace
