/*
 * Transcribes audio with an encoder model and a decoder model whose key and value caches are held
 * here and passed in at each step. One window goes through the mel front end, a single encoder
 * run, a greedy decoding loop and the conversion of ids to text. Longer audio is cut into windows
 * of 35 s that share 5 s; their ids are joined where both heard the same run, and only the joined
 * ids become text. A window that used up its ids is split and heard again in halves. loadModels()
 * must come first, as its result is handed to each transcription.
 */
#include "Murmelix/CoherePipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "Murmelix/VocabularyJson.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t cacheShapeHeads = CohereAsrConfig::numDecoderHeads;
constexpr int samplesPerWindow = CohereAsrConfig::maxSamples;
// The 30 s hop between the starts of neighbouring windows of long audio.
constexpr std::int64_t windowHop = 480000;
// What neighbouring windows share: 5 s.
constexpr std::int64_t sharedSamples = samplesPerWindow - windowHop;
// The shortest run of equal ids taken as the same speech; shorter ones turn up too easily by
// chance.
constexpr int mergeMinMatch = 4;
// Ids beyond the shared stretch's own count that may still match, for a word at its edge that one
// window heard and the other did not.
constexpr std::size_t sharedSlackIds = 4;
// Far below ordinary logits yet finite, so the maximum search passes over a banned id without
// meeting infinities.
constexpr float bannedLogit = -1e9f;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string cacheName(const char* kind, int layer) { return std::string(kind) + std::to_string(layer); }

// Makes a new array at each call, so the value given to one prediction is never overwritten by the
// next.
std::shared_ptr<MultiArray> int32Id(std::int32_t value) {
    auto array = MultiArray::make({1, 1}, MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

// The type the decoder's caches and masks are made in: what it declares for its first key cache.
MultiArrayDataType cacheType(const platform::ml::Model& decoder) {
    // A missing input, one that is not a multi-array or one without a constraint gives float16.
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto it = inputs.find("k_cache_0");
    if (it == inputs.end() || it->second.type != platform::ml::FeatureType::multiArray ||
        !it->second.multiArrayConstraint)
        return MultiArrayDataType::float16;
    return it->second.multiArrayConstraint->dataType;
}

// Masks the half-open range from..to; equal bounds change nothing. The masks are 1 x 1 x 1 x N, so
// the flat index is the position.
void setMasked(MultiArray& mask, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) mask.setValue(i, CoherePipeline::maskedValue);
}

// UTF-8 of the pending bytes, each ill-formed sequence as U+FFFD.
void flushBytes(std::string& pending, std::string& text) {
    if (pending.empty()) return;
    // Decoded as a whole, since one character can spread over several byte tokens: C3 and A9 are
    // "é" together but ill-formed apart.
    text += platform::text::repairedUtf8(pending);
    pending.clear();
}

} // namespace

// Like the other factories below, keeps the bare message beside the prefixed text.
CohereAsrError CohereAsrError::modelNotFound(const std::string& message) {
    return {CohereAsrErrorKind::modelNotFound, "Model not found: " + message, message};
}
CohereAsrError CohereAsrError::encodingFailed(const std::string& message) {
    return {CohereAsrErrorKind::encodingFailed, "Encoding failed: " + message, message};
}
CohereAsrError CohereAsrError::decodingFailed(const std::string& message) {
    return {CohereAsrErrorKind::decodingFailed, "Decoding failed: " + message, message};
}
CohereAsrError CohereAsrError::invalidInput(const std::string& message) {
    return {CohereAsrErrorKind::invalidInput, "Invalid input: " + message, message};
}
CohereAsrError CohereAsrError::generationFailed(const std::string& message) {
    return {CohereAsrErrorKind::generationFailed, "Generation failed: " + message, message};
}

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                         : "cohere_decoder_cache_external.mlmodelc";
}

