/*
 * Runs the prediction network and the joint with reusable options and output providers, and turns
 * their raw outputs into checked values. For a joint run, the encoder frame is copied into the
 * provider's input, the output backings are set, the model runs, and the named outputs are read
 * into a TdtJointDecision. normalizeDecoderProjection prepares the other joint input by bringing
 * the prediction network's output into one fixed shape. Both models share the same options, so the
 * backings in force are those set last. Missing, mistyped or misshapen outputs end in an ASRError.
 */
#include "Murmelix/TdtModelInference.hpp"

#include <algorithm>
#include <string>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "platform/dsp/Dsp.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Tells a missing feature and one without a multi-array apart from nothing else: both throw with
// the key's name, so the caller gets a non-null array.
std::shared_ptr<MultiArray> requiredJointOutput(const FeatureProvider& output, const std::string& key) {
    std::optional<platform::ml::FeatureValue> value = output.featureValue(key);
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed("Joint decision output missing " + key);
    return value->multiArrayValue();
}

// Dense row-major: the elements are the first count() positions from the data pointer, in
// logical order. Dimensions of one element may carry any stride.
bool isDenseRowMajor(const MultiArray& array) {
    // Walks from the last dimension inwards to outwards, with expected as the product of the sizes
    // already passed. Shape {2, 3} with strides {3, 1} passes: 1 matches, then 3 matches. Strides
    // {4, 1} fail at 4, since each row carries one element of padding.
    const std::vector<std::int64_t>& shape = array.shape();
    const std::vector<std::int64_t>& strides = array.strides();
    std::int64_t expected = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] == 1) continue;
        if (strides[k] != expected) return false;
        expected *= shape[k];
    }
    return true;
}

// Every element in the order it lies in memory. A padded or overlapping layout is read element by
// element through its strides, so padding is never taken for an element and nothing past the
// array's storage is read.
template <typename Element, typename Result>
std::vector<Result> elementsInMemoryOrder(const MultiArray& array) {
    // The cast is unchecked, so Element must match the array's data type; extractTyped compares
    // the type before it calls this.
    const auto* data = static_cast<const Element*>(array.dataPointer());
    const std::int64_t count = array.count();
    std::vector<Result> values;
    values.reserve(static_cast<std::size_t>(count));
    if (isDenseRowMajor(array)) {
        for (std::int64_t i = 0; i < count; ++i) values.push_back(static_cast<Result>(data[i]));
        return values;
    }
    // Collects the position of each logical element and sorts the positions. Shape {2, 3} with
    // strides {4, 1} gives 0, 1, 2, 4, 5, 6 and skips the padding at 3. With strides {1, 2} the
    // logical order 0, 2, 4, 1, 3, 5 becomes 0 to 5, so the result follows memory and not the
    // indices.
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) offsets[static_cast<std::size_t>(i)] = array.storageOffset(i);
    std::sort(offsets.begin(), offsets.end());
    for (std::int64_t offset : offsets) values.push_back(static_cast<Result>(data[offset]));
    return values;
}

// An absent output is a normal answer and gives nullopt, while a present one of another element
// type throws: reading its bytes as Element would give meaningless numbers.
template <typename Element, typename Result>
std::optional<std::vector<Result>> extractTyped(const FeatureProvider& output, const std::string& key,
                                                MultiArrayDataType expected, const char* expectedText) {
    std::optional<platform::ml::FeatureValue> value = output.featureValue(key);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    const MultiArray& array = *value->multiArrayValue();
    if (array.dataType() != expected)
        throw ASRError::processingFailed(std::string("Expected ") + expectedText + " for " + key + ", got " +
                                         std::to_string(platform::ml::rawValue(array.dataType())));
    return elementsInMemoryOrder<Element, Result>(array);
}

// For the error text: {1, 4, 1} becomes "1x4x1", and an empty shape an empty string.
std::string dimensionsJoined(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
    return text;
}

} // namespace

// Options passed in stay shared with the caller, and setOutputBackings replaces the backings in
// them; a null argument gives this object fresh ones.
TdtModelInference::TdtModelInference(std::shared_ptr<platform::ml::PredictionOptions> predictionOptions)
    : predictionOptions_(predictionOptions ? std::move(predictionOptions)
                                           : std::make_shared<platform::ml::PredictionOptions>()),
      spareNodes_(
          std::make_shared<
              std::vector<std::map<std::string, std::shared_ptr<platform::ml::MultiArray>>::node_type>>()),
      jointOutputs_(std::make_shared<platform::ml::DictionaryFeatureProvider>()),
      predictionOutputs_(std::make_shared<platform::ml::DictionaryFeatureProvider>()) {}

