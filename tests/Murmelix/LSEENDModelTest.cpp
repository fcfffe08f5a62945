/*
 * Tests the model side of LS-EEND: reading and validating its description, finding or downloading
 * its bundle, and passing inputs, state and probabilities through a prediction. The description
 * arrives as a JSON text in the model's metadata and sizes the input and state arrays, so a bad
 * one has to be refused before anything is allocated. The state arrays serve as inputs and as
 * output backings at once, which is how one prediction continues from the last without copying.
 * Loading uses a scripted network registered under the bundle's name, and the download tests
 * answer the hub's requests from prepared responses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "LSEENDTestModel.hpp"
#include "Murmelix/LSEENDError.hpp"
#include "Murmelix/LSEENDInput.hpp"
#include "Murmelix/LSEENDModel.hpp"
#include "Murmelix/LSEENDState.hpp"
#include "support/MlFixture.hpp"
#include <functional>
#include <optional>
#include <set>

namespace murmelix {
namespace {

namespace fs = std::filesystem;
using test::registerScriptedLseend;
using test::ScriptedLseendSpec;
using test::smallLseendMetadata;
using test::snakeCaseConfig;
using Variant = ModelNames::LSEEND::Variant;
using StepSize = ModelNames::LSEEND::StepSize;

const std::string lseendBundle = "ls_eend_dih3_100ms.mlmodelc";
const std::string lseendRelative = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";

// The message of the LSEENDError a call throws, with its kind checked.
template <class F> std::string lseendFailure(F&& call, LSEENDErrorKind kind) {
    try {
        call();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no LSEENDError";
    return {};
}

class LSEENDModelTest : public test::HubTest {
  protected:
    // A bundle of the scripted model at the folder, registered under its name.
    std::shared_ptr<LSEENDModel> loadScripted(ScriptedLseendSpec spec,
                                              const std::string& name = "lseend.mlmodelc") {
        // Registered before the load and kept in the fixture, so the factory is still there for
        // models a test uses later.
        registrations.push_back(registerScriptedLseend(name, std::move(spec)));
        const fs::path bundle = quorvel::test::makeFakeBundle(scratch / "models", name);
        return std::make_shared<LSEENDModel>(bundle, platform::ml::ComputeUnits::cpuOnly);
    }
    std::shared_ptr<LSEENDModel> loadSmall() {
        return loadScripted({smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::nullopt});
    }
    // The log entries of the model's own category, so that lines from the downloader or the
    // platform do not disturb the comparison.
    std::vector<std::string> modelLines() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.category == "LS-EEND Model") out.push_back(e.message);
        return out;
    }
    std::vector<platform::ml::ScopedModelRegistration> registrations;
};

TEST_F(LSEENDModelTest, SnakeCaseAndFieldNameConfigsLoadAlikeAndWriteFieldNames) {
    const LSEENDMetadata expected = smallLseendMetadata();
    // Distinct bundle names, because both registrations are alive at the same time.
    auto snake = loadScripted({expected, snakeCaseConfig(expected), std::nullopt}, "snake.mlmodelc");
    auto camel = loadScripted({expected, expected.toJSON().dump(), std::nullopt}, "camel.mlmodelc");
    EXPECT_EQ(snake->metadata(), expected);
    EXPECT_EQ(camel->metadata(), expected);
    EXPECT_NE(snakeCaseConfig(expected).find("\"max_nspks\""), std::string::npos);

    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so the expected list is alphabetical and not in the
    // order of the fields.
    const nlohmann::json written = expected.toJSON();
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkSize", "contextSize", "convDelay", "convKernelSize",
                                              "decNLayers", "encNLayers", "frameDurationSeconds", "hopLength",
                                              "maxNspks", "maxSpeakers", "nHeads", "nMels", "nUnits",
                                              "sampleRate", "subsampling", "winLength"}));
    // The field is a float, and widening 0.1f directly would give about 0.10000000149. Exact
    // equality with 0.1 requires the short decimal value to be written.
    EXPECT_EQ(expected.toJSON()["frameDurationSeconds"].get<double>(), 0.1);
}

TEST_F(LSEENDModelTest, EveryKeyIsRequiredAndAMissingOneIsTheDecodersError) {
    const nlohmann::json full = nlohmann::json::parse(snakeCaseConfig(smallLseendMetadata()));
    for (const auto& [key, value] : full.items()) {
        SCOPED_TRACE(key);
        nlohmann::json partial = full;
        // Works on a fresh copy each time, so exactly one key is missing per round.
        partial.erase(key);
        try {
            (void)LSEENDMetadata::decode(partial.dump());
            ADD_FAILURE() << "decoded without " << key;
        } catch (const nlohmann::json::out_of_range& e) {
            // The message names the key in its field form even though the config was in snake
            // case: removing n_heads is reported as 'nHeads'.
            EXPECT_NE(std::string(e.what()).find("'" + lseendCamelCaseKey(key) + "'"), std::string::npos)
                << e.what();
        }
    }
    // Through the model: the decoder's error unchanged.
    nlohmann::json partial = full;
    partial.erase("n_heads");
    EXPECT_THROW(loadScripted({smallLseendMetadata(), partial.dump(), std::nullopt}),
                 nlohmann::json::out_of_range);
}

TEST_F(LSEENDModelTest, AModelWithoutConfigIsRefused) {
    // A missing config is an LSEENDError, in contrast to a config with a missing key, which
    // surfaces as the JSON library's exception.
    EXPECT_EQ(lseendFailure(
                  [&] {
                      loadScripted({smallLseendMetadata(), std::nullopt, std::nullopt});
                  },
                  LSEENDErrorKind::initializationFailed),
              "No `config` found in model metadata");
}

TEST_F(LSEENDModelTest, DerivedSizes) {
    struct Row {
        std::int64_t winLength, nFFT;
    };
    // The transform size is the smallest power of two that holds the window: 400 gives 512, 512
    // stays as it is and 513 goes up to 1024.
    for (const Row& row : {Row{400, 512}, Row{1, 1}, Row{512, 512}, Row{513, 1024}}) {
        LSEENDMetadata m = smallLseendMetadata();
        m.winLength = row.winLength;
        EXPECT_EQ(m.nFFT(), row.nFFT) << row.winLength;
    }
    LSEENDMetadata m = smallLseendMetadata();
    m.chunkSize = 10;
    m.subsampling = 10;
    m.contextSize = 7;
    // Ten output frames, 10 mel frames apart, each with 7 frames on both sides: (10 − 1) × 10 + 2
    // × 7 + 1 = 105.
    EXPECT_EQ(m.melFrames(), 105);
    m.nUnits = 256;
    m.nHeads = 4;
    // The units are shared out evenly among the heads: 256 / 4 = 64.
    EXPECT_EQ(m.headDim(), 64);
}

TEST_F(LSEENDModelTest, MetadataThatSizesNoUsableModelIsRefusedNamingTheField) {
    struct Row {
        const char* what;
        std::function<void(LSEENDMetadata&)> change;
        // Matched as a part of the message, so a row may give just its beginning.
        const char* named; // empty: accepted
    };
    // Limits are tested on both sides where they exist: 4096 speakers pass and 4097 fail, 192000
    // Hz passes and 192001 fails. Context and delay may be zero, while the sizes and the frame
    // duration must be positive. NaN has a row of its own because each ordered comparison with it
    // is false, so a plain test for zero or less would let it through.
    const std::vector<Row> rows = {
        {"a zero chunk", [](LSEENDMetadata& m) { m.chunkSize = 0; }, "chunkSize must be positive (got 0)"},
        {"negative heads", [](LSEENDMetadata& m) { m.nHeads = -2; }, "nHeads must be positive (got -2)"},
        {"zero mel bands", [](LSEENDMetadata& m) { m.nMels = 0; }, "nMels must be positive"},
        {"no context and no delay", [](LSEENDMetadata& m) { m.contextSize = m.convDelay = 0; }, ""},
        {"a negative context", [](LSEENDMetadata& m) { m.contextSize = -1; },
         "contextSize must be 0 or more (got -1)"},
        {"a negative delay", [](LSEENDMetadata& m) { m.convDelay = -3; }, "convDelay must be 0 or more"},
        {"a zero frame duration", [](LSEENDMetadata& m) { m.frameDurationSeconds = 0; },
         "frameDurationSeconds must be finite and positive"},
        {"a NaN frame duration", [](LSEENDMetadata& m) { m.frameDurationSeconds = std::nanf(""); },
         "frameDurationSeconds must be finite and positive"},
        {"an infinite frame duration",
         [](LSEENDMetadata& m) { m.frameDurationSeconds = std::numeric_limits<float>::infinity(); },
         "frameDurationSeconds must be finite and positive"},
        {"units not a multiple of heads", [](LSEENDMetadata& m) { m.nUnits = 5; },
         "nUnits (5) must be a multiple of nHeads (2)"},
        {"4,096 speakers", [](LSEENDMetadata& m) { m.maxSpeakers = 4096; }, ""},
        {"4,097 speakers", [](LSEENDMetadata& m) { m.maxSpeakers = 4097; },
         "maxSpeakers must be at most 4096 (got 4097)"},
        {"a 192 kHz rate", [](LSEENDMetadata& m) { m.sampleRate = 192000; }, ""},
        {"a rate above 192 kHz", [](LSEENDMetadata& m) { m.sampleRate = 192001; },
         "sampleRate must be at most 192000"},
        {"a huge encoder state",
         [](LSEENDMetadata& m) {
             // One head of 4096 units needs a 4096 × 4096 matrix a layer, 16777216 elements. Five
             // layers make 83886080; four would reach exactly 67108864, the bound in the message.
             m.nUnits = 4096;
             m.nHeads = 1;
             m.encNLayers = 5;
         },
         "the encoder retention state (encNLayers, nHeads, nUnits) would hold 83886080 elements, more than 67108864"},
        {"a huge mel window",
         [](LSEENDMetadata& m) {
             // With these sizes the window has 4095 × 4096 + 5 = 16773125 frames of 8 bands, over
             // 134 million values, although each field on its own looks moderate.
             m.chunkSize = 4096;
             m.subsampling = 4096;
         },
         "the mel window"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LSEENDMetadata m = smallLseendMetadata();
        row.change(m);
        if (std::string(row.named).empty()) {
            // Rows without a message are the accepted ones and end here.
            EXPECT_NO_THROW(m.validate());
            continue;
        }
        const std::string message =
            lseendFailure([&] { m.validate(); }, LSEENDErrorKind::initializationFailed);
        EXPECT_NE(message.find(row.named), std::string::npos) << message;
    }
    // A model carrying such a description does not load.
    LSEENDMetadata bad = smallLseendMetadata();
    // The network itself is shaped by the good description. The bad config text alone must stop
    // the load.
    bad.hopLength = 0;
    const std::string message = lseendFailure(
        [&] {
            loadScripted({smallLseendMetadata(), bad.toJSON().dump(), std::nullopt});
        },
        LSEENDErrorKind::initializationFailed);
    EXPECT_NE(message.find("hopLength"), std::string::npos) << message;
}

TEST_F(LSEENDModelTest, APresentModelIsLoadedWithoutRequestOrLine) {
    // Held in a local variable so that the factory stays registered until the load below is done.
    auto registration = registerScriptedLseend(
        lseendBundle, {smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::nullopt});
    // The bundle sits where the loader looks: the root, then a folder for the variant, then the
    // path the file has in the repository.
    quorvel::test::makeFakeBundle(scratch / "root" / "ls-eend" / "dih3" / "optimized" / "dih3" / "100ms",
                                  lseendBundle);
    auto model = LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, scratch / "root",
                                                  platform::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(model->metadata(), smallLseendMetadata());
    EXPECT_EQ(model->model()->bundlePath(), scratch / "root" / "ls-eend" / "dih3" / lseendRelative);
    EXPECT_EQ(model->model()->configuration()->computeUnits(), platform::ml::ComputeUnits::cpuOnly);
    // Finding the bundle on disk must settle the matter: no listing is asked for, nothing is
    // downloaded and no line is logged.
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_TRUE(modelLines().empty());
}

TEST_F(LSEENDModelTest, AMissingModelIsFetchedFromItsFolderOfTheHub) {
    auto registration = registerScriptedLseend(
        lseendBundle, {smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::nullopt});
    const std::string repo = "Vorthane/ls-eend-coreml";
    // The listing offers one file of size 1, and the answer below has a body of one byte to match.
    // The file's path repeats the bundle's full path in the repository.
    hub->answer(listingURL(repo, lseendRelative),
                {200, nlohmann::json::array(
                          {{{"path", lseendRelative + "/coremldata.bin"}, {"type", "file"}, {"size", 1}}})
                          .dump()});
    hub->answer(fileURL(repo, lseendRelative + "/coremldata.bin"), {200, "x"});
    const fs::path root = scratch / "made" / "Models"; // made with its parents
    auto model = LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, root,
                                                  platform::ml::ComputeUnits::cpuOnly);
    const fs::path url = root / "ls-eend" / "dih3" / lseendRelative;
    EXPECT_EQ(model->model()->bundlePath(), url);
    // The request for the listed file shows that the folder was fetched file by file. The load
    // then succeeds on the bundle this created.
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{lseendRelative + "/coremldata.bin"}));
    EXPECT_EQ(modelLines(), (std::vector<std::string>{"Models not found in cache at " + url.string() +
                                                      "; downloading " + lseendRelative + "…"}));
}

TEST_F(LSEENDModelTest, AModelStillMissingAfterTheDownloadIsNamed) {
    // An empty but successful listing: the download ends without an error and without a file. The
    // loader therefore has to look for the bundle again before it opens it.
    hub->answer(listingURL("Vorthane/ls-eend-coreml", "optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc"),
                {200, "[]"});
    const fs::path url =
        scratch / "root" / "ls-eend" / "ch" / "optimized" / "ch" / "300ms" / "ls_eend_ch_300ms.mlmodelc";
    // No factory is registered here, since the check for the bundle comes before the load. The
    // message gives the full local path and a shorter repository path that starts at the step
    // folder.
    EXPECT_EQ(lseendFailure(
                  [&] {
                      LSEENDModel::loadFromHuggingFace(Variant::callhome, StepSize::step300ms,
                                                       scratch / "root", platform::ml::ComputeUnits::cpuOnly);
                  },
                  LSEENDErrorKind::initializationFailed),
              "HF download completed but mlmodelc missing at " + url.string() +
                  ". Expected HF path: 300ms/ls_eend_ch_300ms.mlmodelc");
}

TEST_F(LSEENDModelTest, LoadInputsCountsTheWarmUpAndChecksSizes) {
    LSEENDMetadata m = smallLseendMetadata();
    m.chunkSize = 4;
    struct Row {
        std::vector<float> mask;
        std::optional<std::int64_t> given;
        std::int64_t warmup;
    };
    const std::vector<float> mel(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.5f);
    // Without a given count the warm-up comes from the mask's zeros, and −0 counts as zero. A
    // given count wins over the mask and is held between 0 and the chunk size of 4, so −3 becomes
    // 0 and 9 becomes 4.
    for (const Row& row : {Row{{0, 0, 1, 1}, std::nullopt, 2}, Row{{-0.0f, 0, 1, 1}, std::nullopt, 2},
                           Row{{1, 1, 1, 1}, std::nullopt, 0}, Row{{0, 0, 1, 1}, 1, 1},
                           Row{{0, 0, 1, 1}, -3, 0}, Row{{0, 0, 1, 1}, 9, 4}}) {
        LSEENDInput input(m);
        input.loadInputs(mel, row.mask, row.given);
        EXPECT_EQ(input.warmupFrames(), row.warmup);
        EXPECT_EQ(quorvel::test::valuesOf(*input.decoderMask()),
                  (std::vector<double>(row.mask.begin(), row.mask.end())));
    }

    LSEENDInput input(m);
    EXPECT_EQ(lseendFailure(
                  [&] {
                      input.loadInputs(mel, std::vector<float>{1, 1, 1, 1, 1});
                  },
                  LSEENDErrorKind::invalidInputSize),
              "Input size mismatch: new=5 expected=4");
    // A bad mel window comes after the mask, which stays loaded.
    const std::vector<float> shortMel(mel.size() - 1, 0.5f);
    EXPECT_EQ(lseendFailure(
                  [&] {
                      // This mask differs from the ones loaded before, so finding it afterwards
                      // proves that it was stored before the mel window was rejected. A caller
                      // that catches the error holds a half-updated input and must load it again.
                      input.loadInputs(shortMel, std::vector<float>{0, 1, 0, 1});
                  },
                  LSEENDErrorKind::invalidInputSize),
              "Input size mismatch: new=" + std::to_string(shortMel.size()) +
                  " expected=" + std::to_string(mel.size()));
    EXPECT_EQ(quorvel::test::valuesOf(*input.decoderMask()), (std::vector<double>{0, 1, 0, 1}));
}

TEST_F(LSEENDModelTest, TheInputOffersItsArraysAndBindsTheOutputsToTheCurrentState) {
    LSEENDInput input(smallLseendMetadata());
    EXPECT_EQ(input.featureNames(),
              (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window",
                                     "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_EQ(input.multiArray("features"), input.melFeatures());
    EXPECT_EQ(input.multiArray("valid_mask"), input.decoderMask());
    // The probabilities are an output and are not offered as an input feature.
    EXPECT_FALSE(input.featureValue("probs"));

    LSEENDState replacement(smallLseendMetadata());
    // Replacing the state must rebind both the inputs and the output backings. If one side kept
    // the old arrays, a prediction would read one state and write another.
    input.setState(replacement);
    const auto& backings = input.predictionOptions().outputBackings;
    EXPECT_EQ(backings.at("probs"), input.outputProbs());
    const std::vector<std::pair<std::string, std::shared_ptr<platform::ml::MultiArray>>> bound = {
        {"enc_kv", replacement.encRetKv},
        {"enc_scale", replacement.encRetScale},
        {"enc_conv_cache", replacement.encConvCache},
        {"cnn_window", replacement.cnnWindow},
        {"dec_kv", replacement.decRetKv},
        {"dec_scale", replacement.decRetScale}};
    for (const auto& [name, array] : bound) {
        EXPECT_EQ(input.multiArray(name), array) << name;
        // Each output named with _new is backed by the array of the matching input, so the next
        // state overwrites the current one in place.
        EXPECT_EQ(backings.at(name + "_new"), array) << name;
    }
    // Six state arrays and the probabilities.
    EXPECT_EQ(backings.size(), 7u);
    EXPECT_EQ(replacement.decRetKv->shape(), (std::vector<std::int64_t>{1, 4, 2, 2, 2}));
    EXPECT_EQ(replacement.cnnWindow->shape(), (std::vector<std::int64_t>{1, 4, 6}));
}

TEST_F(LSEENDModelTest, StateCopiesAreDeepAndCopyToKeepsTheTargetsArrays) {
    LSEENDState state(smallLseendMetadata());
    state.encRetKv->setValue({0, 0, 1, 1, 0}, 2.5);
    state.cnnWindow->setValue({0, 3, 5}, -1.0);
    // Allocates new arrays, so resetting the original at the end of the test leaves these values
    // alone.
    const LSEENDState deep = state.copy();
    EXPECT_NE(deep.encRetKv, state.encRetKv);
    EXPECT_EQ(deep.encRetKv->value({0, 0, 1, 1, 0}), 2.5);
    EXPECT_EQ(deep.cnnWindow->value({0, 3, 5}), -1.0);

    LSEENDState target(smallLseendMetadata());
    const auto targetArray = target.cnnWindow;
    // The form with a target copies values into the arrays the target already has. Bindings made
    // to those arrays therefore stay good, as a rollback needs.
    state.copy(target);
    EXPECT_EQ(target.cnnWindow, targetArray);
    EXPECT_EQ(target.cnnWindow->value({0, 3, 5}), -1.0);

    state.reset();
    EXPECT_EQ(state.encRetKv->value({0, 0, 1, 1, 0}), 0.0);
    EXPECT_EQ(deep.encRetKv->value({0, 0, 1, 1, 0}), 2.5);
}

TEST_F(LSEENDModelTest, PredictCopiesTheRowsAfterTheWarmUpThroughThePaddedRowStride) {
    auto model = loadSmall();
    LSEENDInput input(model->metadata());
    // Four speakers: rows are padded to 16 floats.
    ASSERT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));
    input.setWarmupFrames(3);
    const std::vector<float> probs = model->predict(input);
    // 10 rows less 3 of warm-up leave 7, times 4 speakers.
    ASSERT_EQ(probs.size(), 28u);
    for (std::size_t f = 0; f < 7; ++f)
        for (std::size_t s = 0; s < 4; ++s)
            EXPECT_EQ(probs[f * 4 + s], 10.0f * static_cast<float>(f + 3) + static_cast<float>(s));

    input.setWarmupFrames(10);
    // A warm-up as long as the chunk is allowed and gives an empty result, not an error.
    EXPECT_TRUE(model->predict(input).empty());
}

TEST_F(LSEENDModelTest, TwoPredictionsContinueTheStateInTheSameArrays) {
    auto model = loadSmall();
    LSEENDInput input(model->metadata());
    // Holds the same arrays as the input, not a copy of their values. That is why the checks at
    // the end read 2 through it after two predictions.
    const LSEENDState before = input.state();
    EXPECT_EQ(model->predict(input)[0], 0.0f);
    // The network adds 100 for each step it finds counted in the state. Getting 0 again would mean
    // that the first prediction's state had not been read.
    EXPECT_EQ(model->predict(input)[0], 100.0f); // read the step count the first one wrote
    EXPECT_EQ(input.state().encRetKv, before.encRetKv);
    EXPECT_EQ(input.state().decRetScale, before.decRetScale);
    EXPECT_EQ(before.encRetScale->value({0, 0}), 2.0);
    EXPECT_EQ(before.decRetKv->value({0, 3, 1, 1, 1}), 2.0);
    EXPECT_EQ(before.cnnWindow->value({0, 3, 5}), 2.0);
}

TEST_F(LSEENDModelTest, ProbabilitiesWithAnInnermostStrideOtherThanOneAreRefused) {
    auto model = loadScripted(
        {smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::vector<std::int64_t>{64, 8, 2}});
    LSEENDInput input(model->metadata());
    // Here the model returns an array of its own layout instead of the backing. An inner stride of
    // 2 would put gaps between speakers, which copying whole rows cannot handle, so it is refused
    // with the strides in the message.
    EXPECT_EQ(lseendFailure([&] { model->predict(input); }, LSEENDErrorKind::inferenceFailed),
              "Probs innermost stride must be 1. CoreML model produced strides: [64, 8, 2].");
    // The model's own array of a usable layout is read as handed back.
    auto dense = loadScripted(
        {smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::vector<std::int64_t>{40, 4, 1}},
        "dense.mlmodelc");
    LSEENDInput other(dense->metadata());
    // With rows 4 apart, element 5 is row 1, slot 1, hence 10 + 1 = 11. Assuming the backing's
    // stride of 16 would fetch float 17, which is 41 from row 4, so the strides must be taken from
    // the returned array.
    EXPECT_EQ(dense->predict(other)[5], 11.0f);
}

} // namespace
} // namespace murmelix
