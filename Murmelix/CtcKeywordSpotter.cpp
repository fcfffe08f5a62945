/*
 * Spots terms by scoring CTC ids against a matrix of log-probabilities, one row per frame. Audio
 * that fits one model input goes straight through computeWithStagedModels; longer audio goes
 * through computeLogProbsChunked, which calls the same method per window and joins the matrices.
 * Both paths end in searchTerms, which spotKeywordsFromLogProbs enters directly with a matrix of
 * the caller's. The frame duration travels with the matrix, because it is what turns the frame
 * numbers of a match into seconds. Matching borrows per-thread tables, so the const methods share
 * nothing writable between threads.
 */
#include "Murmelix/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The tables of the word-spotting passes, kept by each thread between calls.
CtcDPAlgorithm::Workspace& workspace() {
    // The tables live outside the object so that const methods can write to them from several
    // threads. Every search on a thread gets the same tables, so one pass must be finished with
    // them before the next begins.
    thread_local CtcDPAlgorithm::Workspace kept;
    return kept;
}

// Wraps a length as a one-element array, the form in which the models take audio_length and
// mel_length. The detour through double is exact for counts of this size.
std::shared_ptr<MultiArray> int32Scalar(std::int64_t value) {
    auto array = MultiArray::make({1}, MultiArrayDataType::int32);
    array->setValue(std::int64_t{0}, static_cast<double>(value));
    return array;
}

