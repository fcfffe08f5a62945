#include "app/AppDelegate.hpp"

namespace quorvel {

bool AppDelegate::acquireSingleInstanceLock() { return false; }

void AppDelegate::actAsSecondInstance() {}

void AppDelegate::secondCopyAskedForSettings() {}

void AppDelegate::observeSecondCopies() {}

} // namespace quorvel
