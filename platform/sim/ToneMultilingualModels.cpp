/*
 * Writes tone model bundles to disk and gives the model runtime the code that runs them. One
 * geometry, built from the constants here, sizes the models, while the folder's metadata is
 * written from the same constants so that a reader of the folder sees matching shapes. A bundle's
 * program text carries the family name, which the factories check on opening, and for an encoder
 * perhaps one more line that selects the form keeping its caches in model states. The fused and
 * batched joints differ in what they read and return, but take their answer from the same shared
 * function, given a frame's values and the count of tokens fed so far. Bundles open through these
 * implementations while a registration object lives, so it has to exist before a written folder is
 * loaded.
 */
#include "platform/sim/ToneMultilingualModels.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelState.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneStreamingShared.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using detail::StreamingGeometry;
using ml::FeatureValue;
using ml::MultiArray;
using ml::MultiArrayDataType;

// At 10 ms a mel frame, 112 frames make the 1120 ms of toneMultilingualChunkMs. The two are
// separate constants, so a change of one needs the other changed too.
constexpr int multilingualChunkMelFrames = 112;
constexpr int multilingualPreEncodeCache = 9;
constexpr int multilingualDecoderLayers = 1;
// Room for the tone state and the flag of a begun stream.
const std::vector<std::int64_t> multilingualCacheChannelShape{1, 1, 4, 4};
// Both the geometry and the metadata copy this shape. A caller that sizes its caches from
// "metadata.json" therefore matches what the encoder is built with.
const std::vector<std::int64_t> multilingualCacheTimeShape{1, 1, 4, 8};
constexpr std::string_view multilingualManifest = "Manifest.json";
constexpr std::string_view multilingualProgramFile = "Data/model.mlmodel";
// The line of an encoder bundle's program that makes it the stateful form.
constexpr std::string_view multilingualStatefulLine = "form stateful";
// Each entry is the explicit encoder's input name and, with "_out" added, its output name; the
// stateful encoder relies on that pairing. "cache_len" is not listed, so it stays an ordinary
// input and output there and the caller still carries it from chunk to chunk.
constexpr std::array<const char*, 2> multilingualStateNames = {"cache_channel", "cache_time"};

// Token ids run from 0 to one below the table's size and the blank takes the size itself, so a row
// of logits needs one entry more than the vocabulary. The encoder's mel input is 112 new frames
// plus 9 carried ones, 121 in all.
StreamingGeometry multilingualGeometry() {
    const auto vocabulary = static_cast<std::int64_t>(tones::multilingualToneCount);
    StreamingGeometry geometry;
    geometry.melFeatures = tones::melBands;
    geometry.preEncodeCache = multilingualPreEncodeCache;
    geometry.totalMelFrames = multilingualChunkMelFrames + multilingualPreEncodeCache;
    geometry.vocabSize = vocabulary;
    geometry.blankIdx = vocabulary;
    geometry.encoderDim = toneMultilingualEncoderDim;
    geometry.decoderHidden = toneMultilingualDecoderHidden;
    geometry.decoderLayers = multilingualDecoderLayers;
    geometry.cacheChannelShape = multilingualCacheChannelShape;
    geometry.cacheTimeShape = multilingualCacheTimeShape;
    geometry.table = ToneTable::multilingual;
    geometry.projectionWidth = toneMultilingualDecoderHidden;
    // Prompt id to the tag it reports: "auto" none, "en", "de".
    geometry.promptTags = {-1, static_cast<std::int64_t>(tones::englishTagTone),
                           static_cast<std::int64_t>(tones::germanTagTone)};
    return geometry;
}

// Built from the same constants as multilingualGeometry, field by field. A value changed in one of
// the two functions alone would make the folder describe a model that is not the one run.
nlohmann::json multilingualMetadata() {
    const auto vocabulary = static_cast<int>(tones::multilingualToneCount);
    // The JSON library turns a braced list into an object when every element is a pair starting
    // with a string, and into an array otherwise. So "prompt_dictionary" becomes an object, while
    // the two tag ids, being numbers, become an array.
    return {{"sample_rate", 16000},
            {"mel_features", tones::melBands},
            {"chunk_mel_frames", multilingualChunkMelFrames},
            {"chunk_ms", toneMultilingualChunkMs},
            {"pre_encode_cache", multilingualPreEncodeCache},
            {"total_mel_frames", multilingualChunkMelFrames + multilingualPreEncodeCache},
            {"vocab_size", vocabulary},
            {"blank_idx", vocabulary},
            {"encoder_dim", toneMultilingualEncoderDim},
            {"decoder_hidden", toneMultilingualDecoderHidden},
            {"decoder_layers", multilingualDecoderLayers},
            {"cache_channel_shape", multilingualCacheChannelShape},
            {"cache_time_shape", multilingualCacheTimeShape},
            {"prompt_dictionary",
             {{"auto", toneMultilingualAutoPrompt},
              {"en", toneMultilingualEnglishPrompt},
              {"de", toneMultilingualGermanPrompt}}},
            {"num_prompts", 3},
            {"default_prompt_id", toneMultilingualAutoPrompt},
            {"lang_tag_token_ids", {tones::englishTagTone, tones::germanTagTone}}};
}

