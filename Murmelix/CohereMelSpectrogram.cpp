/*
 * Turns audio samples into a normalised log-mel matrix for the encoder. The constructor does the
 * work that depends only on the configuration: FFT length, padded window, mel filters with their
 * non-zero stretches, and the transform's set-up. compute() then reads these members without
 * changing them and takes each frame through window, FFT, power, filters and logarithm, before it
 * normalises each mel bin over the computed frames. padOrTruncate() is a separate last step that
 * brings the matrix to the fixed length a model expects.
 */
#include "Murmelix/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/dsp/Dsp.hpp"
#include "platform/dsp/PackedRealFft.hpp"

namespace murmelix {

namespace {

namespace dsp = platform::dsp;

// Slaney's scale: linear below 1000 Hz (mel 15), logarithmic above with the step ln(6.4) / 27.
constexpr float cohereHzPerMel = 66.666664f;
constexpr float cohereLogStep = 0.068751775f;

// 500 Hz is mel 7.5 on the linear part; 8000 Hz is 15 + ln(8) / 0.06875, about 45.25.
float cohereHzToMel(float hz) {
    if (hz < 1000.0f) return hz / cohereHzPerMel;
    return 15.0f + std::log(hz / 1000.0f) / cohereLogStep;
}

// The inverse of cohereHzToMel(): both switch branch at the same point, 1000 Hz or mel 15, so the
// two scales join without a jump.
float cohereMelToHz(float mel) {
    if (mel < 15.0f) return mel * cohereHzPerMel;
    return 1000.0f * std::exp((mel - 15.0f) * cohereLogStep);
}

// Builds triangles over nMels + 2 points evenly spaced in mel. Filter j rises from point j to
// point j + 1 and falls to point j + 2, so neighbouring filters overlap by half.
std::vector<std::vector<float>> cohereSlaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                      float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> binHz(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binHz[static_cast<std::size_t>(k)] =
            static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);

