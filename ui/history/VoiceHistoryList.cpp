// The history window's list: the search, paging, the more button and the card of one entry.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "history/HistoryPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "platform/foundation/DateFormatter.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OutlineItem.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/kit/DS.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// A card of the list: one line titled with its date and kind, the text as shown below it, and the
// action buttons only while the pointer or the keyboard focus is on it (they are invisible otherwise).
class HistoryCard final : public HoverCard {
  public:
    // date and kind go to the base as copies because the body below still uses them. The parameter
    // actions has been moved from by then, which is why the row of buttons is reached through
    // this->actions().
    HistoryCard(std::shared_ptr<ui::Label> date, std::shared_ptr<ui::View> kind,
                std::shared_ptr<ui::View> body, std::vector<std::shared_ptr<ui::Button>> actions,
                std::string heading)
        : HoverCard(date, kind, std::move(body), std::move(actions)), heading_(std::move(heading)) {
        // The heading already carries the date and the kind, so their own labels are left out of
        // the outline and are not read twice.
        date->setOutlineRole(ui::OutlineRole::omitted);
        if (kind) kind->setOutlineRole(ui::OutlineRole::omitted);
        // The card starts with its buttons out of the outline, the same state actionsShown(false)
        // leaves behind.
        this->actions()->setOutlineRole(ui::OutlineRole::omitted);
    }
    // Built from scratch, without the base's item. The identifier is read at the time of the call,
    // so the item carries the name renumberCards() gave the card last.
    std::optional<ui::OutlineItem> outlineItem() const override {
        ui::OutlineItem item;
        item.kind = ui::OutlineRole::card;
        item.title = heading_;
        item.identifier = identifier();
        return item;
    }

  protected:
    void actionsShown(bool shown) override {
        actions()->setOutlineRole(shown ? ui::OutlineRole::group : ui::OutlineRole::omitted);
    }

  private:
    std::string heading_;
};

// The text of a card: a collapsed one reads as shown, its last line ending in "…".
class HistoryCardText final : public WrappingLabel {
  public:
    using WrappingLabel::WrappingLabel;
    // Starts from the label's own item and replaces its title only when the text is limited to a
    // number of lines and has a width to be broken at. A full text, or a label not laid out yet,
    // keeps the base's title.
    std::optional<ui::OutlineItem> outlineItem() const override {
        auto item = WrappingLabel::outlineItem();
        if (!item || maximumNumberOfLines() <= 0 || bounds().width <= 0) return item;
        // The lines are broken at the present width, so the title follows the window when it is
        // resized.
        const auto shown = lines(bounds().width);
        std::string text;
        for (std::size_t i = 0; i < shown.size(); ++i) text += (i ? " " : "") + shown[i];
        // Both sizes are in bytes. A joined text shorter than the whole means that lines were
        // dropped or cut, and the mark is added unless the last line already ends in it.
        if (!text.empty() && text.size() < this->text().size() && !text.ends_with("…")) text += "…";
        item->title = text;
        return item;
    }
};

// A clipboard entry is told apart by whether app is set, not by whether it is empty: an app that
// is set but empty still takes the "from" wording. File and call entries without an app are
// formatted with an empty name.
std::string historyKindText(const HistoryEntry& entry) {
    const std::string app = entry.app.value_or("");
    switch (entry.resolvedKind()) {
    case HistoryKind::dictation: return L10n::t("hist.kind.dictation");
    case HistoryKind::clipboard:
        return entry.app ? L10n::format(L10n::t("hist.kind.clipboardFrom"), {app})
                         : L10n::t("hist.kind.clipboard");
    case HistoryKind::imported: return L10n::format(L10n::t("hist.kind.file"), {app});
    case HistoryKind::call: return L10n::format(L10n::t("hist.kind.call"), {app});
    }
    // Reached only by a value outside the four kinds. The switch has no default, so a compiler can
    // warn when a kind is added and not handled here.
    return {};
}

