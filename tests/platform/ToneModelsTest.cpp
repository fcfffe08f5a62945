// The tone model set: its alphabet, the installer and the marker that keeps real bundles of the same
// names from running as tones, the features' shapes and lengths, the mel front end, and the joint
// that answers each tone start once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToneMarkerRefusal.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace tones = platform::sim::tones;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Runs the tone model set from samples to tokens and checks each stage. The fixture registers the
// models and installs their folder; frontEnd passes samples through the preprocessor and then the
// encoder, and ToneSteps drives the decoder and joint over the encoder's output. Its feed has to
// run before the first answer, because the joint needs the decoder's projection, and each later
// feed tells the joint which starts are already spoken for. Other tests cover the alphabet, the
// installed files, the refusal of unmarked bundles, and use from several threads. The list below
// names the four bundles of the set.
const std::vector<std::string_view> toneBundles = {
    platform::sim::tonePreprocessorBundle, platform::sim::toneEncoderBundle, platform::sim::toneDecoderBundle,
    platform::sim::toneJointBundle};

TEST(ToneAlphabet, GivesEachPieceItsOwnBandWellApartFromTheNext) {
    const auto& alphabet = tones::alphabet();
    std::set<int> ids;
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
        SCOPED_TRACE(std::string(alphabet[k].piece));
        // Collected in a set, so a token id used twice makes the set smaller than the alphabet in
        // the size check after the loop.
        ids.insert(alphabet[k].tokenId);
        EXPECT_LT(alphabet[k].tokenId, tones::blankId);
        EXPECT_GE(alphabet[k].frequency, 300.0);
        EXPECT_LE(alphabet[k].frequency, 6000.0);
        // Each tone sits on the centre of its mel band, so its energy peaks there and not between
        // two bands.
        EXPECT_NEAR(alphabet[k].frequency, tones::bandCentreFrequency(alphabet[k].melBand), 1e-9);
        // The first entry has no predecessor, and k - 1 would wrap around. A gap of at least 3
        // also means the alphabet is ordered by rising band, and the mel test below relies on the
        // spacing when it compares with bands 3 away.
        if (k > 0) {
            EXPECT_GE(alphabet[k].melBand - alphabet[k - 1].melBand, 3);
        }
    }
    EXPECT_EQ(ids.size(), alphabet.size());
    EXPECT_EQ(alphabet[tones::wordStartTone].piece, "\u2581");
    // The punctuation keeps the Parakeet vocabulary's ids.
    EXPECT_EQ(alphabet[*tones::toneIndexOfCharacter('.')].tokenId, 7883);
    EXPECT_EQ(alphabet[*tones::toneIndexOfCharacter(',')].tokenId, 7952);
    EXPECT_EQ(alphabet[*tones::toneIndexOfCharacter('?')].tokenId, 7948);
}

class ToneModelsTest : public quorvel::test::PlatformTest {
  protected:
    // The registration comes before the installation and stays until TearDown, which releases it
    // before the base class cleans up.
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folder_ = platform::sim::installToneModels(store_.path());
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }
    std::shared_ptr<Model> open(std::string_view bundle) { return Model::open(folder_ / bundle); }

    // Preprocessor and encoder over samples padded to `n`, with `valid` of them counted.
    std::pair<std::shared_ptr<platform::ml::FeatureProvider>, std::shared_ptr<platform::ml::FeatureProvider>>
    frontEnd(std::vector<float> samples, std::int64_t n, std::int64_t valid) {
        // Shorter speech gets zeros at its end; speech longer than n would be cut to n.
        samples.resize(static_cast<std::size_t>(n), 0.0f);
        auto signal =
            quorvel::test::makeTestArray({1, n}, std::vector<double>(samples.begin(), samples.end()));
        auto length =
            quorvel::test::makeTestArray({1}, {static_cast<double>(valid)}, MultiArrayDataType::int32);
        const platform::ml::DictionaryFeatureProvider input(
            {{"audio_signal", FeatureValue::fromMultiArray(signal)},
             {"audio_length", FeatureValue::fromMultiArray(length)}});
        // The two models are opened on the first call and kept for later ones. This step has no
        // lock, so a test that calls frontEnd from several threads must call it once beforehand.
        if (!preprocessor_) {
            preprocessor_ = open(platform::sim::tonePreprocessorBundle);
            encoder_ = open(platform::sim::toneEncoderBundle);
        }
        auto mel = preprocessor_->prediction(input);
        // The encoder takes the preprocessor's outputs as they are, so their feature names have to
        // match its inputs.
        return {mel, encoder_->prediction(*mel)};
    }

    quorvel::test::TemporaryFolder store_;
    fs::path folder_;
    std::shared_ptr<Model> preprocessor_;
    std::shared_ptr<Model> encoder_;

  private:
    // Optional so that SetUp and TearDown decide when it starts and ends, inside the lifetime of
    // the base class's setup.
    std::optional<platform::sim::ToneModelRegistration> registration_;
};

