/*
 * Exercises opening a compiled model bundle and running predictions on it, with fake bundles in a
 * temporary folder and test implementations registered by bundle name. Opening checks the folder
 * first, then asks the shared ModelRuntime for a factory under that name; the model's predictions
 * then run what the factory made. Registrations, planned failures and counters live in that one
 * runtime, so a registration has to come before the open, and the counters show how far a call
 * got. Output backings, failing factories, the lifetime of registrations and concurrent
 * predictions are tested on the same path.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;
using quorvel::test::BundleForm;
using quorvel::test::makeFakeBundle;
using quorvel::test::makeTestArray;
using quorvel::test::singleInput;
using quorvel::test::TestModelSpec;
using quorvel::test::valuesOf;

// Several tests use the name Encoder.mlmodelc and compare exact counters of the shared runtime, so
// each test relies on starting with counts of zero. The folder belongs to one test's fixture, so
// bundles of the same name do not meet.
class MlModelTest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder store;
};

TEST_F(MlModelTest, OpeningChecksTheBundleAsTheSystemDoes) {
    // Plain, Empty and model.bin are registered although they must not open. Without that, a
    // missing implementation could also explain the failure, and the bundle checks would not be
    // tested alone.
    auto encoder = quorvel::test::registerIdentityModel("Encoder.mlmodelc");
    auto plain = quorvel::test::registerIdentityModel("Plain.mlmodelc");
    auto empty = quorvel::test::registerIdentityModel("Empty.mlmodelc");
    auto model = quorvel::test::registerIdentityModel("model.bin");
    struct Case {
        const char* what;
        fs::path bundle;
        ModelErrorKind kind;
        std::string description;
    };
    // The bundles are created while this table is built, so their folders exist before the loop
    // starts. Missing.mlmodelc has neither folder nor registration and must report bundleNotFound,
    // which shows that the folder is looked for before the implementation.
    const Case cases[] = {
        {"nothing there", store.path() / "Missing.mlmodelc", ModelErrorKind::bundleNotFound,
         "no compiled model at " + (store.path() / "Missing.mlmodelc").string()},
        {"a plain file named like a bundle",
         makeFakeBundle(store.path(), "Plain.mlmodelc", BundleForm::plainFile), ModelErrorKind::invalidBundle,
         "not a compiled model: " + (store.path() / "Plain.mlmodelc").string() + " is a file, not a folder"},
        {"a bundle without coremldata.bin",
         makeFakeBundle(store.path(), "Empty.mlmodelc", BundleForm::withoutCoreMLData),
         ModelErrorKind::invalidBundle,
         "not a compiled model: " + (store.path() / "Empty.mlmodelc").string() + " holds no coremldata.bin"},
        {"a folder of another name", makeFakeBundle(store.path(), "model.bin"), ModelErrorKind::invalidBundle,
         "not a compiled model: " + (store.path() / "model.bin").string() + " is not named \u2026.mlmodelc"},
        {"a bundle whose name has no implementation", makeFakeBundle(store.path(), "Decoder.mlmodelc"),
         ModelErrorKind::unsupported, "no model runtime for Decoder.mlmodelc on this platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Caught by hand instead of with EXPECT_THROW, because both the kind and the full
            // description are compared.
            Model::open(c.bundle);
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.localizedDescription(), c.description);
        }
    }
    // A registration is what makes the very same folders open.
    EXPECT_EQ(Model::open(makeFakeBundle(store.path(), "Encoder.mlmodelc"))->name(), "Encoder.mlmodelc");
    // With a trailing slash, std::filesystem gives an empty filename, so the model's name cannot
    // be taken from filename() alone.
    EXPECT_EQ(Model::open(store.path() / "Encoder.mlmodelc/")->name(), "Encoder.mlmodelc");
    // Decoder.mlmodelc passed the folder checks and failed only at the lookup of its
    // implementation, so the runtime counted it.
    EXPECT_EQ(ModelRuntime::shared().counters("Decoder.mlmodelc").failedOpens, 1);
    // Bundles that fail the checks never reach the runtime's record.
    EXPECT_EQ(ModelRuntime::shared().counters("Plain.mlmodelc").failedOpens, 0);
}

// Three opens of one bundle are logged by the factory: a set configuration, one with an unnamed
// compute unit, and none at all. The log is then compared with what the models report.
TEST_F(MlModelTest, TheModelKeepsItsConfigurationAndTheFactorySeesIt) {
    auto log = std::make_shared<quorvel::test::OpenLog>();
    auto registration = quorvel::test::registerRecordingModel("Encoder.mlmodelc", log);
    const fs::path bundle = makeFakeBundle(store.path() / "parakeet", "Encoder.mlmodelc");

    auto configuration = ModelConfiguration::make();
    configuration->setComputeUnits(ComputeUnits::cpuAndNeuralEngine);
    configuration->setAllowLowPrecisionAccumulationOnGPU(true);
    auto model = Model::open(bundle, configuration);
    // Compares the pointers: the model holds the caller's own configuration object, not an equal
    // copy.
    EXPECT_EQ(model->configuration(), configuration);
    EXPECT_EQ(model->bundlePath(), bundle);

    auto odd = ModelConfiguration::make();
    // 7 is no named compute unit. It must reach the factory unchanged instead of being refused or
    // replaced by a default.
    odd->setComputeUnits(computeUnitsFromRaw(7));
    Model::open(bundle, odd);
    auto byDefault = Model::open(bundle);
    // Opening without a configuration still gives the model one, so callers need not test for
    // null.
    ASSERT_NE(byDefault->configuration(), nullptr);
    EXPECT_EQ(byDefault->configuration()->computeUnits(), ComputeUnits::all);
    EXPECT_FALSE(byDefault->configuration()->allowLowPrecisionAccumulationOnGPU());

    // Entries stand in the order of the opens: 0 is the set configuration, 1 the odd one, 2 the
    // default.
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].bundle, bundle);
    EXPECT_EQ(entries[0].configuration, configuration);
    EXPECT_EQ(entries[0].computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(entries[0].allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(rawValue(entries[1].computeUnits), 7);
    EXPECT_EQ(name(entries[1].computeUnits), std::nullopt);
    // The factory and the model share the same default object; it is not made once for each.
    EXPECT_EQ(entries[2].configuration, byDefault->configuration());
    EXPECT_EQ(ModelRuntime::shared().counters("Encoder.mlmodelc").opens, 3);
}

TEST_F(MlModelTest, ComputeUnitsKeepTheSystemsRawValues) {
    EXPECT_EQ(rawValue(ComputeUnits::cpuOnly), 0);
    EXPECT_EQ(rawValue(ComputeUnits::cpuAndGPU), 1);
    EXPECT_EQ(rawValue(ComputeUnits::all), 2);
    EXPECT_EQ(rawValue(ComputeUnits::cpuAndNeuralEngine), 3);
    EXPECT_EQ(name(computeUnitsFromRaw(3)), "cpuAndNeuralEngine");
    auto configuration = ModelConfiguration::make();
    // A negative raw value is stored as it is, neither clamped nor mapped to a named unit.
    configuration->setComputeUnits(computeUnitsFromRaw(-4));
    EXPECT_EQ(rawValue(configuration->computeUnits()), -4);
    auto copy = configuration->copy();
    // The copy is a separate object, yet it carries the unnamed value along.
    EXPECT_NE(copy, configuration);
    EXPECT_EQ(rawValue(copy->computeUnits()), -4);
}

TEST_F(MlModelTest, APredictionRunsTheRegisteredComputation) {
    // The model adds 1.5 to each element and declares the shape {2, 3}, so both the results and
    // the refusals below follow from this line.
    auto registration = quorvel::test::registerAddConstantModel("Joint.mlmodelc", 1.5, {.shape = {2, 3}});
    auto model = Model::open(makeFakeBundle(store.path(), "Joint.mlmodelc"));
    const auto& description = model->modelDescription();
    ASSERT_EQ(description.inputDescriptionsByName.count("input"), 1u);
    ASSERT_EQ(description.outputDescriptionsByName.count("output"), 1u);
    EXPECT_EQ(description.outputDescriptionsByName.at("output").multiArrayConstraint->shape, (Shape{2, 3}));

    auto outputs = model->prediction(singleInput("input", makeTestArray({2, 3}, {0, 1, 2, 3, 4, 5})));
    EXPECT_EQ(outputs->featureNames(), (std::set<std::string>{"output"}));
    EXPECT_EQ(valuesOf(*outputs->featureValue("output")->multiArrayValue()),
              (std::vector<double>{1.5, 2.5, 3.5, 4.5, 5.5, 6.5}));

    struct Case {
        const char* what;
        DictionaryFeatureProvider inputs;
    };
    // Each entry breaks one rule of the declared input. The array of shape {3, 2} has the same six
    // elements as {2, 3}, so comparing element counts would not be enough to refuse it.
    const Case bad[] = {
        {"no input", DictionaryFeatureProvider()},
        {"another input name", singleInput("samples", makeTestArray({2, 3}, {}))},
        {"another shape", singleInput("input", makeTestArray({3, 2}, {}))},
        {"not an array", DictionaryFeatureProvider({{"input", FeatureValue::fromDouble(1)}})},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        try {
            model->prediction(c.inputs);
            ADD_FAILURE() << "predicted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::invalidInput);
        }
    }
    // The one good call and the four refused ones are counted apart: a prediction refused for its
    // input is a failed prediction and does not raise `predictions`.
    const ModelCounters counters = ModelRuntime::shared().counters("Joint.mlmodelc");
    EXPECT_EQ(counters.predictions, 1);
    EXPECT_EQ(counters.failedPredictions, 4);
}

TEST_F(MlModelTest, ABackedOutputIsWrittenIntoTheCallersArray) {
    // This one makes its own array, which the runtime copies into the backing.
    auto flexible =
        quorvel::test::registerAddConstantModel("Flexible.mlmodelc", 1.0, {.writesIntoBackings = false});
    // This one declares its shape and writes into the backing itself.
    auto fixed = quorvel::test::registerAddConstantModel("Fixed.mlmodelc", 1.0, {.shape = {2, 10}});
    // Both ways of filling a backing must look the same to the caller, so the same checks run for
    // each model.
    for (const char* name : {"Flexible.mlmodelc", "Fixed.mlmodelc"}) {
        SCOPED_TRACE(name);
        auto model = Model::open(makeFakeBundle(store.path(), name));
        // Rows padded to 16 elements, as the package's aligned arrays are.
        std::vector<float> storage(32, -7.0f);
        // Strides {16, 1} put row 1 at storage[16], and two rows take 32 floats. The array is
        // wrapped without a deallocator, so the vector keeps the memory and has to outlive the use
        // of the outputs.
        auto backing = MultiArray::wrap(storage.data(), {2, 10}, MultiArrayDataType::float32, {16, 1});
        std::vector<double> values(20);
        for (int i = 0; i < 20; ++i) values[i] = i;
        PredictionOptions options;
        options.outputBackings["output"] = backing;
        auto outputs = model->prediction(singleInput("input", makeTestArray({2, 10}, values)), options);
        // The output is the caller's array itself, not another array with equal values.
        EXPECT_EQ(outputs->featureValue("output")->multiArrayValue(), backing);
        // Turns a logical index into a padded position. For i = 13 that is 1 * 16 + 3 = 19, which
        // must hold 14, the input 13 plus 1.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(storage[(i / 10) * 16 + i % 10], i + 1.0f) << i;
        EXPECT_EQ(storage[10], -7.0f); // the padding is not an element
    }
}

TEST_F(MlModelTest, ABackingThatDoesNotFitFailsThePrediction) {
    // Declares any shape and makes its own array: the produced output decides.
    auto flexible =
        quorvel::test::registerAddConstantModel("Flexible.mlmodelc", 1.0, {.writesIntoBackings = false});
    auto fixed = quorvel::test::registerAddConstantModel("Fixed.mlmodelc", 1.0, {.shape = {2, 10}});
    struct Case {
        const char* what;
        const char* bundle;
        std::string output;
        std::shared_ptr<MultiArray> backing;
    };
    // The model with a declared shape can refuse a backing by its description; the flexible one
    // only by the array it produced. The backing of shape {20} has as many elements as {2, 10}, so
    // the shape itself is compared.
    const Case cases[] = {
        {"declared shape, backing of another", "Fixed.mlmodelc", "output",
         MultiArray::make({20}, MultiArrayDataType::float32)},
        {"declared type, backing of another", "Fixed.mlmodelc", "output",
         MultiArray::make({2, 10}, MultiArrayDataType::float16)},
        {"produced shape, backing of another", "Flexible.mlmodelc", "output",
         MultiArray::make({2, 11}, MultiArrayDataType::float32)},
        {"produced type, backing of another", "Flexible.mlmodelc", "output",
         MultiArray::make({2, 10}, MultiArrayDataType::int32)},
        {"an output the model does not give", "Fixed.mlmodelc", "logits",
         MultiArray::make({2, 10}, MultiArrayDataType::float32)},
        {"no array", "Fixed.mlmodelc", "output", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = Model::open(makeFakeBundle(store.path(), c.bundle));
        PredictionOptions options;
        options.outputBackings[c.output] = c.backing;
        try {
            // The input is valid in each case, so only the backing can make the prediction fail.
            model->prediction(singleInput("input", makeTestArray({2, 10}, {3})), options);
            ADD_FAILURE() << "predicted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::outputBacking) << e.what();
        }
        // The null case has no array to look at. The others started at zero, and the model adds 1
        // to an input beginning with 3, so a write before the check would leave 4 in element 0.
        if (c.backing) {
            EXPECT_EQ(c.backing->value(0), 0.0); // nothing was written into it
        }
    }
}

TEST_F(MlModelTest, TheNextOpensAndPredictionsOfANameCanBeMadeToFail) {
    auto registration = quorvel::test::registerIdentityModel("Encoder.mlmodelc");
    const fs::path bundle = makeFakeBundle(store.path(), "Encoder.mlmodelc");
    ModelRuntime& runtime = ModelRuntime::shared();

    // Plans two failures for this name. The two attempts below use them up, and the open after the
    // loop succeeds without anything being reset.
    runtime.failNextOpens("Encoder.mlmodelc", 2, "the encoder is broken");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            Model::open(bundle);
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed);
            EXPECT_STREQ(e.what(), "the encoder is broken");
        }
    }
    auto model = Model::open(bundle);
    // Without a message the open still throws a ModelError. A count of 1 covers just the next
    // open, so the one after it works again.
    runtime.failNextOpens("Encoder.mlmodelc", 1);
    EXPECT_THROW(Model::open(bundle), ModelError);
    EXPECT_NO_THROW(Model::open(bundle));

    // Failures can be planned for a model that is already open, since they are kept by name in the
    // runtime.
    runtime.failNextPredictions("Encoder.mlmodelc", 1);
    const auto inputs = singleInput("input", makeTestArray({4}, {1, 2, 3, 4}));
    try {
        model->prediction(inputs);
        ADD_FAILURE() << "predicted";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelErrorKind::predictionFailed);
    }
    // The same model object goes on working after a planned failure; it need not be opened again.
    EXPECT_EQ(valuesOf(*model->prediction(inputs)->featureValue("output")->multiArrayValue()),
              (std::vector<double>{1, 2, 3, 4}));
    runtime.failNextPredictions("Encoder.mlmodelc", 5);
    // A later call replaces the number still pending instead of adding to it, so 0 cancels the
    // five planned above.
    runtime.failNextPredictions("Encoder.mlmodelc", 0);
    EXPECT_NO_THROW(model->prediction(inputs));

    // Two opens succeeded, one after the loop and one under EXPECT_NO_THROW. Three failed: two in
    // the loop and one under EXPECT_THROW. Two predictions succeeded and one failed.
    const ModelCounters counters = runtime.counters("Encoder.mlmodelc");
    EXPECT_EQ(counters.opens, 2);
    EXPECT_EQ(counters.failedOpens, 3);
    EXPECT_EQ(counters.predictions, 2);
    EXPECT_EQ(counters.failedPredictions, 1);
}

TEST_F(MlModelTest, AFactoryThatFailsFailsTheOpen) {
    // The return type is written out because a lambda that only throws would be deduced to return
    // void, which does not fit a factory.
    ScopedModelRegistration throwing(
        "Thrower.mlmodelc", [](const fs::path&, const auto&) -> std::shared_ptr<const ModelImplementation> {
            throw std::runtime_error("weights are truncated");
        });
    // A factory may also fail by returning null. The open must refuse that instead of giving a
    // model with nothing behind it.
    ScopedModelRegistration empty("Empty.mlmodelc", [](const fs::path&, const auto&) { return nullptr; });
    for (const char* name : {"Thrower.mlmodelc", "Empty.mlmodelc"}) {
        SCOPED_TRACE(name);
        try {
            Model::open(makeFakeBundle(store.path(), name));
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            // The factory's std::runtime_error does not get through as it is: callers see a
            // ModelError of kind openFailed, as they do for a null result.
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed);
            // The message has to name the bundle, so that a caller opening several models can tell
            // which one failed.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        EXPECT_EQ(ModelRuntime::shared().counters(name).failedOpens, 1);
    }
}

TEST_F(MlModelTest, ScopedRegistrationsUndoOnlyThemselves) {
    const fs::path bundle = makeFakeBundle(store.path(), "Encoder.mlmodelc");
    {
        auto first = quorvel::test::registerIdentityModel("Encoder.mlmodelc");
        EXPECT_TRUE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
        // The move passes on the duty to unregister. Only `moved` going out of scope at the end of
        // the block removes the implementation.
        auto moved = std::move(first);
        first.reset(); // a moved-from registration owns nothing
        EXPECT_TRUE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
    }
    EXPECT_FALSE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
    EXPECT_THROW(Model::open(bundle), ModelError);

    // A later registration of the name is not removed by an earlier one going away.
    auto older =
        std::make_unique<ScopedModelRegistration>(quorvel::test::registerIdentityModel("Encoder.mlmodelc"));
    // Registers directly over the scoped registration. No object undoes this one, so the test
    // removes it by hand below.
    ModelRuntime::shared().registerImplementation("Encoder.mlmodelc", [](const fs::path&, const auto&) {
        return std::make_shared<quorvel::test::AddConstantModel>(TestModelSpec{});
    });
    // The name now belongs to the later registration, so removing by name alone would take away
    // the wrong one here.
    older.reset();
    EXPECT_TRUE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
    EXPECT_TRUE(ModelRuntime::shared().unregisterImplementation("Encoder.mlmodelc"));
    // The second call finds nothing left to remove and says so with false instead of throwing.
    EXPECT_FALSE(ModelRuntime::shared().unregisterImplementation("Encoder.mlmodelc"));

    // A reset forgets registrations, knobs and counters; a registration made before it undoes
    // nothing in the fresh runtime.
    auto beforeReset = quorvel::test::registerIdentityModel("Encoder.mlmodelc");
    // Three failures are planned and one is used by the next line. The two left over must vanish
    // with the reset, or the last open of this test would throw.
    ModelRuntime::shared().failNextOpens("Encoder.mlmodelc", 3);
    EXPECT_THROW(Model::open(bundle), ModelError);
    quorvel::test::resetProcess();
    EXPECT_FALSE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
    EXPECT_EQ(ModelRuntime::shared().counters("Encoder.mlmodelc").failedOpens, 0);
    auto fresh = quorvel::test::registerIdentityModel("Encoder.mlmodelc");
    // The old handle's name is registered again, but by another owner. Letting the handle go must
    // leave the new registration in place.
    beforeReset.reset();
    EXPECT_TRUE(ModelRuntime::shared().hasImplementation("Encoder.mlmodelc"));
    EXPECT_NO_THROW(Model::open(bundle));
}

// The threads share one model, while each round has its own input and backing. A mix-up between
// calls would show as a foreign value or a foreign array.
TEST_F(MlModelTest, PredictionsRunOnSeveralThreadsAtOnce) {
    auto registration = quorvel::test::registerAddConstantModel("Encoder.mlmodelc", 2.0, {.shape = {1, 64}});
    auto model = Model::open(makeFakeBundle(store.path(), "Encoder.mlmodelc"));
    constexpr int threads = 4;
    constexpr int rounds = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    // The thread number is captured by value, because the loop goes on changing `t` while the
    // workers run. The rest is captured by reference and lives until after the joins.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Rounds stay below 1000, so each pair of thread and round has its own value.
                // Thread 2 in round 5 fills the input with 2005 and expects 2007 in its backing.
                std::vector<double> values(64, t * 1000 + r);
                auto backing = MultiArray::make({1, 64}, MultiArrayDataType::float32);
                PredictionOptions options;
                options.outputBackings["output"] = backing;
                auto outputs =
                    model->prediction(singleInput("input", makeTestArray({1, 64}, values)), options);
                if (outputs->featureValue("output")->multiArrayValue() != backing ||
                    backing->value(63) != t * 1000 + r + 2.0)
                    ++wrong;
            }
        });
    // Joining first makes the reads of `wrong` and the counter final, and ends the workers' use of
    // this function's locals.
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads with 50 rounds give 200; a smaller number would mean that concurrent increments
    // were lost.
    EXPECT_EQ(ModelRuntime::shared().counters("Encoder.mlmodelc").predictions, threads * rounds);
}

} // namespace
} // namespace platform::ml
