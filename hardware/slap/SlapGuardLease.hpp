#pragma once
// The accelerometer as the guard helper lends it to the direct HID path; the wiring hands the
// guard client's lease to the sample source.

#include <functional>

namespace quorvel {

// The guard helper's lease on the accelerometer: three blocking exchanges, each a yes or no.
struct SlapGuardLease {
    std::function<bool()> acquire;
    std::function<bool()> confirmGrowth;
    std::function<bool()> release;
};

} // namespace quorvel
