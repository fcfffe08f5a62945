// Vocabulary boosting harms no word heard right: tone speech streamed through the sliding-window
// recogniser with a vocabulary, as `murmelix-transcribe --vocabulary` runs it. A term said right
// keeps the words after it, a term one letter away from a word heard right leaves that word, a
// vocabulary of terms not said changes nothing, and every misheard term of the degradation table
// is still restored. The models are loaded once per test and every sentence goes through them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::boosting_harm_test {
namespace {

using platform::sim::ToneDegradations;

constexpr std::size_t pieceSamples = 2560; // 160 ms

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string capitalised(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The layout switcher's English words of three letters or more, letters only, in rank order.
const std::vector<std::string>& englishWords() {
    static const std::vector<std::string> words = [] {
        std::ifstream file(std::filesystem::path(QUORVEL_RESOURCE_DIR) / "words_en.json");
        std::vector<std::string> kept;
        for (const auto& word : nlohmann::json::parse(file).get<std::vector<std::string>>())
            if (word.size() >= 3 &&
                std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                kept.push_back(word);
        return kept;
    }();
    return words;
}

// Words of four letters or more from far down the list, none of them in `avoid`.
std::vector<std::string> unrelatedTerms(std::size_t count, const std::set<std::string>& avoid) {
    std::vector<std::string> out;
    const auto& words = englishWords();
    for (std::size_t i = words.size() / 2; i < words.size() && out.size() < count; ++i)
        if (words[i].size() >= 4 && !avoid.contains(words[i])) out.push_back(capitalised(words[i]));
    return out;
}

// A sentence of 3 to 7 common words, of at most 45 letters: spoken, under 10 s, inside one of the
// recogniser's windows (a word cut between two windows is another matter).
std::vector<std::string> sentence(std::mt19937& random) {
    const auto& words = englishWords();
    std::uniform_int_distribution<std::size_t> length(3, 7),
        pick(0, std::min<std::size_t>(words.size(), 2000) - 1);
    for (;;) {
        std::vector<std::string> out(length(random));
        std::size_t letters = 0;
        for (auto& word : out) letters += (word = words[pick(random)]).size();
        if (letters <= 45) return out;
    }
}

std::set<std::string> wordSet(const std::vector<std::string>& words) { return {words.begin(), words.end()}; }

class BoostingHarm : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration.emplace();
        ctcRegistration.emplace();
        models.emplace(AsrModels::load(platform::sim::installToneModels(store.path())));
        ctcFolders = platform::sim::installToneCtcModels(
            CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).parent_path());
        ctcModels.emplace(CtcModels::load(ctcFolders.front(), CtcModelVariant::ctc110m));
        tokenizer = CtcTokenizer::load(ctcFolders.front());
    }
    void TearDown() override {
        ctcModels.reset();
        models.reset();
        std::error_code ignored;
        for (const auto& ctcFolder : ctcFolders) std::filesystem::remove_all(ctcFolder, ignored);
        ctcRegistration.reset();
        registration.reset();
        PlatformTest::TearDown();
    }

    // The text the recogniser streams for the spoken text with the vocabulary.
    std::string streamed(const std::string& text, const std::vector<std::string>& terms,
                         const ToneDegradations& degradations = {}) {
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::streaming();
        config.minContextForConfirmation = 0;
        SlidingWindowAsrManager manager(config);
        manager.loadModels(*models);
        std::vector<CustomVocabularyTerm> vocabulary;
        for (const auto& term : terms) vocabulary.emplace_back(term);
        manager.configureVocabularyBoosting(
            CustomVocabularyContext(std::move(vocabulary)).withCtcTokens(*tokenizer), *ctcModels);
        manager.startStreaming();
        const auto spoken = platform::sim::ToneSpeaker().speak(text, degradations);
        const std::span<const float> all(spoken.samples);
        for (std::size_t at = 0; at < all.size(); at += pieceSamples)
            manager.streamAudio(platform::audio::PCMBuffer::makeMonoFloat(
                16000, all.subspan(at, std::min(pieceSamples, all.size() - at))));
        platform::dispatch::Scheduler::runUntilIdle();
        std::string heard = manager.finish();
        manager.cleanup();
        return heard;
    }

