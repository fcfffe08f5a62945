/*
 * Forwards the calls to the UserDefaults object of the named domain; setValue goes through
 * setPending, which marks the key changed without scheduling a save, unlike UserDefaults::set.
 */
#include "platform/foundation/Preferences.hpp"

#include <utility>

namespace platform::foundation::Preferences {

std::optional<Value> copyValue(std::string_view key, const std::string& domain) {
    return UserDefaults::domain(domain).persistentObject(key);
}

void setValue(std::string_view key, std::optional<Value> value, const std::string& domain) {
    UserDefaults::domain(domain).setPending(key, std::move(value));
}

bool synchronize(const std::string& domain) { return UserDefaults::domain(domain).synchronize(); }

} // namespace platform::foundation::Preferences
