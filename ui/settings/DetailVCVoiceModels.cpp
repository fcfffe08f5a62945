#include "ui/settings/DetailVC.hpp"

#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

namespace ui = platform::ui;

// Stubs until the models group is built.
std::vector<std::shared_ptr<ui::View>> DetailVC::voiceModelsGroup() { return {}; }
std::shared_ptr<ui::PopUpButton> DetailVC::voiceLangPopup() { return std::make_shared<ui::PopUpButton>(); }

} // namespace quorvel
