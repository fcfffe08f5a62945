// The translate page: the shortcut, its cue and the system's language pack.

#include "ui/settings/DetailVC.hpp"

#include "platform/ui/StackView.hpp"

namespace quorvel {

std::shared_ptr<platform::ui::StackView> DetailVC::buildTranslate() { return nullptr; }

} // namespace quorvel
