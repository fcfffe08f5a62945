#include "platform/ui/SpellChecker.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::ui::SpellChecker {

bool isAutomaticPeriodSubstitutionEnabled() { return sim::Desktop::current().automaticPeriodSubstitution(); }

} // namespace platform::ui::SpellChecker
