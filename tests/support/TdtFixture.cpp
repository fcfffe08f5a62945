/*
 * Registers two scripted models under bundle names, opens them from fake bundles and records what
 * each run was fed. TdtModels and both model implementations hold the same Shared block: the test
 * puts replies in, the joint takes them out, and both models append their calls. The prediction
 * network keeps no state of its own; its run count and last token travel in the LSTM arrays that
 * the caller passes back in. The options in Shared must be filled before the models are opened and
 * are read without the lock afterwards, while the replies and call lists are touched only under
 * the mutex.
 */
#include "support/TdtFixture.hpp"

#include <deque>
#include <utility>

#include "platform/ml/FeatureValue.hpp"

namespace quorvel::test {

using namespace platform::ml;

namespace {

// Shared by the LSTM state, the "decoder" projection and the joint's "decoder_step", so the three
// widths agree.
constexpr std::int64_t projectionWidth = 640;

// Copies the elements in linear index order, so a recorded call keeps its values when the array is
// later overwritten.
std::vector<float> contentsOf(const MultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i)
        values[static_cast<std::size_t>(i)] = array.floatValue(i);
    return values;
}

// The feature is dereferenced without a check: the provider must hold `name`, as an array.
std::shared_ptr<MultiArray> input(const FeatureProvider& inputs, const std::string& name) {
    return inputs.featureValue(name)->multiArrayValue();
}

// A name mapped to a null backing counts as not backed.
std::set<std::string> backedNames(const PredictionOptions& options) {
    std::set<std::string> names;
    for (const auto& [name, backing] : options.outputBackings)
        if (backing) names.insert(name);
    return names;
}

// The backing of `name` when the model writes into backings and it has the shape, else a new array.
std::shared_ptr<MultiArray> outputArray(const PredictionOptions& options, bool writesIntoBackings,
                                        const std::string& name, const std::vector<std::int64_t>& shape,
                                        MultiArrayDataType dataType) {
    // Shape and element type must both match exactly. With decoderLayers 1, a "h_out" backing of
    // [2, 1, 640] is passed over and a new [1, 1, 640] array is returned.
    auto it = options.outputBackings.find(name);
    if (writesIntoBackings && it != options.outputBackings.end() && it->second &&
        it->second->shape() == shape && it->second->dataType() == dataType)
        return it->second;
    return MultiArray::make(shape, dataType);
}

} // namespace

// Held by shared_ptr in TdtModels, in the registered factories and in each model they make, so a
// model can still record a run for as long as it exists. The mutex guards the replies and both
// call lists; the options are set once, in the TdtModels constructor.
struct TdtModels::Shared {
    TdtModelsOptions options;
    mutable std::mutex mutex;
    std::deque<ScriptedJointReply> replies;
    std::vector<PredictionCall> predictionCalls;
    std::vector<JointCall> jointCalls;
};

namespace {

// Derives every output from the inputs of the same run, so a test can tell from the recorded
// "h_in" whether the decoder carried its state forward, kept an older one or started again.
class ScriptedPredictionNetwork : public ModelImplementation {
  public:
    explicit ScriptedPredictionNetwork(std::shared_ptr<TdtModels::Shared> shared)
        : shared_(std::move(shared)) {}

    std::vector<std::int64_t> stateShape() const {
        return {shared_->options.decoderLayers, 1, projectionWidth};
    }
    std::vector<std::int64_t> projectionShape() const {
        return shared_->options.projectionHiddenOnAxis1 ? std::vector<std::int64_t>{1, projectionWidth, 1}
                                                        : std::vector<std::int64_t>{1, 1, projectionWidth};
    }