// Tells the decoding loop which mask shape to build: v2 is given a mask of constant length, the
// other variant one that grows with the step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel)
    : melExtractor_(std::move(mel)) {
    // Tests the member, because the parameter has been moved from and is empty by now.
    // transcribeWindow() relies on this check and uses the front end without another.
    if (!melExtractor_) throw std::invalid_argument("CoherePipeline needs a mel front end");
}

// Opens both models with the same compute units and reads the vocabulary. The decoder's path is
// checked before either model is opened, so a wrong folder or variant fails early. Nothing is kept
// in the pipeline: the caller holds the result and passes it to each transcription.
CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir,
                                                        const fs::path& decoderDir, const fs::path& vocabDir,
                                                        DecoderVariant decoderVariant,
                                                        platform::ml::ComputeUnits computeUnits) {
    const AppLogger logger("CoherePipeline");
    auto configuration = std::make_shared<platform::ml::ModelConfiguration>();
    configuration->setComputeUnits(computeUnits);
    const fs::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    // With an error code exists() does not throw: a path that cannot be examined counts as not
    // found.
    std::error_code ignored;
    if (!fs::exists(decoderPath, ignored))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            (decoderVariant == DecoderVariant::v2 ? "v2" : "v1") + ").");

    logger.info("Loading encoder from " + logValue(encoderPath.string()));
    LoadedModels models;
    models.encoder = platform::ml::Model::open(encoderPath, configuration);
    logger.info("Loading decoder from " + logValue(decoderPath.string()));
    models.decoder = platform::ml::Model::open(decoderPath, configuration);
    // The decoding loop feeds the caches by name, so a decoder that keeps its state inside cannot
    // be driven by it. The first key cache stands for the whole set here.
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    models.vocabulary = loadVocabulary(vocabDir);
    models.decoderVariant = decoderVariant;
    return models;
}

// Reads an object of id keys and text values. One value that is not a string rejects the whole
// file, whereas a key that gives no id is only skipped.
std::map<std::int64_t, std::string> CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const nlohmann::json document = readVocabularyJson(vocabDir / "vocab.json");
    if (!document.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    std::map<std::int64_t, std::string> vocabulary;
    for (auto entry = document.begin(); entry != document.end(); ++entry) {
        if (!entry->is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
        // Different keys may give the same id; the one visited last wins.
        if (const auto id = vocabularyKeyId(entry.key()))
            vocabulary.insert_or_assign(*id, entry->get<std::string>());
    }
    AppLogger("CoherePipeline")
        .info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

// Hears a single window: with a hop of 160, 40 s of audio make 4000 mel frames, and the last 500
// are cut off before the encoder. transcribeLong() is the way to hear longer audio whole.
CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               int maxNewTokens, float repetitionPenalty,
                                                               int noRepeatNgram) {
    // Held until the result is complete, so calls on one pipeline run one after another.
    std::lock_guard lock(mutex_);
    const auto start = Clock::now();
    WindowResult window =
        transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(window.ids, models.vocabulary);
    result.tokenIds = std::move(window.ids);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.totalSeconds = secondsBetween(start, Clock::now());
    return result;
}

// Hears each window with heardSpan() and joins its ids to those gathered so far. From the second
// window on, the shared 5 s are heard a third time on their own, only to learn how many ids they
// hold.
CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   int maxNewTokens, float repetitionPenalty,
                                                                   int noRepeatNgram) {
    std::lock_guard lock(mutex_);
    const auto start = Clock::now();
    const auto total = static_cast<std::int64_t>(audio.size());
    TranscriptionResult result;
    // The most ids one window gives; a window with as many may have stopped short of its end.
    const auto idLimit = static_cast<std::size_t>(
        std::max(0, std::min(maxNewTokens, std::min(maxNewTokens + 10, CohereAsrConfig::maxSeqLen) -
                                               static_cast<int>(CohereAsrConfig::promptLength) + 1)));
    // The limit in numbers: 200 new tokens allow min(210, 108) = 108 steps, and 108 - 10 + 1 = 99
    // ids; 50 new tokens allow 60 steps, which could give 51, so 50 is the limit. It has to agree
    // with the stopping rules in decodeCacheExternal().
    const SpanHearing hearing{audio,         models, language, maxNewTokens, repetitionPenalty,
                              noRepeatNgram, idLimit};
    std::vector<int> merged;
    // 60 s are 960000 samples and make two windows, 0 to 560000 and 480000 to 960000. Empty audio
    // still enters the loop once, and transcribeWindow() then refuses it as too short.
    for (std::int64_t from = 0;; from += windowHop) {
        const std::int64_t to = std::min(total, from + samplesPerWindow);
        std::vector<int> ids = heardSpan(hearing, from, to, result);
        if (from == 0) {
            merged = std::move(ids);
        } else {
            // The 5 s this window shares with the one before (whole, since that one ended before the
            // audio did), heard on its own: how many of each window's ids lie in it. Periodic speech
            // repeats runs longer than the stretch, so ids elsewhere must not match.
            const std::size_t shared =
                heardWindow(hearing, from, std::min(total, from - windowHop + samplesPerWindow), result)
                    .size();
            // The same count serves both sides, because the stretch was heard once for the two of
            // them.
            merged = spliceSharedStretch(merged, ids, shared, shared, mergeMinMatch);
        }
        // Another window follows only when audio lies beyond this one. It starts 80000 samples
        // before this one's end and is therefore longer than 5 s, so no tiny remainder reaches the
        // front end.
        if (to >= total) break;
    }
    // Converted after joining, so a character whose byte tokens fall on both sides of a join is
    // still decoded whole.
    result.text = convertTokensToText(merged, models.vocabulary);
    result.tokenIds = std::move(merged);
    // Wall time of the whole call, mel features and joining included; the encoder and decoder
    // times are sums over all windows heard, the repeated ones too.
    result.totalSeconds = secondsBetween(start, Clock::now());
    return result;
}

