#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::configureSlapGesture() {}

void AppDelegate::reconcileSlapGesture() {}

void AppDelegate::performSlapAction(const SlapEvent&) {}

void AppDelegate::slapAvailabilityChanged(SlapDetectorAvailability) {}

} // namespace quorvel
