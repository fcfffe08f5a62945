/*
 * Reads typed values out of a parsed JSON record and turns a process identity into one. The typed
 * readers get the value through field() and check its JSON type before converting, so the
 * library's silent conversions between number kinds don't come into play. Nothing is stored
 * between calls.
 */
#include "hardware/guard/records/GuardRecordFields.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/text/Text.hpp"

namespace quorvel::GuardRecordFields {

const nlohmann::json& field(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) throw std::invalid_argument("record is not an object");
    return record.at(key);
}

std::int64_t signedInteger(const nlohmann::json& record, const char* key) {
    const auto& v = field(record, key);
    if (!v.is_number_integer()) throw std::invalid_argument(key);
    // The JSON parser stores non-negative integers as unsigned, so both kinds get here.
    // 9223372036854775807 still fits; one more throws out_of_range instead of wrapping to a
    // negative number.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) throw std::out_of_range(key);
        return std::int64_t(u);
    }
    return v.get<std::int64_t>();
}

std::uint64_t unsignedInteger(const nlohmann::json& record, const char* key, std::uint64_t limit) {
    const auto& v = field(record, key);
    // A parsed -1 is held as a signed integer, so it fails here by type, before the inclusive
    // limit is looked at.
    if (!v.is_number_unsigned()) throw std::invalid_argument(key);
    const auto u = v.get<std::uint64_t>();
    if (u > limit) throw std::out_of_range(key);
    return u;
}

double number(const nlohmann::json& record, const char* key) {
    const auto& v = field(record, key);
    if (!v.is_number()) throw std::invalid_argument(key);
    return v.get<double>();
}

std::string string(const nlohmann::json& record, const char* key) {
    const auto& v = field(record, key);
    if (!v.is_string()) throw std::invalid_argument(key);
    return v.get<std::string>();
}

nlohmann::ordered_json processJSON(const ResourceGuardProcessIdentity& process) {
    // ordered_json keeps insertion order; plain json would sort startMicroseconds before
    // startSeconds.
    nlohmann::ordered_json j;
    j["pid"] = process.pid;
    j["startSeconds"] = process.startSeconds;
    j["startMicroseconds"] = process.startMicroseconds;
    return j;
}

bool isBlank(std::string_view text) { return platform::text::trimmedWhitespaceAndNewlines(text).empty(); }

bool isValidProcess(const ResourceGuardProcessIdentity& process) {
    return process.pid >= 2 && process.startSeconds != 0 && process.startMicroseconds < 1'000'000;
}

} // namespace quorvel::GuardRecordFields
