#pragma once
// FFTW's planner and plan destruction are not thread-safe (execution is): every set-up of the
// process takes this one lock around them.

#include <mutex>

namespace platform::dsp::detail {

std::mutex& fftwPlannerMutex();

} // namespace platform::dsp::detail
