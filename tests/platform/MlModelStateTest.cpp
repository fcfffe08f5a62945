// Stateful models: a state is made only on a system that has them and for a model that declares
// states, zero-filled; a prediction with it reads and updates its buffers.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace platform::ml::state_test {
namespace {

using quorvel::test::thrown;

// Counts its predictions in its state's first element and answers the count.
class Counting : public ModelImplementation {
  public:
    // The flag changes only what description() declares. Both predict overloads exist either way,
    // so when the plain model refuses makeState, the cause is the missing declaration and not a
    // missing method.
    explicit Counting(bool stateful) : stateful_(stateful) {}
    ModelDescription description() const override {
        ModelDescription description;
        if (stateful_)
            description.stateDescriptionsByName["count"] = {
                "count", FeatureType::multiArray, MultiArrayConstraint{{1, 2}, MultiArrayDataType::float32}};
        return description;
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider&,
                                                const PredictionOptions&) const override {
        return {};
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider&, ModelState& state,
                                                const PredictionOptions&) const override {
        // The buffer is reached through a pointer into the state, so the write below is what the
        // next prediction with the same state reads.
        const auto count = state.buffer("count");
        count->setValue(std::int64_t{0}, count->value(std::int64_t{0}) + 1);
        // The answer gets an array of its own. Handing out the state's buffer would let an earlier
        // answer change when a later prediction counts on.
        auto answer = MultiArray::make({1}, MultiArrayDataType::float32);
        answer->setValue(std::int64_t{0}, count->value(std::int64_t{0}));
        return {{"count", FeatureValue::fromMultiArray(answer)}};
    }

  private:
    bool stateful_;
};

class MlModelStateTest : public quorvel::test::PlatformTest {
  protected:
    // Registers before opening, because a bundle whose name has no implementation does not open.
    // The flag is captured by value, so the factory does not depend on this call's parameter
    // staying alive.
    std::shared_ptr<Model> open(const std::string& name, bool stateful) {
        registrations_.emplace_back(
            name, [stateful](const auto&, const auto&) { return std::make_shared<Counting>(stateful); });
        return Model::open(quorvel::test::makeFakeBundle(folder_.path(), name));
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    quorvel::test::TemporaryFolder folder_;
    // Keeps the registrations in force until the fixture goes. Being declared last, they are
    // undone before the folder is destroyed.
    std::vector<ScopedModelRegistration> registrations_;
};

TEST_F(MlModelStateTest, AStatefulModelCountsInItsOwnState) {
    const auto model = open("Stateful.mlmodelc", true);
    const auto first = model->makeState();
    const auto second = model->makeState();
    ASSERT_NE(first->buffer("count"), nullptr);
    EXPECT_EQ(first->buffer("count")->shape(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(first->buffer("count")->value(std::int64_t{0}), 0.0);
    EXPECT_EQ(first->buffer("missing"), nullptr);
    const DictionaryFeatureProvider none;
    // This answer is dropped on purpose: the call moves the count in `first` from 0 to 1, so the
    // next one must answer 2.
    model->prediction(none, *first);
    const auto out = model->prediction(none, *first);
    EXPECT_EQ(out->multiArray("count")->value(std::int64_t{0}), 2.0);
    // The second state was made before both predictions above and still stands at 0, so its first
    // answer is 1.
    EXPECT_EQ(model->prediction(none, *second)->multiArray("count")->value(std::int64_t{0}), 1.0)
        << "each state is its own";
}

TEST_F(MlModelStateTest, StatesNeedTheSystemAndADeclaringModel) {
    const auto stateful = open("Stateful.mlmodelc", true);
    const auto plain = open("Plain.mlmodelc", false);
    // Runs before the system version is lowered, so the refusal can only be about the model.
    auto error = thrown<ModelError>([&] { plain->makeState(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ModelErrorKind::unsupported);

    // The stateful model was opened before this change and is still refused, so the version is
    // looked at when the state is made.
    foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
    EXPECT_FALSE(Model::statefulModelsAvailable());
    error = thrown<ModelError>([&] { stateful->makeState(); });
    ASSERT_TRUE(error);
    // The text tells this refusal from the one for a model that declares no states.
    EXPECT_EQ(std::string(error->what()), "stateful models need macOS 15 or later");
    foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    EXPECT_TRUE(Model::statefulModelsAvailable());

    // An implementation without a stateful prediction refuses a state.
    const auto identity = quorvel::test::registerIdentityModel("Identity.mlmodelc");
    const auto model = Model::open(quorvel::test::makeFakeBundle(folder(), "Identity.mlmodelc"));
    // Built directly, without buffers, instead of through makeState, so that the refusal under
    // test is the prediction's own.
    ModelState state({});
    error = thrown<ModelError>([&] {
        model->prediction(
            quorvel::test::singleInput("input", MultiArray::make({1}, MultiArrayDataType::float32)), state);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ModelErrorKind::unsupported);
}

} // namespace
} // namespace platform::ml::state_test
