#include "Murmelix/Error.hpp"

// The error types are header-only; this keeps the library non-empty until its first component lands.
namespace murmelix {} // namespace murmelix
