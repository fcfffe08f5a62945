#pragma once
// Thrown by long work of the speech package that its caller's cancellation token stopped.

#include "Murmelix/Error.hpp"

namespace murmelix {

class CancellationError : public Error {
  public:
    CancellationError() : Error("The operation was cancelled.") {}
};

} // namespace murmelix
