// The scenario commands of the program's windows: one family for every window of the toolkit.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include <fmt/core.h>

#include "app/AppDelegate.hpp"
#include "app/MenuBarController.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "settings/L10n.hpp"
#include "tools/sim/Runner.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/settings/SidebarVC.hpp"

namespace quorvel::scenario {

namespace {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using Kind = Command::Kind;

// The program's windows a person deals with, front to back: those with a title bar on screen. The
// panels (the banner, the indicator, the picker) have commands of their own, and a popover belongs
// to the window it was shown from.
std::vector<std::shared_ptr<ui::AppWindow>> programWindows() {
    auto windows = ui::AppWindow::visibleWindows();
    std::erase_if(windows, [](const auto& w) { return !(w->styleMask() & ui::StyleMask::titled); });
    return windows;
}

// The key window, else the frontmost.
std::shared_ptr<ui::AppWindow> frontProgramWindow() {
    const auto windows = programWindows();
    for (const auto& w : windows)
        if (w->isKeyWindow()) return w;
    return windows.empty() ? nullptr : windows.front();
}

// The frontmost window of that title.
std::shared_ptr<ui::AppWindow> programWindowTitled(const std::string& title) {
    for (const auto& w : programWindows())
        if (w->title() == title) return w;
    return nullptr;
}

std::string openWindowTitles() {
    std::string titles;
    for (const auto& w : programWindows()) titles += (titles.empty() ? "" : ", ") + quoteText(w->title());
    return titles.empty() ? std::string("none") : titles;
}

// The window a title names (the key one when none is given), or why there is none.
std::shared_ptr<ui::AppWindow> windowNamed(const std::string& title, std::string& why) {
    auto window = title.empty() ? frontProgramWindow() : programWindowTitled(title);
    if (!window)
        why = title.empty()
                  ? "no window of the program is open"
                  : "no open window is titled " + quoteText(title) + " (open: " + openWindowTitles() + ")";
    return window;
}

// The view trees a person sees of a window: its title bar's accessories, its content, and the
// content of each popover shown from it, those shown from the popovers included.
void windowViewTrees(const ui::AppWindow& window, std::vector<ui::View*>& roots) {
    for (const auto& accessory : window.titlebarAccessoryViewControllers())
        if (const auto& view = accessory->view()) roots.push_back(view.get());
    if (auto content = window.contentView()) roots.push_back(content.get());
    for (const auto& popover : ui::Popover::shownPopovers()) {
        auto from = popover->positioningView();
        const auto& shown = popover->window();
        if (from && shown && from->window() == &window) windowViewTrees(*shown, roots);
    }
}

// What a person notices of a view: shown, not at alpha 0, not left out of the outline.
bool noticed(const ui::View& view) {
    return !view.isHidden() && view.alphaValue() > 0 && view.outlineRole() != ui::OutlineRole::omitted;
}

// Every view noticed under a root, the root first, parents before their subviews.
void forEachNoticed(ui::View& root, const std::function<void(ui::View&)>& visit) {
    if (!noticed(root)) return;
    visit(root);
    for (const auto& sub : root.subviews()) forEachNoticed(*sub, visit);
}

// A view as the outline prints it, for the messages.
std::string viewLine(const ui::View& view) {
    if (auto item = ui::outlineItemOf(view)) return ui::formatOutlineItem(*item, false);
    return view.identifier().empty() ? std::string("a view") : "a view [#" + view.identifier() + "]";
}

std::string viewLines(const std::vector<ui::View*>& views) {
    std::string lines;
    for (std::size_t i = 0; i < views.size(); ++i)
        lines += (i == 0 ? "" : i + 1 == views.size() ? " and " : ", ") + viewLine(*views[i]);
    return lines;
}

bool isInside(const ui::View* view, const ui::View* ancestor) {
    for (const ui::View* v = view ? view->superview() : nullptr; v; v = v->superview())
        if (v == ancestor) return true;
    return false;
}

// The title a control without an identifier is named by: a field's placeholder, a button's title,
// else its accessibility label.
std::string namingTitle(const ui::View& view) {
    if (const auto* field = dynamic_cast<const ui::TextField*>(&view)) return field->placeholderString();
    if (const auto* button = dynamic_cast<const ui::Button*>(&view)) return button->shownTitle();
    return view.accessibilityLabel();
}

// The views #ID names in the window: those with the identifier, else the controls without one
// whose title is the text of the key ID; only the outermost of views inside each other.
std::vector<ui::View*> viewsNamed(const ui::AppWindow& window, const std::string& id) {
    std::vector<ui::View*> roots;
    windowViewTrees(window, roots);
    std::vector<ui::View*> found;
    for (auto* root : roots)
        forEachNoticed(*root, [&](ui::View& v) {
            if (v.identifier() == id) found.push_back(&v);
        });
    if (found.empty()) {
        const std::string text = L10n::t(id);
        if (text != id)
            for (auto* root : roots)
                forEachNoticed(*root, [&](ui::View& v) {
                    if (v.identifier().empty() && dynamic_cast<ui::Control*>(&v) && namingTitle(v) == text)
                        found.push_back(&v);
                });
    }
    std::erase_if(found, [&](ui::View* v) {
        return std::any_of(found.begin(), found.end(), [&](ui::View* outer) { return isInside(v, outer); });
    });
    return found;
}

// The one view #ID names in the window; none, with why, when it names none or several.
ui::View* oneViewNamed(const ui::AppWindow& window, const std::string& id, std::string& why) {
    const auto named = viewsNamed(window, id);
    if (named.size() == 1) return named.front();
    why = named.empty() ? "no view of the window " + quoteText(window.title()) + " is named #" + id
                        : "#" + id + " names " + std::to_string(named.size()) + " views: " + viewLines(named);
    return nullptr;
}

// What a command does with the view it names.
struct ViewUse {
    // The kinds of view it acts on, for the messages.
    const char* what;
    bool (*fits)(const ui::View&);
    // It may act on a disabled control too.
    bool evenDisabled = false;
};

bool clickable(const ui::View& v) {
    return dynamic_cast<const ui::Button*>(&v) || dynamic_cast<const SidebarRow*>(&v) ||
           dynamic_cast<const ui::Switch*>(&v);
}
bool toggleable(const ui::View& v) {
    const auto* button = dynamic_cast<const ui::Button*>(&v);
    return dynamic_cast<const ui::Switch*>(&v) || (button && button->isCheckBox());
}
bool choosable(const ui::View& v) {
    return dynamic_cast<const ui::PopUpButton*>(&v) || dynamic_cast<const ui::SegmentedControl*>(&v) ||
           !v.accessibilitySegmentTitles().empty();
}
bool slidable(const ui::View& v) { return dynamic_cast<const ui::Slider*>(&v) != nullptr; }
bool typeable(const ui::View& v) {
    const auto* field = dynamic_cast<const ui::TextField*>(&v);
    return field && field->isEditable();
}
bool anyView(const ui::View&) { return true; }

const ViewUse clickUse{"button, switch or sidebar row", clickable};
const ViewUse toggleUse{"switch or check box", toggleable};
const ViewUse chooseUse{"pop-up or segmented control", choosable};
const ViewUse slideUse{"slider", slidable};
const ViewUse typeUse{"editable field", typeable};
// The mouse at a point of the view (a right click, a held press): the hit test picks what takes it
// there. A hover rests on a disabled control too.
const ViewUse pointerUse{"view", anyView};
const ViewUse hoverUse{"view", anyView, true};

// The one view of a kind in a subtree, or every one found.
std::vector<ui::View*> fittingInside(ui::View& root, const ViewUse& use) {
    std::vector<ui::View*> found;
    forEachNoticed(root, [&](ui::View& v) {
        if (use.fits(v)) found.push_back(&v);
    });
    return found;
}

// One thing `click "TEXT"` may take: a button (link, check box), a sidebar row, or a segment.
struct Clickable {
    ui::View* view = nullptr;
    int segment = -1;
    std::string line;
};

std::vector<Clickable> clickablesTitled(const ui::AppWindow& window, const std::string& title) {
    std::vector<ui::View*> roots;
    windowViewTrees(window, roots);
    std::vector<Clickable> found;
    for (auto* root : roots)
        forEachNoticed(*root, [&](ui::View& v) {
            if (auto* segmented = dynamic_cast<ui::SegmentedControl*>(&v)) {
                for (int i = 0; i < segmented->segmentCount(); ++i)
                    if (segmented->label(i) == title)
                        found.push_back({&v, i, "segment " + quoteText(title) + " of " + viewLine(v)});
                return;
            }
            // A view drawing segments of its own names them for assistive technology.
            if (const auto segments = v.accessibilitySegmentTitles(); !segments.empty()) {
                for (std::size_t i = 0; i < segments.size(); ++i)
                    if (segments[i] == title)
                        found.push_back(
                            {&v, static_cast<int>(i), "segment " + quoteText(title) + " of " + viewLine(v)});
                return;
            }
            if (!dynamic_cast<ui::Button*>(&v) && !dynamic_cast<SidebarRow*>(&v)) return;
            // Titled as the outline prints it; a help button's line carries no title of its own.
            const auto item = ui::outlineItemOf(v);
            if (item && item->title == title && item->kind != ui::OutlineRole::help)
                found.push_back({&v, -1, viewLine(v)});
        });
    return found;
}

bool isDisabled(const ui::View& view) {
    const auto* control = dynamic_cast<const ui::Control*>(&view);
    return control && !control->isEnabled();
}

// The middle of a view on the screen.
ui::Point windowViewMiddle(const ui::View& view) {
    const auto b = view.bounds();
    const auto inWindow = view.convertToWindow({b.width / 2, b.height / 2});
    const auto* window = view.window();
    const auto frame = window ? window->frame() : ui::Rect{};
    return {frame.x + inWindow.x, frame.y + inWindow.y};
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// A click that goes through the window's mouse at a point of the view rather than through the
// control's own action: it may name any view, and the hit test picks what takes it there.
bool isPointerClick(const Command& c) { return c.rightButton || c.modifiers.control || c.atFraction; }

// Where the mouse goes on a view: at that fraction of its width and its vertical middle, in its
// window.
ui::Point pointOnView(const ui::View& view, double fraction) {
    const auto b = view.bounds();
    return view.convertToWindow({b.x + b.width * fraction, b.y + b.height / 2});
}

// The right click, Control-click or click at a fraction of the width of a command; what it did,
// else nothing when it reached no view.
std::optional<std::string> pointerClick(const Command& c, ui::View& view) {
    auto* window = view.window();
    if (!window) return std::nullopt;
    const ui::Point at = pointOnView(view, c.atFraction ? c.amount : 0.5);
    const std::string line = viewLine(view);
    if (c.rightButton) {
        if (!window->rightClick(at)) return std::nullopt;
        return "right-clicked " + line;
    }
    if (!window->click(at, c.modifiers.control ? platform::events::Flags::control : 0)) return std::nullopt;
    if (c.atFraction) return fmt::format("clicked {} at {:g} of its width", line, c.amount);
    return "clicked " + line + " with Control held";
}

// The key window a window command acts in; none, with why, when no window of the program is open
// or a sheet is on it.
std::shared_ptr<ui::AppWindow> windowInUse(std::string& why) {
    dispatch::Scheduler::advance(0);
    auto window = windowNamed("", why);
    if (window && window->attachedSheet()) {
        why = "the window " + quoteText(window->title()) + " has a sheet on it (answer it first)";
        return nullptr;
    }
    return window;
}

// A view a window command acts on. An action may rebuild the page that holds the view: it stays
// alive until the action is reported.
struct UsedView {
    ui::View* view = nullptr;
    std::shared_ptr<ui::View> keepAlive;
};

// What #ID names in the key window for a use: the view with the identifier, or the one view in it
// that fits the use (a setting row means its control); a disabled one only for a hover. None, with
// why, when the command cannot act on it.
std::optional<UsedView> viewInUse(const Command& c, const ViewUse& use, std::string& why) {
    auto window = windowInUse(why);
    if (!window) return std::nullopt;
    const std::string id = "#" + c.identifier;
    ui::View* view = oneViewNamed(*window, c.identifier, why);
    if (!view) return std::nullopt;
    if (!use.fits(*view)) {
        std::vector<ui::View*> inside;
        if (const auto* row = dynamic_cast<const SettingRow*>(view); row && row->control())
            inside = fittingInside(*row->control(), use);
        if (inside.empty()) inside = fittingInside(*view, use);
        if (inside.empty()) {
            why = id + " is " + viewLine(*view) + ", with no " + use.what + " in it";
            return std::nullopt;
        }
        if (inside.size() > 1) {
            why = id + " holds more than one " + use.what + ": " + viewLines(inside);
            return std::nullopt;
        }
        view = inside.front();
    }
    if (!use.evenDisabled && isDisabled(*view)) {
        why = viewLine(*view) + " is disabled";
        return std::nullopt;
    }
    UsedView used{view, nullptr};
    if (const auto* parent = view->superview())
        for (const auto& sub : parent->subviews())
            if (sub.get() == view) used.keepAlive = sub;
    return used;
}

} // namespace

void Runner::openSettings(const Command& c) {
    if (!program_.delegate) {
        fail(c, "the program does not run");
        return;
    }
    std::optional<SettingsSection> section;
    for (auto s : allSettingsSections)
        if (rawValue(s) == c.name) section = s;
    // Without a section as the menu's "Settings…" row opens it.
    program_.delegate->openSettings(section);
    settle();
    if (!frontProgramWindow()) fail(c, "no window opened");
}

void Runner::openReleaseNotes(const Command& c) {
    if (!program_.delegate) {
        fail(c, "the program does not run");
        return;
    }
    // The notes belong to the settings window's page column: the window opens at the about page
    // first when it is not open.
    auto settingsWindow = SettingsWindowController::current();
    if (!settingsWindow || !settingsWindow->window() || !settingsWindow->window()->isVisible()) {
        program_.delegate->openSettings(SettingsSection::about);
        settle();
        settingsWindow = SettingsWindowController::current();
    }
    if (settingsWindow) settingsWindow->detail->showWhatsNew();
    settle();
    if (!programWindowTitled(L10n::t("about.whatsNew"))) fail(c, "the release notes did not open");
}

void Runner::openHistory(const Command& c) {
    if (!program_.delegate) {
        fail(c, "the program does not run");
        return;
    }
    // The status menu's item: its closure asks the shell, which puts the history's lock first.
    const auto* bar = program_.delegate->menuBar();
    if (bar && bar->onShowVoiceHistory)
        bar->onShowVoiceHistory();
    else
        program_.delegate->openVoiceHistory();
    settle();
    const auto title = L10n::t("hist.title");
    note(programWindowTitled(title) ? "the window " + quoteText(title) + " is open"
                                    : "no history window opened");
}

void Runner::openWelcome(const Command& c) {
    if (!program_.delegate) {
        fail(c, "the program does not run");
        return;
    }
    // The tour button's own controller: nothing runs when it closes, and the runner keeps it.
    const auto& make = UiServices::shared().makeWelcomeWindow;
    if (!make) {
        fail(c, "the program has no first-run window to open (none was installed)");
        return;
    }
    welcome_ = make();
    if (!welcome_) {
        fail(c, "the program made no first-run window");
        return;
    }
    welcome_->show();
    settle();
    const auto title = L10n::t("wel.hi");
    if (programWindowTitled(title))
        note("the window " + quoteText(title) + " is open");
    else
        fail(c, "no first-run window opened (open: " + openWindowTitles() + ")");
}

void Runner::openFeedback(const Command& c) {
    if (!program_.delegate) {
        fail(c, "the program does not run");
        return;
    }
    // What the status menu's item calls.
    auto* feedback = UiServices::shared().feedback;
    if (!feedback) {
        fail(c, "the program has no feedback window to open (none was installed)");
        return;
    }
    feedback->show();
    settle();
    for (const std::string& title :
         {L10n::t("fb.title"), std::string("Write to the developer"), std::string("Написать разработчику")})
        if (programWindowTitled(title)) {
            note("the window " + quoteText(title) + " is open");
            return;
        }
    fail(c, "no feedback window opened (open: " + openWindowTitles() + ")");
}

void Runner::printWindow(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string why;
    auto window = windowNamed(c.text, why);
    if (!window) {
        if (c.text.empty())
            out_ << "  window: none open\n";
        else
            fail(c, why);
        return;
    }
    for (const auto& line : ui::windowOutlineLines(*window))
        out_ << "  " << std::string(static_cast<std::size_t>(2 * line.depth), ' ') << shownLine(line.text)
             << "\n";
}

void Runner::clickTitled(const Command& c) {
    std::string why;
    auto window = windowInUse(why);
    if (!window) return fail(c, why);
    const auto found = clickablesTitled(*window, c.text);
    if (found.empty())
        return fail(c, "nothing in the window " + quoteText(window->title()) +
                           " that can be clicked is titled " + quoteText(c.text));
    if (found.size() > 1) {
        std::string lines;
        for (std::size_t i = 0; i < found.size(); ++i)
            lines += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i].line;
        return fail(c,
                    std::to_string(found.size()) + " things are titled " + quoteText(c.text) + ": " + lines);
    }
    const auto& target = found.front();
    if (target.segment >= 0) {
        auto* segmented = dynamic_cast<ui::SegmentedControl*>(target.view);
        if (segmented ? !segmented->userSelectSegment(target.segment)
                      : !target.view->accessibilityPerformPressSegment(target.segment))
            return fail(c, "the " + target.line + " is disabled");
    } else if (isDisabled(*target.view)) {
        return fail(c, target.line + " is disabled");
    } else if (auto* row = dynamic_cast<SidebarRow*>(target.view)) {
        if (row->onClick) row->onClick();
    } else {
        static_cast<ui::Button&>(*target.view).performClick();
    }
    note("clicked " + target.line);
    settle();
}

void Runner::clickView(const Command& c) {
    std::string why;
    if (isPointerClick(c)) {
        const auto used = viewInUse(c, pointerUse, why);
        if (!used) return fail(c, why);
        const auto clicked = pointerClick(c, *used->view);
        if (!clicked) return fail(c, "the mouse there reached no view (" + viewLine(*used->view) + ")");
        note(*clicked);
        settle();
        return;
    }
    const auto used = viewInUse(c, clickUse, why);
    if (!used) return fail(c, why);
    ui::View* view = used->view;
    if (auto* row = dynamic_cast<SidebarRow*>(view)) {
        if (row->onClick) row->onClick();
    } else if (auto* toggleSwitch = dynamic_cast<ui::Switch*>(view)) {
        toggleSwitch->performClick();
    } else {
        static_cast<ui::Button*>(view)->performClick();
    }
    note("clicked " + viewLine(*view));
    settle();
}

void Runner::pressView(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, pointerUse, why);
    if (!used) return fail(c, why);
    auto* window = used->view->window();
    const std::string line = viewLine(*used->view);
    if (!window || !window->holdMouse(pointOnView(*used->view, 0.5), c.seconds))
        return fail(c, "the mouse there reached no view (" + line + ")");
    // The button stayed down that long.
    dispatch::Scheduler::advance(c.seconds);
    note(fmt::format("held the mouse down on {} for {:g} s", line, c.seconds));
    settle();
}

