/*
 * Reads a model folder's metadata JSON and checks the numbers in it before they size any array.
 * readObject yields the top-level object, readGeometry fills a Geometry from it key by key with
 * fallbacks, and requireGeometry refuses values that are out of range and returns the chunk's
 * sample count. Reading never judges a value, so a Geometry must pass requireGeometry before it is
 * used. Refusals carry the caller's label and the key, and checks run inside namingFile also name
 * the file. The functions share no state.
 */
#include "Murmelix/NemotronMetadataConfig.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/Files.hpp"

namespace murmelix::NemotronMetadataConfig {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::foundation::DomainError;

// The Cocoa code the system's JSON reader reports for text it cannot read.
constexpr int cocoaJsonReadCorrupt = 3840;
// A metadata file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t maxMetadataBytes = std::size_t{1} << 20;
// Every array sized from the metadata holds 32-bit elements.
constexpr std::int64_t elementBytes = 4;
// Plausible ceilings, far above every model's, so that a damaged value is refused before anything
// is sized by it: a width, length or id, a layer count, a rate, and the bytes of any one array.
constexpr std::int64_t mostSampleRate = 768'000;
// This comes to 65,536 × 10 = 655,360 and moves with mostDimension.
constexpr std::int64_t mostChunkMs = mostDimension * 10;
// This is 268,435,456 bytes, or 67,108,864 elements of 4 bytes.
constexpr std::int64_t mostArrayBytes = std::int64_t{256} << 20;

DomainError notJson(const fs::path& file, const std::string& reason) {
    return DomainError(std::string(DomainError::cocoaErrorDomain), cocoaJsonReadCorrupt,
                       {{std::string(DomainError::filePathErrorKey), file.string()},
                        {std::string(DomainError::localizedDescriptionKey),
                         "The data of the file \u201c" + file.string() +
                             "\u201d couldn\u2019t be read because it isn\u2019t valid JSON: " + reason}});
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// It never returns, so the checks can go on after a call to it as if the condition had been ruled
// out.
[[noreturn]] void refuse(std::string_view label, const std::string& what) {
    throw ASRError::processingFailed("Invalid " + std::string(label) + ": " + what);
}

// Gives the number only if a signed 64-bit integer holds it exactly: 16 and 16.0 both give 16,
// while 16.5, true and "16" give none.
std::optional<std::int64_t> exactInteger(const Json& value) {
    // Unsigned values must be tested first, because the library's is_number_integer() is also true
    // for them. Without this branch a number above the signed maximum would be converted instead
    // of refused.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exact as a double; everything in [-2^63, 2^63) converts.
        constexpr double limit = 9223372036854775808.0;
        // The upper bound is exclusive because 2^63 is one more than the signed maximum, while
        // -2^63 itself fits. The test has to come before the cast, which is undefined for a double
        // outside the range.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// Checks the upper limit only; requireGeometry has already dealt with zero and negative values.
void metadataDimension(std::string_view label, std::string_view key, std::int64_t value) {
    requireAtMost(label, key, value, mostDimension);
}

// The 32-bit elements of an array of these dimensions (each already positive) fit mostArrayBytes.
void metadataArrayBytes(std::string_view label, const std::string& what,
                        std::span<const std::int64_t> shape) {
    // Multiplies step by step and stops at the first dimension that passes the limit. For 8,192 ×
    // 8,192 the bytes go 4, 32,768, 268,435,456, which is exactly the limit and passes; 8,192 ×
    // 8,193 is refused.
    std::int64_t bytes = elementBytes;
    for (const std::int64_t dimension : shape)
        if (__builtin_mul_overflow(bytes, dimension, &bytes) || bytes > mostArrayBytes)
            refuse(label, what + " is larger than allowed (at most " + std::to_string(mostArrayBytes >> 20) +
                              " MB of 32-bit elements)");
}

// The pointer refers into the object and is valid only while that object lives unchanged. A key
// whose value is JSON null still gives a pointer, and the callers' type checks then turn it into
// none.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

Json readObject(const fs::path& file, std::string_view label) {
    const std::string text = readStoreFile(file, maxMetadataBytes, platform::system::Links::follow);
    Json root;
    try {
        root = platform::foundation::parseJsonWithinDepth(text);
    } catch (const Json::exception& error) {
        // The library's "[json.exception.parse_error.101] " prefix says nothing to a reader.
        std::string_view reason = error.what();
        // The text view points into the exception, so it is copied into a string before the new
        // error is thrown. If no "] " follows the prefix, the message stays whole.
        if (reason.starts_with("[json.exception.")) {
            const std::size_t end = reason.find("] ");
            if (end != std::string_view::npos) reason.remove_prefix(end + 2);
        }
        throw notJson(file, std::string(reason));
    }
    // The system's reader takes only an object or an array at the top.
    if (!root.is_object() && !root.is_array())
        throw notJson(file, "JSON text did not start with array or object");
    // An array is valid JSON but has no keys to read, so it gets the recogniser's format error and
    // not the JSON read error.
    if (!root.is_object()) throw ASRError::processingFailed("Invalid " + std::string(label) + " format");
    return root;
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value ? exactInteger(*value) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> integerArray(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_array()) return std::nullopt;
    // An empty JSON array gives an empty vector, not none, so it replaces a fallback. For the
    // cache shapes requireShape then refuses it.
    std::vector<std::int64_t> numbers;
    numbers.reserve(value->size());
    for (const Json& element : *value) {
        const std::optional<std::int64_t> number = exactInteger(element);
        // One unsuitable element discards the whole array: [1, 2.5, 3] gives none, never a
        // shortened list that could pass for a valid shape.
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<std::set<std::int64_t>> integerSet(const Json& object, std::string_view key) {
    std::optional<std::vector<std::int64_t>> numbers = integerArray(object, key);
    if (!numbers) return std::nullopt;
    return std::set<std::int64_t>(numbers->begin(), numbers->end());
}

std::optional<std::map<std::string, std::int64_t>> integerMap(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> entries;
    for (auto entry = value->begin(); entry != value->end(); ++entry) {
        const std::optional<std::int64_t> number = exactInteger(*entry);
        // As with arrays, one unsuitable value discards the whole map, so a caller never sees part
        // of the entries.
        if (!number) return std::nullopt;
        entries.emplace(entry.key(), *number);
    }
    return entries;
}

void requirePositive(std::string_view label, std::string_view key, std::int64_t value) {
    if (value <= 0) refuse(label, quoted(key) + " must be positive, got " + std::to_string(value));
}

void requireNonNegative(std::string_view label, std::string_view key, std::int64_t value) {
    if (value < 0) refuse(label, quoted(key) + " must not be negative, got " + std::to_string(value));
}

void requireAtMost(std::string_view label, std::string_view key, std::int64_t value, std::int64_t most) {
    if (value > most)
        refuse(label, quoted(key) + " is larger than allowed (" + std::to_string(value) + ", at most " +
                          std::to_string(most) + ")");
}

// Guards only against overflow, counting in bytes from the 4 of one element; the tighter memory
// ceiling is applied later by metadataBounds. Each dimension is found positive before it is
// multiplied in, so a zero cannot hide an overflow.
void requireShape(std::string_view label, std::string_view key, const std::vector<std::int64_t>& shape) {
    if (shape.empty()) refuse(label, quoted(key) + " must have at least one dimension");
    std::int64_t bytes = elementBytes;
    for (const std::int64_t dimension : shape) {
        if (dimension <= 0)
            refuse(label, quoted(key) + " must have positive dimensions, got " + std::to_string(dimension));
        if (__builtin_mul_overflow(bytes, dimension, &bytes))
            refuse(label, quoted(key) + " holds more elements than an array can");
    }
}

std::int64_t requireProduct(std::string_view label, std::string_view keys,
                            std::initializer_list<std::int64_t> factors) {
    // Two running values are kept because the caller gets the element count, while the limit also
    // applies to its size in bytes. For 56 × 160 the product is 8,960 and the bytes are 35,840.
    std::int64_t product = 1;
    std::int64_t bytes = elementBytes;
    for (const std::int64_t factor : factors)
        if (__builtin_mul_overflow(product, factor, &product) ||
            __builtin_mul_overflow(bytes, factor, &bytes))
            refuse(label, std::string(keys) + " is too large");
    return product;
}

namespace {

// Applies the ceilings once the signs and overflows have been checked. "pre_encode_cache" needs no
// line here, since it may not exceed "chunk_mel_frames", which is capped.
void metadataBounds(std::string_view label, const Geometry& geometry) {
    requireAtMost(label, "sample_rate", geometry.sampleRate, mostSampleRate);
    metadataDimension(label, "mel_features", geometry.melFeatures);
    metadataDimension(label, "chunk_mel_frames", geometry.chunkMelFrames);
    requireAtMost(label, "chunk_ms", geometry.chunkMs, mostChunkMs);
    metadataDimension(label, "total_mel_frames", geometry.totalMelFrames);
    metadataDimension(label, "vocab_size", geometry.vocabSize);
    metadataDimension(label, "blank_idx", geometry.blankIdx);
    metadataDimension(label, "encoder_dim", geometry.encoderDim);
    metadataDimension(label, "decoder_hidden", geometry.decoderHidden);
    requireAtMost(label, "decoder_layers", geometry.decoderLayers, mostLayers);
    // The pairs hold pointers, so the shapes are not copied. Each dimension is checked alone and
    // then the array as a whole, because dimensions that are each allowed can still multiply to
    // too many bytes.
    for (const auto& [key, shape] : {std::pair{"cache_channel_shape", &geometry.cacheChannelShape},
                                     std::pair{"cache_time_shape", &geometry.cacheTimeShape}}) {
        for (const std::int64_t dimension : *shape) metadataDimension(label, key, dimension);
        metadataArrayBytes(label, quoted(key), *shape);
    }
    // What the recogniser allocates from the widths: the mel and encoder arrays of a chunk and the
    // decoder state.
    metadataArrayBytes(label, "\"mel_features\" × \"total_mel_frames\"",
                       std::array{geometry.melFeatures, geometry.totalMelFrames});
    metadataArrayBytes(label, "\"encoder_dim\" × \"total_mel_frames\"",
                       std::array{geometry.encoderDim, geometry.totalMelFrames});
    metadataArrayBytes(label, "\"decoder_layers\" × \"decoder_hidden\"",
                       std::array{geometry.decoderLayers, geometry.decoderHidden});
}

} // namespace

// Each key falls back by itself, so one result can mix values from the file with values from the
// fallback. That is why relations between keys are checked on the finished Geometry.
Geometry readGeometry(const Json& object, const Geometry& fallback) {
    Geometry geometry;
    geometry.sampleRate = integer(object, "sample_rate").value_or(fallback.sampleRate);
    geometry.melFeatures = integer(object, "mel_features").value_or(fallback.melFeatures);
    geometry.chunkMelFrames = integer(object, "chunk_mel_frames").value_or(fallback.chunkMelFrames);
    geometry.chunkMs = integer(object, "chunk_ms").value_or(fallback.chunkMs);
    geometry.preEncodeCache = integer(object, "pre_encode_cache").value_or(fallback.preEncodeCache);
    geometry.totalMelFrames = integer(object, "total_mel_frames").value_or(fallback.totalMelFrames);
    geometry.vocabSize = integer(object, "vocab_size").value_or(fallback.vocabSize);
    geometry.blankIdx = integer(object, "blank_idx").value_or(fallback.blankIdx);
    geometry.encoderDim = integer(object, "encoder_dim").value_or(fallback.encoderDim);
    geometry.decoderHidden = integer(object, "decoder_hidden").value_or(fallback.decoderHidden);
    geometry.decoderLayers = integer(object, "decoder_layers").value_or(fallback.decoderLayers);
    // A shape is taken from the file whole or not at all; it is never merged with the fallback
    // dimension by dimension.
    geometry.cacheChannelShape =
        integerArray(object, "cache_channel_shape").value_or(fallback.cacheChannelShape);
    geometry.cacheTimeShape = integerArray(object, "cache_time_shape").value_or(fallback.cacheTimeShape);
    return geometry;
}

// The order matters: the products and byte counts rely on positive factors, so the sign checks
// come first, then the overflow checks, then the ceilings. The first failed check throws, so only
// one problem is reported at a time.
std::int64_t requireGeometry(std::string_view label, const Geometry& geometry) {
    requirePositive(label, "sample_rate", geometry.sampleRate);
    requirePositive(label, "mel_features", geometry.melFeatures);
    requirePositive(label, "chunk_mel_frames", geometry.chunkMelFrames);
    requirePositive(label, "chunk_ms", geometry.chunkMs);
    requireNonNegative(label, "pre_encode_cache", geometry.preEncodeCache);
    // Equality is allowed: with 56 mel frames in a chunk, a cache of 56 passes and 57 is refused.
    if (geometry.preEncodeCache > geometry.chunkMelFrames)
        refuse(label, "\"pre_encode_cache\" (" + std::to_string(geometry.preEncodeCache) +
                          ") must not exceed \"chunk_mel_frames\" (" +
                          std::to_string(geometry.chunkMelFrames) + ")");
    requirePositive(label, "total_mel_frames", geometry.totalMelFrames);
    requirePositive(label, "vocab_size", geometry.vocabSize);
    // The joint scores every token and the blank.
    requireSum(label, "vocab_size", geometry.vocabSize, 1);
    requireNonNegative(label, "blank_idx", geometry.blankIdx);
    requirePositive(label, "encoder_dim", geometry.encoderDim);
    requirePositive(label, "decoder_hidden", geometry.decoderHidden);
    requirePositive(label, "decoder_layers", geometry.decoderLayers);
    requireShape(label, "cache_channel_shape", geometry.cacheChannelShape);
    requireShape(label, "cache_time_shape", geometry.cacheTimeShape);
    // The product is computed before the ceiling on "chunk_mel_frames" is applied, so it needs its
    // own overflow check. For 56 frames it is 8,960 samples.
    const std::int64_t chunkSamples =
        requireProduct(label, "\"chunk_mel_frames\" × 160", {geometry.chunkMelFrames, 160});
    requireProduct(label, "\"mel_features\" × \"total_mel_frames\"",
                   {geometry.melFeatures, geometry.totalMelFrames});
    requireProduct(label, "\"encoder_dim\" × \"total_mel_frames\"",
                   {geometry.encoderDim, geometry.totalMelFrames});
    requireProduct(label, "\"decoder_layers\" × \"decoder_hidden\"",
                   {geometry.decoderLayers, geometry.decoderHidden});
    // Once this passes, "chunk_mel_frames" is at most 65,536, so the returned count is at most
    // 10,485,760.
    metadataBounds(label, geometry);
    return chunkSamples;
}

// Only processingFailed is rebuilt with the file's name. Other kinds of ASRError are rethrown as
// they are, and exceptions of other types are not caught here.
void namingFile(const fs::path& file, const std::function<void()>& checks) {
    try {
        checks();
    } catch (const ASRError& error) {
        if (error.kind() != ASRErrorKind::processingFailed) throw;
        throw ASRError::processingFailed(error.message() + " in \u201c" + file.string() + "\u201d");
    }
}

// The sum is returned only when it did not overflow, since refuse throws. Either term may be
// negative.
std::int64_t requireSum(std::string_view label, std::string_view key, std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) refuse(label, quoted(key) + " is too large");
    return sum;
}

} // namespace murmelix::NemotronMetadataConfig
