// One window of audio through the preprocessor, the encoder and the token-and-duration decoder.

#include <algorithm>
#include <string>
#include <utility>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "Murmelix/TdtDecoderV2.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtModelInference.hpp"

namespace murmelix {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr const char* audioSignalFeature = "audio_signal";

void throwIfCancelled(const platform::dispatch::CancellationToken& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
}

std::string sortedNames(const FeatureProvider& provider) {
    std::string joined;
    for (const std::string& name : provider.featureNames()) { // a std::set: already sorted
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

// The decoder always sees the loaded version's blank id and encoder width.
ASRConfig configFor(const ASRConfig& config, AsrModelVersion version) {
    ASRConfig adjusted = config;
    if (adjusted.tdtConfig.blankId != blankId(version)) {
        TdtConfig tdt = adjusted.tdtConfig;
        tdt.blankId = blankId(version);
        adjusted =
            ASRConfig(adjusted.sampleRate, tdt, adjusted.encoderHiddenSize, adjusted.parallelChunkConcurrency,
                      adjusted.streamingEnabled, adjusted.streamingThreshold, adjusted.melChunkContext,
                      adjusted.dualDecodeArbitration);
    }
    if (adjusted.encoderHiddenSize != encoderHiddenSize(version)) {
        adjusted =
            ASRConfig(adjusted.sampleRate, adjusted.tdtConfig, encoderHiddenSize(version),
                      adjusted.parallelChunkConcurrency, adjusted.streamingEnabled,
                      adjusted.streamingThreshold, adjusted.melChunkContext, adjusted.dualDecodeArbitration);
    }
    return adjusted;
}

// A decoder of its own per call, with options whose backings the decoder alone sets.
TdtDecoderV3 makeDecoder(const ASRConfig& config) {
    auto options = std::make_shared<platform::ml::PredictionOptions>();
    return TdtDecoderV3(AppLogger("TDT"), config, TdtModelInference(std::move(options)));
}

} // namespace

AsrManager::AlignedAudio AsrManager::frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t aligned =
        ASRConstants::calculateEncoderFrames(count) * ASRConstants::samplesPerEncoderFrame;
    AlignedAudio result{.samples = std::vector<float>(samples.begin(), samples.end()),
                        .frameAlignedLength = count};
    if (allowAlignment && aligned > count && aligned <= ASRConstants::maxModelSamples) {
        result.samples.resize(static_cast<std::size_t>(aligned), 0.0f);
        result.frameAlignedLength = aligned;
    }
    return result;
}

std::shared_ptr<DictionaryFeatureProvider>
AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                     std::optional<std::int64_t> actualLength) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, count}, MultiArrayDataType::float32);
    try {
        // Arrays of the cache are contiguous.
        std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
        auto length = MultiArray::make({1}, MultiArrayDataType::int32);
        *static_cast<std::int32_t*>(length->dataPointer()) =
            static_cast<std::int32_t>(actualLength.value_or(count));
        return std::make_shared<DictionaryFeatureProvider>(std::map<std::string, FeatureValue>{
            {audioSignalFeature, FeatureValue::fromMultiArray(audio)},
            {"audio_length", FeatureValue::fromMultiArray(std::move(length))}});
    } catch (...) {
        sharedMLArrayCache().returnArray(std::move(audio));
        throw;
    }
}

std::shared_ptr<const FeatureProvider>
AsrManager::prepareEncoderInput(const platform::ml::Model& encoder,
                                const std::shared_ptr<const FeatureProvider>& preprocessorOutput,
                                const FeatureProvider& originalInput) const {
    const auto& declared = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(declared.begin(), declared.end(), [&](const auto& entry) {
        return preprocessorOutput->featureValue(entry.first).has_value();
    });
    if (complete) return preprocessorOutput;

    std::map<std::string, FeatureValue> features;
    for (const auto& [name, description] : declared) {
        auto value = preprocessorOutput->featureValue(name);
        if (!value) value = originalInput.featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + sortedNames(*preprocessorOutput) +
                                             ", fallback inputs: " + sortedNames(originalInput));
        }
        features.insert_or_assign(name, std::move(*value));
    }
    return std::make_shared<DictionaryFeatureProvider>(std::move(features));
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    std::span<const float> samples, std::optional<std::int64_t> originalLength,
    std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
    std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
    std::optional<Language> language, std::optional<std::int64_t> emitTokensAfterGlobalFrame,
    std::optional<std::int64_t> initialTimeIndexOverride,
    const platform::dispatch::CancellationToken& cancellation) const {
    const auto snapshot = models();
    auto input = preparePreprocessorInput(samples, originalLength);
    auto audio = input->dictionary().at(audioSignalFeature).multiArrayValue();
    try {
        InferenceResult result =
            runWindow(*snapshot, input, static_cast<std::int64_t>(samples.size()), originalLength,
                      actualAudioFrames, decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset,
                      language, emitTokensAfterGlobalFrame, initialTimeIndexOverride, cancellation);
        input.reset();
        sharedMLArrayCache().returnArray(std::move(audio));
        return result;
    } catch (...) {
        input.reset();
        sharedMLArrayCache().returnArray(std::move(audio));
        throw;
    }
}