    quorvel::test::TemporaryFolder store;
    std::vector<std::filesystem::path> ctcFolders;
    std::optional<platform::sim::ToneModelRegistration> registration;
    std::optional<platform::sim::ToneCtcModelRegistration> ctcRegistration;
    std::optional<AsrModels> models;
    std::optional<CtcModels> ctcModels;
    std::shared_ptr<CtcTokenizer> tokenizer;
};

// The spotter once folded the term's later, weaker peak into its detection and the rescue took
// every word under it; it also took a span holding the term itself.
TEST_F(BoostingHarm, ATermSaidRightKeepsTheWordsAfterIt) {
    struct Row {
        const char* text;
        const char* term;
    };
    for (const Row row : {Row{"kafka matter get", "Kafka"}, Row{"presto it works", "Presto"},
                          Row{"the rancher rode home", "Rancher"}, Row{"a kamikaze pilot", "Akamai"}}) {
        for (const std::size_t size : {1, 5, 10}) {
            SCOPED_TRACE(std::string(row.text) + " with " + std::to_string(size) + " terms");
            std::vector<std::string> terms{row.term};
            const auto others =
                unrelatedTerms(size - 1, wordSet({"kafka", "matter", "get", "presto", "it", "works", "the",
                                                  "rancher", "rode", "home", "a", "kamikaze", "pilot"}));
            terms.insert(terms.end(), others.begin(), others.end());
            EXPECT_EQ(streamed(row.text, terms), row.text);
        }
    }
}

TEST_F(BoostingHarm, SeededSentencesKeepATermSaidRight) {
    std::mt19937 random(111);
    for (const std::size_t size : {5, 10}) {
        for (int n = 0; n < 80; ++n) {
            const auto words = sentence(random);
            std::vector<std::size_t> eligible;
            for (std::size_t k = 0; k < words.size(); ++k)
                if (words[k].size() >= 4) eligible.push_back(k);
            if (eligible.empty()) {
                --n;
                continue;
            }
            const std::string said = words[eligible[random() % eligible.size()]];
            std::vector<std::string> terms{capitalised(said)};
            const auto others = unrelatedTerms(size - 1, wordSet(words));
            terms.insert(terms.end(), others.begin(), others.end());
            const std::string text = joined(words);
            SCOPED_TRACE(text + " with " + said + " among " + std::to_string(size));
            // The term heard right keeps the case it was heard in.
            EXPECT_EQ(streamed(text, terms), text);
        }
    }
}

// A term made from a word heard right by changing letters: the audio says the word, firmly.
TEST_F(BoostingHarm, ATermOneLetterAwayLeavesTheWordHeardRight) {
    struct Row {
        const char* text;
        const char* term;
    };
    for (const Row row : {Row{"the motion was passed today", "Notion"}, Row{"sigma is the sum", "Figma"},
                          Row{"open the locker now", "Docker"}, Row{"please reduce the noise", "Redux"},
                          Row{"the author wrote", "Auth"}, Row{"the destruction was total", "Deytruction"}}) {
        SCOPED_TRACE(row.term);
        EXPECT_EQ(streamed(row.text, {row.term}), row.text);
    }

    std::mt19937 random(1110);
    for (const int changed : {1, 2}) {
        for (int n = 0; n < 40; ++n) {
            const auto words = sentence(random);
            std::vector<std::size_t> eligible;
            for (std::size_t k = 0; k < words.size(); ++k)
                if (words[k].size() >= 4) eligible.push_back(k);
            if (eligible.empty()) {
                --n;
                continue;
            }
            std::string term = words[eligible[random() % eligible.size()]];
            std::set<std::size_t> places;
            while (static_cast<int>(places.size()) < changed) places.insert(random() % term.size());
            for (const std::size_t at : places)
                term[at] = static_cast<char>('a' + (term[at] - 'a' + 1 + random() % 25) % 26);
            if (wordSet(words).contains(term)) {
                --n;
                continue;
            }
            const std::string text = joined(words);
            SCOPED_TRACE(text + " with " + term);
            EXPECT_EQ(streamed(text, {capitalised(term)}), text);
        }
    }
}

