/*
 * Works out which kind of value a feature holds from the variant itself, with no separate tag to
 * keep in step, and gives a neutral fallback when a getter asks for another kind.
 */
#include "platform/ml/FeatureValue.hpp"

#include "platform/ml/ModelError.hpp"

namespace platform::ml {

std::string_view name(FeatureType type) {
    switch (type) {
    case FeatureType::int64: return "int64";
    case FeatureType::double_: return "double";
    case FeatureType::string: return "string";
    case FeatureType::multiArray: return "multiArray";
    }
    return "unknown";
}

// Refusing null here is what lets checkInputs in Model.cpp dereference the array of a multi-array
// value without testing it.
FeatureValue FeatureValue::fromMultiArray(std::shared_ptr<MultiArray> array) {
    if (!array)
        throw ModelError(ModelErrorKind::invalidArray, "a feature value needs a multi-array, not none");
    return FeatureValue(Storage(std::in_place_type<std::shared_ptr<MultiArray>>, std::move(array)));
}

FeatureType FeatureValue::type() const {
    switch (value_.index()) {
    // The index follows the order of the alternatives in Storage, not the raw values of
    // FeatureType: an int64 has index 2 but raw value 1.
    case 0: return FeatureType::multiArray;
    case 1: return FeatureType::double_;
    case 2: return FeatureType::int64;
    default: return FeatureType::string;
    }
}

const std::shared_ptr<MultiArray>& FeatureValue::multiArrayValue() const {
    // The getter returns a reference, so the fallback must outlive the call.
    static const std::shared_ptr<MultiArray> none;
    const auto* array = std::get_if<std::shared_ptr<MultiArray>>(&value_);
    return array ? *array : none;
}

double FeatureValue::doubleValue() const {
    const auto* value = std::get_if<double>(&value_);
    return value ? *value : 0.0;
}

std::int64_t FeatureValue::int64Value() const {
    const auto* value = std::get_if<std::int64_t>(&value_);
    return value ? *value : 0;
}

const std::string& FeatureValue::stringValue() const {
    static const std::string none;
    const auto* value = std::get_if<std::string>(&value_);
    return value ? *value : none;
}

} // namespace platform::ml