// The batched joint: K frames' rows of "encoder_proj" against one decoder step.
class ToneMultilingualBatchedJoint final : public detail::ToneStreamingNetworks {
  public:
    explicit ToneMultilingualBatchedJoint(StreamingGeometry geometry)
        : ToneStreamingNetworks(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        const auto f32 = MultiArrayDataType::float32;
        return detail::streamingDescription(
            {{"encoder_proj", detail::toneArrayFeature("encoder_proj", projShape(), f32)},
             {"decoder", detail::toneArrayFeature("decoder", {1, g_.decoderHidden, 1}, f32)}},
            {{"logits", detail::toneArrayFeature("logits", logitsShape(), f32)}});
    }

    // Every row is answered against the same fed count, taken from the one decoder step. A token
    // found in one row does not count as fed for the rows after it, so a caller that takes a token
    // has to run the decoder again before it trusts later rows.
    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        const std::vector<std::int64_t> shape = projShape();
        const std::vector<float> rows =
            detail::toneLoad(*detail::streamingInput(inputs, "encoder_proj", shape), shape[1] * shape[2]);
        // The first value of the decoder's output carries how many tokens have been fed. It is
        // floored at zero, so a negative value reads as a stream with nothing fed yet.
        const std::int64_t fed = std::max<std::int64_t>(
            0, detail::streamingWhole(detail::streamingInput(inputs, "decoder", {1, g_.decoderHidden, 1})
                                          ->floatValue(std::int64_t{0})));
        const std::int64_t width = g_.vocabSize + 1;
        std::vector<float> logits(static_cast<std::size_t>(shape[1] * width), detail::streamingOtherLogit);
        // Row j begins at j * 640 in the projection and at j * (V + 1) in the logits: row 2 reads
        // from value 1280, and its answer t is set at 2 * (V + 1) + t. The logits' third dimension
        // is 1, so this flat index fits the four-dimensional output.
        for (std::int64_t j = 0; j < shape[1]; ++j) {
            const std::span<const float> row(rows.data() + j * shape[2], static_cast<std::size_t>(shape[2]));
            logits[static_cast<std::size_t>(j * width + detail::streamingAnswer(g_, row, fed))] = 0.0f;
        }
        auto array =
            detail::toneOutput(options, "logits", logitsShape(), MultiArrayDataType::float32, outputs_);
        detail::toneStore(*array, logits);
        ml::assignOutput(out, "logits", FeatureValue::fromMultiArray(array));
    }

  private:
    // Frame comes before channel, so one frame's values lie side by side and predictInto can take
    // a row as a plain span without copying it.
    std::vector<std::int64_t> projShape() const {
        return {1, toneMultilingualBatchFrames, g_.projectionWidth};
    }
    std::vector<std::int64_t> logitsShape() const {
        return {1, toneMultilingualBatchFrames, 1, g_.vocabSize + 1};
    }
};

// The fused decoder and joint answering the token id itself.
class ToneMultilingualArgmaxDecoderJoint final : public detail::ToneStreamingNetworks {
  public:
    explicit ToneMultilingualArgmaxDecoderJoint(StreamingGeometry geometry)
        : ToneStreamingNetworks(std::move(geometry)) {}

