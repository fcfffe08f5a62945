/*
 * Turns the metrics record into readable text and to and from JSON. The public conversions for
 * sorted and insertion-ordered JSON forward to one pair of templates, so both kinds share the same
 * keys and checks. Both templates fill a local value first and hand it over at the end, so a
 * failed conversion leaves the caller's target as it was.
 */
#include "Murmelix/ASRPerformanceMetrics.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

// The order of these calls is the key order in ordered_json; plain json sorts its keys instead.
template <class Json> void writeMetrics(Json& json, const ASRPerformanceMetrics& metrics) {
    using namespace JsonCoding;
    Json out = Json::object();
    writeDouble(out, "preprocessorTime", metrics.preprocessorTime);
    writeDouble(out, "encoderTime", metrics.encoderTime);
    writeDouble(out, "decoderTime", metrics.decoderTime);
    writeDouble(out, "totalProcessingTime", metrics.totalProcessingTime);
    writeFloat(out, "rtfx", metrics.rtfx);
    writeFloat(out, "peakMemoryMB", metrics.peakMemoryMB);
    if (metrics.gpuUtilization) writeFloat(out, "gpuUtilization", *metrics.gpuUtilization);
    // Replaces whatever the target held, so old keys do not linger.
    json = std::move(out);
}

template <class Json> void readMetrics(const Json& json, ASRPerformanceMetrics& metrics) {
    using namespace JsonCoding;
    ASRPerformanceMetrics read;
    read.preprocessorTime = requiredDouble(json, "preprocessorTime");
    read.encoderTime = requiredDouble(json, "encoderTime");
    read.decoderTime = requiredDouble(json, "decoderTime");
    read.totalProcessingTime = requiredDouble(json, "totalProcessingTime");
    read.rtfx = requiredFloat(json, "rtfx");
    read.peakMemoryMB = requiredFloat(json, "peakMemoryMB");
    // A missing key and an explicit null both leave the reading empty; a value of another kind
    // goes to readFloat.
    if (auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null()) {
        read.gpuUtilization = readFloat(*gpu, "gpuUtilization");
    }
    // Assigning the whole record also clears a GPU reading left in the target when the JSON has
    // none.
    metrics = read;
}

} // namespace

std::string ASRPerformanceMetrics::summary() const {
    // The value is already a percentage and is not scaled: 42.25 prints with one decimal and a
    // percent sign, not as 4225%.
    const std::string gpu = gpuUtilization ? fmt::format("{:.1f}%", *gpuUtilization) : std::string("N/A");
    return fmt::format("Performance Metrics:\n"
                       "- Preprocessor: {:.3f}s\n"
                       "- Encoder: {:.3f}s\n"
                       "- Decoder: {:.3f}s\n"
                       "- Total: {:.3f}s\n"
                       "- RTFx: {:.1f}x real-time\n"
                       "- Peak Memory: {:.1f} MB\n"
                       "- GPU Utilization: {}",
                       preprocessorTime, encoderTime, decoderTime, totalProcessingTime, rtfx, peakMemoryMB,
                       gpu);
}

// These overloads are found by the JSON library through the namespace of the metrics type, so they
// must stay in it.
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) { writeMetrics(json, metrics); }
void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics) {
    writeMetrics(json, metrics);
}
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) { readMetrics(json, metrics); }
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics) {
    readMetrics(json, metrics);
}

} // namespace murmelix
