#pragma once
// Byte counts as the system's byte-count formatter writes them with only kilobytes and megabytes
// allowed, in the file style (1000 bytes to the kilobyte): whole kilobytes below a megabyte, else
// megabytes with at most one decimal; number and unit as the locale writes them ("999 kB",
// "1,234.6 MB", "1,6 МБ").

#include <cstdint>
#include <string>

namespace platform::foundation::ByteCountFormatter {

// The locale is a language tag ("ru-RU"); empty means the user's, the first preferred language.
std::string kilobytesOrMegabytes(std::uint64_t bytes, const std::string& locale = {});

} // namespace platform::foundation::ByteCountFormatter
