#pragma once
// The Accessibility permission of the process.

namespace platform::accessibility {

bool isProcessTrusted();
// With `prompt`, an untrusted process makes the system show its dialog leading to the Accessibility
// list; the answer is the trust at the moment of the call.
bool isProcessTrustedWithOptions(bool prompt);

} // namespace platform::accessibility
