#include "Murmelix/SortformerConfig.hpp"

// A plain record; its defaults per model variant are ModelNames::Sortformer::defaultConfiguration.
namespace murmelix {} // namespace murmelix
