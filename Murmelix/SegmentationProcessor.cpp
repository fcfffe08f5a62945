/*
 * Fits a chunk of samples to the model's input length, runs the segmentation model and turns each
 * frame's seven class scores into three on/off speaker slots. getSegments() runs the model,
 * processSegmentsOptimized() checks its output and copies it into nested vectors, and
 * powersetConversionOptimized() picks the best class per frame and expands it through the powerset
 * table. When the working array cannot be allocated, powersetConversionFallback() does the same
 * job on plain vectors.
 */
#include "Murmelix/SegmentationProcessor.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <fmt/format.h>

#include "Murmelix/DiarizerError.hpp"
#include "Murmelix/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"

namespace murmelix {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

using SegmentationFrames = std::vector<std::vector<std::vector<float>>>;

// Only sets ones, so the frame has to come in zeroed. Class 4 is {true, true, false} and turns
// three zeros into 1, 1, 0. The class has to be below powersetClasses, as it indexes the table
// directly.
void markSegmentationSpeakers(std::vector<float>& frame, std::size_t powersetClass) {
    for (int s = 0; s < SegmentationProcessor::localSpeakers; ++s)
        if (SegmentationProcessor::powerset[powersetClass][static_cast<std::size_t>(s)])
            frame[static_cast<std::size_t>(s)] = 1.0f;
}

} // namespace

SegmentationProcessor::SegmentationProcessor() : memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::ml::Model& segmentationModel,
                                                                 int chunkSize) const {
    const std::shared_ptr<MultiArray> audio =
        memoryOptimizer->createAlignedArray({1, 1, chunkSize}, MultiArrayDataType::float32);
    // The array comes zero-filled, so a short slice is already padded.
    const std::size_t used = std::min(audioChunk.size(), static_cast<std::size_t>(std::max(chunkSize, 0)));
    // A slice longer than chunkSize loses its tail: of 12 samples with chunkSize 10, the first 10
    // are copied. The clamp to zero keeps a negative chunkSize from turning into a huge unsigned
    // length.
    memoryOptimizer->optimizedCopy(audioChunk.first(used), *audio, 0, false);

    const ZeroCopyDiarizerFeatureProvider inputs({{"audio", FeatureValue::fromMultiArray(audio)}});
    std::shared_ptr<platform::ml::FeatureProvider> outputs = segmentationModel.prediction(inputs);

    const std::shared_ptr<MultiArray> scores = outputs->multiArray("segments");
    if (!scores) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // Brace initialisation evaluates from left to right, so the scores are converted before
    // outputs is moved into the result.
    return Result{processSegmentsOptimized(*scores), std::move(outputs)};
}

SegmentationFrames SegmentationProcessor::processSegmentsOptimized(const MultiArray& output) const {
    const std::vector<std::int64_t>& shape = output.shape();
    // Checked before the raw pointer is used, because the loop below copies exactly seven floats
    // per frame and would read wrong memory for another shape.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != powersetClasses)
        throw DiarizerError::processingFailed(
            fmt::format("Segmentation output has shape {}; expected [1, frames, {}]",
                        platform::ml::shapeText(shape), powersetClasses));
    if (output.dataType() != MultiArrayDataType::float32)
        throw DiarizerError::processingFailed(fmt::format(
            "Segmentation output has data type {}; expected float32", platform::ml::name(output.dataType())));

    const std::int64_t frames = shape[1];
    // Strides count elements, not bytes, as they are added to a float pointer. The batch axis
    // needs none, since its size was checked to be 1.
    const std::int64_t frameStride = output.strides()[1];
    const std::int64_t classStride = output.strides()[2];
    const float* origin = static_cast<const float*>(output.dataPointer()) + output.originOffset();
    SegmentationFrames scoresByFrame(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                                                        std::vector<float>(powersetClasses)));
    for (std::int64_t f = 0; f < frames; ++f) {
        // With a frameStride of 8, frame 2 starts 16 floats after origin, whatever padding lies
        // between the rows.
        const float* row = origin + f * frameStride;
        std::vector<float>& to = scoresByFrame[0][static_cast<std::size_t>(f)];
        // Classes that lie next to each other can be copied as one block; otherwise each one is
        // picked out by its stride.
        if (classStride == 1) {
            std::memcpy(to.data(), row, powersetClasses * sizeof(float));
        } else {
            for (int c = 0; c < powersetClasses; ++c) to[static_cast<std::size_t>(c)] = row[c * classStride];
        }
    }
    return powersetConversionOptimized(scoresByFrame);
}

