/*
 * Copies text byte by byte and replaces control characters with visible escapes, recognising the
 * multi-byte ones by their UTF-8 form. The caller's tables decide which controls stay, which get a
 * short name and which printable characters gain a backslash.
 */
#include "platform/text/Escape.hpp"

namespace platform::text {

namespace {

constexpr const char* hexDigits = "0123456789abcdef";

void hex(std::string& out, const char* prefix, unsigned value, int digits) {
    out += prefix;
    // Takes four bits at a time from the top: 0x2028 with 4 digits shifts by 12, 8, 4 and 0 and
    // gives 2028.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 15];
}

} // namespace

std::string escapedControls(std::string_view text, const ControlEscapes& how) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, since bytes from 0x80 up could be negative as char and pass for controls
    // below 0x20.
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = bytes[i];
        if (c < 0x20 || c == 0x7f) {
            // Checked before the names, so a character in both tables is kept as it is.
            if (how.kept.find(static_cast<char>(c)) != std::string_view::npos) {
                out += static_cast<char>(c);
                continue;
            }
            // Steps by pairs, so a letter is not mistaken for a control character. With "\nn\tt" a
            // tab matches at 2 and takes the letter at 3.
            std::size_t at = 0;
            while (at + 1 < how.named.size() && how.named[at] != static_cast<char>(c)) at += 2;
            if (at + 1 < how.named.size()) {
                out += '\\';
                out += how.named[at + 1];
            } else {
                hex(out, "\\x", c, 2);
            }
        } else if (c == 0xc2 && i + 1 < text.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9f) {
            hex(out, "\\u", bytes[++i], 4);
        } else if (c == 0xe2 && i + 2 < text.size() && bytes[i + 1] == 0x80 &&
                   (bytes[i + 2] == 0xa8 || bytes[i + 2] == 0xa9)) {
            hex(out, "\\u", bytes[i + 2] == 0xa8 ? 0x2028 : 0x2029, 4);
            i += 2;
        } else {
            if (how.quoted.find(static_cast<char>(c)) != std::string_view::npos) out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace platform::text
