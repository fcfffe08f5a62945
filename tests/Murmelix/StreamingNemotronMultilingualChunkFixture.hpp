/*
 * Runs the recogniser's own chunk code on fake models whose answers one shared Script decides.
 * ScriptedSet writes the metadata, tokenizer and bundles into a folder, registers a ScriptedModel
 * for each bundle name and hands the opened models to a manager. Every model run takes the
 * script's mutex, counts itself, applies the holds and faults asked for, and only then computes
 * its outputs, so a run that throws is counted but does not move the stream on. A test fills in
 * the script before a chunk and reads its records after the call has returned.
 */
#pragma once
// Scripted models of a multilingual recogniser for the chunk tests: every model records what it was
// fed and answers as the script says. Mel frame t of preprocessor call n holds (n + 1) * 1000 + t in
// every feature; encoder frame t of call n is the stream's frame n * frames + t, held in channel 0 of
// "encoded" and, plus one, of "encoder_proj"; each frame's steps emit the script's tokens in order,
// blank after them. The caches come back as new arrays, element 0 one higher.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"

namespace murmelix::test::chunk {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Outputs = std::map<std::string, FeatureValue>;

// The blank is the last of 11 logits: ids 0 to 9 are the vocabulary and 10 follows them, which is
// why the logits are blankId + 1 wide. It has to agree with blank_idx in the metadata that
// ScriptedSet writes.
inline constexpr int blankId = 10;
// Ids 5 to 9 are the language tags of the metadata, and their pieces differ in form: 5 and 6 are
// bracketed codes, 7 is an empty pair of brackets, 8 has no brackets and 9 has no entry in
// tokenizer.json at all.
inline constexpr int hallo = 1, welt = 2, enTag = 5, deTag = 6, emptyTag = 7, plainTag = 8, silentTag = 9;
inline constexpr std::int64_t chunkSamples = 16000; // 100 mel frames
// These repeat values of the metadata, so a change here needs the same change there. The encoder's
// window is the carried frames followed by the chunk's own: 9 + 100 = 109.
inline constexpr std::int64_t melFeatures = 4, preEncodeCache = 9, totalMelFrames = 109;

// Holds both the orders a test gives and the records it reads back. The models touch it under the
// mutex, because a prefetch can run the encoder on another thread while this chunk's decoder
// steps. Tests access it without the mutex, so they must do that only while no chunk call is in
// progress.
struct Script {
    std::mutex mutex;
    // Runs started per model name, counted from 1 and before any fault, so a run that throws is
    // counted too.
    std::map<std::string, int> calls;
    std::map<std::string, std::string> omit;   // model -> an output it leaves out
    std::string failing;                       // a model whose runs throw
    // Both ends are included: 2 and 2 hit just the second run, and the default end of 1 << 30
    // means no end in practice.
    int faultsFrom = 1, faultsUntil = 1 << 30; // the runs (from 1) in which omit and failing apply
    // The run that throws clears it, so a retry of the same chunk gets past the fault without the
    // test resetting anything.
    std::string failingOnce;                   // a model whose next run throws, once
    // The encoder's run 2 and a failing-once run meet: the failure comes while that encoder run is
    // held (outside the script's lock), and the run ends only after it.
    bool holdSecondEncoderRun = false;
    // Carries both signals, the encoder's entry and the other model's failure. The waits test the
    // flags below, so a notification that comes early or was meant for the other side does no
    // harm.
    std::condition_variable met;
    // The last flag is set once the encoder's run 2 has built its outputs. If it is still false
    // after a failed chunk call, that call returned without waiting for its prefetch.
    bool secondEncoderRunEntered = false, hasFailed = false, secondEncoderRunEnded = false;
    // Preprocessor.
    std::int64_t melFrames = 101;
    // These are the arrays the preprocessor was given, not copies, so one that is written again
    // later shows the later samples here.
    std::vector<std::shared_ptr<MultiArray>> audio;
    // Encoder.
    std::int64_t frames = 3;
    // When false, the encoder leaves out "encoder_proj", which rules out the speculative path.
    bool projection = true;
    // A test can set a width that the speculative path refuses, and so tell from the error that
    // this path was taken.
    std::int64_t projectionWidth = 640;
    // Every encoder run that reaches its outputs moves this on, also for a chunk that fails later
    // or a prefetch that is dropped. A test that retries a chunk must set it back to that chunk's
    // first frame, which is 3 for the second chunk at three frames each.
    std::int64_t framesSoFar = 0;
    std::vector<std::vector<double>> mels; // the "mel" fed, row-major [F][W]
    std::vector<std::set<std::string>> encoderInputs;
    std::vector<std::set<std::string>> encoderBackings; // the outputs each run was given backings for
    // A -1 in either list means that the run was not given that input.
    std::vector<double> melLengths, prompts;
    // Decoding: stream frame -> its tokens.
    std::map<int, std::vector<int>> tokens;
    // Steps are counted per stream frame for the whole life of the script. A frame decoded a
    // second time goes on in its token list instead of starting again, so a retry clears this map.
    std::map<int, int> stepsAt;
    std::vector<int> stepFrames, fedTokens;
    std::vector<double> fedH;
    std::vector<std::shared_ptr<MultiArray>> tokenArrays;
    std::vector<std::string> stepModels;