SegmentationFrames
SegmentationProcessor::powersetConversionOptimized(const SegmentationFrames& scores) const {
    const std::int64_t batch = static_cast<std::int64_t>(scores.size());
    // The first batch sets the frame count for all of them, so the loop below relies on every
    // batch having at least that many frames.
    const std::int64_t frames = scores.empty() ? 0 : static_cast<std::int64_t>(scores[0].size());
    std::shared_ptr<MultiArray> active;
    // Only a DiarizerError leads to the fallback; other exceptions go on to the caller.
    try {
        active =
            memoryOptimizer->createAlignedArray({batch, frames, localSpeakers}, MultiArrayDataType::float32);
    } catch (const DiarizerError&) {
        return powersetConversionFallback(scores);
    }

    // The aligned array pads its rows, so it is written and read through its strides.
    float* data = static_cast<float*>(active->dataPointer());
    const std::vector<std::int64_t>& strides = active->strides();
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t f = 0; f < frames; ++f) {
            const std::vector<float>& row = scores[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)];
            // A frame without scores has no best class, so its slots stay at zero.
            if (row.empty()) continue;
            // max_element keeps the first of equal scores: the lowest class wins a tie.
            const auto best =
                static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin());
            // Only ones are written here; the zeros come from the array's zero-filled start. When
            // class 5 scores highest, its entry {true, false, true} sets slots 0 and 2.
            float* slots = data + b * strides[0] + f * strides[1];
            for (int s = 0; s < localSpeakers; ++s)
                if (powerset[best][static_cast<std::size_t>(s)]) slots[s * strides[2]] = 1.0f;
        }
    }

    // The second pass copies the slots into nested vectors, which leaves the row padding behind.
    SegmentationFrames result(static_cast<std::size_t>(batch));
    for (std::int64_t b = 0; b < batch; ++b) {
        auto& frameList = result[static_cast<std::size_t>(b)];
        frameList.reserve(static_cast<std::size_t>(frames));
        for (std::int64_t f = 0; f < frames; ++f) {
            const float* slots = data + b * strides[0] + f * strides[1];
            // The three slots are written out by hand, so this line has to change together with
            // localSpeakers.
            frameList.push_back({slots[0], slots[strides[2]], slots[2 * strides[2]]});
        }
    }
    return result;
}

// Follows the same rules as powersetConversionOptimized() but needs only ordinary vectors, so it
// can still work when the aligned allocation has failed.
SegmentationFrames SegmentationProcessor::powersetConversionFallback(const SegmentationFrames& scores) {
    const std::size_t frames = scores.empty() ? 0 : scores[0].size();
    SegmentationFrames result(
        scores.size(), std::vector<std::vector<float>>(frames, std::vector<float>(localSpeakers, 0.0f)));
    for (std::size_t b = 0; b < scores.size(); ++b) {
        // A batch shorter than the first keeps zeros for its remaining frames, and a longer one is
        // cut to the first batch's length.
        for (std::size_t f = 0; f < frames && f < scores[b].size(); ++f) {
            const std::vector<float>& row = scores[b][f];
            if (row.empty()) continue;
            std::size_t best = 0;
            // The strict comparison keeps the lowest class on a tie, matching max_element on the
            // main path. With >= a tie between classes 0 and 1 would report a speaker instead of
            // silence.
            for (std::size_t c = 1; c < row.size(); ++c)
                if (row[c] > row[best]) best = c;
            markSegmentationSpeakers(result[b][f], best);
        }
    }
    return result;
}

} // namespace murmelix
