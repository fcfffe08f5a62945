// The program's banner in the terminal front end: its block on the screen and the keys Ctrl-N gives
// it, with a banner the test shows through the hooks.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TerminalBanner.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TextElement.hpp"
#include "support/PlatformFixture.hpp"

namespace terminal_banner_test {

using platform::sim::TerminalBannerHooks;
using Notice = TerminalBannerHooks::Notice;
using Lines = std::vector<std::string>;

// Stands in for the owner of the banner. Tests assign the notice to show, the hooks read it when
// the front end asks, and pressing or closing records the call and clears the notice, so the next
// look finds no banner. TextEdit is launched and in front so that keys the banner does not take
// have an editor to land in.
class TerminalBannerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        auto& desktop = platform::sim::Desktop::current();
        desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
        TerminalBannerHooks hooks;
        hooks.notice = [this] { return shown; };
        // Clearing the notice here is what ends the banner: the front end asks the notice hook
        // again and gets nothing.
        hooks.press = [this](std::size_t index) {
            pressed.push_back(static_cast<int>(index));
            shown.reset();
        };
        hooks.close = [this] {
            ++closed;
            shown.reset();
        };
        platform::sim::setTerminalBannerHooks(std::move(hooks));
    }
    // The bytes as the terminal's reader hands them over, then a quiet moment.
    void send(const std::string& bytes) {
        auto inputs = keys.feed(bytes);
        // A lone Escape is held back by feed in case a longer sequence follows; flush hands it
        // over as a key.
        for (const auto& input : keys.flush()) inputs.push_back(input);
        for (const auto& input : inputs) {
            EXPECT_TRUE(platform::sim::routeTerminalInput(input, dictation));
            platform::dispatch::Scheduler::advance(0.05);
        }
    }
    static Lines block(int width = 60) {
        auto shown = platform::sim::terminalBannerBlock(width);
        return shown ? shown->lines : Lines{};
    }
    static std::string editorText() { return platform::sim::Desktop::current().focusedElement()->text(); }
    // The update-ready banner, a new one at each call.
    Notice readyBanner(double autoDismiss = 0) {
        // The address of a fresh array element serves as the banner's identity, so two banners
        // with the same words still count as different. The element's value is not used. A test
        // can make at most sixteen banners before at() throws.
        return {&identities.at(shownBanners++),
                "Quorvel 9.0 is ready",
                "Either button installs it now.",
                {{"Update", false}, {"Update automatically", true}},
                autoDismiss};
    }

    std::array<char, 16> identities{};
    std::size_t shownBanners = 0;
    std::optional<Notice> shown;
    std::vector<int> pressed;
    int closed = 0;
    platform::sim::TerminalKeys keys;
    platform::sim::TerminalDictation dictation;
};

// Checks the block's text line by line as time passes. The front end works out the seconds left
// from the notice's duration and the scheduler's clock, so the test moves that clock by hand.
TEST_F(TerminalBannerTest, TheBlockSaysWhatTheBannerSaysAndCountsDownItsSeconds) {
    EXPECT_FALSE(platform::sim::terminalBannerBlock(60));
    shown = readyBanner(8);
    EXPECT_EQ(block(), (Lines{"── banner ", "  Quorvel 9.0 is ready", "  Either button installs it now.",
                              "  button \"Update\"", "  button \"Update automatically\" (coral)",
                              "  goes by itself in 8 s"}));
    platform::dispatch::Scheduler::advance(3.2);
    // 8 less 3.2 leaves 4.8 seconds, which is shown as 5.
    EXPECT_EQ(block().back(), "  goes by itself in 5 s");
    // Another banner counts from its own start; one without a timer says it stays.
    shown = readyBanner(8);
    EXPECT_EQ(block().back(), "  goes by itself in 8 s");
    shown = readyBanner();
    EXPECT_EQ(block().back(), "  stays until it is answered or closed");

    // A long body is wrapped between its words; its own lines stay lines.
    shown->body = "There is something newer, but it is beta 9.1.\nTurn them on and install it?";
    // At width 30, "  There is something newer," takes 27 cells and " but" would make 31, so the
    // line breaks there. "  Turn them on and install it?" is exactly 30 and stays whole. The
    // button line is longer than the width and is not wrapped.
    EXPECT_EQ(block(30),
              (Lines{"── banner ", "  Quorvel 9.0 is ready", "  There is something newer,",
                     "  but it is beta 9.1.", "  Turn them on and install it?", "  button \"Update\"",
                     "  button \"Update automatically\" (coral)", "  stays until it is answered or closed"}));
}

