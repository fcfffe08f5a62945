#pragma once
// The seconds one diarization run spent in each stage. The totals are worked out when the value is
// built from the stages; a value read from JSON keeps the totals it was stored with.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace murmelix {

class PipelineTimings {
  public:
    // All zero.
    PipelineTimings() = default;
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds,
                    double postProcessingSeconds);
    // The eight values as stored, totals included (not recomputed).
    static PipelineTimings stored(double modelCompilationSeconds, double audioLoadingSeconds,
                                  double segmentationSeconds, double embeddingExtractionSeconds,
                                  double speakerClusteringSeconds, double postProcessingSeconds,
                                  double totalInferenceSeconds, double totalProcessingSeconds);

    double modelCompilationSeconds() const { return modelCompilation_; }
    double audioLoadingSeconds() const { return audioLoading_; }
    double segmentationSeconds() const { return segmentation_; }
    double embeddingExtractionSeconds() const { return embeddingExtraction_; }
    double speakerClusteringSeconds() const { return speakerClustering_; }
    double postProcessingSeconds() const { return postProcessing_; }
    // Segmentation, embedding extraction and clustering.
    double totalInferenceSeconds() const { return totalInference_; }
    // All six stages.
    double totalProcessingSeconds() const { return totalProcessing_; }

    // Each stage's share of the stored processing total in percent, keyed by its display name
    // ("Model Compilation", "Audio Loading", "Segmentation", "Embedding Extraction",
    // "Speaker Clustering", "Post Processing"); empty unless that total is above zero.
    std::map<std::string, double> stagePercentages() const;
    // The display name of the longest stage; a tie keeps the earlier stage.
    std::string bottleneckStage() const;

    friend bool operator==(const PipelineTimings&, const PipelineTimings&) = default;

  private:
    double modelCompilation_ = 0;
    double audioLoading_ = 0;
    double segmentation_ = 0;
    double embeddingExtraction_ = 0;
    double speakerClustering_ = 0;
    double postProcessing_ = 0;
    double totalInference_ = 0;
    double totalProcessing_ = 0;
};

// Keyed by the field names ("modelCompilationSeconds" … "totalProcessingSeconds"), in field order
// (kept by ordered_json). All eight keys are required on reading and other keys ignored; a value
// that is not a number fails the read, one that is not finite fails the write.
void to_json(nlohmann::json& json, const PipelineTimings& timings);
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
void from_json(const nlohmann::json& json, PipelineTimings& timings);
void from_json(const nlohmann::ordered_json& json, PipelineTimings& timings);

} // namespace murmelix
