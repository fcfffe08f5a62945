#pragma once
// Strict reading and writing of the fields of the package's keyed JSON records. A field of the
// wrong type fails the read, naming the key, instead of being converted (nlohmann turns true into
// 1.0 and 2.7 into 2 on its own); a number JSON cannot hold fails the write instead of coming out
// as null.

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace platform::foundation {
class DomainError;
}

namespace murmelix::JsonCoding {

// The reason of a nlohmann error without its "[json.exception.parse_error.101] " tag, which says
// nothing to a reader.
std::string jsonErrorReason(const std::exception& error);
// "“PATH”", the file as given.
std::string quotedStoreFile(const std::filesystem::path& path);
// The error the system's JSON reader gives for a store file it cannot take (Cocoa 3840): "The data
// of the file “PATH” couldn’t be read because it isn’t valid JSON: " + the reason.
platform::foundation::DomainError corruptJsonFile(const std::filesystem::path& path,
                                                  const std::string& reason);

// A float written through its shortest text, so 12.34 stays 12.34 in the file rather than the
// nearest double of the float.
inline double shortestDouble(float value) { return std::stod(fmt::format("{}", value)); }

template <class Json> const Json& requiredField(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(
            302, fmt::format("type must be object, but is {}", object.type_name()), &object);
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw nlohmann::json::out_of_range::create(403, fmt::format("key '{}' not found", key), &object);
    }
    return *found;
}

template <class Json> [[noreturn]] void wrongType(const Json& value, const char* key, const char* expected) {
    throw nlohmann::json::type_error::create(
        302, fmt::format("'{}' must be {}, but is {}", key, expected, value.type_name()), &value);
}

template <class Json> double readDouble(const Json& value, const char* key) {
    if (!value.is_number()) wrongType(value, key, "a number");
    return value.template get<double>();
}

template <class Json> float readFloat(const Json& value, const char* key) {
    const double number = readDouble(value, key);
    if (std::abs(number) > std::numeric_limits<float>::max()) {
        throw nlohmann::json::out_of_range::create(
            406, fmt::format("'{}' does not fit in a 32-bit float: {}", key, number), &value);
    }
    return static_cast<float>(number);
}

template <class Json> std::int64_t readInt64(const Json& value, const char* key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.template get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        throw nlohmann::json::out_of_range::create(
            406, fmt::format("'{}' does not fit in a 64-bit integer: {}", key, number), &value);
    }
    wrongType(value, key, "an integer");
}

template <class Json> std::string readString(const Json& value, const char* key) {
    if (!value.is_string()) wrongType(value, key, "a string");
    return value.template get<std::string>();
}

// A required member of an object, read strictly.
template <class Json> double requiredDouble(const Json& object, const char* key) {
    return readDouble(requiredField(object, key), key);
}
template <class Json> float requiredFloat(const Json& object, const char* key) {
    return readFloat(requiredField(object, key), key);
}
template <class Json> std::int64_t requiredInt64(const Json& object, const char* key) {
    return readInt64(requiredField(object, key), key);
}
template <class Json> std::string requiredString(const Json& object, const char* key) {
    return readString(requiredField(object, key), key);
}

template <class Json> void writeDouble(Json& object, const char* key, double value) {
    if (!std::isfinite(value)) {
        throw nlohmann::json::out_of_range::create(
            406, fmt::format("'{}' is not a finite number and cannot be written: {}", key, value), &object);
    }
    object[key] = value;
}

template <class Json> void writeFloat(Json& object, const char* key, float value) {
    if (!std::isfinite(value)) writeDouble(object, key, static_cast<double>(value));
    object[key] = shortestDouble(value);
}

} // namespace murmelix::JsonCoding