// Hears the samples from begin up to end, without copying them, and adds to the times instead of
// setting them, so that repeated hearings are counted.
std::vector<int> CoherePipeline::heardWindow(const SpanHearing& hearing, std::int64_t begin, std::int64_t end,
                                             TranscriptionResult& times) {
    WindowResult window = transcribeWindow(
        hearing.audio.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)),
        hearing.models, hearing.language, hearing.maxNewTokens, hearing.repetitionPenalty,
        hearing.noRepeatNgram);
    times.encoderSeconds += window.encoderSeconds;
    times.decoderSeconds += window.decoderSeconds;
    return std::move(window.ids);
}

// Returns the ids of a span, splitting it as often as its ids reach the limit. Each level costs
// three more hearings at least: two halves and the stretch they share.
std::vector<int> CoherePipeline::heardSpan(const SpanHearing& hearing, std::int64_t begin, std::int64_t end,
                                           TranscriptionResult& times) {
    std::vector<int> ids = heardWindow(hearing, begin, end, times);
    // Dense speech can fill a window's ids before its end, and where the window stopped is not
    // known: the words after it would be lost, or matched a period off at the join. Its two
    // halves, sharing 5 s as windows do, are heard and joined instead.
    if (ids.size() < hearing.idLimit || end - begin < 2 * sharedSamples) return ids;
    // A full span of 560000 samples is split into 0 to 320000 and 240000 to 560000. If these fill
    // up too, the lengths go on to 200000 and 140000, and the last is below the 160000 needed for
    // another split, so the recursion ends.
    const std::int64_t middle = begin + (end - begin) / 2;
    const std::int64_t from = middle - sharedSamples / 2, to = middle + sharedSamples / 2;
    const std::vector<int> first = heardSpan(hearing, begin, to, times);
    const std::vector<int> second = heardSpan(hearing, from, end, times);
    // Heard directly and not through heardSpan(): at 5 s the stretch is too short to be split
    // anyway.
    const std::size_t shared = heardWindow(hearing, from, to, times).size();
    return spliceSharedStretch(first, second, shared, shared, mergeMinMatch);
}

