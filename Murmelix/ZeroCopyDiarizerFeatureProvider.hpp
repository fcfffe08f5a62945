#pragma once
// A model's inputs wrapped by reference: the arrays (or another model's outputs) are handed on as
// they are, never copied into a new provider.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class ZeroCopyDiarizerFeatureProvider : public platform::ml::FeatureProvider {
  public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::ml::FeatureValue> features)
        : features_(std::move(features)) {}

    const std::map<std::string, platform::ml::FeatureValue>& features() const { return features_; }
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    // The additional features plus the source's output `outputName` under `inputName` (it wins over
    // an additional feature of that name); null when the source has no such output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider>
    chain(const platform::ml::FeatureProvider& source, const std::string& outputName,
          const std::string& inputName,
          std::map<std::string, platform::ml::FeatureValue> additionalFeatures = {});

    // One provider per pair of the two lists, position by position, with the features "waveform"
    // and "mask"; the shorter list decides the count.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>
    batchProvider(const std::vector<std::shared_ptr<platform::ml::MultiArray>>& waveforms,
                  const std::vector<std::shared_ptr<platform::ml::MultiArray>>& masks);

  private:
    std::map<std::string, platform::ml::FeatureValue> features_;
};

} // namespace murmelix