// The list's column: cards stretched across it, top down (flipped, so a card's place counts from
// the top and does not move when cards are added below it). Each arranged view's height is kept at
// the width it was measured for, and the views above the first one measured anew keep their frames:
// a page added at the end measures and places only its own cards, a card put in another's place
// only itself and those below. A view's hidden flag is read when it is measured (the list hides
// none of its cards).
class HistoryListStack final : public ui::StackView {
  public:
    HistoryListStack() : StackView(ui::Axis::vertical) {
        setAlignment(ui::StackAlignment::width);
        setSpacing(7);
        setOutlineRole(ui::OutlineRole::group);
    }

    bool isFlipped() const override { return true; }

    // Const to its callers, yet it fills the measurements that layout() reuses at the same width.
    // A fixed height wins and measures nothing. The insets come off the width before measuring and
    // are added back to the height.
    double heightForWidth(double width) const override {
        if (const auto fixed = fixedHeight()) return *fixed;
        const auto insets = edgeInsets();
        measure(std::max(0.0, width - insets.left - insets.right));
        return insets.top + insets.bottom + total_;
    }

    // Measures first, then sets frames from the first view that can have moved down to the end.
    // The measuring may already have been done by heightForWidth(), in which case this call finds
    // it unchanged.
    void layout() override {
        const auto insets = edgeInsets();
        const double width = std::max(0.0, bounds().width - insets.left - insets.right);
        measure(width);
        const auto& views = arrangedSubviews();
        // At an unchanged width the start is the lower of what was placed last time and the first
        // change since. With 50 cards placed and 50 more added both are 50, so the upper 50 are
        // not touched. Another width moves or stretches every card, so it starts at 0.
        const std::size_t from = width == placedWidth_ ? std::min(placedUpTo_, firstChanged_) : 0;
        for (std::size_t i = from; i < views.size(); ++i) {
            const auto& kept = measured_[i];
            if (!kept.hidden) views[i]->setFrame({insets.left, insets.top + kept.top, width, kept.height});
        }
        placedWidth_ = width;
        placedUpTo_ = views.size();
        // The count of views stands for "nothing waiting to be placed". measure() only lowers this
        // value, so a change found by several measurements in a row is not lost before the next
        // layout().
        firstChanged_ = views.size();
    }

  private:
    struct Measured {
        std::weak_ptr<ui::View> view; // it alone: a view made later never shares its owner
        double height = 0;
        double top = 0; // from the top of the column, inside the insets
        bool hidden = false;
    };
    // Compares the arranged views with the kept ones place by place and measures those that
    // differ. A view that stays in its place at the same width is not measured again, even if its
    // content would now need another height, so a card that must change its height has to be
    // replaced by a new one, as toggleExpand() does.
    void measure(double width) const {
        // Heights hold for one width only, so another width throws them away and every view below
        // counts as new.
        if (width != width_) measured_.clear();
        width_ = width;
        const auto& views = arrangedSubviews();
        // Noted before the resize, because a view taken off the end leaves no slot that differs.
        // With 51 measured and 50 left, changed stays 50, and this flag alone makes the total be
        // worked out again.
        const bool resized = views.size() != measured_.size();
        std::size_t changed = std::min(views.size(), measured_.size());
        measured_.resize(views.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            auto& kept = measured_[i];
            // Neither owner ordering before the other means the same owner, so the view is the one
            // measured. A slot just added holds an empty pointer, which differs from any real view
            // and is therefore measured. Inserting or removing in the middle shifts the later
            // views to other slots and measures them again; swapping one view touches one slot.
            if (!kept.view.owner_before(views[i]) && !views[i].owner_before(kept.view)) continue;
            kept.view = views[i];
            kept.hidden = views[i]->isHidden();
            kept.height = kept.hidden ? 0 : views[i]->heightForWidth(width);
            changed = std::min(changed, i);
        }
        // The test of total_ is for the first call on an empty column: nothing is resized or
        // changed there, but the total still has to go from -1 to 0.
        if (!resized && changed == views.size() && total_ >= 0) return;
        firstChanged_ = std::min(firstChanged_, changed);
        double next = 0;
        // The places continue from the view above the first change, whose top is still valid. A
        // hidden one takes neither height nor spacing, so its top is also the next view's top.
        if (changed > 0) {
            const auto& before = measured_[changed - 1];
            next = before.top + (before.hidden ? 0 : before.height + spacing());
        }
        // Heights of 60 and 40 with a spacing of 7 give tops of 0 and 67 and leave next at 114. A
        // hidden view gets a top but does not advance next.
        for (std::size_t i = changed; i < views.size(); ++i) {
            measured_[i].top = next;
            if (!measured_[i].hidden) next += measured_[i].height + spacing();
        }
        // Takes off the spacing added after the last shown view, so 114 becomes 107. With nothing
        // shown next is 0 and must not go below it.
        total_ = next > 0 ? next - spacing() : 0;
    }
    // Both callers clamp the width to zero or more, so -1 matches none of them and the first call
    // measures from a clean start.
    mutable double width_ = -1;
    mutable std::vector<Measured> measured_;
    mutable double total_ = -1; // none measured yet
    // The first place that differs from what layout() last set. It is mutable because
    // heightForWidth() finds changes too and has to leave them for layout().
    mutable std::size_t firstChanged_ = 0;
    // No real width equals -1, so the first layout() places the column from its top.
    double placedWidth_ = -1;
    std::size_t placedUpTo_ = 0;
};