    const float melMin = cohereHzToMel(fMin);
    const float melMax = cohereHzToMel(fMax);
    // With 128 mels from 0 to 8000 Hz the points lie about 0.35 mel apart, or 23.4 Hz on the
    // linear part. The lowest triangles are thus some 47 Hz wide and hold only one or two bins of
    // 31.25 Hz.
    std::vector<float> pointHz(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < pointHz.size(); ++i)
        pointHz[i] =
            cohereMelToHz(melMin + static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels),
                                           std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t j = 0; j < filter.size(); ++j) {
        const float left = pointHz[j];
        const float centre = pointHz[j + 1];
        const float right = pointHz[j + 2];
        // Coinciding points would divide by zero: the floor keeps the weights finite.
        const float rise = std::max(centre - left, 1e-10f);
        const float fall = std::max(right - centre, 1e-10f);
        const float width = right - left;
        // A triangle of height 2 / width has area 1, so wide high-frequency filters do not
        // outweigh narrow ones. The fixed value is the same formula at the floor width of 1e-10.
        const float area = width <= 1e-10f ? 2e10f : 2.0f / width;
        auto& row = filter[j];
        for (std::size_t k = 0; k < row.size(); ++k) {
            const float f = binHz[k];
            if (f < left || f > right) continue;
            const float weight = f <= centre ? (f - left) / rise : (right - f) / fall;
            row[k] = weight * area;
        }
    }
    return filter;
}

} // namespace

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    if (config_.hopLength < 1)
        throw std::invalid_argument("CohereMelSpectrogram: hopLength must be at least 1");
    if (config_.winLength < 1)
        throw std::invalid_argument("CohereMelSpectrogram: winLength must be at least 1");
    if (config_.nMels < 1) throw std::invalid_argument("CohereMelSpectrogram: nMels must be at least 1");

    // The smallest power of two that holds the window: 400 gives 512, 512 stays 512 and 1 stays 1.
    nFFT_ = 1;
    if (config_.winLength >= 2)
        while (nFFT_ < config_.winLength) nFFT_ *= 2;

    const auto winLength = static_cast<std::size_t>(config_.winLength);
    std::vector<float> window(winLength, 1.0f);
    // A one-point window would be 0 / 0: it passes its sample unchanged instead.
    if (winLength >= 2) {
        const float twoPi = 6.283185f;
        // Dividing by winLength - 1 makes the window symmetric, with 0 at both ends.
        const auto denominator = static_cast<float>(winLength - 1);
        for (std::size_t n = 0; n < winLength; ++n)
            window[n] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(n) / denominator));
    }
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // A 400-point window in a 512-point transform starts at 56 and leaves 56 zeros on each side.
    const std::size_t offset = (static_cast<std::size_t>(nFFT_) - winLength) / 2;
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + static_cast<std::ptrdiff_t>(offset));

    melFilter_ = cohereSlaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    sparseFilter_.reserve(melFilter_.size());
    for (const auto& row : melFilter_) {
        FilterRow sparse;
        // The first and last non-zero weights bound the stored stretch; base() of the reverse
        // iterator already points one past the last. A filter without weights keeps an empty
        // stretch, and its energy is 0 in every frame.
        const auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
        if (first != row.end()) {
            const auto last =
                std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; }).base();
            sparse.firstBin = static_cast<int>(first - row.begin());
            sparse.weights.assign(first, last);
        }
        sparseFilter_.push_back(std::move(sparse));
    }

    // A one-point transform is the sample itself and needs no set-up.
    if (nFFT_ >= 2) {
        fftSetup_ = dsp::PackedRealFft::create(nFFT_);
        if (!fftSetup_) throw std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// At hop 160, 16000 samples give 100 frames and 159 give none.
int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return static_cast<int>(std::max<std::int64_t>(samples, 0) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    const auto fft = static_cast<std::size_t>(nFFT_);
    const std::size_t half = fft / 2;
    const std::size_t bins = half + 1;
    const auto hop = static_cast<std::size_t>(config_.hopLength);

    // Pre-emphasis straight into the zero-padded signal.
    std::vector<float> padded(audio.size() + 2 * half, 0.0f);
    // The half FFT length of zeros before and after the samples centres frame t on sample t * hop.
    float* y = padded.data() + half;
    const float preemph = config_.preemph;
    if (preemph != 0.0f && audio.size() >= 2) {
        y[0] = audio[0];
        // Reads the untouched input, not y, so each difference uses the original previous sample.
        for (std::size_t i = 1; i < audio.size(); ++i) y[i] = audio[i] - preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), y);
    }

    // A one-point transform over empty audio has no frame to read.
    const std::size_t frames = padded.size() < fft ? 0 : (padded.size() - fft) / hop + 1;
    const int validFrames = validFrameCount(n);
    // With an FFT of two points or more there is one frame more than the valid ones: 16000 samples
    // at hop 160 give 101 frames, of which 100 are computed.
    const std::size_t computed = std::min(frames, static_cast<std::size_t>(validFrames));

    Output output;
    output.validFrames = validFrames;
    output.mel.assign(sparseFilter_.size(), std::vector<float>(frames, 0.0f));

    std::vector<float> frame(fft);
    std::vector<float> real(half);
    std::vector<float> imag(half);
    std::vector<float> spectrum(bins);
    const float magPower = config_.magPower;
    // Powers 2 and 1 are by far cheaper without pow(), and 2 needs no root either.
    const auto magnitudeToPower = [magPower](float re, float im) {
        const float power = re * re + im * im;
        if (magPower == 2.0f) return power;
        if (magPower == 1.0f) return std::sqrt(power);
        return std::pow(std::sqrt(power), magPower);
    };

    // Frames from validFrames on are 0 whatever they hold: they are not computed.
    for (std::size_t t = 0; t < computed; ++t) {
        // Stays inside the padded signal, because t is below frames.
        const std::span<const float> samples(padded.data() + t * hop, fft);
        dsp::multiply(samples, paddedWindow_, frame);
        // Empty only for a one-point FFT: the constructor throws when any longer set-up fails.
        if (fftSetup_) {
            dsp::packSplitComplex(frame, real, imag);
            fftSetup_->forward(real, imag);
            // The packed transform doubles every value and keeps the Nyquist bin in imag[0].
            spectrum[0] = magnitudeToPower(0.5f * real[0], 0.0f);
            spectrum[half] = magnitudeToPower(0.5f * imag[0], 0.0f);
            for (std::size_t k = 1; k < half; ++k)
                spectrum[k] = magnitudeToPower(0.5f * real[k], 0.5f * imag[k]);
        } else {
            spectrum[0] = magnitudeToPower(frame[0], 0.0f);
        }
        for (std::size_t m = 0; m < sparseFilter_.size(); ++m) {
            const auto& row = sparseFilter_[m];
            const float* s = spectrum.data() + row.firstBin;
            float energy = 0.0f;
            for (std::size_t i = 0; i < row.weights.size(); ++i) energy += row.weights[i] * s[i];
            // A logZeroGuard above 0 keeps the logarithm finite for digital silence, where the
            // energy is 0.
            output.mel[m][t] = std::log(config_.logZeroGuard + energy);
        }
    }

    // One frame has no sample deviation, since count - 1 would be 0: its log energies stay as they
    // are.
    if (computed >= 2 && validFrames >= 2) {
        const double count = static_cast<double>(computed);
        for (auto& row : output.mel) {
            double sum = 0.0;
            // Summed in double, so that long audio does not lose small terms to rounding.
            for (std::size_t t = 0; t < computed; ++t) sum += row[t];
            const auto mean = static_cast<float>(sum / count);
            double squares = 0.0;
            for (std::size_t t = 0; t < computed; ++t) {
                const double d = static_cast<double>(row[t]) - mean;
                squares += d * d;
            }
            float sigma = static_cast<float>(std::sqrt(squares / (count - 1.0)));
            if (!std::isfinite(sigma)) sigma = 0.0f;
            // In a constant row sigma is 0; a cmvnEpsilon above 0 then makes the values 0 instead
            // of 0 / 0.
            const float denominator = sigma + config_.cmvnEpsilon;
            for (std::size_t t = 0; t < computed; ++t) row[t] = (row[t] - mean) / denominator;
        }
    }
    return output;
}

// The valid count is clipped with the rows: 3600 valid frames cut to 3500 give 3500, while 1000
// padded to 3500 stay 1000.
std::pair<std::vector<std::vector<float>>, int>
CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames) {
    if (fixedFrames < 0)
        throw std::invalid_argument("CohereMelSpectrogram::padOrTruncate: fixedFrames is negative");
    if (mel.empty()) return {std::move(mel), 0};
    const auto fixed = static_cast<std::size_t>(fixedFrames);
    const std::size_t frames = mel.front().size();
    if (frames > fixed) {
        for (auto& row : mel)
            if (row.size() > fixed) row.resize(fixed);
    } else if (frames < fixed) {
        const std::size_t missing = fixed - frames;
        // Each row grows by the same number, so the rows must be equally long on entry, as
        // compute() makes them.
        for (auto& row : mel) row.insert(row.end(), missing, 0.0f);
    }
    return {std::move(mel), std::max(0, std::min(fixedFrames, validFrames))};
}

} // namespace murmelix
