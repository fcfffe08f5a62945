/*
 * Turns mono samples into log-mel energies, frame by frame: window, power spectrum, mel bands,
 * guarded logarithm. The constructor checks the settings and prepares the window, the filterbank
 * and two transforms, which later calls reuse. compute goes through the complex transform and
 * whole filterbank rows with fresh buffers for each frame. The flat computations go through
 * frameBands, which shares the real transform's input and powerSpec_ between frames, so each frame
 * must be finished before the next is written. They differ in how they apply padding and
 * pre-emphasis and in the order of their output.
 */
#include "Murmelix/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/dsp/Dsp.hpp"

namespace murmelix {

namespace dsp = platform::dsp;

namespace {

// Slaney's mel scale (Auditory Toolbox) in single precision.
constexpr float kTwoPi = 6.283185f;
// The scale is linear below 1000 Hz and logarithmic from there on; 1000 / 66.67 gives the 15 mel
// where the two parts meet.
constexpr float kHzPerMel = 66.666664f;
constexpr float kBreakHz = 1000.0f;
constexpr float kBreakMel = 15.000001f;
constexpr float kLogStep = 0.068751775f; // ln 6.4 / 27

// For example, 500 Hz becomes 7.5 mel, and 6400 Hz becomes 15 + ln 6.4 / kLogStep, about 42 mel.
float hzToMel(float hz) {
    if (hz < kBreakHz) return hz / kHzPerMel;
    return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

// Inverts hzToMel; both switch branches at the same point, 1000 Hz or 15 mel, so a value goes back
// through the matching formula.
float melToHz(float mel) {
    if (mel < kBreakMel) return mel * kHzPerMel;
    return kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
}

void checkSetting(bool ok, const std::string& reason) {
    if (!ok) throw AudioMelSpectrogramError::invalidSettings(reason);
}

} // namespace

AudioMelSpectrogramError AudioMelSpectrogramError::invalidSettings(const std::string& reason) {
    return AudioMelSpectrogramError(AudioMelSpectrogramErrorKind::invalidSettings,
                                    "Invalid mel spectrogram settings: " + reason);
}

AudioMelSpectrogram::AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT,
                                         std::int64_t hopLength, std::int64_t winLength, float preemph,
                                         std::int64_t padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength), fMin_(0.0f),
      fMax_(static_cast<float>(sampleRate) / 2.0f), preemph_(preemph), logFloor_(logFloor),
      logFloorMode_(logFloorMode), nMels_(nMels), padTo_(std::max<std::int64_t>(padTo, 1)) {
    // A window longer than the transform or a zero hop would read and write outside the buffers.
    const auto got = [](std::int64_t v) { return " (got " + std::to_string(v) + ")"; };
    checkSetting(sampleRate >= 1, "the sample rate must be at least 1" + got(sampleRate));
    checkSetting(nFFT >= 1, "the FFT size must be at least 1" + got(nFFT));
    checkSetting(hopLength >= 1, "the hop length must be at least 1" + got(hopLength));
    checkSetting(winLength >= 1 && winLength <= nFFT,
                 "the window length must be between 1 and the FFT size " + std::to_string(nFFT) +
                     got(winLength));
    checkSetting(nMels >= 0, "the number of mel bands must not be negative" + got(nMels));

    const auto n = static_cast<std::size_t>(nFFT);
    // The spectrum of real input mirrors itself past the middle, so these bins hold all of it: a
    // 512-point transform gives 257.
    bins_ = n / 2 + 1;
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin_, fMax_);
    // Each triangle covers a few bins; the products skip the zeros around it.
    bandFirst_.assign(melFilterbank_.size(), 0);
    bandCount_.assign(melFilterbank_.size(), 0);
    bandOffset_.assign(melFilterbank_.size(), 0);
    for (std::size_t m = 0; m < melFilterbank_.size(); ++m) {
        const auto& row = melFilterbank_[m];
        const auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
        // base() of a reverse iterator points one past the element found, so first and last form a
        // half-open range. A row 0, 0, 0.2, 0.5, 0 gives first 2, last 4 and a count of 2.
        const auto last = std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; }).base();
        // Stored before the skip below, so a band without weights still has a valid offset.
        bandOffset_[m] = bandWeights_.size();
        // In a row of zeros both searches run out, leaving first at the end and last at the
        // beginning. This happens when a narrow triangle falls between two bins; the count stays 0
        // and the band's energy is 0.
        if (first >= last) continue;
        bandFirst_[m] = static_cast<std::size_t>(first - row.begin());
        bandCount_[m] = static_cast<std::size_t>(last - first);
        bandWeights_.insert(bandWeights_.end(), first, last);
    }
    // The computations test each pointer before using it and work from a zero power spectrum when
    // it is null.
    fftSetup_ = dsp::DftSetup::create(nFFT);
    realSetup_ = dsp::RealDftSetup::create(nFFT);
    powerSpec_.assign(bins_, 0.0f);
}