// The path of one window from samples to ids, common to short and long audio. It takes no lock
// itself; transcribe() and transcribeLong() hold it around their calls.
CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> audio,
                                                              const LoadedModels& models,
                                                              CohereAsrConfig::Language language,
                                                              int maxNewTokens, float repetitionPenalty,
                                                              int noRepeatNgram) {
    // Values from -10 to 0 are accepted and give no ids, since the step limit or the id limit ends
    // the decoding first.
    if (maxNewTokens < -10) throw CohereAsrError::invalidInput("maxNewTokens is below -10");
    if (!models.encoder || !models.decoder) throw CohereAsrError::modelNotFound("Models are not loaded");
    CohereMelSpectrogram::Output mel = melExtractor_->compute(audio);
    auto [padded, featureLength] =
        CohereMelSpectrogram::padOrTruncate(std::move(mel.mel), mel.validFrames, melFrames);
    // Audio shorter than one hop has no valid frame: 100 samples at hop 160 give 0.
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    WindowResult result;
    const auto encoderStart = Clock::now();
    // Timing starts after the mel features, so their cost appears in neither the encoder's nor the
    // decoder's seconds.
    const Encoded encoded = runEncoder(padded, featureLength, *models.encoder);
    const auto decoderStart = Clock::now();
    result.ids = decodeCacheExternal(encoded.hiddenStates, encoded.validFrames, language, maxNewTokens,
                                     repetitionPenalty, noRepeatNgram, *models.decoder,
                                     usesStaticSelfMask(models.decoderVariant));
    const auto decoderEnd = Clock::now();
    result.encoderSeconds = secondsBetween(encoderStart, decoderStart);
    result.decoderSeconds = secondsBetween(decoderStart, decoderEnd);
    return result;
}

// Packs the mel rows into one float32 array, passes the number of valid frames beside it and
// returns the hidden states with the count of encoder frames that carry audio.
CoherePipeline::Encoded CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                   int featureLength, const platform::ml::Model& encoder) {
    constexpr std::size_t bins = CohereAsrConfig::numMelBins;
    // A front end set up for another model would hand over a mel the encoder cannot take.
    if (paddedMel.size() < bins ||
        std::any_of(paddedMel.begin(), paddedMel.begin() + bins,
                    [](const std::vector<float>& row) { return row.size() < std::size_t{melFrames}; }))
        throw CohereAsrError::invalidInput("The mel features are not 128 bins of 3500 frames");
    auto features =
        MultiArray::make({1, static_cast<std::int64_t>(bins), melFrames}, MultiArrayDataType::float32);
    auto* out = static_cast<float*>(features->dataPointer());
    // The array is row by row: bin m fills the 3500 values from m * 3500 on. Rows and frames
    // beyond the expected size are left out.
    for (std::size_t m = 0; m < bins; ++m)
        std::memcpy(out + m * melFrames, paddedMel[m].data(), melFrames * sizeof(float));
    auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(length->dataPointer()) = featureLength;

    const platform::ml::DictionaryFeatureProvider inputs(
        {{"input_features", FeatureValue::fromMultiArray(features)},
         {"feature_length", FeatureValue::fromMultiArray(length)}});
    const std::shared_ptr<MultiArray> hidden = encoder.prediction(inputs)->multiArray("hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    // Dimension 1 is read below as the number of encoder frames, so at least two dimensions are
    // needed.
    if (hidden->shape().size() < 2)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                             platform::ml::shapeText(hidden->shape()));
    return {hidden, encoderValidFrames(featureLength, hidden->shape()[1], melFrames, encoderFrames)};
}