    // The state inputs and outputs come from the shared base, which keeps this model
    // interchangeable with the plain fused one in all but its "token_id" output.
    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        for (const auto& [name, feature] : stateInputs()) description.inputDescriptionsByName[name] = feature;
        description.inputDescriptionsByName["encoder"] = encoderFrame();
        description.outputDescriptionsByName["token_id"] =
            detail::toneArrayFeature("token_id", {1}, MultiArrayDataType::int32);
        description.outputDescriptionsByName["h_out"] = stateOutput("h_out");
        description.outputDescriptionsByName["c_out"] = stateOutput("c_out");
        return description;
    }

    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        // The one feed result serves twice: its count decides which report of the frame is
        // answered, and the state written at the end comes from it. A caller passes that state
        // back in with the next token.
        const detail::Fed fed = detail::streamingFeed(g_, inputs);
        const std::shared_ptr<MultiArray> frame = readFrame(inputs);
        std::vector<float> copy;
        const std::int64_t token =
            detail::streamingAnswer(g_, detail::streamingFrameValues(*frame, g_.encoderDim, copy), fed.count);
        auto id = detail::toneOutput(options, "token_id", {1}, MultiArrayDataType::int32, outputs_);
        // The array setter takes a double, which holds any token id of this small table exactly. A
        // frame with nothing left to report gives the blank's id, so the caller compares against
        // that to move on to the next frame.
        id->setValue(std::int64_t{0}, static_cast<double>(token));
        ml::assignOutput(out, "token_id", FeatureValue::fromMultiArray(id));
        writeState(fed, options, out);
    }
};

// The fused decoder and joint over the frame's projection: the same answer from "encoder_proj".
class ToneMultilingualProjectedDecoderJoint final : public detail::ToneStreamingNetworks {
  public:
    explicit ToneMultilingualProjectedDecoderJoint(StreamingGeometry geometry)
        : ToneStreamingNetworks(std::move(geometry)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription description;
        for (const auto& [name, feature] : stateInputs()) description.inputDescriptionsByName[name] = feature;
        description.inputDescriptionsByName["encoder_proj"] =
            detail::toneArrayFeature("encoder_proj", {1, 1, g_.projectionWidth}, MultiArrayDataType::float32);
        description.outputDescriptionsByName["logits"] = logitsFeature();
        description.outputDescriptionsByName["h_out"] = stateOutput("h_out");
        description.outputDescriptionsByName["c_out"] = stateOutput("c_out");
        return description;
    }

    // Feeds the token and writes the state as the argmax form does, but reads the frame from a
    // single projection row and returns logits, leaving the caller to find the maximum.
    void predictInto(const ml::FeatureProvider& inputs, const ml::PredictionOptions& options,
                     std::map<std::string, FeatureValue>& out) const override {
        const detail::Fed fed = detail::streamingFeed(g_, inputs);
        const std::vector<std::int64_t> shape{1, 1, g_.projectionWidth};
        const std::vector<float> row =
            detail::toneLoad(*detail::streamingInput(inputs, "encoder_proj", shape), g_.projectionWidth);
        writeLogits(detail::streamingAnswer(g_, std::span<const float>(row), fed.count), options, out);
        writeState(fed, options, out);
    }
};

// The encoder keeping its channel and time caches in the model's states: the explicit encoder fed
// from the state's buffers, which take its "…_out" caches back in place.
class ToneMultilingualStatefulEncoder final : public ml::ModelImplementation {
  public:
    explicit ToneMultilingualStatefulEncoder(StreamingGeometry geometry) : explicit_(std::move(geometry)) {}

    // Starts from the explicit encoder's description and moves the two caches from inputs to
    // states. The input's description has to be copied before it is erased, because the state
    // takes its shape and type from it.
    ml::ModelDescription description() const override {
        ml::ModelDescription description = explicit_.description();
        for (const std::string name : multilingualStateNames) {
            description.stateDescriptionsByName[name] = description.inputDescriptionsByName.at(name);
            description.inputDescriptionsByName.erase(name);
            description.outputDescriptionsByName.erase(name + "_out");
        }
        return description;
    }

    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider&,
                                                const ml::PredictionOptions&) const override {
        throw ml::ModelError(ml::ModelErrorKind::invalidInput,
                             "the stateful encoder runs with its state only");
    }

    // Copies the caller's inputs, adds the state's buffers under the cache names, runs the
    // explicit encoder and copies the new caches back into the state. Both buffers are looked up
    // before the run and written after it, so a missing buffer or a failed run throws with the
    // state as it was. Chunks of one stream must come in order with the same state.
    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs, ml::ModelState& state,
                                                const ml::PredictionOptions& options) const override {
        std::map<std::string, FeatureValue> fed;
        // A name without a value is left out here, so it reaches the explicit encoder as a missing
        // input.
        for (const std::string& name : inputs.featureNames())
            if (auto value = inputs.featureValue(name)) fed.insert_or_assign(name, std::move(*value));
        for (const std::string name : multilingualStateNames) {
            const std::shared_ptr<MultiArray> buffer = state.buffer(name);
            if (!buffer)
                throw ml::ModelError(ml::ModelErrorKind::invalidInput, "the state has no \"" + name + "\"");
            // A caller's input of a state's name is not the state: the state wins.
            fed.insert_or_assign(name, FeatureValue::fromMultiArray(buffer));
        }
        std::map<std::string, FeatureValue> out =
            explicit_.predict(ml::DictionaryFeatureProvider(std::move(fed)), options);
        // The explicit encoder has to return both "_out" caches, as the lookup is used directly.
        // Each is erased after its values are copied, since the iterator refers to the entry, and
        // the result then agrees with description(). "cache_len_out" stays for the caller to feed
        // back.
        for (const std::string name : multilingualStateNames) {
            const auto it = out.find(name + "_out");
            ml::copyValues(*it->second.multiArrayValue(), *state.buffer(name));
            out.erase(it);
        }
        return out;
    }

  private:
    detail::ToneStreamingEncoder explicit_;
};

