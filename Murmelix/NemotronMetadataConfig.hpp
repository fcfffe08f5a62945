#pragma once
// Reading the "metadata.json" of a Nemotron streaming model folder: shared by the English and the
// multilingual configurations. Keys are read leniently (a missing or mistyped key takes its
// fallback), but the values taken are range-checked before anyone sizes an array by them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmelix::NemotronMetadataConfig {

// The model geometry both configurations share, in their declaration order.
struct Geometry {
    std::int64_t sampleRate = 0;
    std::int64_t melFeatures = 0;
    std::int64_t chunkMelFrames = 0;
    std::int64_t chunkMs = 0;
    std::int64_t preEncodeCache = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t vocabSize = 0;
    std::int64_t blankIdx = 0;
    std::int64_t encoderDim = 0;
    std::int64_t decoderHidden = 0;
    std::int64_t decoderLayers = 0;
    std::vector<std::int64_t> cacheChannelShape;
    std::vector<std::int64_t> cacheTimeShape;

    bool operator==(const Geometry&) const = default;
};

// Each key of the geometry from the object, or the fallback's value.
Geometry readGeometry(const nlohmann::json& object, const Geometry& fallback);

// Refuses, naming the key: a non-positive dimension (everything but the pre-encode cache and the
// blank id, which may be 0), a pre-encode cache above the chunk's mel frames, and a size the
// recogniser derives (chunk samples, the mel and encoder arrays, the decoder state, the caches) that
// overflows; then, so that no damaged value sizes an allocation, a value above its ceiling (widths,
// lengths and ids mostDimension, "decoder_layers" mostLayers, "sample_rate" 768,000, "chunk_ms"
// 655,360) or an array of more than 256 MB (each cache, the mel and encoder arrays of a chunk, the
// decoder state). Returns the chunk's samples, chunkMelFrames × 160.
std::int64_t requireGeometry(std::string_view label, const Geometry& geometry);

// The file's top-level object. A read error is the file error as it is; text that is not JSON (or a
// bare scalar, or nesting too deep) is the Cocoa-domain read error 3840; any other top level is
// ASRError::processingFailed("Invalid " + label + " format").
nlohmann::json readObject(const std::filesystem::path& file, std::string_view label);

// The key's value when it is a JSON number that is an integer without loss (booleans, strings and
// numbers with a fraction part are not); none otherwise.
std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key);
// An array made only of such numbers.
std::optional<std::vector<std::int64_t>> integerArray(const nlohmann::json& object, std::string_view key);
// The same as a set; duplicates collapse.
std::optional<std::set<std::int64_t>> integerSet(const nlohmann::json& object, std::string_view key);
// An object whose values are all such numbers.
std::optional<std::map<std::string, std::int64_t>> integerMap(const nlohmann::json& object,
                                                              std::string_view key);

// Range checks; each throws ASRError::processingFailed("Invalid " + label + ": " + what), naming
// the key.
void requirePositive(std::string_view label, std::string_view key, std::int64_t value);
void requireNonNegative(std::string_view label, std::string_view key, std::int64_t value);
// value ≤ most: "… is larger than allowed (value, at most most)".
void requireAtMost(std::string_view label, std::string_view key, std::int64_t value, std::int64_t most);
inline constexpr std::int64_t mostDimension = 65'536;
inline constexpr std::int64_t mostLayers = 256;
// A tensor shape: at least one dimension, every one positive, and an element count whose 32-bit
// float storage fits in memory sizes.
void requireShape(std::string_view label, std::string_view key, const std::vector<std::int64_t>& shape);
// The product of the factors (each already positive), as a count of 32-bit elements, must not
// overflow; `keys` names what is multiplied.
std::int64_t requireProduct(std::string_view label, std::string_view keys,
                            std::initializer_list<std::int64_t> factors);
// Runs the checks of values read from the file; their refusal (ASRError::processingFailed) then
// ends with " in “FILE”", the file as given.
void namingFile(const std::filesystem::path& file, const std::function<void()>& checks);

// a + b must not overflow.
std::int64_t requireSum(std::string_view label, std::string_view key, std::int64_t a, std::int64_t b);

} // namespace murmelix::NemotronMetadataConfig