    // Each call uses up one step of the frame. With tokens {4: {6, 2}} the steps at frame 4 give
    // 6, then 2, then 10 however often it is asked again; a frame without an entry gives blank at
    // once. The caller holds the mutex.
    int next(int frame) {
        const int step = stepsAt[frame]++;
        const auto it = tokens.find(frame);
        return it != tokens.end() && step < int(it->second.size()) ? it->second[std::size_t(step)] : blankId;
    }
};

inline FeatureValue value(std::shared_ptr<MultiArray> a) {
    return FeatureValue::fromMultiArray(std::move(a));
}

// Answers a recurrent input with a changed copy, so element 0 tells how many runs a cache has been
// through while the input array stays as it was. An input the model was not given yields a
// one-element array instead of an error, as happens for the channel and time caches of a stateful
// encoder.
inline std::shared_ptr<MultiArray> bumped(const FeatureProvider& in, const std::string& name) {
    const auto from = in.multiArray(name);
    if (!from) return MultiArray::make({1}, MultiArrayDataType::float32);
    auto out = MultiArray::make(from->shape(), from->dataType());
    platform::ml::copyValues(*from, *out);
    out->setValue(std::int64_t{0}, from->value(std::int64_t{0}) + 1);
    return out;
}

// Raises only the token's logit to 1, so taking the largest one gives the token back. The index is
// flat, which is the same as the last axis because the leading axes are all 1 in the shapes used
// here.
inline std::shared_ptr<MultiArray> oneHot(std::vector<std::int64_t> shape, int token) {
    auto logits = MultiArray::make(std::move(shape), MultiArrayDataType::float32);
    logits->setValue(std::int64_t{token}, 1.0);
    return logits;
}

// One class plays every model of the set and goes by its name to decide what to record and answer.
// Prediction is const in the interface, so whatever changes lives in the shared Script.
class ScriptedModel : public platform::ml::ModelImplementation {
  public:
    ScriptedModel(std::shared_ptr<Script> script, std::string name,
                  platform::ml::ModelDescription description)
        : script_(std::move(script)), name_(std::move(name)), description_(std::move(description)) {}
    platform::ml::ModelDescription description() const override { return description_; }
    // The order matters: holds and faults come before run() records the inputs, and an omitted
    // output is erased only after run() has made it. An encoder that leaves out "encoded" has
    // therefore still moved the stream on and answered its caches.
    Outputs predict(const FeatureProvider& in,
                    const platform::ml::PredictionOptions& options) const override {
        // Held for the whole run except inside the waits below, so the records of two runs on
        // different threads do not mix.
        std::unique_lock lock(script_->mutex);
        Script& s = *script_;
        const int call = ++s.calls[name_];
        if (name_ == "encoder") {
            // Noted before any hold or fault, so the list follows the order in which the encoder
            // runs started, including those that throw.
            std::set<std::string> backed;
            for (const auto& [output, backing] : options.outputBackings) backed.insert(output);
            s.encoderBackings.push_back(std::move(backed));
        }
        // This wait has no time limit. It ends through the failing-once run, which sets hasFailed
        // even when its own wait has timed out; a test that sets the hold without failingOnce
        // would leave this run waiting for ever.
        if (name_ == "encoder" && call == 2 && s.holdSecondEncoderRun) {
            s.secondEncoderRunEntered = true;
            s.met.notify_all();
            s.met.wait(lock, [&] { return s.hasFailed; });
        }
        if (s.failingOnce == name_) {
            // Bounded: a recogniser that never starts the prefetch fails the test instead of hanging.
            if (s.holdSecondEncoderRun)
                s.met.wait_for(lock, std::chrono::seconds(20), [&] { return s.secondEncoderRunEntered; });
            // The mutex is still held here and is released as the throw unwinds the lock, so the
            // held encoder run goes on only once the failure is under way.
            s.failingOnce.clear();
            s.hasFailed = true;
            s.met.notify_all();
            throw std::runtime_error(name_ + " failed once");
        }
        const bool faulty = call >= s.faultsFrom && call <= s.faultsUntil;
        if (s.failing == name_ && faulty) throw std::runtime_error(name_ + " is out of order");
        Outputs out = run(in);
        if (const auto it = s.omit.find(name_); it != s.omit.end() && faulty) out.erase(it->second);
        if (name_ == "encoder" && call == 2) s.secondEncoderRunEnded = true;
        return out;
    }
    Outputs predict(const FeatureProvider& in, platform::ml::ModelState& state,
                    const platform::ml::PredictionOptions& options) const override {
        // The buffers are changed in place and before the run, so the state has advanced even if
        // the run then throws. That lets a test see whether the manager puts it back.
        for (const auto& [stateName, buffer] : state.buffers())
            buffer->setValue(std::int64_t{0}, buffer->value(std::int64_t{0}) + 1);
        return predict(in, options);
    }

