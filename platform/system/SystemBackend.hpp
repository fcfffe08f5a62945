#pragma once
// What the system area asks of the machine about other processes; the simulated machine
// implements it.

#include <optional>
#include <string>

#include "platform/context/ProcessContext.hpp"

namespace platform::system {

class Backend {
  public:
    virtual ~Backend() = default;
    // Another process's executable path; none when unknown or unreadable.
    virtual std::optional<std::string> executablePath(int pid) = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the system backend"); }

} // namespace platform::system