// The provider must have an output of that name, since the result is dereferenced unchecked. The
// returned pointer shares ownership, so the array stays valid after the provider is gone.
std::shared_ptr<MultiArray> arrayOf(const platform::ml::FeatureProvider& provider, const std::string& name) {
    return provider.featureValue(name)->multiArrayValue();
}

TEST_F(ToneModelsTest, InstallsTheV3FolderWithMarkedBundlesAndTheVocabulary) {
    EXPECT_EQ(folder_, store_.path() / "parakeet-tdt-0.6b-v3");
    for (std::string_view bundle : toneBundles) {
        SCOPED_TRACE(std::string(bundle));
        EXPECT_EQ(open(bundle)->name(), bundle);
    }
    std::ifstream file(folder_ / "parakeet_vocab.json");
    // The vocabulary is an object keyed by the token id written as a decimal string, hence the
    // std::to_string in the lookups.
    const nlohmann::json vocabulary = nlohmann::json::parse(file);
    // Every id below the blank, as the joint declares; those no tone sounds hold the unknown piece.
    ASSERT_EQ(vocabulary.size(), static_cast<std::size_t>(tones::blankId));
    for (const auto& tone : tones::alphabet())
        EXPECT_EQ(vocabulary.at(std::to_string(tone.tokenId)), std::string(tone.piece));
    std::size_t unknown = 0;
    // Together with the loop above this covers every id below the blank: it belongs to a tone and
    // holds that tone's piece, or it holds "<unk>".
    for (int id = 0; id < tones::blankId; ++id)
        if (!tones::toneIndexOfToken(id)) {
            EXPECT_EQ(vocabulary.at(std::to_string(id)), "<unk>") << id;
            ++unknown;
        }
    // Holds only if each tone takes exactly one id below the blank.
    EXPECT_EQ(unknown, tones::blankId - tones::toneCount);
    // The whole map is compared, so an extra metadata key fails as well as a wrong size.
    EXPECT_EQ(open(platform::sim::toneJointBundle)->modelDescription().creatorDefinedMetadata,
              (std::map<std::string, std::string>{{"vocab_size", "8192"}}));
}

TEST_F(ToneModelsTest, BundlesWithoutTheMarkerFailToOpenSayingSo) {
    // The helper overwrites the marker file in every bundle and leaves it wrong, so none of them
    // opens again until the models are reinstalled.
    quorvel::test::expectUnmarkedBundlesRefused(folder_, toneBundles,
                                                [&](std::string_view bundle) { open(bundle); });
    // Installing again marks them again.
    platform::sim::installToneModels(store_.path());
    for (std::string_view bundle : toneBundles) EXPECT_NO_THROW(open(bundle));
}

// `samples` is the length of the signal and sets the output shapes; `valid` is the part that
// counts and sets the reported lengths.
struct ShapeCase {
    std::string name;
    std::int64_t samples;
    std::int64_t valid;
    std::int64_t melFrames;
    std::int64_t melLength;
    std::int64_t encoderFrames;
    std::int64_t encoderLength;
};

