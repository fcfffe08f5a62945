/*
 * Registers two recording model implementations with the model runtime, opens them from fake
 * bundles, and hands them out as one model set together with the decoder and joint of a TdtModels.
 * The runtime's factories, the implementations and WindowModels share one Shared block, which
 * holds the options, the ready-made encoder frames and the records of runs. A prediction reads its
 * inputs, records them under the mutex, and then answers as the options ask. The constructor fills
 * Shared before it opens a model, because the implementations read the options from there and not
 * from WindowModels.
 */
#include "support/WindowModels.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/ml/FeatureValue.hpp"
#include "platform/ml/ModelError.hpp"

namespace quorvel::test {

using namespace platform::ml;
using Output = WindowModelsOptions::Output;

// Owned jointly by WindowModels, the two registration lambdas and the implementations they create,
// so a model that outlives the fixture still has its options. The options and encoderFrames are
// written in the constructor before a model is opened, and the code here reads them without a
// lock. The mutex guards the two run lists.
struct WindowModels::Shared {
    WindowModelsOptions options;
    std::shared_ptr<MultiArray> encoderFrames; // the same array for every run
    mutable std::mutex mutex;
    std::vector<PreprocessorRun> preprocessorRuns;
    std::vector<EncoderRun> encoderRuns;
};

namespace {

FeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape = {},
                                MultiArrayDataType type = MultiArrayDataType::float32) {
    return {name, FeatureType::multiArray, MultiArrayConstraint{std::move(shape), type}};
}

// Copies the elements in flat index order. A record needs its own copy because it also keeps the
// array itself, whose contents the caller may overwrite for the next window.
std::vector<double> valuesIn(const MultiArray& array) {
    std::vector<double> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.value(i);
    return values;
}

void declareEncoderOutputs(ModelDescription& description) {
    description.outputDescriptionsByName["encoder"] = arrayFeature("encoder");
    description.outputDescriptionsByName["encoder_length"] =
        arrayFeature("encoder_length", {1}, MultiArrayDataType::int32);
}

std::int64_t widthOf(const WindowModelsOptions& options) {
    return options.encoderHiddenSize.value_or(murmelix::encoderHiddenSize(options.version));
}

// The encoder frames carrying the tokens from frame 0; the options' other frames carry -1.
std::shared_ptr<MultiArray> framesOf(const WindowModelsOptions& options, std::vector<int> tokens) {
    // With frames 5, the tokens {5, -1, 7} become {5, -1, 7, -1, -1}; with frames 2 they are cut
    // to {5, -1}. A negative frame count is taken as 0, since the cast to size_t would otherwise
    // ask for a huge vector.
    tokens.resize(static_cast<std::size_t>(std::max<std::int64_t>(options.frames, 0)), -1);
    return makeTokenEncoder(tokens, widthOf(options));
}

// "encoder" and "encoder_length" as the options shape them; `frames` in place of the fixed ones.
void addEncoderOutputs(const WindowModels::Shared& shared, std::map<std::string, FeatureValue>& outputs,
                       std::shared_ptr<MultiArray> frames = nullptr) {
    const WindowModelsOptions& options = shared.options;
    switch (options.encoderOutput) {
    case Output::array:
        // Assigning replaces an entry of the same name, so on a fused version this output wins
        // over an "encoder" listed in preprocessorOutputs, which was put in earlier.
        outputs.insert_or_assign("encoder",
                                 FeatureValue::fromMultiArray(frames ? frames : shared.encoderFrames));
        break;
    case Output::notAnArray: outputs.insert_or_assign("encoder", FeatureValue::fromDouble(1)); break;
    case Output::empty:
        // Three dimensions as usual, but the last one is 0, so the product of the shape and the
        // element count are both 0.
        outputs.insert_or_assign("encoder", FeatureValue::fromMultiArray(makeTestArray({1, 1, 0}, {})));
        break;
    case Output::missing: break;
    }
    // The stated length is independent of the array's width in frames: frames 188 with
    // encoderLength 100 gives 188 frames and a length of 100.
    const double length = static_cast<double>(options.encoderLength.value_or(options.frames));
    switch (options.encoderLengthOutput) {
    case Output::array:
        outputs.insert_or_assign("encoder_length", FeatureValue::fromMultiArray(makeTestArray(
                                                       {1}, {length}, MultiArrayDataType::int32)));
        break;
    case Output::notAnArray:
        outputs.insert_or_assign("encoder_length", FeatureValue::fromDouble(length));
        break;
    case Output::empty:
        outputs.insert_or_assign("encoder_length", FeatureValue::fromMultiArray(
                                                       makeTestArray({0}, {}, MultiArrayDataType::int32)));
        break;
    case Output::missing: break;
    }
}

class RecordingPreprocessor : public ModelImplementation {
  public:
    explicit RecordingPreprocessor(std::shared_ptr<WindowModels::Shared> shared)
        : shared_(std::move(shared)) {}

