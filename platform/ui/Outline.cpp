/*
 * Turns a tree of views into indented lines of text. outlineItemOf decides what one view prints,
 * OutlineWalker goes down the tree with the depth and the accumulated alpha and collects
 * OutlineLines, and formatOutline joins them into the final string. windowOutlineLines puts a
 * whole window together from such runs, adding title bar accessories, popovers and the attached
 * sheet. Focus is found by comparing view addresses, and the lines keep plain pointers to views,
 * so they must not be used for access after the views are gone.
 */
#include "platform/ui/Outline.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

namespace {

// Pairs a role with its printed word. One table serves rawValue and outlineRoleFromRaw, which both
// take the first match, so roles and words must each be unique in it.
struct RoleName {
    OutlineRole role;
    std::string_view raw;
};

// The roles automatic, omitted and group have no entry: they steer the walk and are not printed,
// so rawValue gives an empty word for them.
constexpr RoleName outlineRoleNames[] = {
    {OutlineRole::sidebar, "sidebar"},
    {OutlineRole::page, "page"},
    {OutlineRole::card, "card"},
    {OutlineRole::popover, "popover"},
    {OutlineRole::sheet, "sheet"},
    {OutlineRole::text, "text"},
    {OutlineRole::button, "button"},
    {OutlineRole::link, "link"},
    {OutlineRole::switchControl, "switch"},
    {OutlineRole::check, "check"},
    {OutlineRole::popUp, "popup"},
    {OutlineRole::segmented, "segmented"},
    {OutlineRole::slider, "slider"},
    {OutlineRole::field, "field"},
    {OutlineRole::chip, "chip"},
    {OutlineRole::image, "image"},
    {OutlineRole::shortcut, "shortcut"},
    {OutlineRole::row, "row"},
    {OutlineRole::help, "help"},
    {OutlineRole::progress, "progress"},
    {OutlineRole::intro, "[intro]"},
};

// The printed form of a number of points: at most two decimals, no trailing zeros.
std::string outlinePoints(double v) {
    char buffer[64];
    // Two decimals are printed first and then trimmed: 12.5 goes "12.50", "12.5"; 300 goes
    // "300.00", "300.", "300". The point stops the trimming before it reaches the zeros of the
    // whole part.
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative number such as -0.001 prints as "-0.00" and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

// A title or value on one line, as the scenario texts write it: quotes, backslashes and line
// breaks escaped.
std::string outlineEscaped(const std::string& text, bool quotes) {
    std::string out;
    // Going byte by byte leaves UTF-8 text intact, since the characters escaped here are all ASCII
    // and never occur inside a longer sequence.
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"' && quotes)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// What the printer knows of the toolkit's classes that say nothing themselves.
std::optional<OutlineItem> outlineClassItem(const View& view) {
    // The view's own item comes before the class checks, so a subclass of Label or ImageView can
    // replace what its base class would print.
    if (auto own = view.outlineItem()) return own;
    if (const auto* label = dynamic_cast<const Label*>(&view)) {
        OutlineItem item;
        item.kind = OutlineRole::text;
        item.title = label->text();
        item.identifier = label->identifier();
        return item;
    }
    if (const auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        OutlineItem item;
        item.kind = OutlineRole::image;
        std::string description = imageView->accessibilityLabel();
        // The label set on the view wins; the image's own description is only the fallback. If
        // both are empty, outlineSilent later drops the line.
        if (description.empty() && imageView->image())
            description = imageView->image()->accessibilityDescription();
        item.title = description;
        item.identifier = imageView->identifier();
        return item;
    }
    if (const auto* secure = dynamic_cast<const SecureTextField*>(&view)) {
        OutlineItem item;
        item.kind = OutlineRole::field;
        item.title =
            secure->accessibilityLabel().empty() ? secure->placeholderString : secure->accessibilityLabel();
        // The value is printed as one bullet for each counted character, so a four-character entry
        // gives four bullets and the text itself stays out of the outline. An empty field gets no
        // value part at all.
        std::size_t n = text::characterCount(secure->stringValue());
        if (n > 0) {
            std::string dots;
            for (std::size_t i = 0; i < n; ++i) dots += "\u2022";
            item.value = dots;
        }
        item.identifier = secure->identifier();
        return item;
    }
    return std::nullopt;
}

bool outlineShown(const View& view) { return !view.isHidden() && view.alphaValue() > 0; }

// The text of the first text line inside the view, for a view given a role but no title.
std::optional<std::string> outlineFirstText(const View& view) {
    // Depth first, in subview order: each child is asked for its own text before its subviews are
    // searched. outlineItemOf may call back into this function for a child with a role but no
    // title; that ends because every call looks further down the tree.
    for (const auto& child : view.subviews()) {
        if (!outlineShown(*child) || child->outlineRole() == OutlineRole::omitted) continue;
        if (auto item = outlineItemOf(*child);
            item && item->kind == OutlineRole::text && item->title && !item->title->empty())
            return item->title;
        if (auto inner = outlineFirstText(*child)) return inner;
    }
    return std::nullopt;
}

// Only texts and images are dropped for want of a title. A button without one still gets its line,
// since it is something a person can use.
bool outlineSilent(const OutlineItem& item) {
    bool untitled = !item.title || item.title->empty();
    return untitled && (item.kind == OutlineRole::text || item.kind == OutlineRole::image);
}

// A view counts as inside itself; a null view is inside nothing.
bool outlineInside(const View* view, const View* ancestor) {
    for (const View* v = view; v; v = v->superview())
        if (v == ancestor) return true;
    return false;
}

// Collects the lines of one tree into a vector owned by the caller. Both the options and the
// vector are held by reference and must outlive the walker.
class OutlineWalker {
  public:
    OutlineWalker(const OutlineOptions& options, std::vector<OutlineLine>& out)
        : options_(options), out_(out) {}

    void walk(const View& view, int depth, double alpha) {
        if (!outlineShown(view) || view.outlineRole() == OutlineRole::omitted) return;
        // alpha is a copy for this branch, so siblings do not affect each other. A view at 0.5
        // inside one at 0.5 carries 0.25 down, and anything below 1 marks the lines as dimmed.
        alpha *= view.alphaValue();
        auto item = outlineItemOf(view);
        // A view without an item is transparent to the outline: its subviews take its place at the
        // same depth.
        if (!item) {
            walkSubviews(view, depth, alpha);
            return;
        }
        bool container = isOutlineContainer(item->kind);
        if (!outlineSilent(*item))
            emit(*item, depth, alpha < 1 || item->dimmed, container ? &view : nullptr, &view);
        // Followers stand beside the item at its depth, unlike details, which go one level deeper.
        // They are printed even when the item's own line was silent.
        for (const auto& follower : item->followers)
            if (!outlineSilent(follower)) emit(follower, depth, alpha < 1 || follower.dimmed, nullptr, &view);
        if (container) walkSubviews(view, depth + 1, alpha);
    }

  private:
    // A cover over the content (the first-run intro) is what a person sees first, though it is
    // drawn last.
    void walkSubviews(const View& view, int depth, double alpha) {
        const auto covers = [](const View& child) {
            const auto item = outlineItemOf(child);
            return item && item->kind == OutlineRole::intro;
        };
        // Two passes keep the subview order within the covers and within the rest. Covers are
        // sought among direct subviews only, and walk still skips a hidden one.
        for (const auto& child : view.subviews())
            if (covers(*child)) walk(*child, depth, alpha);
        for (const auto& child : view.subviews())
            if (!covers(*child)) walk(*child, depth, alpha);
    }

    // The item's line and its details. A leaf's line takes the focus of any view inside it that no
    // detail stands for; a container's only its own.
    void emit(const OutlineItem& item, int depth, bool dimmed, const View* containerView, const View* owner) {
        const View* focused = options_.focused;
        bool detailFocused = false;
        // Lets a detail that names the focused view take the mark, so that the item's own line is
        // not marked as well.
        for (const auto& d : item.details) detailFocused = detailFocused || (focused && d.view == focused);
        const View* view = item.view ? item.view : owner;
        OutlineLine line;
        line.depth = depth;
        line.text = formatOutlineItem(item, dimmed);
        line.view = view;
        // With the focus on a switch inside a row, the row's line is marked unless a detail stands
        // for that switch. A container ignores focus further in, because its subviews print lines
        // of their own.
        if (focused)
            line.focused =
                containerView ? focused == containerView : !detailFocused && outlineInside(focused, view);
        out_.push_back(std::move(line));
        for (const auto& d : item.details) emitDetail(d, depth + 1, dimmed, view);
    }

    void emitDetail(const OutlineItem& item, int depth, bool dimmed, const View* owner) {
        const View* view = item.view ? item.view : owner;
        OutlineLine line;
        line.depth = depth;
        line.text = formatOutlineItem(item, dimmed);
        line.view = view;
        // Compares the detail's own view, not the fallback from its owner; otherwise a detail that
        // names no view would be marked together with the owner's line.
        line.focused = options_.focused && item.view == options_.focused;
        out_.push_back(std::move(line));
        for (const auto& d : item.details) emitDetail(d, depth + 1, dimmed, view);
    }

    const OutlineOptions& options_;
    std::vector<OutlineLine>& out_;
};

} // namespace

std::string_view rawValue(OutlineRole role) {
    for (const auto& n : outlineRoleNames)
        if (n.role == role) return n.raw;
    return {};
}

std::optional<OutlineRole> outlineRoleFromRaw(std::string_view raw) {
    for (const auto& n : outlineRoleNames)
        if (n.raw == raw) return n.role;
    return std::nullopt;
}

// Besides the indenting of subviews, this decides how emit assigns focus, whether outlineItemOf
// borrows a title from inside the view, and whether an empty title is printed.
bool isOutlineContainer(OutlineRole role) {
    switch (role) {
    case OutlineRole::sidebar:
    case OutlineRole::page:
    case OutlineRole::card:
    case OutlineRole::popover:
    case OutlineRole::sheet: return true;
    default: return false;
    }
}

std::optional<OutlineItem> outlineItemOf(const View& view) {
    OutlineRole role = view.outlineRole();
    // Both roles give no item, but walk stops at an omitted view before asking, while a group
    // falls through to its subviews.
    if (role == OutlineRole::omitted || role == OutlineRole::group) return std::nullopt;
    auto item = outlineClassItem(view);
    if (role != OutlineRole::automatic) {
        if (!item) {
            item.emplace();
            item->identifier = view.identifier();
        }
        // An explicit role changes the kind but keeps the title, value and other parts the class
        // or the view supplied.
        item->kind = role;
        bool untitled = !item->title || item->title->empty();
        // A missing title is filled from the accessibility label, then from the first text inside.
        // Containers skip the second step, as that text gets its own line below them; for other
        // roles the title ends up set, if only to "".
        if (untitled && !view.accessibilityLabel().empty())
            item->title = view.accessibilityLabel();
        else if (untitled && !isOutlineContainer(role))
            item->title = outlineFirstText(view).value_or("");
    }
    if (item && !item->view) item->view = &view;
    return item;
}

// dimmed is passed in because it depends on the views above, which the item does not know;
// item.dimmed is not read here. A disabled field "Name" holding Ann gives: field "Name" = Ann
// [disabled].
std::string formatOutlineItem(const OutlineItem& item, bool dimmed) {
    std::string out(rawValue(item.kind));
    if (item.title && !(isOutlineContainer(item.kind) && item.title->empty()))
        out += " \"" + outlineEscaped(*item.title, true) + "\"";
    // An on/off state takes the place of a value; an item with both prints only the state.
    if (item.on)
        out += *item.on ? " on" : " off";
    else if (item.value)
        out += " = " + outlineEscaped(*item.value, false);
    if (item.disabled) out += " [disabled]";
    if (dimmed) out += " [dimmed]";
    if (item.selected) out += " [selected]";
    if (!item.identifier.empty()) out += " [#" + item.identifier + "]";
    return out;
}

std::vector<OutlineLine> outlineLines(const View& root, const OutlineOptions& options, int depth) {
    std::vector<OutlineLine> out;
    // The alpha starts at 1 and takes in the root's own, so views above the root do not dim the
    // lines.
    OutlineWalker(options, out).walk(root, depth, 1.0);
    return out;
}

std::string formatOutline(const std::vector<OutlineLine>& lines, const OutlineOptions& options) {
    std::string out;
    for (const auto& line : lines) {
        // The mark comes before the indentation, so it shifts the line by its own width: at depth
        // 1 the default mark is followed by two spaces and the text. The depth must not be
        // negative, since it is cast to an unsigned count.
        if (line.focused) out += options.focusMark;
        out.append(static_cast<std::size_t>(2 * line.depth), ' ');
        out += line.text;
        out += '\n';
    }
    return out;
}

std::string outline(const View& root, const OutlineOptions& options) {
    return formatOutline(outlineLines(root, options), options);
}

std::string outlineWindowLine(const AppWindow& window) {
    Rect content = window.contentRect();
    std::string line = "window \"" + outlineEscaped(window.title(), true) + "\" " +
                       outlinePoints(content.width) + "\u00D7" + outlinePoints(content.height);
    if (window.level() > WindowLevel::normal) line += " floating";
    if (window.alphaValue() < 1) {
        char alpha[32];
        // A negative alpha is printed as 0.00. The test above uses the unrounded value, so 0.999
        // still adds " alpha 1.00".
        std::snprintf(alpha, sizeof alpha, " alpha %.2f", std::max(0.0, window.alphaValue()));
        line += alpha;
    }
    return line;
}

// Covers the first line and the content view only; windowOutline also includes accessories,
// popovers and the sheet.
std::string outline(const AppWindow& window, const OutlineOptions& options) {
    std::string out = outlineWindowLine(window) + "\n";
    if (auto content = window.contentView()) out += outline(*content, options);
    return out;
}

namespace {

void appendOutlineLines(std::vector<OutlineLine>& out, std::vector<OutlineLine> lines) {
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

// A container's own line, standing for no view.
OutlineLine outlineContainerLine(OutlineRole kind, int depth) {
    OutlineItem item;
    item.kind = kind;
    return {depth, formatOutlineItem(item, false), nullptr, false};
}

// The popovers shown from a view of the window, each with its content and its own popovers.
void appendPopoverLines(std::vector<OutlineLine>& out, const AppWindow& window, const OutlineOptions& options,
                        int depth) {
    for (const auto& popover : Popover::shownPopovers()) {
        auto from = popover->positioningView();
        const auto& shown = popover->window();
        // A popover belongs to the window its positioning view is in. One shown from another
        // popover is therefore passed over here and found by the recursive call for that popover's
        // window.
        if (!from || from->window() != &window || !shown) continue;
        out.push_back(outlineContainerLine(OutlineRole::popover, depth));
        if (auto content = shown->contentView())
            appendOutlineLines(out, outlineLines(*content, options, depth + 1));
        appendPopoverLines(out, *shown, options, depth + 1);
    }
}

void appendSheetLines(std::vector<OutlineLine>& out, const AppWindow& window, const Alert& sheet,
                      const OutlineOptions& options) {
    out.push_back(outlineContainerLine(OutlineRole::sheet, 0));
    // Adds a line one level below the sheet. Empty texts add nothing, and as these lines have no
    // view, the caller has to say whether they are focused.
    auto textLine = [&](const std::string& text, OutlineRole kind, bool focused) {
        if (text.empty()) return;
        OutlineItem item;
        item.kind = kind;
        item.title = text;
        out.push_back({1, formatOutlineItem(item, false), nullptr, focused});
    };
    textLine(sheet.messageText, OutlineRole::text, false);
    textLine(sheet.informativeText, OutlineRole::text, false);
    if (sheet.accessoryView) appendOutlineLines(out, outlineLines(*sheet.accessoryView, options, 1));
    // The button a waiting sheet's Return takes is the focused line.
    const auto selected = window.sheetSelection();
    // The selection is an index into the buttons; without one no button is marked.
    for (std::size_t i = 0; i < sheet.buttons().size(); ++i)
        textLine(sheet.buttons()[i], OutlineRole::button,
                 selected && static_cast<std::size_t>(*selected) == i);
}

} // namespace

std::vector<OutlineLine> windowOutlineLines(const AppWindow& window, const OutlineOptions& options) {
    std::vector<OutlineLine> out{{0, outlineWindowLine(window), nullptr, false}};
    for (const auto& accessory : window.titlebarAccessoryViewControllers())
        if (const auto& view = accessory->view()) appendOutlineLines(out, outlineLines(*view, options));
    if (auto content = window.contentView()) appendOutlineLines(out, outlineLines(*content, options));
    // Popovers start at depth 0, level with the content rather than under the view they are shown
    // from.
    appendPopoverLines(out, window, options, 0);
    if (const auto& sheet = window.attachedSheet()) appendSheetLines(out, window, *sheet, options);
    return out;
}

std::string windowOutline(const AppWindow& window, const OutlineOptions& options) {
    return formatOutline(windowOutlineLines(window, options), options);
}

} // namespace platform::ui
