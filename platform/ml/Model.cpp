/*
 * Runs predictions on an opened model and guards both sides of the implementation's computation.
 * Every public prediction overload ends in predictChecked, which checks the inputs and the
 * caller's backings, gives an armed test failure its chance, runs the implementation with or
 * without a state, and then settles each backed output into its backing. Whatever goes wrong on
 * that path empties the outputs and counts as a failed prediction. The mutex of the shared runtime
 * state is taken only while failures are armed, so ordinary predictions don't wait for each other
 * here.
 */
#include "platform/ml/Model.hpp"

#include <string>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/RuntimeState.hpp"

namespace platform::ml {

namespace {

// Walks the declared inputs, not the given ones, so an extra input the model doesn't declare
// passes unnoticed.
void checkInputs(const std::string& model, const ModelDescription& description,
                 const FeatureProvider& inputs) {
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        const std::optional<FeatureValue> value = inputs.featureValue(name);
        if (!value) {
            // An optional input that is left out skips the type and shape checks, but one that is
            // given must pass them.
            if (feature.isOptional) continue;
            throw ModelError(ModelErrorKind::invalidInput,
                             "the input " + name + " of " + model + " is missing");
        }
        if (value->type() != feature.type)
            throw ModelError(ModelErrorKind::invalidInput, "the input " + name + " of " + model + " is a " +
                                                               std::string(ml::name(value->type())) +
                                                               ", not a " +
                                                               std::string(ml::name(feature.type)));
        // The type check above must come first, because it ensures there is an array to
        // dereference. Shapes are compared whole, with no broadcasting: an array of shape {80}
        // doesn't satisfy a declared {1, 80}.
        if (feature.type == FeatureType::multiArray && feature.multiArrayConstraint &&
            !feature.multiArrayConstraint->shape.empty() &&
            value->multiArrayValue()->shape() != feature.multiArrayConstraint->shape)
            throw ModelError(ModelErrorKind::invalidInput,
                             "the input " + name + " of " + model + " has shape " +
                                 shapeText(value->multiArrayValue()->shape()) + ", not " +
                                 shapeText(feature.multiArrayConstraint->shape));
    }
}

[[noreturn]] void badBacking(const std::string& text) {
    throw ModelError(ModelErrorKind::outputBacking, text);
}

// Used twice: before the run against the declared shape, and after it against the array really
// produced. An empty shape accepts any backing shape, but the data type must match even then.
void checkBacking(const std::string& name, const MultiArray& backing, const std::vector<std::int64_t>& shape,
                  MultiArrayDataType dataType) {
    if (!shape.empty() && backing.shape() != shape)
        badBacking("the output backing of " + name + " has shape " + shapeText(backing.shape()) +
                   ", but the output has shape " + shapeText(shape));
    if (backing.dataType() != dataType)
        badBacking("the output backing of " + name + " is " + std::string(ml::name(backing.dataType())) +
                   ", but the output is " + std::string(ml::name(dataType)));
}

void checkBackings(const std::string& model, const ModelDescription& description,
                   const PredictionOptions& options) {
    for (const auto& [name, backing] : options.outputBackings) {
        auto it = description.outputDescriptionsByName.find(name);
        if (it == description.outputDescriptionsByName.end())
            badBacking("an output backing for " + name + ", which " + model + " does not give");
        // Later code relies on this: the constraint check below and the copy after the run both
        // dereference the backing.
        if (!backing) badBacking("the output backing of " + name + " is no array");
        if (it->second.type != FeatureType::multiArray)
            badBacking("an output backing for " + name + ", which is a " +
                       std::string(ml::name(it->second.type)) + ", not a multi-array");
        // An output declared without a constraint can't be checked yet; predictChecked compares
        // its backing with the produced array after the run.
        if (const auto& constraint = it->second.multiArrayConstraint)
            checkBacking(name, *backing, constraint->shape, constraint->dataType);
    }
}

} // namespace

std::shared_ptr<Model> Model::open(const std::filesystem::path& bundle,
                                   std::shared_ptr<ModelConfiguration> configuration) {
    return ModelRuntime::shared().open(bundle, std::move(configuration));
}

// The description is read through the member implementation_, since the parameter has been moved
// from by then. This works because the class declares implementation_ before description_, and
// members are initialized in declaration order.
Model::Model(std::string name, std::filesystem::path bundlePath,
             std::shared_ptr<ModelConfiguration> configuration,
             std::shared_ptr<const ModelImplementation> implementation,
             std::shared_ptr<detail::RuntimeState> runtime, detail::RuntimeCounters& counters)
    : name_(std::move(name)), bundlePath_(std::move(bundlePath)), configuration_(std::move(configuration)),
      implementation_(std::move(implementation)), description_(implementation_->description()),
      runtime_(std::move(runtime)), counters_(counters) {}

Model::~Model() = default;

void assignOutput(std::map<std::string, FeatureValue>& outputs, const char* name, FeatureValue value) {
    // A lookup by the literal would build a string; the names are short enough to live in place.
    const std::string key(name);
    if (auto it = outputs.find(key); it != outputs.end()) {
        // Assigning into the entry keeps its map node, so a repeated run with the same output
        // names allocates no new one.
        it->second = std::move(value);
        return;
    }
    outputs.emplace(key, std::move(value));
}

