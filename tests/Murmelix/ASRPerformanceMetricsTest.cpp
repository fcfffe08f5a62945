/*
 * Checks the two ways the timing figures leave the program, as a readable summary and as JSON,
 * with and without the optional GPU figure.
 */
#include "Murmelix/ASRPerformanceMetrics.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace murmelix {
namespace {

ASRPerformanceMetrics sample(std::optional<float> gpu) {
    return ASRPerformanceMetrics{0.1234, 0.5, 0.25, 1.0, 12.34f, 256.0f, gpu};
}

TEST(ASRPerformanceMetricsTest, SummaryHasItsLinesAndFormats) {
    const std::string body = "Performance Metrics:\n"
                             "- Preprocessor: 0.123s\n"
                             "- Encoder: 0.500s\n"
                             "- Decoder: 0.250s\n"
                             "- Total: 1.000s\n"
                             "- RTFx: 12.3x real-time\n"
                             "- Peak Memory: 256.0 MB\n"
                             "- GPU Utilization: ";
    EXPECT_EQ(sample(std::nullopt).summary(), body + "N/A");
    EXPECT_EQ(sample(42.5f).summary(), body + "42.5%");
}

TEST(ASRPerformanceMetricsTest, CodedFormWritesGpuOnlyWhenPresentAndRequiresTheRest) {
    const nlohmann::json without = sample(std::nullopt);
    EXPECT_FALSE(without.contains("gpuUtilization"));
    // A float of 12.34 widened directly to double would print as roughly 12.34000015, so this
    // holds the writer to the short decimal form.
    EXPECT_EQ(without.at("rtfx").dump(), "12.34");
    EXPECT_EQ(without.get<ASRPerformanceMetrics>(), sample(std::nullopt));

    const nlohmann::json with = sample(42.5f);
    EXPECT_EQ(with.at("gpuUtilization"), 42.5);
    EXPECT_EQ(with.get<ASRPerformanceMetrics>(), sample(42.5f));

    // Only the GPU figure may be absent; losing a required key must fail the read instead of
    // leaving a zero.
    nlohmann::json missing = without;
    missing.erase("decoderTime");
    EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

} // namespace
} // namespace murmelix
