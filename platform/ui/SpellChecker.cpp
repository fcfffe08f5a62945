/*
 * Asks the backend for the period substitution setting afresh on each call.
 */
#include "platform/ui/SpellChecker.hpp"

#include "platform/ui/UiBackend.hpp"

namespace platform::ui::SpellChecker {

bool isAutomaticPeriodSubstitutionEnabled() { return backend().automaticPeriodSubstitution(); }

} // namespace platform::ui::SpellChecker
