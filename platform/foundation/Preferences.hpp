#pragma once
// The per-key preference calls on a named domain of the current user, any host: what the
// application and the guard helper use for a domain both of them write ("com.apple.HIToolbox").
// They work on UserDefaults::domain(name), so this process sees one state of the domain whichever
// way it reads or writes it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/UserDefaults.hpp"

namespace platform::foundation::Preferences {

// The domain's stored value (registered defaults are not part of a domain), as last synchronized.
std::optional<Value> copyValue(std::string_view key, const std::string& domain);

// Sets the value, or removes the key with none. The change waits for the domain's next save:
// synchronize, or any save of the domain made for another reason.
void setValue(std::string_view key, std::optional<Value> value, const std::string& domain);

// Writes this process's changes to the domain into its file under the domain's lock, then takes
// what other processes wrote for the rest. False when the file could not be locked, read or
// written; the changes then stay for the next save.
bool synchronize(const std::string& domain);

} // namespace platform::foundation::Preferences
