#pragma once
// What the foundation area asks of the machine; the simulated machine implements it.

#include "platform/context/ProcessContext.hpp"

namespace platform::foundation {

class Backend {
  public:
    virtual ~Backend() = default;
    // The running binary was replaced or removed on disk since it started.
    virtual bool executableMissing() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the foundation backend"); }

} // namespace platform::foundation
