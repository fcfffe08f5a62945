// The history window's pages: "Show 50 more" adds its cards below the ones shown, named and placed
// as if the list had been built that long at once, and a search goes back to the first page.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/HistoryEntry.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/StackView.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

class HistoryPagingTest : public VoiceHistoryFixture {
  protected:
    // 1,100 entries, newest first; every 97th long enough to fold, so some cards carry a third button.
    static std::vector<HistoryEntry> entries() {
        std::vector<HistoryEntry> out;
        for (int i = 0; i < 1100; ++i) {
            HistoryEntry e;
            e.date = 100000 - i;
            e.text = i % 97 == 3 ? std::string(800, 'x') : "entry " + std::to_string(i);
            out.push_back(std::move(e));
        }
        return out;
    }
    // A window shown with the entries put straight into it, `limit` cards at once.
    static std::shared_ptr<VoiceHistoryWindowController> opened(int limit) {
        auto c = VoiceHistoryWindowController::make();
        c->show();
        Scheduler::advance(0.1);
        c->all = entries();
        c->shownLimit = limit;
        c->applyFilter();
        return c;
    }
    static std::vector<HoverCard*> cards(VoiceHistoryWindowController& c) {
        std::vector<HoverCard*> out;
        for (const auto& v : c.listStack->arrangedSubviews())
            if (auto* card = dynamic_cast<HoverCard*>(v.get())) out.push_back(card);
        return out;
    }
    static ui::Button* more(VoiceHistoryWindowController& c) {
        const auto& arranged = c.listStack->arrangedSubviews();
        if (arranged.empty() || dynamic_cast<HoverCard*>(arranged.back().get())) return nullptr;
        return dynamic_cast<ui::Button*>(arranged.back().get());
    }
    // Each card is "card-N" from the top, its buttons "card-N.copy", "card-N.delete" (and
    // "card-N.expand" for a folded text); the first wrong name, empty when all are right.
    static std::string misnamed(VoiceHistoryWindowController& c) {
        const auto shown = cards(c);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const std::string base = "card-" + std::to_string(i + 1);
            if (shown[i]->identifier() != base) return shown[i]->identifier() + " at " + base;
            std::vector<std::string> buttons = {".copy", ".delete"};
            if (c.filtered[i]->text.size() > 700) buttons.push_back(".expand");
            for (const auto& suffix : buttons)
                if (!dynamic_cast<ui::Button*>(shown[i]->viewWithIdentifier(base + suffix)))
                    return base + suffix;
        }
        return "";
    }
    // The frames of the list's views, and of each card's copy button, in the list's coordinates.
    static std::vector<ui::Rect> frames(VoiceHistoryWindowController& c) {
        std::vector<ui::Rect> out{c.listStack->frame(), c.scroll->documentView()->frame()};
        for (const auto& v : c.listStack->arrangedSubviews()) {
            out.push_back(v->frame());
            if (auto* copy = v->viewWithIdentifier(v->identifier() + ".copy")) out.push_back(copy->frame());
        }
        return out;
    }
};

TEST_F(HistoryPagingTest, PressesAddNamedCardsPlacedAsAListBuiltAtOnce) {
    struct Row {
        int presses;
        std::size_t cards;
        std::string moreTitle; // empty: no button
    };
    const std::vector<Row> rows = {
        {0, 50, "Show 50 more of 1 100"},
        {1, 100, "Show 50 more of 1 100"},
        {20, 1050, "Show 50 more of 1 100"},
        {21, 1100, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.presses);
        auto paged = opened(VoiceHistoryWindowController::pageSize);
        const auto* firstCard = cards(*paged).front();
        for (int i = 0; i < row.presses; ++i) {
            ASSERT_TRUE(more(*paged));
            more(*paged)->performClick();
        }
        ASSERT_EQ(cards(*paged).size(), row.cards);
        EXPECT_EQ(cards(*paged).front(), firstCard); // the cards shown stay
        EXPECT_EQ(misnamed(*paged), "");
        if (row.moreTitle.empty()) {
            EXPECT_EQ(more(*paged), nullptr);
        } else {
            ASSERT_TRUE(more(*paged));
            EXPECT_EQ(more(*paged)->identifier(), "more");
            EXPECT_EQ(more(*paged)->shownTitle(), row.moreTitle);
        }
        // The same list built at once, with every view laid out anew.
        auto whole = opened(VoiceHistoryWindowController::pageSize * (row.presses + 1));
        EXPECT_EQ(frames(*paged), frames(*whole));
        paged->window()->performClose();
        whole->window()->performClose();
    }
}

TEST_F(HistoryPagingTest, AKeystrokeAfterScrollingGivesTheFirstPageNamedFromCardOne) {
    auto c = opened(VoiceHistoryWindowController::pageSize);
    for (int i = 0; i < 20; ++i) more(*c)->performClick();
    ASSERT_EQ(cards(*c).size(), 1050u);
    const auto* deep = cards(*c)[1000];
    c->search->userReplaceText("entry 1");
    Scheduler::advance(0.2);
    // "entry 1", "entry 10"…"entry 19", "entry 100"…"entry 199", "entry 1000"…"entry 1099", less
    // the folded texts of 100, 197 and 1070.
    ASSERT_EQ(c->filtered.size(), 208u);
    const auto shown = cards(*c);
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(c->listStack->arrangedSubviews().size(), 51u);
    EXPECT_NE(shown.front(), deep);
    EXPECT_EQ(shown.front()->identifier(), "card-1");
    EXPECT_EQ(shown.back()->identifier(), "card-50");
    EXPECT_EQ(misnamed(*c), "");
    ASSERT_TRUE(more(*c));
    EXPECT_EQ(more(*c)->shownTitle(), "Show 50 more of 208");
    // The next page continues the names.
    more(*c)->performClick();
    EXPECT_EQ(cards(*c).size(), 100u);
    EXPECT_EQ(misnamed(*c), "");
}

} // namespace
} // namespace quorvel::test
