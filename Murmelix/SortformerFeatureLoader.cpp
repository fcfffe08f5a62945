#include "Murmelix/SortformerFeatureLoader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/SortformerError.hpp"

namespace murmelix {

namespace {

// Model frames to mel frames; a length no recording reaches saturates instead of wrapping.
std::int64_t sortformerMelFrames(std::int64_t modelFrames) {
    std::int64_t mel = 0;
    if (__builtin_mul_overflow(modelFrames, SortformerConfig::subsamplingFactor, &mel))
        return std::numeric_limits<std::int64_t>::max();
    return mel;
}

} // namespace

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config,
                                                 std::span<const float> audio) {
    if (config.chunkLen < 1) throw SortformerError::configurationError("chunkLen must be at least 1");
    if (config.chunkLeftContext < 0 || config.chunkRightContext < 0)
        throw SortformerError::configurationError("contexts must not be negative");
    lc_ = sortformerMelFrames(config.chunkLeftContext);
    rc_ = sortformerMelFrames(config.chunkRightContext);
    chunkLen_ = sortformerMelFrames(config.chunkLen);
    melFeatures_ = SortformerConfig::melFeatures;

    AudioMelSpectrogram mel;
    AudioMelSpectrogram::FlatResult features =
        mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    featSeq_ = std::move(features.mel);
    featLength_ = features.melLength;
    featSeqLength_ = features.numFrames;
    numChunks_ = std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    // Written as differences so that no sum of a frame index and a saturated length overflows.
    const std::int64_t end = startFeat_ + std::min(chunkLen_, featLength_ - startFeat_);
    endFeat_ = end;
    // A core cut short by the end of the recording is no chunk either: without right context it
    // would otherwise slip through, one chunk more than numChunks.
    if (startFeat_ >= end || end - startFeat_ < chunkLen_ || rc_ > featLength_ - end) return std::nullopt;

    const std::int64_t leftOffset = std::min(startFeat_, lc_);
    const std::int64_t first = startFeat_ - leftOffset;
    const std::int64_t chunkLength = std::max<std::int64_t>(0, std::min(end + rc_, featSeqLength_) - first);
    const auto from = featSeq_.begin() + static_cast<std::ptrdiff_t>(first * melFeatures_);
    Chunk chunk;
    chunk.chunkFeatures.assign(from, from + static_cast<std::ptrdiff_t>(chunkLength * melFeatures_));
    chunk.chunkLength = chunkLength;
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc_;
    startFeat_ = end;
    return chunk;
}

} // namespace murmelix
