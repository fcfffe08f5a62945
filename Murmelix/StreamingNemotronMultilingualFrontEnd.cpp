// The multilingual recogniser's front end: the energy gate's settings, the preprocessor call and the
// mel cache, and the per-frame helpers of its decode paths (encoder steps, argmax, token pieces).

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <string_view>
#include <system_error>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReading.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/FeatureProvider.hpp"

namespace murmelix {

namespace multilingual_front_end {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Number parsing that never follows the process locale: "." is always the decimal mark.
locale_t posixNumericLocale() {
    // Made once, on first use, and kept until the process ends, so callers do not free it.
    // newlocale can fail and return null, which parseVadRmsThreshold checks before it parses.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// These are the characters strtof skips ahead of a number in the "C" locale. Plain comparisons
// keep the test independent of the process locale and well defined for negative char values, which
// std::isspace is not.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A one-frame array must take `width` floats from the start of its storage.
void requireFrameFits(const MultiArray& into, std::int64_t width, const std::string& what) {
    // The element type is checked because copyFrame writes through a float pointer.
    if (into.dataType() != MultiArrayDataType::float32)
        throw ASRError::processingFailed(what + " holds " + std::string(platform::ml::name(into.dataType())) +
                                         " elements, expected float32");
    // Storage larger than the frame is accepted: copyFrame fills the first `width` floats and
    // leaves the rest as they were.
    if (into.storageExtent() < width)
        throw ASRError::processingFailed(what + " holds " + std::to_string(into.storageExtent()) +
                                         " elements, too few for a frame of " + std::to_string(width));
}

// Checks a rank-3 source, the frame index on `frameAxis` and the storage the frame's channels (on
// `channelAxis`) reach; returns the channel count.
std::int64_t checkedFrame(const MultiArray& from, std::int64_t timeIndex, std::size_t frameAxis,
                          std::size_t channelAxis, const std::string& what) {
    // The rank has to be known first, since the lookups below index shape and strides by axis.
    arrays::requireFloatRank3(from, what);
    const std::int64_t frames = from.shape()[frameAxis];
    if (timeIndex < 0 || timeIndex >= frames)
        throw ASRError::processingFailed(what + " has " + std::to_string(frames) + " frames, frame " +
                                         std::to_string(timeIndex) + " requested");
    const std::int64_t width = from.shape()[channelAxis];
    // An empty frame reads nothing, and (width - 1) would turn negative, so its storage is not
    // checked.
    if (width > 0) {
        const std::int64_t base = timeIndex * from.strides()[frameAxis];
        // Checking the first and last channel is enough, because equal steps put the others
        // between them. For shape [1, 4, 10] with strides [40, 10, 1], frames on axis 2 and
        // channels on axis 1, frame 3 starts at offset 3 and ends at 3 + 3 * 10 = 33.
        arrays::requireStored(from, base, what);
        arrays::requireStored(from, base + (width - 1) * from.strides()[channelAxis], what);
    }
    return width;
}

// Frame `timeIndex` of `from` (channels on `channelAxis`) densely into the start of into's storage.
void copyFrame(MultiArray& into, const MultiArray& from, std::int64_t timeIndex, std::size_t frameAxis,
               std::size_t channelAxis, const std::string& source, const std::string& target) {
    // Both checks finish before the first write, so a refused frame leaves the target untouched.
    const std::int64_t width = checkedFrame(from, timeIndex, frameAxis, channelAxis, source);
    requireFrameFits(into, width, target);
    auto* out = static_cast<float*>(into.dataPointer());
    const std::int64_t base = timeIndex * from.strides()[frameAxis];
    const std::int64_t stride = from.strides()[channelAxis];
    // Gathers channels that may lie far apart in the source: with base 3 and stride 10, offsets 3,
    // 13, 23 and 33 land in out[0] to out[3].
    for (std::int64_t c = 0; c < width; ++c) out[c] = arrays::storedFloat(from, base + c * stride);
}

// A mel array as the front end reads it: rank 3, floats, at least `features` rows.
arrays::MelView melView(const MultiArray& array, std::int64_t features, const char* what) {
    arrays::requireFloatRank3(array, what);
    // A negative row count asks for no rows instead of passing a negative size on.
    return arrays::MelView::of(array, std::max<std::int64_t>(features, 0), what);
}

} // namespace multilingual_front_end

namespace mfe = multilingual_front_end;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Takes the whole text as a number or gives 0, which turns the gate off. "0.01" gives 0.01, while
// "0,01", "0.01x", "1" and "inf" give 0, so the result always lies in [0, 1).
float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const char* value) {
    // strtof_l would skip leading white space by itself, so padded text has to be refused before
    // the call.
    if (value == nullptr || *value == '\0' || mfe::isSpace(*value)) return 0;
    const locale_t locale = mfe::posixNumericLocale();
    if (locale == static_cast<locale_t>(nullptr)) return 0;
    char* end = nullptr;
    const float threshold = strtof_l(value, &end, locale);
    // The first test catches text with no number at all, the second a number followed by anything
    // else.
    if (end == value || *end != '\0') return 0;
    // NaN fails both comparisons, so it turns the gate off as well.
    return threshold > 0.0f && threshold < 1.0f ? threshold : 0.0f;
}

// Gives a count of at least 1. "3" and "+3" give 3; null, "0", "-1", "3x" and a number too large
// for 64 bits give the fallback of 2.
std::int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const char* value) {
    constexpr std::int64_t fallback = 2;
    if (value == nullptr) return fallback;
    std::string_view text(value);
    // At most one sign: from_chars reads a minus but not a plus.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // "+-3" carries two signs and is refused here rather than being read as -3.
        if (text.starts_with('-')) return fallback;
    }
    std::int64_t hangover = 0;
    // from_chars stops quietly at the first character that is not a digit and reports overflow
    // through the error code, so the next line has to look at both. A lone "+" arrives here as
    // empty text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hangover);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return fallback;
    return hangover > 0 ? hangover : fallback;
}

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    // The environment is read once, on the first call, and the static's initialisation is
    // thread-safe. Changing the variable later has no effect in this process.
    static const float threshold = [] {
        const auto value = platform::foundation::ProcessInfo::environment("MURMELIX_VAD_RMS_THRESHOLD");
        return parseVadRmsThreshold(value ? value->c_str() : nullptr);
    }();
    return threshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    // Read once as well, so the threshold and the hangover each stay constant after their first
    // use.
    static const std::int64_t hangover = [] {
        const auto value = platform::foundation::ProcessInfo::environment("MURMELIX_VAD_HANGOVER_CHUNKS");
        return parseVadHangoverChunks(value ? value->c_str() : nullptr);
    }();
    return hangover;
}

