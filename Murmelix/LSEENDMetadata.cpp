/*
 * Reads, writes and checks the sizes that describe a network. decode parses text and passes it to
 * fromJSON, which renames the keys and then fetches each field by type. Neither judges the values,
 * so validate has to be called before the numbers size an array. It works in stages: ranges of
 * single fields, then how fields relate, then the sizes of whole arrays, each stage relying on the
 * limits set by the one before.
 */
#include "Murmelix/LSEENDMetadata.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/JsonCoding.hpp"
#include "Murmelix/LSEENDError.hpp"

namespace murmelix {

namespace {

// Also keeps the size arithmetic inside 64 bits. The largest product, the decoder retention state,
// is decNLayers × maxNspks × nHeads × h × h; as nHeads × h equals nUnits, it is at most 4096^4 =
// 2^48 before any stride padding.
constexpr std::int64_t lseendMostCount = 4096;
constexpr std::int64_t lseendMostSampleRate = 192000;
// 67,108,864 elements, which is 256 MiB of float32.
constexpr std::int64_t lseendMostElements = std::int64_t{1} << 26;

// Plain ASCII ranges: the result does not depend on the locale, and bytes of multi-byte UTF-8
// characters, which may be negative as char, are simply not letters.
bool lseendIsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

[[noreturn]] void lseendRefuse(const std::string& reason) {
    throw LSEENDError::initializationFailed("Invalid LS-EEND metadata: " + reason);
}

// Elements an array of the shape occupies in the Neural-Engine layout the state is made in.
std::int64_t lseendAlignedElements(const std::vector<std::int64_t>& shape) {
    return ANEMemoryUtils::storageSpan(shape, ANEMemoryUtils::calculateOptimalStrides(shape));
}

} // namespace

std::string lseendCamelCaseKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        // An underscore at the end, or before a digit or another underscore, is kept: "conv_1"
        // stays as it is, and "enc__kv" becomes "enc_Kv", because only the second underscore has a
        // letter after it.
        if (key[i] == '_' && i + 1 < key.size() && lseendIsLetter(key[i + 1])) {
            // Stepping i here consumes the letter, so the loop does not append it a second time.
            const char c = key[++i];
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else {
            out += key[i];
        }
    }
    return out;
}

std::int64_t LSEENDMetadata::nFFT() const {
    // Doubles from 1, so 400 gives 512 and 512 stays 512. The 2^62 bound ends the loop before a
    // shift could overflow, which matters because this can be called on values that validate has
    // not seen.
    std::int64_t n = 1;
    while (n < winLength && n < (std::int64_t{1} << 62)) n <<= 1;
    return n;
}

LSEENDMetadata LSEENDMetadata::fromJSON(const nlohmann::json& object) {
    using JsonCoding::requiredFloat;
    using JsonCoding::requiredInt64;
    if (!object.is_object()) (void)JsonCoding::requiredField(object, "chunkSize"); // the decoder's type error
    nlohmann::json keyed = nlohmann::json::object();
    for (const auto& [key, value] : object.items()) {
        const std::string name = lseendCamelCaseKey(key);
        // When two spellings give the same name, the first one visited wins. The JSON library's
        // default object iterates in key order and 'S' sorts before '_', so "chunkSize" beats
        // "chunk_size". Keys that match no field are carried along and ignored.
        if (!keyed.contains(name)) keyed[name] = value;
    }
    LSEENDMetadata m;
    m.chunkSize = requiredInt64(keyed, "chunkSize");
    m.frameDurationSeconds = requiredFloat(keyed, "frameDurationSeconds");
    m.maxSpeakers = requiredInt64(keyed, "maxSpeakers");
    m.sampleRate = requiredInt64(keyed, "sampleRate");
    m.maxNspks = requiredInt64(keyed, "maxNspks");
    m.hopLength = requiredInt64(keyed, "hopLength");
    m.winLength = requiredInt64(keyed, "winLength");
    m.nMels = requiredInt64(keyed, "nMels");
    m.contextSize = requiredInt64(keyed, "contextSize");
    m.subsampling = requiredInt64(keyed, "subsampling");
    m.convDelay = requiredInt64(keyed, "convDelay");
    m.nUnits = requiredInt64(keyed, "nUnits");
    m.nHeads = requiredInt64(keyed, "nHeads");
    m.encNLayers = requiredInt64(keyed, "encNLayers");
    m.decNLayers = requiredInt64(keyed, "decNLayers");
    m.convKernelSize = requiredInt64(keyed, "convKernelSize");
    return m;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view text) { return fromJSON(nlohmann::json::parse(text)); }

