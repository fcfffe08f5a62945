// The exceptions page (words and applications left alone) and the ambiguous-pairs page it opens.

#include "ui/settings/DetailVC.hpp"

#include "platform/ui/StackView.hpp"

namespace quorvel {

std::shared_ptr<platform::ui::StackView> DetailVC::buildExceptions() { return nullptr; }

std::shared_ptr<platform::ui::StackView> DetailVC::buildAmbiguous() { return nullptr; }

void DetailVC::addIgnoredFromInput() {}

} // namespace quorvel
