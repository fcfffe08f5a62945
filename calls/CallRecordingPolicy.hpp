#pragma once
// The tunable limits of call recording: segment length, silence, stalls and the free space needed
// to start.

#include <cstdint>

#include "calls/AudioImportPolicy.hpp"

namespace quorvel::CallRecordingPolicy {

inline constexpr double segmentSeconds = 120;
inline constexpr double silencePromptSeconds = 300;
inline constexpr double silenceStopSeconds = 420;
// The import's quiet level, so calls and imports agree on what is silence. Copied when compiling:
// nothing is left to initialise at run time, so no thread can see it unset.
inline constexpr float silenceRMS = AudioImportPolicy::silenceRMS;
inline constexpr double silenceWindowSeconds = 30;
inline constexpr double silenceLoudShare = 0.1;
inline constexpr double stallSeconds = 5;
inline constexpr int maxRestarts = 3;
inline constexpr std::int64_t minFreeBytes = 524'288'000;

} // namespace quorvel::CallRecordingPolicy
