#pragma once
// The system turns two quick spaces after a word into ". ". When the engine retypes a converted word
// with what followed it, the tail must show that period, as if the word had been typed right.

#include <optional>
#include <string>

namespace quorvel::DoubleSpacePeriodRule {

// The tail to retype after `word`: its two leading spaces become ". " when the system setting is on,
// the word ends in a letter or number and the two spaces came within `maximumGap` seconds (inclusive).
// `doubleSpaceGap` is absent when no interval was measured.
std::string rewrittenTail(const std::string& tail, const std::string& word, bool systemEnabled,
                          std::optional<double> doubleSpaceGap, double maximumGap);

} // namespace quorvel::DoubleSpacePeriodRule
