#pragma once
// The encoder-decoder recogniser's log-mel front end: pre-emphasis, zero padding of half the FFT
// length on both sides, a symmetric Hann window centred in the FFT length, |X|^magPower of the
// unscaled DFT, a Slaney mel filter bank, ln(guard + E), and per-bin normalisation over the frames
// that carry audio; the frames after them are 0.
//
// Built once and unchanged afterwards: compute() keeps nothing between calls and uses buffers of
// its own, so one front end may be used from several threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace platform::dsp {
class PackedRealFft;
}

namespace murmelix {

class CohereMelSpectrogram {
  public:
    // No defaults: the caller chooses them to suit the converted model (for the recogniser:
    // sampleRate 16000, hopLength 160, nMels 128, fMin 0, fMax 8000, preemph 0.97 and a winLength
    // from 257 to 512, so that the FFT length is 512).
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        float preemph; // 0 turns pre-emphasis off
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };
    // mel[bin][frame]; validFrames leading frames carry audio.
    struct Output {
        std::vector<std::vector<float>> mel;
        int validFrames = 0;
    };

    // Throws std::invalid_argument for a hopLength below 1, a winLength below 1 or an nMels below 1,
    // and std::runtime_error "vDSP.FFT setup failed for n=" + nFFT when the transform cannot be set
    // up.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    // nMels rows of nFFT / 2 + 1 weights.
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // Any sample count, the empty one included: N / hop + 1 frames, validFrames N / hop (with a
    // one-point FFT, from a winLength of 1: (N - 1) / hop + 1 frames, none for empty audio).
    Output compute(std::span<const float> audio) const;
    // The sample count (a negative one counts as 0) divided by hopLength, rounded down.
    int validFrameCount(std::int64_t samples) const;

    // Rows cut or padded with zeros to fixedFrames (the difference taken from the first row);
    // featureLength = min(fixedFrames, validFrames). A mel without rows comes back with 0. Throws
    // std::invalid_argument for a negative fixedFrames.
    static std::pair<std::vector<std::vector<float>>, int> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                         int validFrames, int fixedFrames);

  private:
    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // Each filter's non-zero bins: first bin and weights, so a frame's mel energies skip the zeros.
    struct FilterRow {
        int firstBin = 0;
        std::vector<float> weights;
    };
    std::vector<FilterRow> sparseFilter_;
    std::unique_ptr<platform::dsp::PackedRealFft> fftSetup_;
};

} // namespace murmelix