// Defined here because the header only forward-declares the transform classes, and unique_ptr
// needs the complete types to delete them.
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// A periodic window divides by its length, so its closing zero falls just outside: length 4 gives
// 0, 0.5, 1, 0.5. A symmetric one divides by length - 1 and ends on zero: length 4 gives 0, 0.75,
// 0.75, 0.
std::vector<float> AudioMelSpectrogram::createHannWindow(std::int64_t length, bool periodic) {
    if (length <= 0) return {};
    // A symmetric window of one sample would divide 0 by 0; its only sample is the peak.
    if (length == 1 && !periodic) return {1.0f};
    const auto denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / denominator));
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(std::int64_t nFFT,
                                                                         std::int64_t nMels,
                                                                         std::int64_t sampleRate, float fMin,
                                                                         float fMax) {
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const auto bands = static_cast<std::size_t>(nMels);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // The edges are evenly spaced in mel, not in Hz. Band m rises from edge m to m + 1 and falls
    // to m + 2, so neighbouring bands overlap and two more edges than bands are needed.
    std::vector<float> hz(bands + 2);
    for (std::size_t i = 0; i < hz.size(); ++i)
        hz[i] = melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
    // The centre frequency of each bin: at 16000 Hz with 512 points the bins lie 31.25 Hz apart,
    // and the last, bin 256, is at 8000 Hz.
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k)
        binHz[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);

    std::vector<std::vector<float>> filterbank(bands, std::vector<float>(bins, 0.0f));
    for (std::size_t m = 0; m < bands; ++m) {
        const float left = hz[m], centre = hz[m + 1], right = hz[m + 2];
        // Scales each triangle to an area of 1 over Hz, so wide high bands do not outweigh narrow
        // low ones. A band 200 Hz wide peaks at 0.01.
        const float norm = 2.0f / (right - left);
        // A bin exactly on the centre takes the falling branch and gets the full peak weight; bins
        // outside the two edges keep 0.
        for (std::size_t k = 0; k < bins; ++k) {
            const float b = binHz[k];
            if (left <= b && b < centre)
                filterbank[m][k] = norm * ((b - left) / (centre - left));
            else if (centre <= b && b <= right)
                filterbank[m][k] = norm * ((right - b) / (right - centre));
        }
    }
    return filterbank;
}

// Silence yields ln(logFloor) in both modes, about -16.64 for a floor of 2^-24, instead of minus
// infinity. Additive shifts every energy slightly, while clamped leaves those above the floor
// exact.
float AudioMelSpectrogram::guardedLog(float energy, float logFloor, LogFloorMode mode) {
    if (mode == LogFloorMode::additive) return std::log(energy + logFloor);
    return std::log(std::max(energy, logFloor));
}