void Runner::toggleView(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, toggleUse, why);
    if (!used) return fail(c, why);
    std::string done;
    if (auto* toggleSwitch = dynamic_cast<ui::Switch*>(used->view)) {
        toggleSwitch->userToggle();
        done = "the switch is " + onOff(toggleSwitch->isOn());
    } else {
        auto* box = static_cast<ui::Button*>(used->view);
        box->performClick();
        done = "the check box is " + onOff(box->isOn());
    }
    note(done);
    settle();
}

void Runner::chooseItem(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, chooseUse, why);
    if (!used) return fail(c, why);
    ui::View* view = used->view;
    if (auto* popUp = dynamic_cast<ui::PopUpButton*>(view)) {
        if (popUp->indexOfItem(c.text) < 0) {
            std::string items;
            for (const auto& item : popUp->items())
                if (!item.separator) items += (items.empty() ? "" : ", ") + quoteText(item.title);
            return fail(c, "the pop-up has no item " + quoteText(c.text) +
                               " (its items: " + (items.empty() ? std::string("none") : items) + ")");
        }
        if (!popUp->userSelectItem(c.text)) return fail(c, "the item " + quoteText(c.text) + " is disabled");
    } else if (auto* segmented = dynamic_cast<ui::SegmentedControl*>(view)) {
        const int index = segmented->indexOfSegment(c.text);
        if (index < 0) {
            std::string labels;
            for (int i = 0; i < segmented->segmentCount(); ++i)
                labels += (labels.empty() ? "" : ", ") + quoteText(segmented->label(i));
            return fail(c, "the segmented control has no segment " + quoteText(c.text) +
                               " (its segments: " + (labels.empty() ? std::string("none") : labels) + ")");
        }
        if (!segmented->userSelectSegment(index))
            return fail(c, "the segment " + quoteText(c.text) + " is disabled");
    } else {
        // Segments the view draws itself, chosen as a press on one would.
        const auto titles = view->accessibilitySegmentTitles();
        const auto found = std::find(titles.begin(), titles.end(), c.text);
        if (found == titles.end()) {
            std::string labels;
            for (const auto& title : titles) labels += (labels.empty() ? "" : ", ") + quoteText(title);
            return fail(c, "the segmented control has no segment " + quoteText(c.text) +
                               " (its segments: " + labels + ")");
        }
        view->accessibilityPerformPressSegment(static_cast<int>(found - titles.begin()));
    }
    note("chose " + quoteText(c.text));
    settle();
}

