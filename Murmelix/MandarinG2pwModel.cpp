/*
 * Chooses readings for ambiguous characters by running a model once for each usable target and
 * comparing only the scores of that character's catalogue candidates. The sentence is encoded
 * once, and its sequence arrays are built when the first usable target appears and shared by the
 * later runs. Between runs just the one-element target position array is rewritten. The logits are
 * flattened to floats first, so that a catalogue label number can serve directly as an index into
 * them. An exception from any step discards the readings gathered so far.
 */
#include "Murmelix/MandarinG2pwModel.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/dsp/Half.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// An int32 [1, L] array of the sequence, L being the input ids' length, filled by one block copy.
std::shared_ptr<MultiArray> g2pwSequenceArray(const std::vector<std::int32_t>& values, std::int64_t length) {
    const std::vector<std::int64_t> shape{1, length};
    // Checked before the copy below, which writes values.size() elements into an array allocated
    // for length. As the caller takes length from the input ids, only the attention mask or the
    // token type ids can disagree with it.
    if (static_cast<std::int64_t>(values.size()) != length)
        throw MandarinG2pwModel::InferenceError::shapeMismatch(
            "expected " + std::to_string(length) + " elements for shape " + platform::ml::shapeText(shape) +
            ", got " + std::to_string(values.size()));
    std::shared_ptr<MultiArray> array = MultiArray::make(shape, MultiArrayDataType::int32);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

// Every element in row-major index order, whatever the layout; one block copy for dense float32,
// one pass for the other dense float types.
std::vector<float> g2pwScores(const MultiArray& logits) {
    const std::int64_t count = logits.count();
    std::vector<float> scores(static_cast<std::size_t>(count));
    // With no scores every candidate index is out of range for the caller, which then keeps the
    // first candidate.
    if (count == 0) return scores;
    // Only a dense array can be read straight through from its data pointer; any other layout goes
    // to the element loop at the end.
    if (logits.isDense()) {
        switch (logits.dataType()) {
        case MultiArrayDataType::float32:
            std::memcpy(scores.data(), logits.dataPointer(), scores.size() * sizeof(float));
            return scores;
        case MultiArrayDataType::float16:
            platform::dsp::halfToFloat(
                {static_cast<const std::uint16_t*>(logits.dataPointer()), scores.size()}, scores);
            return scores;
        case MultiArrayDataType::float64: {
            const auto* values = static_cast<const double*>(logits.dataPointer());
            // Each double is narrowed to float, so two close scores can become equal, and the
            // caller then prefers the earlier candidate.
            std::copy(values, values + count, scores.begin());
            return scores;
        }
        // Leaves the switch for the element loop, which converts through floatValue.
        case MultiArrayDataType::int32: break;
        }
    }
    for (std::int64_t i = 0; i < count; ++i) scores[static_cast<std::size_t>(i)] = logits.floatValue(i);
    return scores;
}

} // namespace

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError(InferenceErrorKind::missingOutput, name,
                          "g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError
MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& message) {
    return InferenceError(InferenceErrorKind::shapeMismatch, message, "g2pW shape mismatch: " + message);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::Model> model,
                                     MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)),
      maxLength_(maxLength) {
    assert(maxLength_ >= 2);
}

std::map<std::int64_t, std::string>
MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                const std::vector<std::int64_t>& targets) const {
    std::map<std::int64_t, std::string> result;
    // Returns before taking the lock, so a call without targets does not wait for another call's
    // runs.
    if (targets.empty()) return result;
    const std::lock_guard<std::mutex> hold(lock_);
    const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(chars, maxLength_);
    const auto positions = static_cast<std::int64_t>(encoded.tokenPositionForChar.size());
    const auto charCount = static_cast<std::int64_t>(chars.size());

    // Made once the first target needs a run; every run of the call reads the same sequences.
    std::optional<platform::ml::DictionaryFeatureProvider> inputs;
    // Kept outside the provider so that the loop can still write to it after the features have
    // been moved away; each run relies on the provider holding this same array.
    std::shared_ptr<MultiArray> targetPosition;
    for (const std::int64_t t : targets) {
        // The range checks come before the casts to size_t below. With five characters but three
        // encoded positions, targets 3 and 4 are skipped.
        if (t < 0 || t >= charCount || t >= positions) continue;
        const std::vector<std::int64_t>* candidates = catalog_.candidates(chars[static_cast<std::size_t>(t)]);
        // Skipping here, ahead of building the inputs, means that a call whose targets all lack
        // candidates never runs the model.
        if (candidates == nullptr || candidates->empty()) continue;

        if (!inputs) {
            const auto length = static_cast<std::int64_t>(encoded.inputIds.size());
            using platform::ml::FeatureValue;
            std::map<std::string, FeatureValue> features;
            features.emplace("input_ids",
                             FeatureValue::fromMultiArray(g2pwSequenceArray(encoded.inputIds, length)));
            features.emplace("attention_mask",
                             FeatureValue::fromMultiArray(g2pwSequenceArray(encoded.attentionMask, length)));
            features.emplace("token_type_ids",
                             FeatureValue::fromMultiArray(g2pwSequenceArray(encoded.tokenTypeIds, length)));
            targetPosition = MultiArray::make({1}, MultiArrayDataType::int32);
            features.emplace("target_position", FeatureValue::fromMultiArray(targetPosition));
            inputs.emplace(std::move(features));
        }
        // The model is given the index of the token, not of the character, so t is translated
        // through the encoder's map.
        targetPosition->setValue(
            std::int64_t{0}, static_cast<double>(encoded.tokenPositionForChar[static_cast<std::size_t>(t)]));

        const std::shared_ptr<platform::ml::FeatureProvider> outputs = model_->prediction(*inputs);
        // A null result and a result without this output both end in the same missingOutput error.
        const std::shared_ptr<MultiArray> logits = outputs ? outputs->multiArray("logits") : nullptr;
        if (!logits) throw InferenceError::missingOutput("logits");
        const std::vector<float> scores = g2pwScores(*logits);

        // The first candidate is the fallback: it stays chosen when no candidate has an index
        // within the scores or a score above minus infinity.
        std::int64_t best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (const std::int64_t c : *candidates) {
            if (c < 0 || c >= static_cast<std::int64_t>(scores.size())) continue;
            const float score = scores[static_cast<std::size_t>(c)];
            // The strict comparison lets the earlier candidate win a tie and passes over NaN. For
            // candidates 7, 3, 9 with scores 1.5, 2.0, 2.0, the choice is 3.
            if (score > bestScore) {
                best = c;
                bestScore = score;
            }
        }
        // A label number unknown to the catalogue leaves the target without an entry. A target
        // listed twice is run twice and written to the same key.
        if (std::optional<std::string> label = catalog_.bopomofo(best)) result[t] = std::move(*label);
    }
    return result;
}

} // namespace murmelix
