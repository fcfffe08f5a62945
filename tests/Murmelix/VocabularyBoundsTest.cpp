// Boosting's cost is bounded by its input: a term longer than the frames is refused before any
// table of its length is made, and a rescoring's cost grows with the vocabulary, not with its
// square. Over CTC log-probabilities written by hand for the tone vocabulary ("▁" 0, "a" to "z" 1
// to 26, blank 31).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Murmelix/CtcDPAlgorithm.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "support/MlFixture.hpp"

namespace murmelix::vocabulary_bounds_test {
namespace {

constexpr std::int64_t classes = 32;
constexpr std::int64_t blank = 31;
constexpr double frameSeconds = 0.08;

const std::shared_ptr<const CtcTokenizer>& toneTokenizer() {
    static const std::shared_ptr<const CtcTokenizer> tokenizer = [] {
        quorvel::test::TemporaryFolder folder;
        return std::shared_ptr<const CtcTokenizer>(
            CtcTokenizer::load(platform::sim::installToneCtcModels(folder.path()).front()));
    }();
    return tokenizer;
}

std::int64_t pieceOf(char letter) { return letter == ' ' ? 0 : 1 + (letter - 'a'); }

// One spoken word as the head hears it: its start, then each letter on two frames after a blank,
// three blanks around it; "E" is an "a" heard with an "e" 1.7 below it. The word's time span.
struct Heard {
    CtcLogProbMatrix logProbs;
    double start = 0;
    double end = 0;
};

Heard heard(const std::string& word) {
    Heard out;
    const auto frame = [&](std::int64_t piece, float logProb, std::int64_t second = -1) {
        std::vector<float> row(classes, -30.0f);
        if (piece < 0) {
            row[blank] = -0.01f;
        } else {
            row[blank] = -5.0f;
            row[static_cast<std::size_t>(piece)] = logProb;
            if (second >= 0) row[static_cast<std::size_t>(second)] = logProb - 1.7f;
        }
        out.logProbs.push_back(std::move(row));
    };
    const auto letter = [&](char c) {
        if (c == 'E') return frame(pieceOf('a'), -0.15f, pieceOf('e'));
        frame(pieceOf(c), -0.01f);
    };
    for (int k = 0; k < 3; ++k) frame(-1, 0);
    out.start = static_cast<double>(out.logProbs.size()) * frameSeconds;
    frame(0, -0.01f);
    frame(0, -0.01f);
    for (const char c : word) {
        frame(-1, 0);
        letter(c);
        letter(c);
    }
    out.end = static_cast<double>(out.logProbs.size()) * frameSeconds;
    for (int k = 0; k < 3; ++k) frame(-1, 0);
    return out;
}

std::vector<TokenTiming> timingsOf(const std::string& word, const Heard& h) {
    return {TokenTiming{"\u2581" + word, 0, h.start, h.end, 1.0f}};
}

CustomVocabularyTerm termOf(const std::string& text) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt,
                                toneTokenizer()->encode(text));
}

VocabularyRescorer rescorerOver(std::vector<CustomVocabularyTerm> terms) {
    return VocabularyRescorer(std::make_shared<const CtcKeywordSpotter>(CtcModels{}, blank),
                              CustomVocabularyContext(std::move(terms)), toneTokenizer());
}

TEST(VocabularyBoundsTest, AKeywordLongerThanTheFramesMakesNoTable) {
    const Heard h = heard("kafka");
    const std::vector<std::int64_t> keyword(h.logProbs.size() + 1, pieceOf('a'));
    CtcDPAlgorithm::Workspace workspace;
    EXPECT_TRUE(
        CtcDPAlgorithm::ctcWordSpotMultiple(h.logProbs, keyword, -1e30f, true, blank, workspace).empty());
    EXPECT_EQ(workspace.tables.dp.capacity(), 0u);
    EXPECT_EQ(workspace.tables.backtrack.capacity(), 0u);
    EXPECT_EQ(workspace.stateScore.capacity(), 0u);
    // One frame shorter, it is searched as ever.
    const std::vector<std::int64_t> fits(h.logProbs.size(), pieceOf('a'));
    CtcDPAlgorithm::ctcWordSpotMultiple(h.logProbs, fits, -1e30f, true, blank, workspace);
    EXPECT_GE(workspace.tables.dp.size(), (h.logProbs.size() + 1) * (fits.size() + 1));
}