// Whether an encoder bundle's program names the stateful form.
bool multilingualStatefulBundle(const fs::path& bundle) {
    // A file that cannot be opened yields no lines, so the answer is false and the bundle counts
    // as explicit. The whole line must match; a trailing space or carriage return would make it a
    // different line.
    std::ifstream program(bundle / "coremldata.bin");
    for (std::string line; std::getline(program, line);)
        if (line == multilingualStatefulLine) return true;
    return false;
}

// The form is read from the bundle when it is opened, so both encoder forms share one name and one
// registration. The lambda states its return type because its two branches return pointers to
// different classes.
ml::ModelFactory toneMultilingualEncoderFactory() {
    return
        [](const fs::path& bundle,
           const std::shared_ptr<ml::ModelConfiguration>&) -> std::shared_ptr<const ml::ModelImplementation> {
            detail::checkToneFamily(bundle, toneMultilingualFamily, false);
            if (multilingualStatefulBundle(bundle))
                return std::make_shared<const ToneMultilingualStatefulEncoder>(multilingualGeometry());
            return std::make_shared<const detail::ToneStreamingEncoder>(multilingualGeometry());
        };
}

// Serves the models that have a single form. The implementation needs nothing from the bundle
// beyond the family check, as its geometry is built here and not read from the folder's metadata.
template <class Implementation> ml::ModelFactory toneMultilingualFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        detail::checkToneFamily(bundle, toneMultilingualFamily, false);
        return std::make_shared<const Implementation>(multilingualGeometry());
    };
}

// Turns a failed write into an exception, so a caller that returns normally has written every
// file. The replacement is atomic for one file, not for a bundle or folder of several.
void multilingualWrite(const fs::path& path, const std::string& content) {
    if (!system::writeFileAtomically(path, content, 0600))
        throw std::runtime_error("could not write " + path.string());
}

void multilingualCreate(const fs::path& path) {
    // Private, as every folder and file the program makes in the user's folders.
    if (!system::createPrivateDirectories(path))
        throw std::runtime_error("could not create " + path.string());
}

// What a compiled bundle's "coremldata.bin" holds, and a package's program file.
std::string multilingualProgram(std::string_view model, bool stateful) {
    // multilingualStatefulBundle compares whole lines, so the marker text must end in a newline
    // for the form to stand on a line of its own. The name ends in ".mlmodelc" even in a package's
    // program, which lets the bundle compiled from it carry the same text.
    return detail::toneMarkerLines(std::string(model) + ".mlmodelc", toneMultilingualFamily) +
           (stateful ? std::string(multilingualStatefulLine) + "\n" : std::string());
}

} // namespace

