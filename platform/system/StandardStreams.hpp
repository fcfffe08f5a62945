#pragma once
// The process's standard output and error as file handles: each write hands over all its bytes in
// one call and reports a failure instead of dropping it. Tests replace a writer (one that fails, or
// one that records).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

// Why a write failed, as the system describes it ("No space left on device").
struct WriteError {
    std::string description;
};

using StreamWriter = std::function<std::optional<WriteError>(std::string_view bytes)>;

std::optional<WriteError> writeStandardError(std::string_view bytes);
std::optional<WriteError> writeStandardOutput(std::string_view bytes);

// An empty function restores the process's own descriptor.
void setStandardErrorWriter(StreamWriter writer);
void setStandardOutputWriter(StreamWriter writer);

} // namespace platform::system
