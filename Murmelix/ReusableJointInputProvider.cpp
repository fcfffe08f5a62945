/*
 * Hands two arrays to the joint model by input name, holding shared pointers so that the caller
 * can refill the same arrays between runs.
 */
#include "Murmelix/ReusableJointInputProvider.hpp"

#include <utility>

namespace murmelix {

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<platform::ml::MultiArray> encoderStep_,
                                                       std::shared_ptr<platform::ml::MultiArray> decoderStep_)
    : encoderStep(std::move(encoderStep_)), decoderStep(std::move(decoderStep_)) {}

// Has to list the same names that featureValue() answers to, or a listed input would come back
// without a value.
std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<platform::ml::FeatureValue>
ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return platform::ml::FeatureValue::fromMultiArray(encoderStep);
    if (name == "decoder_step") return platform::ml::FeatureValue::fromMultiArray(decoderStep);
    return std::nullopt;
}

} // namespace murmelix
