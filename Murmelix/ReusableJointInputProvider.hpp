#pragma once
// The joint network's two inputs, made once per decoding call and refilled in place before every
// run: "encoder_step" float32 [1, H, 1] and "decoder_step" float32 [1, 640, 1].

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class ReusableJointInputProvider : public platform::ml::FeatureProvider {
  public:
    ReusableJointInputProvider(std::shared_ptr<platform::ml::MultiArray> encoderStep,
                               std::shared_ptr<platform::ml::MultiArray> decoderStep);

    // {"encoder_step", "decoder_step"}
    std::set<std::string> featureNames() const override;
    // The step wrapped as a value, none for any other name. Allocates nothing.
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    const std::shared_ptr<platform::ml::MultiArray> encoderStep;
    const std::shared_ptr<platform::ml::MultiArray> decoderStep;
};

} // namespace murmelix