// Cards freed in one turn of the main queue when a list of many is left.
constexpr std::size_t historyReleaseSlice = 500;

// The vector is owned by the queued block alone once the caller returns, and the block queues
// itself again while cards are left. A column of 1200 cards takes three turns of 500, 500 and 200,
// and other work on the main queue can run in between.
void historyReleaseSliceOf(std::shared_ptr<std::vector<std::shared_ptr<ui::View>>> cards) {
    platform::dispatch::Queue::main().async([cards] {
        for (std::size_t n = 0; n < historyReleaseSlice && !cards->empty(); ++n) cards->pop_back();
        if (!cards->empty()) historyReleaseSliceOf(cards);
    });
}

// A column the list has left: out of the window at once, its cards freed a slice per turn of the
// main queue, since thousands freed at once would hold up the keystroke that left them.
void historyReleaseLater(std::shared_ptr<ui::StackView> column) {
    // A short column is simply dropped when the parameter goes out of scope, which costs less than
    // queueing it.
    if (!column || column->arrangedSubviews().size() <= historyReleaseSlice) return;
    // The copied vector owns the cards before the column is let go. In the other order, dropping
    // the column could free them all at once, which is what the slices are there to prevent.
    auto cards = std::make_shared<std::vector<std::shared_ptr<ui::View>>>(column->arrangedSubviews());
    column.reset();
    historyReleaseSliceOf(std::move(cards));
}

// A view and everything under it, each told that its tracking areas may have moved.
void historyListTrackingRenewed(ui::View& view) {
    view.updateTrackingAreas();
    for (const auto& sub : view.subviews()) historyListTrackingRenewed(*sub);
}

const char* historyKindSymbol(HistoryKind kind) {
    switch (kind) {
    case HistoryKind::dictation: return "mic";
    case HistoryKind::clipboard: return "doc.on.clipboard";
    case HistoryKind::imported: return "waveform";
    case HistoryKind::call: return "phone";
    }
    // A kind outside the four above also gets the microphone, so the card has a symbol in any
    // case.
    return "mic";
}

} // namespace

// Waits for a pause in typing before it filters. A queued block cannot be taken back, so each one
// carries its own flag: a new keystroke clears the flag of the block before it and that block then
// does nothing. One flag shared by all of them would be set again by the next keystroke and let
// the old blocks run.
void VoiceHistoryWindowController::controlTextDidChange(ui::TextField&) {
    if (searchDebounce) *searchDebounce = false;
    auto pending = std::make_shared<bool>(true);
    searchDebounce = pending;
    platform::dispatch::Queue::main().asyncAfter(searchDelay, [weak = weakSelf(), pending] {
        auto self = weak.lock();
        if (!self || !*pending) return;
        // A new search starts from the first page, however far the list had been opened before.
        self->shownLimit = pageSize;
        self->applyFilter();
    });
}

