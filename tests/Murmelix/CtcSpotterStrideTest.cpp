// The CTC spotter's chunks of long audio lie on the encoder's frame grid: ten minutes of tone speech
// with doubled letters sounding inside every chunk overlap decode exactly, greedy and by beam, and
// three terms said across the first overlap are spotted wherever they fall.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Murmelix/CtcDecoders.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::spotter_stride_test {
namespace {

using platform::sim::ToneSpeaker;

// Where the spotter's chunks overlap: chunk k ≥ 1 starts k strides in, its predecessor ends 15 s
// after its own start.
constexpr std::int64_t chunkStride = 207360;
constexpr std::int64_t chunkSamples = 240000;

std::int64_t wordSamples(const std::string& word) {
    return static_cast<std::int64_t>(word.size() + 1) *
               (ToneSpeaker::toneSamples + ToneSpeaker::toneGapSamples) -
           ToneSpeaker::toneGapSamples;
}

// About `seconds` of words from a seed: words with doubled letters wherever a word would sound
// within a second of a chunk overlap, other words elsewhere.
std::string doubledAcrossOverlaps(std::uint64_t seed, double seconds) {
    static const std::vector<std::string> plain = {
        "the",   "of",    "to",    "in",   "it",    "we",    "go",   "so",    "on",    "by",
        "river", "stone", "quiet", "dawn", "north", "table", "word", "light", "under", "paper"};
    static const std::vector<std::string> doubled = {
        "bookkeeper", "committee",  "balloon", "coffee", "succeed", "address",    "pepper", "apple",
        "progress",   "difference", "current", "really", "letter",  "mattermost", "little", "street"};
    const auto budget = static_cast<std::int64_t>(seconds * 16000);
    std::int64_t at = ToneSpeaker::edgeSamples;
    std::string text;
    std::uint64_t state = seed;
    for (;;) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::int64_t start = at + (text.empty() ? 0 : ToneSpeaker::wordGapSamples);
        // The overlap nearest this word: does the word come within a second of it?
        const std::int64_t k = std::max<std::int64_t>(1, (start + 16000) / chunkStride);
        const std::int64_t overlapStart = k * chunkStride;
        const std::int64_t overlapEnd = (k - 1) * chunkStride + chunkSamples;
        const std::vector<std::string>& words =
            start < overlapEnd + 16000 && start + 3 * 16000 > overlapStart - 16000 ? doubled : plain;
        const std::string& word = words[(state >> 33) % words.size()];
        const std::int64_t end = start + wordSamples(word);
        if (end + ToneSpeaker::edgeSamples > budget) return text;
        if (!text.empty()) text += ' ';
        text += word;
        at = end;
    }
}

class SpotterStrideTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        folders_ = platform::sim::installToneCtcModels(store_.path());
        models_ = CtcModels::load(folders_.front(), CtcModelVariant::ctc110m);
        tokenizer_ = CtcTokenizer::load(folders_.front());
    }
    void TearDown() override {
        models_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    std::int64_t blank() const { return static_cast<std::int64_t>(models_->vocabulary.size()); }
    CtcKeywordSpotter spotter() const { return CtcKeywordSpotter(*models_, blank()); }

    quorvel::test::TemporaryFolder store_;
    std::vector<std::filesystem::path> folders_;
    std::optional<CtcModels> models_;
    std::shared_ptr<CtcTokenizer> tokenizer_;

  private:
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
};

TEST_F(SpotterStrideTest, TenMinutesWithDoubledLettersInEveryOverlapDecodeExactly) {
    const std::string text = doubledAcrossOverlaps(111, 600);
    const std::vector<float> samples = ToneSpeaker().speak(text).samples;
    ASSERT_GT(samples.size(), 590u * 16000u);
    const CtcLogProbMatrix logProbs =
        spotter().spotKeywordsWithLogProbs(samples, CustomVocabularyContext(), std::nullopt).logProbs;
    EXPECT_EQ(ctcGreedyDecode(logProbs, models_->vocabulary, blank()), text);
    EXPECT_EQ(ctcBeamSearch(logProbs, models_->vocabulary, nullptr, 8, 0.5f, 0, blank(), 8), text);
}

// "terraform mattermost zookeeper" (5.3 s) moved across the first overlap in 40 steps of 0.18 s,
// an odd number of samples each, so that it also falls at many phases of an encoder frame.
TEST_F(SpotterStrideTest, ThreeTermsAcrossTheFirstOverlapAreSpottedWhereverTheyFall) {
    const std::string phrase = "terraform mattermost zookeeper";
    const std::vector<std::string> terms = {"terraform", "mattermost", "zookeeper"};
    std::vector<CustomVocabularyTerm> vocabularyTerms;
    for (const std::string& term : terms) vocabularyTerms.emplace_back(term);
    const CustomVocabularyContext vocabulary =
        CustomVocabularyContext(std::move(vocabularyTerms)).withCtcTokens(*tokenizer_);
    const std::vector<float> spoken = ToneSpeaker().speak(phrase).samples;
    const CtcKeywordSpotter spotter = this->spotter();
    for (std::int64_t placement = 0; placement < 40; ++placement) {
        // From the phrase ending just after the overlap starts to it starting just before its end.
        const std::int64_t lead = 120000 + placement * 2881;
        SCOPED_TRACE("phrase from sample " + std::to_string(lead));
        std::vector<float> samples(static_cast<std::size_t>(lead), 0.0f);
        samples.insert(samples.end(), spoken.begin(), spoken.end());
        samples.resize(25 * 16000, 0.0f);
        const auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary, std::nullopt);
        std::set<std::string> found;
        for (const auto& detection : result.detections) found.insert(detection.term.text());
        EXPECT_EQ(found, std::set<std::string>(terms.begin(), terms.end()));
        EXPECT_EQ(ctcGreedyDecode(result.logProbs, models_->vocabulary, blank()), phrase);
    }
}

} // namespace
} // namespace murmelix::spotter_stride_test
