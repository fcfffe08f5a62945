/*
 * Keeps the durations of the pipeline's stages with two totals, and reports each stage's share and
 * the slowest stage. The six-value constructor sums the totals, while reading from JSON goes
 * through stored, which keeps the totals as they were written. One table of names and values feeds
 * both reports, so their stage names agree.
 */
#include "Murmelix/PipelineTimings.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

// The name points at a string literal, so it stays valid after the row is gone.
struct TimingStage {
    const char* displayName;
    double value;
};

// The order matters to bottleneckStage, which settles ties by it. The names become map keys in
// stagePercentages, so they must differ: emplace would drop a second row of the same name.
std::array<TimingStage, 6> timingStages(const PipelineTimings& timings) {
    return {{{"Model Compilation", timings.modelCompilationSeconds()},
             {"Audio Loading", timings.audioLoadingSeconds()},
             {"Segmentation", timings.segmentationSeconds()},
             {"Embedding Extraction", timings.embeddingExtractionSeconds()},
             {"Speaker Clustering", timings.speakerClusteringSeconds()},
             {"Post Processing", timings.postProcessingSeconds()}}};
}

// One body for both JSON types. In ordered_json the keys keep the order of these calls; the plain
// type sorts them. Each key must match the one in readTimings.
template <class Json> void writeTimings(Json& json, const PipelineTimings& timings) {
    using namespace JsonCoding;
    // Built aside and moved in at the end, so an exception on the way leaves the target as it was.
    Json out = Json::object();
    writeDouble(out, "modelCompilationSeconds", timings.modelCompilationSeconds());
    writeDouble(out, "audioLoadingSeconds", timings.audioLoadingSeconds());
    writeDouble(out, "segmentationSeconds", timings.segmentationSeconds());
    writeDouble(out, "embeddingExtractionSeconds", timings.embeddingExtractionSeconds());
    writeDouble(out, "speakerClusteringSeconds", timings.speakerClusteringSeconds());
    writeDouble(out, "postProcessingSeconds", timings.postProcessingSeconds());
    writeDouble(out, "totalInferenceSeconds", timings.totalInferenceSeconds());
    writeDouble(out, "totalProcessingSeconds", timings.totalProcessingSeconds());
    json = std::move(out);
}

template <class Json> void readTimings(const Json& json, PipelineTimings& timings) {
    using namespace JsonCoding;
    // All eight values are read before the assignment, so an exception from one leaves the old
    // timings in place. C++ fixes no order for evaluating arguments, so nothing may depend on
    // which key is read first.
    timings = PipelineTimings::stored(
        requiredDouble(json, "modelCompilationSeconds"), requiredDouble(json, "audioLoadingSeconds"),
        requiredDouble(json, "segmentationSeconds"), requiredDouble(json, "embeddingExtractionSeconds"),
        requiredDouble(json, "speakerClusteringSeconds"), requiredDouble(json, "postProcessingSeconds"),
        requiredDouble(json, "totalInferenceSeconds"), requiredDouble(json, "totalProcessingSeconds"));
}

} // namespace

// Inference counts only segmentation, embedding and clustering; processing counts all six. Stages
// of 1, 2, 3, 4, 5 and 6 seconds give 12 and 21. The sums use the parameters, not the members, so
// they don't depend on the order of the members.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilation_(modelCompilationSeconds), audioLoading_(audioLoadingSeconds),
      segmentation_(segmentationSeconds), embeddingExtraction_(embeddingExtractionSeconds),
      speakerClustering_(speakerClusteringSeconds), postProcessing_(postProcessingSeconds),
      totalInference_(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessing_(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                       embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

PipelineTimings PipelineTimings::stored(double modelCompilationSeconds, double audioLoadingSeconds,
                                        double segmentationSeconds, double embeddingExtractionSeconds,
                                        double speakerClusteringSeconds, double postProcessingSeconds,
                                        double totalInferenceSeconds, double totalProcessingSeconds) {
    PipelineTimings timings(modelCompilationSeconds, audioLoadingSeconds, segmentationSeconds,
                            embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds);
    // Replaces the sums the constructor has just made, so totals that differ from the stages' sum
    // are kept as given.
    timings.totalInference_ = totalInferenceSeconds;
    timings.totalProcessing_ = totalProcessingSeconds;
    return timings;
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written so that a total that is not a number also gives none.
    if (!(totalProcessing_ > 0)) return percentages;
    // A stage of 5 seconds in a total of 20 gives 25. After stored, the total need not be the
    // stages' sum, so the shares may not add up to 100.
    for (const auto& stage : timingStages(*this)) {
        percentages.emplace(stage.displayName, stage.value / totalProcessing_ * 100.0);
    }
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto stages = timingStages(*this);
    const TimingStage* longest = &stages.front();
    for (const auto& stage : stages) {
        // Strictly greater, so the earlier stage wins a tie and all zeros give "Model
        // Compilation". A later NaN never wins, but a NaN in the first row stays, as comparisons
        // with it are false.
        if (stage.value > longest->value) longest = &stage;
    }
    return longest->displayName;
}

// The JSON library finds these four by argument-dependent lookup, so they must stay in the
// namespace of PipelineTimings.
void to_json(nlohmann::json& json, const PipelineTimings& timings) { writeTimings(json, timings); }
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings) { writeTimings(json, timings); }
void from_json(const nlohmann::json& json, PipelineTimings& timings) { readTimings(json, timings); }
void from_json(const nlohmann::ordered_json& json, PipelineTimings& timings) { readTimings(json, timings); }

} // namespace murmelix