// Works from its arguments alone, without the manager's lock. Buffers that fit are overwritten
// with this chunk, so two calls must not use the same pair at the same time.
std::shared_ptr<MultiArray> StreamingNemotronMultilingualAsrManager::runPreprocessorPure(
    std::span<const float> samples, const platform::ml::Model& preprocessor,
    const std::shared_ptr<MultiArray>& audioInputBuf, const std::shared_ptr<MultiArray>& audioLenBuf) {
    const auto count = static_cast<std::int64_t>(samples.size());
    // The sample count goes to the model in an int32 array, so a larger one could not be passed
    // on.
    if (count > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Chunk of " + std::to_string(count) + " samples is too long");

    // Only a dense float32 [1, N] buffer takes the samples as they are; any other gets new arrays.
    const bool reuse = audioInputBuf && audioLenBuf && audioLenBuf->count() >= 1 &&
                       audioInputBuf->shape() == std::vector<std::int64_t>{1, count} &&
                       audioInputBuf->dataType() == MultiArrayDataType::float32 && audioInputBuf->isDense();
    std::shared_ptr<MultiArray> audio = audioInputBuf;
    std::shared_ptr<MultiArray> length = audioLenBuf;
    // The two arrays are replaced as a pair, even if one of them would fit. With a [1, 8000]
    // buffer, a chunk of 5000 samples gets a new [1, 5000] array, so no samples of an earlier
    // chunk trail behind it.
    if (!reuse) {
        audio = MultiArray::make({1, count}, MultiArrayDataType::float32);
        length = MultiArray::make({1}, MultiArrayDataType::int32);
    }
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0) std::memcpy(audio->dataPointer(), samples.data(), samples.size() * sizeof(float));
    // Needed for a reused buffer too, since it may still hold the count of another chunk.
    length->setValue(std::int64_t{0}, static_cast<double>(count));

    const platform::ml::DictionaryFeatureProvider inputs(
        {{"audio", FeatureValue::fromMultiArray(audio)},
         {"audio_length", FeatureValue::fromMultiArray(length)}});
    return preprocessor.prediction(inputs, platform::ml::PredictionOptions{})->multiArray("mel");
}

