/*
 * Judges whether the timed steps after a conversion were slow and words them as one log line.
 */
#include "keyboard/ConversionTailSpans.hpp"

#include <charconv>

namespace quorvel {

namespace {
// One decimal with a point, whatever the locale.
std::string oneDecimal(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}
} // namespace

// One slow step is enough: a total of 9 ms with 6 in the model counts, as does a total of 12 with
// no step above 5. Exactly 10 and 5 do not.
bool ConversionTailSpans::isSlow() const {
    return totalMs > 10 || modelMs > 5 || statsMs > 5 || layoutMs > 5 || callbackMs > 5 || soundMs > 5;
}

std::string ConversionTailSpans::logLine(bool manual) const {
    return std::string("хвост конверсии медленный: путь=") + (manual ? "хоткей" : "авто") +
           "; модель=" + oneDecimal(modelMs) + " мс; статистика=" + oneDecimal(statsMs) +
           " мс; раскладка=" + oneDecimal(layoutMs) + " мс; колбэк=" + oneDecimal(callbackMs) +
           " мс; звук=" + oneDecimal(soundMs) + " мс; итого=" + oneDecimal(totalMs) + " мс";
}

} // namespace quorvel