// Joins the model fixture with a parameter, since TEST_P needs both from one class.
class ToneModelShapes : public ToneModelsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ToneModelShapes, GiveTheFeaturesAndLengthsOfTheValidSamples) {
    const ShapeCase& c = GetParam();
    const auto [mel, encoded] =
        frontEnd(std::vector<float>(static_cast<std::size_t>(c.samples), 0.1f), c.samples, c.valid);
    EXPECT_EQ(arrayOf(*mel, "mel")->shape(), (std::vector<std::int64_t>{1, 128, c.melFrames}));
    EXPECT_EQ(arrayOf(*mel, "mel_length")->value(0), c.melLength);
    EXPECT_EQ(arrayOf(*encoded, "encoder")->shape(), (std::vector<std::int64_t>{1, 1024, c.encoderFrames}));
    EXPECT_EQ(arrayOf(*encoded, "encoder_length")->value(0), c.encoderLength);
}

// Mel frames are samples / 160 + 1 and encoder frames are an eighth of that, rounded up: 10240
// valid samples give 65 and then 9, while the shapes stay at 1501 and 188 for the full 240000.
// Zero valid samples are the exception, with a length of 0 and not 1.
INSTANTIATE_TEST_SUITE_P(Windows, ToneModelShapes,
                         ::testing::Values(ShapeCase{"a full window", 240000, 240000, 1501, 1501, 188, 188},
                                           ShapeCase{"eight frames of a window", 240000, 10240, 1501, 65, 188,
                                                     9},
                                           ShapeCase{"one second", 16000, 16000, 101, 101, 13, 13},
                                           ShapeCase{"nothing valid", 240000, 0, 1501, 0, 188, 0},
                                           ShapeCase{"a frame's worth", 1280, 1280, 9, 9, 2, 2}),
                         quorvel::test::NamedCase{});

// One sample too many is enough to be refused, and the error has to quote both the input's name
// and its value.
TEST_F(ToneModelsTest, RefusesALengthBeyondTheSignal) {
    try {
        frontEnd(std::vector<float>(1600, 0.0f), 1600, 1601);
        ADD_FAILURE() << "ran";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelErrorKind::invalidInput);
        EXPECT_NE(std::string(error.what()).find("\"audio_length\" 1601"), std::string::npos) << error.what();
    }
}

TEST_F(ToneModelsTest, TheMelStandsOutInEachTonesBandAndIgnoresSamplesPastTheValidOnes) {
    // 4800 valid samples make mel frames 0 to 30 and the full 8000 make 51, so frames 31 to 50 lie
    // wholly past the valid part.
    constexpr std::int64_t n = 8000;
    constexpr std::int64_t valid = 4800;
    for (const auto& tone : tones::alphabet()) {
        SCOPED_TRACE(std::string(tone.piece));
        // The tone plays through the valid samples; loud noise follows them.
        std::vector<float> samples(n);
        // The noise is a square pattern of 0.9, louder than the 0.5 sine, so it would show clearly
        // if it leaked into the padded frames.
        for (std::int64_t s = 0; s < n; ++s)
            samples[static_cast<std::size_t>(s)] =
                s < valid ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * tone.frequency *
                                                              static_cast<double>(s) / 16000.0))
                          : (s % 7 < 3 ? 0.9f : -0.9f);
        const auto [mel, encoded] = frontEnd(samples, n, valid);
        const auto features = arrayOf(*mel, "mel");
        // Frame 15 is centred on sample 2400, halfway through the tone and far from both its
        // edges.
        const std::int64_t middle = 15;
        // Below 1 kHz the bands are narrower than the transform's bins, so the loudest band may be
        // a next one; the tone's band stands well above those of the neighbouring tones.
        int loudest = 0;
        for (int b = 0; b < 128; ++b)
            if (features->value({0, b, middle}) > features->value({0, loudest, middle})) loudest = b;
        EXPECT_LE(std::abs(loudest - tone.melBand), 1);
        const double own = features->value({0, tone.melBand, middle});
        // The values are natural logarithms, so a lead of 3 means about 20 times the power. Three
        // bands is the closest that another tone may be.
        for (int neighbour : {tone.melBand - 3, tone.melBand + 3})
            EXPECT_GT(own - features->value({0, neighbour, middle}), 3.0) << "band " << neighbour;
        // A 0.5 sine windowed by a 400-point Hann has about (0.5 * 199.5 / 2)^2 of power at its bin.
        EXPECT_NEAR(own, std::log(2488.0), 0.75);
        // Frames past the valid samples hold the log of the 2^-24 floor, about -16.6, despite the
        // loud noise there.
        for (std::int64_t m = 31; m < 51; ++m)
            EXPECT_NEAR(features->value({0, tone.melBand, m}), std::log(std::pow(2.0, -24)), 1e-3)
                << "frame " << m;
    }
}

