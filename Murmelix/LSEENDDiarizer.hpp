#pragma once
// The streaming LS-EEND diarizer: audio goes into the stream's feature provider, the model is
// stepped over every complete window, and the speaker probabilities go to the timeline as finalized
// frames (output frame k of the stream is frame k of the timeline; the model's late answer is
// dropped after a reset, counted by the diarizer). It also diarizes whole recordings, finishes a
// live session and enrols a known speaker by name.
//
// Enrolling in the middle of a session resets the timeline when it succeeds: collect the session's
// segments first. The model state then carries the enrolment audio (the provider is not rolled
// back); a failed enrolment leaves provider and timeline as they were.
//
// No lock of its own: one caller at a time. The model runs outside the provider's lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/Diarizer.hpp"
#include "Murmelix/DiarizerTimelineConfig.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/LSEENDFeatureProvider.hpp"
#include "Murmelix/LSEENDModel.hpp"
#include "Murmelix/ModelNames.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

class LSEENDDiarizer : public Diarizer {
  public:
    // One speaker of 0.1 s frames, thresholds 0.5, no pads or minimum lengths, unbounded storage,
    // sigmoids, segments stored.
    static DiarizerTimelineConfig defaultTimelineConfig();

    // Without a model: nothing can be stepped until initialize.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Adopts the model at once; throws the feature provider's construction errors.
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Fetches the variant's step model from the default store (CPU only), then adopts it.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig);

    void initialize(ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
                    ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::defaultStep,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::cpuOnly,
                    const DownloadUtils::ProgressHandler& progressHandler = {});
    // Adopts the model into this diarizer with a new, empty stream and a new timeline.
    void initialize(std::shared_ptr<LSEENDModel> model);

    bool isAvailable() const override { return model_ != nullptr; }
    std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

    const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    LSEENDFeatureProvider* session() const { return session_.get(); }
    std::int64_t framesFedToModel() const { return framesFedToModel_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    bool finalized() const { return finalized_; }

    // Empty samples do nothing, even without a model; otherwise LSEENDError::notInitialized
    // without one.
    void addAudio(std::span<const float> samples,
                  std::optional<double> sourceSampleRate = std::nullopt) override;
    // Steps every complete window and hands the timeline one batch; absent when no step ran. A
    // failure part-way hands the timeline nothing and puts the stream back as the call found it.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // The stream started over (the timeline keeps its speakers when keepingEnrolledSpeakers says so,
    // or, when absent, while it holds no segments), the recording queued and stepped, the end
    // drained and the timeline finalized when finalizeOnCompletion.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    void reset() override;
    void cleanup() override;
    // The speaker the sample's voice is heard as, named (or unnamed when no name is given); absent
    // when none can be told, when the voice belongs to a named speaker and overwriting is off, with
    // provider and timeline as before. Errors are passed on, also with both put back.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    // Drains the end with silence, steps it and finalizes the timeline; absent once finalized.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

  private:
    void adopt(std::shared_ptr<LSEENDModel> model);
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback);
    void restartStream(std::optional<bool> keepingEnrolledSpeakers);
    // The end of a whole recording fed in: its steps run, then the timeline settled when asked.
    std::shared_ptr<DiarizerTimeline> completeStream(bool finalizeOnCompletion,
                                                     const ProgressCallback& progressCallback);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

} // namespace murmelix
