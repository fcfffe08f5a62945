#pragma once
// The errors of the aligned-array utilities. The three kinds carry no value; the plain cases have the
// system's generic text, a refused copy says what was wrong with its arrays.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix::ANEMemoryUtils {

enum class ANEMemoryErrorKind { allocationFailed, invalidShape, unsupportedDataType };

class ANEMemoryError : public KindedError<ANEMemoryErrorKind> {
  public:
    static ANEMemoryError allocationFailed();
    static ANEMemoryError invalidShape();
    static ANEMemoryError unsupportedDataType();
    // The same kinds with the reason a copy was refused.
    static ANEMemoryError invalidShape(const std::string& reason);
    static ANEMemoryError unsupportedDataType(const std::string& reason);

  private:
    ANEMemoryError(ANEMemoryErrorKind kind, const std::string& description);
};

} // namespace murmelix::ANEMemoryUtils
