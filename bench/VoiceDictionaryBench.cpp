// The dictation dictionary: one pass of apply() over a dictated text of 1,000 characters with the
// presets and the language guard ready, and the index built afresh after a change of the list.

#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "dictation/VoiceDictionary.hpp"
#include "platform/text/Text.hpp"

namespace {

using namespace quorvel;

// Times the shared dictionary on Russian dictation in which spoken brand names are mixed with
// ordinary words, so that a pass meets text to replace and text to leave alone. The sentences are
// repeated into one text, whose words also feed the language guard. The guard and the pairs must
// both be set before apply is timed. Each benchmark loads the seed pairs itself, so neither
// depends on the other having run.
const char* const sentences[] = {
    "Вчера я попросил клод код переписать модуль, и он справился за пару минут.",
    "Потом мы обсуждали, стоит ли платить в юс ди ти или проще оставить рубли.",
    "Коллега включил впн, открыл чат джпт и сравнил ответы двух моделей между собой.",
    "Результат получился неожиданно хорошим, хотя тесты пришлось поправить вручную.",
    "Вечером сделали короткое видео в хигс филд и отправили его заказчику на проверку.",
    "Завтра продолжим работу над интерфейсом, если никто не заболеет и не уедет.",
};

std::string dictatedText() {
    std::string text;
    // Counts characters, not bytes, since a Cyrillic letter takes two bytes in UTF-8. The loop may
    // overshoot, and the cut below brings the text to 1,000, possibly in the middle of a word.
    for (std::size_t k = 0; platform::text::characterCount(text) < 1000; ++k) {
        if (!text.empty()) text += ' ';
        text += sentences[k % std::size(sentences)];
    }
    return platform::text::prefixCharacters(text, 1000);
}

// Ordinary words of the text and enough others for lists of a few thousand words each.
void configureGuard(const std::string& text) {
    std::unordered_set<std::string> ru, en;
    std::string word;
    for (auto c : platform::text::characters(text)) {
        if (platform::text::characterIsLetter(c)) {
            // Words are stored folded, and the guard's lookup compares strings exactly.
            word += VoiceDictionary::fold(c);
        } else if (!word.empty()) {
            ru.insert(word);
            word.clear();
        }
    }
    // Pieces of the spoken brand names are taken out again, or the guard would report them as
    // ordinary words.
    for (const char* brand : {"клод", "код", "юс", "ди", "ти", "впн", "чат", "джпт", "хигс", "филд"})
        ru.erase(brand);
    // The condition tests the size of the set, not k, so the words already taken from the text
    // count towards the 4,000.
    for (int k = 0; ru.size() < 4000; ++k) ru.insert("слово" + std::to_string(k));
    for (int k = 0; en.size() < 4000; ++k) en.insert("word" + std::to_string(k));
    VoiceDictionary::configureFuzzyLanguageGuard(
        VoiceDictionary::fuzzyLanguageResourcesAreReady(true, ru.size(), en.size()),
        [ru, en](const std::string& w) { return ru.count(w) > 0 || en.count(w) > 0; });
}

void BM_ApplyThousandCharacters(benchmark::State& state) {
    const std::string text = dictatedText();
    configureGuard(text);
    auto& dict = VoiceDictionary::shared();
    dict.setAll(VoiceDictionary::seedPairs());
    for (auto _ : state) benchmark::DoNotOptimize(dict.apply(text));
    state.counters["characters"] = static_cast<double>(platform::text::characterCount(text));
    // An extra pass outside the timing; 1 shows that the measured text really had something to
    // replace.
    state.counters["changed"] = dict.apply(text) != text ? 1 : 0;
}

void BM_IndexBuild(benchmark::State& state) {
    auto& dict = VoiceDictionary::shared();
    const auto& presets = VoiceDictionary::seedPairs();
    // Each round hands over the whole list again, so the time covers everything setAll does with
    // it.
    for (auto _ : state) dict.setAll(presets);
    state.counters["exact"] = static_cast<double>(dict.indexCounts().exact);
}

} // namespace

BENCHMARK(BM_ApplyThousandCharacters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMicrosecond);