    ModelDescription description() const override {
        ModelDescription description;
        description.inputDescriptionsByName["audio_signal"] = arrayFeature("audio_signal");
        description.inputDescriptionsByName["audio_length"] =
            arrayFeature("audio_length", {1}, MultiArrayDataType::int32);
        // The description lists the names whatever the Output options say, so an output set to
        // missing is still declared and then absent from the prediction.
        for (const std::string& name : shared_->options.preprocessorOutputs)
            description.outputDescriptionsByName[name] = arrayFeature(name, {1});
        if (murmelix::hasFusedEncoder(shared_->options.version)) declareEncoderOutputs(description);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const PredictionOptions&) const override {
        PreprocessorRun run;
        run.audioSignal = inputs.featureValue("audio_signal")->multiArrayValue();
        run.audioSignalShape = run.audioSignal->shape();
        // The samples are copied now because audioSignal is the caller's own array and may hold
        // another window by the time a test looks at the record.
        run.samples.resize(static_cast<std::size_t>(run.audioSignal->count()));
        for (std::int64_t i = 0; i < run.audioSignal->count(); ++i)
            run.samples[static_cast<std::size_t>(i)] = run.audioSignal->floatValue(i);
        run.audioLengthArray = inputs.featureValue("audio_length")->multiArrayValue();
        run.audioLength = static_cast<std::int64_t>(run.audioLengthArray->value(std::int64_t{0}));

        std::map<std::string, FeatureValue> outputs;
        const auto& names = shared_->options.preprocessorOutputs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The record and the outputs share one array, so a test can check by pointer that it
            // reached the encoder. With the default names "mel" holds 1 and "mel_length" holds 2.
            auto array = makeTestArray({1}, {static_cast<double>(i + 1)});
            run.outputs[names[i]] = array;
            outputs.insert_or_assign(names[i], FeatureValue::fromMultiArray(std::move(array)));
        }
        if (murmelix::hasFusedEncoder(shared_->options.version)) addEncoderOutputs(*shared_, outputs);

        std::optional<PreprocessorRun> recorded;
        // Copied before the run is moved into the list. The callback gets this copy, as a
        // reference into the vector could dangle once a parallel run makes it grow.
        if (shared_->options.onPreprocessorRunOf) recorded = run;
        {
            // The lock ends with this block, before the callbacks run, so a callback may call
            // preprocessorRuns() without deadlocking. A callback that throws leaves its run
            // recorded.
            std::lock_guard lock(shared_->mutex);
            shared_->preprocessorRuns.push_back(std::move(run));
        }
        if (shared_->options.onPreprocessorRun) shared_->options.onPreprocessorRun();
        if (recorded) shared_->options.onPreprocessorRunOf(*recorded);
        return outputs;
    }

  private:
    std::shared_ptr<WindowModels::Shared> shared_;
};

class RecordingEncoder : public ModelImplementation {
  public:
    explicit RecordingEncoder(std::shared_ptr<WindowModels::Shared> shared) : shared_(std::move(shared)) {}

