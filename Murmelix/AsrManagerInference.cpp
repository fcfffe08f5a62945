// One window of audio through the preprocessor, the encoder and the token-and-duration decoder.

#include <algorithm>
#include <string>
#include <utility>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtFamilyDecoder.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// This key is used twice, to store the audio array in the preprocessor input and to fetch it again
// so it can go back to the cache.
constexpr const char* audioSignalFeature = "audio_signal";

// Cancellation is polled. runWindow asks before the preprocessor and again before the encoder, and
// the token also travels on to the decoder inside the request.
void throwIfCancelled(const platform::dispatch::CancellationToken& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
}

// Serves the error text of prepareEncoderInput; a provider without features gives an empty string.
std::string sortedNames(const FeatureProvider& provider) {
    std::string joined;
    for (const std::string& name : provider.featureNames()) { // a std::set: already sorted
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

} // namespace

// Copies the samples and, where allowed, appends zeros up to a whole number of encoder frames.
// frameAlignedLength equals the size of the returned samples in both cases.
AsrManager::AlignedAudio AsrManager::frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t aligned =
        ASRConstants::calculateEncoderFrames(count) * ASRConstants::samplesPerEncoderFrame;
    AlignedAudio result{.samples = std::vector<float>(samples.begin(), samples.end()),
                        .frameAlignedLength = count};
    // Padding only ever lengthens: a result at or below count leaves the samples uncut, and one
    // beyond maxModelSamples is dropped because the padded audio would no longer fit the window.
    if (allowAlignment && aligned > count && aligned <= ASRConstants::maxModelSamples) {
        result.samples.resize(static_cast<std::size_t>(aligned), 0.0f);
        result.frameAlignedLength = aligned;
    }
    return result;
}

// Builds the preprocessor's two features: the samples as a 1 x count array, and the number of them
// that counts as audio. The audio array is borrowed from the shared cache, so whoever receives the
// input must return it once the input is no longer used.
std::shared_ptr<DictionaryFeatureProvider>
AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                     std::optional<std::int64_t> actualLength) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, count}, MultiArrayDataType::float32);
    // Covers the steps up to the release below: if one of them throws, no caller has the array yet
    // and it would otherwise not get back to the cache.
    platform::system::ScopeExit giveBack([&] { sharedMLArrayCache().returnArray(std::move(audio)); });
    // Arrays of the cache are contiguous.
    std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
    // The length array is made fresh and does not come from the cache, so only the audio array has
    // to be returned. A window padded with zeros passes an actualLength below count, which tells
    // the model where the audio ends.
    auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(length->dataPointer()) =
        static_cast<std::int32_t>(actualLength.value_or(count));
    auto input = std::make_shared<DictionaryFeatureProvider>(std::map<std::string, FeatureValue>{
        {audioSignalFeature, FeatureValue::fromMultiArray(audio)},
        {"audio_length", FeatureValue::fromMultiArray(std::move(length))}});
    // The input holds the array now; the caller gives it back.
    giveBack.release();
    return input;
}

// Gives the encoder the features it declares. When the preprocessor produced them all, its output
// is passed on unchanged; otherwise a new set is assembled by name.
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
        // The preprocessor's value wins and the original input only fills gaps, so an encoder that
        // declares audio_length can still receive it from there.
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

// Runs one window on a single snapshot, so models replaced during the call do not mix with those
// it started with.
AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                      TdtDecoderState& decoderState,
                                                                      const DecodeRequest& request) const {
    const auto snapshot = models();
    auto input = preparePreprocessorInput(samples, request.originalLength);
    // The preparation returns only the provider, so the array is taken out of it here to have
    // something to hand back.
    auto audio = input->dictionary().at(audioSignalFeature).multiArrayValue();
    // Runs on success, on a model error and on cancellation alike. The input goes first, because
    // its dictionary still refers to the array and the cache may lend that array to another call
    // as soon as it is returned.
    const platform::system::ScopeExit giveBack([&] {
        input.reset();
        sharedMLArrayCache().returnArray(std::move(audio));
    });
    return runWindow(*snapshot, input, static_cast<std::int64_t>(samples.size()), decoderState, request);
}

AsrManager::InferenceResult AsrManager::runWindow(const ModelSnapshot& snapshot,
                                                  const std::shared_ptr<DictionaryFeatureProvider>& input,
                                                  std::int64_t sampleCount, TdtDecoderState& decoderState,
                                                  const DecodeRequest& request) const {
    // Only the preprocessor is checked here; the decoding parts are checked after the encoder
    // stage.
    if (!snapshot.preprocessorModel) throw ASRError::notInitialized();
    throwIfCancelled(request.cancellation);
    const auto options = predictionOptions();
    std::shared_ptr<const FeatureProvider> encoderOutput =
        snapshot.preprocessorModel->prediction(*input, *options);

    // Without a separate encoder, the preprocessor's output must itself carry "encoder" and
    // "encoder_length", as with a fused encoder.
    if (snapshot.encoderModel) {
        auto encoderInput = prepareEncoderInput(*snapshot.encoderModel, encoderOutput, *input);
        throwIfCancelled(request.cancellation);
        encoderOutput = snapshot.encoderModel->prediction(*encoderInput, *options);
    }

    const auto encoder =
        TdtDecoderV3::extractFeatureValue(*encoderOutput, "encoder", "Invalid encoder output");
    const auto encoderLength =
        TdtDecoderV3::extractFeatureValue(*encoderOutput, "encoder_length", "Invalid encoder output length");
    // An array without elements says no length either.
    if (encoderLength->count() == 0) throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<std::int64_t>(encoderLength->value(std::int64_t{0}));

    // The family decoder enters a snapshot only together with asrModels, so setting the four
    // models one by one does not get past this check.
    if (!snapshot.asrModels || !snapshot.familyDecoder || !snapshot.decoderModel || !snapshot.jointModel)
        throw ASRError::notInitialized();
    // The request is const, so a copy carries the frame count. The caller's own count comes first,
    // then one derived from originalLength, and last one from the full sample count, which would
    // include padding.
    DecodeRequest chunk = request;
    chunk.actualAudioFrames = request.actualAudioFrames.value_or(
        ASRConstants::calculateEncoderFrames(request.originalLength.value_or(sampleCount)));
    // The local pointer keeps the vocabulary alive while the decoder works with the raw one, even
    // if setVocabulary replaces it meanwhile.
    const auto vocabulary = this->vocabulary();
    TdtHypothesis hypothesis =
        snapshot.familyDecoder->decode(encoder, encoderSequenceLength, *snapshot.decoderModel,
                                       *snapshot.jointModel, decoderState, vocabulary.get(), chunk);
    return InferenceResult{.hypothesis = std::move(hypothesis),
                           .encoderSequenceLength = encoderSequenceLength};
}

} // namespace murmelix
