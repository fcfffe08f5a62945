#include "app/AppDelegate.hpp"

namespace quorvel {

void AppDelegate::applicationDidFinishLaunching() {}

} // namespace quorvel
