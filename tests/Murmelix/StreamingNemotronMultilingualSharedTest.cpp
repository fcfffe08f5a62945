// One multilingual model set preloaded once and adopted by several recognisers: what the preload
// refuses and logs, what adoption takes over, and consumers that keep their own stream state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/OfflineError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "StreamingNemotronMultilingualLoadFixture.hpp"
#include "StreamingNemotronMultilingualToneDecoding.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::multilingual_shared_test {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelDescription;
using platform::ml::ModelRuntime;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::thrown;
using test::arrayFeature;
using test::MultilingualFolder;
using Manager = StreamingNemotronMultilingualAsrManager;

using test::contains;
using test::multilingualLog;

// Gives each test a temporary store with one model folder in it, which the test fills with the
// models it needs. The folder is held by pointer because it can be built only in SetUp, and it is
// declared after the store so that it is destroyed first.
class MultilingualSharedTest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder store;
    std::unique_ptr<MultilingualFolder> folder;
    // After the base resets the process: the folder registers its models.
    void SetUp() override {
        PlatformTest::SetUp();
        folder = std::make_unique<MultilingualFolder>(store.path() / "multilingual" / "1120ms");
    }
};

TEST_F(MultilingualSharedTest, WhatThePreloadRefuses) {
    struct Case {
        const char* name;
        std::vector<const char*> models;
        std::string message;
    };
    const std::string path = folder->path().string();
    // The cases also pin the order of the checks. A batched joint without the bare joint gets its
    // own message when a fused model is there, but without a fused model the missing decode path
    // is reported first.
    const std::vector<Case> cases = {
        {"no preprocessor",
         {"encoder", "decoder_joint"},
         "Neither preprocessor.mlmodelc nor preprocessor.mlpackage found in " + path},
        {"no decode path",
         {"preprocessor", "encoder", "decoder"},
         "No decode path in " + path +
             ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."},
        {"a batched joint without the bare joint",
         {"preprocessor", "encoder", "decoder", "decoder_joint", "joint_noencproj_batched"},
         "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
         "Either add them or remove the smart-spec asset."},
        {"a batched joint alone",
         {"preprocessor", "encoder", "decoder", "joint_noencproj_batched"},
         "No decode path in " + path +
             ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before has left; otherwise its models could satisfy a check that
        // this case wants to fail. remove_all accepts a path that does not exist, so the whole
        // list can be walked.
        for (const char* name : MultilingualFolder::allModels)
            fs::remove_all(folder->path() / (std::string(name) + ".mlmodelc"));
        folder->add({});
        for (const char* name : c.models) folder->addCompiled(name);
        const auto error = thrown<ASRError>([&] { Manager::preloadShared(folder->path()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
    }
    // The folder still holds the last case's models, which have no decode path, yet the error
    // names metadata.json: the configuration is looked for before the decode path is judged.
    fs::remove(folder->path() / "metadata.json");
    const auto missing = thrown<ASRError>([&] { Manager::preloadShared(folder->path()); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(),
              "metadata.json not found at " + (folder->path() / "metadata.json").string() + ".");
}

TEST_F(MultilingualSharedTest, TheSetHoldsTheFirstFusedModelAndLogsItsLoads) {
    // Both fused models are present, so the test shows which one is preferred: the argmax variant
    // is taken, and the open counter below proves that the plain one was not even opened.
    folder->add({"preprocessor", "encoder", "decoder_joint_argmax", "decoder_joint"});
    platform::foundation::ProcessInfo::setEnvironment("MURMELIX_JOINT_BATCHED_CU", "CPU_ONLY");
    LogRecorder log(multilingualLog);
    const auto set = Manager::preloadShared(folder->path());
    EXPECT_TRUE(set.decoderJointArgmax());
    EXPECT_FALSE(set.decoderJoint() || set.decoderJointNoEncProj() || set.decoder() || set.joint());
    EXPECT_EQ(ModelRuntime::shared().counters("decoder_joint.mlmodelc").opens, 0);
    // The whole list is compared, so order and number of messages count. The 1000ms comes from the
    // configuration and not from the folder, whose name says 1120ms.
    const std::vector<std::string> expected = {
        "Preloading shared Nemotron multilingual models from " + folder->path().string() + "...",
        "Loaded multilingual config: 1000ms chunks, vocab=10, 3 prompts",
        "Loaded shared decoder_joint_argmax.mlmodelc",
        // Read before the batched joint is looked for, so logged without one.
        "MURMELIX_JOINT_BATCHED_CU=CPU_ONLY \u2192 MLComputeUnits.0",
        "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.",
        "Shared models preload complete \u2014 ready for N consumers"};
    EXPECT_EQ(log.logged(LogType::info), expected);
    // The default configuration: CPU and Neural Engine with low-precision accumulation.
    EXPECT_EQ(set.mlConfiguration()->computeUnits(), ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.mlConfiguration()->allowLowPrecisionAccumulationOnGPU());
    // The encoder is opened with the very configuration object that the set hands out, not with an
    // equal copy.
    EXPECT_EQ(set.encoder()->configuration(), set.mlConfiguration());
}

TEST_F(MultilingualSharedTest, PackagesAndTheBatchedJointsComputeUnits) {
    ModelDescription batched;
    // The middle dimension is the number of encoder steps the batched joint takes at once, here 4.
    batched.inputDescriptionsByName["encoder_proj"] = arrayFeature("encoder_proj", {1, 4, 640});
    folder->describe("joint_noencproj_batched", batched);
    // The decoder is added here in compiled form and below as a package, while the encoder exists
    // as a package alone, so one run covers both the preference and the compile path.
    folder->add({"preprocessor", "decoder", "joint", "joint_noencproj_batched"});
    folder->addPackage("encoder");
    folder->addPackage("decoder");
    // Written in lower case here and in capitals in the test above; both spellings select the CPU.
    platform::foundation::ProcessInfo::setEnvironment("MURMELIX_JOINT_BATCHED_CU", "cpu_only");
    LogRecorder log(multilingualLog);
    const auto set = Manager::preloadShared(folder->path());
    // The compiled decoder wins; the encoder's package is compiled and kept nowhere in the folder->
    EXPECT_EQ(ModelRuntime::shared().counters("decoder.mlpackage").compiles, 0);
    EXPECT_EQ(ModelRuntime::shared().counters("encoder.mlpackage").compiles, 1);
    EXPECT_FALSE(fs::exists(folder->path() / "encoder.mlmodelc"));
    EXPECT_TRUE(contains(log.logged(LogType::info), "Loaded shared decoder.mlmodelc"));
    EXPECT_FALSE(contains(log.logged(LogType::info),
                          "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    // The variable changes the batched joint alone: the bare joint keeps the configuration shared
    // by the set.
    EXPECT_EQ(set.jointNoEncProjBatched()->configuration()->computeUnits(), ComputeUnits::cpuOnly);
    EXPECT_EQ(set.joint()->configuration(), set.mlConfiguration());
}

TEST_F(MultilingualSharedTest, AdoptionTakesTheSetAndMakesItsOwnState) {
    ModelDescription stateful;
    stateful.stateDescriptionsByName["encoder_state"] = arrayFeature("encoder_state", {1, 4});
    folder->describe("encoder", stateful);
    ModelDescription batched;
    batched.inputDescriptionsByName["encoder_proj"] = arrayFeature("encoder_proj", {1, 4, 640});
    folder->describe("joint_noencproj_batched", batched);
    folder->add({"preprocessor", "encoder", "decoder", "joint", "joint_noencproj_batched"});
    // The version has to be set before the preload, because the preload decides whether the
    // encoder counts as stateful.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    const auto set = Manager::preloadShared(folder->path());
    EXPECT_TRUE(set.encoderIsStateful());

    Manager first;
    // Language and audio are given before any model is there, to show that adoption keeps both.
    // With the built-in settings "de" would have the default id; after adoption it is looked up
    // again in the set's configuration and becomes 2, and the 100 samples are still buffered.
    first.setLanguage("de");
    first.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, std::vector<float>(100, 0.25f)));
    // Started after setLanguage() so that its message stays out, which leaves exactly one line for
    // each of the two adoptions.
    LogRecorder log(multilingualLog);
    first.loadFromShared(set);
    Manager second;
    second.loadFromShared(set);
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{
                  "Nemotron multilingual manager initialized from shared models (1000ms chunks).",
                  "Nemotron multilingual manager initialized from shared models (1000ms chunks)."}));

    EXPECT_EQ(first.models().encoder, set.encoder());
    EXPECT_EQ(first.tokenizer(), set.tokenizer());
    EXPECT_EQ(first.mlConfiguration(), set.mlConfiguration());
    // Taken from the {1, 4, 640} input described above, in place of the built-in 8. The buffer for
    // a single step has the same width with a middle dimension of 1.
    EXPECT_EQ(first.jointNoEncProjBatchedK(), 4);
    EXPECT_EQ(first.promptId(), 2);
    EXPECT_EQ(first.bufferedSampleCount(), 100u);
    EXPECT_EQ(first.encoderProjStepBuffer()->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_EQ(first.audioInputBuffer(), nullptr);
    // Each consumer its own state; the set's objects shared.
    EXPECT_NE(first.hState(), second.hState());
    EXPECT_NE(first.cacheChannel(), second.cacheChannel());
    // Two missing states would be equal, so both are required to exist before they are compared.
    ASSERT_TRUE(first.encoderState() && second.encoderState());
    EXPECT_NE(first.encoderState(), second.encoderState());
    EXPECT_EQ(first.models().decoder, second.models().decoder);

    // On an older system nothing is looked at.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
    // The same folder still describes a state, but on version 14.6 the set reports a stateless
    // encoder.
    EXPECT_FALSE(Manager::preloadShared(folder->path()).encoderIsStateful());
}

// Adoption replaces every model field, an absent one too, and a failure at the state reset leaves
// the recogniser as it was.
TEST_F(MultilingualSharedTest, AdoptionReplacesEveryModelOrNothing) {
    // Bare and fused models together, so that the first load fills fields which the lean set below
    // does not have.
    folder->add({"preprocessor", "encoder", "decoder", "joint", "decoder_joint"});
    Manager manager;
    manager.loadModels(folder->path());
    // Without this the null checks after the adoption would prove nothing, as the field could have
    // been empty all along.
    ASSERT_TRUE(manager.models().decoderJoint);

    MultilingualFolder lean(store.path() / "lean");
    lean.add({"preprocessor", "encoder", "decoder_joint_argmax"});
    const auto set = Manager::preloadShared(lean.path());
    manager.loadFromShared(set);
    // The lean set has no such model, and its absence is taken over as well. A leftover from the
    // first folder would mix two model sets in one recogniser.
    EXPECT_EQ(manager.models().decoderJoint, nullptr);
    EXPECT_EQ(manager.models().decoder, nullptr);
    EXPECT_EQ(manager.models().decoderJointArgmax, set.decoderJointArgmax());

    ModelDescription stateless;
    // The feature is described first and then loses its shape, so the encoder counts as stateful
    // although its state cannot be made.
    stateless.stateDescriptionsByName["encoder_state"] = arrayFeature("encoder_state", {});
    stateless.stateDescriptionsByName["encoder_state"].multiArrayConstraint.reset();
    MultilingualFolder broken(store.path() / "broken");
    broken.describe("encoder", stateless);
    broken.add({"preprocessor", "encoder", "decoder_joint"});
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    // The preload accepts this set, since it makes no stream state. The failure comes only when a
    // recogniser adopts the set and tries to make its own.
    const auto unusable = Manager::preloadShared(broken.path());
    // Kept to compare after the failed adoption: the same state object, encoder and configuration
    // must still be in place, which requires the new state to be made before anything is replaced.
    const auto hState = manager.hState();
    EXPECT_THROW(manager.loadFromShared(unusable), std::exception);
    EXPECT_EQ(manager.models().encoder, set.encoder());
    EXPECT_EQ(manager.hState(), hState);
    EXPECT_EQ(manager.mlConfiguration(), set.mlConfiguration());
}

// Two consumers of one tone set, each cut its own speech through process() and decoded on its own
// thread at the same time: each transcript and language is its own.
TEST_F(MultilingualSharedTest, ConsumersDecodeAtOnceWithTheirOwnState) {
    // Held in a local so that the tone models stay registered for the whole test, including the
    // work on the threads.
    platform::sim::ToneMultilingualModelRegistration registration;
    const auto folders = platform::sim::installToneMultilingualModels(store.path() / "tones");
    const auto set = Manager::preloadShared(folders.at(0));
    // Each recogniser hands its chunks to its consumer, which decodes them on its own thread below.
    struct Consumer {
        const char* language;
        const char* text;
        // Declared before the manager, so it exists before the manager's callback can run and is
        // destroyed after the manager.
        std::vector<std::vector<float>> chunks{};
        // The callback captures this, so a Consumer must stay where it was built. The array below
        // constructs its elements in place, and the loops take them by reference.
        Manager manager{nullptr,
                        [this](std::span<const float> samples, std::optional<std::span<const float>>) {
                            chunks.emplace_back(samples.begin(), samples.end());
                        }};
    };
    Consumer consumers[] = {{"de", "hallo gr\u00fc\u00dfe"}, {"en", "hello world"}};
    constexpr std::size_t chunk = 17920;
    for (Consumer& consumer : consumers) {
        consumer.manager.loadFromShared(set);
        consumer.manager.setLanguage(consumer.language);
        std::vector<float> speech =
            platform::sim::ToneSpeaker(platform::sim::ToneTable::multilingual).speak(consumer.text).samples;
        // Rounds up to whole chunks and fills with silence: 20000 samples would give (20000 +
        // 17919) / 17920 = 2 chunks, or 35840 samples. Nothing is then left pending, and process()
        // hands over all the speech without a finish().
        speech.resize((speech.size() + chunk - 1) / chunk * chunk, 0.0f);
        consumer.manager.process(speech);
        EXPECT_EQ(consumer.chunks.size(), speech.size() / chunk);
    }
    std::vector<std::thread> threads;
    // One slot for each thread. The vector is sized before the threads start and each thread
    // writes its own element, so no lock is needed.
    std::vector<std::string> failures(2);
    for (std::size_t i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the program through
            // std::terminate, so its text is stored here and checked after the join. The index is
            // captured by value because the loop goes on changing i.
            try {
                test::MultilingualToneDecoder decoder(consumers[i].manager);
                for (const auto& samples : consumers[i].chunks) decoder.decode(samples);
            } catch (const std::exception& error) {
                failures[i] = error.what();
            }
        });
    // The results may be read only after the joins, which make the threads' writes visible here.
    // Both threads must also end before the vectors and consumers they refer to are destroyed.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(consumers[i].language);
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(consumers[i].manager.getPartialTranscript(), consumers[i].text);
        EXPECT_EQ(consumers[i].manager.detectedLanguage(), consumers[i].language);
        EXPECT_GT(consumers[i].manager.specWindowsHitNonBlank(), 0);
    }
}

// A variant marked complete is preloaded without the network.
TEST_F(MultilingualSharedTest, DownloadAndPreloadTakesAMarkedVariant) {
    platform::sim::ToneMultilingualModelRegistration registration;
    const fs::path root = store.path() / "models";
    const auto folders = platform::sim::installToneMultilingualModels(root);
    // The temporary stream creates an empty marker file and closes it at once; its presence is
    // what counts, not its content.
    std::ofstream(folders.at(0) / std::string(Manager::variantCompleteMarker));
    // With offline mode enforced a download attempt throws, so the success of the next call proves
    // that the marked folder was used as it is.
    DownloadUtils::setEnforceOffline(true);
    // The regional tag "de-AT" with 1120 resolves to the first installed folder, as the encoder's
    // bundle path confirms.
    const auto set = Manager::downloadAndPreloadShared("de-AT", 1120, root);
    EXPECT_EQ(set.encoder()->bundlePath(), folders.at(0) / "encoder.mlmodelc");
    EXPECT_TRUE(set.jointNoEncProjBatched() && set.decoder() && set.joint() && set.decoderJoint());
    EXPECT_EQ(set.config().promptId("de"), 2);
    // "ja" resolves to another variant, multilingual/1120ms, which carries no marker. The call
    // therefore turns to the download, and the offline error names the repository and subfolder it
    // wanted.
    const auto offline =
        thrown<DownloadUtils::OfflineError>([&] { Manager::downloadAndPreloadShared("ja", 1120, root); });
    ASSERT_TRUE(offline);
    EXPECT_EQ(
        std::string(offline->what()),
        "Murmelix offline mode: downloadSubdirectory(nemotron-multilingual/multilingual/1120ms) blocked");
}

} // namespace
} // namespace murmelix::multilingual_shared_test
