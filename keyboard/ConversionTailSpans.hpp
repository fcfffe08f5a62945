#pragma once
// How long each stage of a conversion's tail took, in milliseconds, and the line that reports a slow one.

#include <string>

namespace quorvel {

struct ConversionTailSpans {
    double modelMs = 0;
    double statsMs = 0;
    double layoutMs = 0;
    double callbackMs = 0;
    double soundMs = 0;
    double totalMs = 0;

    // The total over 10 ms, or any stage over 5 ms.
    bool isSlow() const;
    std::string logLine(bool manual) const;

    bool operator==(const ConversionTailSpans&) const = default;
};

} // namespace quorvel
