/*
 * Builds a fake network for a bundle name: registerScriptedLseend() stores a spec, and its factory
 * makes a ScriptedLseendModel from that spec. description() and predict() both walk stateShapes(),
 * so the declared inputs, the declared "_new" outputs and the arrays handed back agree on names
 * and shapes. The model remembers nothing between calls. The stream moves on because the caller
 * passes each state output in as the next input, which makes enc_scale the step counter.
 */
#pragma once
// A small scripted LS-EEND network for the model and feature tests. It declares the eight inputs
// and seven outputs of the real one, carries its description under "config" (or none), and
// computes a stream anyone can follow: every state output is its input plus 1 (written into the
// bound array, which is the input itself), and probability (frame f, speaker s) is
// 100 × steps so far (enc_scale[0]) + 10 × f + s + the first mel value. It can hand the
// probabilities back in an array of its own strides instead of the binding.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/LSEENDMetadata.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix::test {

// chunk 10, 4 speakers, 8 mel bands, 2 of left context, subsampling 2, delay 3.
inline LSEENDMetadata smallLseendMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    // Sizes the second dimension of dec_kv, while maxSpeakers sizes the last dimension of probs.
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 8;
    m.contextSize = 2;
    m.subsampling = 2;
    m.convDelay = 3;
    m.nUnits = 4;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    // With nUnits 4 and one encoder layer this gives enc_conv_cache the shape {1, 1, 3, 4};
    // convDelay 3 gives cnn_window the shape {1, 4, 6}.
    m.convKernelSize = 3;
    return m;
}

// The description's JSON with snake-case keys.
inline std::string snakeCaseConfig(const LSEENDMetadata& m) {
    nlohmann::json out = nlohmann::json::object();
    // Kept in a named value because items() only refers to the object it walks, so a temporary
    // could be gone before the loop runs.
    const nlohmann::json fields = m.toJSON();
    for (const auto& [key, value] : fields.items()) {
        std::string snake;
        for (char c : key) {
            // A key spelled chunkSize would come out as chunk_size. Small letters and digits pass
            // through unchanged, and two capitals in a row get an underscore each.
            if (c >= 'A' && c <= 'Z') {
                snake += '_';
                snake += static_cast<char>(c - 'A' + 'a');
            } else {
                snake += c;
            }
        }
        out[snake] = value;
    }
    return out.dump();
}

struct ScriptedLseendSpec {
    // Shapes follow this field alone; the text in config is passed on as it stands and is not
    // compared with it.
    LSEENDMetadata metadata = smallLseendMetadata();
    std::optional<std::string> config; // none: no "config" entry
    // Hands "probs" back in an array of these strides instead of the binding.
    std::optional<std::vector<std::int64_t>> ownProbsStrides;
};

// Holds nothing but its spec, and predict() reads the step count from its inputs, so two streams
// can share one instance without mixing their counts.
class ScriptedLseendModel : public platform::ml::ModelImplementation {
  public:
    explicit ScriptedLseendModel(ScriptedLseendSpec spec) : spec_(std::move(spec)) {}

