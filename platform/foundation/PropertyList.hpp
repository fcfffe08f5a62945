#pragma once
// Property lists (the XML form): what a bundle's Info.plist says about it.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform::foundation::PropertyList {

// Larger files are refused.
inline constexpr std::size_t maxFileBytes = 1u << 20;

// The top-level dictionary as JSON (strings, integers, reals, booleans, dates as strings, arrays and
// dictionaries); none when the file is missing or is no XML property list.
std::optional<nlohmann::json> read(const std::filesystem::path& path);
// Regular files only (a folder, FIFO or device gives none); nesting is limited like other outside JSON.
std::optional<nlohmann::json> parse(const std::string& xml);

} // namespace platform::foundation::PropertyList