std::shared_ptr<MultiArray>
StreamingNemotronMultilingualAsrManager::prependMelCache(const MultiArray& chunkMel) const {
    // The lock keeps the cache and the config from being exchanged by a load between the reads.
    std::lock_guard lock(mutex_);
    return prependMelCachePure(melCache_.get(), chunkMel, config_.totalMelFrames(), config_.melFeatures(),
                               config_.preEncodeCache());
}

std::shared_ptr<MultiArray>
StreamingNemotronMultilingualAsrManager::extractMelCache(const MultiArray& chunkMel) const {
    // The tail is only returned: melCache_ is not changed here.
    std::lock_guard lock(mutex_);
    return extractMelCachePure(chunkMel, config_.melFeatures(), config_.preEncodeCache());
}

// Lays out the encoder's mel input as [1, features, totalMelFrames]: cached frames from 0, the
// chunk's from preEncodeCache on, zeros wherever neither reaches. With a width of 65 and a cache
// position of 9, a 9-frame cache fills frames 0 to 8 and a 56-frame chunk fills 9 to 64.
std::shared_ptr<MultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const MultiArray* melCache, const MultiArray& chunkMel, std::int64_t totalMelFrames,
    std::int64_t melFeatures, std::int64_t preEncodeCache) {
    const arrays::MelView chunk = mfe::melView(chunkMel, melFeatures, "Chunk mel");
    auto result = MultiArray::make({1, melFeatures, totalMelFrames}, MultiArrayDataType::float32);
    auto* out = static_cast<float*>(result->dataPointer()); // dense [1, F, W], zero-filled
    const std::int64_t width = totalMelFrames;
    // A cache position outside [0, width] would move the chunk's frames out of the array.
    const std::int64_t offset = std::clamp<std::int64_t>(preEncodeCache, 0, width);

    // Without a cache the frames before `offset` keep their zeros, so the chunk sits at the same
    // position either way.
    if (melCache) {
        const arrays::MelView cache = mfe::melView(*melCache, melFeatures, "Mel cache");
        // A cache wider than the encoder input never writes past its width.
        const std::int64_t carried = std::min(cache.frames, width);
        cache.requireStored(melFeatures, 0, carried, "Mel cache");
        for (std::int64_t f = 0; f < melFeatures; ++f)
            for (std::int64_t t = 0; t < carried; ++t) out[f * width + t] = cache.at(f, t);
    }
    // The chunk is cut to the room left after `offset`. It is written after the cache on purpose:
    // if a cache of 12 frames meets an offset of 9, the chunk's frames replace the cached ones
    // from 9 on.
    const std::int64_t fresh = std::min(width - offset, chunk.frames);
    chunk.requireStored(melFeatures, 0, fresh, "Chunk mel");
    for (std::int64_t f = 0; f < melFeatures; ++f)
        for (std::int64_t t = 0; t < fresh; ++t) out[f * width + offset + t] = chunk.at(f, t);
    return result;
}

// Copies the chunk's last preEncodeCache frames into a dense array that prependMelCachePure can
// take as its cache. Of 56 frames with a cache of 9, frames 47 to 55 are kept.
std::shared_ptr<MultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(
    const MultiArray& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache) {
    const arrays::MelView chunk = mfe::melView(chunkMel, melFeatures, "Chunk mel");
    // A chunk shorter than the cache is kept whole, and a negative cache size keeps nothing.
    const std::int64_t kept = std::clamp<std::int64_t>(preEncodeCache, 0, chunk.frames);
    const std::int64_t first = chunk.frames - kept;
    chunk.requireStored(melFeatures, first, kept, "Chunk mel");
    auto result = MultiArray::make({1, melFeatures, kept}, MultiArrayDataType::float32);
    auto* out = static_cast<float*>(result->dataPointer());
    for (std::int64_t f = 0; f < melFeatures; ++f)
        for (std::int64_t t = 0; t < kept; ++t) out[f * kept + t] = chunk.at(f, first + t);
    return result;
}