AsrManager::InferenceResult
AsrManager::runWindow(const ModelSnapshot& snapshot, const std::shared_ptr<DictionaryFeatureProvider>& input,
                      std::int64_t sampleCount, std::optional<std::int64_t> originalLength,
                      std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
                      std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
                      std::optional<Language> language,
                      std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                      std::optional<std::int64_t> initialTimeIndexOverride,
                      const platform::dispatch::CancellationToken& cancellation) const {
    if (!snapshot.preprocessorModel) throw ASRError::notInitialized();
    throwIfCancelled(cancellation);
    const auto options = predictionOptions();
    std::shared_ptr<const FeatureProvider> encoderOutput =
        snapshot.preprocessorModel->prediction(*input, *options);

    if (snapshot.encoderModel) {
        auto encoderInput = prepareEncoderInput(*snapshot.encoderModel, encoderOutput, *input);
        throwIfCancelled(cancellation);
        encoderOutput = snapshot.encoderModel->prediction(*encoderInput, *options);
    }

    const auto encoder =
        TdtDecoderV3::extractFeatureValue(*encoderOutput, "encoder", "Invalid encoder output");
    const auto encoderLength =
        TdtDecoderV3::extractFeatureValue(*encoderOutput, "encoder_length", "Invalid encoder output length");
    // An array without elements says no length either.
    if (encoderLength->count() == 0) throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<std::int64_t>(encoderLength->value(std::int64_t{0}));

    const std::int64_t validFrames = actualAudioFrames.value_or(
        ASRConstants::calculateEncoderFrames(originalLength.value_or(sampleCount)));

    if (!snapshot.asrModels || !snapshot.decoderModel || !snapshot.jointModel)
        throw ASRError::notInitialized();
    const AsrModelVersion version = snapshot.asrModels->version;
    const ASRConfig adjusted = configFor(config_, version);

    const auto decode = [&](const ASRConfig& decoderConfig, std::optional<Language> hint,
                            const Vocabulary* vocabulary, std::optional<std::int64_t> emitAfter,
                            std::optional<std::int64_t> initialTimeIndex) {
        return makeDecoder(decoderConfig)
            .decodeWithTimings(encoder, encoderSequenceLength, validFrames, *snapshot.decoderModel,
                               *snapshot.jointModel, decoderState, contextFrameAdjustment, isLastChunk,
                               globalFrameOffset, hint, vocabulary, emitAfter, initialTimeIndex,
                               cancellation);
    };

    TdtHypothesis hypothesis;
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        if (language) {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                          "model is " +
                          std::string(caseName(version)) + ".");
        }
        hypothesis = decode(TdtDecoderV2(adjusted).config, std::nullopt, nullptr, std::nullopt, std::nullopt);
        break;
    case AsrModelVersion::v3: {
        const auto vocabulary = this->vocabulary();
        hypothesis = decode(adjusted, language, vocabulary.get(), emitTokensAfterGlobalFrame,
                            initialTimeIndexOverride);
        break;
    }
    case AsrModelVersion::ctcZhCn:
        throw ASRError::processingFailed(
            "CTC-only model .ctcZhCn does not support TDT decoding. Use CtcZhCnManager instead.");
    case AsrModelVersion::tdtJa:
        if (language) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                          "Latin/Cyrillic only; Japanese output is always kept.");
        }
        hypothesis = decode(adjusted, std::nullopt, nullptr, std::nullopt, std::nullopt);
        break;
    }
    return InferenceResult{.hypothesis = std::move(hypothesis),
                           .encoderSequenceLength = encoderSequenceLength};
}

} // namespace murmelix
