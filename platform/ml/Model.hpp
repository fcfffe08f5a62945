#pragma once
// A compiled model opened from its bundle. The bundle is checked as the system checks it (a folder
// named "….mlmodelc" holding "coremldata.bin"); the computation is the implementation registered
// with the runtime under the bundle's name (ModelRuntime.hpp). A model is a reference type held
// through std::shared_ptr<Model>; predictions may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelState.hpp"
#include "platform/ml/MultiArray.hpp"

namespace platform::ml {

namespace detail {
struct RuntimeState;
struct RuntimeCounters;
} // namespace detail

// What a multi-array feature must look like. An empty shape means any shape.
struct MultiArrayConstraint {
    std::vector<std::int64_t> shape{};
    MultiArrayDataType dataType = MultiArrayDataType::float32;
};

struct FeatureDescription {
    std::string name{};
    FeatureType type = FeatureType::multiArray;
    std::optional<MultiArrayConstraint> multiArrayConstraint{}; // for multi-array features
    bool isOptional = false;                                    // an input that may be left out
};

struct ModelDescription {
    std::map<std::string, FeatureDescription> inputDescriptionsByName{};
    std::map<std::string, FeatureDescription> outputDescriptionsByName{};
    // The states of a stateful model, each a multi-array of a declared shape and type.
    std::map<std::string, FeatureDescription> stateDescriptionsByName{};
    // What the model's maker wrote into it, key -> text (CoreML's creator-defined metadata).
    std::map<std::string, std::string> creatorDefinedMetadata{};
};

struct PredictionOptions {
    // Output name -> the caller's array that receives that output. The prediction returns that
    // very array for the output (unless the implementation hands back its own, handsBackOwnArray);
    // one of another shape or data type fails the prediction.
    std::map<std::string, std::shared_ptr<MultiArray>> outputBackings{};
};

// The computation behind a bundle, made by the factory registered for its name. predict() may be
// called from several threads at once and must be safe for that. It may write a backed output
// straight into the backing and return that array; any other array it returns for a backed output
// is copied into the backing.
class ModelImplementation {
  public:
    virtual ~ModelImplementation() = default;
    virtual ModelDescription description() const = 0;
    // Throws ModelError (or anything else, which the model reports as predictionFailed).
    virtual std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                        const PredictionOptions& options) const = 0;
    // The same into `outputs`, which holds this implementation's outputs of an earlier run or
    // nothing; afterwards it holds exactly this run's outputs. The default assigns predict()'s map;
    // an implementation that assigns into the entries already there (assignOutput) makes a run that
    // allocates nothing.
    virtual void predictInto(const FeatureProvider& inputs, const PredictionOptions& options,
                             std::map<std::string, FeatureValue>& outputs) const {
        outputs = predict(inputs, options);
    }
    // A prediction of a stateful model, reading and updating the state's buffers. The default
    // refuses: only stateful implementations take a state.
    virtual std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs, ModelState& state,
                                                        const PredictionOptions& options) const;
    // Whether this output, when backed, comes back in an array of the implementation's own layout
    // instead of the backing (as a network whose output layout the backing cannot take): the
    // prediction returns that array as it is and leaves the backing alone. The default: never.
    virtual bool handsBackOwnArray(const std::string& output) const {
        (void)output;
        return false;
    }
};

// Sets one output of a predictInto run, reusing the entry of the same name when there is one.
void assignOutput(std::map<std::string, FeatureValue>& outputs, const char* name, FeatureValue value);

class Model {
  public:
    // Opens the bundle with the configuration (a new default one when null), which the model
    // keeps. Throws ModelError: bundleNotFound, invalidBundle, unsupported ("no model runtime for
    // <name> on this platform"), openFailed.
    static std::shared_ptr<Model> open(const std::filesystem::path& bundle,
                                       std::shared_ptr<ModelConfiguration> configuration = nullptr);

    // The bundle's file name, "Encoder.mlmodelc".
    const std::string& name() const { return name_; }
    const std::filesystem::path& bundlePath() const { return bundlePath_; }
    const ModelDescription& modelDescription() const { return description_; }
    const std::shared_ptr<ModelConfiguration>& configuration() const { return configuration_; }

    // Checks the inputs against the description (each declared input present unless optional, of
    // its type, an array of its shape when one is declared) and the backings against the outputs,
    // then runs the implementation. Throws ModelError: invalidInput, outputBacking,
    // predictionFailed. Safe to call from several threads at once.
    std::shared_ptr<FeatureProvider> prediction(const FeatureProvider& inputs,
                                                const PredictionOptions& options = {}) const;
    // The same into a provider the caller keeps for this model and hands to every run: its entries
    // are reused, so with an implementation that fills them in place a run allocates nothing. On
    // failure the provider is left empty.
    void prediction(const FeatureProvider& inputs, const PredictionOptions& options,
                    DictionaryFeatureProvider& outputs) const;

    // Whether the running system has stateful models (macOS 15 or later; the simulated system's
    // version, which tests can set).
    static bool statefulModelsAvailable();
    // A new state with a zero-filled buffer for each state the model declares. Throws ModelError
    // (unsupported) when the system has no stateful models or the model declares no state.
    std::shared_ptr<ModelState> makeState() const;
    // A prediction with a state made by this model, checked and counted as the others.
    std::shared_ptr<FeatureProvider> prediction(const FeatureProvider& inputs, ModelState& state,
                                                const PredictionOptions& options = {}) const;

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

  private:
    friend class ModelRuntime;
    void predictChecked(const FeatureProvider& inputs, const PredictionOptions& options,
                        DictionaryFeatureProvider& outputs, ModelState* state) const;
    Model(std::string name, std::filesystem::path bundlePath,
          std::shared_ptr<ModelConfiguration> configuration,
          std::shared_ptr<const ModelImplementation> implementation,
          std::shared_ptr<detail::RuntimeState> runtime, detail::RuntimeCounters& counters);

    std::string name_;
    std::filesystem::path bundlePath_;
    std::shared_ptr<ModelConfiguration> configuration_;
    std::shared_ptr<const ModelImplementation> implementation_;
    ModelDescription description_;
    // The runtime the model was opened by: its knobs and counters, which outlive a reset for a
    // model still held then.
    std::shared_ptr<detail::RuntimeState> runtime_;
    // This name's record in that runtime, counted without its lock.
    detail::RuntimeCounters& counters_;
};

} // namespace platform::ml