    ModelDescription description() const override {
        ModelDescription description;
        for (const std::string& name : shared_->options.encoderInputs)
            description.inputDescriptionsByName[name] = arrayFeature(name);
        declareEncoderOutputs(description);
        return description;
    }

    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const PredictionOptions&) const override {
        EncoderRun run;
        run.featureNames = inputs.featureNames();
        std::size_t index = 0;
        for (const std::string& name : shared_->options.encoderInputs) {
            auto array = inputs.featureValue(name)->multiArrayValue();
            run.inputs[name] = EncoderInput{array, valuesIn(*array)};
        }
        {
            std::lock_guard lock(shared_->mutex);
            // The index is taken under the same lock as the push, so parallel runs get different
            // numbers for tokensOfRun.
            index = shared_->encoderRuns.size();
            shared_->encoderRuns.push_back(std::move(run));
        }
        // Thrown after the run is recorded, so a failing encoder still shows what it was given.
        if (shared_->options.encoderFails)
            throw ModelError(ModelErrorKind::predictionFailed, "the encoder's test failure");
        std::map<std::string, FeatureValue> outputs;
        const auto& perRun = shared_->options.tokensOfRun;
        // tokensOfRun is called outside the lock and gives this run an array of its own; without
        // it the runs share encoderFrames.
        addEncoderOutputs(*shared_, outputs, perRun ? framesOf(shared_->options, perRun(index)) : nullptr);
        return outputs;
    }

  private:
    std::shared_ptr<WindowModels::Shared> shared_;
};

TdtModelsOptions tdtOptionsFor(const WindowModelsOptions& options) {
    TdtModelsOptions tdt;
    tdt.decoderLayers = murmelix::decoderLayers(options.version);
    tdt.encoderHiddenSize = widthOf(options);
    tdt.blankId = murmelix::blankId(options.version);
    tdt.frameMode = options.frameMode;
    tdt.frameProbability = options.tokenProbability;
    // The token that follows a script is the version's blank id, set from the field above so that
    // the two agree.
    tdt.afterScript.token = tdt.blankId;
    return tdt;
}

} // namespace

// Members are initialised in the order the class declares them, so options_ is filled first and
// the rest read it, not the moved-from parameter. The lambdas capture the shared pointer and not
// this.
WindowModels::WindowModels(WindowModelsOptions options)
    : options_(std::move(options)), width_(widthOf(options_)), shared_(std::make_shared<Shared>()),
      tdt_(tdtOptionsFor(options_)),
      preprocessorRegistration_(
          options_.preprocessorBundle,
          [shared = shared_](const std::filesystem::path&, const std::shared_ptr<ModelConfiguration>&) {
              return std::make_shared<RecordingPreprocessor>(shared);
          }),
      encoderRegistration_(
          options_.encoderBundle,
          [shared = shared_](const std::filesystem::path&, const std::shared_ptr<ModelConfiguration>&) {
              return std::make_shared<RecordingEncoder>(shared);
          }) {
    shared_->options = options_;
    shared_->encoderFrames = framesOf(options_, options_.tokens);

    // Both registrations exist by now; opening goes by bundle name. A fused version leaves
    // encoder_ null, though its encoder bundle name is registered too.
    preprocessor_ = Model::open(makeFakeBundle(store_.path(), options_.preprocessorBundle));
    if (!murmelix::hasFusedEncoder(options_.version))
        encoder_ = Model::open(makeFakeBundle(store_.path(), options_.encoderBundle));
    // Handles of our own on the TdtModels' registrations: their runs land in tdt()'s records.
    decoder_ = Model::open(makeFakeBundle(store_.path(), tdt_.options().decoderBundle));
    joint_ = Model::open(makeFakeBundle(store_.path(), tdt_.options().jointBundle));
}

// Members go in reverse order of declaration: the model handles, then the registrations, then the
// folder with the bundles.
WindowModels::~WindowModels() = default;

murmelix::AsrModels WindowModels::asrModels() const {
    return murmelix::AsrModels(encoder_, preprocessor_, decoder_, joint_, nullptr, nullptr,
                               options_.vocabulary, options_.version);
}

murmelix::TdtDecoderState WindowModels::makeState() const {
    return murmelix::TdtDecoderState(murmelix::decoderLayers(options_.version));
}

// Returns a copy made under the lock, so the caller can walk it while predictions go on. The
// arrays in it are still shared.
std::vector<PreprocessorRun> WindowModels::preprocessorRuns() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->preprocessorRuns;
}

std::vector<EncoderRun> WindowModels::encoderRuns() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->encoderRuns;
}

// Emptying encoderRuns also makes the run number given to tokensOfRun start from 0 again.
void WindowModels::clearRuns() {
    std::lock_guard lock(shared_->mutex);
    shared_->preprocessorRuns.clear();
    shared_->encoderRuns.clear();
}

} // namespace quorvel::test