std::shared_ptr<FeatureProvider> Model::prediction(const FeatureProvider& inputs,
                                                   const PredictionOptions& options) const {
    auto outputs = std::make_shared<DictionaryFeatureProvider>();
    prediction(inputs, options, *outputs);
    return outputs;
}

void Model::prediction(const FeatureProvider& inputs, const PredictionOptions& options,
                       DictionaryFeatureProvider& provider) const {
    predictChecked(inputs, options, provider, nullptr);
}

// Implementations without state inherit this. The error passes through predictChecked unchanged,
// so the caller sees unsupported and not predictionFailed.
std::map<std::string, FeatureValue> ModelImplementation::predict(const FeatureProvider&, ModelState&,
                                                                 const PredictionOptions&) const {
    throw ModelError(ModelErrorKind::unsupported, "the model takes no state");
}

bool Model::statefulModelsAvailable() {
    return foundation::ProcessInfo::operatingSystemVersion().major >= 15;
}

std::shared_ptr<ModelState> Model::makeState() const {
    if (!statefulModelsAvailable())
        throw ModelError(ModelErrorKind::unsupported, "stateful models need macOS 15 or later");
    if (description_.stateDescriptionsByName.empty())
        throw ModelError(ModelErrorKind::unsupported, name_ + " declares no state");
    std::map<std::string, std::shared_ptr<MultiArray>> buffers;
    for (const auto& [name, feature] : description_.stateDescriptionsByName) {
        // An empty shape means any shape elsewhere, but a buffer can't be allocated from it, so
        // here it is refused.
        if (!feature.multiArrayConstraint || feature.multiArrayConstraint->shape.empty())
            throw ModelError(ModelErrorKind::unsupported,
                             "the state " + name + " of " + name_ + " has no shape");
        buffers.emplace(name, MultiArray::make(feature.multiArrayConstraint->shape,
                                               feature.multiArrayConstraint->dataType));
    }
    return std::make_shared<ModelState>(std::move(buffers));
}

std::shared_ptr<FeatureProvider> Model::prediction(const FeatureProvider& inputs, ModelState& state,
                                                   const PredictionOptions& options) const {
    auto outputs = std::make_shared<DictionaryFeatureProvider>();
    predictChecked(inputs, options, *outputs, &state);
    return outputs;
}

void Model::predictChecked(const FeatureProvider& inputs, const PredictionOptions& options,
                           DictionaryFeatureProvider& provider, ModelState* state) const {
    // Each call adds to exactly one of the two counters. Relaxed order is enough, as the counts
    // guard no other data.
    auto count = [&](bool ok) {
        (ok ? counters_.predictions : counters_.failedPredictions).fetch_add(1, std::memory_order_relaxed);
    };
    std::map<std::string, FeatureValue>& outputs = provider.mutableDictionary();
    try {
        checkInputs(name_, description_, inputs);
        checkBackings(name_, description_, options);
        // The atomic flag is read first to spare ordinary predictions the lock. The failure is
        // taken and the armed state noted before the throw, so both happen even when this run
        // fails.
        if (runtime_->predictionFailuresArmed.load(std::memory_order_acquire)) {
            std::lock_guard lock(runtime_->mutex);
            std::optional<std::string> failure = runtime_->takeFailure(runtime_->failPredictions, name_);
            runtime_->notePredictionFailures();
            if (failure) throw ModelError(ModelErrorKind::predictionFailed, *failure);
        }
        try {
            // The stateful path replaces the whole map, while predictInto may reuse the entries of
            // an earlier run.
            if (state)
                outputs = implementation_->predict(inputs, *state, options);
            else
                implementation_->predictInto(inputs, options, outputs);
        } catch (const ModelError&) {
            // Rethrown as it is to keep the implementation's own error kind; other standard
            // exceptions are wrapped as predictionFailed below.
            throw;
        } catch (const std::exception& e) {
            throw ModelError(ModelErrorKind::predictionFailed,
                             "the prediction of " + name_ + " failed: " + e.what());
        }
        for (const auto& [name, backing] : options.outputBackings) {
            auto it = outputs.find(name);
            if (it == outputs.end())
                throw ModelError(ModelErrorKind::predictionFailed, name_ + " gave no output " + name);
            const std::shared_ptr<MultiArray>& produced = it->second.multiArrayValue();
            // The same pointer means the implementation wrote straight into the backing, so there
            // is nothing to copy.
            if (produced == backing) continue;
            if (produced && implementation_->handsBackOwnArray(name)) continue;
            if (!produced) badBacking("the output " + name + " of " + name_ + " is no multi-array");
            // Compares with the real result, which catches what the declaration left open. With a
            // declared empty shape, a backing of {1, 4} passes the first check but fails here if
            // the output came out as {1, 8}. A differing data type is refused, not converted.
            checkBacking(name, *backing, produced->shape(), produced->dataType());
            copyValues(*produced, *backing);
            // This must stay after the copy: produced refers into the value being replaced, so it
            // can't be used once the entry holds the backing.
            it->second = FeatureValue::fromMultiArray(backing);
        }
    } catch (...) {
        // Also reached when a check fails before the run, so a reused provider never keeps an
        // earlier run's outputs after a failure.
        outputs.clear();
        count(false);
        throw;
    }
    count(true);
}

} // namespace platform::ml
