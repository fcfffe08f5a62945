#include "platform/sim/SimFoundationBackend.hpp"

#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"

namespace platform::sim {

namespace {

// The knob for a replaced binary sits with the machine's other start-up failures, in its audio.
class SimFoundationBackend final : public foundation::Backend {
  public:
    bool executableMissing() override { return Desktop::current().audio().executableMissing(); }
    // The simulated machine has one volume, the home volume.
    std::optional<std::int64_t> volumeFreeBytes(const std::filesystem::path&) override {
        return Desktop::current().freeDiskBytes();
    }
};

} // namespace

foundation::Backend& foundationBackend() {
    static SimFoundationBackend backend;
    return backend;
}

} // namespace platform::sim