// The name is checked before anything is removed, so an unknown one throws with the folder
// untouched.
void writeToneMultilingualBundle(const fs::path& folder, std::string_view model, ToneBundleForm form) {
    const bool stateful = model == toneMultilingualStatefulEncoder;
    if (!stateful &&
        std::find(toneMultilingualModelNames.begin(), toneMultilingualModelNames.end(), model) ==
            toneMultilingualModelNames.end() &&
        std::find(toneMultilingualFusedAlternatives.begin(), toneMultilingualFusedAlternatives.end(),
                  model) == toneMultilingualFusedAlternatives.end())
        throw std::invalid_argument("no tone multilingual model is named \"" + std::string(model) + "\"");
    // The stateful form is the folder's "encoder" bundle.
    const std::string name = stateful ? "encoder" : std::string(model);
    // Uses the bundle's name and not the model argument: "encoder_stateful" is marked as
    // "encoder.mlmodelc", the name its factory is registered under, and differs from the explicit
    // form by the added line alone.
    const std::string program = multilingualProgram(name, stateful);
    // The two tests each exclude one form, so "both" passes both of them, "compiled" this one and
    // "package" the next.
    if (form != ToneBundleForm::package) {
        const fs::path bundle = folder / (name + ".mlmodelc");
        // Removing the old bundle first keeps its leftover files out of the new one; a bundle that
        // does not exist is no error. If a later step throws, the old bundle is already gone.
        fs::remove_all(bundle);
        multilingualCreate(bundle);
        multilingualWrite(bundle / "coremldata.bin", program);
    }
    if (form != ToneBundleForm::compiled) {
        const fs::path package = folder / (name + ".mlpackage");
        fs::remove_all(package);
        const fs::path programPath = package / multilingualProgramFile;
        // Making the "Data" folder also has to make the package folder above it, because the
        // manifest is written there next.
        multilingualCreate(programPath.parent_path());
        multilingualWrite(package / multilingualManifest,
                          nlohmann::json{{"modelPath", std::string(multilingualProgramFile)}}.dump());
        multilingualWrite(programPath, program);
    }
}

// Replaces the files and bundles it writes one after another, so an exception leaves the earlier
// ones new and the rest as they were. Bundles under other names, such as a fused alternative, stay
// in the folder.
void writeToneMultilingualFolder(const fs::path& folder, ToneBundleForm form) {
    multilingualCreate(folder);
    multilingualWrite(folder / "metadata.json", multilingualMetadata().dump(2));
    nlohmann::json tokenizer = nlohmann::json::object();
    const auto& table = tones::multilingualAlphabet();
    // The keys are ids as decimal text and the blank has no entry. JSON objects here are sorted by
    // key as text, so "10" stands before "2" and a reader must look pieces up by key, not by
    // position.
    for (std::size_t id = 0; id < table.size(); ++id)
        tokenizer[std::to_string(id)] = std::string(table[id].piece);
    multilingualWrite(folder / "tokenizer.json", tokenizer.dump());
    for (std::string_view model : toneMultilingualModelNames)
        writeToneMultilingualBundle(folder, model, form);
}

// Both folders get the same content and differ in path alone. If the second cannot be written, the
// exception leaves the first one installed.
std::vector<fs::path> installToneMultilingualModels(const fs::path& store) {
    std::vector<fs::path> folders;
    for (std::string_view variant :
         {"nemotron-multilingual/latin/1120ms", "nemotron-multilingual/multilingual/1120ms"}) {
        const fs::path folder = store / variant;
        writeToneMultilingualFolder(folder, ToneBundleForm::compiled);
        folders.push_back(folder);
    }
    return folders;
}

// Pairs each bundle name with a factory and registers it under name and family together, which is
// what lets another family use "encoder.mlmodelc" as well. The stateful encoder needs no row of
// its own, as it opens through "encoder".
ToneMultilingualModelRegistration::ToneMultilingualModelRegistration() {
    const std::pair<std::string_view, ml::ModelFactory> factories[] = {
        {"preprocessor", toneMultilingualFactory<detail::ToneStreamingPreprocessor>()},
        {"encoder", toneMultilingualEncoderFactory()},
        {"decoder", toneMultilingualFactory<detail::ToneStreamingDecoder>()},
        {"joint", toneMultilingualFactory<detail::ToneStreamingJoint>()},
        {"decoder_joint", toneMultilingualFactory<detail::ToneStreamingDecoderJoint>()},
        {"joint_noencproj_batched", toneMultilingualFactory<ToneMultilingualBatchedJoint>()},
        {"decoder_joint_argmax", toneMultilingualFactory<ToneMultilingualArgmaxDecoderJoint>()},
        {"decoder_joint_noencproj", toneMultilingualFactory<ToneMultilingualProjectedDecoderJoint>()}};
    // Six folder models and two fused alternatives make the eight rows. This catches a name added
    // to the header without a row here, but compares the counts and not the names, so the spelling
    // has to be kept equal by hand.
    static_assert(std::size(factories) ==
                  toneMultilingualModelNames.size() + toneMultilingualFusedAlternatives.size());
    // The registrations are kept in the object's vector, so they end together with it.
    for (const auto& [name, factory] : factories)
        registrations_.emplace_back(std::string(name) + ".mlmodelc", std::string(toneMultilingualFamily),
                                    factory);
}

} // namespace platform::sim