void Runner::slideView(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, slideUse, why);
    if (!used) return fail(c, why);
    auto* slider = static_cast<ui::Slider*>(used->view);
    slider->userSetValue(c.amount, c.drag ? ui::EventType::leftMouseDragged : ui::EventType::leftMouseUp);
    std::string done = "the slider is at " + ui::Slider::formatValue(slider->doubleValue());
    if (c.drag && !slider->isContinuous()) done += " (it is not continuous: a drag sends nothing)";
    note(done);
    settle();
}

void Runner::typeIntoField(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, typeUse, why);
    if (!used) return fail(c, why);
    auto* field = static_cast<ui::TextField*>(used->view);
    // Into the field as a click puts the caret there, even to type nothing; then select all and
    // type: clearing is one change, each character another.
    if (auto* win = field->window(); win && field->isEditable()) win->makeFirstResponder(field);
    if (!field->stringValue().empty()) field->userReplaceText("");
    if (!c.text.empty()) field->userType(c.text);
    if (c.pressReturn) field->userPressReturn();
    note("the field holds " + quoteText(field->stringValue()));
    settle();
}

void Runner::hoverView(const Command& c) {
    std::string why;
    const auto used = viewInUse(c, hoverUse, why);
    if (!used) return fail(c, why);
    ui::AppWindow::movePointer(windowViewMiddle(*used->view));
    note("the pointer rests on " + viewLine(*used->view));
    settle();
}

