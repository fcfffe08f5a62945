#pragma once
// What the login items ask of the machine; the simulated machine implements it.

#include <optional>
#include <string>

#include "platform/context/ProcessContext.hpp"

namespace platform::login {

class Backend {
  public:
    virtual ~Backend() = default;
    // Why the session refuses the next change of the login items; none when it takes it.
    virtual std::optional<std::string> registrationError() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the login backend"); }

} // namespace platform::login