// The prediction network and the joint over one encoder output, run as the decoder runs them.
struct ToneSteps {
    // What the joint says about one frame: the token or the blank, its probability, and how many
    // frames to move on.
    struct JointAnswer {
        int token;
        float probability;
        int duration;
    };

    std::shared_ptr<Model> decoder;
    std::shared_ptr<Model> joint;
    std::shared_ptr<MultiArray> encoder;
    std::shared_ptr<MultiArray> hidden = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    std::shared_ptr<MultiArray> cell = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    // Empty until the first feed, which therefore has to come before any answer.
    std::shared_ptr<MultiArray> projection;

    // Its state is written back over its inputs, as the decoder runs it.
    void feed(int token) {
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"targets", FeatureValue::fromMultiArray(quorvel::test::makeTestArray(
                             {1, 1}, {static_cast<double>(token)}, MultiArrayDataType::int32))},
             {"target_length", FeatureValue::fromMultiArray(
                                   quorvel::test::makeTestArray({1}, {1}, MultiArrayDataType::int32))},
             {"h_in", FeatureValue::fromMultiArray(hidden)},
             {"c_in", FeatureValue::fromMultiArray(cell)}});
        platform::ml::PredictionOptions options;
        // The new state is written into the same arrays that were passed in, so the next feed
        // continues from it without copying.
        options.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
        const auto out = decoder->prediction(inputs, options);
        // Compares pointers, not contents: the model must have written into the given array and
        // not returned another.
        EXPECT_EQ(arrayOf(*out, "h_out"), hidden);
        projection = arrayOf(*out, "decoder");
    }
    JointAnswer answer(std::int64_t frame) const {
        // The joint looks at one encoder frame at a time, so that frame's 1024 values are copied
        // out of the full output. Asking changes no state here, and a frame can be asked again
        // until something is fed.
        auto step = MultiArray::make({1, 1024, 1}, MultiArrayDataType::float32);
        for (std::int64_t h = 0; h < 1024; ++h) step->setValue({0, h, 0}, encoder->value({0, h, frame}));
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"encoder_step", FeatureValue::fromMultiArray(step)},
             {"decoder_step", FeatureValue::fromMultiArray(projection)}});
        const auto out = joint->prediction(inputs);
        return JointAnswer{static_cast<int>(arrayOf(*out, "token_id")->value(0)),
                           arrayOf(*out, "token_prob")->floatValue(0),
                           static_cast<int>(arrayOf(*out, "duration")->value(0))};
    }
    int ask(std::int64_t frame) const { return answer(frame).token; }
};

TEST_F(ToneModelsTest, TheJointAnswersEachStartOnceAndRepeatsOfATone) {
    // "▁ l l" through the front end: three starts, each shown a frame after the one it is in.
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("ll");
    const auto n = static_cast<std::int64_t>(spoken.samples.size());
    const auto [mel, encoded] = frontEnd(spoken.samples, n, n);
    const auto encoder = arrayOf(*encoded, "encoder");
    std::vector<std::int64_t> startFrames;
    // Dividing by 1280 gives the encoder frame in which the tone starts.
    for (const auto& tone : spoken.tones) startFrames.push_back(tone.startSample / 1280 + 1);

    ToneSteps steps;
    steps.decoder = open(platform::sim::toneDecoderBundle);
    steps.joint = open(platform::sim::toneJointBundle);
    steps.encoder = encoder;
    // Feeding the blank first gives the projection for "nothing said yet", which the first answer
    // needs.
    steps.feed(tones::blankId);
    // The leading 1 is the token id of the word start that the speaker puts before the first
    // letter; both letters share one id, so the second l shows that a repeat is still answered.
    const std::vector<int> expected = {1, tones::alphabet()[*tones::toneIndexOfCharacter('l')].tokenId,
                                       tones::alphabet()[*tones::toneIndexOfCharacter('l')].tokenId};
    for (std::size_t i = 0; i < startFrames.size(); ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        // The frame before a start must give the blank, so a start is not announced early.
        EXPECT_EQ(steps.ask(startFrames[i] - 1), tones::blankId);
        const ToneSteps::JointAnswer answer = steps.answer(startFrames[i]);
        EXPECT_EQ(answer.token, expected[i]);
        EXPECT_GE(answer.probability, 0.9f);
        EXPECT_EQ(answer.duration, 1);
        // Only feeding the token marks the start as answered; without it the second look would not
        // be a test of anything.
        steps.feed(answer.token);
        // Asked again on the same frame, it has nothing more to say.
        const ToneSteps::JointAnswer again = steps.answer(startFrames[i]);
        EXPECT_EQ(again.token, tones::blankId);
        EXPECT_EQ(again.duration, 1);
    }
}

