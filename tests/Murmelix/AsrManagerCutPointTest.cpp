// Where a take's chunks and its end fall must not change its words. The tone set through the
// recogniser with the application's configuration (no mel context, chunks at quiet points): audio
// moved frame by frame under the chunk boundaries gives back the spoken text, and a take released
// at any moment gives a prefix of it that ends at a letter it heard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"
#include "support/ToneRecogniserFixture.hpp"

namespace murmelix::take_cut_point_test {
namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

class TakeCutPointTest : public quorvel::test::ToneRecogniserTest {
  protected:
    void configure(ASRConfig& config) override { config = quorvel::test::longAudioConfig(1); }

    std::string transcribe(std::span<const float> samples) {
        TdtDecoderState state(recogniser().decoderLayerCount());
        return recogniser().transcribe(samples, state).text;
    }
};

// Takes of 26 to 31 s: the first boundary has a wide overlap, the second a narrow one among words
// with doubled letters. A frame more of silence in front moves the audio one frame further under
// every chunk start and end, over two seconds of words.
// Built piece by piece: GCC 12 takes `"\"" + text` for an overlapping copy at -O3.
std::string cutTrace(const std::string& text, const char* where, std::int64_t at, const char* unit) {
    std::string trace = "\"";
    trace += text.substr(0, 24);
    trace += "…\"";
    trace += where;
    trace += std::to_string(at);
    trace += unit;
    return trace;
}

TEST_F(TakeCutPointTest, TheTextIsTheSpokenOneWhereverTheChunksStart) {
    const std::vector<std::string> texts = {
        "in has an an we let so in not her yellow put she so dog and her she do too who letter has the "
        "quick brown bookkeeper banana moon sun tree",
        "a bee sees the green tree. all off, add odd eggs to it, too. we keep a little coffee and "
        "a balloon by the committee room. is it so? see the moon.",
        "up to me, an egg is an egg. look at all the little apples in the street, bees buzz off. "
        "a happy bookkeeper goes to the mississippi. it is too cool."};
    for (const std::string& text : texts) {
        const std::vector<float> spoken = platform::sim::ToneSpeaker().speak(text).samples;
        ASSERT_GT(spoken.size(), 26u * 16000u) << text;
        ASSERT_LT(spoken.size(), 31u * 16000u) << text;
        for (std::int64_t shift = 0; shift <= 26; ++shift) {
            SCOPED_TRACE(cutTrace(text, " after ", shift, " frames"));
            std::vector<float> samples(static_cast<std::size_t>(shift * frameSamples), 0.0f);
            samples.insert(samples.end(), spoken.begin(), spoken.end());
            EXPECT_EQ(transcribe(samples), text);
        }
    }
}

// The letters of a text, without the word breaks, and where each letter's tone starts.
struct Letters {
    std::string letters;
    std::vector<std::int64_t> starts;
};

Letters lettersOf(const platform::sim::SpokenText& spoken) {
    Letters found;
    for (const platform::sim::SpokenTone& tone : spoken.tones) {
        if (tone.piece == "\u2581") continue;
        found.letters += tone.piece;
        found.starts.push_back(tone.startSample);
    }
    return found;
}

std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Released every 10 ms over two seconds: within a tone, between tones and between words, in one
// window and past it, where the last chunk ends the take.
TEST_F(TakeCutPointTest, AReleaseAnywhereGivesAPrefixEndingAtALetterItHeard) {
    struct Take {
        std::string text;
        double from; // seconds
    };
    const std::vector<Take> takes = {
        {"hello world", 0.6},
        {"hi there friend", 1.5},
        {"all off, see a bee. keep the coffee green and add a little apple to the committee, too.", 14.0}};
    for (const Take& take : takes) {
        const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak(take.text);
        const Letters letters = lettersOf(spoken);
        for (int step = 0; step <= 200; ++step) {
            const auto cut = static_cast<std::int64_t>((take.from + step * 0.01) * 16000);
            ASSERT_LE(cut, static_cast<std::int64_t>(spoken.samples.size())) << take.text;
            SCOPED_TRACE(cutTrace(take.text, " released at ", cut, " samples"));
            const std::string text =
                transcribe(std::span<const float>(spoken.samples).first(static_cast<std::size_t>(cut)));
            const std::string trimmed = text.substr(0, text.find_last_not_of(' ') + 1);
            EXPECT_EQ(take.text.substr(0, trimmed.size()), trimmed) << "is not a prefix";
            const std::size_t heard = withoutSpaces(trimmed).size();
            // Its last letter had started, and every tone that had ended is in it.
            if (heard > 0) {
                EXPECT_LT(letters.starts[heard - 1], cut);
            }
            const std::size_t ended = static_cast<std::size_t>(
                std::count_if(letters.starts.begin(), letters.starts.end(), [&](std::int64_t start) {
                    return start + platform::sim::ToneSpeaker::toneSamples <= cut;
                }));
            EXPECT_GE(heard, ended);
        }
    }
}

} // namespace
} // namespace murmelix::take_cut_point_test
