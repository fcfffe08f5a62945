// The history window's list: the search, paging, the more button and the card of one entry.

#include <algorithm>
#include <cstdio>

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
    HistoryCard(std::shared_ptr<ui::Label> date, std::shared_ptr<ui::View> kind,
                std::shared_ptr<ui::View> body, std::vector<std::shared_ptr<ui::Button>> actions,
                std::string heading)
        : HoverCard(date, kind, std::move(body), std::move(actions)), heading_(std::move(heading)) {
        date->setOutlineRole(ui::OutlineRole::omitted);
        if (kind) kind->setOutlineRole(ui::OutlineRole::omitted);
        this->actions()->setOutlineRole(ui::OutlineRole::omitted);
    }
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
    std::optional<ui::OutlineItem> outlineItem() const override {
        auto item = WrappingLabel::outlineItem();
        if (!item || maximumNumberOfLines() <= 0 || bounds().width <= 0) return item;
        const auto shown = lines(bounds().width);
        std::string text;
        for (std::size_t i = 0; i < shown.size(); ++i) text += (i ? " " : "") + shown[i];
        if (!text.empty() && text.size() < this->text().size() && !text.ends_with("…")) text += "…";
        item->title = text;
        return item;
    }
};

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
    return {};
}

const char* historyKindSymbol(HistoryKind kind) {
    switch (kind) {
    case HistoryKind::dictation: return "mic";
    case HistoryKind::clipboard: return "doc.on.clipboard";
    case HistoryKind::imported: return "waveform";
    case HistoryKind::call: return "phone";
    }
    return "mic";
}

} // namespace

void VoiceHistoryWindowController::controlTextDidChange(ui::TextField&) {
    if (searchDebounce) *searchDebounce = false;
    auto pending = std::make_shared<bool>(true);
    searchDebounce = pending;
    platform::dispatch::Queue::main().asyncAfter(searchDelay, [weak = weakSelf(), pending] {
        auto self = weak.lock();
        if (!self || !*pending) return;
        self->shownLimit = pageSize;
        self->applyFilter();
    });
}

void VoiceHistoryWindowController::applyFilter() {
    QV_ASSERT_MAIN();
    const std::string query = search->stringValue();
    const HistoryPolicy::Matcher matches(query);
    filtered.clear();
    for (const auto& entry : all)
        if (matches(entry)) filtered.push_back(&entry);
    lastCount = static_cast<std::int64_t>(all.size());
    rebuildCards();
}

void VoiceHistoryWindowController::rebuildCards() {
    for (const auto& view : std::vector<std::shared_ptr<ui::View>>(listStack->arrangedSubviews())) {
        listStack->removeArrangedSubview(view.get());
        view->removeFromSuperview();
    }
    const std::size_t count = std::min(filtered.size(), static_cast<std::size_t>(std::max(shownLimit, 0)));
    for (std::size_t i = 0; i < count; ++i) appendCard(*filtered[i]);
    if (static_cast<std::size_t>(std::max(shownLimit, 0)) < filtered.size())
        listStack->addArrangedSubview(moreButton());
    renumberCards();
    emptyView->setHidden(!filtered.empty());
    layoutContent();
}

void VoiceHistoryWindowController::appendCard(const HistoryEntry& entry) {
    listStack->addArrangedSubview(card(entry));
}

// Cards are named by their place from the top, and so are their buttons ("card-3.copy"): a view
// made for a card carries its suffix after the first dot until then.
void VoiceHistoryWindowController::renumberCards() {
    int number = 0;
    for (const auto& view : listStack->arrangedSubviews()) {
        auto* hover = dynamic_cast<HoverCard*>(view.get());
        if (!hover) continue;
        const std::string base = "card-" + std::to_string(++number);
        hover->setIdentifier(base);
        std::vector<ui::View*> stack{hover};
        while (!stack.empty()) {
            ui::View* v = stack.back();
            stack.pop_back();
            if (auto* player = dynamic_cast<VoiceClipPlayerView*>(v)) {
                player->setIdentifiers(base);
                continue;
            }
            if (const auto dot = v->identifier().find('.'); v != hover && dot != std::string::npos)
                v->setIdentifier(base + v->identifier().substr(dot));
            for (const auto& sub : v->subviews()) stack.push_back(sub.get());
        }
    }
}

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