// Sets no backings itself: after a joint run the options still hold the joint's, so the caller
// sets those for this model first. The returned reference is to the one reused provider, which the
// next predict fills again, so read the outputs before then.
const FeatureProvider& TdtModelInference::predict(const platform::ml::Model& model,
                                                  const FeatureProvider& inputs) {
    model.prediction(inputs, *predictionOptions_, *predictionOutputs_);
    return *predictionOutputs_;
}

// Replaces all backings while recycling the map's nodes, so that repeated calls need no new ones.
// Going from one backing to three reuses one node and allocates two; going back to one leaves two
// spare for the next joint run.
void TdtModelInference::setOutputBackings(std::initializer_list<Backing> backings) {
    auto& map = predictionOptions_->outputBackings;
    auto& spare = *spareNodes_;
    while (!map.empty()) {
        // extract unlinks the node without freeing it, which is what makes it reusable; erase or
        // clear would destroy it.
        auto node = map.extract(map.begin());
        // A spare node must not keep the previous prediction's array alive.
        node.mapped().reset();
        spare.push_back(std::move(node));
    }
    for (const Backing& backing : backings) {
        // Allocates a node; this happens until as many are in circulation as the largest set of
        // backings needs.
        if (spare.empty()) {
            map.insert_or_assign(backing.first, backing.second);
            continue;
        }
        auto node = std::move(spare.back());
        spare.pop_back();
        // Assigning into the node's own string reuses its capacity.
        node.key() = backing.first;
        node.mapped() = backing.second;
        // When the name is already in the map, insert leaves the map unchanged and hands the node
        // back in the result.
        auto inserted = map.insert(std::move(node));
        if (!inserted.inserted) {
            // The same name twice: the later array wins, the node goes back.
            inserted.position->second = backing.second;
            inserted.node.mapped().reset();
            spare.push_back(std::move(inserted.node));
        }
    }
}

// The two unnamed-in-use arrays, preparedDecoderStep and encoderStep, are not read: the model sees
// what inputProvider holds. encoderDestPtr and its stride must therefore describe that provider's
// encoder step, or the joint would run on the previous frame.
TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
    [[maybe_unused]] const platform::ml::MultiArray& preparedDecoderStep, const platform::ml::Model& model,
    [[maybe_unused]] const platform::ml::MultiArray& encoderStep, float* encoderDestPtr,
    std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
    const std::shared_ptr<platform::ml::MultiArray>& tokenIdBacking,
    const std::shared_ptr<platform::ml::MultiArray>& tokenProbBacking,
    const std::shared_ptr<platform::ml::MultiArray>& durationBacking, bool needsTopK) {
    // The provider holds both steps; the decoder step is already filled and the encoder step is
    // written through the caller's pointer into the provider's array.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    return runJoint(model, inputProvider, tokenIdBacking, tokenProbBacking, durationBacking, needsTopK);
}