std::vector<float> AudioMelSpectrogram::computePowerSpectrum(const std::vector<float>& frame) const {
    std::vector<float> power(bins_, 0.0f);
    if (!fftSetup_) return power;
    const auto n = static_cast<std::size_t>(nFFT_);
    std::vector<float> realIn(n, 0.0f), imagIn(n, 0.0f), realOut(n), imagOut(n);
    // A shorter frame is followed by zeros and a longer one is cut at the transform size.
    std::copy_n(frame.begin(), std::min(n, frame.size()), realIn.begin());
    fftSetup_->forward(realIn, imagIn, realOut, imagOut);
    std::vector<float> imagSq(bins_);
    // Power is the squared real part plus the squared imaginary part, without a square root. The
    // mirrored bins past bins_ are dropped.
    dsp::square(std::span(realOut).first(bins_), power);
    dsp::square(std::span(imagOut).first(bins_), imagSq);
    dsp::add(power, imagSq, power);
    return power;
}

std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& powerSpec) const {
    std::vector<float> bands(melFilterbank_.size());
    for (std::size_t m = 0; m < bands.size(); ++m) {
        // Keeps the product within both spans if the spectrum's length differs from the row's.
        const std::size_t count = std::min(melFilterbank_[m].size(), powerSpec.size());
        bands[m] = dsp::dot(std::span(melFilterbank_[m]).first(count), std::span(powerSpec).first(count));
    }
    return bands;
}

void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    // Without a transform the spectrum keeps what it held: zeros unless a transform ran before.
    if (!realSetup_) return;
    realSetup_->powerSpectrum(powerSpec_);
}

void AudioMelSpectrogram::applyBandsInPlace(std::span<float> bands) const {
    const float* power = powerSpec_.data();
    for (std::size_t m = 0; m < bands.size(); ++m) {
        // The offsets are not checked, so bands may hold at most as many entries as the filterbank
        // has rows.
        const float* w = bandWeights_.data() + bandOffset_[m];
        const float* p = power + bandFirst_[m];
        float energy = 0.0f;
        for (std::size_t i = 0; i < bandCount_[m]; ++i) energy += w[i] * p[i];
        bands[m] = energy;
    }
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(const std::vector<float>& audio) const {
    const auto count = static_cast<std::int64_t>(audio.size());
    // Truncating division: a slightly short input still makes one frame.
    const std::int64_t frames = (count - winLength_) / hopLength_ + 1;
    // With a window of 400 and a hop of 160, 300 samples give -100 / 160 = 0, plus 1: one frame.
    // 240 samples give -1 + 1 = 0 frames, and mel stays empty.
    if (frames < 1) return {};
    const auto bands = static_cast<std::size_t>(nMels_);
    std::vector<std::vector<float>> byBand(bands, std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::int64_t f = 0; f < frames; ++f) {
        std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
        const std::int64_t start = f * hopLength_;
        // The second condition matters for the one frame of an input shorter than the window,
        // whose remaining samples stay 0.
        for (std::int64_t i = 0; i < winLength_ && start + i < count; ++i)
            frame[static_cast<std::size_t>(i)] =
                audio[static_cast<std::size_t>(start + i)] * hannWindow_[static_cast<std::size_t>(i)];
        const std::vector<float> energies = applyMelFilterbank(computePowerSpectrum(frame));
        for (std::size_t m = 0; m < bands; ++m)
            byBand[m][static_cast<std::size_t>(f)] = logGuard(energies[m]);
    }
    Result result;
    result.mel.push_back(std::move(byBand));
    result.melLength = frames;
    return result;
}

// One laid-out frame of plain zeros, not log values; melLength 0 tells callers that nothing was
// computed.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
}

