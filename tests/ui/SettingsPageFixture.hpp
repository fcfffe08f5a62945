#pragma once
// What the settings pages' tests share: a page column showing one section, and a view found by its
// identifier anywhere below a root.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.hpp"
#include "platform/ui/View.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {

// A 600-point page column, in a frame tall enough for the page, showing the section.
inline std::shared_ptr<DetailVC> openSettingsPage(SettingsSection section) {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    page->show(section);
    return page;
}

inline platform::ui::View* findView(platform::ui::View& root, const std::string& id) {
    return root.viewWithIdentifier(id);
}

// The first view of that kind, the root first, then each subtree in order.
template <class T> T* firstOf(platform::ui::View& root) {
    if (auto* own = dynamic_cast<T*>(&root)) return own;
    for (const auto& sub : root.subviews())
        if (auto* found = firstOf<T>(*sub)) return found;
    return nullptr;
}

// The first button showing that title.
inline platform::ui::Button* buttonTitled(platform::ui::View& root, const std::string& title) {
    if (auto* button = dynamic_cast<platform::ui::Button*>(&root); button && button->shownTitle() == title)
        return button;
    for (const auto& sub : root.subviews())
        if (auto* found = buttonTitled(*sub, title)) return found;
    return nullptr;
}

// Every view below the root (the root first, then each subtree in order) is visited.
inline void walkViews(const platform::ui::View& root,
                      const std::function<void(const platform::ui::View&)>& visit) {
    visit(root);
    for (const auto& sub : root.subviews()) walkViews(*sub, visit);
}

// The identifiers below the root, in that order.
inline std::vector<std::string> identifiersBelow(const platform::ui::View& root) {
    std::vector<std::string> ids;
    walkViews(root, [&](const platform::ui::View& v) {
        if (!v.identifier().empty()) ids.push_back(v.identifier());
    });
    return ids;
}

} // namespace quorvel::test
