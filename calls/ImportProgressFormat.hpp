#pragma once
// The clock text and the remaining-time estimate shown while long audio is transcribed.

#include <optional>
#include <string>

namespace quorvel::ImportProgressFormat {

// "0:07", "59:59", "1:00:00": whole seconds, halves away from zero, never below 0:00.
std::string clock(double seconds);
// Wall-clock seconds still needed, or none until 5 s of unfinished audio are processed.
std::optional<double> remaining(double processed, double total, double elapsed);

} // namespace quorvel::ImportProgressFormat