// Rounds up to a multiple of padTo_: 98 frames with padTo 16 give (98 + 15) / 16 = 7, times 16 =
// 112. The constructor keeps padTo_ at 1 or more, so the division is defined.
std::int64_t AudioMelSpectrogram::paddedFrameCount(std::int64_t frames) const {
    std::int64_t padded = 0;
    std::int64_t values = 0;
    // The addition must be checked first because the product uses its result. Checking bands times
    // frames here lets callers size their output with a plain multiplication.
    if (__builtin_add_overflow(frames, padTo_ - 1, &padded) ||
        __builtin_mul_overflow((padded / padTo_) * padTo_, std::max<std::int64_t>(nMels_, 1), &values) ||
        static_cast<std::uint64_t>(values) > std::vector<float>().max_size())
        throw std::length_error("The mel spectrogram's frame count " + std::to_string(frames) +
                                " is too large");
    return (padded / padTo_) * padTo_;
}

void AudioMelSpectrogram::paddedSignal(std::span<const float> audio, float lastAudioSample, std::size_t pad,
                                       std::vector<float>& y) const {
    // assign and insert keep y's capacity, so a reused buffer is not reallocated.
    if (preemph_ == 0.0f) {
        y.assign(pad, 0.0f);
        y.insert(y.end(), audio.begin(), audio.end());
        y.resize(audio.size() + 2 * pad, 0.0f);
        return;
    }
    y.assign(audio.size() + 2 * pad, 0.0f);
    // Needs at least one sample; computeFlatInto returns early on empty input. With factor 0.97, a
    // last sample of 1 and input 1, 2, the signal becomes 0.03, 1.03.
    y[pad] = audio[0] - preemph_ * lastAudioSample;
    // Each later output is a sample minus the scaled one before it, read from audio rather than y,
    // so the emphasis does not feed back into itself.
    if (audio.size() > 1)
        dsp::multiplyAdd(audio.first(audio.size() - 1), -preemph_, audio.subspan(1),
                         std::span(y).subspan(pad + 1, audio.size() - 1));
}

void AudioMelSpectrogram::frameBands(std::span<const float> x, std::int64_t pad, float emphasis,
                                     float lastAudioSample, std::int64_t f, std::span<float> bands) {
    if (realSetup_) {
        // Window sample i reads input sample begin + i; the padding and whatever lies past the input
        // are zeros. Only the window's part of the transform input is written; the rest stays zero.
        const std::int64_t winOffset = (nFFT_ - winLength_) / 2;
        const auto count = static_cast<std::int64_t>(x.size());
        // Goes negative where the window reaches into the leading padding. With 512 points, a
        // window of 400 and a pad of 256, frame 0 begins at 56 - 256 = -200, so its first 200
        // window samples are zeros.
        const std::int64_t begin = f * hopLength_ + winOffset - pad;
        const std::int64_t from = std::clamp<std::int64_t>(-begin, 0, winLength_);
        // The lower bound from keeps the range empty, not reversed, when the frame lies wholly
        // past the input; the fills around it then still cover the window exactly once.
        const std::int64_t to = std::clamp<std::int64_t>(count - begin, from, winLength_);
        // The input buffer persists between frames, so the whole window part is rewritten each
        // time, zeros included, or old samples would leak in.
        float* in = realSetup_->input().data() + winOffset;
        const float* window = hannWindow_.data();
        const float* samples = x.data();
        std::fill(in, in + from, 0.0f);
        std::int64_t i = from;
        if (emphasis == 0.0f) {
            for (; i < to; ++i) in[i] = samples[begin + i] * window[i];
        } else {
            // The same operations as the padded signal's pre-emphasis, so both forms agree exactly.
            if (i < to && begin + i == 0) {
                // The first input sample has no predecessor in x, and the loop below would read
                // index -1 for it.
                in[i] = (x[0] - emphasis * lastAudioSample) * window[i];
                ++i;
            }
            for (; i < to; ++i) in[i] = (samples[begin + i - 1] * -emphasis + samples[begin + i]) * window[i];
        }
        // The first zero after the input gets no pre-emphasis tail, just as in paddedSignal.
        std::fill(in + to, in + winLength_, 0.0f);
    }
    computePowerSpectrumInPlace();
    applyBandsInPlace(bands);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    FlatWorkspace workspace;
    FlatResult result;
    computeFlatInto(audio, lastAudioSample, workspace, result);
    return result;
}