    // The keys are the input names; the matching output is the key with "_new" added. A state
    // added here is declared on both sides and advanced by predict() with no other change.
    static std::map<std::string, std::vector<std::int64_t>> stateShapes(const LSEENDMetadata& m) {
        const std::int64_t h = m.headDim();
        return {{"enc_kv", {m.encNLayers, 1, m.nHeads, h, h}},
                {"enc_scale", {m.encNLayers, 1}},
                {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
                {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
                {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, h, h}},
                {"dec_scale", {m.decNLayers, 1}}};
    }

    platform::ml::ModelDescription description() const override {
        using platform::ml::FeatureDescription;
        using platform::ml::MultiArrayConstraint;
        const LSEENDMetadata& m = spec_.metadata;
        platform::ml::ModelDescription d;
        // Takes the map as a parameter so that one helper fills both the input and the output
        // side.
        auto add = [](auto& map, const std::string& name, std::vector<std::int64_t> shape) {
            map[name] = FeatureDescription{name, platform::ml::FeatureType::multiArray,
                                           MultiArrayConstraint{std::move(shape)}, false};
        };
        add(d.inputDescriptionsByName, "features", {1, m.melFrames(), m.nMels});
        add(d.inputDescriptionsByName, "valid_mask", {m.chunkSize});
        add(d.outputDescriptionsByName, "probs", {1, m.chunkSize, m.maxSpeakers});
        // Six states join the two inputs and the one output above, which makes eight inputs and
        // seven outputs.
        for (const auto& [name, shape] : stateShapes(m)) {
            add(d.inputDescriptionsByName, name, shape);
            add(d.outputDescriptionsByName, name + "_new", shape);
        }
        if (spec_.config) d.creatorDefinedMetadata["config"] = *spec_.config;
        return d;
    }

    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs,
            const platform::ml::PredictionOptions& options) const override {
        using platform::ml::FeatureValue;
        using platform::ml::MultiArray;
        const LSEENDMetadata& m = spec_.metadata;
        std::map<std::string, FeatureValue> out;
        // Both values are read before anything is written. The state loop below may write into the
        // enc_scale input itself, and a later read would then be one step too high.
        const double steps = inputs.multiArray("enc_scale")->value(0);
        const double firstMel = inputs.multiArray("features")->value(0);
        std::shared_ptr<MultiArray> probs;
        // Own strides win over a binding: the bound probs array is then left untouched.
        if (spec_.ownProbsStrides) {
            const auto& strides = *spec_.ownProbsStrides;
            // The block must reach the last element, so its length is 1 plus the sum of (size - 1)
            // × stride. Shape {1, 10, 4} with strides {64, 16, 1} needs 1 + 0 + 144 + 3 = 148
            // floats. The strides need an entry for each of the three dimensions.
            std::int64_t extent = 1;
            const std::vector<std::int64_t> shape{1, m.chunkSize, m.maxSpeakers};
            for (std::size_t k = 0; k < shape.size(); ++k) extent += (shape[k] - 1) * strides[k];
            // The trailing () zeroes the block, gaps between rows included. The deleter given to
            // wrap() uses delete[] to match this new[].
            auto* block = new float[static_cast<std::size_t>(extent)]();
            probs = MultiArray::wrap(block, shape, platform::ml::MultiArrayDataType::float32, strides,
                                     [](void* p) { delete[] static_cast<float*>(p); });
        } else if (auto it = options.outputBackings.find("probs"); it != options.outputBackings.end()) {
            probs = it->second;
        } else {
            probs =
                MultiArray::make({1, m.chunkSize, m.maxSpeakers}, platform::ml::MultiArrayDataType::float32);
        }
        // After 2 steps, with a first mel value of 0.5, frame 3 and speaker 1 get 200 + 30 + 1 +
        // 0.5 = 231.5. With 10 frames and 4 speakers the frame and speaker part ends at 93, below
        // the 100 that a step adds.
        for (std::int64_t f = 0; f < m.chunkSize; ++f)
            for (std::int64_t s = 0; s < m.maxSpeakers; ++s)
                probs->setValue({0, f, s}, 100 * steps + 10 * static_cast<double>(f) +
                                               static_cast<double>(s) + firstMel);
        out.emplace("probs", FeatureValue::fromMultiArray(probs));
        for (const auto& [name, shape] : stateShapes(m)) {
            const std::shared_ptr<MultiArray> in = inputs.multiArray(name);
            std::shared_ptr<MultiArray> next;
            // Bindings are looked up by output name, so the key carries "_new" while the input
            // above does not.
            if (auto it = options.outputBackings.find(name + "_new"); it != options.outputBackings.end())
                next = it->second;
            else
                next = MultiArray::make(shape, platform::ml::MultiArrayDataType::float32);
            // in and next may be the same array. Each element is read before it is overwritten and
            // no other element depends on it, so the update works in place.
            for (std::int64_t i = 0; i < in->count(); ++i) next->setValue(i, in->value(i) + 1);
            out.emplace(name + "_new", FeatureValue::fromMultiArray(next));
        }
        return out;
    }

    // Mirrors the first branch of predict(): only probs can bypass its binding, and only when the
    // spec has strides.
    bool handsBackOwnArray(const std::string& output) const override {
        return output == "probs" && spec_.ownProbsStrides.has_value();
    }

  private:
    ScriptedLseendSpec spec_;
};

inline platform::ml::ScopedModelRegistration registerScriptedLseend(const std::string& bundleName,
                                                                    ScriptedLseendSpec spec) {
    // The lambda holds its own copy of the spec and ignores both arguments, so each model it makes
    // starts from the same script.
    return platform::ml::ScopedModelRegistration(
        bundleName, [spec](const auto&, const auto&) { return std::make_shared<ScriptedLseendModel>(spec); });
}

} // namespace murmelix::test
