/*
 * Constructs the diarizer with its logger named and no models held.
 */
#include "Murmelix/SortformerDiarizer.hpp"

namespace murmelix {

SortformerDiarizer::SortformerDiarizer() : logger_("SortformerDiarizerPipeline") {}

} // namespace murmelix
