/*
 * Gives the abstract diarizer interface its single out-of-line virtual destructor.
 */
#include "Murmelix/Diarizer.hpp"

namespace murmelix {

Diarizer::~Diarizer() = default;

} // namespace murmelix
