#pragma once
// The system's private function that makes a new Fn-usage value (the Globe key's action: 0 nothing,
// 1 change the input source, 2 emoji and symbols, 3 dictation) take effect at once, without waiting
// for the system to reread the preference. The program looks it up at run time, since not every
// system version has it.

#include <optional>

namespace platform::inputsources {

using FnUsageUpdater = void (*)(int fnUsageType);

// None when the running system doesn't offer the function.
std::optional<FnUsageUpdater> lookUpFnUsageUpdater();

} // namespace platform::inputsources
