/*
 * Supplies the English streaming model's geometry, built in or read from a metadata file, and the
 * samples per chunk that follow from it. Both constructors end in the same requireGeometry call,
 * so the built-in values meet the same checks as a file's.
 */
#include "Murmelix/NemotronStreamingConfig.hpp"

namespace murmelix {

namespace {

constexpr std::string_view englishLabel = "metadata.json";

NemotronMetadataConfig::Geometry englishBuiltIn() {
    return {.sampleRate = 16000,
            .melFeatures = 128,
            .chunkMelFrames = 224,
            .chunkMs = 2240,
            .preEncodeCache = 9,
            .totalMelFrames = 233,
            .vocabSize = 1024,
            .blankIdx = 1024,
            .encoderDim = 1024,
            .decoderHidden = 640,
            .decoderLayers = 2,
            .cacheChannelShape = {1, 24, 70, 1024},
            .cacheTimeShape = {1, 24, 1024, 8}};
}

// A folder's file without a key falls back to the 1120 ms model's chunk, unlike the default.
NemotronMetadataConfig::Geometry englishReadFallback() {
    // The three chunk values belong together and must change together: 112 frames × 10 ms make
    // 1120, and 112 plus the 9 cached frames make 121.
    NemotronMetadataConfig::Geometry geometry = englishBuiltIn();
    geometry.chunkMelFrames = 112;
    geometry.chunkMs = 1120;
    geometry.totalMelFrames = 121;
    return geometry;
}

} // namespace

NemotronStreamingConfig::NemotronStreamingConfig()
    : geometry_(englishBuiltIn()),
      chunkSamples_(NemotronMetadataConfig::requireGeometry(englishLabel, geometry_)) {}

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& from)
    : geometry_(NemotronMetadataConfig::readGeometry(NemotronMetadataConfig::readObject(from, englishLabel),
                                                     englishReadFallback())) {
    // Done in the body, not the initialiser list, so that namingFile can wrap the check's errors
    // with the path.
    NemotronMetadataConfig::namingFile(
        from, [&] { chunkSamples_ = NemotronMetadataConfig::requireGeometry(englishLabel, geometry_); });
}

} // namespace murmelix