// Scales a mel frame count to encoder frames, rounding up so that a partly filled last frame still
// counts. On a scale of 3500 to 350, 1000 mel frames give 100 and 1001 give 101. The result is at
// most encoderSeqLen but never below 1, so the cross-attention always has a position to look at.
int CoherePipeline::encoderValidFrames(int featureLength, std::int64_t encoderSeqLen, int melFrameCount,
                                       int encoderFrameCount) {
    const double scaled = std::ceil(static_cast<double>(featureLength) * encoderFrameCount /
                                    static_cast<double>(melFrameCount));
    return static_cast<int>(
        std::max<double>(1, std::min<double>(static_cast<double>(encoderSeqLen), scaled)));
}

// Runs the decoder one token at a time. The prompt's ten ids are fed first, whatever the decoder
// answers; after that each choice becomes the next input. The decoder keeps nothing between steps:
// the caches it returns are handed back to it in the next one.
std::vector<int> CoherePipeline::decodeCacheExternal(const std::shared_ptr<MultiArray>& encoderHidden,
                                                     int encoderValidFrames,
                                                     CohereAsrConfig::Language language, int maxNewTokens,
                                                     float repetitionPenalty, int noRepeatNgram,
                                                     const platform::ml::Model& decoder,
                                                     bool useStaticSelfMask) {
    const MultiArrayDataType type = cacheType(decoder);
    constexpr int layers = CohereAsrConfig::numDecoderLayers;
    const std::vector<std::int64_t> cacheShape{1, cacheShapeHeads, CohereAsrConfig::maxSeqLen,
                                               CohereAsrConfig::headDim};
    // Each layer's key and value cache under its input name; the step's "_out" replaces it.
    struct Cache {
        int layer;
        std::string input;
        std::string output;
        std::shared_ptr<MultiArray> array;
    };
    // Two entries for each of the 8 layers, 16 in all, each of shape 1 x 8 x 108 x 128.
    std::vector<Cache> caches;
    for (int i = 0; i < layers; ++i)
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            const std::string name = cacheName(kind, i);
            caches.push_back({i, name, name + "_out", MultiArray::make(cacheShape, type)}); // zero-filled
        }
    // Built once, because the encoder's output is the same in each step.
    const std::shared_ptr<MultiArray> crossMask =
        buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, type);

    const std::array<int, CohereAsrConfig::promptLength> prompt = CohereAsrConfig::promptSequence(language);
    constexpr int lastPromptStep = static_cast<int>(CohereAsrConfig::promptLength) - 1;
    // 50 new tokens allow 60 steps. The cap of 108 is the number of positions in the caches, so no
    // step can go past them.
    const int stepLimit = std::min(maxNewTokens + 10, CohereAsrConfig::maxSeqLen);
    std::vector<int> history, generated;
    // The loop tests the limit only at the end of a pass and would otherwise run one step.
    if (stepLimit <= 0) return generated;

    int token = prompt[0];
    for (int step = 0;; ++step) {
        platform::ml::DictionaryFeatureProvider inputs;
        auto& in = inputs.mutableDictionary();
        in.emplace("input_id", FeatureValue::fromMultiArray(int32Id(token)));
        // The step is also the position, counted from the first prompt id.
        in.emplace("position_id", FeatureValue::fromMultiArray(int32Id(step)));
        in.emplace("encoder_hidden_states", FeatureValue::fromMultiArray(encoderHidden));
        in.emplace("cross_attention_mask", FeatureValue::fromMultiArray(crossMask));
        in.emplace("attention_mask",
                   FeatureValue::fromMultiArray(buildSelfAttentionMask(step, useStaticSelfMask, type)));
        for (const Cache& cache : caches) in.emplace(cache.input, FeatureValue::fromMultiArray(cache.array));
        const std::shared_ptr<platform::ml::FeatureProvider> out = decoder.prediction(inputs);
        const std::shared_ptr<MultiArray> logitsArray = out->multiArray("logits");
        if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        // A copy in float32, so the penalties below do not touch the decoder's own array and work
        // alike for any logits type.
        std::vector<float> logits = copyLogitsFloat32(*logitsArray);
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        // Of equal maxima the lowest id wins. Empty logits give 0, the unknown token, which
        // convertTokensToText() leaves out.
        const int choice =
            logits.empty()
                ? 0
                : static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        history.push_back(token);
        // Answers before step 9 are dropped, as the next prompt id is already fixed. The answer to
        // the tenth prompt id is the first one that counts.
        if (step >= lastPromptStep) {
            // The end token closes the text and is not returned with the ids.
            if (choice == CohereAsrConfig::SpecialTokens::eosToken) return generated;
            // At most maxNewTokens ids: the step limit alone would allow one more.
            if (static_cast<int>(generated.size()) >= maxNewTokens) return generated;
            generated.push_back(choice);
        }
        // Replaces each cache with the one this step returned, so the next step sees all tokens
        // fed so far. A missing output must stop the decoding: going on with the old cache would
        // lose this token.
        for (Cache& cache : caches) {
            auto updated = out->multiArray(cache.output);
            if (!updated)
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " +
                                                     std::to_string(cache.layer));
            cache.array = std::move(updated);
        }
        // At step 3 this takes prompt[4]; from step 9 on it takes the choice just made.
        token =
            step + 1 < static_cast<int>(prompt.size()) ? prompt[static_cast<std::size_t>(step + 1)] : choice;
        // Out of steps without an end token: the ids found so far are returned.
        if (step + 1 == stepLimit) return generated;
    }
}

