#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::readDeveloperSwitches() {}

} // namespace quorvel