// The names written contain no underscores, so fromJSON's key conversion leaves them unchanged and
// the output can be read back.
nlohmann::json LSEENDMetadata::toJSON() const {
    nlohmann::json out = nlohmann::json::object();
    out["chunkSize"] = chunkSize;
    JsonCoding::writeFloat(out, "frameDurationSeconds", frameDurationSeconds);
    out["maxSpeakers"] = maxSpeakers;
    out["sampleRate"] = sampleRate;
    out["maxNspks"] = maxNspks;
    out["hopLength"] = hopLength;
    out["winLength"] = winLength;
    out["nMels"] = nMels;
    out["contextSize"] = contextSize;
    out["subsampling"] = subsampling;
    out["convDelay"] = convDelay;
    out["nUnits"] = nUnits;
    out["nHeads"] = nHeads;
    out["encNLayers"] = encNLayers;
    out["decNLayers"] = decNLayers;
    out["convKernelSize"] = convKernelSize;
    return out;
}

// Stops at the first problem, so the order of the checks decides which message is reported.
void LSEENDMetadata::validate() const {
    const std::array<std::pair<const char*, std::int64_t>, 15> counts = {{
        {"chunkSize", chunkSize},
        {"maxSpeakers", maxSpeakers},
        {"sampleRate", sampleRate},
        {"maxNspks", maxNspks},
        {"hopLength", hopLength},
        {"winLength", winLength},
        {"nMels", nMels},
        {"contextSize", contextSize},
        {"subsampling", subsampling},
        {"convDelay", convDelay},
        {"nUnits", nUnits},
        {"nHeads", nHeads},
        {"encNLayers", encNLayers},
        {"decNLayers", decNLayers},
        {"convKernelSize", convKernelSize},
    }};
    for (const auto& [field, value] : counts) {
        // Zero is meaningful for these two: no context, or no delay. Compared as string_view so
        // that the text is matched and not the pointer.
        const bool mayBeZero =
            std::string_view(field) == "contextSize" || std::string_view(field) == "convDelay";
        if (value < (mayBeZero ? 0 : 1))
            lseendRefuse(
                fmt::format("{} must be {} (got {})", field, mayBeZero ? "0 or more" : "positive", value));
        const std::int64_t most =
            std::string_view(field) == "sampleRate" ? lseendMostSampleRate : lseendMostCount;
        if (value > most) lseendRefuse(fmt::format("{} must be at most {} (got {})", field, most, value));
    }
    // NaN would pass the <= comparison, since comparisons with it are false, so finiteness is
    // tested separately.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0.0f)
        lseendRefuse(
            fmt::format("frameDurationSeconds must be finite and positive (got {})", frameDurationSeconds));
    // nHeads is at least 1 by now, so the remainder is defined. With 250 units and 4 heads,
    // headDim would truncate to 62 and the heads would cover only 248 units.
    if (nUnits % nHeads != 0)
        lseendRefuse(fmt::format("nUnits ({}) must be a multiple of nHeads ({})", nUnits, nHeads));

    // Every count is at most 4,096 here, so none of these products overflows.
    const std::int64_t h = headDim();
    const std::int64_t fft = nFFT();
    // For hopLength 80, subsampling 10, chunkSize 10 and an FFT of 256, the audio window is 8000 +
    // 256 − 80 = 8176 samples: 100 mel frames need 99 hops plus one full FFT window. With
    // contextSize 7 and convDelay 9, the closing silence is (7 + 90) × 80 + 128 = 7888 samples.
    const std::array<std::pair<const char*, std::int64_t>, 10> sizes = {{
        {"the encoder retention state (encNLayers, nHeads, nUnits)",
         lseendAlignedElements({encNLayers, 1, nHeads, h, h})},
        {"the encoder retention scale (encNLayers)", lseendAlignedElements({encNLayers, 1})},
        {"the encoder convolution cache (encNLayers, convKernelSize, nUnits)",
         lseendAlignedElements({encNLayers, 1, convKernelSize, nUnits})},
        {"the convolution window (nUnits, convDelay)", lseendAlignedElements({1, nUnits, 2 * convDelay})},
        {"the decoder retention state (decNLayers, maxNspks, nHeads, nUnits)",
         lseendAlignedElements({decNLayers, maxNspks, nHeads, h, h})},
        {"the decoder retention scale (decNLayers)", lseendAlignedElements({decNLayers, 1})},
        {"the probabilities (chunkSize, maxSpeakers)", lseendAlignedElements({1, chunkSize, maxSpeakers})},
        {"the mel window (chunkSize, subsampling, contextSize, nMels)", melFrames() * nMels},
        {"the audio window (hopLength, subsampling, chunkSize, winLength)",
         hopLength * subsampling * chunkSize + fft - hopLength},
        {"the closing silence (contextSize, convDelay, subsampling, hopLength, winLength)",
         (contextSize + convDelay * subsampling) * hopLength + fft / 2},
    }};
    // The limit is inclusive: an array of exactly 2^26 elements is accepted.
    for (const auto& [what, elements] : sizes)
        if (elements > lseendMostElements)
            lseendRefuse(
                fmt::format("{} would hold {} elements, more than {}", what, elements, lseendMostElements));
}

} // namespace murmelix
