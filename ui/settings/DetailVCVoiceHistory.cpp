#include "ui/settings/DetailVC.hpp"

#include "platform/ui/View.hpp"

namespace quorvel {

namespace ui = platform::ui;

// Stub until the history card is built.
std::shared_ptr<ui::View> DetailVC::voiceHistoryCard() { return std::make_shared<ui::View>(); }

} // namespace quorvel
