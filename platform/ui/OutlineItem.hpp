#pragma once
// What the outline printer (Outline.hpp) shows of a view: its role (the kind of line it prints, a
// container that indents its content, or nothing of its own) and the line itself. Views declare
// them: the toolkit's controls and labels by their class, higher layers by setting a role on a view
// or overriding View::outlineItem.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class View;

enum class OutlineRole {
    // The view's class decides (a label prints a text line, a switch a switch line); a plain view
    // prints nothing of its own and its subviews at its level.
    automatic,
    // Nothing of its own; the subviews at the view's level.
    group,
    // Nothing of the view or its subviews.
    omitted,
    // Containers: a line of their own, their subviews indented by two spaces below it.
    sidebar,
    page,
    card,
    popover,
    sheet,
    // One line for the view and nothing of its subviews; titled by the view's accessibility label,
    // else the text of the first label shown inside it.
    text,
    button,
    link,
    switchControl,
    check,
    popUp,
    segmented,
    slider,
    field,
    chip,
    image,
    shortcut,
    row,
    help,
    progress,
    // A cover over the window's content (the first-run intro): prints "[intro]" alone.
    intro,
};

// The word the outline prints for the role ("switch" for switchControl, "popup" for popUp);
// empty for automatic, group and omitted.
std::string_view rawValue(OutlineRole role);
std::optional<OutlineRole> outlineRoleFromRaw(std::string_view raw);
bool isOutlineContainer(OutlineRole role);

// One line: `KIND "TITLE" [= VALUE | on | off] [disabled] [dimmed] [selected] [#ID]`. The printer
// adds [dimmed] itself from the alphas on the way down to the view, and for an item that asks. The
// subviews of a view whose item is a container follow it, indented; those of any other item are
// not printed.
struct OutlineItem {
    OutlineRole kind = OutlineRole::text;
    // Printed in quotes; none prints no title (a container, a help line).
    std::optional<std::string> title;
    // "= VALUE"; ignored when `on` holds.
    std::optional<std::string> value;
    // "on" or "off".
    std::optional<bool> on;
    bool disabled = false;
    bool selected = false;
    std::string identifier;
    // Lines below this one, indented by two more spaces (a setting row's subtitle and help line).
    std::vector<OutlineItem> details;
    // The view the line stands for, for the focus mark; the printer fills it in for the view it
    // asked. A detail names the view it stands for (a row's help button) when it has one.
    const View* view = nullptr;
    // Printed [dimmed] whatever the alphas: a view drawn in dimmed colours rather than faded.
    bool dimmed = false;
    // Lines after this one at its depth, for the same view (the further lines of a text view).
    std::vector<OutlineItem> followers;
};

} // namespace platform::ui