  private:
    // Expects the mutex to be held and the call to be counted already.
    Outputs run(const FeatureProvider& in) const {
        Script& s = *script_;
        if (name_ == "preprocessor") {
            s.audio.push_back(in.multiArray("audio"));
            // The first run reads 1 here, so its frame 5 holds 1005 in every feature.
            const int call = s.calls[name_];
            auto mel = MultiArray::make({1, melFeatures, s.melFrames}, MultiArrayDataType::float32);
            for (std::int64_t f = 0; f < melFeatures; ++f)
                for (std::int64_t t = 0; t < s.melFrames; ++t) mel->setValue({0, f, t}, call * 1000 + t);
            return {{"mel", value(mel)}};
        }
        if (name_ == "encoder") {
            std::set<std::string> names;
            for (const char* n :
                 {"mel", "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"})
                if (in.multiArray(n)) names.insert(n);
            s.encoderInputs.push_back(names);
            if (const auto mel = in.multiArray("mel")) s.mels.push_back(quorvel::test::valuesOf(*mel));
            s.melLengths.push_back(
                in.multiArray("mel_length") ? in.multiArray("mel_length")->value(std::int64_t{0}) : -1);
            s.prompts.push_back(
                in.multiArray("prompt_id") ? in.multiArray("prompt_id")->value(std::int64_t{0}) : -1);
            auto encoded = MultiArray::make({1, 8, s.frames}, MultiArrayDataType::float32);
            // Keeps one row even for no frames, so such a chunk still brings a projection whose
            // width can be checked.
            auto proj = MultiArray::make({1, std::max<std::int64_t>(s.frames, 1), s.projectionWidth},
                                         MultiArrayDataType::float32);
            for (std::int64_t t = 0; t < s.frames; ++t) {
                encoded->setValue({0, 0, t}, double(s.framesSoFar + t));
                // The decode step takes the one off again. A 0 read there gives frame -1 instead
                // of passing for stream frame 0.
                proj->setValue({0, t, 0}, double(s.framesSoFar + t + 1));
            }
            s.framesSoFar += s.frames;
            Outputs out{{"encoded", value(encoded)},
                        {"cache_channel_out", value(bumped(in, "cache_channel"))},
                        {"cache_time_out", value(bumped(in, "cache_time"))},
                        {"cache_len_out", value(bumped(in, "cache_len"))}};
            if (s.projection) out.emplace("encoder_proj", value(proj));
            return out;
        }
        if (name_ == "joint_noencproj_batched") {
            const auto batch = in.multiArray("encoder_proj");
            // Every projected frame gets its own row, each with blank as the largest logit. This
            // model never emits a token, whatever the script's token lists hold.
            const std::int64_t rows = batch ? batch->shape()[1] : 1;
            auto logits = MultiArray::make({1, rows, 1, blankId + 1}, MultiArrayDataType::float32);
            for (std::int64_t j = 0; j < rows; ++j) logits->setValue({0, j, 0, blankId}, 1.0);
            return {{"logits", value(logits)}};
        }
        // The steps of the decode paths.
        const auto token = in.multiArray("token");
        const auto h = in.multiArray("h_in");
        if (token) {
            s.fedTokens.push_back(int(token->value(std::int64_t{0})));
            s.tokenArrays.push_back(token);
        }
        if (h) s.fedH.push_back(h->value(std::int64_t{0}));
        // The separate decoder is given no frame to decode, so it answers before the frame lookup
        // and uses up none of the script's steps; the joint does that for the pair.
        if (name_ == "decoder") {
            auto out = MultiArray::make({1, 4, 2}, MultiArrayDataType::float32);
            if (token) out->setValue({0, 0, 0}, token->value(std::int64_t{0}));
            return {{"decoder_out", value(out)},
                    {"h_out", value(bumped(in, "h_in"))},
                    {"c_out", value(bumped(in, "c_in"))}};
        }
        // The frame is read from the first element of the encoder input: stream frame 4 arrives as
        // 5 in "encoder_proj" and as 4 in "encoder". A missing input falls back to frame 0.
        int frame = 0;
        if (name_ == "decoder_joint_noencproj") {
            const auto proj = in.multiArray("encoder_proj");
            frame = proj ? int(proj->value(std::int64_t{0})) - 1 : 0;
        } else if (const auto encoder = in.multiArray("encoder")) {
            frame = int(encoder->value(std::int64_t{0}));
        }
        s.stepFrames.push_back(frame);
        s.stepModels.push_back(name_);
        const int next = s.next(frame);
        // The joint answers logits alone, while the fused models below return the decoder state
        // along with the token.
        if (name_ == "joint") return {{"logits", value(oneHot({1, 1, 1, blankId + 1}, next))}};
        Outputs out{{"h_out", value(bumped(in, "h_in"))}, {"c_out", value(bumped(in, "c_in"))}};
        // This model answers the id itself; the others leave the largest logit for the caller to
        // find.
        if (name_ == "decoder_joint_argmax") {
            auto id = MultiArray::make({1}, MultiArrayDataType::int32);
            id->setValue(std::int64_t{0}, next);
            out.emplace("token_id", value(id));
        } else {
            out.emplace("logits", value(oneHot({1, 1, 1, blankId + 1}, next)));
        }
        return out;
    }

