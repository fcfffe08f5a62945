/*
 * Lets a loading test decide separately which model files a folder holds and how the models behind
 * them behave. Constructing the folder writes the metadata and tokenizer and registers a default
 * fake for all the model names, but puts no model file in place. A test then replaces descriptions
 * or metadata as it needs, adds bundles or packages, and only after that loads. Opening a bundle
 * looks up the registration by its compiled name and builds a new fake from the description and
 * function held there.
 */
#pragma once
// A multilingual variant folder of small registered models for the loading tests: metadata.json,
// tokenizer.json and any of the eight models, each as a compiled bundle or a package. Every model
// records what it was run with; the runtime counts opens, runs and compilations per name.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"

namespace murmelix::test {

// The recogniser's log category.
inline constexpr const char* multilingualLog = "NemotronMultilingualStreaming";

// Matches whole lines, not parts of them, so the expected text has to be complete.
inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs `predict` (default: no outputs) with the description given.
class FakeMultilingualModel : public platform::ml::ModelImplementation {
  public:
    using Run = std::function<std::map<std::string, platform::ml::FeatureValue>(
        const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions&)>;
    FakeMultilingualModel(platform::ml::ModelDescription description, Run run)
        : description_(std::move(description)), run_(std::move(run)) {}
    platform::ml::ModelDescription description() const override { return description_; }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs,
            const platform::ml::PredictionOptions& options) const override {
        if (run_) return run_(inputs, options);
        return {};
    }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs, platform::ml::ModelState&,
            const platform::ml::PredictionOptions& options) const override {
        // The state is ignored, so a model described as stateful runs the same function as a
        // stateless one.
        return predict(inputs, options);
    }

  private:
    platform::ml::ModelDescription description_;
    Run run_;
};

// The shape is passed on as given, including an empty one or one with a zero dimension, which some
// tests need.
inline platform::ml::FeatureDescription
arrayFeature(const std::string& name, std::vector<std::int64_t> shape,
             platform::ml::MultiArrayDataType type = platform::ml::MultiArrayDataType::float32) {
    return {name, platform::ml::FeatureType::multiArray,
            platform::ml::MultiArrayConstraint{std::move(shape), type}};
}

// The metadata of a small variant; tests change single keys.
inline nlohmann::json smallMetadata() {
    // The numbers depend on each other: 109 total frames are 9 cached plus 100 new, the blank 10
    // comes right after the vocabulary's ids 0 to 9, and tags 5 and 6 are the ones the tokenizer
    // file below spells as languages.
    return {{"sample_rate", 16000},
            {"mel_features", 4},
            {"chunk_mel_frames", 100},
            {"chunk_ms", 1000},
            {"pre_encode_cache", 9},
            {"total_mel_frames", 109},
            {"vocab_size", 10},
            {"blank_idx", 10},
            {"encoder_dim", 8},
            {"decoder_hidden", 4},
            {"decoder_layers", 1},
            {"cache_channel_shape", {1, 2, 3}},
            {"cache_time_shape", {1, 2, 2}},
            {"num_prompts", 3},
            {"default_prompt_id", 0},
            {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"de", 2}}},
            {"lang_tag_token_ids", {5, 6}}};
}

// Owns the registrations as well as the path, so it should stay alive while a load opens models
// from it.
class MultilingualFolder {
  public:
    static constexpr const char* allModels[] = {"preprocessor",
                                                "encoder",
                                                "decoder",
                                                "joint",
                                                "decoder_joint_argmax",
                                                "decoder_joint_noencproj",
                                                "decoder_joint",
                                                "joint_noencproj_batched"};

    explicit MultilingualFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        writeMetadata(smallMetadata());
        std::ofstream(folder_ / "tokenizer.json")
            << R"({"1": "\u2581hallo", "2": "\u2581welt", "5": "<en>", "6": "<de>"})";
        // Registers a model without inputs or outputs under each name. Whether a load finds it
        // still depends on the files a test adds.
        for (const char* name : allModels) describe(name, {});
    }
    const std::filesystem::path& path() const { return folder_; }

    void writeMetadata(const nlohmann::json& metadata) const {
        std::ofstream(folder_ / "metadata.json") << metadata.dump();
    }
    // What the model declares and does from now on (registered under its compiled name).
    void describe(const std::string& name, platform::ml::ModelDescription description,
                  FakeMultilingualModel::Run run = {}) {
        // The old entry has to go first: emplace does nothing for a key that is already in the
        // map, and the earlier description would stay in force.
        registrations_.erase(name);
        registrations_.emplace(name, platform::ml::ScopedModelRegistration(
                                         name + ".mlmodelc", [description, run](const auto&, const auto&) {
                                             // Each open gets its own object. The description and
                                             // function are copies taken when describe ran, so
                                             // later changes to the caller's description need
                                             // another describe call.
                                             return std::make_shared<FakeMultilingualModel>(description, run);
                                         }));
    }
    // The model's files in the folder: its compiled bundle, its package, or both.
    void addCompiled(const std::string& name) const {
        quorvel::test::makeFakeBundle(folder_, name + ".mlmodelc");
    }
    // The program text is carried into the compiled bundle, so a test can tell which version of a
    // package was compiled by passing another text. Calling this again overwrites the package in
    // place.
    void addPackage(const std::string& name, const std::string& program = "fake model program") const {
        const std::filesystem::path package = folder_ / (name + ".mlpackage");
        std::filesystem::create_directories(package / "Data");
        std::ofstream(package / "Manifest.json") << R"({"modelPath": "Data/model.mlmodel"})";
        std::ofstream(package / "Data" / "model.mlmodel") << program;
    }
    // Adds compiled bundles only; packages need addPackage.
    void add(std::initializer_list<const char*> names) const {
        for (const char* name : names) addCompiled(name);
    }

  private:
    std::filesystem::path folder_;
    std::map<std::string, platform::ml::ScopedModelRegistration> registrations_;
};

} // namespace murmelix::test
