#pragma once
// The demonstration Kokoro voice of the simulated world: the seven stage bundles of both
// variants, their vocabulary, voice packs and the Mandarin front end's assets, laid out as the
// voice's store reads them. No stage interface is fixed, so the stages open and refuse every
// prediction; what runs for real is the store's loading, the vocabulary, the voice packs and the
// Mandarin front end over the reference data.
//
// Under the synthesis cache's "Models/kokoro-82m-coreml":
//   ANE/     the seven stages, "vocab.json", "af_heart.bin"
//   ANE-zh/  the seven stages, "vocab.json", "voices/zf_001.bin",
//            "g2p/" (the two pinyin dictionaries and the three HMM tables of the reference data),
//            "g2pw/" (the tone polyphone model with the reference catalogue and vocabulary)
//
// "vocab.json" (the same for both variants) gives an id from 1 up to every symbol the Mandarin
// front end writes: the initial and final symbols, ㄦ, the tone digits 1 to 5 and the punctuation
// it lets through, every bopomofo letter and tone mark (so every polyphone label in digit form),
// and the ASCII letters, which it leaves as they stand. A voice pack's row r, column c holds
// offset + r + c / 1000 as a little-endian float32 (offset 0 for the two default voices).
//
// The stages open only bundles whose "coremldata.bin" carries the tone marker and names the
// "kokoro" family; the polyphone model opens with ToneG2pwRegistration.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneKokoroFamily = "kokoro";
// The voice's folder under the cache's "Models", and its two variant folders in it.
inline constexpr std::string_view toneKokoroFolder = "kokoro-82m-coreml";
inline constexpr std::string_view toneKokoroEnglishFolder = "ANE";
inline constexpr std::string_view toneKokoroMandarinFolder = "ANE-zh";
// The seven stage bundles in loading order.
inline constexpr std::string_view toneKokoroStageBundles[] = {
    "KokoroAlbert.mlmodelc",  "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
    "KokoroProsody.mlmodelc", "KokoroNoise.mlmodelc",      "KokoroVocoder.mlmodelc",
    "KokoroTail.mlmodelc",
};
inline constexpr std::int64_t toneKokoroVoiceRows = 510;
inline constexpr std::int64_t toneKokoroVoiceColumns = 256;

// The text of "vocab.json": one member a symbol, ids from 1 in a fixed order.
std::string toneKokoroVocabJson();
// The bytes of a voice pack (510 × 256 float32, little-endian): row r, column c holds
// offset + r + c / 1000.
std::string toneKokoroVoicePack(float offset = 0);

// Writes both variant folders under cacheRoot/"Models"/"kokoro-82m-coreml" (English first),
// replacing the files of the same names, and returns them. The Mandarin assets are the reference
// data read from `reference` (the program's "mandarin" resources by default). New folders are
// 0700, files 0600. Throws std::runtime_error or std::filesystem::filesystem_error when something
// cannot be read or written, std::invalid_argument for a malformed reference catalogue.
std::vector<std::filesystem::path> installToneKokoroModels(const std::filesystem::path& cacheRoot);
std::vector<std::filesystem::path> installToneKokoroModels(const std::filesystem::path& cacheRoot,
                                                           const std::filesystem::path& reference);

// One file of the hub repository, by its path from the repository's top ("ANE/vocab.json").
struct ToneKokoroHubFile {
    std::string path;
    std::string content;
};
// The same trees as the hub serves them: "ANE/…" and "ANE-zh/…" for the variant folders, with the
// Mandarin dictionaries and HMM tables under "ANE-zh/assets/" instead of "g2p/" (the polyphone
// files stay under "ANE-zh/g2pw/", the voices under "ANE-zh/voices/"), and with the further voice
// packs of toneKokoroHubVoices. A bundle is its "coremldata.bin". Sorted by path.
std::vector<ToneKokoroHubFile> toneKokoroHubFiles();
std::vector<ToneKokoroHubFile> toneKokoroHubFiles(const std::filesystem::path& reference);

// The further voice packs the hub holds beyond the two default ones: a name, whether it is a
// Mandarin voice ("ANE-zh/voices/NAME.bin") or an English one ("ANE/NAME.bin"), and its offset.
struct ToneKokoroHubVoice {
    std::string_view name;
    bool mandarin;
    float offset;
};
inline constexpr ToneKokoroHubVoice toneKokoroHubVoices[] = {
    {"af_tone", false, 1000},
    {"am_tone", false, 2000},
    {"zf_002", true, 3000},
    {"zm_tone", true, 4000},
};

// The reference data the installers read by default: the program's "mandarin" resources.
std::filesystem::path toneKokoroReferenceFolder();

// Registers the seven stages with the process's model runtime for its lifetime.
class ToneKokoroRegistration {
  public:
    ToneKokoroRegistration();
    ToneKokoroRegistration(ToneKokoroRegistration&&) noexcept = default;
    ToneKokoroRegistration& operator=(ToneKokoroRegistration&&) noexcept = default;

  private:
    std::vector<ml::ScopedModelRegistration> stages_;
};

} // namespace platform::sim
