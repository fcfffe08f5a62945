#pragma once
// Whether the program may type into the focused field while secure keyboard input is on: only into a
// readable field that is not a password field.

#include <functional>
#include <string>

namespace quorvel::SecureInputPolicy {

enum class FieldVerdict { secure, ordinary, unknown };

// `describe` makes the write's description only when a log line needs it.
bool canWrite(const std::function<std::string()>& describe);
FieldVerdict focusedFieldVerdict();

} // namespace quorvel::SecureInputPolicy