// The mean of two probabilities with weight `w` on the second, in the log domain.
float logWeightedMeanExp(float a, float b, float w) {
    // Shifting by the larger term keeps the exponentials at or below 1. For probabilities 0.2 and
    // 0.6 with w = 0.25 the result is ln(0.75 × 0.2 + 0.25 × 0.6) = ln 0.3.
    const float m = std::max(a, b);
    // With both terms at -infinity the differences below would be NaN, which would then spread
    // through every score using this entry. A single -infinity is harmless: its exponential is 0.
    if (m == -std::numeric_limits<float>::infinity()) return m;
    return m + std::log((1 - w) * std::exp(a - m) + w * std::exp(b - m));
}

} // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const {
    // Empty audio gives a default result without running a model.
    if (audioSamples.empty()) return {};
    // Exactly 240,000 samples still fit a single pass; one sample more takes the chunked path.
    CtcLogProbResult computed = static_cast<std::int64_t>(audioSamples.size()) <= maxModelSamples
                                    ? computeWithStagedModels(audioSamples)
                                    : computeLogProbsChunked(audioSamples);
    return searchTerms(std::move(computed.logProbs), computed.frameDuration, computed.totalFrames,
                       customVocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(const CtcLogProbMatrix& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const {
    // The matrix is copied into the by-value parameter, so the caller's own stays intact while the
    // result carries one too.
    return searchTerms(logProbs, frameDuration, static_cast<std::int64_t>(logProbs.size()), customVocabulary,
                       minScore);
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::searchTerms(CtcLogProbMatrix logProbs, double frameDuration, std::int64_t totalFrames,
                               const CustomVocabularyContext& customVocabulary,
                               std::optional<float> minScore) const {
    SpotKeywordsResult result;
    // No frames means nothing to search, and the result keeps its zero duration and frame count
    // whatever was passed in.
    if (logProbs.empty()) return result;
    for (const CustomVocabularyTerm& term : customVocabulary.terms()) {
        // The count is limited to the minimum itself, since reaching it is all the test needs. A
        // negative minimum is raised to 0 first, as it would otherwise become a huge unsigned
        // limit; the comparison then lets every term through.
        if (static_cast<std::int64_t>(platform::text::characterCountUpTo(
                term.text(), static_cast<std::size_t>(std::max<std::int64_t>(
                                 customVocabulary.minTermLength(), 0)))) < customVocabulary.minTermLength())
            continue;
        if (!term.ctcTokenIds() || term.ctcTokenIds()->empty()) continue;
        const std::vector<std::int64_t>& ids = *term.ctcTokenIds();
        const auto count = static_cast<std::int64_t>(ids.size());
        // A caller's minimum is lowered for each id beyond the baseline count, so long terms face
        // a looser limit. Were the baseline 3 and the relaxation 1.0, a minimum of -10 would
        // become -12 for five ids and stay -10 for two. Without a minimum the default applies
        // unrelaxed. The count here includes wildcard ids, unlike the one that normalises scores.
        const float threshold =
            minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(
                                       0, count - ContextBiasingConstants::baselineTokenCountForThreshold)) *
                                       ContextBiasingConstants::thresholdRelaxationPerToken
                     : ContextBiasingConstants::defaultMinSpotterScore;
        const std::vector<CtcDPAlgorithm::Detection> found =
            CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, ids, threshold, true, blankId_, workspace());
        for (const CtcDPAlgorithm::Detection& detection : found) {
            // endFrame is exclusive, so its product with the duration is the moment the last frame
            // ends: frames 10 to 15 at 0.1 s give 1.0 to 1.5 s.
            result.detections.push_back({term, detection.score, totalFrames, detection.startFrame,
                                         detection.endFrame,
                                         static_cast<double>(detection.startFrame) * frameDuration,
                                         static_cast<double>(detection.endFrame) * frameDuration});
            if (debugMode_)
                logger_.debug(fmt::format("Spotted '{}' at frames {}-{} with score {}", logValue(term.text()),
                                          detection.startFrame, detection.endFrame, detection.score));
        }
    }
    // Moved only now, because the loop above reads the matrix for every term.
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    result.totalFrames = totalFrames;
    return result;
}

CtcKeywordSpotter::ConstrainedMatch
CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs,
                                          std::span<const std::int64_t> keywordTokens,
                                          std::int64_t searchStartFrame, std::int64_t searchEndFrame) const {
    // The bounds are clipped to the matrix, so a caller may pass a range that runs over either
    // edge. Frames 100 to 200 of a 150-row matrix become 100 to 150.
    const std::int64_t start = std::max<std::int64_t>(searchStartFrame, 0);
    const std::int64_t end = std::min(searchEndFrame, static_cast<std::int64_t>(logProbs.size()));
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    constexpr float none = -std::numeric_limits<float>::infinity();
    // Each id needs a frame of its own, so a window shorter than the sequence cannot hold it. This
    // also catches a start beyond the matrix, before a pointer is formed from it below.
    if (n == 0 || end <= start || end - start < n) return {none, start, start};

    // A view of the rows, not a copy. Frames found in it count from the window's start, hence the
    // shift by start in the return value.
    const std::span<const std::vector<float>> window(logProbs.data() + start,
                                                     static_cast<std::size_t>(end - start));
    const CtcDPAlgorithm::Detection best =
        CtcDPAlgorithm::bestEnd(window, keywordTokens, blankId_, workspace());
    const std::int64_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    // Dividing by the non-wildcard ids makes scores of sequences of different lengths comparable.
    // A sequence of wildcards alone has a count of 0 and keeps its raw score rather than dividing
    // by it.
    return {counted > 0 ? best.score / static_cast<float>(counted) : best.score, start + best.startFrame,
            start + best.endFrame};
}

// Works on a copy and shares its row step with makeLogProbs, so raw logits obtained elsewhere get
// the same treatment as the spotter's own.
CtcLogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId,
                                                    float temperature, float blankBias) {
    CtcLogProbMatrix out = rawLogits;
    for (std::vector<float>& row : out) logProbsOfRow(row, blankId, temperature, blankBias);
    return out;
}

