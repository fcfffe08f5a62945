// The autoreplace lookup as the layout engine asks it at every word boundary: 500 stored triggers,
// and a stream of typed words that are mostly ordinary English and Russian words (misses) with
// triggers among them typed as stored, in capitals and on the Russian layout (target under 2 µs a
// word), with the allocations one lookup makes; and Cyrillic triggers typed in capitals, among them
// the letters that share their keys with punctuation. On the main thread, as the application runs
// it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "history/SnippetStore.hpp"

namespace quorvel {
namespace {

// Triggers of the kinds people use: a mark and a short word, plain abbreviations, Cyrillic ones.
std::vector<StringPair> fiveHundredSnippets() {
    const char* const stems[] = {"sig", "addr", "mail", "brb", "thx", "iban", "tel", "mtg", "дата", "адр"};
    const char* const marks[] = {"!", ";", "", "@", "#"};
    std::vector<StringPair> pairs;
    for (int n = 0; pairs.size() < 500; ++n) {
        const std::string trigger = std::string(marks[n % 5]) + stems[(n / 5) % 10] + std::to_string(n / 50);
        pairs.emplace_back(trigger, n % 3 == 0 ? "ok" : "С уважением, Иван Петров, отдел продаж " + trigger);
    }
    return pairs;
}

// One word in four is a trigger.
const char* const typedWords[] = {
    "the",  "snippet",     "!sig0",   "привет", "and",    "documentation", "IBAN3",  "как",   "dictated",
    "ещё",  ";фввк2",      "meeting", "word",   "завтра", "!ЫШП0",         "of",     "а",     "together",
    "thx4", "программист", "brb",     "lfnf0",  "ьыпю",   "сегодня",       "Hello,", "don't", "@TEL1",
    "3.5",  "ВСЕМ",        "is",      ";addr2", "утра",
};

void BM_ExpansionAtWordBoundary(benchmark::State& state) {
    auto& store = SnippetStore::shared();
    store.setAll(fiveHundredSnippets());
    if (store.pairs().size() != 500) return state.SkipWithError("the list was not stored");
    std::vector<std::string> words(std::begin(typedWords), std::end(typedWords));
    int hits = 0;
    for (const auto& w : words) hits += store.expansion(w).has_value();

    std::size_t next = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(store.expansion(words[next]));
        allocations += bench::allocations.load(std::memory_order_relaxed) - before;
        if (++next == words.size()) next = 0;
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["hits_of_32"] = hits;
}
BENCHMARK(BM_ExpansionAtWordBoundary)->Unit(benchmark::kNanosecond);

// Cyrillic capitals, Х Ж Э Б Ю Ё among them, as triggers and as ordinary shouted words.
const char* const capitalWords[] = {"АДР3", "ХОРОШО", "!ДАТА1", "ЖЁЛТЫЙ", "ЭТАЖ", "#АДР9", "БЮРО", "ЁЖИК"};

void BM_ExpansionOfCyrillicCapitals(benchmark::State& state) {
    auto& store = SnippetStore::shared();
    store.setAll(fiveHundredSnippets());
    if (store.pairs().size() != 500) return state.SkipWithError("the list was not stored");
    std::vector<std::string> words(std::begin(capitalWords), std::end(capitalWords));
    int hits = 0;
    for (const auto& w : words) hits += store.expansion(w).has_value();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.expansion(words[next]));
        if (++next == words.size()) next = 0;
    }
    state.counters["hits_of_8"] = hits;
}
BENCHMARK(BM_ExpansionOfCyrillicCapitals)->Unit(benchmark::kNanosecond);

} // namespace
} // namespace quorvel
