#pragma once
// The geometry and the language prompts of the multilingual cache-aware streaming model, read from
// its folder's "metadata.json". A plain value: read-only once made, so any number of recognisers
// and threads may share one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/NemotronMetadataConfig.hpp"

namespace murmelix {

class NemotronMultilingualStreamingConfig {
  public:
    // The 1120 ms multilingual model's values, with only the "auto" prompt and no language tags.
    NemotronMultilingualStreamingConfig();
    // Reads the "metadata.json" file itself (not its folder). A missing or mistyped key takes its
    // fallback; those of "chunk_ms" and "total_mel_frames" follow the chunk's mel frames (× 10, + 9),
    // and "blank_idx" falls back to "vocab_size". Throws the file's read error, the JSON reader's
    // error, and ASRError::processingFailed for a top level that is no object ("Invalid multilingual
    // metadata.json format") or for values no model can have or beyond their ceilings
    // (named by key and file).
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& from);

    std::int64_t sampleRate() const { return geometry_.sampleRate; }
    std::int64_t melFeatures() const { return geometry_.melFeatures; }
    std::int64_t chunkMelFrames() const { return geometry_.chunkMelFrames; }
    std::int64_t chunkMs() const { return geometry_.chunkMs; }
    std::int64_t preEncodeCache() const { return geometry_.preEncodeCache; }
    // Used as read (not checked against the chunk's frames and the cache).
    std::int64_t totalMelFrames() const { return geometry_.totalMelFrames; }
    std::int64_t vocabSize() const { return geometry_.vocabSize; }
    std::int64_t blankIdx() const { return geometry_.blankIdx; }
    std::int64_t encoderDim() const { return geometry_.encoderDim; }
    std::int64_t decoderHidden() const { return geometry_.decoderHidden; }
    std::int64_t decoderLayers() const { return geometry_.decoderLayers; }
    const std::vector<std::int64_t>& cacheChannelShape() const { return geometry_.cacheChannelShape; }
    const std::vector<std::int64_t>& cacheTimeShape() const { return geometry_.cacheTimeShape; }
    // Prompt ids the model knows.
    std::int64_t numPrompts() const { return numPrompts_; }
    // The prompt when no language matches.
    std::int64_t defaultPromptId() const { return defaultPromptId_; }
    // Language code to prompt id.
    const std::map<std::string, std::int64_t>& promptDictionary() const { return promptDictionary_; }
    // The token ids of the language-tag tokens.
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // chunkMelFrames × 160, as for the English model; checked not to overflow.
    std::int64_t chunkSamples() const { return chunkSamples_; }

    // The prompt for a language code: the code as given, then with "_" as "-", then as language-REGION
    // (en_us finds en-US), then the language alone (EN-gb finds en); lookups are case-sensitive.
    // No language, an empty one, or no hit gives defaultPromptId().
    std::int64_t promptId(std::optional<std::string_view> forLanguage) const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

  private:
    std::optional<std::int64_t> lookup(const std::string& code) const;

    NemotronMetadataConfig::Geometry geometry_;
    std::int64_t numPrompts_ = 128;
    std::int64_t defaultPromptId_ = 101;
    std::map<std::string, std::int64_t> promptDictionary_{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds_;
    std::int64_t chunkSamples_ = 0;
};

} // namespace murmelix
