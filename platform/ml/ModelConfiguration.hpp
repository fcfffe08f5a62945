#pragma once
// How a model is to run. Like the system's object a configuration is a reference type: it is held
// through std::shared_ptr<ModelConfiguration>, and a model keeps the very object it was opened with.
// Its settings may be read and written from any thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::ml {

// The system's raw values; any other raw value is kept as it is (static_cast<ComputeUnits>(7)).
enum class ComputeUnits : int {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};
constexpr int rawValue(ComputeUnits units) { return static_cast<int>(units); }
constexpr ComputeUnits computeUnitsFromRaw(int raw) { return static_cast<ComputeUnits>(raw); }
// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; none for another raw value.
std::optional<std::string_view> name(ComputeUnits units);

class ModelConfiguration {
  public:
    // The system's defaults: all compute units, no low-precision accumulation.
    ModelConfiguration() = default;
    static std::shared_ptr<ModelConfiguration> make() { return std::make_shared<ModelConfiguration>(); }

    ModelConfiguration(const ModelConfiguration&) = delete;
    ModelConfiguration& operator=(const ModelConfiguration&) = delete;
    // A new object with the same settings.
    std::shared_ptr<ModelConfiguration> copy() const;

    ComputeUnits computeUnits() const { return computeUnits_.load(); }
    void setComputeUnits(ComputeUnits units) { computeUnits_.store(units); }
    bool allowLowPrecisionAccumulationOnGPU() const { return allowLowPrecisionAccumulationOnGPU_.load(); }
    void setAllowLowPrecisionAccumulationOnGPU(bool allow) {
        allowLowPrecisionAccumulationOnGPU_.store(allow);
    }

  private:
    std::atomic<ComputeUnits> computeUnits_{ComputeUnits::all};
    std::atomic<bool> allowLowPrecisionAccumulationOnGPU_{false};
};

} // namespace platform::ml
