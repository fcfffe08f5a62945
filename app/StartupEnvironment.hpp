#pragma once
// The environment switches the start-up reads, read afresh at every call.

#include <optional>
#include <string>

#include "platform/foundation/ProcessInfo.hpp"

namespace quorvel::StartupEnvironment {

inline std::optional<std::string> value(const std::string& name) {
    return platform::foundation::ProcessInfo::environment(name);
}

// The switch holds exactly this value ("1" unless said otherwise).
inline bool is(const std::string& name, const char* expected = "1") {
    auto v = value(name);
    return v && *v == expected;
}

} // namespace quorvel::StartupEnvironment