// Refills filtered with pointers into all, in the same order, and rebuilds the cards from it. The
// pointers are good only while all holds the same list, so whatever gives all another list has to
// call this before filtered is used again.
void VoiceHistoryWindowController::applyFilter() {
    QV_ASSERT_MAIN();
    const std::string query = search->stringValue();
    // The matcher works on the prepared forms, so they must exist before the loop asks for them by
    // index.
    all.makeForms();
    const HistoryPolicy::Matcher matches(query);
    filtered.clear();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (matches(all.form(i))) filtered.push_back(&all[i]);
    // The count of the whole list, not of the matches: the refresh timer compares it with the
    // count in the store, and a search must not look like a change there.
    lastCount = static_cast<std::int64_t>(all.size());
    rebuildCards();
}

// Takes entries newest first but stores them oldest first, the order the lists of the store have.
// The search forms are left empty, so makeForms() has to make them for this list.
HistoryShownEntries& HistoryShownEntries::operator=(std::vector<HistoryEntry> newestFirst) {
    std::reverse(newestFirst.begin(), newestFirst.end());
    list_ = std::make_shared<const VoiceHistory::List>(VoiceHistory::List{std::move(newestFirst), {}});
    madeForms_.clear();
    return *this;
}

// Shares the list instead of copying its entries. The forms made here belonged to the list before
// it and would pair the wrong texts with the new entries, so they are dropped.
void HistoryShownEntries::share(std::shared_ptr<const VoiceHistory::List> list) {
    list_ = std::move(list);
    madeForms_.clear();
}

void HistoryShownEntries::makeForms() {
    // Nothing is made when the list brings a form for each entry, or when they were made by an
    // earlier search over the same list. An empty list returns here too, as both counts are zero.
    if (list_->forms.size() == size() || madeForms_.size() == size()) return;
    madeForms_.clear();
    madeForms_.reserve(size());
    for (const auto& entry : list_->entries)
        madeForms_.push_back(
            std::make_shared<const HistoryPolicy::SearchForm>(HistoryPolicy::searchForm(entry)));
}

// The column's class is known only inside this source, so the window's construction gets it
// through here as a plain stack view.
std::shared_ptr<ui::StackView> VoiceHistoryWindowController::makeListStack() {
    return std::make_shared<HistoryListStack>();
}

// Makes the whole column anew from filtered, up to shownLimit cards. It needs listStack and
// emptyView to be ready, and the names are given before the layout runs.
void VoiceHistoryWindowController::rebuildCards() {
    // The old cards go in one step, with the column that held them.
    auto fresh = makeListStack();
    // The document is looked up before the old column is taken out, since a view that has been
    // removed has no superview to ask.
    if (auto* document = listStack ? listStack->superview() : nullptr) {
        listStack->removeFromSuperview();
        document->addSubview(fresh);
    }
    // listStack has to point at the fresh column before the first card is appended, because
    // appendCard() adds to whatever it points at. The old column goes on to be freed.
    historyReleaseLater(std::exchange(listStack, std::move(fresh)));
    const std::size_t count = std::min(filtered.size(), static_cast<std::size_t>(std::max(shownLimit, 0)));
    for (std::size_t i = 0; i < count; ++i) appendCard(*filtered[i]);
    // With 120 matches and a limit of 50 there are 50 cards and then the button. With 50 matches
    // or fewer there is no button, so if it is present it is the last arranged view.
    if (static_cast<std::size_t>(std::max(shownLimit, 0)) < filtered.size())
        listStack->addArrangedSubview(moreButton());
    renumberCards();
    // The empty view answers for an empty history and for a search without matches alike.
    emptyView->setHidden(!filtered.empty());
    layoutContent();
}

void VoiceHistoryWindowController::appendCard(const HistoryEntry& entry) {
    listStack->addArrangedSubview(card(entry));
}

