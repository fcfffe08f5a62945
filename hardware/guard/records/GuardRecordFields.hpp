#pragma once
// What the guard's record files have in common: strict readers of one key, where a missing key,
// another type or a number outside the type's range throws, so that the record counts as
// unreadable; the process identity in the order of its fields; and the checks of its text fields
// and identities.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "hardware/guard/protocol/GuardIdentity.hpp"

namespace quorvel::GuardRecordFields {

const nlohmann::json& field(const nlohmann::json& record, const char* key);
std::int64_t signedInteger(const nlohmann::json& record, const char* key);
std::uint64_t unsignedInteger(const nlohmann::json& record, const char* key,
                              std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
double number(const nlohmann::json& record, const char* key);
std::string string(const nlohmann::json& record, const char* key);

// Keys "pid", "startSeconds", "startMicroseconds", in that order.
nlohmann::ordered_json processJSON(const ResourceGuardProcessIdentity& process);

// Empty once white space and line breaks are trimmed.
bool isBlank(std::string_view text);
// Ids 0 and 1 are never a helper or an application of ours; a start needs its seconds.
bool isValidProcess(const ResourceGuardProcessIdentity& process);

} // namespace quorvel::GuardRecordFields
