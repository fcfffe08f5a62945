// The vocabulary's metric tree over 10,000 words: one search within two edits, for queries half of
// which are tree words with one edit and half other words (time per query, with the results it
// found), and building the tree. Over English words (the application's own word list, ranks 1 to
// 10,000 for the tree and the next ones for the other queries), and over random lower-case words
// of 4 to 12 letters, whose distances spread so evenly that a search visits almost half the tree.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/BKTree.hpp"

namespace {

constexpr std::size_t wordCount = 10000;
constexpr std::size_t queryCount = 1000;

std::string randomWord(std::mt19937& random) {
    std::uniform_int_distribution<int> length(4, 12), letter('a', 'z');
    std::string word(static_cast<std::size_t>(length(random)), 'a');
    for (char& c : word) c = static_cast<char>(letter(random));
    return word;
}

// One substitution, insertion or deletion at a random place.
std::string oneEditFrom(std::string word, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 2), letter('a', 'z');
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, word.size() - 1)(random);
    switch (kind(random)) {
    case 0: word[at] = static_cast<char>(letter(random)); break;
    case 1:
        word.insert(word.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(letter(random)));
        break;
    default: word.erase(at, 1); break;
    }
    return word;
}

struct Fixture {
    std::vector<murmelix::CustomVocabularyTerm> terms;
    std::vector<std::string> queries;
};

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        std::mt19937 random(10000);
        std::vector<std::string> words;
        for (std::size_t i = 0; i < wordCount; ++i) {
            words.push_back(randomWord(random));
            f.terms.emplace_back(words.back());
        }
        std::uniform_int_distribution<std::size_t> pick(0, wordCount - 1);
        for (std::size_t i = 0; i < queryCount; ++i) {
            f.queries.push_back(i % 2 == 0 ? oneEditFrom(words[pick(random)], random) : randomWord(random));
        }
        return f;
    }();
    return made;
}

const Fixture& englishFixture() {
    static const Fixture made = [] {
        Fixture f;
        std::ifstream file(QUORVEL_RESOURCES_DIR "/words_en.json");
        const auto words = nlohmann::json::parse(file).get<std::vector<std::string>>();
        std::mt19937 random(10000);
        for (std::size_t i = 0; i < wordCount && i < words.size(); ++i) f.terms.emplace_back(words[i]);
        std::uniform_int_distribution<std::size_t> pick(0, wordCount - 1);
        for (std::size_t i = 0; i < queryCount; ++i) {
            const std::string& tree = words[pick(random)];
            f.queries.push_back(i % 2 == 0 && tree.size() > 1 ? oneEditFrom(tree, random)
                                                              : words[wordCount + i]);
        }
        return f;
    }();
    return made;
}

void searchDistance2(benchmark::State& state, const Fixture& f) {
    const murmelix::BKTree tree(f.terms);
    std::size_t next = 0, found = 0;
    for (auto _ : state) {
        const auto results = tree.search(f.queries[next], 2);
        found += results.size();
        benchmark::DoNotOptimize(results.data());
        next = next + 1 == f.queries.size() ? 0 : next + 1;
    }
    state.counters["results_per_query"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
void BM_BKTreeSearchDistance2English(benchmark::State& state) { searchDistance2(state, englishFixture()); }
BENCHMARK(BM_BKTreeSearchDistance2English);
void BM_BKTreeSearchDistance2Random(benchmark::State& state) { searchDistance2(state, fixture()); }
BENCHMARK(BM_BKTreeSearchDistance2Random);

void BM_BKTreeBuild10k(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const murmelix::BKTree tree(f.terms);
        benchmark::DoNotOptimize(tree.count());
    }
}
BENCHMARK(BM_BKTreeBuild10k)->Unit(benchmark::kMillisecond);

} // namespace