// Cards are named by their place from the top, and so are their buttons ("card-3.copy"): a view
// made for a card carries its suffix after the first dot until then.
void VoiceHistoryWindowController::renumberCards(std::size_t from) {
    const auto& arranged = listStack->arrangedSubviews();
    // Numbering goes on from the cards above, which took one number each: with 50 of them in
    // place, the first new card becomes card-51. This relies on the views before from all being
    // cards.
    auto number = static_cast<int>(std::min(from, arranged.size()));
    for (std::size_t i = static_cast<std::size_t>(number); i < arranged.size(); ++i) {
        // The more button is not a card, so it takes no number and keeps its own name.
        auto* hover = dynamic_cast<HoverCard*>(arranged[i].get());
        if (!hover) continue;
        const std::string base = "card-" + std::to_string(++number);
        hover->setIdentifier(base);
        // A walk down the card with a stack of its own, since the named buttons sit at different
        // depths depending on the body.
        std::vector<ui::View*> stack{hover};
        while (!stack.empty()) {
            ui::View* v = stack.back();
            stack.pop_back();
            // The player names its own parts from the card's name, so the walk does not go into
            // it.
            if (auto* player = dynamic_cast<VoiceClipPlayerView*>(v)) {
                player->setIdentifiers(base);
                continue;
            }
            // The part from the first dot on is kept: "card.copy" becomes "card-3.copy", and after
            // a later change of place "card-4.copy". Views without a dot in their name are left
            // alone.
            if (const auto dot = v->identifier().find('.'); v != hover && dot != std::string::npos)
                v->setIdentifier(base + v->identifier().substr(dot));
            for (const auto& sub : v->subviews()) stack.push_back(sub.get());
        }
    }
}

// Called only while shownLimit is below the number of matches, so remaining is positive. With 1234
// matches, 1200 shown and a page of 50, the title gets "34" and "1 234".
std::shared_ptr<ui::Button> VoiceHistoryWindowController::moreButton() {
    const auto total = static_cast<std::int64_t>(filtered.size());
    const std::int64_t remaining = total - shownLimit;
    auto button = std::make_shared<ui::Button>("");
    button->setBordered(false);
    button->setBezelStyle(ui::BezelStyle::inlinePill);
    ui::AttributedString title{
        ui::TextRun{L10n::format(L10n::t("hist.more"),
                                 {grouped(std::min<std::int64_t>(remaining, pageSize)), grouped(total)}),
                    ui::Font::system(12, ui::FontWeight::medium), DS::coral}};
    button->setAttributedTitle(std::move(title));
    button->setIdentifier("more");
    button->setAction([weak = weakSelf()](ui::Button&) {
        if (auto self = weak.lock()) self->showMore();
    });
    return button;
}

// Adds one page below the cards already there, without a rebuild. The more button goes first, so
// that the new cards follow the old ones directly, and a new button is added if matches are still
// left.
void VoiceHistoryWindowController::showMore() {
    const auto& arranged = listStack->arrangedSubviews();
    if (!arranged.empty() && !dynamic_cast<HoverCard*>(arranged.back().get())) {
        // A copy of the pointer, so the button lives through both removals. It is also the button
        // whose click led here.
        auto last = arranged.back();
        listStack->removeArrangedSubview(last.get());
        last->removeFromSuperview();
    }
    // Taken after the more button has gone: it is the place the first new card will have.
    const std::size_t firstNew = arranged.size();
    const int old = shownLimit;
    // Raised before moreButton() is called, which works out the remaining count from it.
    shownLimit = old + pageSize;
    const std::size_t count = filtered.size();
    // Both ends are held to the number of matches. With 120 matches, a limit of 100 and a page of
    // 50, the loop runs from 100 to 119.
    for (std::size_t i = std::min(count, static_cast<std::size_t>(old));
         i < std::min(count, static_cast<std::size_t>(old + pageSize)); ++i)
        appendCard(*filtered[i]);
    if (static_cast<std::size_t>(shownLimit) < count) listStack->addArrangedSubview(moreButton());
    // Only the new cards are named and laid out; those above keep their names and frames.
    renumberCards(firstNew);
    layoutAppended(firstNew);
}

