/*
 * Builds the error by pairing its single kind with a fixed message; nothing else can construct
 * one.
 */
#include "Murmelix/StreamingNemotronError.hpp"

namespace murmelix {

StreamingNemotronError StreamingNemotronError::unavailable() {
    return StreamingNemotronError(StreamingNemotronErrorKind::unavailable,
                                  "Nemotron streaming is not available: no Nemotron engine is installed");
}

} // namespace murmelix
