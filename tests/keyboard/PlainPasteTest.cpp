/*
 * Runs the plain-text paste against a simulated pasteboard and focused field. Content that is
 * already plain is pasted as it is. Rich content is swapped for its string, pasted, and then
 * written back, unless the change count shows that someone else wrote in the meantime. The paste
 * call returns only after its wait has passed on the simulated clock, so a test that needs to act
 * during the wait queues its block before calling it.
 */
#include "keyboard/PlainPaste.hpp"
#include "tests/keyboard/TextAccessFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
using platform::ui::PasteboardItem;

class PlainPasteTest : public TextAccessTest {
  protected:
    void richClipboard() {
        PasteboardItem rich;
        rich.entries.emplace_back(platform::ui::kPasteboardTypeHTML, platform::ui::Bytes{'<', 'b', '>'});
        rich.entries.emplace_back(platform::ui::kPasteboardTypeString,
                                  platform::ui::Bytes{'b', 'o', 'l', 'd'});
        pasteboard().writeItems({rich});
    }
};

TEST_F(PlainPasteTest, PlainTextIsPastedWithoutTouchingThePasteboard) {
    pasteboard().setString("plain");
    // Taken after the setup write, so the equality below proves that the paste itself wrote
    // nothing.
    auto count = pasteboard().changeCount();
    EXPECT_TRUE(PlainPaste::paste());
    run();
    EXPECT_EQ(field().text(), "plain");
    EXPECT_EQ(pasteboard().changeCount(), count);
    EXPECT_EQ(logCount("вставка без форматирования: в буфере и так голый текст — буфер не трогаю"), 1);
}

TEST_F(PlainPasteTest, RichContentIsSwappedForPlainTextAndPutBack) {
    richClipboard();
    std::vector<std::string> typesDuring;
    // At 0.1 s the swapped content is still in place, so this samples what other programs would
    // see during the paste.
    platform::dispatch::Queue::main().asyncAfter(0.1, [&] { typesDuring = pasteboard().types(); });
    EXPECT_TRUE(PlainPaste::paste());
    EXPECT_EQ(typesDuring, (std::vector<std::string>{platform::ui::kPasteboardTypeString,
                                                     platform::ui::kPasteboardTypeTransient}));
    EXPECT_EQ(field().text(), "bold");
    EXPECT_EQ(pasteboard().items().size(), 1u);
    // The restored item gains the transient type, giving three, while the log line counts the two
    // it had before.
    EXPECT_EQ(
        pasteboard().items()[0].types(),
        (std::vector<std::string>{platform::ui::kPasteboardTypeHTML, platform::ui::kPasteboardTypeString,
                                  platform::ui::kPasteboardTypeTransient}));
    EXPECT_TRUE(PasteboardOwnership::isOurs(pasteboard().changeCount()));
    EXPECT_FALSE(PasteboardOwnership::inOwnedWindow());
    EXPECT_EQ(logCount("вставка без форматирования: 4 симв., буфер восстановлен (типов было 2)"), 1);
}

TEST_F(PlainPasteTest, AUserCopyDuringTheWaitSurvives) {
    richClipboard();
    std::int64_t ours = 0;
    // The count is read just before the foreign write, which raises it by one; the log must name
    // exactly that pair.
    platform::dispatch::Queue::main().asyncAfter(0.1, [&] {
        ours = pasteboard().changeCount();
        pasteboard().setString("newer");
    });
    EXPECT_TRUE(PlainPaste::paste());
    EXPECT_EQ(pasteboard().string(), "newer");
    EXPECT_EQ(logCount("вставка без форматирования: буфер сменился на чужой (" + std::to_string(ours) + "→" +
                       std::to_string(ours + 1) + ") — не восстанавливаю"),
              1);
}

TEST_F(PlainPasteTest, AnImageAloneIsNothingToPaste) {
    PasteboardItem image;
    image.entries.emplace_back(platform::ui::kPasteboardTypePNG, platform::ui::Bytes{0x89, 'P', 'N', 'G'});
    pasteboard().writeItems({image});
    EXPECT_FALSE(PlainPaste::paste());
    EXPECT_EQ(logCount("вставка без форматирования: в буфере нет текста — ничего не делаю"), 1);
}

TEST_F(PlainPasteTest, ASecondPasteDuringTheWaitIsIgnored) {
    richClipboard();
    std::optional<bool> second;
    // At 0.05 s the first paste is still waiting. The optional tells a refused call (false) from a
    // block that never ran (empty).
    platform::dispatch::Queue::main().asyncAfter(0.05, [&] { second = PlainPaste::paste(); });
    EXPECT_TRUE(PlainPaste::paste());
    EXPECT_EQ(second, false);
    EXPECT_EQ(field().text(), "bold");
    EXPECT_EQ(pasteboard().items()[0].types().front(),
              platform::ui::kPasteboardTypeHTML); // the rich copy is back
}

} // namespace
