#include "Murmelix/PocketTtsPrecision.hpp"

// The precision is a plain enumeration; the voice's files for each live in ModelNames::PocketTTS.
namespace murmelix {} // namespace murmelix