TdtJointDecision
TdtModelInference::runJoint(const platform::ml::Model& model, const ReusableJointInputProvider& inputProvider,
                            const std::shared_ptr<platform::ml::MultiArray>& tokenIdBacking,
                            const std::shared_ptr<platform::ml::MultiArray>& tokenProbBacking,
                            const std::shared_ptr<platform::ml::MultiArray>& durationBacking,
                            bool needsTopK) {
    // Set anew on every run, because a prediction network run in between may have put its own
    // backings into the shared options.
    setOutputBackings(
        {{"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}});
    model.prediction(inputProvider, *predictionOptions_, *jointOutputs_);
    const FeatureProvider* output = jointOutputs_.get();

    // Reads the outputs from the provider and not from the backings, so the decision is right even
    // if the model returned another array.
    const std::shared_ptr<MultiArray> tokenId = requiredJointOutput(*output, "token_id");
    const std::shared_ptr<MultiArray> tokenProb = requiredJointOutput(*output, "token_prob");
    const std::shared_ptr<MultiArray> duration = requiredJointOutput(*output, "duration");
    // An empty output has no element 0 to read, and a larger one would mean several decisions of
    // which all but the first would be lost.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    decision.token = platform::ml::saturatedInt32(tokenId->value(0));
    decision.probability = tokenProb->floatValue(0);
    // Still a class index, not a number of frames, and not checked against the duration table
    // here.
    decision.durationBin = platform::ml::saturatedInt32(duration->value(0));
    // Leaves both top-K lists unset, which makes the script filter and the English blocklist keep
    // the token as it is.
    if (!needsTopK) return decision;

    std::optional<std::vector<int>> ids = extractInt32Array(*output, "top_k_ids");
    std::optional<std::vector<float>> logits = extractFloat32Array(*output, "top_k_logits");
    // Both lists absent is accepted and leaves the decision without candidates; just one of them
    // is an error, as ids without logits cannot be ranked.
    if (ids.has_value() != logits.has_value())
        throw ASRError::processingFailed(
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    // Equal lengths let a single index address an id and its logit.
    if (ids && ids->size() != logits->size())
        throw ASRError::processingFailed(
            "Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
            std::to_string(logits->size()));
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

// Finds which axis holds the hidden elements, then copies them into a {1, hidden, 1} array. A
// given destination is checked, filled in place and returned; a null one is replaced by a new
// array. All checks come before the copy, so a failure leaves the destination's contents
// unchanged.
std::shared_ptr<platform::ml::MultiArray>
TdtModelInference::normalizeDecoderProjection(const platform::ml::MultiArray& projection,
                                              std::shared_ptr<platform::ml::MultiArray> destination) {
    const std::vector<std::int64_t>& shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " +
                                         platform::ml::shapeText(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::ml::name(projection.dataType())));
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // The axis is recognised by its size. {1, 1, hidden} matches here, and {1, hidden, 1} in the
    // next branch. If both axes had the hidden size, this branch would win and the time check
    // below would reject the array.
    if (shape[2] == ASRConstants::decoderHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == ASRConstants::decoderHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                         platform::ml::shapeText(shape));
    }
    // The destination has room for a single step, so a projection of several steps is refused
    // rather than cut to its first.
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                         platform::ml::shapeText(shape));

    // The destination's shape is compared in place: this runs on every decoding step, which
    // allocates nothing.
    if (!destination) {
        // Allocates, so a caller that decodes step after step passes its own array.
        destination = ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                         MultiArrayDataType::float32, true);
    } else if (const std::vector<std::int64_t>& dims = destination->shape();
               destination->dataType() != MultiArrayDataType::float32 || dims.size() != 3 || dims[0] != 1 ||
               dims[1] != ASRConstants::decoderHiddenSize || dims[2] != 1) {
        throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                         dimensionsJoined(destination->shape()));
    }

    // Neither array has to be packed: the copy steps through each by the stride of its hidden
    // axis.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    // Both checks must precede the casts to 32 bits below, which would otherwise cut a large
    // stride to a wrong one.
    if (!platform::dsp::fitsBlasIndex(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!platform::dsp::fitsBlasIndex(sourceStride))
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");

    // Both from element (0, 0, 0), which need not be at the data pointer when a stride is negative.
    const float* source =
        static_cast<const float*>(projection.dataPointer()) + projection.storageOffset({0, 0, 0});
    float* target = static_cast<float*>(destination->dataPointer()) + destination->storageOffset({0, 0, 0});
    // Writes just the hidden elements; any padding between them in the destination keeps its
    // contents.
    platform::dsp::copyStrided(static_cast<std::int32_t>(ASRConstants::decoderHiddenSize), source,
                               static_cast<std::int32_t>(sourceStride), target,
                               static_cast<std::int32_t>(destinationStride));
    return destination;
}

std::optional<std::vector<int>>
TdtModelInference::extractInt32Array(const platform::ml::FeatureProvider& output, const std::string& key) {
    // Accepts Int32 storage alone; ids stored in another type throw instead of being converted.
    return extractTyped<std::int32_t, int>(output, key, MultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>>
TdtModelInference::extractFloat32Array(const platform::ml::FeatureProvider& output, const std::string& key) {
    // The same for logits: Float32 storage or an error, and nullopt when the output is absent.
    return extractTyped<float, float>(output, key, MultiArrayDataType::float32, "Float32");
}

} // namespace murmelix
