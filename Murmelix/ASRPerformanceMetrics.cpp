#include "Murmelix/ASRPerformanceMetrics.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

namespace murmelix {

namespace {

// A float written through its shortest text, so 12.34 stays 12.34 in the file rather than the
// nearest double of the float.
double shortestDouble(float value) { return std::stod(fmt::format("{}", value)); }

} // namespace

std::string ASRPerformanceMetrics::summary() const {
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

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::json::object();
    json["preprocessorTime"] = metrics.preprocessorTime;
    json["encoderTime"] = metrics.encoderTime;
    json["decoderTime"] = metrics.decoderTime;
    json["totalProcessingTime"] = metrics.totalProcessingTime;
    json["rtfx"] = shortestDouble(metrics.rtfx);
    json["peakMemoryMB"] = shortestDouble(metrics.peakMemoryMB);
    if (metrics.gpuUtilization) {
        json["gpuUtilization"] = shortestDouble(*metrics.gpuUtilization);
    }
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    metrics.preprocessorTime = json.at("preprocessorTime").get<double>();
    metrics.encoderTime = json.at("encoderTime").get<double>();
    metrics.decoderTime = json.at("decoderTime").get<double>();
    metrics.totalProcessingTime = json.at("totalProcessingTime").get<double>();
    metrics.rtfx = json.at("rtfx").get<float>();
    metrics.peakMemoryMB = json.at("peakMemoryMB").get<float>();
    metrics.gpuUtilization = std::nullopt;
    if (auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null()) {
        metrics.gpuUtilization = gpu->get<float>();
    }
}

} // namespace murmelix