void CtcKeywordSpotter::logProbsOfRow(std::vector<float>& row, std::int64_t blankId, float temperature,
                                      float blankBias) {
    logSoftmax(row, temperature);
    // The bias comes after normalisation, so a row with a non-zero bias no longer sums to
    // probability 1. A bias of 0.693 roughly halves the blank's probability and leaves the other
    // entries as they were.
    if (blankBias != 0 && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size()))
        row[static_cast<std::size_t>(blankId)] -= blankBias;
}

void CtcKeywordSpotter::logSoftmax(std::vector<float>& row, float temperature) {
    // An empty row has no maximum to dereference below.
    if (row.empty()) return;
    if (temperature != 1.0f)
        for (float& value : row) value /= temperature;
    // Subtracting the maximum first keeps exp from overflowing a float. Logits 1000 and 1000
    // become 0 and 0, the sum is 2, and both entries end at -0.693.
    const float m = *std::max_element(row.begin(), row.end());
    float sum = 0;
    for (float value : row) sum += std::exp(value - m);
    const float logSum = std::log(sum);
    for (float& value : row) value = value - m - logSum;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    const auto n = static_cast<std::int64_t>(audioSamples.size());
    // Whole encoder frames, as the chunk processor's: every chunk's frames then fall on one grid,
    // and the join averages frames of the same audio.
    constexpr std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
    // 208,000 samples rounded down to whole encoder frames. Rounding down can only lengthen the
    // overlap, so neighbouring chunks share at least 32,000 samples.
    constexpr std::int64_t stride = (maxModelSamples - chunkOverlapSamples) / frame * frame;
    std::vector<CtcLogProbResult> results;
    for (std::int64_t start = 0;; start += stride) {
        const std::int64_t end = std::min(start + maxModelSamples, n);
        results.push_back(computeWithStagedModels(
            audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
        // Stops at the first chunk that reaches the end of the audio. Another chunk is started
        // only if samples remain past the current one, so the last chunk is never empty and holds
        // more than the 32,000 overlap samples.
        if (start + maxModelSamples >= n) break;
    }
    // A first chunk without frames has duration 0, which would be divided by below; the whole
    // result is then empty.
    if (results.empty() || !(results.front().frameDuration > 0)) return {};

    // The first chunk is always full here, so its duration is not skewed by a partly filled last
    // frame, and it serves for the whole matrix.
    const double frameDuration = results.front().frameDuration;
    // The overlap is 2 s: at 0.1 s a frame, 20 frames. A fraction of a frame is dropped.
    const auto overlapFrames = static_cast<std::int64_t>(
        (static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate)) / frameDuration);
    CtcLogProbMatrix joined;
    bool first = true;
    for (std::size_t index = 0; index < results.size(); ++index) {
        CtcLogProbResult& result = results[index];
        if (result.logProbs.empty()) continue;
        if (first) {
            joined = std::move(result.logProbs);
            first = false;
            continue;
        }
        // The chunk's first frame is frame `startFrame` of the joined matrix: the overlap's frames
        // are averaged with those of the same audio, the weight passing from the earlier chunk to
        // this one across the overlap so that neither chunk's edge, heard without its context,
        // decides a frame; the earlier chunk's frames past the overlap (its last one half padding)
        // give way to this chunk's.
        const auto startFrame = std::min(static_cast<std::int64_t>(index) * stride / frame,
                                         static_cast<std::int64_t>(joined.size()));
        // How many frames already joined lie at or after this chunk's start. The cap on startFrame
        // keeps this from going negative.
        const std::int64_t shared = static_cast<std::int64_t>(joined.size()) - startFrame;
        // The blend needs a row on both sides, so it can be no longer than either matrix allows.
        // With j = 0 nothing is averaged and the chunk is simply appended.
        const std::int64_t j =
            std::min({overlapFrames, shared, static_cast<std::int64_t>(result.logProbs.size())});
        for (std::int64_t i = 0; i < j; ++i) {
            std::vector<float>& kept = joined[static_cast<std::size_t>(startFrame + i)];
            const std::vector<float>& next = result.logProbs[static_cast<std::size_t>(i)];
            if (kept.empty() || next.empty()) continue;
            const std::size_t columns = std::min(kept.size(), next.size());
            kept.resize(columns);
            // The half-frame offset keeps the weight strictly between 0 and 1 and symmetric: for j
            // = 4 it runs 0.125, 0.375, 0.625, 0.875.
            const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(j);
            for (std::size_t v = 0; v < columns; ++v) kept[v] = logWeightedMeanExp(kept[v], next[v], w);
        }
        // j never exceeds shared, so this can only shorten the matrix. The rows from j onwards are
        // then appended: 150 joined rows, a start at 130 and j = 20 keep all 150, and a chunk of
        // 150 rows adds 130 to make 280.
        joined.resize(static_cast<std::size_t>(startFrame + j));
        joined.insert(joined.end(), std::make_move_iterator(result.logProbs.begin() + j),
                      std::make_move_iterator(result.logProbs.end()));
    }
    if (debugMode_)
        logger_.debug(fmt::format("Joined {} chunks into {} frames", results.size(), joined.size()));
    const auto frames = static_cast<std::int64_t>(joined.size());
    return {std::move(joined), frameDuration, frames, n};
}

std::shared_ptr<MultiArray> CtcKeywordSpotter::prepareAudioArray(std::span<const float> audioSamples) const {
    // Anything past the fixed input length is cut off here, so longer audio has to be split
    // beforehand.
    const std::int64_t valid = std::min(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
    std::vector<std::int64_t> shape{maxModelSamples};
    MultiArrayDataType type = MultiArrayDataType::float32;
    const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    // Shape and element type follow the model's own description of its input; a model that does
    // not describe it gets a flat float32 array.
    if (const auto audio = inputs.find("audio");
        audio != inputs.end() && audio->second.multiArrayConstraint) {
        if (audio->second.multiArrayConstraint->shape.size() == 2) shape = {1, maxModelSamples};
        if (audio->second.multiArrayConstraint->dataType == MultiArrayDataType::float16)
            type = MultiArrayDataType::float16;
    }
    // A new array is zeros: the padding past the samples reads as silence, the same in every run.
    auto array = MultiArray::make(std::move(shape), type);
    // Float samples can be copied as bytes only into a float32 array. For float16 each one goes
    // through setValue instead.
    if (type == MultiArrayDataType::float32)
        std::memcpy(array->dataPointer(), audioSamples.data(),
                    static_cast<std::size_t>(valid) * sizeof(float));
    else
        for (std::int64_t i = 0; i < valid; ++i)
            array->setValue(i, audioSamples[static_cast<std::size_t>(i)]);
    return array;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    const std::int64_t valid = std::min(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
    const DictionaryFeatureProvider melInputs(
        {{"audio", FeatureValue::fromMultiArray(prepareAudioArray(audioSamples))},
         {"audio_length", FeatureValue::fromMultiArray(int32Scalar(valid))}});
    const auto melOutputs = models_.melSpectrogram->prediction(melInputs);
    const std::shared_ptr<MultiArray> features = melOutputs->multiArray("melspectrogram_features");
    if (!features)
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // The reported mel_length is preferred, then the last dimension of the features. For features
    // of rank 4, dimension 2 overrides both: a shape of 1×1×1500×80 gives 1500 whatever the model
    // reported.
    std::optional<std::int64_t> melLength;
    if (const auto length = melOutputs->multiArray("mel_length"); length && length->count() > 0)
        melLength = static_cast<std::int64_t>(length->value(std::int64_t{0}));
    else if (!features->shape().empty())
        melLength = features->shape().back();
    if (features->shape().size() == 4) melLength = features->shape()[2];
    if (!melLength || *melLength < 1)
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    std::map<std::string, FeatureValue> encoderFeatures{
        {"melspectrogram_features", FeatureValue::fromMultiArray(features)},
        {"mel_length", FeatureValue::fromMultiArray(int32Scalar(*melLength))}};
    auto one = MultiArray::make({1, 1, 1, 1}, MultiArrayDataType::float16);
    one->setValue(std::int64_t{0}, 1.0);
    encoderFeatures.emplace("input_1", FeatureValue::fromMultiArray(std::move(one)));
    const auto encoderOutputs =
        models_.encoder->prediction(DictionaryFeatureProvider(std::move(encoderFeatures)));
    std::shared_ptr<MultiArray> ctc = encoderOutputs->multiArray("ctc_head_raw_output");
    // Either output will do, because makeLogProbs puts both through log-softmax. At temperature 1
    // that step leaves values that are already log-probabilities unchanged, apart from rounding.
    if (!ctc) ctc = encoderOutputs->multiArray("ctc_head_output");
    if (!ctc)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    CtcLogProbResult result;
    result.logProbs = makeLogProbs(*ctc);
    // Trimming must precede the next two assignments, which count the remaining rows. For 80,000
    // samples, 150 rows shrink to 50, and 80,000 / 50 / 16,000 gives 0.1 s, the same as a full
    // input; untrimmed it would come out at a third of that.
    trimLogProbs(result.logProbs, valid);
    result.totalFrames = static_cast<std::int64_t>(result.logProbs.size());
    result.frameDuration = result.totalFrames > 0
                               ? (static_cast<double>(valid) / static_cast<double>(result.totalFrames)) /
                                     static_cast<double>(sampleRate)
                               : 0.0;
    result.audioSamplesUsed = valid;
    if (debugMode_)
        logger_.debug(fmt::format("CTC pass over {} samples: {} frames of {} s", valid, result.totalFrames,
                                  result.frameDuration));
    return result;
}

// Accepts two layouts, reading index 0 of the other dimensions: rank 3 has frames before classes,
// rank 4 has classes in dimension 1 and frames in dimension 3. Either way the result is one row
// per frame.
CtcLogProbMatrix CtcKeywordSpotter::makeLogProbs(const MultiArray& output) const {
    const std::vector<std::int64_t>& shape = output.shape();
    std::int64_t frames = 0, classes = 0;
    if (shape.size() == 3) {
        frames = shape[1];
        classes = shape[2];
    } else if (shape.size() == 4) {
        classes = shape[1];
        frames = shape[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::ml::shapeText(shape));
    }
    CtcLogProbMatrix logProbs;
    // An output without frames or classes is not an error: the empty matrix leads to duration 0
    // and no detections.
    if (frames < 1 || classes < 1) return logProbs;
    logProbs.resize(static_cast<std::size_t>(frames));
    const bool rank3 = shape.size() == 3;
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float>& row = logProbs[static_cast<std::size_t>(t)];
        row.resize(static_cast<std::size_t>(classes));
        for (std::int64_t v = 0; v < classes; ++v)
            row[static_cast<std::size_t>(v)] =
                static_cast<float>(rank3 ? output.value({0, t, v}) : output.value({0, v, 0, t}));
        // Temperature and bias are applied here, so rows from this method are ready for searching.
        // Passing them through applyLogSoftmax would apply both a second time.
        logProbsOfRow(row, blankId_, temperature_, blankBias_);
    }
    return logProbs;
}

// Drops the rows that cover only padding, assuming rows are spread evenly over the fixed input.
// With 150 rows each spans 1,600 samples, so 100,000 samples give 62.5, rounded up to 63 to keep
// the partly filled row. At least one row stays, and a full input is left alone.
void CtcKeywordSpotter::trimLogProbs(CtcLogProbMatrix& logProbs, std::int64_t audioSampleCount) {
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    if (frames == 0 || audioSampleCount >= maxModelSamples) return;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frames);
    const auto validFrames =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    logProbs.resize(static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(frames, validFrames))));
}

} // namespace murmelix
