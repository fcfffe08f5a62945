#pragma once
// A minute of tone speech for the long-audio tests and benchmarks, and the recogniser configuration
// they run it with (the application's: no mel context, chunks at quiet points).

#include <cstdint>
#include <string>

#include "Murmelix/ASRConfig.hpp"

namespace quorvel::test {

inline const char* const toneMinuteText =
    "a long recording goes through the recogniser in chunks of fifteen seconds. each chunk overlaps "
    "the next by two seconds, so words near a boundary are heard twice. the merge keeps one copy of "
    "them. workers decode chunks at the same time, and the results are joined in order. is it the "
    "same? yes.";

// The minute `minutes` times over: the same words recur in many overlaps.
inline std::string toneMinutesText(int minutes) {
    std::string text = toneMinuteText;
    for (int i = 1; i < minutes; ++i) text += std::string(" ") + toneMinuteText;
    return text;
}

// Words drawn from a fixed list of short words and words with doubled letters, as many as fit in
// `seconds` of speech, from a seed: long texts that do not repeat themselves, with doubled letters
// wherever the chunk boundaries fall.
inline std::string toneWordsText(std::uint64_t seed, double seconds) {
    static const char* const words[] = {
        "a",     "an",    "the",        "of",      "to",        "in",      "is",     "it",      "on",
        "at",    "by",    "we",         "go",      "do",        "so",      "no",     "up",      "he",
        "me",    "my",    "bookkeeper", "pepper",  "coffee",    "apple",   "little", "letter",  "street",
        "green", "happy", "yellow",     "balloon", "committee", "address", "bottle", "succeed", "moon",
        "sun",   "tree",  "book",       "keep",    "all",       "see",     "too",    "egg"};
    constexpr std::uint64_t count = sizeof words / sizeof words[0];
    // The tone speaker's timing in samples: two edges, a tone and a gap per piece less the last
    // gap, a word gap between words.
    const double budget = seconds * 16000;
    double samples = 2 * 4800;
    std::string text;
    std::uint64_t state = seed;
    for (;;) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string word = words[(state >> 33) % count];
        const double added = static_cast<double>(word.size() + 1) * 2560 - 640 + (text.empty() ? 0 : 4000);
        if (samples + added > budget) return text;
        if (!text.empty()) text += ' ';
        text += word;
        samples += added;
    }
}

inline murmelix::ASRConfig longAudioConfig(std::int64_t workers, bool melChunkContext = false) {
    const murmelix::ASRConfig& preset = murmelix::ASRConfig::defaultConfig();
    return murmelix::ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                               preset.streamingThreshold, melChunkContext, false);
}

} // namespace quorvel::test
