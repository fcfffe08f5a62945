#pragma once
// The system spell checker's text substitutions, as far as the program reads them.

namespace platform::ui::SpellChecker {

// Two quick spaces after a word become a full stop and a space.
bool isAutomaticPeriodSubstitutionEnabled();

inline constexpr const char* didChangeAutomaticPeriodSubstitutionNotification =
    "NSSpellCheckerDidChangeAutomaticPeriodSubstitutionNotification";

} // namespace platform::ui::SpellChecker