void CoherePipeline::zeroFill(MultiArray& array) {
    switch (array.dataType()) {
    case MultiArrayDataType::float16:
    case MultiArrayDataType::float32:
    case MultiArrayDataType::int32:
        // All-zero bytes mean 0 in these three types, so the storage is cleared in one go. An
        // empty array is skipped.
        if (array.storageExtent() > 0)
            std::memset(array.dataPointer(), 0,
                        static_cast<std::size_t>(array.storageExtent()) *
                            platform::ml::elementSize(array.dataType()));
        return;
    case MultiArrayDataType::float64: break;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

// Opens the encoder frames that carry audio and masks the padding after them: with 10 frames and 4
// valid ones, 0 to 3 stay 0 and 4 to 9 are masked.
std::shared_ptr<MultiArray> CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                    std::int64_t encoderValid,
                                                                    MultiArrayDataType dtype) {
    auto mask = MultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(*mask);
    // Clamped at both ends: a negative count masks everything, and one beyond the length masks
    // nothing.
    setMasked(*mask, std::min(encoderSeqLen, std::max<std::int64_t>(encoderValid, 0)), encoderSeqLen);
    return mask;
}

// Lets a step see itself and the steps before it, in one of two shapes. The growing mask has step
// + 1 positions, all open: step 2 gives three zeros. The static one has 108 positions in each step
// and masks those still to come.
std::shared_ptr<MultiArray> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                   MultiArrayDataType dtype) {
    if (!useStatic) {
        auto mask = MultiArray::make({1, 1, 1, static_cast<std::int64_t>(step) + 1}, dtype);
        zeroFill(*mask);
        return mask;
    }
    auto mask = MultiArray::make({1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
    zeroFill(*mask);
    // Step 2 leaves positions 0 to 2 open and masks 3 to 107.
    setMasked(*mask, std::clamp<std::int64_t>(std::int64_t{step} + 1, 0, CohereAsrConfig::maxSeqLen),
              CohereAsrConfig::maxSeqLen);
    return mask;
}

// Gives the logits as plain float32 in index order. Dense float32 and float16 arrays are read
// straight from memory; arrays with gaps or of another type go through the slower element access,
// which the raw pointer cannot replace.
std::vector<float> CoherePipeline::copyLogitsFloat32(const MultiArray& logits) {
    std::vector<float> out(static_cast<std::size_t>(logits.count()));
    if (logits.isDense() && logits.dataType() == MultiArrayDataType::float32) {
        if (!out.empty()) std::memcpy(out.data(), logits.dataPointer(), out.size() * sizeof(float));
    } else if (logits.isDense() && logits.dataType() == MultiArrayDataType::float16) {
        const auto* halves = static_cast<const std::uint16_t*>(logits.dataPointer());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = platform::dsp::halfToFloat(halves[i]);
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = logits.floatValue(static_cast<std::int64_t>(i));
    }
    return out;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, std::span<const int> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // A set, so an id that occurs several times is penalised once and not once per occurrence.
    const std::set<int> distinct(history.begin(), history.end());
    for (const int id : distinct) {
        // Ids outside the logits have no score to change.
        if (id < 0 || static_cast<std::size_t>(id) >= logits.size()) continue;
        float& x = logits[static_cast<std::size_t>(id)];
        // Both branches lower the score when the penalty is above 1: at 1.2 a 6 becomes 5 and a -5
        // becomes -6. Dividing the negative one would raise it.
        x = x >= 0 ? x / penalty : x * penalty;
    }
}

// Bans each id that would complete an n-gram already in the history. With n = 3 and the history 5
// 6 7 5 6, the last two ids also stand at the start, followed by 7, so 7 is banned.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& logits, std::span<const int> history, int n) {
    const auto length = static_cast<std::int64_t>(history.size());
    // An n below 1 turns the rule off. The length test also keeps the start of the prefix below
    // from going negative.
    if (n < 1 || length < n - 1) return;
    auto ban = [&](int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < logits.size())
            logits[static_cast<std::size_t>(id)] = bannedLogit;
    };
    // Single ids may not repeat at all, so everything in the history is banned.
    if (n == 1) {
        for (const int id : history) ban(id);
        return;
    }
    const std::span<const int> prefix = history.subspan(static_cast<std::size_t>(length - (n - 1)));
    // The bound keeps a following id inside the history for each start, so the prefix at the very
    // end is not compared with itself.
    for (std::int64_t i = 0; i + n <= length; ++i)
        if (std::equal(prefix.begin(), prefix.end(), history.begin() + i))
            ban(history[static_cast<std::size_t>(i + n - 1)]);
}

