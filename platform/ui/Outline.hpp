#pragma once
// The outline of a window: one line for each thing a person notices in it, in the order of the view
// tree (subviews in their order, which the program's pages keep as reading order). `print window`
// in scenarios, the terminal front end and the settings dumps print it.
//
//   window "TITLE" W×H [floating] [alpha A]  the content size in points; above the normal level;
//                                            an alpha below 1
//   KIND "TITLE" [= VALUE | on | off] [disabled] [dimmed] [selected] [#ID]
//
// The kinds are text, button, link, switch, check, popup, segmented, slider, field, chip, image,
// shortcut, row and help; the containers sidebar, page, card, popover and sheet print their own
// line (their kind, and their title and identifier when they have them) and indent their content
// by two spaces. The value part, and each bracketed mark, is printed only when it holds. A line is
// [dimmed] when the product of the alphas from the window down to its view is below 1, or when its
// item says it is drawn dimmed; a hidden view, or one at alpha 0, prints nothing, and neither do
// its subviews. A text with no text and an image without a description print nothing either.
//
// What a view prints (OutlineItem.hpp): its own outlineItem() when it gives one, else its outline
// role, else its class: a label or a non-editable field prints text, an image view with a
// description image, the controls their kinds, and a plain view nothing of its own, its subviews at
// its level. A view whose item is no container prints nothing of its subviews; an item's details
// follow it, indented. Main thread only.

#include <string>
#include <vector>

#include "platform/ui/OutlineItem.hpp"

namespace platform::ui {

class AppWindow;
class View;

struct OutlineOptions {
    // The view with the keyboard focus: its line (or the line of the item holding it, such as its
    // setting row) starts with the focus mark. None marks nothing.
    const View* focused = nullptr;
    std::string focusMark = "> ";
};

struct OutlineLine {
    int depth = 0;
    // The line without indentation or focus mark.
    std::string text;
    // The view the line stands for; for a detail line, the view it names or else its owner's.
    const View* view = nullptr;
    bool focused = false;
};

// What the printer prints for the view itself, as it decides it (the view's own item, its role,
// its class); none when the view prints nothing of its own. The item's view is set to the view.
// Does not look at hidden flags or alphas.
std::optional<OutlineItem> outlineItemOf(const View& view);

// The lines of a view and its subviews, starting at a depth.
std::vector<OutlineLine> outlineLines(const View& root, const OutlineOptions& options = {}, int depth = 0);
// One line as printed: the item's kind, title, value or state and marks, without indentation.
std::string formatOutlineItem(const OutlineItem& item, bool dimmed);
// Lines joined, each indented two spaces a level and ended by a newline, the focused one marked.
std::string formatOutline(const std::vector<OutlineLine>& lines, const OutlineOptions& options = {});

// A view's outline, and a window's: its first line, then its content view's lines.
std::string outline(const View& root, const OutlineOptions& options = {});
std::string outline(const AppWindow& window, const OutlineOptions& options = {});
// The first line of a window's outline: `window "TITLE" W×H`, then ` floating` when its level is
// above the normal one and ` alpha 0.80` (two decimals) when it is translucent.
std::string outlineWindowLine(const AppWindow& window);

// A window as a person sees it, for `print window` and the terminal front end alike: the first line
// (depth 0, no view), the title bar's accessories, the content, each popover shown from the window
// (a `popover` line, its content below it and the popovers shown from it further in), then the
// sheet on it (a `sheet` line; its message and informative text as text lines, its accessory view,
// a button line for each of its buttons).
std::vector<OutlineLine> windowOutlineLines(const AppWindow& window, const OutlineOptions& options = {});
// Those lines formatted.
std::string windowOutline(const AppWindow& window, const OutlineOptions& options = {});

} // namespace platform::ui