// A one-term vocabulary of 4,000,001 characters ("abab…", as a 4 MB file allows) through the
// spotter and the rescorer: refused at once, in a child whose own peak memory is read.
TEST(VocabularyBoundsTest, AFourMegabyteTermIsRefusedWithoutItsTables) {
    std::string text(4'000'001, 'a');
    std::vector<std::int64_t> ids(text.size(), pieceOf('a'));
    for (std::size_t k = 1; k < text.size(); k += 2) {
        text[k] = 'b';
        ids[k] = pieceOf('b');
    }
    std::vector<CustomVocabularyTerm> terms;
    terms.emplace_back(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
    const auto rescorer = rescorerOver(terms);
    const CustomVocabularyContext vocabulary(std::move(terms));
    const Heard h = heard("abab");
    const auto timings = timingsOf("abab", h);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto found =
            rescorer.spotter()->spotKeywordsFromLogProbs(h.logProbs, frameSeconds, vocabulary, -1e30f);
        const auto output =
            rescorer.ctcTokenRescore("abab", timings, h.logProbs, frameSeconds, 4.5f, 0.5, 0.5f);
        ::getrusage(RUSAGE_SELF, &after);
        const long grownKB = after.ru_maxrss - before.ru_maxrss;
        const std::string line =
            std::to_string(grownKB) + " " + std::to_string(found.detections.size()) + " " + output.text;
        [[maybe_unused]] const auto written = ::write(report[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long grownKB = -1;
    std::size_t detections = 99;
    char kept[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld %zu %63s", &grownKB, &detections, kept), 3) << line;
    EXPECT_LT(grownKB, 100 * 1024) << "the child's peak grew by " << grownKB << " KB";
    EXPECT_EQ(detections, 0u);
    EXPECT_STREQ(kept, "abab");
}

// 400,000 terms of one shape, as a 3.4 MB vocabulary allows, the term heard among them: each term's
// forms are found without a walk of the vocabulary, so one window's rescoring stays well inside a
// test's time (a walk per term took minutes).
TEST(VocabularyBoundsTest, ManyTermsAreRescoredWithoutAWalkPerTerm) {
    for (const std::size_t size : {100'000, 400'000}) {
        SCOPED_TRACE(size);
        std::vector<CustomVocabularyTerm> terms;
        terms.reserve(size);
        const std::vector<std::int64_t> filler = toneTokenizer()->encode("termxxxxxx");
        for (std::size_t k = 0; terms.size() + 1 < size; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "term%06zu", k);
            terms.emplace_back(name, std::nullopt, std::nullopt, std::nullopt, filler);
        }
        terms.push_back(termOf("Kubernetes"));
        const auto rescorer = rescorerOver(std::move(terms));
        const Heard misheard = heard("kubErnetes");
        EXPECT_EQ(rescorer
                      .ctcTokenRescore("kubarnetes", timingsOf("kubarnetes", misheard), misheard.logProbs,
                                       frameSeconds, 4.5f, 0.5, 0.6f)
                      .text,
                  "Kubernetes");
        const Heard clean = heard("kafka");
        EXPECT_EQ(rescorer
                      .ctcTokenRescore("kafka", timingsOf("kafka", clean), clean.logProbs, frameSeconds, 4.5f,
                                       0.5, 0.6f)
                      .text,
                  "kafka");
    }
}

} // namespace
} // namespace murmelix::vocabulary_bounds_test