// Reads a piece of exactly the form "<0xE4>" with two hex digits in either case, here 14 * 16 + 4
// = 228. Other pieces give nullopt and are treated as text.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">")) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(piece[3]);
    const int low = digit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Joins the pieces of the ids in order and gathers byte pieces until ordinary text or the end
// comes, so that characters made of several bytes are decoded together.
std::string CoherePipeline::convertTokensToText(std::span<const int> ids,
                                                const std::map<std::int64_t, std::string>& vocabulary) {
    std::string text, pending;
    for (const int id : ids) {
        if (id < 5) continue; // the unknown, no-speech, padding, end and start tokens
        const auto found = vocabulary.find(id);
        // Ids without a piece and pieces that start with "<|" add nothing. They do not end a run
        // of bytes either, so bytes on both sides of them still join.
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(found->second)) {
            pending += static_cast<char>(*byte);
            continue;
        }
        // The bytes came before this piece and must be written first.
        flushBytes(pending, text);
        text += found->second;
    }
    flushBytes(pending, text);
    // Trimming comes last, so that a space made from a word-start mark at the front is removed
    // too.
    return std::string(platform::text::trimmedTabsAndSpaces(withWordStartsAsSpaces(text)));
}

// Joins two id lists whose windows share a stretch, at the run of equal ids that lies at the most
// likely place. The prefix is kept whole, and the suffix goes on after its copy of the run. For 1
// to 8 and then 5 to 10 with 4 shared ids, the run 5 6 7 8 ends at index 4 of the suffix, so only
// 9 and 10 are added.
std::vector<int> CoherePipeline::spliceSharedStretch(std::span<const int> prefix, std::span<const int> suffix,
                                                     std::size_t prefixShared, std::size_t suffixShared,
                                                     int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    std::vector<int> merged(prefix.begin(), prefix.end());
    // When the shared stretch gave no ids there is nothing to match, and the suffix follows whole.
    if (prefixShared == 0 || suffixShared == 0) {
        merged.insert(merged.end(), suffix.begin(), suffix.end());
        return merged;
    }
    // Only the shared ids and up to four more are compared, at the prefix's end and at the
    // suffix's start. Equal phrases further away are thus no candidates.
    const std::span<const int> a =
        prefix.subspan(prefix.size() - std::min(prefixShared + sharedSlackIds, prefix.size()));
    const std::span<const int> b = suffix.first(std::min(suffixShared + sharedSlackIds, suffix.size()));
    // Where the prefix's shared ids begin within a: a run at the right place starts as far into
    // them as into the suffix.
    const auto sharedStartInA =
        static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(std::min(prefixShared, a.size()));
    // A minMatch of 0 or less counts as 1.
    const auto needed = static_cast<std::size_t>(std::max(minMatch, 1));
    std::optional<std::int64_t> bestDistance;
    std::size_t bestLength = 0, bestEndInB = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) {
            // Maximal runs only: each starts where the ids before it differ.
            if (a[i] != b[j] || (i > 0 && j > 0 && a[i - 1] == b[j - 1])) continue;
            std::size_t length = 1;
            while (i + length < a.size() && j + length < b.size() && a[i + length] == b[j + length]) ++length;
            if (length < needed) continue;
            // How far the run lies from where the overlap puts it. With 8 ids in a, 4 of them
            // shared, the shared part starts at 4: a run at i = 4 and j = 0 has distance 0, one at
            // i = 4 and j = 3 has distance 3.
            const std::int64_t distance =
                std::abs(static_cast<std::int64_t>(i) - sharedStartInA - static_cast<std::int64_t>(j));
            // Place comes before length: repeated phrases can match longer a period off, and
            // joining there would drop or double words. Length only decides between equal
            // distances.
            if (!bestDistance || distance < *bestDistance ||
                (distance == *bestDistance && length > bestLength)) {
                bestDistance = distance;
                bestLength = length;
                bestEndInB = j + length;
            }
        }
    // Without a long enough run the whole suffix is added: a few words may then appear twice, but
    // none are lost.
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(bestDistance ? bestEndInB : 0),
                  suffix.end());
    return merged;
}