void Runner::dropFiles(const Command& c) {
    // A drag from the file manager carries folders as well as files.
    std::vector<std::filesystem::path> files;
    for (const auto& given : c.path) {
        auto file = scriptPath(given);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec) && !std::filesystem::is_directory(file, ec))
            return fail(c, "no file or folder " + quoteText(file.string()));
        files.push_back(std::move(file));
    }
    dispatch::Scheduler::advance(0);
    std::string why;
    auto window = windowNamed("", why);
    if (!window) return fail(c, why);
    const auto content = window->contentView();
    if (!content) return fail(c, "the window " + quoteText(window->title()) + " has no content");

    ui::View* view = content.get();
    std::string where = quoteText(window->title());
    if (!c.identifier.empty()) {
        const std::string id = "#" + c.identifier;
        view = oneViewNamed(*window, c.identifier, why);
        if (!view) return fail(c, why);
        if (view->window() != window.get())
            return fail(c, id + " is not in the window's content (" + viewLine(*view) + ")");
        where = id + " (" + viewLine(*view) + ")";
    }
    const auto b = view->bounds();
    const auto at = view->convertToWindow({b.width / 2, b.height / 2});
    const auto count = files.size();
    const bool accepted = window->dropFiles(at, std::move(files));
    note("dropped " + std::to_string(count) + (count == 1 ? " file" : " files") + " on " + where + ": " +
         (accepted ? "accepted" : "refused"));
    settle();
}

