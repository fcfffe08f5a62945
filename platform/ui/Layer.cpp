#include "platform/ui/Layer.hpp"

namespace platform::ui {

namespace {
// Transactions belong to the thread that opens them, as the system's do.
thread_local bool disabled = false;
} // namespace

void ShapeLayer::setFrame(Rect frame) {
    if (!Transaction::actionsDisabled()) ++implicitAnimations_;
    frame_ = frame;
}

void ShapeLayer::setPath(Path path) {
    if (!Transaction::actionsDisabled()) ++implicitAnimations_;
    path_ = std::move(path);
}

Transaction::Transaction(bool disableActions) : previous_(disabled) { disabled = disableActions; }

Transaction::~Transaction() { disabled = previous_; }

bool Transaction::actionsDisabled() { return disabled; }

} // namespace platform::ui
