// The exceptions page (words and applications left alone) and the ambiguous-pairs page it opens.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/AmbiguousPairs.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/text/Text.hpp"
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
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/KeptFocus.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The program itself, which is never offered as an exception of its own.
constexpr std::string_view ownBundleID = "ru.quorvel.app";
// runningAppsPopup adds this one by hand when the list of running applications does not contain
// it.
constexpr std::string_view spotlightBundleID = "com.apple.Spotlight";

// An application row: at least 38 points high.
class AppExceptionRow final : public ui::StackView {
  public:
    using StackView::StackView;
    // The floor is applied here and in fittingSize alike, so a parent gets the same minimum
    // whichever measure it asks for. A taller content height passes through unchanged.
    double heightForWidth(double width) const override {
        return std::max(StackView::heightForWidth(width), 38.0);
    }
    ui::Size fittingSize() const override {
        ui::Size size = StackView::fittingSize();
        size.height = std::max(size.height, 38.0);
        return size;
    }
};

// A pair's control, centred across the row, 3 points in from its top and bottom.
class AmbiguousRowBox final : public ui::View {
  public:
    // The control is both a subview and a member: the member is what the measuring and layout
    // methods below ask for its size.
    explicit AmbiguousRowBox(std::shared_ptr<ui::SegmentedControl> control) : control_(std::move(control)) {
        addSubview(control_);
        setOutlineRole(ui::OutlineRole::group);
    }
    // The width is ignored because the control does not wrap. The 6 is the 3 points above plus the
    // 3 below, and has to agree with the 3 used as the top offset in layout.
    double heightForWidth(double) const override { return control_->fittingSize().height + 6; }
    ui::Size fittingSize() const override {
        const ui::Size inner = control_->fittingSize();
        return {inner.width, inner.height + 6};
    }
    // Buildup of the row to the page's width leaves the control at its own size: in a row 500
    // wide, a control 300 wide starts at x = 100.
    void layout() override {
        const ui::Rect b = bounds();
        const ui::Size inner = control_->fittingSize();
        control_->setFrame({(b.width - inner.width) / 2, 3, inner.width, inner.height});
    }

  private:
    std::shared_ptr<ui::SegmentedControl> control_;
};

// The words of the field: split at every comma and every white space or line break, empty pieces
// dropped.
std::vector<std::string> wordPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    // The loop has no step of its own: decodeScalar moves i past the character it reads. start
    // remembers where that character began, so its original bytes can be copied whole, however
    // many there are.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = platform::text::decodeScalar(text, i);
        if (c == U',' || platform::text::isWhitespace(c) || platform::text::isNewline(c)) {
            // "foo, bar" gives foo at the comma, nothing at the space because the piece is empty
            // by then, and bar after the loop. The clear that follows is needed because a
            // moved-from string has no guaranteed content.
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.append(text.substr(start, i - start));
        }
    }
    // The last word usually has no separator after it, so it is collected here.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Spaces and tabs off both ends.
std::string_view trimSpacesAndTabs(std::string_view text) {
    // Text made only of spaces and tabs gives an empty view. Otherwise the result points into the
    // caller's text and must not outlive it.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The separator is added once the output has some text, not by counting pieces. That is enough
// here because wordPieces drops empty pieces; an empty first piece would get no separator after
// it.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += separator;
        out += piece;
    }
    return out;
}

} // namespace

// The page of the section