void Runner::setAppearance(const Command& c) {
    ui::setSystemAppearanceName(c.name == "dark" ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
    note("the system's appearance is " + c.name);
    dispatch::Scheduler::advance(0);
}

void Runner::closeWindow(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string why;
    auto window = windowNamed(c.text, why);
    if (!window) return fail(c, why);
    const bool hasCloseButton =
        (window->styleMask() & ui::StyleMask::titled) && (window->styleMask() & ui::StyleMask::closable);
    if (window->attachedSheet() || !hasCloseButton)
        return fail(c, "the window " + quoteText(window->title()) +
                           (window->attachedSheet() ? " has a sheet on it" : " has no close button"));
    // A window may refuse to close and do something else with the click (a panel orders itself out).
    const auto title = window->title();
    note(window->performClose()
             ? "closed " + quoteText(title)
             : "clicked the close button of " + quoteText(title) + ", which did not close it");
    settle();
}

void Runner::resizeWindow(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string why;
    auto window = windowNamed(c.text, why);
    if (!window) return fail(c, why);
    const auto title = window->title();
    const auto before = window->frame();
    if (window->attachedSheet()) return fail(c, "the window " + quoteText(title) + " has a sheet on it");
    if (!window->liveResize({c.x, c.y}))
        return fail(c, "the window " + quoteText(title) + " cannot be resized");
    const auto after = window->frame();
    // The frame the program left once the drag ended: it may keep its own bounds.
    note(fmt::format("resized {} from {:g},{:g} {:g}×{:g} to {:g},{:g} {:g}×{:g}", quoteText(title), before.x,
                     before.y, before.width, before.height, after.x, after.y, after.width, after.height));
    settle();
}

void Runner::frontWindow(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string why;
    auto window = windowNamed(c.text, why);
    if (!window) return fail(c, why);
    window->makeKeyAndOrderFront();
    settle();
    if (!window->isKeyWindow()) return fail(c, "the window " + quoteText(c.text) + " did not become key");
    note("brought " + quoteText(c.text) + " to the front");
}

void Runner::expectWindow(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto windows = programWindows();
    if (c.kind == Kind::expectWindowOpen || c.kind == Kind::expectNoWindowOpen) {
        const bool open = programWindowTitled(c.text) != nullptr;
        if (open != (c.kind == Kind::expectWindowOpen))
            fail(c, open ? std::string("it is open") : "it is not open (open: " + openWindowTitles() + ")");
        return;
    }
    for (const auto& window : windows)
        for (const auto& line : ui::windowOutlineLines(*window))
            if (line.text.find(c.text) != std::string::npos) {
                if (c.kind == Kind::expectNoWindow)
                    fail(c, "the window " + quoteText(window->title()) + " shows " + quoteText(line.text));
                return;
            }
    if (c.kind == Kind::expectWindow)
        fail(c, windows.empty() ? std::string("no window of the program is open")
                                : "no line of an open window contains it (open: " + openWindowTitles() + ")");
}

} // namespace quorvel::scenario
