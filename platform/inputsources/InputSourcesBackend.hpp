#pragma once
// What the input-source functions ask of the machine; the simulated machine implements it.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/inputsources/InputSources.hpp"

namespace platform::inputsources {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::optional<std::vector<InputSourceRef>> list(const Filter* filter,
                                                            bool includeAllInstalled) = 0;
    virtual InputSourceRef current() = 0;
    virtual InputSourceRef currentASCIICapableLayout() = 0;
    // 0 when accepted; -50 for a source that is not enabled or cannot be selected.
    virtual int select(const InputSourceRef& source) = 0;
    virtual std::uint32_t keyboardType() = 0;
    virtual bool layoutTypeFunctionAvailable() = 0;
    // The Globe key's live action (0 to 3), system-wide.
    virtual void setLiveGlobeAction(int fnUsageType) = 0;
    // Whether the system has the function that applies the Globe key's action at once.
    virtual bool liveGlobeFunctionPresent() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the input sources backend"); }

} // namespace platform::inputsources
