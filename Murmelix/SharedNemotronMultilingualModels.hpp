#pragma once
// One multilingual model set loaded once from a variant folder and adopted by any number of
// multilingual streaming recognisers. A read-only value: copies share the same models, tokenizer and
// configuration objects; only StreamingNemotronMultilingualAsrManager::preloadShared makes one.
// After the preload nothing in it is written, so consumers may predict on its models at once.

#include <memory>

#include "Murmelix/NemotronMultilingualStreamingConfig.hpp"
#include "Murmelix/NemotronMultilingualTokenizer.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

class StreamingNemotronMultilingualAsrManager;

class SharedNemotronMultilingualModels {
  public:
    const std::shared_ptr<platform::ml::Model>& preprocessor() const { return preprocessor_; }
    const std::shared_ptr<platform::ml::Model>& encoder() const { return encoder_; }
    const std::shared_ptr<platform::ml::Model>& decoder() const { return decoder_; }
    const std::shared_ptr<platform::ml::Model>& joint() const { return joint_; }
    const std::shared_ptr<platform::ml::Model>& decoderJoint() const { return decoderJoint_; }
    const std::shared_ptr<platform::ml::Model>& decoderJointArgmax() const { return decoderJointArgmax_; }
    const std::shared_ptr<platform::ml::Model>& decoderJointNoEncProj() const {
        return decoderJointNoEncProj_;
    }
    const std::shared_ptr<platform::ml::Model>& jointNoEncProjBatched() const {
        return jointNoEncProjBatched_;
    }
    // The encoder declares states (looked at only where the system has stateful models), so each
    // consumer makes its own.
    bool encoderIsStateful() const { return encoderIsStateful_; }
    const NemotronMultilingualStreamingConfig& config() const { return *config_; }
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
    // What the set was loaded with (not the batched joint's override).
    const std::shared_ptr<platform::ml::ModelConfiguration>& mlConfiguration() const {
        return mlConfiguration_;
    }

  private:
    friend class StreamingNemotronMultilingualAsrManager;
    SharedNemotronMultilingualModels() = default;

    std::shared_ptr<platform::ml::Model> preprocessor_;
    std::shared_ptr<platform::ml::Model> encoder_;
    std::shared_ptr<platform::ml::Model> decoder_;
    std::shared_ptr<platform::ml::Model> joint_;
    std::shared_ptr<platform::ml::Model> decoderJoint_;
    std::shared_ptr<platform::ml::Model> decoderJointArgmax_;
    std::shared_ptr<platform::ml::Model> decoderJointNoEncProj_;
    std::shared_ptr<platform::ml::Model> jointNoEncProjBatched_;
    bool encoderIsStateful_ = false;
    std::shared_ptr<const NemotronMultilingualStreamingConfig> config_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    std::shared_ptr<platform::ml::ModelConfiguration> mlConfiguration_;
};

} // namespace murmelix