// Sizes the document and the column to the visible width, with a margin of 4 on each side. Asking
// for the height measures the cards, and the column's own layout() then finds them measured at
// that same width. The scroll view must have its frame before this runs.
void VoiceHistoryWindowController::placeList() {
    auto document = scroll->documentView();
    if (!document) return;
    const double width = scroll->contentView()->bounds().width;
    const double stackWidth = std::max(width - 8, 0.0);
    const double stackHeight = listStack->heightForWidth(stackWidth);
    // The document is at least as tall as the visible area, so a short list still starts at its
    // top.
    const double height = std::max(stackHeight + 8, scroll->contentView()->bounds().height);
    document->setFrame({0, 0, width, height});
    listStack->setFrame({4, 4, stackWidth, stackHeight});
}

// The cheaper counterpart of layoutContent() for a grown list: the column places only what
// changed, and only the views from this index on lay out their insides. Without a root or a
// document it falls back to the full layout.
void VoiceHistoryWindowController::layoutAppended(std::size_t from) {
    if (!root_ || !scroll->documentView()) return layoutContent();
    placeList();
    listStack->layout();
    const auto& arranged = listStack->arrangedSubviews();
    for (std::size_t i = from; i < arranged.size(); ++i) arranged[i]->layoutSubtree();
    // The clip keeps its place over the taller document, and the scroller follows.
    scroll->tile();
    // The cards above have not moved, so renewing the whole window's tracking areas would be
    // wasted work. A hidden window is left out, as showing it lays everything out again.
    if (auto win = window(); win && win->isVisible())
        for (std::size_t i = from; i < arranged.size(); ++i) historyListTrackingRenewed(*arranged[i]);
}

// Puts a space between groups of three digits, counted from the right: 1234567 becomes "1 234 567"
// and -1234 becomes "-1 234". The sign is added last, so it does not take part in the grouping.
std::string VoiceHistoryWindowController::grouped(std::int64_t value) {
    const bool negative = value < 0;
    // The magnitude as unsigned, so the smallest value has one too.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The test of i keeps a number such as 123456, whose length divides by three, from
        // starting with a space.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// Characters rather than the bytes of size(), so the collapse threshold means the same in a script
// whose letters take two bytes each.
std::int64_t VoiceHistoryWindowController::characterCount(const std::string& text) {
    return static_cast<std::int64_t>(platform::text::characterCount(text));
}

// The tag is an index into all, not into filtered, so it stays right while a search narrows the
// list. It goes stale when all gets another list, and the rebuild that follows gives new cards new
// tags. Of entries equal in date and text the first is found; an absent one gives -1, which
// toggleExpand() turns away.
int VoiceHistoryWindowController::entryTag(const HistoryEntry& entry) const {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].date == entry.date && all[i].text == entry.text) return static_cast<int>(i);
    return -1;
}

std::string VoiceHistoryWindowController::cardDate(double date) const {
    // A search rebuilds the cards of mostly the same entries: their dates are written once.
    if (const auto found = cardDates_.find(date); found != cardDates_.end()) return found->second;
    // The cache is emptied as a whole at eight pages of dates, which bounds its size without
    // tracking what was used last. The texts stay right because dateLocale is set once, in the
    // constructor.
    if (cardDates_.size() >= 8 * pageSize) cardDates_.clear();
    auto text = platform::foundation::DateFormatter("d MMM, HH:mm", dateLocale).string(date);
    cardDates_.emplace(date, text);
    return text;
}

