// Degraded tone speech through the tone Parakeet set end to end: a misread character is heard as
// the louder tone alone, and a weakened one still heard under noise.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "Murmelix/AsrManager.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/ToneRecogniserFixture.hpp"

namespace tone_degradation_transcription_test {

using platform::sim::ToneDegradations;

// Speaks one fixed phrase with a single character degraded in different ways and checks what the
// recogniser makes of it. Each case pairs the degradations handed to the speaker with the text
// expected back, and the token timings are counted against the spoken tones, so a correct text
// with an extra token still fails.
struct DegradedCase {
    const char* name;
    ToneDegradations degradations;
    const char* heard;
};

class ToneDegradationTranscription : public quorvel::test::ToneRecogniserTest,
                                     public ::testing::WithParamInterface<DegradedCase> {
  protected:
    void configure(murmelix::ASRConfig& config) override { config.melChunkContext = false; }
};

TEST_P(ToneDegradationTranscription, HearsTheLouderToneOfEachCharacter) {
    const auto spoken = platform::sim::ToneSpeaker().speak("deploy kubernetes now", GetParam().degradations);
    murmelix::TdtDecoderState state(recogniser().decoderLayerCount());
    const murmelix::ASRResult result = recogniser().transcribe(std::span<const float>(spoken.samples), state);
    EXPECT_EQ(result.text, GetParam().heard);
    // One token per tone: the misread character is one letter, not two.
    ASSERT_TRUE(result.tokenTimings);
    // The assertion above ends the test when there are no timings, since this line dereferences
    // them.
    EXPECT_EQ(result.tokenTimings->size(), spoken.tones.size());
}

ToneDegradations degraded(bool misread, double weakenDb, bool noise) {
    ToneDegradations d;
    // Position 10 counts the characters of the phrase with its space: "deploy " fills 0 to 6, then
    // k 7, u 8, b 9, e 10. Heard as 'a', that e gives "kubarnetes".
    if (misread) d.misread.push_back({10, 'a'});
    // Zero means not weakened, so no entry is added.
    if (weakenDb > 0) d.weakened.push_back({10, weakenDb});
    if (noise) d.noiseSnrDb = 20;
    return d;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneDegradationTranscription,
                         ::testing::Values(DegradedCase{"misread", degraded(true, 0, false),
                                                        "deploy kubarnetes now"},
                                           DegradedCase{"misread weakened 12 dB under 20 dB noise",
                                                        degraded(true, 12, true), "deploy kubarnetes now"},
                                           DegradedCase{"weakened 12 dB under 20 dB noise",
                                                        degraded(false, 12, true), "deploy kubernetes now"}),
                         quorvel::test::NamedCase());

} // namespace tone_degradation_transcription_test
