#pragma once
// The plain-text summary the feedback form sends, previews and puts into the messenger report:
// which build runs where, what the program may do, what its engines do, how the main features are
// set up and the last lines of the log. Built anew on every call, on the main thread; it never fails,
// every source has a fallback.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::FeedbackDiagnostics {

// The log lines the summary ends with, at most.
inline constexpr std::size_t logLineCount = 300;
inline constexpr const char* logHeader = "--- лог, последние 300 строк (без текста ввода и речи) ---";
inline constexpr const char* logUnavailable = "(лог пуст или недоступен)";

// The whole summary: eleven lines, an empty one, the log's header and its excerpt, joined with line
// feeds; it ends with a line feed only when the log is readable but holds no non-empty line.
std::string build();
// "хоткеи: " and one entry per shortcut slot: "voice=modkey/61/524288 (hold=hold)", a switched-off
// slot as "snippet=выкл(key/-1/0)".
std::string hotkeysLine();

// The bundle's short version string, "?" when it carries none.
std::string shortVersion();
// The log excerpt of a log file's text: the last non-empty lines with the home folder as "~" and
// other users' names taken out; one line "(лог пуст или недоступен)" when the text is not UTF-8.
std::string logExcerpt(std::string_view logText);

} // namespace quorvel::FeedbackDiagnostics
