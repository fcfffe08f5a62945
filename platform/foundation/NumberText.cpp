#include "platform/foundation/NumberText.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace platform::foundation {

std::string describe(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    std::string text(buf, end);
    // The shortest form drops the fraction of whole numbers; the system keeps ".0" unless it
    // switched to an exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

} // namespace platform::foundation
