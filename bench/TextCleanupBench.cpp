// The clean-up of one dictated text of about 1,000 characters of Russian: lower-case sentence starts,
// and the ghost filter with a stock phrase at each end (the usual case: nothing else to remove).

#include <string>

#include <benchmark/benchmark.h>

#include "dictation/VoiceOutputCase.hpp"
#include "dictation/WhisperGhosts.hpp"
#include "platform/text/Text.hpp"

namespace {

// Sentences with names, acronyms, abbreviations and mid-sentence capitals: 1,000 characters in all.
std::string russianText(bool withGhosts) {
    namespace text = platform::text;
    const std::string sentences =
        "Вчера Маша встретила Артёма у метро. Мы пошли в кафе на ул. Ленина, т.е. недалеко от дома. "
        "Там было много людей, и США обсуждали все. Потом Москва показалась нам другой! "
        "Сергей сказал, что завтра будет дождь… Ну что ж, подождём — время ещё есть. ";
    const std::string head = withGhosts ? "Субтитры сделал DimaTorzok\n" : "";
    const std::string tail = withGhosts ? "\nСпасибо за просмотр!" : "";
    std::string body;
    while (text::characterCount(body) < 1000) body += sentences;
    body = text::prefixCharacters(body, 1000 - text::characterCount(head) - text::characterCount(tail));
    return head + body + tail;
}

void BM_LowercasedSentenceStarts(benchmark::State& state) {
    const std::string text = russianText(false);
    benchmark::DoNotOptimize(quorvel::VoiceOutputCase::lowercasedSentenceStarts("Первый вызов."));
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::VoiceOutputCase::lowercasedSentenceStarts(text));
    state.counters["chars"] = static_cast<double>(platform::text::characterCount(text));
}
BENCHMARK(BM_LowercasedSentenceStarts)->Unit(benchmark::kMicrosecond);

void BM_WhisperGhostsClean(benchmark::State& state) {
    const std::string text = russianText(state.range(0) != 0);
    benchmark::DoNotOptimize(quorvel::WhisperGhosts::clean("Первый вызов."));
    std::string cleaned;
    for (auto _ : state) {
        cleaned = quorvel::WhisperGhosts::clean(text);
        benchmark::DoNotOptimize(cleaned.data());
    }
    state.counters["chars"] = static_cast<double>(platform::text::characterCount(text));
    state.counters["chars_removed"] =
        static_cast<double>(platform::text::characterCount(text) - platform::text::characterCount(cleaned));
}
BENCHMARK(BM_WhisperGhostsClean)->ArgName("ghosts")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
