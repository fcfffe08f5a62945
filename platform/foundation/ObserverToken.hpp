#pragma once
// What an observer registration hands back, for headers that keep one without the centre itself.

#include <cstdint>

namespace platform::foundation {

using ObserverToken = std::uint64_t;

} // namespace platform::foundation
