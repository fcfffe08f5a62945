#pragma once
// What the foundation area asks of the machine; the simulated machine implements it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/context/ProcessContext.hpp"

namespace platform::foundation {

class Backend {
  public:
    virtual ~Backend() = default;
    // The running binary was replaced or removed on disk since it started.
    virtual bool executableMissing() = 0;
    // Free bytes of the volume holding the path; none when its attributes cannot be read.
    virtual std::optional<std::int64_t> volumeFreeBytes(const std::filesystem::path& path) = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the foundation backend"); }

} // namespace platform::foundation
