/*
 * Turns streamed or whole audio into speaker frames on a timeline. Samples go into session_, which
 * makes feature windows from them; flush steps model_ over those windows and hands the collected
 * rows to timeline_ as one batch, and processing, finishing and enrolment all run through it.
 * adopt puts session, model and timeline in place together, and stepping before that throws
 * notInitialized. framesFedToModel_ counts the live stream's frames since the last restart and
 * sets how many warmup frames a step is given, so it has to be zeroed or put back together with
 * session_.
 */
#include "Murmelix/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Murmelix/LSEENDError.hpp"

namespace murmelix {

DiarizerTimelineConfig LSEENDDiarizer::defaultTimelineConfig() {
    // Speaker count and frame length are only starting values: adopt overwrites both from the
    // model's metadata.
    return DiarizerTimelineConfig::defaults(1, 0.1f);
}

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimelineConfig())) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    adopt(std::move(model));
}

// The load runs as an argument, before the delegated constructor starts, so a failed load throws
// with nothing built.
LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt,
                                                      platform::ml::ComputeUnits::cpuOnly),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::ComputeUnits computeUnits,
                                const DownloadUtils::ProgressHandler& progressHandler) {
    initialize(
        LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    adopt(std::move(model));
    session_->reset();
    // adopt does not touch these two, so they are cleared here; if it throws, they still match the
    // stream that stayed in place.
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::adopt(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw LSEENDError::notInitialized();
    const LSEENDMetadata& metadata = model->metadata();
    // Built first: a failure leaves the diarizer as it was.
    auto session = std::make_unique<LSEENDFeatureProvider>(metadata);
    // Works on a copy, so timelineConfig_ changes only once the new timeline exists. Thresholds
    // and the other settings stay as given; the two fields the model dictates are replaced.
    DiarizerTimelineConfig config = timelineConfig_;
    config.numSpeakers = metadata.maxSpeakers;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    session_ = std::move(session);
    // metadata refers into the model object, which model_ keeps alive from here on, so the lines
    // below can still read it.
    model_ = std::move(model);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    targetSampleRate_ = metadata.sampleRate;
    // The inverse of the frame length: frames of 0.1 s give about 10 per second.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    // Eager conversion turns the samples into features at once, so the readyChunks count that
    // flush takes for its progress total already includes them.
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Steps the model until the provider has no full window left, collecting the rows so that the
// timeline sees one batch or nothing. recordFrames is true for the session's own audio and false
// for an enrolment sample, whose frames must not advance framesFedToModel_.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames,
                                                            const ProgressCallback& progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const LSEENDMetadata& m = model_->metadata();
    // Samples one step advances by, used for progress only: hop 80, subsampling 10 and chunkSize 5
    // would make 4000, so three ready chunks give an expected total of 12000.
    const std::int64_t stepSamples = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t expected = ready * stepSamples;
    std::vector<float> rows;
    rows.reserve(static_cast<std::size_t>(ready * m.maxSpeakers * m.chunkSize));

    // A failure part-way puts the stream back, so the same call redoes the steps.
    const LSEENDFeatureProvider::Snapshot before = session_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    std::int64_t steps = 0;
    try {
        // The pointer leads to the provider's single input, which the next emit fills anew, so
        // predict has to be done with it before the loop comes round.
        while (LSEENDInput* input = session_->emitNextChunk()) {
            if (recordFrames) {
                // The part of this step still inside the model's delay, held to 0...chunkSize.
                // With convDelay 9 and chunkSize 5 successive steps get 5, 4 and then 0. It
                // replaces the value the provider worked out; with recordFrames false the
                // provider's own value stays.
                input->setWarmupFrames(
                    std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
                framesFedToModel_ += m.chunkSize;
            }
            const std::vector<float> step = model_->predict(*input);
            rows.insert(rows.end(), step.begin(), step.end());
            ++steps;
            if (progressCallback) progressCallback(steps * stepSamples, expected, steps);
        }
    } catch (...) {
        // Passing false brings the model state back along with the queues; the frame counter must
        // follow, or the repeated steps would get too few warmup frames.
        session_->rollback(before, false);
        framesFedToModel_ = framesBefore;
        throw;
    }
    // Also taken when steps ran but gave no values, so the timeline is not handed an empty batch.
    if (rows.empty()) return std::nullopt;
    return timeline_->addPredictions(std::move(rows), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    // The silence must be queued before flush, which steps full windows only; without it the last
    // real frames would stay behind as context that never completes.
    session_->drainRightContextWithSilence(true);
    std::optional<DiarizerTimelineUpdate> update = flush(true, {});
    timeline_->finalize();
    // Set last, so after an error finalized() still answers false.
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::restartStream(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Speakers enrolled before any audio stay; a used timeline is cleared.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    // keep is settled above this point because the timeline's reset would change what hasSegments
    // answers.
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    restartStream(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return completeStream(finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    restartStream(keepingEnrolledSpeakers);
    // session_ needs no check here: restartStream has thrown already when there is none.
    session_->enqueueAudioFile(audioFileURL);
    return completeStream(finalizeOnCompletion, progressCallback);
}

// Without finalizeOnCompletion no silence is added: audio short of a full window stays queued, the
// timeline stays open, and more audio can follow. The update flush returns is dropped, as the
// caller gets the whole timeline.
std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::completeStream(bool finalizeOnCompletion,
                                                                 const ProgressCallback& progressCallback) {
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    flush(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

// Works without a model too, clearing just the timeline and counters. A loaded model stays, so the
// next audio can be stepped straight away, but enrolled speakers are not asked to be kept.
void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

// Drops the model and everything read from it but leaves timeline_ alone, so results gathered so
// far can still be read. Audio is refused again until initialize.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
}

// Runs the sample through the live stream's own provider and timeline, then gives the name to the
// slot that answered strongest. Both snapshots are taken before anything is queued, so each way
// out other than success can undo the live stream's early completion as well as the sample.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    const LSEENDFeatureProvider::Snapshot providerBefore = session_->takeSnapshot();
    const DiarizerTimeline::Snapshot timelineBefore = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    auto restore = [&] {
        session_->rollback(providerBefore, false);
        timeline_->rollback(timelineBefore, false);
        framesFedToModel_ = framesBefore;
    };
    try {
        if (timeline_->hasSegments())
            logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

        // The live stream is completed first, so its audio is not heard as the sample's.
        session_->drainRightContextWithSilence(true);
        // These are still the session's frames, so they are counted; restore takes the count back
        // if enrolment fails.
        flush(true, {});

        // With a name given, the slots that already bear one are protected; with none given, every
        // existing slot is.
        std::set<std::int64_t> protectedSlots;
        for (const auto& [slot, speaker] : timeline_->speakers())
            if (!named || speaker->name()) protectedSlots.insert(slot);

        // No eager conversion: the drain on the next line converts the sample together with its
        // silence.
        session_->enqueueAudio(samples, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        const std::optional<DiarizerTimelineUpdate> update = flush(false, {});
        if (!update || update->finalizedSegments.empty()) {
            restore();
            return nullptr;
        }

        std::vector<std::pair<std::int64_t, double>> scores; // in the order met
        for (const DiarizerSegment& segment : update->finalizedSegments) {
            auto it = std::find_if(scores.begin(), scores.end(),
                                   [&](const auto& entry) { return entry.first == segment.speakerIndex; });
            // Mean strength times length, summed per slot: activity 0.8 over 50 frames and 0.5
            // over 20 add up to 40 + 10 = 50.
            const double score = static_cast<double>(segment.activity) *
                                 static_cast<double>(segment.endFrame - segment.startFrame);
            if (it == scores.end())
                scores.emplace_back(segment.speakerIndex, score);
            else
                it->second += score;
        }
        // A speaker outside the protected set beats any inside it; on a side the higher score wins,
        // the first met on a tie.
        std::int64_t winner = scores.front().first;
        // scores has at least one entry, since an update without finalized segments has already
        // returned.
        double best = scores.front().second;
        bool winnerProtected = protectedSlots.count(winner) > 0;
        for (std::size_t i = 1; i < scores.size(); ++i) {
            const bool isProtected = protectedSlots.count(scores[i].first) > 0;
            // With protected slot 0 at 50 and unprotected slot 2 at 12, slot 2 wins despite its
            // lower score. A protected slot never displaces an unprotected winner, as neither
            // condition then holds.
            if ((winnerProtected && !isProtected) ||
                (winnerProtected == isProtected && scores[i].second > best)) {
                winner = scores[i].first;
                best = scores[i].second;
                winnerProtected = isProtected;
            }
        }

        // A local copy of the map, so found stays valid through the timeline reset below.
        const std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers = timeline_->speakers();
        const auto found = speakers.find(winner);
        // Refuses when the timeline has no speaker in the winning slot, or when a new name would
        // replace an existing one without leave. With no name given the second test does not
        // apply, and setName is passed the absent name.
        if (found == speakers.end() || (winnerProtected && named && !overwritingAssignedSpeakerName)) {
            restore();
            return nullptr;
        }
        found->second->setName(named);
        // Clears the session's and the sample's frames together but keeps the speakers, the newly
        // named one among them.
        timeline_->reset(true);
        return found->second;
    } catch (...) {
        restore();
        throw;
    }
}

} // namespace murmelix
