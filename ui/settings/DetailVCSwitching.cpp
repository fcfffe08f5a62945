// The switching page: how and when words are fixed, the layout key, the instant switch, Caps Lock
// and Globe, the cues and the light.

#include "ui/settings/DetailVC.hpp"

#include "platform/ui/StackView.hpp"

namespace quorvel {

std::shared_ptr<platform::ui::StackView> DetailVC::buildSwitching() { return nullptr; }

} // namespace quorvel