// The handlers of the card icons want the button itself, to read its tag or to disable it. The
// button's action holds it weakly, since a strong pointer to itself would keep it alive for good.
std::shared_ptr<ui::Button> VoiceHistoryWindowController::cardIcon(
    const std::string& symbol, const std::string& tip,
    void (VoiceHistoryWindowController::*action)(const std::shared_ptr<ui::Button>&), int tag) {
    std::shared_ptr<ui::Button> button = std::make_shared<CardActionButton>("");
    button->setBezelStyle(ui::BezelStyle::regularSquare);
    button->setBordered(false);
    button->setSymbolImage(symbol, 12, ui::FontWeight::medium, tip);
    button->setImagePosition(ui::ImagePosition::imageOnly);
    button->setToolTip(tip);
    button->setTag(tag);
    button->setContentTintColor(ui::Color::secondaryLabel());
    button->setFixedWidth(22);
    button->setFixedHeight(20);
    button->setFrame({0, 0, 22, 20});
    button->setAction([weak = weakSelf(), action, sender = std::weak_ptr<ui::Button>(button)](ui::Button&) {
        auto self = weak.lock();
        auto shown = sender.lock();
        if (self && shown) ((*self).*action)(shown);
    });
    return button;
}

// The count is the length of the whole text and is shown only while the card is collapsed. The
// click passes the tag alone, so this button needs no pointer to itself.
std::shared_ptr<ui::Button> VoiceHistoryWindowController::expandButton(int tag, bool isExpanded,
                                                                       std::int64_t count) {
    auto button = std::make_shared<ui::Button>("");
    button->setBordered(false);
    button->setBezelStyle(ui::BezelStyle::inlinePill);
    ui::AttributedString title{ui::TextRun{
        isExpanded ? L10n::t("hist.collapse") : L10n::format(L10n::t("hist.expand"), {grouped(count)}),
        ui::Font::system(11, ui::FontWeight::medium), DS::coral}};
    button->setAttributedTitle(std::move(title));
    button->setTag(tag);
    button->setIdentifier("card.expand");
    button->setAction([weak = weakSelf()](ui::Button& sender) {
        if (auto self = weak.lock()) self->toggleExpand(sender.tag());
    });
    return button;
}

// Builds one card from an entry that is only read here; later clicks find the entry again through
// the tag. The "card." names are placeholders that renumberCards() must replace once the card has
// its place.
std::shared_ptr<ui::View> VoiceHistoryWindowController::card(const HistoryEntry& entry) {
    const int tag = entryTag(entry);
    auto date = std::make_shared<ui::Label>(cardDate(entry.date));
    date->setFont(ui::Font::system(11, ui::FontWeight::medium));
    date->setTextColor(ui::Color::secondaryLabel());

    const std::string kindText = historyKindText(entry);
    auto kindIcon = std::make_shared<ui::ImageView>(
        ui::Image::systemSymbol(historyKindSymbol(entry.resolvedKind()), kindText));
    kindIcon->setContentTintColor(ui::Color::secondaryLabel());
    kindIcon->setFrame({0, 0, 11, 11});
    kindIcon->setFixedWidth(11);
    kindIcon->setFixedHeight(11);
    auto kindLabel = std::make_shared<ui::Label>(kindText);
    kindLabel->setFont(ui::Font::system(11));
    kindLabel->setTextColor(ui::Color::secondaryLabel());
    kindLabel->setLineBreak(ui::LineBreak::truncatingTail);
    auto kind = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                                std::vector<std::shared_ptr<ui::View>>{kindIcon, kindLabel});
    kind->setSpacing(3);

    auto copy = cardIcon("doc.on.doc", L10n::t("hist.copy"), &VoiceHistoryWindowController::copyEntry, tag);
    copy->setIdentifier("card.copy");
    auto remove = cardIcon("trash", L10n::t("hist.del"), &VoiceHistoryWindowController::deleteEntry, tag);
    remove->setIdentifier("card.delete");

    const std::int64_t count = characterCount(entry.text);
    // Kept by date and not by tag, so an open card stays open when the list is reloaded and the
    // tags shift. Entries with the same date open and close together.
    const bool isExpanded = expanded.count(entry.date) > 0;
    auto text = std::make_shared<HistoryCardText>(entry.text);
    text->setFont(ui::Font::system(13));
    text->setTextColor(ui::Color::label());
    if (count > collapseThreshold && !isExpanded) {
        // Word-wrapped to ten lines, the last cut at its tail.
        text->setMaximumNumberOfLines(collapsedLines);
    }
    std::vector<std::shared_ptr<ui::View>> bodyItems{text};
    // The button appears for a long text whether it is open or not, so it can be collapsed again.
    // A text of exactly the threshold is shown in full and has no button.
    if (count > collapseThreshold) bodyItems.push_back(expandButton(tag, isExpanded, count));

    std::vector<std::shared_ptr<ui::Button>> actions{copy};
    if (entry.isImported()) {
        auto save =
            cardIcon("doc.plaintext", L10n::t("hist.saveText"), &VoiceHistoryWindowController::saveText, tag);
        save->setIdentifier("card.saveText");
        actions.push_back(save);
    }
    // An entry can name a clip that no longer exists. Such a card gets neither the save button nor
    // the player, and the rest of it is the same.
    if (entry.audio && VoiceClips::exists(*entry.audio)) {
        auto save = cardIcon("square.and.arrow.down", L10n::t("hist.saveAudio"),
                             &VoiceHistoryWindowController::saveAudio, tag);
        save->setIdentifier("card.saveAudio");
        actions.push_back(save);
        bodyItems.push_back(std::make_shared<VoiceClipPlayerView>(*entry.audio, entry.wave));
    }
    // Added last, so delete stays at the end of the row whichever save buttons come before it.
    actions.push_back(remove);

    const std::string heading = date->text() + " · " + kindText;
    // A text on its own is the body itself and needs no stack around it.
    if (bodyItems.size() == 1) return std::make_shared<HistoryCard>(date, kind, text, actions, heading);
    auto body = std::make_shared<ui::StackView>(ui::Axis::vertical, bodyItems);
    body->setAlignment(ui::StackAlignment::leading);
    body->setSpacing(8);
    // The stack aligns its items to the leading edge at their own widths. The text and the player
    // are stretched across instead, while the expand button keeps its size.
    body->setFillsAcross(text.get(), true);
    if (dynamic_cast<VoiceClipPlayerView*>(bodyItems.back().get()))
        body->setFillsAcross(bodyItems.back().get(), true);
    body->setOutlineRole(ui::OutlineRole::group);
    return std::make_shared<HistoryCard>(date, kind, body, actions, heading);
}