void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MultiArray& into, const MultiArray& from,
                                                              std::int64_t timeIndex) {
    // "encoded" is [1, D, T]: channels before frames.
    mfe::copyFrame(into, from, timeIndex, 2, 1, "Encoder output", "Encoder step buffer");
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MultiArray& into, const MultiArray& from,
                                                                  std::int64_t timeIndex) {
    // "encoder_proj" is [1, T, P]: frames before channels.
    mfe::copyFrame(into, from, timeIndex, 1, 2, "Encoder projection", "Encoder projection step buffer");
}

// Makes a new [1, 1, P] array per call, for use when there is no shared step buffer.
std::shared_ptr<MultiArray>
StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MultiArray& from,
                                                                std::int64_t timeIndex) {
    // Run ahead of the allocation because the width sizes the array; fillEncoderProjStep repeats
    // the check.
    const std::int64_t width = mfe::checkedFrame(from, timeIndex, 1, 2, "Encoder projection");
    auto step = MultiArray::make({1, 1, width}, MultiArrayDataType::float32);
    fillEncoderProjStep(*step, from, timeIndex);
    return step;
}

// Does not lock by itself: the caller must hold mutex_, since the shared buffer is written here.
std::shared_ptr<MultiArray>
StreamingNemotronMultilingualAsrManager::encoderStepAtLocked(const MultiArray& encoded, std::int64_t t) {
    if (!encoderStepBuf_) return StreamingNemotronAsrManager::extractEncoderStep(encoded, t);
    fillEncoderStep(*encoderStepBuf_, encoded, t);
    // The same array is returned on each call that uses the buffer, so a step must be consumed
    // before the next one is requested.
    return encoderStepBuf_;
}

std::shared_ptr<MultiArray>
StreamingNemotronMultilingualAsrManager::encoderProjStepAtLocked(const MultiArray& encoderProj,
                                                                 std::int64_t t) {
    // As with the encoder step, a missing buffer costs an allocation per frame but does not stop
    // decoding.
    if (!encoderProjStepBuf_) return extractEncoderProjStep(encoderProj, t);
    fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, t);
    return encoderProjStepBuf_;
}

// Scans the logits as one flat run, whatever their shape, and returns the offset in it: {0.5, 2,
// 2} gives 1. Empty logits give 0, the same as a maximum in first place.
std::int64_t StreamingNemotronMultilingualAsrManager::findMaxIndex(const MultiArray& logits) {
    if (logits.dataType() != MultiArrayDataType::float32)
        throw ASRError::processingFailed("Logits hold " + std::string(platform::ml::name(logits.dataType())) +
                                         " elements, expected float32");
    // Gaps between elements would be read as scores and shift the index away from the token id.
    if (!logits.isDense())
        throw ASRError::processingFailed("Logits of shape " + platform::ml::shapeText(logits.shape()) +
                                         " are not dense");
    const auto* values = static_cast<const float*>(logits.dataPointer());
    const std::int64_t count = logits.count();
    // Strictly greater: the first of equal maxima stays, NaN never wins, all -inf gives 0.
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t index = 0;
    for (std::int64_t i = 0; i < count; ++i)
        if (values[i] > best) {
            best = values[i];
            index = i;
        }
    return index;
}

// Decodes a single id by itself. The result is empty when the tokenizer yields neither a language
// nor text for it.
std::optional<std::string>
StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t id,
                                                        const NemotronMultilingualTokenizer& tokenizer) {
    const std::int64_t ids[] = {id};
    const NemotronMultilingualDecoded decoded = tokenizer.decode(std::span<const std::int64_t>(ids));
    // A detected language takes precedence over text and is put in angle brackets, so "en" comes
    // back as "<en>".
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

} // namespace murmelix
