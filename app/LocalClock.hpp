#pragma once
// Times of day as the user reads them, in the local time zone.

#include <string>

namespace quorvel::LocalClock {

// "HH:mm" of a wall-clock time (seconds since 1970) in the local time zone.
std::string hourMinute(double secondsSince1970);

} // namespace quorvel::LocalClock
