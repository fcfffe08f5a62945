#pragma once
// The top-down container of every scrolling page and of the sidebar: the toolkit's flipped view.

#include "platform/ui/FlippedView.hpp"

namespace quorvel {

using FlippedView = platform::ui::FlippedView;

} // namespace quorvel
