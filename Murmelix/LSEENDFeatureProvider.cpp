/*
 * Turns audio samples into the input windows the LS-EEND model is stepped over. Samples wait in
 * audioQueue_, become mean-normalized mel frames in melQueue_, and leave through emitNextChunk
 * with a decoder mask and the model's recurrent state in input_. Queues, running mean, mask
 * position and state describe one point in the stream, so snapshot, rollback and reset handle them
 * together. Public methods take lock_ for that shared state; convertAudioUnlocked expects it to be
 * held.
 */
#include "Murmelix/LSEENDFeatureProvider.hpp"

#include <algorithm>

namespace murmelix {

namespace {

// A chunk is the samples of one model step. The two nFFT terms add up to nFFT - hopLength, the
// overlap needed for one frame per hop: with hop 100 and nFFT 400 it is 300 samples.
StreamingChunkQueue lseendAudioQueue(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.hopLength * m.subsampling * m.chunkSize, m.nFFT() / 2,
                               m.nFFT() / 2 - m.hopLength, 1);
}

// Counted in frames of nMels values. The context terms add up to 2 * contextSize + 1 -
// subsampling, so spans of 2 * contextSize + 1 frames taken every subsampling frames fit chunkSize
// times.
StreamingChunkQueue lseendMelQueue(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize + 1 - m.subsampling,
                               m.nMels);
}

// Zeros for the delay, then one chunk of ones: convDelay 9 and chunkSize 5 give 14 values.
// emitNextChunk slides a chunk-wide view along it.
std::vector<float> lseendDecoderMask(const LSEENDMetadata& m) {
    std::vector<float> mask(static_cast<std::size_t>(m.convDelay), 0.0f);
    mask.insert(mask.end(), static_cast<std::size_t>(m.chunkSize), 1.0f);
    return mask;
}

std::optional<LSEENDState> lseendRestoredState(const LSEENDFeatureProvider::Snapshot* snapshot) {
    if (!snapshot) return std::nullopt;
    return snapshot->state.copy();
}

} // namespace

// A snapshot to restore from must belong to the same metadata: its queues and mean are taken over
// as they are, while the mask and sizes are built from m.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, const Snapshot* restoringFrom)
    : melSpectrogram_(m.sampleRate, m.nMels, m.nFFT(), m.hopLength, m.winLength, 0.0f, 1, 1e-10f,
                      AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(m.sampleRate)), input_(m, lseendRestoredState(restoringFrom)),
      melQueue_(restoringFrom ? restoringFrom->melQueue : lseendMelQueue(m)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : lseendAudioQueue(m)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean
                             : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0), decoderMask_(lseendDecoderMask(m)),
      flushSampleCount_((m.contextSize + m.convDelay * m.subsampling) * m.hopLength + m.nFFT() / 2),
      chunkFrames_(m.chunkSize), nMels_(m.nMels) {}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    const double target = converter_.targetFormat().sampleRate();
    // An absent rate means the samples are already at the model's rate.
    if (!sampleRate || *sampleRate == target) {
        audioQueue_.append(samples);
    } else if (!samples.empty()) {
        const std::vector<float> resampled = converter_.resampleWithAVAudio(samples, *sampleRate, target);
        audioQueue_.append(resampled);
    }
    if (eagerPreprocessing) convertAudioUnlocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    // Decoded before the lock is taken, so a long file does not hold up other callers.
    const std::vector<float> samples = converter_.resampleAudioFile(file.string());
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    convertAudioUnlocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::convertAudioUnlocked() {
    const std::optional<std::span<const float>> audio = audioQueue_.popAllChunks();
    if (!audio) return;
    AudioMelSpectrogram::FlatResult mel = melSpectrogram_.computeFlatTransposed(
        *audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    const auto bands = static_cast<std::size_t>(nMels_);
    const auto frames = static_cast<std::size_t>(mel.melLength);
    if (frames == 0 || bands == 0) return;
    mel.mel.resize(frames * bands);
    for (float& v : mel.mel) v *= log10Scale;
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = mel.mel.data() + f * bands;
        // The mean takes in each frame before it is subtracted, so the first frame becomes zero: a
        // band reading 2 then 4 has means 2 and 3 and yields 0 and 1. Frames must therefore pass
        // through once and in stream order.
        ++cmnCount_;
        const auto count = static_cast<float>(cmnCount_);
        for (std::size_t b = 0; b < bands; ++b) cmnMean_[b] += (frame[b] - cmnMean_[b]) / count;
        for (std::size_t b = 0; b < bands; ++b) frame[b] -= cmnMean_[b];
    }
    melQueue_.append(mel.mel);
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    // Enough silence to push the last real frame through the feature context, the model's delay
    // and half an FFT window.
    audioQueue_.append(flushSampleCount_, 0.0f);
    const std::int64_t unread =
        std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats());
    const std::int64_t chunk = audioQueue_.chunkFloats();
    // Fills up the last chunk: with chunks of 4000 and 9500 unread, 2500 zeros are added. The
    // outer remainder makes it 0, not a whole chunk, when nothing is left over.
    if (chunk > 0) audioQueue_.append((chunk - unread % chunk) % chunk, 0.0f);
    if (flush) convertAudioUnlocked();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    convertAudioUnlocked();
    const std::optional<std::span<const float>> window = melQueue_.popNextChunk();
    if (!window) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The view stops at the end of the mask. With delay 9 and chunk 5 it ends at 5, 10, then 14
    // for good, leaving 5, 4 and 0 warmup frames. The mask is at least one chunk long, so start is
    // never negative.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::int64_t start = end - chunkFrames_;
    const std::int64_t warmup = std::min(chunkFrames_, maskCount - end);
    const auto mask = std::span<const float>(decoderMask_)
                          .subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(chunkFrames_));
    input_.loadInputs(*window, mask, warmup);
    return &input_;
}

// Counts converted frames only; audio queued without eager preprocessing is not in it yet.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

// With keepingState the stream position goes back but the model's state stays as it is now.
void LSEENDFeatureProvider::rollback(const Snapshot& snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    // The values go into the live arrays, which stay bound: restoring the same snapshot twice
    // brings back the same state.
    if (!keepingState) input_.modifyState([&](LSEENDState& live) { snapshot.state.copy(live); });
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

// The mean starts afresh too, so the next stream is normalized by its own frames alone.
void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

// Returned by value, so the caller holds no reference into a queue another thread may be changing.
StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard guard(lock_);
    return audioQueue_;
}
StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard guard(lock_);
    return melQueue_;
}
std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard guard(lock_);
    return cmnMean_;
}
std::int64_t LSEENDFeatureProvider::cmnCount() const {
    std::lock_guard guard(lock_);
    return cmnCount_;
}
std::int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard guard(lock_);
    return decoderMaskEnd_;
}
LSEENDState LSEENDFeatureProvider::state() const {
    std::lock_guard guard(lock_);
    return input_.state();
}

} // namespace murmelix
