// The snippet picker on the simulated desktop: what it offers, its panel's rows, height and place,
// picking, clicks, hover tips and the idle close, on virtual time.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoiceHistoryFixture.hpp"
#include "history/HistoryGate.hpp"
#include "history/SnippetPicker.hpp"
#include "history/TextSnippetStore.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "settings/DesignColors.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using PickerRow = SnippetPicker::Row;

class RecordingToasts : public ToastPresenter {
  public:
    void showToast(const std::string& text, std::function<void()> onClick) override {
        shown.push_back(text);
        if (onClick) clickable = true;
    }
    std::vector<std::string> shown;
    bool clickable = false;
};

class SnippetPickerPanelTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        EngineServices::shared().toasts = &toasts;
        desktop().setMouseLocation({400, 500});
    }
    void TearDown() override {
        HistoryGate::removePassword();
        VoiceHistoryFixture::TearDown();
    }

    static platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    static SnippetPicker& picker() { return SnippetPicker::shared(); }
    static void snippets(const std::vector<StringPair>& pairs) { TextSnippetStore::shared().setAll(pairs); }
    // n snippets named "s1" ... with the texts "text 1" ...
    static void snippets(int n) {
        std::vector<StringPair> pairs;
        for (int i = 1; i <= n; ++i) {
            const std::string number = std::to_string(i);
            pairs.emplace_back("s" + number, "text " + number);
        }
        snippets(pairs);
    }
    static void dictate(const std::string& text) {
        VoiceHistory::shared().add(text, std::nullopt, std::nullopt);
    }
    static std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& row : picker().rows()) out.push_back(row->keyLabel->text());
        return out;
    }
    // A point inside the row, in its window and on screen.
    static ui::Point inWindow(const PickerRow& row) { return row.convertToWindow({300, 14}); }
    static ui::Point onScreen(const PickerRow& row) {
        ui::Point p = inWindow(row);
        ui::Rect w = row.window()->frame();
        return {w.x + p.x, w.y + p.y};
    }
    static void hover(const PickerRow& row) { ui::AppWindow::movePointer(onScreen(row)); }

    RecordingToasts toasts;
};