TEST_F(TerminalBannerTest, CtrlNGivesTheBannerTheKeysWhichMoveTheMarkAndPressTheMarkedAction) {
    struct Case {
        const char* name;
        std::string keys; // after Ctrl-N
        int pressed;      // the action pressed, -1: none
        bool closed;
    };
    // The mark starts on action 1 and goes round the two actions. In the third case it moves 0, 1,
    // 0, 1, 0 and the space presses action 0. In the last case Tab has moved the mark, but Escape
    // closes without pressing anything.
    const Case cases[] = {
        {"Return on the coral one, marked first", "\r", 1, false},
        {"Tab to the first, around the end", "\t\r", 0, false},
        {"Shift-Tab and the arrows move back and forth", "\x1b[Z\x1b[Z\x1b[D\x1b[C\x1b[A ", 0, false},
        {"Escape is the close button", "\t\x1b", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = readyBanner();
        pressed.clear();
        closed = 0;
        send("\x0e");
        ASSERT_EQ(block()[4], "> button \"Update automatically\" (coral)");
        EXPECT_EQ(block()[0], "── banner · it has the keys ");
        send(c.keys);
        EXPECT_EQ(pressed, c.pressed < 0 ? std::vector<int>{} : std::vector<int>{c.pressed});
        EXPECT_EQ(closed, c.closed ? 1 : 0);
        // The banner went, and with it the keys: the editor has them again.
        EXPECT_FALSE(platform::sim::terminalBannerBlock(60));
        // Typing one letter proves that the editor has the keys, and the delete after it empties
        // the editor for the next case.
        send("a");
        EXPECT_EQ(editorText(), "a");
        send("\x7f");
    }
}

TEST_F(TerminalBannerTest, CtrlNAgainOrANewBannerGivesTheKeysBackAndWithoutABannerCtrlNDoesNothing) {
    // The literal is split because "a" is a hexadecimal digit and would otherwise be read as part
    // of the escape; the same goes for "b" and "c" below.
    send("\x0e"
         "a");
    EXPECT_EQ(editorText(), "a");

    shown = readyBanner();
    send("\x0e"
         "b");
    EXPECT_EQ(editorText(), "a") << "the banner has the keys";
    // The "b" typed while the banner had the keys is lost, not kept for later, so the editor goes
    // from "a" to "ac".
    send("\x0e"
         "c");
    EXPECT_EQ(editorText(), "ac");
    EXPECT_EQ(block()[0], "── banner ");
    EXPECT_EQ(block()[4], "  button \"Update automatically\" (coral)") << "no mark without the keys";

    // A banner that replaces the one with the keys starts without them, its coral action marked.
    send("\x0e\t");
    EXPECT_EQ(block()[3], "> button \"Update\"");
    // Taking the keys is tied to one banner's identity. The new banner has the same words, yet
    // neither the keys nor the moved mark carries over to it.
    shown = readyBanner();
    EXPECT_EQ(block()[0], "── banner ");
    send("d");
    EXPECT_EQ(editorText(), "acd");
    send("\x0e");
    EXPECT_EQ(block()[4], "> button \"Update automatically\" (coral)");
    EXPECT_TRUE(pressed.empty());
    EXPECT_EQ(closed, 0);
}

TEST_F(TerminalBannerTest, TheScreenShowsTheBlockAboveTheLogAndTheHelpLineSaysHowToReachIt) {
    platform::sim::TerminalView view;
    view.field = "text";
    view.log = {"older", "newest"};
    // Composed without a banner first, to keep the ordinary help line for comparison at the end.
    auto frame = platform::sim::composeTerminalFrame(view, 80, 16);
    const std::string editorHelp = frame.lines.back();

    shown = readyBanner();
    view.banner = platform::sim::terminalBannerBlock(80);
    frame = platform::sim::composeTerminalFrame(view, 80, 16);
    // The banner's six lines take rows 4 to 9, between the editor's text and the log heading, and
    // the frame's height does not grow.
    ASSERT_EQ(frame.lines.size(), 16u);
    EXPECT_EQ(frame.lines[3], "  text");
    EXPECT_EQ(frame.lines[4].rfind("── banner ──", 0), 0u) << frame.lines[4];
    EXPECT_EQ(frame.lines[5], "  Quorvel 9.0 is ready");
    EXPECT_EQ(frame.lines[9], "  stays until it is answered or closed");
    EXPECT_EQ(frame.lines[10].rfind("── log ", 0), 0u) << frame.lines[10];
    EXPECT_EQ(frame.lines[12], "  newest");
    EXPECT_EQ(frame.lines.back().rfind("Ctrl-N banner · Ctrl-P settings", 0), 0u) << frame.lines.back();
    EXPECT_EQ(editorHelp.rfind("Ctrl-P settings", 0), 0u) << editorHelp;

    send("\x0e");
    // The view shows the block it was last given, so the block has to be fetched again after the
    // keys change hands.
    view.banner = platform::sim::terminalBannerBlock(80);
    frame = platform::sim::composeTerminalFrame(view, 80, 16);
    EXPECT_EQ(frame.lines.back(),
              "Banner: ←→ Tab choose · Return press · Escape close · Ctrl-N back · Ctrl-Q quit");
}

} // namespace terminal_banner_test
