/*
 * Builds the settings of the multilingual streaming model, from built-in values or from a metadata
 * file, and turns language codes into prompt ids. The reading constructor parses the file once,
 * works out fallbacks that depend on the file's own values, fills the fields, then checks them and
 * derives the samples per chunk. promptId afterwards only reads the dictionary and the default id.
 */
#include "Murmelix/NemotronMultilingualStreamingConfig.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace Metadata = NemotronMetadataConfig;

constexpr std::string_view multilingualLabel = "multilingual metadata.json";

Metadata::Geometry multilingualBuiltIn() {
    return {.sampleRate = 16000,
            .melFeatures = 128,
            .chunkMelFrames = 112,
            .chunkMs = 1120,
            .preEncodeCache = 9,
            .totalMelFrames = 121,
            .vocabSize = 13087,
            .blankIdx = 13087,
            .encoderDim = 1024,
            .decoderHidden = 640,
            .decoderLayers = 2,
            .cacheChannelShape = {1, 24, 56, 1024},
            .cacheTimeShape = {1, 24, 1024, 8}};
}

// The fallbacks of the chunk's length and total frames follow the chunk's frames as read; the
// total adds the usual 9-frame cache, whatever "pre_encode_cache" says.
Metadata::Geometry multilingualReadFallback(const nlohmann::json& object) {
    Metadata::Geometry fallback = multilingualBuiltIn();
    // Read before the other fallbacks because they build on it: a file with only
    // "chunk_mel_frames" 56 gets 560 ms and 65 total frames instead of the built-in 1120 and 121.
    fallback.chunkMelFrames = Metadata::integer(object, "chunk_mel_frames").value_or(fallback.chunkMelFrames);
    if (!Metadata::integer(object, "chunk_ms")) {
        Metadata::requirePositive(multilingualLabel, "chunk_mel_frames", fallback.chunkMelFrames);
        fallback.chunkMs = Metadata::requireProduct(multilingualLabel, "\"chunk_mel_frames\" × 10",
                                                    {fallback.chunkMelFrames, 10});
    }
    if (!Metadata::integer(object, "total_mel_frames"))
        fallback.totalMelFrames =
            Metadata::requireSum(multilingualLabel, "chunk_mel_frames", fallback.chunkMelFrames, 9);
    // The blank index equals the vocabulary's size, as in the built-in values, so a file with
    // "vocab_size" 5000 and no "blank_idx" gets 5000.
    fallback.blankIdx = Metadata::integer(object, "vocab_size").value_or(fallback.blankIdx);
    return fallback;
}

} // namespace

// geometry_ is declared before chunkSamples_ in the class, so it is already filled when
// requireGeometry reads it; swapping the two members would break this.
NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig()
    : geometry_(multilingualBuiltIn()),
      chunkSamples_(Metadata::requireGeometry(multilingualLabel, geometry_)) {}

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& from) {
    const nlohmann::json object = Metadata::readObject(from, multilingualLabel);
    // The fallback's own product and sum checks run inside this lambda too, so their errors are
    // wrapped in the same way as those of the checks further down.
    Metadata::namingFile(from, [&] {
        geometry_ = Metadata::readGeometry(object, multilingualReadFallback(object));
        // The members already hold their in-class defaults here, so value_or on the member itself
        // keeps 128, 101 or the "auto" entry when the file gives nothing usable.
        numPrompts_ = Metadata::integer(object, "num_prompts").value_or(numPrompts_);
        defaultPromptId_ = Metadata::integer(object, "default_prompt_id").value_or(defaultPromptId_);
        // A dictionary in the file replaces the built-in one whole: "auto" is then known only if
        // the file lists it.
        promptDictionary_ = Metadata::integerMap(object, "prompt_dictionary").value_or(promptDictionary_);
        langTagTokenIds_ = Metadata::integerSet(object, "lang_tag_token_ids").value_or(langTagTokenIds_);

        // Comes after the reading because the sample count follows the final geometry: 112 frames
        // give 112 × 160 = 17920 samples.
        chunkSamples_ = Metadata::requireGeometry(multilingualLabel, geometry_);
        Metadata::requirePositive(multilingualLabel, "num_prompts", numPrompts_);
        Metadata::requireAtMost(multilingualLabel, "num_prompts", numPrompts_, Metadata::mostDimension);
        // Prompt ids index the model's prompt table, tag ids the vocabulary.
        Metadata::requireNonNegative(multilingualLabel, "default_prompt_id", defaultPromptId_);
        Metadata::requireAtMost(multilingualLabel, "default_prompt_id", defaultPromptId_,
                                Metadata::mostDimension);
        for (const auto& [code, id] : promptDictionary_) {
            Metadata::requireNonNegative(multilingualLabel, "prompt_dictionary", id);
            Metadata::requireAtMost(multilingualLabel, "prompt_dictionary", id, Metadata::mostDimension);
        }
        for (const std::int64_t id : langTagTokenIds_)
            Metadata::requireAtMost(multilingualLabel, "lang_tag_token_ids", id, Metadata::mostDimension);
    });
}

// Gives nothing on a miss, not the default id, so that promptId can go on to its next spelling.
std::optional<std::int64_t> NemotronMultilingualStreamingConfig::lookup(const std::string& code) const {
    const auto found = promptDictionary_.find(code);
    if (found == promptDictionary_.end()) return std::nullopt;
    return found->second;
}

std::int64_t
NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> forLanguage) const {
    if (!forLanguage || forLanguage->empty()) return defaultPromptId_;
    const std::string given(*forLanguage);
    // The untouched code goes first, so a dictionary key that itself contains "_" can still be
    // found.
    if (const auto id = lookup(given)) return *id;
    std::string normalized = given;
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    if (const auto id = lookup(normalized)) return *id;

    // At most two pieces at "-", empty ones dropped: a leading "-" splits nothing, and the second
    // piece is the rest as it stands (zh-Hant-TW gives zh and Hant-TW).
    const std::size_t begin = normalized.find_first_not_of('-');
    // A code made only of separators, such as "_" or "--", has no language piece to look up.
    if (begin == std::string::npos) return defaultPromptId_;
    const std::size_t dash = normalized.find('-', begin);
    const std::string first =
        normalized.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin);
    const std::string second = dash == std::string::npos ? std::string() : normalized.substr(dash + 1);
    const std::string language = platform::text::lowercased(first);
    // The whole rest is uppercased, so zh-Hant-TW is tried here as zh-HANT-TW; a key spelled
    // zh-Hant-TW is found only by the exact lookups above. A code such as "en-" has an empty rest
    // and goes straight to "en".
    if (!second.empty())
        if (const auto id = lookup(language + "-" + platform::text::uppercased(second))) return *id;
    if (const auto id = lookup(language)) return *id;
    return defaultPromptId_;
}

} // namespace murmelix
