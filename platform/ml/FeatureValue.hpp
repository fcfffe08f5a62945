#pragma once
// A value a model takes or gives: a multi-array, a double, a 64-bit integer or a text. An immutable
// value; copying one copies the array's handle, never its elements, so an array passed on from one
// provider to the next is the same array.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/ml/MultiArray.hpp"

namespace platform::ml {

// The system's raw values of the kinds we use.
enum class FeatureType : int {
    int64 = 1,
    double_ = 2,
    string = 3,
    multiArray = 5,
};
std::string_view name(FeatureType type); // "int64", "double", "string", "multiArray"

class FeatureValue {
  public:
    // A null array is refused with ModelError (invalidArray).
    static FeatureValue fromMultiArray(std::shared_ptr<MultiArray> array);
    static FeatureValue fromDouble(double value) {
        return FeatureValue(Storage(std::in_place_type<double>, value));
    }
    static FeatureValue fromInt64(std::int64_t value) {
        return FeatureValue(Storage(std::in_place_type<std::int64_t>, value));
    }
    static FeatureValue fromString(std::string value) {
        return FeatureValue(Storage(std::in_place_type<std::string>, std::move(value)));
    }

    FeatureType type() const;
    // The value, or null / 0 / "" when the value is of another type.
    const std::shared_ptr<MultiArray>& multiArrayValue() const;
    double doubleValue() const;
    std::int64_t int64Value() const;
    const std::string& stringValue() const;

  private:
    using Storage = std::variant<std::shared_ptr<MultiArray>, double, std::int64_t, std::string>;
    explicit FeatureValue(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

} // namespace platform::ml