TEST_F(SnippetPickerPanelTest, NothingToOfferShowsTheToastAndChangesNothing) {
    EXPECT_FALSE(picker().show());
    EXPECT_FALSE(picker().isOpen());
    EXPECT_TRUE(ui::AppWindow::visibleWindows().empty());
    EXPECT_EQ(toasts.shown, std::vector<std::string>{"The snippet list is empty"});
    EXPECT_FALSE(toasts.clickable);

    // An open picker stays as it is when the next show finds nothing.
    snippets(2);
    ASSERT_TRUE(picker().show());
    auto panel = picker().panel();
    snippets({});
    EXPECT_FALSE(picker().show());
    EXPECT_TRUE(picker().isOpen());
    EXPECT_EQ(picker().panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(picker().shown().size(), 2u);
    EXPECT_EQ(toasts.shown.size(), 2u);

    // A dictation behind the lock is nothing to offer either.
    picker().hide();
    dictate("hidden");
    ASSERT_TRUE(HistoryGate::setPassword("пароль"));
    EXPECT_FALSE(picker().show());
    EXPECT_EQ(toasts.shown.size(), 3u);
}

TEST_F(SnippetPickerPanelTest, TheDictationRowComesFirstUnlessTheHistoryIsLocked) {
    dictate("said\nthis");
    snippets(2);
    ASSERT_TRUE(picker().show());
    EXPECT_TRUE(picker().showsLastDictation());
    EXPECT_EQ(keys(), (std::vector<std::string>{"0", "1", "2"}));
    const auto& first = *picker().rows().front();
    EXPECT_EQ(first.nameLabel->text(), "Dictation");
    EXPECT_EQ(first.textLabel->text(), "said this") << "line feeds show as spaces";
    EXPECT_EQ(first.fullText, "said\nthis");
    // The name column fits "Dictation"; the text takes the rest less 14, 10 after the names.
    const double names = SnippetPicker::nameColumnWidth({{"Dictation", ""}, {"s1", ""}, {"s2", ""}});
    EXPECT_EQ(first.nameLabel->frame(), (ui::Rect{46, 5, names, 16}));
    EXPECT_EQ(first.textLabel->frame(), (ui::Rect{46 + names + 10, 5, 620 - (46 + names + 10) - 14, 16}));
    EXPECT_TRUE(first.separator());
    EXPECT_FALSE(picker().rows().back()->separator());
    EXPECT_TRUE(picker().pickLastDictation());
    EXPECT_FALSE(picker().isOpen());

    ASSERT_TRUE(HistoryGate::setPassword("пароль"));
    ASSERT_TRUE(picker().show());
    EXPECT_FALSE(picker().showsLastDictation());
    EXPECT_EQ(keys(), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(picker().pickLastDictation());
    EXPECT_FALSE(picker().isOpen());

    // Only a dictation: one row, no separator, the short footer.
    HistoryGate::removePassword();
    snippets({});
    ASSERT_TRUE(picker().show());
    EXPECT_EQ(keys(), std::vector<std::string>{"0"});
    EXPECT_FALSE(picker().rows().front()->separator());
    EXPECT_EQ(picker().footer()->text(), "a digit inserts · Esc closes");
}

TEST_F(SnippetPickerPanelTest, RowsAreLabelledAndTheFooterGrowsFromTenSnippets) {
    struct Case {
        int count;
        std::vector<std::string> keys;
        const char* footer;
    };
    const std::vector<std::string> nine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<std::string> thirty = nine;
    for (const char* mod : {"⇧", "⌘"})
        for (int d = 1; d <= 9; ++d) thirty.push_back(mod + std::to_string(d));
    thirty.insert(thirty.end(), {"", "", ""});
    std::vector<std::string> ten = nine;
    ten.push_back("⇧1");
    const Case cases[] = {
        {9, nine, "a digit inserts · Esc closes"},
        {10, ten, "digit · ⇧digit · ⌘digit insert, the rest by mouse · Esc closes"},
        {30, thirty, "digit · ⇧digit · ⌘digit insert, the rest by mouse · Esc closes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        snippets(c.count);
        ASSERT_TRUE(picker().show());
        EXPECT_EQ(keys(), c.keys);
        EXPECT_EQ(picker().footer()->text(), c.footer);
        const auto& rows = picker().rows();
        for (std::size_t k = 0; k < rows.size(); ++k)
            ASSERT_EQ(rows[k]->frame(), (ui::Rect{0, 28.0 * k, 620, 28})) << "row " << k << " from the top";
        EXPECT_EQ(rows.front()->keyLabel->textColor(), DS::coral);
    }
    EXPECT_EQ(ui::AppWindow::visibleWindows().size(), 1u) << "each show replaced the panel before";
}

TEST_F(SnippetPickerPanelTest, TheListIsCappedByTheScreenAndScrollsThen) {
    struct Case {
        const char* name;
        double screenHeight; // the visible height is 24 less
        int count;
        double list;
        bool scrolls;
    };
    const Case cases[] = {
        {"a short list is as high as its rows", 900, 2, 56, false},
        {"a long list on a small screen", 300, 30, 0.6 * 276 - 46, true},
        {"a tiny screen still shows three rows", 150, 30, 84, true},
        {"a short list on a tiny screen", 150, 2, 56, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop().setScreens({{0, 0, 1440, c.screenHeight}});
        desktop().setMouseLocation({400, c.screenHeight / 2});
        snippets(c.count);
        ASSERT_TRUE(picker().show());
        const auto& list = *picker().list();
        EXPECT_NEAR(picker().panel()->frame().height, c.list + 46, 1e-9);
        EXPECT_EQ(list.frame().x, 0);
        EXPECT_EQ(list.frame().y, 22);
        EXPECT_NEAR(list.frame().height, c.list + 24, 1e-9);
        EXPECT_EQ(list.documentView()->frame().size(), (ui::Size{620, 28.0 * c.count}));
        EXPECT_EQ(list.showsVerticalScroller(), c.scrolls);
        EXPECT_EQ(list.contentView()->documentVisibleRect().y, 0) << "scrolled to the top";
    }
}

TEST_F(SnippetPickerPanelTest, ThePanelOpensByTheCaretElseByTheMouseWithoutTakingTheKeyboard) {
    snippets(3); // 130 high
    desktop().setMouseLocation({400, 60});
    ASSERT_TRUE(picker().show());
    EXPECT_EQ(picker().panel()->frame(), (ui::Rect{416, 76, 620, 130})) << "above the mouse near the bottom";
    EXPECT_FALSE(picker().panel()->isKeyWindow());
    EXPECT_FALSE(desktop().ownApplication().isActive());

    desktop().setMouseLocation({1400, 500});
    ASSERT_TRUE(picker().show());
    EXPECT_EQ(picker().panel()->frame().x, 1440 - 620 - 8) << "pushed left to stay inside";

    int app = desktop().launch("com.apple.TextEdit", "TextEdit");
    desktop().activate(app);
    desktop().focusedElement()->setFrame({100, 50, 600, 360});
    desktop().focusedElement()->setText("abc");
    ASSERT_TRUE(picker().show());
    // The caret after three 8-wide cells at the field's top left: its lower-left corner (124, 832).
    EXPECT_EQ(picker().panel()->frame(), (ui::Rect{140, 832 - 130 - 16, 620, 130}));
}

TEST_F(SnippetPickerPanelTest, APickPastTheEndKeepsThePickerOpen) {
    snippets(3);
    ASSERT_TRUE(picker().show());
    for (int index : {3, 4, -1, 100}) {
        EXPECT_EQ(picker().pick(index), std::nullopt) << index;
        EXPECT_TRUE(picker().isOpen());
    }
    auto panel = picker().panel();
    EXPECT_EQ(picker().pick(1), "text 2");
    EXPECT_FALSE(picker().isOpen());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(picker().shown().empty());
    EXPECT_TRUE(picker().rows().empty());
    EXPECT_EQ(picker().pick(0), std::nullopt) << "nothing is shown once closed";
}

TEST_F(SnippetPickerPanelTest, AClickOnARowPicksWhatItsDigitWould) {
    dictate("the dictation");
    snippets(3);
    std::vector<std::string> calls;
    {
        SnippetPickerTapPanel tap(picker());
        // As the engine wires it: a click picks through the panel.
        tap.onPick = [&](int index) { calls.push_back("pick " + tap.pick(index).value_or("-")); };
        tap.onPickLastDictation = [&] { calls.push_back(tap.pickLastDictation() ? "dictation" : "none"); };

        ASSERT_TRUE(picker().show());
        auto panel = picker().panel();
        EXPECT_TRUE(panel->click(inWindow(*picker().rows()[3])));
        EXPECT_EQ(calls, std::vector<std::string>{"pick text 3"});
        EXPECT_FALSE(picker().isOpen());

        ASSERT_TRUE(tap.show());
        EXPECT_TRUE(picker().panel()->click(inWindow(*picker().rows()[0])));
        EXPECT_EQ(calls, (std::vector<std::string>{"pick text 3", "dictation"}));

        ASSERT_TRUE(tap.show());
        EXPECT_TRUE(tap.isOpen());
        EXPECT_TRUE(tap.showsLastDictation());
        EXPECT_EQ(tap.pick(0), "text 1");
    }
    EXPECT_FALSE(picker().onPick) << "the adaptor let go of the picker";
    EXPECT_FALSE(picker().onPickLastDictation);
}

TEST_F(SnippetPickerPanelTest, LongAndMultiLineTextsGetATipAfterTheDelay) {
    const std::string forty(40, 'a'), fortyOne(41, 'b');
    snippets({{"forty", forty}, {"forty-one", fortyOne}, {"lines", " a\nb "}});
    struct Case {
        std::size_t row;
        std::optional<std::string> tip;
        ui::Size size; // the text's fitting size and 24 × 18 around it
    };
    // The text's width at 12 points rounded up, in the label's cell.
    auto cell = [](const std::string& text) {
        return std::ceil(ui::TextMetrics::width(text, ui::Font::system(12))) + 4;
    };
    const Case cases[] = {
        {0, std::nullopt, {}},
        {1, fortyOne, {cell(fortyOne) + 24, 15 + 18}}, // one line
        {2, "a\nb", {std::max(cell("a"), cell("b")) + 24, 30 + 18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        desktop().setMouseLocation({400, 500}); // the panel follows the pointer
        ASSERT_TRUE(picker().show());
        const auto& row = *picker().rows()[c.row];
        hover(row);
        EXPECT_EQ(row.layer().backgroundColor, ui::Color::black().withAlpha(0.28));
        Scheduler::advance(0.44);
        EXPECT_FALSE(picker().tipPanel());
        Scheduler::advance(0.02);
        ASSERT_EQ(picker().tipPanel() != nullptr, c.tip.has_value());
        if (!c.tip) continue;
        const auto& tip = *picker().tipPanel();
        EXPECT_TRUE(tip.isVisible());
        EXPECT_TRUE(tip.ignoresMouseEvents());
        auto label = std::dynamic_pointer_cast<ui::Label>(tip.contentView()->subviews().front());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), *c.tip);
        EXPECT_EQ(tip.frame().size(), c.size);
        // Right of the picker, level with the row.
        ui::Rect p = picker().panel()->frame(), t = tip.frame();
        EXPECT_EQ(t.x, p.maxX() + 8);
        EXPECT_DOUBLE_EQ(t.y + t.height / 2, onScreen(row).y);
    }

    // Leaving the row, or moving on to one without a tip, before the delay shows none.
    ASSERT_TRUE(picker().show());
    const auto& long1 = *picker().rows()[1];
    hover(long1);
    Scheduler::advance(0.3);
    ui::AppWindow::movePointer({5, 5});
    EXPECT_EQ(long1.layer().backgroundColor, ui::Color::clear());
    Scheduler::advance(1);
    EXPECT_FALSE(picker().tipPanel());
    hover(long1);
    Scheduler::advance(0.3);
    hover(*picker().rows()[0]);
    Scheduler::advance(1);
    EXPECT_FALSE(picker().tipPanel());

    // Closing the picker takes the tip away.
    hover(long1);
    Scheduler::advance(0.5);
    ASSERT_TRUE(picker().tipPanel());
    auto tip = picker().tipPanel();
    picker().hide();
    EXPECT_FALSE(picker().tipPanel());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(ui::AppWindow::visibleWindows().empty());
}

TEST_F(SnippetPickerPanelTest, ALongTipWrapsAndIsCapped) {
    // 300 words: wrapped within 356 less the padding, far more lines of 15 than the cap lets show.
    std::string words;
    for (int i = 0; i < 300; ++i) words += "word ";
    snippets({{"long", words}});
    ASSERT_TRUE(picker().show());
    hover(*picker().rows()[0]);
    Scheduler::advance(0.45);
    ASSERT_TRUE(picker().tipPanel());
    const auto& tip = *picker().tipPanel();
    auto label = std::dynamic_pointer_cast<ui::Label>(tip.contentView()->subviews().front());
    ASSERT_TRUE(label);
    double widest = 0;
    for (const auto& line : ui::TextMetrics::wrap(label->text(), ui::Font::system(12), 356 - 4))
        widest = std::max(widest, ui::TextMetrics::width(line, ui::Font::system(12)));
    const double width = std::min(std::ceil(widest) + 4 + 24, 380.0);
    ASSERT_GT(width, 300) << "lines of many words";
    EXPECT_EQ(tip.frame().size(), (ui::Size{width, 300}));
    EXPECT_EQ(label->frame(), (ui::Rect{12, 9, width - 24, 282}));
    EXPECT_EQ(tip.contentView()->layer().cornerRadius, 8);
}

TEST_F(SnippetPickerPanelTest, TheIdleTimerClosesThePickerAfterThirtySeconds) {
    snippets(3);
    ASSERT_TRUE(picker().show());
    Scheduler::advance(10);
    hover(*picker().rows()[0]); // hovering does not restart it
    Scheduler::advance(19.9);
    EXPECT_TRUE(picker().isOpen());
    Scheduler::advance(0.2);
    EXPECT_FALSE(picker().isOpen());
    EXPECT_TRUE(ui::AppWindow::visibleWindows().empty());

    // A new show starts the time again.
    ASSERT_TRUE(picker().show());
    Scheduler::advance(20);
    ASSERT_TRUE(picker().show());
    Scheduler::advance(11);
    EXPECT_TRUE(picker().isOpen());
    Scheduler::advance(19.2);
    EXPECT_FALSE(picker().isOpen());

    // It also fires while the main loop is spun in another mode (a menu tracking).
    ASSERT_TRUE(picker().show());
    EXPECT_TRUE(platform::dispatch::RunLoop::runFor(31, platform::dispatch::RunLoopMode::eventTracking,
                                                    [] { return !picker().isOpen(); }));
}

TEST_F(SnippetPickerPanelTest, ThePictureHasTheRowsTopDownOnTheDarkMaterial) {
    snippets(2);
    ASSERT_TRUE(picker().show());
    const auto& content = *picker().panel()->contentView();
    ui::RecordingCanvas canvas;
    content.render(canvas);
    ASSERT_FALSE(canvas.ops().empty());
    const auto& fill = canvas.ops().front();
    EXPECT_EQ(fill.kind, ui::RecordingCanvas::Op::Kind::fill);
    EXPECT_LT(fill.color.red, 0.3);
    EXPECT_LT(fill.color.alpha, 1);
    std::optional<double> one, two;
    for (const auto& op : canvas.ops()) {
        if (op.kind != ui::RecordingCanvas::Op::Kind::text) continue;
        if (op.text == "1" && op.color == DS::coral) one = op.rect.y;
        if (op.text == "2" && op.color == DS::coral) two = op.rect.y;
    }
    ASSERT_TRUE(one && two);
    EXPECT_GT(*one, *two) << "row 1 above row 2";
    EXPECT_GT(*one, content.frame().height - 28) << "row 1 at the top of the panel";
}

} // namespace
} // namespace quorvel::test
