#pragma once
// A set of named feature values: a model's inputs, or a prediction's outputs.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/FeatureValue.hpp"

namespace platform::ml {

class FeatureProvider {
  public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // None when the provider has no feature of that name.
    virtual std::optional<FeatureValue> featureValue(const std::string& name) const = 0;
    // The named feature's array; null when there is none or it holds a value of another type.
    std::shared_ptr<MultiArray> multiArray(const std::string& name) const {
        const std::optional<FeatureValue> value = featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    }
};

class DictionaryFeatureProvider : public FeatureProvider {
  public:
    DictionaryFeatureProvider() = default;
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> dictionary)
        : dictionary_(std::move(dictionary)) {}

    std::set<std::string> featureNames() const override;
    std::optional<FeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, FeatureValue>& dictionary() const { return dictionary_; }
    // For a provider kept and refilled in place (Model::prediction into a caller's provider).
    std::map<std::string, FeatureValue>& mutableDictionary() { return dictionary_; }

  private:
    std::map<std::string, FeatureValue> dictionary_;
};

} // namespace platform::ml