    std::shared_ptr<Script> script_;
    std::string name_;
    platform::ml::ModelDescription description_;
};

// The folder of the scripted set: metadata, tokenizer and a fake bundle per model.
class ScriptedSet {
  public:
    // Each name is also the stem of the bundle's file name and the key under which the script
    // counts, faults or omits.
    static constexpr const char* names[] = {"preprocessor",
                                            "encoder",
                                            "decoder",
                                            "joint",
                                            "decoder_joint",
                                            "decoder_joint_argmax",
                                            "decoder_joint_noencproj",
                                            "joint_noencproj_batched"};

    // The metadata and tokenizer files stay in the folder for the configurations and tokenizers
    // that tests build from it later. With statefulEncoder the encoder only gains a state in its
    // description; the scripted run still answers all its cache outputs.
    explicit ScriptedSet(const std::filesystem::path& folder, bool statefulEncoder = false)
        : folder_(folder) {
        // The temporary stream closes at the end of the statement, so the file is complete for
        // whoever reads it next. Its numbers belong together: 16000 samples at this rate are 1000
        // ms, or 100 mel frames.
        std::ofstream(folder / "metadata.json")
            << R"({"sample_rate": 16000, "mel_features": 4, "chunk_mel_frames": 100, "chunk_ms": 1000,
                  "pre_encode_cache": 9, "total_mel_frames": 109, "vocab_size": 10, "blank_idx": 10,
                  "encoder_dim": 8, "decoder_hidden": 4, "decoder_layers": 1,
                  "cache_channel_shape": [1, 2, 3], "cache_time_shape": [1, 2, 2], "num_prompts": 3,
                  "default_prompt_id": 0, "prompt_dictionary": {"auto": 0, "en": 1, "de": 2},
                  "lang_tag_token_ids": [5, 6, 7, 8, 9]})";
        std::ofstream(folder / "tokenizer.json") << R"({"1": "\u2581hallo", "2": "\u2581welt", "5": "<en>",
            "6": "<de>", "7": "<>", "8": "fr"})";
        for (const char* name : names) {
            platform::ml::ModelDescription description;
            // A fixed "encoded" of the script's default frames: a folder load backs it.
            if (std::string(name) == "encoder")
                description.outputDescriptionsByName["encoded"] = {
                    "encoded", platform::ml::FeatureType::multiArray,
                    platform::ml::MultiArrayConstraint{{1, 8, 3}, MultiArrayDataType::float32}};
            if (statefulEncoder && std::string(name) == "encoder")
                description.stateDescriptionsByName["encoder_state"] = {
                    "encoder_state", platform::ml::FeatureType::multiArray,
                    platform::ml::MultiArrayConstraint{{1, 2}, MultiArrayDataType::float32}};
            // The registration has to exist before the bundle is opened below. The factory copies
            // the name and description, which change with the loop, and shares the script, so a
            // bundle opened again by a manager's folder load still answers to the same script.
            registrations_.emplace_back(
                std::string(name) + ".mlmodelc",
                [script = script, name = std::string(name), description](const auto&, const auto&) {
                    return std::make_shared<ScriptedModel>(script, name, description);
                });
            models_[name] = platform::ml::Model::open(
                quorvel::test::makeFakeBundle(folder, std::string(name) + ".mlmodelc"));
        }
    }

    // The set of the named decoding models, with the preprocessor and the encoder.
    StreamingNemotronMultilingualAsrManager::ModelSet set(const std::vector<std::string>& decoding) const {
        // Models that are not named stay unset, and the manager's decode path depends on which
        // ones it has. A name outside the list above makes at() throw.
        StreamingNemotronMultilingualAsrManager::ModelSet set;
        set.preprocessor = models_.at("preprocessor");
        set.encoder = models_.at("encoder");
        for (const std::string& name : decoding) {
            const auto& model = models_.at(name);
            if (name == "decoder") set.decoder = model;
            if (name == "joint") set.joint = model;
            if (name == "decoder_joint") set.decoderJoint = model;
            if (name == "decoder_joint_argmax") set.decoderJointArgmax = model;
            if (name == "decoder_joint_noencproj") set.decoderJointNoEncProj = model;
            if (name == "joint_noencproj_batched") set.jointNoEncProjBatched = model;
        }
        return set;
    }
    // Builds the manager from the opened models without loadModels, so no warm-up has run and the
    // script's counts start at 0.
    std::unique_ptr<StreamingNemotronMultilingualAsrManager>
    manager(const std::vector<std::string>& decoding) const {
        auto tokenizer = std::make_shared<NemotronMultilingualTokenizer>(
            folder_ / "tokenizer.json", std::set<std::int64_t>{5, 6, 7, 8, 9});
        return std::make_unique<StreamingNemotronMultilingualAsrManager>(
            NemotronMultilingualStreamingConfig(folder_ / "metadata.json"), set(decoding), tokenizer);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();

  private:
    std::filesystem::path folder_;
    // Declared before models_, so the opened models are released before their registrations.
    std::vector<platform::ml::ScopedModelRegistration> registrations_;
    std::map<std::string, std::shared_ptr<platform::ml::Model>> models_;
};

// A chunk of constant samples (loud: 0.5, quiet: 0).
inline std::vector<float> chunkOf(float level, std::int64_t samples = chunkSamples) {
    // The root mean square of a constant signal is its level, so 0.5 lies above a gate threshold
    // of 0.01 and 0.001 lies below it.
    return std::vector<float>(std::size_t(samples), level);
}

} // namespace murmelix::test::chunk
