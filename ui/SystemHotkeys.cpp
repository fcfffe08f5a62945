#include "ui/SystemHotkeys.hpp"

namespace quorvel::SystemHotkeys {

std::optional<std::string> takenBy(std::int64_t, std::uint64_t) { return std::nullopt; }
std::optional<std::string> knownName(int) { return std::nullopt; }
int parsedId(std::string_view) { return -1; }

} // namespace quorvel::SystemHotkeys