// As a trained joint: once fed, a start gives the blank at every later look at its frame, whatever
// was fed after it, while a start not yet fed is answered though its letters repeat what came
// before. The last-chunk flush looks back over the last frames this way.
TEST_F(ToneModelsTest, AStartOnceFedGivesTheBlankAtEveryLaterLook) {
    // The texts repeat letters, syllables and whole words, where a joint that went by the last few
    // tokens alone could mix up one start with another.
    for (const std::string text : {"hello wor", "banana", "ab ab ab ab ab ab ab ab ab ab", "ll"}) {
        SCOPED_TRACE(text);
        const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(text);
        const auto n = static_cast<std::int64_t>(spoken.samples.size());
        ToneSteps steps;
        steps.decoder = open(platform::sim::toneDecoderBundle);
        steps.joint = open(platform::sim::toneJointBundle);
        steps.encoder = arrayOf(*frontEnd(spoken.samples, n, n).second, "encoder");
        // The frames that show a start: a tone's onset may fall in the next frame.
        std::vector<std::int64_t> frames;
        // Channel k of the encoder output belongs to tone k, and a value of at least 0.5 there
        // marks a start. The break keeps a frame from being listed twice.
        for (std::int64_t frame = 0; frame < steps.encoder->shape()[2]; ++frame)
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(tones::toneCount); ++k)
                if (steps.encoder->value({0, k, frame}) >= 0.5) {
                    frames.push_back(frame);
                    break;
                }
        // The loop below pairs frames[i] with tones[i], so it needs one frame per tone; a mismatch
        // ends the test here.
        ASSERT_EQ(frames.size(), spoken.tones.size());
        steps.feed(tones::blankId);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("start " + std::to_string(i));
            ASSERT_EQ(steps.ask(frames[i]), spoken.tones[i].tokenId);
            steps.feed(spoken.tones[i].tokenId);
            // After each feed all starts so far are asked again, including the one just fed: three
            // starts take 1 + 2 + 3 = 6 looks.
            for (std::size_t j = 0; j <= i; ++j)
                EXPECT_EQ(steps.ask(frames[j]), tones::blankId) << "start " << j;
        }
    }
}

TEST_F(ToneModelsTest, ThreadsRunningTheFrontEndAtOnceGetTheSameFeatures) {
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("abc");
    const auto n = static_cast<std::int64_t>(spoken.samples.size());
    // Besides giving the reference, this first call opens both models, so the threads find them
    // ready and do not race to open them.
    auto expected = frontEnd(spoken.samples, n, n).second;
    const auto reference = arrayOf(*expected, "encoder");
    // Sized before the threads start, so each writes its own slot and the vector does not move
    // under them.
    std::vector<std::shared_ptr<MultiArray>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(
            [&, i] { results[i] = arrayOf(*frontEnd(spoken.samples, n, n).second, "encoder"); });
    // All threads must be finished before their results are read or the captured locals go away.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        ASSERT_EQ(result->shape(), reference->shape());
        // The values are compared exactly: the same samples must give identical features however
        // the runs overlap.
        for (std::int64_t i = 0; i < reference->count(); ++i)
            ASSERT_EQ(result->value(i), reference->value(i));
    }
}

} // namespace