// Turns over the entry's open state and then swaps its one card, so that the other cards and the
// scroll place stay as they are. When the card cannot be found in the list, everything is rebuilt.
void VoiceHistoryWindowController::toggleExpand(int tag) {
    if (tag < 0 || static_cast<std::size_t>(tag) >= all.size()) return;
    const HistoryEntry entry = all[static_cast<std::size_t>(tag)];
    // erase() returns 0 when the date was not in the set, and only then is it put in. This comes
    // before card() is called, which reads the set to decide how to build the text.
    if (!expanded.erase(entry.date)) expanded.insert(entry.date);
    const auto found = std::find_if(filtered.begin(), filtered.end(), [&](const HistoryEntry* e) {
        return e->date == entry.date && e->text == entry.text;
    });
    if (found == filtered.end()) {
        rebuildCards();
        return;
    }
    // Cards are appended in the order of filtered, so the index of a match is also the place of
    // its card. A match past the shown limit lands on the more button or beyond the end, and the
    // check below catches both.
    const auto i = static_cast<std::size_t>(found - filtered.begin());
    const auto& arranged = listStack->arrangedSubviews();
    if (i >= arranged.size() || !dynamic_cast<HoverCard*>(arranged[i].get())) {
        rebuildCards();
        return;
    }
    // Read before the swap, because the changed height of the document may move the visible part.
    const ui::Point offset = scroll->contentView()->boundsOrigin();
    // Keeps the old card alive until the end of this function. The click being handled came from a
    // button inside it.
    auto old = arranged[i];
    listStack->removeArrangedSubview(old.get());
    old->removeFromSuperview();
    listStack->insertArrangedSubview(card(entry), i);
    renumberCards();
    layoutContent();
    scroll->contentView()->scrollToPoint(offset);
    scroll->reflectScrolledClipView();
}

} // namespace quorvel
