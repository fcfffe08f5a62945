// The Kokoro vocabulary's encode() of the longest phoneme string (510 characters of bopomofo,
// tone digits, IPA and letters), and loading one voice pack (522,240 bytes) from a file that is in
// the page cache, as the store does per voice.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/KokoroAneVoicePack.hpp"
#include "platform/text/Text.hpp"

namespace {

// The symbols a phoneme string holds: bopomofo, tone digits, IPA, letters and punctuation.
std::vector<std::string> kokoroBenchSymbols() {
    std::vector<std::string> symbols;
    for (char32_t c = U'\u3105'; c <= U'\u3129'; ++c) symbols.push_back(platform::text::fromUtf32({&c, 1}));
    for (const char* ipa : {"ə", "ɚ", "ɪ", "ʊ", "ɛ", "æ", "ʌ", "ɔ", "ŋ", "θ", "ð", "ʃ", "ʒ", "ˈ", "ˌ", "ː"})
        symbols.emplace_back(ipa);
    for (char c = 'a'; c <= 'z'; ++c) symbols.emplace_back(1, c);
    for (char c = '1'; c <= '5'; ++c) symbols.emplace_back(1, c);
    for (const char* mark : {" ", ",", ".", "!", "?", "，", "。"}) symbols.emplace_back(mark);
    return symbols;
}

void BM_KokoroVocabEncodeLongest(benchmark::State& state) {
    const std::vector<std::string> symbols = kokoroBenchSymbols();
    murmelix::KokoroAneVocab::Map map;
    for (std::size_t i = 0; i < symbols.size(); ++i)
        map.emplace(symbols[i], static_cast<std::int32_t>(i + 1));
    const murmelix::KokoroAneVocab vocab(std::move(map));
    std::string text;
    // Every seventh character is missing from the vocabulary, as stray marks are.
    for (std::size_t i = 0; i < 510; ++i) text += i % 7 == 6 ? "\u00B7" : symbols[(i * 31) % symbols.size()];
    std::size_t ids = 0;
    for (auto _ : state) {
        const std::vector<std::int32_t> encoded = vocab.encode(text);
        ids = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_KokoroVocabEncodeLongest)->Unit(benchmark::kMicrosecond);

void BM_KokoroVoicePackLoad(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kokoro-voice-bench-" + std::to_string(::getpid()) + ".bin");
    {
        std::vector<float> values(murmelix::KokoroAneVoicePack::elementCount);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 997) / 997.0f;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
    for (auto _ : state) {
        const auto pack = murmelix::KokoroAneVoicePack::load(path);
        benchmark::DoNotOptimize(pack.storage().data());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_KokoroVoicePackLoad)->Unit(benchmark::kMillisecond);

} // namespace