void AudioMelSpectrogram::computeFlatInto(std::span<const float> audio, float lastAudioSample,
                                          FlatWorkspace& workspace, FlatResult& result) {
    const auto count = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = nFFT_ / 2;
    const std::int64_t frames = (count + 2 * half - winLength_) / hopLength_ + 1;
    const auto bandCount = static_cast<std::size_t>(nMels_);
    // The separate test for empty audio is needed: with the default settings no samples still give
    // (512 - 400) / 160 + 1 = 1 frame. 16000 samples give 101.
    if (frames < 1 || audio.empty()) {
        result.mel.assign(bandCount, 0.0f);
        result.melLength = 0;
        result.numFrames = 1;
        return;
    }
    // Called before result or workspace is touched, so its length_error leaves both unchanged.
    const std::int64_t layout = paddedFrameCount(frames);

    paddedSignal(audio, lastAudioSample, static_cast<std::size_t>(half), workspace.signal);
    std::vector<float>& mel = result.mel;
    // Clears whatever a reused vector held; the slots between frames and layout depend on these
    // zeros.
    mel.assign(bandCount * static_cast<std::size_t>(layout), 0.0f);
    workspace.bands.resize(bandCount);
    for (std::int64_t f = 0; f < frames; ++f) {
        // Padding and emphasis are passed as 0 because the signal already contains both; applying
        // them again would distort it.
        frameBands(workspace.signal, 0, 0.0f, 0.0f, f, std::span(workspace.bands));
        // The stride is the padded layout, not the computed count: with 3 frames laid out as 4,
        // band 1 of frame 2 is at 1 * 4 + 2 = 6.
        for (std::size_t m = 0; m < bandCount; ++m)
            mel[m * static_cast<std::size_t>(layout) + static_cast<std::size_t>(f)] =
                logGuard(workspace.bands[m]);
    }
    result.melLength = frames;
    result.numFrames = layout;
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                           PaddingMode paddingMode,
                                           std::optional<std::int64_t> expectedFrameCount) {
    const auto count = static_cast<std::int64_t>(audio.size());
    const bool center = paddingMode == PaddingMode::center;
    // Pre-padded input is counted by the full transform size: 16000 samples give 15488 / 160 + 1 =
    // 97 frames, against 101 when centred.
    std::int64_t frames = center ? (count + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1
                                 : std::max<std::int64_t>(0, (count - nFFT_) / hopLength_ + 1);
    // Replaces the count in either direction: a smaller one drops the later frames, and one below
    // 1 gives the empty result.
    if (expectedFrameCount) frames = *expectedFrameCount;
    if (frames < 1 || audio.empty()) return emptyResult();
    const std::int64_t layout = paddedFrameCount(frames);

    // Frames are windowed straight from the input, pre-emphasis on the way, so a long recording
    // needs no padded copy.
    const std::int64_t pad = center ? nFFT_ / 2 : 0;
    const auto bandCount = static_cast<std::size_t>(nMels_);
    // Frame rows are appended, so a long recording's output is written once instead of cleared first.
    std::vector<float> mel;
    // Reserving the padded size up front keeps the inserts and the final resize from reallocating.
    mel.reserve(bandCount * static_cast<std::size_t>(layout));
    std::vector<float> bands(bandCount);
    for (std::int64_t f = 0; f < frames; ++f) {
        frameBands(audio, pad, preemph_, lastAudioSample, f, bands);
        // Changes the shared row in place, which is fine because frameBands overwrites every entry
        // for the next frame.
        for (float& v : bands) v = logGuard(v);
        mel.insert(mel.end(), bands.begin(), bands.end());
    }
    // Padding rows are added after the logarithm, so they hold 0 rather than ln(logFloor).
    mel.resize(bandCount * static_cast<std::size_t>(layout), 0.0f);
    return {std::move(mel), frames, layout};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
}

} // namespace murmelix
