/*
 * Runs the tone segmentation model on synthetic speech and compares the speakers it reports in
 * each frame with the known times of the tones. Conversations or mixed voices are made as samples,
 * heardSlots sends 10 s of them through the segmentation stage, and frameTruth works out the
 * expected slots on the same frame grid. One test reads the model's output directly through
 * rawSegments, and the last checks which bundles may be opened. The fixture registers the model
 * family, installs the bundle and opens it before each test, and lets go of the model before the
 * registration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/SegmentationProcessor.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSegmentationModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/Files.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::sim::ConversationTurn;
using platform::sim::SpokenConversation;
using platform::sim::ToneConversation;
using platform::sim::toneSegmentationClasses;
using platform::sim::toneSegmentationFrameHop;
using platform::sim::toneSegmentationFrames;
using platform::sim::toneSegmentationFrameSamples;
using platform::sim::toneSegmentationSamples;
using platform::sim::ToneSpeaker;

// Slot s stands for tone speaker s + 1, so slots 0 to 2 are speakers 1 to 3 and speaker 4 has
// none.
constexpr std::size_t segmentSlots = 3;
using FrameSlots = std::array<bool, segmentSlots>;

std::size_t slotCount(const FrameSlots& slots) {
    return static_cast<std::size_t>(std::count(slots.begin(), slots.end(), true));
}

// Which local speakers each frame of the chunk from `chunkStart` truly holds: tone speakers 1 to 3
// with a tone sounding for half the frame or more.
std::vector<FrameSlots> frameTruth(const SpokenConversation& spoken, std::int64_t chunkStart) {
    // Starts with every slot empty, so a frame that no tone covers well enough stays silent.
    std::vector<FrameSlots> truth(static_cast<std::size_t>(toneSegmentationFrames), FrameSlots{});
    for (std::size_t f = 0; f < truth.size(); ++f) {
        // Positions are counted from the start of the conversation, not of the chunk, because the
        // tone times are too.
        const std::int64_t from = chunkStart + static_cast<std::int64_t>(f) * toneSegmentationFrameHop;
        const std::int64_t to = from + toneSegmentationFrameSamples;
        // The shared length is the earlier end minus the later start, and is negative when frame
        // and tone do not meet. Doubling it avoids halving an odd frame length. With a frame from
        // 0 to 1000 and a tone from 400 to 1200, 600 samples are shared, and 1200 >= 1000 marks
        // the slot. Each tone is judged alone: two tones that each cover a third of the frame do
        // not add up.
        for (std::size_t s = 0; s < segmentSlots; ++s)
            for (const platform::sim::ToneSpan& tone : spoken.truth.tones[s])
                if (2 * (std::min(to, tone.endSample) - std::max(from, tone.startSample)) >=
                    toneSegmentationFrameSamples)
                    truth[f][s] = true;
    }
    return truth;
}

// Frames where only speaker 4 sounds (at all).
std::vector<bool> speakerFourAlone(const SpokenConversation& spoken, std::int64_t chunkStart) {
    std::vector<bool> alone(static_cast<std::size_t>(toneSegmentationFrames), false);
    for (std::size_t f = 0; f < alone.size(); ++f) {
        // The truth is asked in seconds here, so sample positions are divided by the rate of 16000
        // a second.
        const double from =
            static_cast<double>(chunkStart + static_cast<std::int64_t>(f) * toneSegmentationFrameHop) /
            16000.0;
        const double to = from + static_cast<double>(toneSegmentationFrameSamples) / 16000.0;
        alone[f] = spoken.truth.sounds(4, from, to) && !spoken.truth.sounds(1, from, to) &&
                   !spoken.truth.sounds(2, from, to) && !spoken.truth.sounds(3, from, to);
    }
    return alone;
}

// One conversation and the place in it where the 10 s chunk begins. The start is left at 0 by the
// cases that do not give it.
struct SegmentedConversation {
    std::string name;
    std::vector<ConversationTurn> turns;
    double chunkStartSeconds = 0;
};

// Each fills its chunk, so that noise, when added, sounds through all of it.
const std::vector<SegmentedConversation>& conversationCases() {
    // Built once and shared by reference. The order matters, since other tests take entries 0 and
    // 2 by index, and so do the names, since the slot test looks for words in them to choose extra
    // checks.
    static const std::vector<SegmentedConversation> cases = {
        {"one speaker", {{0.4, 1, "hello there, how are you today"}, {6.6, 1, "fine thanks and you"}}},
        {"two speakers taking turns",
         {{0.3, 1, "good morning to you"}, {3.6, 2, "and a good morning"}, {6.9, 1, "fine day for it"}}},
        {"two speakers overlapping",
         {{0.2, 2, "we should meet at noon"}, {2.5, 1, "yes at noon then"}, {6.5, 2, "good see you there"}}},
        {"three speakers overlapping",
         {{0.2, 1, "first of all"},
          {2.0, 2, "then a second"},
          {4.2, 3, "and a third one"},
          {6.0, 1, "back to me again"},
          {8.0, 2, "and me too"}}},
        {"speaker four over speaker one",
         {{0.3, 1, "listen to this story"},
          {1.5, 4, "nobody hears me"},
          {5.0, 1, "it was a dark and stormy night"}}},
        {"a later chunk of a longer conversation",
         {{0.5, 3, "this is the start"},
          {4.0, 2, "of a longer talk"},
          {7.5, 3, "that goes on"},
          {9.0, 1, "past the first chunk"},
          {12.5, 2, "and ends here at last"}},
         4.0},
    };
    return cases;
}

// The tone segmentation model, opened from the bundle `murmelix-models tones diarizer` writes, run
// through the segmentation stage of the streaming diarizer.
class ToneSegmentationTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Registration comes before the model is opened, and folder_ has to be set before bundle()
        // can name the path to open.
        registration_ = std::make_unique<platform::sim::ToneSegmentationRegistration>();
        folder_ = platform::sim::installToneSegmentationModel(store_.path());
        model_ = Model::open(bundle());
    }
    void TearDown() override {
        // The model goes first, so that the fixture's hold on it does not outlast the registration
        // it was opened under.
        model_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    // The slots the stage hears in each frame of the 10 s chunk from `start`.
    std::vector<FrameSlots> heardSlots(std::span<const float> samples, std::size_t start) const {
        // All samples from the start on are handed over, with the chunk length given apart, and a
        // single chunk is expected back. The start must lie within the samples, or the subspan is
        // undefined.
        const murmelix::SegmentationProcessor::Result result = processor_.getSegments(
            samples.subspan(start), *model_, static_cast<int>(toneSegmentationSamples));
        EXPECT_EQ(result.segments.size(), 1u);
        std::vector<FrameSlots> heard;
        // An EXPECT does not stop the test, so at(0) is what turns an empty result into an
        // exception instead of a bad read.
        for (const std::vector<float>& frame : result.segments.at(0)) {
            EXPECT_EQ(frame.size(), segmentSlots);
            FrameSlots slots{};
            for (std::size_t s = 0; s < segmentSlots; ++s) {
                // The stage must give hard decisions: a value between 0 and 1 fails here and is
                // then counted as silent.
                EXPECT_TRUE(frame[s] == 0.0f || frame[s] == 1.0f) << frame[s];
                slots[s] = frame[s] == 1.0f;
            }
            heard.push_back(slots);
        }
        // Callers index their truth by the frames heard, so both must have the same count.
        EXPECT_EQ(heard.size(), static_cast<std::size_t>(toneSegmentationFrames));
        return heard;
    }

    // The model's own "segments" for the first 10 s of the samples.
    std::shared_ptr<MultiArray> rawSegments(const std::vector<float>& samples) const {
        // The two leading dimensions are 1, so the flat index n below is simply the sample number.
        // Samples shorter than 10 s make at() throw.
        auto audio = MultiArray::make({1, 1, toneSegmentationSamples}, MultiArrayDataType::float32);
        for (std::int64_t n = 0; n < toneSegmentationSamples; ++n)
            audio->setValue(n, samples.at(static_cast<std::size_t>(n)));
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"audio", FeatureValue::fromMultiArray(audio)}});
        return model_->prediction(inputs)->multiArray("segments");
    }

    fs::path bundle() const { return folder_ / platform::sim::toneSegmentationBundle; }

  private:
    quorvel::test::TemporaryFolder store_;
    std::unique_ptr<platform::sim::ToneSegmentationRegistration> registration_;
    fs::path folder_;
    std::shared_ptr<Model> model_;
    murmelix::SegmentationProcessor processor_;
};

// Each conversation is heard twice, first without noise and then with a signal-to-noise ratio of
// 20. Frames are sorted by how many speakers truly sound, because the model can show at most two
// at a time.
TEST_F(ToneSegmentationTest, ActiveSlotsFollowTheTonesThatSoundInEachFrame) {
    for (const std::optional<double> snr : {std::optional<double>{}, std::optional<double>{20.0}}) {
        for (const SegmentedConversation& conversation : conversationCases()) {
            SCOPED_TRACE(conversation.name + (snr ? " in noise" : ""));
            const SpokenConversation spoken = ToneConversation::speak(conversation.turns, snr);
            // Rounded, not cut off, to the nearest sample: a start of 4.0 s becomes sample 64000.
            const auto start = static_cast<std::size_t>(std::llround(conversation.chunkStartSeconds * 16000));
            // Stops the test here if a full chunk does not remain after the start, before anything
            // is cut from the samples.
            ASSERT_GE(spoken.samples.size(), start + static_cast<std::size_t>(toneSegmentationSamples));
            const std::vector<FrameSlots> truth = frameTruth(spoken, static_cast<std::int64_t>(start));
            const std::vector<FrameSlots> heard = heardSlots(spoken.samples, start);
            const std::vector<bool> fourAlone = speakerFourAlone(spoken, static_cast<std::int64_t>(start));
            std::size_t agreeing = 0, overlaps = 0, overlapsHeard = 0, spoken4 = 0;
            for (std::size_t f = 0; f < heard.size(); ++f) {
                EXPECT_LE(slotCount(heard[f]), 2u) << "frame " << f;
                // No class holds three, so a frame of three agrees when it shows two of them.
                const bool agrees = slotCount(truth[f]) == 3
                                        ? slotCount(heard[f]) == 2 &&
                                              std::equal(heard[f].begin(), heard[f].end(), truth[f].begin(),
                                                         [](bool h, bool t) { return !h || t; })
                                        : heard[f] == truth[f];
                agreeing += agrees ? 1 : 0;
                // Overlaps are also counted on their own. They are a small part of some
                // conversations, and the overall share could pass even if many of them were
                // missed.
                if (slotCount(truth[f]) == 2) {
                    ++overlaps;
                    overlapsHeard += heard[f] == truth[f] ? 1 : 0;
                }
                if (fourAlone[f]) {
                    ++spoken4;
                    // Speaker 4 has no slot, so its tones must not be taken for another speaker.
                    // This holds for each such frame, without the tolerance given below.
                    EXPECT_EQ(slotCount(heard[f]), 0u) << "speaker 4 alone in frame " << f;
                }
            }
            // Of 100 frames, up to three may differ from the truth.
            EXPECT_GE(static_cast<double>(agreeing), 0.97 * static_cast<double>(heard.size()));
            EXPECT_GE(static_cast<double>(overlapsHeard), 0.97 * static_cast<double>(overlaps));
            // With no overlaps the check above would pass as 0 >= 0, so conversations named for
            // overlapping must really contain more than 20 such frames. Renaming a case can switch
            // this check off.
            if (conversation.name.find("overlapping") != std::string::npos) {
                EXPECT_GT(overlaps, 20u);
            }
            if (conversation.name.find("four") != std::string::npos) {
                EXPECT_GT(spoken4, 20u);
            }
        }
    }
}

TEST_F(ToneSegmentationTest, ThreeSpeakersAtOnceShowTheTwoStrongest) {
    // The same words at once, the middle speaker 6 dB quieter: every frame that one of the tones
    // sounds in for half of it or more holds slots 0 and 2.
    const std::string text = "one two three four";
    // Exactly one chunk long and silent at first. The voices are added into it, and anything past
    // its end is dropped.
    std::vector<float> samples(static_cast<std::size_t>(toneSegmentationSamples), 0.0f);
    std::vector<platform::sim::SpokenTone> tones;
    for (int speaker = 1; speaker <= 3; ++speaker) {
        const platform::sim::SpokenText spoken = ToneSpeaker::speakingAs(speaker).speak(text);
        // Half the amplitude is 20 log10(0.5), about -6 dB, which makes speaker 2 the one to be
        // left out.
        const float gain = speaker == 2 ? 0.5f : 1.0f;
        for (std::size_t n = 0; n < spoken.samples.size() && n < samples.size(); ++n)
            samples[n] += gain * spoken.samples[n];
        // Each pass replaces the list, so the last speaker's tones remain. They stand for all
        // three because the same text is spoken at the same times.
        tones = spoken.tones;
    }
    const std::vector<FrameSlots> heard = heardSlots(samples, 0);
    std::size_t threeSounding = 0;
    for (std::size_t f = 0; f < heard.size(); ++f) {
        const std::int64_t from = static_cast<std::int64_t>(f) * toneSegmentationFrameHop;
        const bool sounds =
            std::any_of(tones.begin(), tones.end(), [&](const platform::sim::SpokenTone& tone) {
                // The same half-frame rule as in frameTruth, with each tone's end worked out from
                // its start and the fixed tone length.
                const std::int64_t covered = std::min(from + toneSegmentationFrameSamples,
                                                      tone.startSample + ToneSpeaker::toneSamples) -
                                             std::max(from, tone.startSample);
                return 2 * covered >= toneSegmentationFrameSamples;
            });
        if (!sounds) continue;
        ++threeSounding;
        EXPECT_EQ(heard[f], (FrameSlots{true, false, true})) << "frame " << f;
    }
    // Makes sure that enough frames were compared, since the loop would also pass if it skipped
    // them all.
    EXPECT_GT(threeSounding, 100u);
}

TEST_F(ToneSegmentationTest, SpeechIsHeardDownToSixtyDecibelsBelowFullScale) {
    // Tones at amplitude 0.5 sound at -6 dBFS; scaled to -55 dBFS they are heard as loud, to -65
    // dBFS not at all.
    const SpokenConversation spoken = ToneConversation::speak(conversationCases()[0].turns);
    // Taken from the unscaled speech and used for both levels, since a gain changes how loud the
    // tones are but not when they sound.
    const std::vector<FrameSlots> truth = frameTruth(spoken, 0);
    for (const double dbfs : {-55.0, -65.0}) {
        SCOPED_TRACE(dbfs);
        std::vector<float> samples = spoken.samples;
        // The 6.0206 dB make up for the tones already being at half amplitude. For -55 dBFS the
        // gain is 10^(-48.9794 / 20), about 0.00356, which brings 0.5 down to about 0.00178.
        const auto gain = static_cast<float>(std::pow(10.0, (dbfs + 6.0206) / 20));
        for (float& sample : samples) sample *= gain;
        const std::vector<FrameSlots> heard = heardSlots(samples, 0);
        std::size_t agreeing = 0, anyHeard = 0;
        for (std::size_t f = 0; f < heard.size(); ++f) {
            agreeing += heard[f] == truth[f] ? 1 : 0;
            anyHeard += slotCount(heard[f]) > 0 ? 1 : 0;
        }
        // Above the limit the usual 97 percent must agree with the truth; below it a single slot
        // in a single frame is a failure.
        if (dbfs > -60)
            EXPECT_GE(static_cast<double>(agreeing), 0.97 * static_cast<double>(heard.size()));
        else
            EXPECT_EQ(anyHeard, 0u);
    }
}

TEST_F(ToneSegmentationTest, NoiseAloneHoldsNoSpeaker) {
    // A fixed seed, so that each run draws the same noise.
    std::mt19937 draws(7);
    // A deviation of 0.05 is about -26 dB against full scale, far above the -60 dBFS limit, so the
    // noise is not left out merely for being quiet.
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(static_cast<std::size_t>(toneSegmentationSamples));
    for (float& sample : samples) sample = noise(draws);
    for (const FrameSlots& slots : heardSlots(samples, 0)) EXPECT_EQ(slotCount(slots), 0u);
}

TEST_F(ToneSegmentationTest, EachFrameHoldsItsClassAtTheHighLogProbabilityAndTheOthersLow) {
    const SpokenConversation spoken = ToneConversation::speak(conversationCases()[2].turns);
    const std::shared_ptr<MultiArray> segments = rawSegments(spoken.samples);
    // An assertion that ends the test, because the flat index below is right only for this shape.
    ASSERT_EQ(segments->shape(),
              (std::vector<std::int64_t>{1, toneSegmentationFrames, toneSegmentationClasses}));
    for (std::int64_t f = 0; f < toneSegmentationFrames; ++f) {
        int high = 0;
        for (std::int64_t c = 0; c < toneSegmentationClasses; ++c) {
            // Classes of one frame lie next to each other, so frame 2, class 3 is at 2 *
            // toneSegmentationClasses + 3.
            const float value = segments->floatValue(f * toneSegmentationClasses + c);
            // Compared exactly and as floats: the model must hold these very logarithms, not
            // values near them.
            if (value == std::log(0.94f))
                ++high;
            else
                EXPECT_EQ(value, std::log(0.01f)) << "frame " << f << " class " << c;
        }
        // Exactly one class may be high, so a frame names one combination of speakers and is never
        // undecided.
        EXPECT_EQ(high, 1) << "frame " << f;
    }
}

TEST_F(ToneSegmentationTest, OpensOnlyBundlesMarkedWithItsFamily) {
    const fs::path marker = bundle() / "coremldata.bin";
    struct Case {
        std::string contents;
        std::string named;
    };
    // Each row breaks the marker earlier than the one before: a foreign family, then no family
    // line, then a first line that is not the tone models' own. The second string is the part of
    // the message that tells these apart.
    const Case cases[] = {
        {"quorvel tone model\npyannote_segmentation.mlmodelc\nfamily speaker embedding\n",
         "\"speaker embedding\" family"},
        {"quorvel tone model\npyannote_segmentation.mlmodelc\n", "names no family"},
        {"a compiled network\n", "is not a tone model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        // Replaces the marker that SetUp installed. It must succeed, or the next open would read
        // the old contents and test nothing.
        ASSERT_TRUE(platform::system::writeFileAtomically(marker, c.contents, 0600));
        try {
            Model::open(bundle());
            // Reached only if the open did not throw, which is the failure this test looks for.
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

} // namespace