// Joins two id lists at the longest run of equal ids found between the prefix's last and the
// suffix's first windowTokens ids. Unlike spliceSharedStretch() it goes by length alone and takes
// no account of where the run lies.
std::vector<int> CoherePipeline::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                   int windowTokens, int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    // A negative window counts as 0: nothing is compared and the lists are simply put together.
    const auto window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::span<const int> a = prefix.subspan(prefix.size() - std::min(window, prefix.size()));
    const std::span<const int> b = suffix.first(std::min(window, suffix.size()));
    // Run lengths ending at a[i - 1] and b[j - 1], one row at a time.
    std::vector<int> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    int best = 0;
    std::size_t bestEndInB = 0;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // A run grows along the diagonal. For a = 1 2 3 and b = 2 3 4, the 2 gives 1 and the 3
            // after it gives 2, so the run ends at 2 in b and only 4 is added, if minMatch is 2 or
            // less.
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
            // Strictly greater, so the first of equally long runs is kept.
            if (current[j] > best) {
                best = current[j];
                bestEndInB = j;
            }
        }
        // The finished row becomes the one above. The old one needs no clearing: all its entries
        // from 1 on are rewritten, and entry 0 stays 0.
        std::swap(previous, current);
    }
    std::vector<int> merged(prefix.begin(), prefix.end());
    // A run shorter than minMatch is ignored, and the suffix is added from its start.
    const std::size_t from = best >= minMatch ? bestEndInB : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(from), suffix.end());
    return merged;
}

} // namespace murmelix
