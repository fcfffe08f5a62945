/*
 * Installs the streaming tone models into a store and registers the code that runs them. One
 * metadata object per chunk size is written both as a line inside the bundles and as the folder's
 * metadata file. When the runtime opens a bundle, its factory checks the family, reads that line
 * back, validates it and builds the implementation from the resulting geometry. The writer and the
 * reader therefore have to agree on the line prefix, the keys and the limits.
 */
#include "platform/sim/ToneStreamingModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneStreamingShared.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// The line of a bundle's "coremldata.bin" that declares its folder's geometry, as a compiled model
// carries its arrays' shapes: "geometry " and the folder's metadata as JSON.
constexpr std::string_view streamingGeometryPrefix = "geometry ";
using detail::StreamingGeometry;
using detail::streamingMostDimension;
using detail::streamingStateElements;
using detail::ToneStreamingDecoder;
using detail::ToneStreamingDecoderJoint;
using detail::ToneStreamingEncoder;
using detail::ToneStreamingJoint;
using detail::ToneStreamingPreprocessor;

// The blank index equals the vocabulary size because token ids run from 0 to one below it. The
// library makes the outer list an object, as its entries are pairs that start with a string, while
// the shape lists start with a number and stay arrays.
nlohmann::json streamingMetadata(const ToneStreamingChunk& chunk) {
    const auto vocabulary = static_cast<int>(tones::toneCount);
    return {{"sample_rate", 16000},
            {"mel_features", tones::melBands},
            {"chunk_mel_frames", chunk.chunkMelFrames},
            {"chunk_ms", chunk.chunkMs},
            {"pre_encode_cache", toneStreamingPreEncodeCache},
            {"total_mel_frames", chunk.chunkMelFrames + toneStreamingPreEncodeCache},
            {"vocab_size", vocabulary},
            {"blank_idx", vocabulary},
            {"encoder_dim", toneStreamingEncoderDim},
            {"decoder_hidden", toneStreamingDecoderHidden},
            {"decoder_layers", toneStreamingDecoderLayers},
            {"cache_channel_shape", {1, 1, 4, 4}},
            {"cache_time_shape", {1, 1, 4, 8}}};
}

// Marked noreturn because the checks below go on to use a value, or dereference an iterator, that
// a failed check has ruled out.
[[noreturn]] void streamingBadGeometry(const fs::path& bundle, const std::string& why) {
    throw ModelError(ModelErrorKind::openFailed,
                     bundle.filename().string() + " declares no usable geometry: " + why);
}

// Takes the first line with the prefix and ignores what follows it. A file that cannot be opened
// yields no lines and so ends in the "no geometry line" error.
StreamingGeometry streamingReadGeometry(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line) && !line.starts_with(streamingGeometryPrefix)) {
    }
    if (!line.starts_with(streamingGeometryPrefix)) streamingBadGeometry(bundle, "no geometry line");
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so it is reported as a ModelError like the other faults.
    const nlohmann::json json =
        nlohmann::json::parse(line.substr(streamingGeometryPrefix.size()), nullptr, false);
    if (!json.is_object()) streamingBadGeometry(bundle, "not a JSON object");
    // Accepts whole numbers from 1 to streamingMostDimension. A value written as 16.0 is refused,
    // since the library stores it as a float.
    auto number = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer() || it->get<std::int64_t>() < 1 ||
            it->get<std::int64_t>() > streamingMostDimension)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a dimension");
        return it->get<std::int64_t>();
    };
    // Accepts one to four dimensions, each within the same range as a single number. The product
    // is limited as well, because dimensions that are fine alone can multiply to a huge array.
    auto shape = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_array() || it->empty() || it->size() > 4)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a shape");
        std::vector<std::int64_t> out;
        std::int64_t count = 1;
        for (const nlohmann::json& dim : *it) {
            if (!dim.is_number_integer() || dim.get<std::int64_t>() < 1 ||
                dim.get<std::int64_t>() > streamingMostDimension)
                streamingBadGeometry(bundle, std::string("\"") + key + "\" is not a shape");
            out.push_back(dim.get<std::int64_t>());
            count *= out.back();
        }
        if (count > streamingMostDimension * 16)
            streamingBadGeometry(bundle, std::string("\"") + key + "\" is too large");
        return out;
    };
    StreamingGeometry geometry;
    geometry.melFeatures = number("mel_features");
    geometry.preEncodeCache = number("pre_encode_cache");
    geometry.totalMelFrames = number("total_mel_frames");
    geometry.vocabSize = number("vocab_size");
    geometry.blankIdx = number("blank_idx");
    geometry.encoderDim = number("encoder_dim");
    geometry.decoderHidden = number("decoder_hidden");
    geometry.decoderLayers = number("decoder_layers");
    geometry.cacheChannelShape = shape("cache_channel_shape");
    geometry.cacheTimeShape = shape("cache_time_shape");
    // What the models' arrays need: the tone bank's bands, a token per tone and the blank after them,
    // room for a report in an encoder frame and for the count in the decoder's step and the caches.
    if (geometry.melFeatures != tones::melBands) streamingBadGeometry(bundle, "\"mel_features\" is not 128");
    if (geometry.vocabSize != static_cast<std::int64_t>(tones::toneCount) ||
        geometry.blankIdx != geometry.vocabSize)
        streamingBadGeometry(bundle, "the vocabulary is not the tones' with the blank after them");
    // The total counts the cached frames and the new ones together, so an equal value would mean a
    // chunk with no new frames.
    if (geometry.totalMelFrames <= geometry.preEncodeCache)
        streamingBadGeometry(bundle, "\"total_mel_frames\" leaves no room for a chunk");
    if (geometry.reportSlots() < 1) streamingBadGeometry(bundle, "\"encoder_dim\" is below 3");
    if (geometry.decoderHidden < 2) streamingBadGeometry(bundle, "\"decoder_hidden\" is below 2");
    // The dimensions are multiplied because only the number of elements matters here: the
    // installed shape 1, 1, 4, 4 gives 16. Shrinking that shape in streamingMetadata must keep it
    // at or above streamingStateElements.
    std::int64_t channel = 1;
    for (std::int64_t dim : geometry.cacheChannelShape) channel *= dim;
    if (channel < streamingStateElements) streamingBadGeometry(bundle, "the channel cache is too small");
    return geometry;
}

