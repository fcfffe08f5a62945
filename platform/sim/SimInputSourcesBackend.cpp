/*
 * Passes the input sources facade's calls to the current desktop's input source system, which
 * lists and selects the sources. The Globe key is the exception: its live action and the presence
 * of its live function sit in the desktop's system state. Nothing is kept here, so a change of
 * desktop shows from the next call on.
 */
#include "platform/sim/SimInputSourcesBackend.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::sim {

namespace {

class SimInputSourcesBackend final : public inputsources::Backend {
  public:
    std::optional<std::vector<inputsources::InputSourceRef>> list(const inputsources::Filter* filter,
                                                                  bool includeAllInstalled) override {
        return system().list(filter, includeAllInstalled);
    }
    inputsources::InputSourceRef current() override { return system().current(); }
    inputsources::InputSourceRef currentASCIICapableLayout() override {
        return system().currentASCIICapableLayout();
    }
    int select(const inputsources::InputSourceRef& source) override { return system().select(source); }
    std::uint32_t keyboardType() override { return system().keyboardType(); }
    bool layoutTypeFunctionAvailable() override { return system().layoutTypeFunctionAvailable(); }
    void setLiveGlobeAction(int fnUsageType) override {
        // Sets the one field in place, leaving the rest of the Globe key state alone.
        Desktop::current().systemState().updateGlobeKey(
            [fnUsageType](GlobeKeyState& s) { s.liveAction = fnUsageType; });
    }
    bool liveGlobeFunctionPresent() override {
        return Desktop::current().systemState().globeKey().liveFunctionPresent;
    }

  private:
    // Looked up on each call, as a kept reference would stay with the first desktop.
    static InputSourceSystem& system() { return Desktop::current().inputSources(); }
};

} // namespace

inputsources::Backend& inputSourcesBackend() {
    static SimInputSourcesBackend backend;
    return backend;
}

} // namespace platform::sim