    ModelDescription description() const override {
        ModelDescription description;
        auto array = [](const std::string& name, std::vector<std::int64_t> shape, MultiArrayDataType type) {
            return FeatureDescription{name, FeatureType::multiArray,
                                      MultiArrayConstraint{std::move(shape), type}};
        };
        description.inputDescriptionsByName["targets"] = array("targets", {1, 1}, MultiArrayDataType::int32);
        description.inputDescriptionsByName["target_length"] =
            array("target_length", {1}, MultiArrayDataType::int32);
        description.inputDescriptionsByName["h_in"] =
            array("h_in", stateShape(), MultiArrayDataType::float32);
        description.inputDescriptionsByName["c_in"] =
            array("c_in", stateShape(), MultiArrayDataType::float32);
        description.outputDescriptionsByName["h_out"] =
            array("h_out", stateShape(), MultiArrayDataType::float32);
        description.outputDescriptionsByName["c_out"] =
            array("c_out", stateShape(), MultiArrayDataType::float32);
        // Only notAnArray changes the description. With `missing` the output is still described as
        // an array and predict then leaves it out, so a caller meets the gap at run time and not
        // when it inspects the model.
        if (shared_->options.decoderOutput == TdtModelsOptions::DecoderOutput::notAnArray)
            description.outputDescriptionsByName["decoder"] = {"decoder", FeatureType::double_, std::nullopt};
        else
            description.outputDescriptionsByName["decoder"] =
                array("decoder", projectionShape(), MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const PredictionOptions& options) const override {
        // Every input is read before any output is written: "h_out" may be "h_in" itself.
        const std::shared_ptr<MultiArray> hiddenIn = input(inputs, "h_in");
        const std::shared_ptr<MultiArray> cellIn = input(inputs, "c_in");
        // Both states are copied into the call here, and the outputs below are computed from these
        // copies. Reading hiddenIn later would give altered values once "h_out" shares its
        // storage.
        PredictionCall call{static_cast<int>(input(inputs, "targets")->value(0)),
                            static_cast<int>(input(inputs, "target_length")->value(0)),
                            contentsOf(*hiddenIn),
                            contentsOf(*cellIn),
                            backedNames(options),
                            false};
        // Compares pointers, not contents: a different array with equal values does not count as
        // the input.
        if (auto it = options.outputBackings.find("h_out"); it != options.outputBackings.end())
            call.hiddenBackedByInput = it->second == hiddenIn;

        const bool intoBackings = shared_->options.writesIntoBackings;
        auto hiddenOut =
            outputArray(options, intoBackings, "h_out", stateShape(), MultiArrayDataType::float32);
        auto cellOut = outputArray(options, intoBackings, "c_out", stateShape(), MultiArrayDataType::float32);
        // One count serves both arrays because hidden and cell state have the same shape. The
        // marker elements are set after this loop, which would otherwise overwrite them.
        for (std::int64_t i = 0; i < hiddenOut->count(); ++i) {
            hiddenOut->setValue(i, call.hiddenSeen[static_cast<std::size_t>(i)]);
            cellOut->setValue(i, call.cellSeen[static_cast<std::size_t>(i)]);
        }
        // The count lives in the state: from an all-zero "h_in", feeding token 7 gives "h_out"
        // starting 1, 7, and feeding token 9 with that state gives 2, 9. A decoder that goes back
        // to an earlier state therefore repeats a run number.
        const float run = call.hiddenSeen[0] + 1;
        hiddenOut->setValue(std::int64_t{0}, run);
        hiddenOut->setValue(std::int64_t{1}, call.token);
        cellOut->setValue(std::int64_t{0}, call.cellSeen[0] + 1);

        std::map<std::string, FeatureValue> outputs{{"h_out", FeatureValue::fromMultiArray(hiddenOut)},
                                                    {"c_out", FeatureValue::fromMultiArray(cellOut)}};
        switch (shared_->options.decoderOutput) {
        case TdtModelsOptions::DecoderOutput::array: {
            // A new array on every run, whatever backing was offered for "decoder"; the offer
            // still appears in backedOutputs.
            auto projection = MultiArray::make(projectionShape(), MultiArrayDataType::float32);
            projection->setValue(std::int64_t{0}, call.token);
            projection->setValue(std::int64_t{1}, run);
            outputs.emplace("decoder", FeatureValue::fromMultiArray(projection));
            break;
        }
        case TdtModelsOptions::DecoderOutput::notAnArray:
            outputs.emplace("decoder", FeatureValue::fromDouble(run));
            break;
        case TdtModelsOptions::DecoderOutput::missing: break;
        }
        // The lock covers only the append, and the call is moved last because its token and states
        // are used above. A run that throws earlier leaves no record.
        std::lock_guard lock(shared_->mutex);
        shared_->predictionCalls.push_back(std::move(call));
        return outputs;
    }

  private:
    std::shared_ptr<TdtModels::Shared> shared_;
};

// Picks one reply per run, from the frame or from the script, records the call, and then builds
// the outputs from that reply.
class ScriptedJoint : public ModelImplementation {
  public:
    explicit ScriptedJoint(std::shared_ptr<TdtModels::Shared> shared) : shared_(std::move(shared)) {}