// The family is checked before the geometry is read, so a bundle of another family fails on that
// check first. The geometry is read at each opening and passed to the constructor, which lets one
// implementation serve all the chunk sizes. The configuration is not used.
template <class Implementation> ml::ModelFactory toneStreamingFactory() {
    return [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
        detail::checkToneFamily(bundle, toneStreamingFamily, false);
        return std::make_shared<const Implementation>(streamingReadGeometry(bundle));
    };
}

// Turns the false result of a failed write into an exception, so an install cannot carry on past
// it.
void streamingWrite(const fs::path& path, const std::string& content) {
    if (!system::writeFileAtomically(path, content, 0600))
        throw std::runtime_error("could not write " + path.string());
}

} // namespace

// Built on first use and kept for the life of the process, so the reference stays valid. Each
// entry has 10 ms per mel frame (2240 / 224), and the order here is the order of the folders the
// installer returns.
const std::vector<ToneStreamingChunk>& toneStreamingChunks() {
    static const std::vector<ToneStreamingChunk> chunks = {{"nemotron-streaming/2240ms", 2240, 224},
                                                           {"nemotron-streaming/1120ms", 1120, 112},
                                                           {"nemotron-streaming/560ms", 560, 56}};
    return chunks;
}

// The tokenizer maps ids written as strings to pieces, with no entry for the blank, and is the
// same for each folder. A failure throws midway and leaves the files already written in place.
std::vector<fs::path> installToneStreamingModels(const fs::path& store) {
    nlohmann::json tokenizer = nlohmann::json::object();
    for (std::size_t id = 0; id < tones::toneCount; ++id)
        tokenizer[std::to_string(id)] = std::string(tones::alphabet()[id].piece);
    std::vector<fs::path> folders;
    for (const ToneStreamingChunk& chunk : toneStreamingChunks()) {
        const fs::path folder = store / chunk.folder;
        const nlohmann::json metadata = streamingMetadata(chunk);
        for (std::string_view bundle :
             {toneStreamingPreprocessorBundle, toneStreamingEncoderBundle, toneStreamingDecoderBundle,
              toneStreamingJointBundle, toneStreamingDecoderJointBundle}) {
            // A bundle is itself a directory. Creating it also creates the chunk folder above it,
            // which the metadata and tokenizer writes after this loop need.
            const fs::path path = folder / bundle;
            // Private, as every folder and file the program makes in the user's folders.
            if (!system::createPrivateDirectories(path))
                throw std::runtime_error("could not create " + path.string());
            // The JSON must stay on one line here, because the reader takes it with a single
            // getline; dump() without an indent does that. The indented form is only for the
            // separate metadata file. The marker lines have to end with a line break, or the
            // prefix would not start a line.
            streamingWrite(path / "coremldata.bin", detail::toneMarkerLines(bundle, toneStreamingFamily) +
                                                        std::string(streamingGeometryPrefix) +
                                                        metadata.dump() + "\n");
        }
        streamingWrite(folder / toneStreamingMetadataFile, metadata.dump(2));
        streamingWrite(folder / toneStreamingTokenizerFile, tokenizer.dump());
        folders.push_back(folder);
    }
    return folders;
}

ToneStreamingModelRegistration::ToneStreamingModelRegistration() {
    auto add = [&](std::string_view bundle, ml::ModelFactory factory) {
        // Registers under the last path component only, while the installer uses the whole
        // constant as a path below the chunk folder. The factory is moved because add owns its
        // copy.
        registrations_.emplace_back(fs::path(bundle).filename().string(), std::string(toneStreamingFamily),
                                    std::move(factory));
    };
    add(toneStreamingPreprocessorBundle, toneStreamingFactory<ToneStreamingPreprocessor>());
    add(toneStreamingEncoderBundle, toneStreamingFactory<ToneStreamingEncoder>());
    add(toneStreamingDecoderBundle, toneStreamingFactory<ToneStreamingDecoder>());
    add(toneStreamingJointBundle, toneStreamingFactory<ToneStreamingJoint>());
    add(toneStreamingDecoderJointBundle, toneStreamingFactory<ToneStreamingDecoderJoint>());
}

} // namespace platform::sim
