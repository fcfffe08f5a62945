/*
 * Supplies two model implementations whose predictions ignore their input features, and a folder
 * helper that opens models from disk. The caller passes output backings with each prediction, and
 * the implementations return those arrays under the output names, so the state and the joint's
 * answers stay in memory the caller provided. The exception is the decoder projection, which the
 * prediction network allocates for itself. Both implementations offer a form returning a new map
 * and one filling an existing map, with the same outputs.
 */
#pragma once
// Transducer models for benchmarks that do nothing but set their outputs, so that what is timed is
// the caller's own work: a prediction network handing back one fixed projection and its state
// backings, and a joint answering one token with duration class 1 and probability 1. Opened from
// fake bundles in a private folder of the run.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace bench {

// With the defaults this describes a float32 array with an empty shape; callers below pass a shape
// each time and a type only for int32.
inline platform::ml::FeatureDescription
arrayFeature(const std::string& name, std::vector<std::int64_t> shape = {},
             platform::ml::MultiArrayDataType type = platform::ml::MultiArrayDataType::float32) {
    return {name, platform::ml::FeatureType::multiArray,
            platform::ml::MultiArrayConstraint{std::move(shape), type}};
}

// The layer count affects only the described state shapes: with 2 layers, h_in, c_in, h_out and
// c_out are all {2, 1, 640}. Predictions write nothing into the state backings, so the state keeps
// the values the caller left there.
class NoOpPredictionNetwork : public platform::ml::ModelImplementation {
  public:
    explicit NoOpPredictionNetwork(int layers) : layers_(layers) {}
    platform::ml::ModelDescription description() const override {
        using platform::ml::MultiArrayDataType;
        platform::ml::ModelDescription description;
        description.inputDescriptionsByName = {
            {"targets", arrayFeature("targets", {1, 1}, MultiArrayDataType::int32)},
            {"target_length", arrayFeature("target_length", {1}, MultiArrayDataType::int32)},
            {"h_in", arrayFeature("h_in", {layers_, 1, 640})},
            {"c_in", arrayFeature("c_in", {layers_, 1, 640})}};
        description.outputDescriptionsByName = {{"decoder", arrayFeature("decoder", {1, 640, 1})},
                                                {"h_out", arrayFeature("h_out", {layers_, 1, 640})},
                                                {"c_out", arrayFeature("c_out", {layers_, 1, 640})}};
        return description;
    }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider&,
            const platform::ml::PredictionOptions& options) const override {
        using platform::ml::FeatureValue;
        // The state outputs are looked up by name among the caller's backings, so the options must
        // carry both h_out and c_out.
        return {{"decoder", FeatureValue::fromMultiArray(projection_)},
                {"h_out", FeatureValue::fromMultiArray(options.outputBackings.at("h_out"))},
                {"c_out", FeatureValue::fromMultiArray(options.outputBackings.at("c_out"))}};
    }
    // Gives the same three outputs as predict, but places them in a map the caller can keep
    // between calls instead of building a new one each time.
    void predictInto(const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions& options,
                     std::map<std::string, platform::ml::FeatureValue>& outputs) const override {
        using platform::ml::FeatureValue;
        platform::ml::assignOutput(outputs, "decoder", FeatureValue::fromMultiArray(projection_));
        platform::ml::assignOutput(outputs, "h_out",
                                   FeatureValue::fromMultiArray(options.outputBackings.at("h_out")));
        platform::ml::assignOutput(outputs, "c_out",
                                   FeatureValue::fromMultiArray(options.outputBackings.at("c_out")));
    }

  private:
    std::int64_t layers_;
    // Allocated once with the object, so a prediction makes no new array for its decoder output.
    // The shape has to agree with the decoder output in description.
    std::shared_ptr<platform::ml::MultiArray> projection_ =
        platform::ml::MultiArray::make({1, 640, 1}, platform::ml::MultiArrayDataType::float32);
};