std::shared_ptr<ui::StackView> DetailVC::buildExceptions() {
    // Builds the page anew from the stores: applications, the way to the pairs page, ignored
    // words, learned words. The member handles are pointed at the new views at the end, so the
    // add, delete and clear handlers work on the page just built.
    QV_ASSERT_MAIN();
    std::vector<std::shared_ptr<ui::View>> items;
    // The handlers below capture this weak handle, so views owned by the page do not keep the
    // controller alive, and one that fires after the controller is gone does nothing.
    auto weak = weakSelf();

    auto appsTitle = title(L10n::t("exc.appsTitle"));
    appsTitle->setIdentifier("block.exc.appsTitle");
    items.push_back(appsTitle);
    items.push_back(wrappingText(L10n::t("exc.appsSub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(8));

    // With no applications listed, the card holds a line of text in place of the rows.
    if (exceptions.appModes.empty()) {
        auto empty = std::make_shared<ui::Label>(L10n::t("exc.appsEmpty"));
        empty->setFont(ui::Font::system(12));
        empty->setTextColor(ui::Color::tertiaryLabel());
        auto box = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                   std::vector<std::shared_ptr<ui::View>>{empty});
        box->setAlignment(ui::StackAlignment::leading);
        box->setEdgeInsets({10, 14, 10, 14});
        box->setOutlineRole(ui::OutlineRole::group);
        items.push_back(card({box}, 0));
    } else {
        // By the name they are listed under, in plain code-point order; each name looked up once.
        std::vector<std::pair<std::string, std::string>> apps;
        apps.reserve(exceptions.appModes.size());
        for (const auto& [bundleID, mode] : exceptions.appModes)
            apps.emplace_back(exceptionAppName(bundleID), bundleID);
        // A stable sort keeps applications that share a name in the order appModes gives them, so
        // equal names do not swap places between rebuilds.
        std::stable_sort(apps.begin(), apps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::shared_ptr<ui::View>> rows;
        rows.reserve(apps.size());
        for (const auto& app : apps)
            rows.push_back(appExceptionRow(app.second, exceptions.appMode(app.second)));
        items.push_back(card(rows, 0));
    }

    items.push_back(DetailVC::spacer(4));
    // The page's buttons carry no identifiers: its identified views are its rows and blocks.
    auto addApp = pushButton("exc.addApp", &DetailVC::addExceptionApp, false);
    items.push_back(buttonRow({addApp, runningAppsPopup()}));
    items.push_back(DetailVC::spacer(2));
    items.push_back(wrappingText(L10n::t("exc.appsHint"), 11, ui::Color::tertiaryLabel()));

    items.push_back(DetailVC::spacer(12));
    auto pairsTitle = title(L10n::t("amb.title"));
    pairsTitle->setIdentifier("block.amb.title");
    items.push_back(pairsTitle);
    items.push_back(wrappingText(L10n::t("amb.openSub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(6));
    items.push_back(buttonRow({pushButton("amb.open", &DetailVC::openAmbiguous, false)}));

    items.push_back(DetailVC::spacer(12));
    auto wordsTitle = title(L10n::t("exc.title"));
    wordsTitle->setIdentifier("block.exc.title");
    items.push_back(wordsTitle);
    items.push_back(wrappingText(L10n::t("exc.sub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(6));
    auto field = std::make_shared<ui::TextField>();
    field->setPlaceholderString(L10n::t("exc.addPlaceholder"));
    field->setFixedHeight(24);
    // The field hugs its content weakly and the button beside it at 1000, so the field takes the
    // spare width of the row.
    field->setContentHuggingPriority(250, ui::Axis::horizontal);
    // The field's own action and the button next to it both end in addIgnoredWord, so typing and
    // clicking follow the same path.
    field->setAction([weak](ui::TextField&) {
        if (auto self = weak.lock()) self->addIgnoredWord();
    });
    auto addWord = pushButton("exc.addWord", &DetailVC::addIgnoredWord, false);
    addWord->setContentHuggingPriority(1000, ui::Axis::horizontal);
    auto wordRow = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                                   std::vector<std::shared_ptr<ui::View>>{field, addWord});
    wordRow->setSpacing(8);
    wordRow->setAlignment(ui::StackAlignment::centerY);
    wordRow->setOutlineRole(ui::OutlineRole::group);
    items.push_back(wordRow);
    // Starts empty and hidden; addIgnoredFromInput fills it after an attempt and clearAddOutcome
    // hides it again.
    auto outcome = wrappingText("", 13, ui::Color::secondaryLabel());
    outcome->setHidden(true);
    items.push_back(outcome);
    items.push_back(DetailVC::spacer(6));
    auto ignored = std::make_shared<ChipFlowView>();
    ignored->emptyText = L10n::t("exc.empty");
    ignored->onDelete = [weak](const std::string& deleted) {
        // The word is the chip's own, and the refresh drops the chip.
        const std::string word = deleted;
        auto self = weak.lock();
        if (!self) return;
        // Deleted from the keyboard, the focus goes to the chip that takes its place.
        KeptFocus kept(self->column);
        // A message about an earlier attempt may name the very word being deleted, so it goes
        // first.
        self->clearAddOutcome();
        self->exceptions.removeIgnored(word);
        // The chips are set again from the store, not edited in place, so they show what it really
        // holds after the removal.
        if (self->ignoredChips) self->ignoredChips->set(self->exceptions.ignoredSorted());
        if (self->isViewLoaded()) self->view()->layoutSubtree();
        // Comes last: the chip that should take the focus exists only after set, and has its place
        // only after the layout.
        kept.restore();
    };
    ignored->set(exceptions.ignoredSorted());
    items.push_back(std::make_shared<ChipFieldView>(ignored));

    items.push_back(DetailVC::spacer(12));
    auto learnSwitch =
        std::make_shared<ui::Switch>(settings.learnOnUndoEnabled(), [weak](ui::Switch& sender) {
            if (auto self = weak.lock()) self->toggleLearnOnUndo(sender);
        });
    items.push_back(settingRow(L10n::t("learn.title"), L10n::t("learn.sub"), learnSwitch, std::nullopt,
                               std::string("learn.title"), false));
    items.push_back(DetailVC::spacer(6));
    auto learned = std::make_shared<ChipFlowView>();
    learned->emptyText = L10n::t("learn.empty");
    // Works like the handler for ignored words, except that the outcome message is left alone,
    // since it speaks only of words typed into the field.
    learned->onDelete = [weak](const std::string& deleted) {
        const std::string word = deleted;
        auto self = weak.lock();
        if (!self) return;
        KeptFocus kept(self->column);
        self->exceptions.removeLearned(word);
        if (self->learnedChips) self->learnedChips->set(self->exceptions.learnedSorted());
        if (self->isViewLoaded()) self->view()->layoutSubtree();
        kept.restore();
    };
    learned->set(exceptions.learnedSorted());
    items.push_back(std::make_shared<ChipFieldView>(learned));
    items.push_back(DetailVC::spacer(4));
    items.push_back(buttonRow({pushButton("learn.clear", &DetailVC::clearLearned, false)}));

    // Replaced at every build. wordOutcome is held weakly and has to be locked before use, so it
    // can be found gone where the others are tested for null.
    ignoredChips = ignored;
    learnedChips = learned;
    wordInput = field;
    wordOutcome = outcome;
    return vstack(items);
}

// An application the workspace cannot find is listed under its bundle identifier, so its row still
// has a name and can be removed.
std::string DetailVC::exceptionAppName(const std::string& bundleID) {
    auto& workspace = ui::Workspace::shared();
    const auto url = workspace.urlForApplication(bundleID);
    if (!url) return bundleID;
    std::string name = workspace.displayName(url->path());
    // After each cut the search goes on from the same place, where the rest of the name has moved
    // up. "Notes.app" becomes "Notes".
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) name.erase(at, 4);
    return name;
}

// The test that an identifier passes before this page adds it to the exceptions. It refuses an
// empty string, control characters (below 0x20 and 0x7F to 0x9F), both slashes and the colon:
// "com.example.app" passes, "com/example" does not.
bool DetailVC::isStorableBundleID(const std::string& bundleID) {
    if (bundleID.empty()) return false;
    for (std::size_t i = 0; i < bundleID.size();) {
        const char32_t c = platform::text::decodeScalar(bundleID, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        if (c == U'/' || c == U'\\' || c == U':') return false;
    }
    return true;
}

// One row for one application. The layout menu, the mode control and the remove button each carry
// the bundle identifier as their own identifier, which is how the shared handlers know which
// application a sender belongs to.
std::shared_ptr<ui::View> DetailVC::appExceptionRow(const std::string& bundleID, const std::string& mode) {
    auto weak = weakSelf();
    auto& workspace = ui::Workspace::shared();
    const auto url = workspace.urlForApplication(bundleID);

    // An application that is not found gets no image, but the fixed 22 by 22 size keeps the names
    // in line with the other rows.
    auto icon = std::make_shared<ui::ImageView>(url ? workspace.icon(url->path()) : nullptr);
    icon->setImageScaling(ui::ImageScaling::proportionallyUpOrDown);
    icon->setFixedWidth(22);
    icon->setFixedHeight(22);
    icon->setFrame({0, 0, 22, 22});

    auto name = std::make_shared<ui::Label>(exceptionAppName(bundleID));
    name->setFont(ui::Font::system(13));
    name->setLineBreak(ui::LineBreak::truncatingTail);
    // The name yields first when the row is narrow: it is cut at its tail while the controls keep
    // their width.
    name->setCompressionResistancePriority(250, ui::Axis::horizontal);

    // The order of the titles is tied to the layouts array in appLayoutChanged, which turns the
    // chosen index back into a stored value. Change both together.
    auto layout = ui::PopUpButton::withTitles({"—", "EN", "RU"}, [weak](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->appLayoutChanged(sender);
    });
    layout->setControlSize(ui::ControlSize::small);
    const std::string forced = exceptions.appLayout(bundleID);
    // A stored value other than "en" or "ru" shows as the dash.
    layout->selectItem(forced == "en" ? 1 : forced == "ru" ? 2 : 0);
    layout->setToolTip(L10n::t("exc.forceLayoutHelp"));
    layout->setIdentifier(bundleID);
    layout->setContentHuggingPriority(1000, ui::Axis::horizontal);

    // Segment 0 is off and 1 is soft, the same pairing appModeChanged uses to store the choice.
    auto modes = ui::SegmentedControl::withLabels({L10n::t("exc.off"), L10n::t("exc.soft")},
                                                  ui::SegmentTracking::selectOne,
                                                  [weak](ui::SegmentedControl& sender) {
                                                      if (auto self = weak.lock())
                                                          self->appModeChanged(sender);
                                                  });
    modes->setControlSize(ui::ControlSize::small);
    // A mode other than "soft" is shown as off.
    modes->setSelectedSegment(mode == "soft" ? 1 : 0);
    modes->setIdentifier(bundleID);
    modes->setContentHuggingPriority(1000, ui::Axis::horizontal);

    auto remove = std::make_shared<ui::Button>();
    remove->setSymbolImage("xmark.circle.fill", ui::Font::systemFontSize, ui::FontWeight::regular, "remove");
    remove->setImagePosition(ui::ImagePosition::imageOnly);
    remove->setBordered(false);
    remove->setContentTintColor(ui::Color::tertiaryLabel());
    remove->setIdentifier(bundleID);
    remove->setContentHuggingPriority(1000, ui::Axis::horizontal);
    remove->setAction([weak](ui::Button& sender) {
        if (auto self = weak.lock()) self->removeExceptionApp(sender);
    });

    // The flexible spacer after the name takes up the slack and pushes the three controls to the
    // right end of the row.
    auto row = std::make_shared<AppExceptionRow>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{icon, name, DetailVC::flexibleSpacer(),
                                                                     layout, modes, remove});
    row->setSpacing(9);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setEdgeInsets({6, 12, 6, 10});
    row->setOutlineRole(ui::OutlineRole::group);
    return row;
}

// Builds a menu that acts as a button: its first item is the title and the others are applications
// to add. The identifiers behind the items go into runningAppsList, which addRunningApp reads
// later.
std::shared_ptr<ui::View> DetailVC::runningAppsPopup() {
    // An empty fallback cannot match an application below, because empty identifiers have already
    // been skipped by the time the two are compared.
    const std::string own = platform::foundation::Bundle::main().bundleIdentifier().value_or("");
    std::vector<ui::RunningApplication> apps;
    for (auto& app : ui::Workspace::shared().runningApplications()) {
        // Regular applications are the ordinary ones with a place in the Dock; background helpers
        // and agents are left out.
        if (app.activationPolicy != ui::ActivationPolicy::regular) continue;
        // An identifier that could not be stored is as good as none.
        if (!isStorableBundleID(app.bundleIdentifier)) continue;
        // This process may be a build of its own identifier; it is the program all the same.
        if (app.bundleIdentifier == ownBundleID || app.bundleIdentifier == own) continue;
        apps.push_back(std::move(app));
    }
    // Sorted before the menu and the list are filled, since both take their order from this one.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const auto& a, const auto& b) { return a.localizedName < b.localizedName; });

    auto popUp = std::make_shared<ui::PopUpButton>();
    const std::string first = L10n::t("exc.fromRunning");
    popUp->addItem(first);
    // Named by its first item, which stands for its title.
    popUp->setAccessibilityLabel(first);
    // The list runs one behind the menu, because the title item has no entry: menu item 1 is entry
    // 0. The extra reserved place is for Spotlight.
    runningAppsList.clear();
    runningAppsList.reserve(apps.size() + 1);
    for (const auto& app : apps) {
        runningAppsList.push_back(app.bundleIdentifier);
        // An application without a name is shown by its identifier, so the item can still be told
        // apart.
        popUp->addItem(!app.localizedName.empty()      ? app.localizedName
                       : !app.bundleIdentifier.empty() ? app.bundleIdentifier
                                                       : std::string("?"));
    }
    // Added after the sorted applications and only if not already among them, so it appears once.
    // The entry and the menu item must be added together, or the later lookup would be out of
    // step.
    if (std::find(runningAppsList.begin(), runningAppsList.end(), spotlightBundleID) ==
        runningAppsList.end()) {
        runningAppsList.emplace_back(spotlightBundleID);
        popUp->addItem("Spotlight");
    }
    popUp->setAction([weak = weakSelf()](ui::PopUpButton& sender) {
        if (auto self = weak.lock()) self->addRunningApp(sender);
    });
    return popUp;
}

// Adding and changing applications

void DetailVC::addExceptionApp() {
    // Adds an application picked from disk. Cancelling, a choice that is not a file, or a bundle
    // with no usable identifier ends the method with the exceptions unchanged.
    QV_ASSERT_MAIN();
    ui::OpenPanel panel;
    panel.directoryURL = platform::foundation::URL::fileURL("/Applications");
    panel.allowedContentTypes = {ui::ContentType::application};
    panel.allowsMultipleSelection = false;
    // Application bundles are folders on disk, but the panel treats them as files, so they can
    // still be chosen with this off.
    panel.canChooseDirectories = false;
    if (panel.runModal() != ui::ModalResponse::OK) return;
    const auto url = panel.url();
    if (!url || !url->isFileURL()) return;
    const auto bundleID = ui::Workspace::shared().bundleIdentifier(url->path());
    if (!bundleID || !isStorableBundleID(*bundleID)) return;
    // Applications added here or from the running list start as "off"; the row's mode control can
    // then switch them to soft.
    exceptions.setAppMode(*bundleID, "off");
    // The rebuild is what makes the new row appear, in its sorted place.
    reshow();
}

void DetailVC::addRunningApp(ui::View& sender) {
    QV_ASSERT_MAIN();
    const auto* popUp = dynamic_cast<const ui::PopUpButton*>(&sender);
    if (!popUp) return;
    const int index = popUp->indexOfSelectedItem();
    // Below 1 covers both the title item and no selection at all. The second test guards the
    // lookup: the third menu item has index 2 and reads entry 1, so the list needs at least two
    // entries.
    if (index < 1 || static_cast<std::size_t>(index - 1) >= runningAppsList.size()) return;
    // Copied, not referenced, because reshow rebuilds the page and runningAppsPopup then clears
    // the list.
    const std::string bundleID = runningAppsList[static_cast<std::size_t>(index - 1)];
    if (!isStorableBundleID(bundleID)) return;
    exceptions.setAppMode(bundleID, "off");
    reshow();
}

// Stores the new mode without a rebuild, since the control already shows it and the order of the
// rows does not depend on it.
void DetailVC::appModeChanged(ui::View& sender) {
    const auto* control = dynamic_cast<const ui::SegmentedControl*>(&sender);
    if (!control || sender.identifier().empty()) return;
    exceptions.setAppMode(sender.identifier(), control->selectedSegment() == 1 ? "soft" : "off");
}

void DetailVC::appLayoutChanged(ui::View& sender) {
    const auto* popUp = dynamic_cast<const ui::PopUpButton*>(&sender);
    if (!popUp || sender.identifier().empty()) return;
    // In the order of the menu titles in appExceptionRow: the dash, EN, RU.
    static constexpr const char* layouts[] = {"", "en", "ru"};
    // No selection comes as a negative index and is clamped to 0, the dash, so the array is not
    // read outside its three entries.
    const int index = std::clamp(popUp->indexOfSelectedItem(), 0, 2);
    exceptions.setAppLayout(sender.identifier(), layouts[index]);
}

void DetailVC::removeExceptionApp(ui::View& sender) {
    // The page is rebuilt, and the button goes with it.
    const std::string bundleID = sender.identifier();
    if (bundleID.empty()) return;
    exceptions.removeApp(bundleID);
    reshow();
}

// Words

void DetailVC::addIgnoredWord() { addIgnoredFromInput(); }

// Splits the field's text into words, offers each to the store, and sorts them by the answer. From
// those groups it decides what stays in the field and what the message says, then refreshes the
// chips.
void DetailVC::addIgnoredFromInput() {
    QV_ASSERT_MAIN();
    if (!wordInput) return;
    // The trimmed view is copied into a string within the same statement, so it does not matter if
    // stringValue returned a temporary.
    const std::string text(trimSpacesAndTabs(wordInput->stringValue()));
    // Pressing the button with a blank field only takes away the earlier message.
    if (text.empty()) {
        clearAddOutcome();
        return;
    }
    std::map<ExceptionStore::AddOutcome, std::vector<std::string>> byOutcome;
    for (auto& piece : wordPieces(text)) {
        // The store has to see the piece before the next line moves it into its group.
        const auto outcome = exceptions.addIgnored(piece);
        byOutcome[outcome].push_back(std::move(piece));
    }
    // Indexing creates an empty group when nothing was refused, so the field is then simply
    // emptied. The reference stays valid while the loop below adds further groups, because
    // inserting into a std::map does not move its elements.
    const auto& rejected = byOutcome[ExceptionStore::AddOutcome::rejected];
    // Accepted words leave the field; refused ones stay to be corrected.
    wordInput->setStringValue(joined(rejected, " "));
    if (ignoredChips) ignoredChips->set(exceptions.ignoredSorted());
    if (auto outcome = wordOutcome.lock()) {
        // The first kind of refusal or notice that has pieces is the one reported.
        static constexpr std::pair<ExceptionStore::AddOutcome, const char*> messages[] = {
            {ExceptionStore::AddOutcome::rejected, "exc.res.rejected"},
            {ExceptionStore::AddOutcome::alreadyBuiltin, "exc.res.builtin"},
            {ExceptionStore::AddOutcome::alreadyThere, "exc.res.already"},
        };
        // Stays empty when none of the three kinds below has pieces, and the label is then hidden.
        std::string message;
        for (const auto& [kind, key] : messages) {
            const auto& pieces = byOutcome[kind];
            // The order of the table is the priority. With one word refused and two already in the
            // list, only the refused one is reported.
            if (pieces.empty()) continue;
            message = L10n::tf(key, {joined(pieces, ", ")});
            break;
        }
        // Has to come before the next line, which moves the message away.
        outcome->setHidden(message.empty());
        outcome->setText(std::move(message));
    }
    // New chips and a shown or hidden message change the heights on the page, so it is laid out
    // again at once.
    if ((ignoredChips || !wordOutcome.expired()) && isViewLoaded()) view()->layoutSubtree();
}

void DetailVC::clearAddOutcome() {
    auto outcome = wordOutcome.lock();
    if (!outcome) return;
    // Read before the label is hidden: a message that was not visible took no room, and the page
    // then needs no new layout.
    const bool wasShown = !outcome->isHidden();
    outcome->setText("");
    outcome->setHidden(true);
    if (wasShown && isViewLoaded()) view()->layoutSubtree();
}

// The store is emptied first and the chips are then set from it, so the view follows the store.
// Without a built page only the store changes.
void DetailVC::clearLearned() {
    exceptions.clearLearned();
    if (learnedChips) {
        learnedChips->set(exceptions.learnedSorted());
        if (isViewLoaded()) view()->layoutSubtree();
    }
}

// The pairs

std::shared_ptr<ui::StackView> DetailVC::buildAmbiguous() {
    // Builds one row for each pair, in list order. Each row gets its position as its tag, and
    // ambiguousChanged looks the pair up by that number.
    QV_ASSERT_MAIN();
    auto weak = weakSelf();
    std::vector<std::shared_ptr<ui::View>> items;
    items.push_back(buttonRow({pushButton("amb.back", &DetailVC::backToExceptions, false)}));
    items.push_back(DetailVC::spacer(2));
    auto pairsTitle = title(L10n::t("amb.title"));
    pairsTitle->setIdentifier("block.amb.title");
    items.push_back(pairsTitle);
    items.push_back(wrappingText(L10n::t("amb.sub"), 13, ui::Color::secondaryLabel()));
    items.push_back(DetailVC::spacer(10));
    const auto& pairs = AmbiguousPairs::list();
    // Collects the views that are to span the page. They are marked only after vstack has made the
    // page, because the setting belongs to the page and not to the view.
    std::vector<std::shared_ptr<ui::View>> across;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto row = ambiguousRow(pairs[i].en, pairs[i].ru, static_cast<int>(i));
        // The row is copied here before the next line moves it into items.
        across.push_back(row);
        items.push_back(std::move(row));
    }
    items.push_back(DetailVC::spacer(6));
    auto hint = wrappingText(L10n::t("amb.hint"), 11, ui::Color::tertiaryLabel());
    across.push_back(hint);
    items.push_back(hint);
    auto page = vstack(items);
    // The pair rows need the full width for AmbiguousRowBox to centre its control on the page, and
    // the hint wraps across that width too.
    for (const auto& view : across) page->setFillsAcross(view.get(), true);
    return page;
}

std::shared_ptr<ui::View> DetailVC::ambiguousRow(const std::string& en, const std::string& ru, int index) {
    auto control =
        ui::SegmentedControl::withLabels({en, L10n::t("amb.auto"), ru}, ui::SegmentTracking::selectOne,
                                         [weak = weakSelf()](ui::SegmentedControl& sender) {
                                             if (auto self = weak.lock()) self->ambiguousChanged(sender);
                                         });
    // Equal segments in a fixed 300 points give about 100 each whatever the length of the words,
    // so the middle choice lines up from row to row.
    control->setSegmentDistribution(ui::SegmentDistribution::fillEqually);
    control->setFixedWidth(300);
    // The cast relies on the Choice values following the segments: 0 for the English word, 1 for
    // automatic, 2 for the Russian word. ambiguousChanged maps the same numbers back by hand, so a
    // change to the order touches both.
    control->setSelectedSegment(static_cast<int>(AmbiguousPairs::choice({en, ru}, exceptions)));
    control->setTag(index);
    // The View:: prefix calls the base class's setToolTip, whatever SegmentedControl declares
    // under that name.
    control->View::setToolTip(L10n::tf("amb.rowTip", {en, ru}));
    return std::make_shared<AmbiguousRowBox>(control);
}

void DetailVC::ambiguousChanged(ui::View& sender) {
    const auto* control = dynamic_cast<const ui::SegmentedControl*>(&sender);
    if (!control) return;
    const auto& pairs = AmbiguousPairs::list();
    const int tag = control->tag();
    // The sign is tested first, because a negative tag cast to an unsigned type would become a
    // huge index.
    if (tag < 0 || static_cast<std::size_t>(tag) >= pairs.size()) return;
    const auto& pair = pairs[static_cast<std::size_t>(tag)];
    const int segment = control->selectedSegment();
    // A segment other than 0 or 2, including no selection, counts as automatic.
    const auto choice = segment == 0   ? AmbiguousPairs::Choice::en
                        : segment == 2 ? AmbiguousPairs::Choice::ru
                                       : AmbiguousPairs::Choice::automatic;
    // The choice is passed on together with the exceptions store, the same one ambiguousRow reads
    // to set the segment, so a rebuilt page shows what was chosen.
    AmbiguousPairs::choose(pair, choice, exceptions);
    qvLog("спорная пара {}/{} → {}", pair.en, pair.ru, AmbiguousPairs::rawValue(choice));
}

// Between the two pages, through the window's controller.

void DetailVC::openAmbiguous() {
    // Goes from the view to its window and on to that window's controller, and stops at the first
    // one missing. In a window run by some other controller the cast gives null and the button
    // does nothing.
    auto* window = isViewLoaded() ? view()->window() : nullptr;
    auto* controller = window ? dynamic_cast<SettingsWindowController*>(window->windowController()) : nullptr;
    if (controller) controller->show(SettingsSection::ambiguous);
}

void DetailVC::backToExceptions() {
    // The same walk as in openAmbiguous, with the exceptions page as its goal.
    auto* window = isViewLoaded() ? view()->window() : nullptr;
    auto* controller = window ? dynamic_cast<SettingsWindowController*>(window->windowController()) : nullptr;
    if (controller) controller->show(SettingsSection::exceptions);
}

} // namespace quorvel
