/*
 * Checks the session that keeps at most one sliding-window stream and one streaming engine for
 * each audio source, and the table of engine variants behind it. The session gets its model loader
 * and engine maker through Collaborators, which the tests replace to count loads, make them fail
 * or hand out prepared engines. Streams share one set of models, loaded when first needed, while
 * each engine loads its own. An entry is registered only after its load has worked, and cleanup
 * ends the streams, resets the engines and drops the shared models.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/AudioSource.hpp"
#include "Murmelix/SlidingWindowAsrConfig.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/SlidingWindowAsrSession.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "Murmelix/StreamingModelVariant.hpp"
#include "Murmelix/StreamingNemotronError.hpp"
#include "Murmelix/StreamingNemotronFactory.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "support/EouModels.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "support/WindowModels.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::sliding_window_session_test {
namespace {

using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::thrown;
using quorvel::test::WindowModels;
using quorvel::test::eou::EouModels;
using Collaborators = SlidingWindowAsrSession::Collaborators;

// A real end-of-utterance recogniser whose default models are the fixture's folder.
class FixtureEouEngine : public StreamingEouAsrManager {
  public:
    // Only keeps the folder; nothing is read until loadModels(), so the folder must still exist
    // then.
    FixtureEouEngine(std::filesystem::path folder, StreamingChunkSize size)
        : StreamingEouAsrManager(nullptr, size, 1280, false), folder_(std::move(folder)) {}
    using StreamingEouAsrManager::loadModels;
    // The session loads an engine through this overload without arguments. It passes the fixture's
    // folder to the base class overload that takes one, so no default location is used.
    void loadModels() override { StreamingEouAsrManager::loadModels(folder_); }

  private:
    std::filesystem::path folder_;
};

// An engine that only counts; its reset can be made to fail.
class CountingEngine : public StreamingAsrManager {
  public:
    std::string displayName() const override { return "counting"; }
    void loadModels() override { ++loads; }
    void appendAudio(const platform::audio::PCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {
        // Counts before it may throw, so a failed reset is still seen as one attempt.
        ++resets;
        if (resetThrows) throw std::runtime_error("reset failed");
    }
    void cleanup() override { ++cleanups; }
    void setPartialTranscriptCallback(StreamingTranscriptCallback) override {}
    std::string getPartialTranscript() override { return ""; }

    int loads = 0, resets = 0, cleanups = 0;
    bool resetThrows = false;
};

// Builds sessions on the scripted window models. The collaborators capture the fixture, so a
// session made from them must not outlive the test.
class SlidingWindowAsrSessionTest : public quorvel::test::PlatformTest {
  protected:
    // The shared set is the window fixture's, counted; the first `failingLoads` loads fail.
    Collaborators collaborators() {
        // Starts from the standard set and replaces only the loader; the real engine maker stays
        // until a test puts in its own.
        Collaborators c = Collaborators::standard();
        c.loadModels = [this] {
            ++sharedLoads;
            // The counter is raised before the check, so failed loads count as well. With
            // failingLoads at 1, the first call throws (1 <= 1) and the second returns the models
            // (2 <= 1 is false).
            if (sharedLoads <= failingLoads) throw AsrModelsError::downloadFailed("no network");
            return windowModels.asrModels();
        };
        return c;
    }

    WindowModels windowModels;
    int sharedLoads = 0;
    int failingLoads = 0;
};

TEST(StreamingModelVariantTest, RawValuesNamesAndChunkSizes) {
    struct Case {
        StreamingModelVariant variant;
        const char* raw;
        const char* name;
        // Each variant has exactly one of the two chunk sizes; the empty one tells that the
        // variant belongs to the other engine family.
        std::optional<StreamingChunkSize> eou;
        std::optional<NemotronChunkSize> nemotron;
    };
    const Case cases[] = {
        {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
         StreamingChunkSize::ms160, std::nullopt},
        {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
         StreamingChunkSize::ms320, std::nullopt},
        {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
         StreamingChunkSize::ms1280, std::nullopt},
        {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", std::nullopt,
         NemotronChunkSize::ms2240},
        {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", std::nullopt,
         NemotronChunkSize::ms1120},
        {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", std::nullopt,
         NemotronChunkSize::ms560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.variant), c.raw);
        EXPECT_EQ(fromRaw<StreamingModelVariant>(c.raw), c.variant);
        EXPECT_EQ(displayName(c.variant), c.name);
        EXPECT_EQ(eouChunkSize(c.variant), c.eou);
        EXPECT_EQ(nemotronChunkSize(c.variant), c.nemotron);
    }
    // Raw values must match exactly: the enumerator's own name, another case, a missing unit and a
    // trailing space are all refused.
    for (const char* raw : {"", "parakeetEou160ms", "Nemotron-560ms", "nemotron-560", "nemotron-560ms "})
        EXPECT_EQ(fromRaw<StreamingModelVariant>(raw), std::nullopt) << raw;
}

TEST_F(SlidingWindowAsrSessionTest, TheStandardMakerBuildsEachVariantsEngineUnloaded) {
    std::vector<std::pair<std::shared_ptr<platform::ml::ModelConfiguration>, NemotronChunkSize>> made;
    // Records what the factory is asked for and returns an engine that only counts, so the
    // Nemotron variants can be checked without their models.
    StreamingNemotronFactory::install([&](auto configuration, NemotronChunkSize size) {
        made.emplace_back(configuration, size);
        return std::make_shared<CountingEngine>();
    });
    // Copies the maker out of the temporary Collaborators, so it stays usable after that object is
    // gone.
    const auto makeEngine = Collaborators::standard().makeEngine;

    for (const auto& [variant, size] :
         {std::pair{StreamingModelVariant::parakeetEou160ms, StreamingChunkSize::ms160},
          std::pair{StreamingModelVariant::parakeetEou320ms, StreamingChunkSize::ms320},
          std::pair{StreamingModelVariant::parakeetEou1280ms, StreamingChunkSize::ms1280}}) {
        SCOPED_TRACE(rawValue(variant));
        // The cast fails, and the pointer is null, if the maker picked the wrong engine family for
        // the variant.
        const auto engine = std::dynamic_pointer_cast<StreamingEouAsrManager>(makeEngine(variant));
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->chunkSize(), size);
        EXPECT_EQ(engine->eouDebounceMs(), 1280);
        EXPECT_FALSE(engine->debugFeatures());
        EXPECT_FALSE(engine->hasEncoderStates()); // nothing loaded yet
        EXPECT_EQ(engine->configuration()->computeUnits(), platform::ml::ComputeUnits::all);
        EXPECT_FALSE(engine->configuration()->allowLowPrecisionAccumulationOnGPU());
    }
    // None of the end-of-utterance variants may go through the Nemotron factory.
    EXPECT_TRUE(made.empty());

    for (const auto& [variant, size] :
         {std::pair{StreamingModelVariant::nemotron2240ms, NemotronChunkSize::ms2240},
          std::pair{StreamingModelVariant::nemotron1120ms, NemotronChunkSize::ms1120},
          std::pair{StreamingModelVariant::nemotron560ms, NemotronChunkSize::ms560}}) {
        SCOPED_TRACE(rawValue(variant));
        // Cleared for each variant, so that the size check below means one factory call for this
        // variant alone.
        made.clear();
        const auto engine = std::dynamic_pointer_cast<CountingEngine>(makeEngine(variant));
        ASSERT_NE(engine, nullptr);
        // Making and loading are separate steps: the maker returns the engine unloaded, and the
        // session loads it afterwards.
        EXPECT_EQ(engine->loads, 0);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].second, size);
        ASSERT_NE(made[0].first, nullptr); // a new default configuration
        EXPECT_EQ(made[0].first->computeUnits(), platform::ml::ComputeUnits::all);
        EXPECT_FALSE(made[0].first->allowLowPrecisionAccumulationOnGPU());
    }
}

TEST_F(SlidingWindowAsrSessionTest, ASecondStreamForASourceIsTheFirstAndKeepsItsConfiguration) {
    SlidingWindowAsrSession session(collaborators());
    const auto first = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    // Made after the first stream, so the recorder holds only what the second request says.
    LogRecorder log("SlidingWindowSession");

    // Asks with a different configuration on purpose. The source alone decides, so the existing
    // stream comes back and this configuration is not applied.
    const auto second =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());

    EXPECT_EQ(second, first);
    EXPECT_EQ(second->config(), SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(
        log.echoed("WARN"),
        std::vector<std::string>{"Stream already exists for source: microphone. Returning existing stream."});
    EXPECT_TRUE(log.logged(LogType::info).empty());
    EXPECT_EQ(sharedLoads, 1);
    EXPECT_EQ(session.activeStreams().size(), 1u);
}

TEST_F(SlidingWindowAsrSessionTest, StreamsOfBothSourcesShareOneModelLoad) {
    // Made before the session, because the first expected line is written by its constructor.
    LogRecorder log("SlidingWindowSession");
    SlidingWindowAsrSession session(collaborators());
    session.loadModels();
    // The second call finds the models in place, logs that it skips them and loads nothing.
    session.loadModels();

    const auto microphone =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());

    EXPECT_EQ(sharedLoads, 1);
    // The two sources get managers of their own; what they share is the loaded model set.
    ASSERT_NE(microphone, system);
    EXPECT_EQ(microphone->source(), AudioSource::microphone);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_TRUE(microphone->isStreaming());
    EXPECT_TRUE(system->isStreaming());
    EXPECT_EQ(session.activeStreams(),
              (SlidingWindowAsrSession::StreamMap{{AudioSource::microphone, microphone},
                                                  {AudioSource::system, system}}));
    EXPECT_EQ(session.getStream(AudioSource::system), system);
    // The skip line appears once, from the second explicit load. Creating a stream while the
    // models are present does not log it.
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{
                  "Created new SlidingWindowAsrSession", "Loading ASR models for session...",
                  "ASR models loaded successfully", "Models already loaded, skipping initialization",
                  "Creating new stream for source: microphone", "Creating new stream for source: system"}));
}

TEST_F(SlidingWindowAsrSessionTest, AFailedSharedLoadRegistersNothingAndTheNextStreamLoadsAgain) {
    // Only the first shared load fails, so the same session can show both the failure and the
    // later success.
    failingLoads = 1;
    SlidingWindowAsrSession session(collaborators());
    LogRecorder log("SlidingWindowSession");

    const auto error = thrown<AsrModelsError>(
        [&] { session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AsrModelsErrorKind::downloadFailed);
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    EXPECT_TRUE(session.activeStreams().empty());
    // The models are loaded before the stream is announced, so a failed load leaves no line about
    // creating a stream.
    EXPECT_EQ(log.logged(LogType::info), std::vector<std::string>{"Loading ASR models for session..."});

    // The failure is not remembered: the session still has no models, so this request calls the
    // loader a second time.
    const auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(sharedLoads, 2);
    EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
}

TEST_F(SlidingWindowAsrSessionTest, ANemotronRequestForASourceWithAnEngineGetsThatEngine) {
    EouModels eouModels(StreamingChunkSize::ms160);
    Collaborators c = collaborators();
    std::vector<StreamingModelVariant> made;
    // Notes each variant it is asked for, so the test can tell whether the second request reached
    // the maker at all.
    c.makeEngine = [&](StreamingModelVariant variant) {
        made.push_back(variant);
        return std::make_shared<FixtureEouEngine>(eouModels.folder(), StreamingChunkSize::ms160);
    };
    LogRecorder log("SlidingWindowSession");
    SlidingWindowAsrSession session(c);

    const auto eou = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    // A different variant for the same source. Engines are kept by source, so the session neither
    // makes nor loads the Nemotron engine and returns the one it has.
    const auto again = session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone);

    EXPECT_EQ(again, eou);
    EXPECT_EQ(made, std::vector<StreamingModelVariant>{StreamingModelVariant::parakeetEou160ms});
    EXPECT_EQ(session.getEngine(AudioSource::microphone), eou);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    // The encoder states exist only after a load, so this shows that createEngine() loaded the
    // engine before returning it.
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingEouAsrManager>(eou)->hasEncoderStates()); // loaded
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{"Created new SlidingWindowAsrSession",
                                        "Creating Parakeet EOU 120M (160ms) engine for source: microphone"}));
    EXPECT_EQ(
        log.echoed("WARN"),
        std::vector<std::string>{"Engine already exists for source: microphone. Returning existing engine."});
}

TEST_F(SlidingWindowAsrSessionTest, NemotronEnginesComeFromTheInstalledFactoryOnly) {
    SlidingWindowAsrSession session(collaborators());
    LogRecorder log("SlidingWindowSession");
    // The package's own recogniser is installed from the start; without a maker there is none.
    ASSERT_TRUE(StreamingNemotronFactory::installed());
    // Takes the maker away, so the next request for a Nemotron engine has to fail with a typed
    // error.
    StreamingNemotronFactory::install(nullptr);

    const auto error = thrown<StreamingNemotronError>(
        [&] { session.createEngine(StreamingModelVariant::nemotron1120ms, AudioSource::system); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), StreamingNemotronErrorKind::unavailable);
    EXPECT_STREQ(error->what(), "Nemotron streaming is not available: no Nemotron engine is installed");
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);

    std::vector<NemotronChunkSize> sizes;
    auto nemotron = std::make_shared<CountingEngine>();
    // Hands out one prepared engine, so the test can compare pointers and count the loads that the
    // session makes.
    StreamingNemotronFactory::install([&](auto, NemotronChunkSize size) {
        sizes.push_back(size);
        return nemotron;
    });
    const auto engine = session.createEngine(StreamingModelVariant::nemotron1120ms, AudioSource::system);

    EXPECT_EQ(engine, nemotron);
    EXPECT_EQ(sizes, std::vector<NemotronChunkSize>{NemotronChunkSize::ms1120});
    // The session loads the new engine once; the factory only supplies it.
    EXPECT_EQ(nemotron->loads, 1);
    EXPECT_EQ(session.getEngine(AudioSource::system), nemotron);
    // The line is written before the maker is asked, so the failed attempt and the successful one
    // each leave the same line.
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{"Creating Nemotron 0.6B (1120ms) engine for source: system",
                                        "Creating Nemotron 0.6B (1120ms) engine for source: system"}));
}

TEST_F(SlidingWindowAsrSessionTest, AnEngineThatFailsToLoadIsNotRegisteredAndTheNextCallTriesAgain) {
    EouModels eouModels(StreamingChunkSize::ms320);
    Collaborators c = collaborators();
    c.makeEngine = [&](StreamingModelVariant) {
        return std::make_shared<FixtureEouEngine>(eouModels.folder(), StreamingChunkSize::ms320);
    };
    SlidingWindowAsrSession session(c);
    const auto vocabulary = eouModels.folder() / "vocab.json";
    const auto kept = eouModels.folder().parent_path() / "vocab.kept";
    // Moves the vocabulary out of the model folder, so the engine is made but its load fails. The
    // file goes to the parent folder to be put back later.
    std::filesystem::rename(vocabulary, kept);

    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone));
    // Registration comes after loading, so an engine that could not load is not handed to the next
    // caller.
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

    std::filesystem::rename(kept, vocabulary);
    // Since nothing was registered, the session asks the maker again and loads a new engine from
    // the completed folder.
    const auto engine =
        session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
}

TEST_F(SlidingWindowAsrSessionTest, RemovingForgetsWithoutStoppingAndLogsOnlyWhatWasThere) {
    auto engine = std::make_shared<CountingEngine>();
    Collaborators c = collaborators();
    // Returns the same engine for any variant, so its counters show everything the session does to
    // it.
    c.makeEngine = [&](StreamingModelVariant) { return engine; };
    SlidingWindowAsrSession session(c);
    const auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    const auto updates = stream->transcriptionUpdates();
    session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system);
    LogRecorder log("SlidingWindowSession");

    session.removeStream(AudioSource::microphone);
    session.removeStream(AudioSource::microphone);
    // The system source has an engine but no stream. Streams and engines are kept apart, so this
    // call removes nothing and logs nothing, and the engine is still there for the next line.
    session.removeStream(AudioSource::system);
    session.removeEngine(AudioSource::system);
    session.removeEngine(AudioSource::microphone);

    EXPECT_EQ(log.logged(LogType::info), (std::vector<std::string>{"Removed stream for source: microphone",
                                                                   "Removed engine for source: system"}));
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    // The test still holds the stream, and removing it only drops the session's reference. Whoever
    // removes a stream has to stop it separately.
    EXPECT_TRUE(stream->isStreaming());
    EXPECT_FALSE(updates->isFinished());
    // A sum of zero means that neither counter moved: the engine was forgotten without a reset or
    // a cleanup.
    EXPECT_EQ(engine->resets + engine->cleanups, 0);
}

TEST_F(SlidingWindowAsrSessionTest, CleanupOfAnEmptySessionLogsOnlyItsFirstAndLastLines) {
    SlidingWindowAsrSession session(collaborators());
    LogRecorder log("SlidingWindowSession");

    session.cleanup();

    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...",
                                        "SlidingWindowAsrSession cleanup complete"}));
    // Counts the entries of every level, so a warning or an error about the missing streams and
    // engines would show here too.
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST_F(SlidingWindowAsrSessionTest, CleanupCancelsStreamsResetsEnginesAndForgetsEverything) {
    EouModels eouModels(StreamingChunkSize::ms160);
    auto failingReset = std::make_shared<CountingEngine>();
    failingReset->resetThrows = true;
    Collaborators c = collaborators();
    // The return type is written out because the two branches return pointers to different engine
    // classes, which a lambda could not deduce to one type.
    c.makeEngine = [&](StreamingModelVariant variant) -> std::shared_ptr<StreamingAsrManager> {
        if (variant == StreamingModelVariant::parakeetEou160ms)
            return std::make_shared<FixtureEouEngine>(eouModels.folder(), StreamingChunkSize::ms160);
        return failingReset;
    };
    SlidingWindowAsrSession session(c);
    // Only the update stream is kept here; the session holds the stream itself. That it has
    // finished afterwards shows that the cleanup cancelled the stream and did not merely forget
    // it.
    const auto microphoneUpdates =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming())
            ->transcriptionUpdates();
    const auto systemUpdates = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming())
                                   ->transcriptionUpdates();
    const auto eou = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);
    eouModels.script->tokenAt(0, 0, quorvel::test::eou::hello);
    // 2560 samples at 16 kHz are 160 ms, one chunk of this engine, so there is enough audio for
    // the scripted token.
    eou->appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, quorvel::test::eou::chirp(2560)));
    eou->processBufferedAudio();
    // The partial transcript must hold text before the cleanup; otherwise finding it empty
    // afterwards would not prove a reset.
    ASSERT_EQ(eou->getPartialTranscript(), "hello");
    LogRecorder log("SlidingWindowSession");

    session.cleanup();

    EXPECT_TRUE(microphoneUpdates->isFinished());
    EXPECT_TRUE(systemUpdates->isFinished());
    EXPECT_EQ(eou->getPartialTranscript(), ""); // reset, not finished
    // Reset, not cleaned up: the engine keeps its models until it is released.
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingEouAsrManager>(eou)->hasEncoderStates());
    // This engine's reset throws after counting. The exception does not leave cleanup(), and the
    // remaining steps still run.
    EXPECT_EQ(failingReset->resets, 1);
    EXPECT_EQ(failingReset->cleanups, 0);
    for (const AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        EXPECT_EQ(session.getStream(source), nullptr);
        EXPECT_EQ(session.getEngine(source), nullptr);
    }
    EXPECT_TRUE(session.activeStreams().empty());
    // The order is fixed: streams before engines, and the microphone before the system source in
    // each group. The engine whose reset threw gets its line as well.
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{
                  "Cleaning up SlidingWindowAsrSession...", "Cancelled stream for source: microphone",
                  "Cancelled stream for source: system", "Reset engine for source: microphone",
                  "Reset engine for source: system", "SlidingWindowAsrSession cleanup complete"}));

    // The shared models went too: the next stream loads them again.
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    // The two streams made at the start shared the first load, so the second one can only come
    // from the stream created after the cleanup.
    EXPECT_EQ(sharedLoads, 2);
}

} // namespace
} // namespace murmelix::sliding_window_session_test