// Answers `token` with duration class 1 and probability 1, into the backings.
class NoOpJoint : public platform::ml::ModelImplementation {
  public:
    // The encoder width is used only in description: 1024 would give encoder_step the shape {1,
    // 1024, 1}. The token is what every prediction answers.
    NoOpJoint(int token, std::int64_t encoderHidden) : token_(token), encoderHidden_(encoderHidden) {}
    platform::ml::ModelDescription description() const override {
        using platform::ml::MultiArrayDataType;
        platform::ml::ModelDescription description;
        // decoder_step has the same {1, 640, 1} shape as the prediction network's decoder output,
        // so the two widths must change together.
        description.inputDescriptionsByName = {
            {"encoder_step", arrayFeature("encoder_step", {1, encoderHidden_, 1})},
            {"decoder_step", arrayFeature("decoder_step", {1, 640, 1})}};
        description.outputDescriptionsByName = {
            {"token_id", arrayFeature("token_id", {1, 1, 1}, MultiArrayDataType::int32)},
            {"token_prob", arrayFeature("token_prob", {1, 1, 1})},
            {"duration", arrayFeature("duration", {1, 1, 1}, MultiArrayDataType::int32)}};
        return description;
    }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider&,
            const platform::ml::PredictionOptions& options) const override {
        using platform::ml::FeatureValue;
        // All three backings are required, each with room for one element of the type description
        // declares. The writes below go through unchecked casts, so a mismatched type would be
        // misread: the float 1 stored in an int32 array reads back as 1065353216.
        const auto& tokenId = options.outputBackings.at("token_id");
        const auto& tokenProb = options.outputBackings.at("token_prob");
        const auto& duration = options.outputBackings.at("duration");
        *static_cast<std::int32_t*>(tokenId->dataPointer()) = token_;
        *static_cast<float*>(tokenProb->dataPointer()) = 1;
        *static_cast<std::int32_t*>(duration->dataPointer()) = 1;
        return {{"token_id", FeatureValue::fromMultiArray(tokenId)},
                {"token_prob", FeatureValue::fromMultiArray(tokenProb)},
                {"duration", FeatureValue::fromMultiArray(duration)}};
    }
    void predictInto(const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions& options,
                     std::map<std::string, platform::ml::FeatureValue>& outputs) const override {
        using platform::ml::FeatureValue;
        // Repeats the writes of predict, so a change to the answer has to be made in both places
        // for the two call forms to agree.
        const auto& tokenId = options.outputBackings.at("token_id");
        const auto& tokenProb = options.outputBackings.at("token_prob");
        const auto& duration = options.outputBackings.at("duration");
        *static_cast<std::int32_t*>(tokenId->dataPointer()) = token_;
        *static_cast<float*>(tokenProb->dataPointer()) = 1;
        *static_cast<std::int32_t*>(duration->dataPointer()) = 1;
        platform::ml::assignOutput(outputs, "token_id", FeatureValue::fromMultiArray(tokenId));
        platform::ml::assignOutput(outputs, "token_prob", FeatureValue::fromMultiArray(tokenProb));
        platform::ml::assignOutput(outputs, "duration", FeatureValue::fromMultiArray(duration));
    }

  private:
    int token_;
    std::int64_t encoderHidden_;
};

// A private folder of fake bundles, removed with the object.
class BenchBundles {
  public:
    explicit BenchBundles(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        // mkdtemp creates the folder and replaces the six X characters in place, which is why it
        // gets a writable string and why the path is stored only afterwards. Each object thus has
        // its own folder, even with an equal prefix.
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
    }
    ~BenchBundles() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would name the same folder, and whichever object was destroyed first would delete it
    // under the other.
    BenchBundles(const BenchBundles&) = delete;
    BenchBundles& operator=(const BenchBundles&) = delete;

    // The bundle `name` (made when missing), opened by the implementation registered for it.
    std::shared_ptr<platform::ml::Model> open(const std::string& name) const {
        std::filesystem::create_directories(folder_ / name);
        // The temporary stream closes at the end of this statement, so the file is written out
        // before the model is opened. Opening the same name again just rewrites it.
        std::ofstream(folder_ / name / "coremldata.bin") << "bench";
        return platform::ml::Model::open(folder_ / name);
    }

  private:
    std::filesystem::path folder_;
};

} // namespace bench
