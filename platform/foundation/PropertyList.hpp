#pragma once
// Property lists (the XML form): what a bundle's Info.plist says about it.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::foundation::PropertyList {

// The top-level dictionary as JSON (strings, integers, reals, booleans, dates as strings, arrays and
// dictionaries); none when the file is missing or is no XML property list.
std::optional<nlohmann::json> read(const std::filesystem::path& path);
std::optional<nlohmann::json> parse(const std::string& xml);

} // namespace platform::foundation::PropertyList
