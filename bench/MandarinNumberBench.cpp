// The Mandarin number reading of a 2,000-character text that holds 100 numbers, of every rule's kind
// in turn (dates in three forms, year-month, years, clock times with and without seconds, four
// currencies, percentages, fractions, decimals and integers), between runs of Chinese text.

#include <array>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "Murmelix/MandarinNumberNormalizer.hpp"
#include "platform/text/Text.hpp"

namespace {

constexpr std::size_t textCharacters = 2000;
constexpr std::size_t numberCount = 100;

// One number of each rule's kind, in the rules' order.
constexpr std::array<std::string_view, 14> numbers{
    "2024年3月5日", "2024年12月", "2024-03-05", "1999年", "12:30:45", "9:05", "¥100",
    "$3.50",        "€20",        "£7",         "12.5%",  "3/4",      "3.14", "12345",
};
constexpr std::string_view filler = "，我们今天在城里看到了很多人";

std::string numberText() {
    std::string text;
    for (std::size_t i = 0; i < numberCount; ++i) {
        text += numbers[i % numbers.size()];
        text += filler;
    }
    // Filler characters take the text to its length: cut at a character, or pad with more.
    while (platform::text::characterCount(text) < textCharacters) text += "的";
    return platform::text::prefixCharacters(text, textCharacters);
}

void BM_MandarinNumberNormalize(benchmark::State& state) {
    const std::string text = numberText();
    std::string read = murmelix::MandarinNumberNormalizer::normalize(text); // the rules compiled
    for (auto _ : state) {
        read = murmelix::MandarinNumberNormalizer::normalize(text);
        benchmark::DoNotOptimize(read.data());
    }
    state.counters["characters"] = static_cast<double>(platform::text::characterCount(text));
    state.counters["outputCharacters"] = static_cast<double>(platform::text::characterCount(read));
}
BENCHMARK(BM_MandarinNumberNormalize)->Unit(benchmark::kMicrosecond);

} // namespace