    ModelDescription description() const override {
        ModelDescription description;
        auto array = [](const std::string& name, std::vector<std::int64_t> shape, MultiArrayDataType type) {
            return FeatureDescription{name, FeatureType::multiArray,
                                      MultiArrayConstraint{std::move(shape), type}};
        };
        description.inputDescriptionsByName["encoder_step"] =
            array("encoder_step", {1, shared_->options.encoderHiddenSize, 1}, MultiArrayDataType::float32);
        description.inputDescriptionsByName["decoder_step"] =
            array("decoder_step", {1, projectionWidth, 1}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["token_id"] =
            array("token_id", {1, 1, 1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["token_prob"] =
            array("token_prob", {1, 1, 1}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["duration"] =
            array("duration", {1, 1, 1}, MultiArrayDataType::int32);
        // The shape is left empty because the length K comes from each reply.
        description.outputDescriptionsByName["top_k_ids"] = array("top_k_ids", {}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["top_k_logits"] =
            array("top_k_logits", {}, MultiArrayDataType::float32);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const PredictionOptions& options) const override {
        JointCall call{contentsOf(*input(inputs, "encoder_step")), contentsOf(*input(inputs, "decoder_step")),
                       backedNames(options)};
        const TdtModelsOptions& settings = shared_->options;
        ScriptedJointReply reply;
        {
            std::lock_guard lock(shared_->mutex);
            // Frame mode never consumes the script. With blankId 8192, a frame carrying 5 answers
            // 5 and one carrying -1 answers 8192.
            if (settings.frameMode) {
                const int carried = static_cast<int>(call.frame.at(0));
                reply.token = carried < 0 ? settings.blankId : carried;
                // Called with the mutex held, so this function must not call back into
                // scriptJoint, jointCalls or the other locking methods: the mutex is not recursive
                // and the run would deadlock.
                reply.probability = settings.frameProbability ? settings.frameProbability(reply.token) : 1;
                reply.durationBin = 1;
            } else if (!shared_->replies.empty()) {
                reply = std::move(shared_->replies.front());
                shared_->replies.pop_front();
            } else {
                // Copied, not moved, so it answers any number of further runs, its onRun included.
                reply = settings.afterScript;
            }
            // Appended under the same lock that took the reply, so with several threads the calls
            // stand in the order in which replies were handed out. The frame is read above, before
            // the move.
            shared_->jointCalls.push_back(std::move(call));
        }
        // Runs after the lock is released, so it may use the locking methods of TdtModels, and its
        // own call is already listed. If it throws, no outputs are made but the record stays.
        if (reply.onRun) reply.onRun();

        const bool intoBackings = settings.writesIntoBackings;
        auto tokenId = outputArray(options, intoBackings, "token_id", {1, 1, 1}, MultiArrayDataType::int32);
        auto tokenProb =
            outputArray(options, intoBackings, "token_prob", {1, 1, 1}, MultiArrayDataType::float32);
        auto duration = outputArray(options, intoBackings, "duration", {1, 1, 1}, MultiArrayDataType::int32);
        tokenId->setValue(std::int64_t{0}, reply.token);
        tokenProb->setValue(std::int64_t{0}, reply.probability);
        duration->setValue(std::int64_t{0}, reply.durationBin);
        std::map<std::string, FeatureValue> outputs{{"token_id", FeatureValue::fromMultiArray(tokenId)},
                                                    {"token_prob", FeatureValue::fromMultiArray(tokenProb)},
                                                    {"duration", FeatureValue::fromMultiArray(duration)}};
        // Ids and logits are independent: a reply may carry one without the other, or lists of
        // different lengths. Both go through double because that is what makeTestArray is given,
        // and neither uses a backing.
        if (reply.topKIds) {
            std::vector<double> ids(reply.topKIds->begin(), reply.topKIds->end());
            outputs.emplace("top_k_ids",
                            FeatureValue::fromMultiArray(makeTestArray(
                                {static_cast<std::int64_t>(ids.size())}, ids, MultiArrayDataType::int32)));
        }
        if (reply.topKLogits) {
            std::vector<double> logits(reply.topKLogits->begin(), reply.topKLogits->end());
            outputs.emplace("top_k_logits", FeatureValue::fromMultiArray(makeTestArray(
                                                {static_cast<std::int64_t>(logits.size())}, logits)));
        }
        return outputs;
    }

  private:
    std::shared_ptr<TdtModels::Shared> shared_;
};

} // namespace

// The factories capture the Shared pointer, so shared_ has to be declared before the
// registrations. `options` is copied into options_ and still supplies the bundle names here; it is
// moved from only in the body.
TdtModels::TdtModels(TdtModelsOptions options)
    : options_(options), shared_(std::make_shared<Shared>()),
      decoderRegistration_(
          options.decoderBundle,
          [shared = shared_](const std::filesystem::path&, const std::shared_ptr<ModelConfiguration>&) {
              return std::make_shared<ScriptedPredictionNetwork>(shared);
          }),
      jointRegistration_(options.jointBundle, [shared = shared_](const std::filesystem::path&,
                                                                 const std::shared_ptr<ModelConfiguration>&) {
          return std::make_shared<ScriptedJoint>(shared);
      }) {
    // Must come before the models are opened, since their descriptions read shapes from these
    // options. From here on the bundle names come from options_, because `options` has been moved
    // from.
    shared_->options = std::move(options);
    decoder_ = Model::open(makeFakeBundle(store_.path(), options_.decoderBundle));
    joint_ = Model::open(makeFakeBundle(store_.path(), options_.jointBundle));
}

TdtModels::~TdtModels() = default;

// Replies already taken by a run are unaffected, and an empty list makes the next run answer with
// afterScript, unless frame mode is on.
void TdtModels::scriptJoint(std::vector<ScriptedJointReply> replies) {
    std::lock_guard lock(shared_->mutex);
    shared_->replies.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

// Returns a copy made under the lock, so a test can walk it while other threads go on running the
// models.
std::vector<PredictionCall> TdtModels::predictionCalls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->predictionCalls;
}

std::vector<JointCall> TdtModels::jointCalls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->jointCalls;
}

// Leaves the remaining replies in place. Run numbers do not restart either, as they are carried in
// the decoder's state and not in these lists.
void TdtModels::clearCalls() {
    std::lock_guard lock(shared_->mutex);
    shared_->predictionCalls.clear();
    shared_->jointCalls.clear();
}

// `hiddenSize` should equal the joint's encoderHiddenSize, which fixes the width of
// "encoder_step".
std::shared_ptr<MultiArray> makeTokenEncoder(const std::vector<int>& tokens, std::int64_t hiddenSize,
                                             bool timeMajor) {
    const auto frames = static_cast<std::int64_t>(tokens.size());
    auto array = timeMajor ? MultiArray::make({1, frames, hiddenSize}, MultiArrayDataType::float32)
                           : MultiArray::make({1, hiddenSize, frames}, MultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t h = 0; h < hiddenSize; ++h) {
            // The half keeps filler apart from whole-number tokens and still tells the frame.
            // Tokens {5, -1} give frames 5, 0.5, 0.5, … and -1, 1.5, 1.5, …, and in frame mode the
            // second one answers the blank.
            const double value = h == 0 ? tokens[static_cast<std::size_t>(t)] : static_cast<double>(t) + 0.5;
            if (timeMajor)
                array->setValue({0, t, h}, value);
            else
                array->setValue({0, h, t}, value);
        }
    return array;
}

} // namespace quorvel::test