void VoiceHistoryWindowController::showMore() {
    const auto& arranged = listStack->arrangedSubviews();
    if (!arranged.empty() && !dynamic_cast<HoverCard*>(arranged.back().get())) {
        auto last = arranged.back();
        listStack->removeArrangedSubview(last.get());
        last->removeFromSuperview();
    }
    const int old = shownLimit;
    shownLimit = old + pageSize;
    const std::size_t count = filtered.size();
    for (std::size_t i = std::min(count, static_cast<std::size_t>(old));
         i < std::min(count, static_cast<std::size_t>(old + pageSize)); ++i)
        appendCard(*filtered[i]);
    if (static_cast<std::size_t>(shownLimit) < count) listStack->addArrangedSubview(moreButton());
    renumberCards();
    layoutContent();
}

std::string VoiceHistoryWindowController::grouped(std::int64_t value) {
    const bool negative = value < 0;
    // The magnitude as unsigned, so the smallest value has one too.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::int64_t VoiceHistoryWindowController::characterCount(const std::string& text) {
    return static_cast<std::int64_t>(platform::text::characterCount(text));
}

int VoiceHistoryWindowController::entryTag(const HistoryEntry& entry) const {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].date == entry.date && all[i].text == entry.text) return static_cast<int>(i);
    return -1;
}

std::string VoiceHistoryWindowController::cardDate(double date) const {
    return platform::foundation::DateFormatter("d MMM, HH:mm", dateLocale).string(date);
}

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
    const bool isExpanded = expanded.count(entry.date) > 0;
    auto text = std::make_shared<HistoryCardText>(entry.text);
    text->setFont(ui::Font::system(13));
    text->setTextColor(ui::Color::label());
    if (count > collapseThreshold && !isExpanded) {
        // Word-wrapped to ten lines, the last cut at its tail.
        text->setMaximumNumberOfLines(collapsedLines);
    }
    std::vector<std::shared_ptr<ui::View>> bodyItems{text};
    if (count > collapseThreshold) bodyItems.push_back(expandButton(tag, isExpanded, count));

    std::vector<std::shared_ptr<ui::Button>> actions{copy};
    if (entry.isImported()) {
        auto save =
            cardIcon("doc.plaintext", L10n::t("hist.saveText"), &VoiceHistoryWindowController::saveText, tag);
        save->setIdentifier("card.saveText");
        actions.push_back(save);
    }
    if (entry.audio && VoiceClips::exists(*entry.audio)) {
        auto save = cardIcon("square.and.arrow.down", L10n::t("hist.saveAudio"),
                             &VoiceHistoryWindowController::saveAudio, tag);
        save->setIdentifier("card.saveAudio");
        actions.push_back(save);
        bodyItems.push_back(std::make_shared<VoiceClipPlayerView>(*entry.audio, entry.wave));
    }
    actions.push_back(remove);

    const std::string heading = date->text() + " · " + kindText;
    if (bodyItems.size() == 1) return std::make_shared<HistoryCard>(date, kind, text, actions, heading);
    auto body = std::make_shared<ui::StackView>(ui::Axis::vertical, bodyItems);
    body->setAlignment(ui::StackAlignment::leading);
    body->setSpacing(8);
    body->setFillsAcross(text.get(), true);
    if (dynamic_cast<VoiceClipPlayerView*>(bodyItems.back().get()))
        body->setFillsAcross(bodyItems.back().get(), true);
    body->setOutlineRole(ui::OutlineRole::group);
    return std::make_shared<HistoryCard>(date, kind, body, actions, heading);
}

void VoiceHistoryWindowController::toggleExpand(int tag) {
    if (tag < 0 || static_cast<std::size_t>(tag) >= all.size()) return;
    const HistoryEntry entry = all[static_cast<std::size_t>(tag)];
    if (!expanded.erase(entry.date)) expanded.insert(entry.date);
    const auto found = std::find_if(filtered.begin(), filtered.end(), [&](const HistoryEntry* e) {
        return e->date == entry.date && e->text == entry.text;
    });
    if (found == filtered.end()) {
        rebuildCards();
        return;
    }
    const auto i = static_cast<std::size_t>(found - filtered.begin());
    const auto& arranged = listStack->arrangedSubviews();
    if (i >= arranged.size() || !dynamic_cast<HoverCard*>(arranged[i].get())) {
        rebuildCards();
        return;
    }
    const ui::Point offset = scroll->contentView()->boundsOrigin();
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
