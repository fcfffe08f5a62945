#pragma once
// Text made safe to write where a control character would end a line or drive a terminal: log
// values, script lines echoed to the terminal they are played on.

#include <string>
#include <string_view>

namespace platform::text {

// How `escapedControls` writes what it escapes.
struct ControlEscapes {
    // Pairs of a control character and the letter written after a backslash for it instead of
    // \xHH: "\nn\tt" writes a line feed as \n and a tab as \t.
    std::string_view named;
    // Control characters left as they are (on a terminal a tab is only a blank).
    std::string_view kept;
    // Printable characters written with a backslash before them, so that an escape can be told
    // from the same letters in the text ("\\" in a log value, "\\\"" between quotes).
    std::string_view quoted;
};

// The text with its control characters written as escapes: C0 controls and DEL as \xHH, the C1
// controls (U+0080 to U+009F, which some terminals read as escape sequences) and the line and
// paragraph separators (U+2028, U+2029, which break lines in some viewers) as \uHHHH. Everything
// else, ill-formed bytes too, is copied as it is.
std::string escapedControls(std::string_view text, const ControlEscapes& how);

} // namespace platform::text