TEST_F(BoostingHarm, SentencesWithoutATermAreUnchanged) {
    const std::vector<std::string> terms{"Kubernetes", "Terraform", "Kafka",  "Docker",  "Figma",
                                         "Notion",     "Redux",     "Presto", "Rancher", "Akamai"};
    std::set<std::string> lowerTerms;
    for (const auto& term : terms) lowerTerms.insert(lowered(term));
    std::mt19937 random(4000);
    for (int n = 0; n < 400; ++n) {
        const auto words = sentence(random);
        if (std::any_of(words.begin(), words.end(),
                        [&](const std::string& w) { return lowerTerms.contains(w); })) {
            --n;
            continue;
        }
        const std::string text = joined(words);
        SCOPED_TRACE(text);
        EXPECT_EQ(streamed(text, terms), text);
    }
}

// Each row once restored the term: it still must.
TEST_F(BoostingHarm, EveryRowOfTheDegradationTableIsStillRestored) {
    struct Row {
        const char* name;
        ToneDegradations degradations;
    };
    const auto make = [](std::vector<platform::sim::ToneMisreading> misread,
                         std::vector<platform::sim::ToneWeakening> weakened, std::optional<double> noise) {
        ToneDegradations d;
        d.misread = std::move(misread);
        d.weakened = std::move(weakened);
        d.noiseSnrDb = noise;
        return d;
    };
    // "deploy kubernetes now": character 10 is the "e" after "kub", 12 the "n".
    const std::vector<Row> rows{
        {"misread", make({{10, 'a'}}, {}, {})},
        {"misread, noise 10 dB", make({{10, 'a'}}, {}, 10)},
        {"misread, noise 20 dB", make({{10, 'a'}}, {}, 20)},
        {"misread, noise 30 dB", make({{10, 'a'}}, {}, 30)},
        {"weakened 10 dB, noise 20 dB", make({}, {{10, 10}}, 20)},
        {"weakened 20 dB, noise 10 dB", make({}, {{10, 20}}, 10)},
        {"weakened 20 dB, noise 20 dB", make({}, {{10, 20}}, 20)},
        {"misread, weakened 12 dB, noise 20 dB", make({{10, 'a'}}, {{10, 12}}, 20)},
        {"misread, weakened 6 dB, noise 10 dB", make({{10, 'a'}}, {{10, 6}}, 10)},
        {"two misreads", make({{10, 'a'}, {12, 'o'}}, {}, {})},
        {"weakened 40 dB", make({}, {{10, 40}}, {})},
        {"absent, noise 5 dB", make({}, {{10, 60}}, 5)},
        {"absent, noise 10 dB", make({}, {{10, 60}}, 10)},
        {"absent, noise 20 dB", make({}, {{10, 60}}, 20)},
        {"absent, noise 30 dB", make({}, {{10, 60}}, 30)},
        {"two misreads, noise 10 dB", make({{10, 'a'}, {12, 'o'}}, {}, 10)},
        {"two misreads, noise 20 dB", make({{10, 'a'}, {12, 'o'}}, {}, 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Heard right (in lower case) or restored (with the term's capital).
        EXPECT_EQ(lowered(streamed("deploy kubernetes now", {"Kubernetes"}, row.degradations)),
                  "deploy kubernetes now");
    }
}

} // namespace
} // namespace murmelix::boosting_harm_test
