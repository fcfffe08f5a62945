/*
 * Runs a recogniser's models chunk by chunk, carrying the streaming state from one call to the
 * next. Audio becomes mel frames, the frames saved from the previous chunk are put in front, the
 * encoder turns them into encoded and projected frames, and the recogniser's speculative decode
 * emits tokens from those. Chunks must be passed in stream order, as each call relies on the
 * caches and decoder state left by the one before.
 */
#pragma once
// Decodes chunks of tone speech on a multilingual recogniser's own state, as its per-chunk decoding
// will: the preprocessor and the mel cache, the encoder with its caches and the recogniser's
// prompt, then the smart speculative-blank path over the chunk's frames. The stream's tokens and
// detected language land in the recogniser; the encoder caches, mel cache and decoder state are
// this decoder's, started from the recogniser's fresh ones.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix::test {

class MultilingualToneDecoder {
  public:
    // Copies the configuration, model set and state pointers at construction, so later changes to
    // which arrays the recogniser holds are not seen here. The four models that decode uses must
    // be loaded.
    explicit MultilingualToneDecoder(StreamingNemotronMultilingualAsrManager& manager)
        : manager_(manager), config_(manager.config()), models_(manager.models()),
          tokenizer_(manager.tokenizer()), cacheChannel_(manager.cacheChannel()),
          cacheTime_(manager.cacheTime()), cacheLen_(manager.cacheLen()), h_(manager.hState()),
          c_(manager.cState()), token_(manager.lastToken()) {
        if (!models_.preprocessor || !models_.encoder || !models_.decoder || !models_.jointNoEncProjBatched)
            throw std::logic_error("the recogniser holds no speculative model set");
    }

    void decode(std::span<const float> chunk) {
        using platform::ml::FeatureValue;
        using platform::ml::MultiArray;
        using platform::ml::MultiArrayDataType;
        using Manager = StreamingNemotronMultilingualAsrManager;
        const auto mel = Manager::runPreprocessorPure(chunk, *models_.preprocessor, nullptr, nullptr);
        if (!mel) throw std::runtime_error("the preprocessor gave no mel");
        // On the first chunk there is no mel cache yet and a null pointer is passed.
        const auto input = Manager::prependMelCachePure(melCache_.get(), *mel, config_.totalMelFrames(),
                                                        config_.melFeatures(), config_.preEncodeCache());
        // Wraps a scalar as the one-element int32 array used for the encoder's length and prompt
        // inputs.
        const auto int32 = [](std::int64_t value) {
            auto array = MultiArray::make({1}, MultiArrayDataType::int32);
            array->setValue(std::int64_t{0}, static_cast<double>(value));
            return FeatureValue::fromMultiArray(array);
        };
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"mel", FeatureValue::fromMultiArray(input)},
             {"mel_length", int32(config_.totalMelFrames())},
             {"prompt_id", int32(manager_.currentPromptIdValue())},
             {"cache_channel", FeatureValue::fromMultiArray(cacheChannel_)},
             {"cache_time", FeatureValue::fromMultiArray(cacheTime_)},
             {"cache_len", FeatureValue::fromMultiArray(cacheLen_)}});
        const auto out = models_.encoder->prediction(inputs);
        // The fields are pointed at the encoder's new arrays; the recogniser's own cache pointers
        // are not reassigned.
        cacheChannel_ = out->multiArray("cache_channel_out");
        cacheTime_ = out->multiArray("cache_time_out");
        cacheLen_ = out->multiArray("cache_len_out");
        // Taken from this chunk's own mel, not from the input with the old cache in front, so that
        // the next chunk is preceded by the latest frames.
        melCache_ = Manager::extractMelCachePure(*mel, config_.melFeatures(), config_.preEncodeCache());
        const auto encoded = out->multiArray("encoded");
        const auto projected = out->multiArray("encoder_proj");
        if (!encoded || !projected || !cacheChannel_ || !cacheTime_ || !cacheLen_)
            throw std::runtime_error("the encoder gave no encoded, encoder_proj or caches");
        std::vector<int> emitted;
        // The third dimension of encoded is its frame count. The state and last token are passed
        // by reference and carry over to the next chunk, while the local token list is dropped.
        manager_.runSpeculativeBlankDecodeV2(*encoded, *projected, encoded->shape()[2], *models_.decoder,
                                             *models_.jointNoEncProjBatched, h_, c_, token_, emitted,
                                             *tokenizer_);
    }

  private:
    // Held by reference, so the recogniser must outlive this decoder.
    StreamingNemotronMultilingualAsrManager& manager_;
    NemotronMultilingualStreamingConfig config_;
    StreamingNemotronMultilingualAsrManager::ModelSet models_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    // Null until the first chunk has been through the encoder.
    std::shared_ptr<platform::ml::MultiArray> melCache_;
    std::shared_ptr<platform::ml::MultiArray> cacheChannel_;
    std::shared_ptr<platform::ml::MultiArray> cacheTime_;
    std::shared_ptr<platform::ml::MultiArray> cacheLen_;
    std::shared_ptr<platform::ml::MultiArray> h_;
    std::shared_ptr<platform::ml::MultiArray> c_;
    std::int32_t token_;
};

} // namespace murmelix::test
