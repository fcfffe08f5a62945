#pragma once
// Tells speech from non-speech in 16 kHz mono audio with the recurrent voice-activity model: one
// speech probability per 4096-sample chunk, each chunk seen with the last 64 samples of the one
// before it and the model's state from it. The state is the caller's (VadState); the manager keeps
// none between calls. Its operations run one at a time: concurrent callers wait for their turn, so
// the three pooled model inputs are never filled by two calls at once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Murmelix/ANEMemoryOptimizer.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/VadConfig.hpp"
#include "Murmelix/VadConstants.hpp"
#include "Murmelix/VadResult.hpp"
#include "Murmelix/VadSegment.hpp"
#include "Murmelix/VadSegmentationConfig.hpp"
#include "Murmelix/VadState.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"

namespace murmelix {

class VadManager {
  public:
    static constexpr int sampleRate = VadConstants::sampleRate;
    static constexpr std::size_t chunkSize = VadConstants::chunkSize;

    // Loads the model from the default base directory (Application Support "Murmelix"), blocking
    // until it is loaded; a load failure is thrown and no manager results.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig(),
                        const DownloadUtils::ProgressHandler& progressHandler = {});
    // The same from the models of the base directory `modelDirectory` ("Models" under it).
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadUtils::ProgressHandler& progressHandler = {});
    // With a model already loaded; never fails.
    VadManager(VadConfig config, std::shared_ptr<platform::ml::Model> vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const;
    const VadConfig& currentConfig() const { return config_; }
    const VadConfig& config() const { return config_; }

    // The model of a loaded set, taken by its file name; VadError (modelLoadingFailed) when the set
    // lacks it, after the error line "Failed to load VAD model from downloaded models".
    static std::shared_ptr<platform::ml::Model> vadModelOf(const DownloadUtils::LoadedModels& models);

    // Application Support + "Murmelix"; std::runtime_error when the system has no such folder.
    static std::filesystem::path getDefaultBaseDirectory();

    // One chunk (brought to 4096 samples: a longer one cut, a shorter one extended with copies of
    // its last sample, an empty one zeros) with the state of the previous chunk (none: a fresh
    // stream). VadError: notInitialized without a model, modelProcessingFailed for a failed model call.
    VadResult processChunk(std::span<const float> chunk,
                           const std::optional<VadState>& inputState = std::nullopt);
    // One result per 4096-sample chunk from sample 0, the last chunk holding the remainder, as one
    // fresh stream. A failing chunk throws and the results so far are dropped.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadResult> process(std::span<const float> samples);
    // A file or buffer converted to 16 kHz mono first; the converter's errors pass unchanged.
    std::vector<VadResult> process(const platform::foundation::URL& file);
    std::vector<VadResult> process(const platform::audio::PCMBuffer& buffer);

    // The speech segments of samples (processAudioSamples, then the segmentation of its results);
    // the model's errors pass unchanged.
    std::vector<VadSegment>
    segmentSpeech(std::span<const float> samples,
                  const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The segments of a recording of totalSamples samples from results computed earlier, against
    // this manager's threshold; never fails.
    std::vector<VadSegment>
    segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                  const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The samples of each segment of segmentSpeech, in segment order.
    std::vector<std::vector<float>>
    segmentSpeechAudio(std::span<const float> samples,
                       const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

  private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    struct Unloaded {};
    VadManager(VadConfig config, Unloaded);
    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const DownloadUtils::ProgressHandler& progressHandler);
    VadResult processChunkUnlocked(std::span<const float> chunk, const VadState& state);
    std::vector<VadResult> processAudioSamplesUnlocked(std::span<const float> samples);
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const platform::ml::Model& model);

    mutable std::mutex lock_;
    AppLogger logger_;
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::ml::Model> vadModel_;
};

// The output of the first candidate that is an exact feature name holding an array; else, for each
// candidate in turn, the first output (in the provider's name order) whose lower-case name holds
// the candidate's lower-case form, if it holds an array. Null when none matches.
std::shared_ptr<platform::ml::MultiArray> vadFeatureValue(const platform::ml::FeatureProvider& provider,
                                                          std::span<const std::string_view> candidates);

} // namespace murmelix
