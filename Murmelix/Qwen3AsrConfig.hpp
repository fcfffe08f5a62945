#pragma once
// The fixed numbers of the Qwen3-ASR model family: audio encoder and text decoder sizes, the prompt's
// special token ids, and the 30 languages it transcribes.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace murmelix::Qwen3AsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr int numMelBins = 128;
inline constexpr int melWindowSize = 100;
inline constexpr int convDownsampleFactor = 8;
inline constexpr int outputFramesPerWindow = 13;
inline constexpr int encoderDModel = 896;
inline constexpr int encoderOutputDim = 1024;
inline constexpr int encoderNumLayers = 18;
inline constexpr int encoderNumHeads = 14;
inline constexpr int hiddenSize = 1024;
inline constexpr int intermediateSize = 3072;
inline constexpr int numDecoderLayers = 28;
inline constexpr int numAttentionHeads = 16;
inline constexpr int numKVHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int vocabSize = 151936;
inline constexpr double ropeTheta = 1000000.0;
inline constexpr std::array<int, 3> mropeSection{24, 20, 20};
inline constexpr int audioStartTokenId = 151669;
inline constexpr int audioEndTokenId = 151670;
inline constexpr int audioTokenId = 151676;
inline constexpr int asrTextTokenId = 151704;
// The ids that end generation (a set: the order carries no meaning).
inline constexpr std::array<int, 2> eosTokenIds{151645, 151643};
inline constexpr int imStartTokenId = 151644;
inline constexpr int imEndTokenId = 151645;
inline constexpr int systemTokenId = 8948;
inline constexpr int userTokenId = 872;
inline constexpr int assistantTokenId = 77091;
inline constexpr int newlineTokenId = 198;
inline constexpr int maxSequenceLength = 4096;
inline constexpr double maxAudioSeconds = 30.0;
inline constexpr int maxCacheSeqLen = 512;

constexpr bool isEosToken(int id) {
    for (int eos : eosTokenIds)
        if (eos == id) return true;
    return false;
}

// The raw value is the language code (rawValue()).
enum class Language {
    chinese,
    english,
    cantonese,
    arabic,
    german,
    french,
    spanish,
    portuguese,
    indonesian,
    italian,
    korean,
    russian,
    thai,
    vietnamese,
    japanese,
    turkish,
    hindi,
    malay,
    dutch,
    swedish,
    danish,
    finnish,
    polish,
    czech,
    filipino,
    persian,
    greek,
    hungarian,
    macedonian,
    romanian
};

inline constexpr std::size_t languageCount = 30;

// In declaration order.
const std::array<Language, languageCount>& allLanguages();
std::string_view rawValue(Language language);
std::string_view englishName(Language language);
// Exact, case-sensitive match of the code.
std::optional<Language> languageFromRawValue(std::string_view code);
// Free-form text, lower-cased and not trimmed: a code first, then an English name (first in
// declaration order).
std::optional<Language> languageFrom(std::string_view text);

} // namespace murmelix::Qwen3AsrConfig
