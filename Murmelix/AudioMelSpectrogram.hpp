#pragma once
// The processor-side log-mel front end: optional pre-emphasis carried across chunks, a Hann window
// centred in each transform frame, the power spectrum, a Slaney-normalised mel filterbank and the
// natural logarithm with a guard value. One instance serves one caller at a time: the flat
// computations write its work buffers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/Error.hpp"

namespace platform::dsp {
class DftSetup;
class RealDftSetup;
} // namespace platform::dsp

namespace murmelix {

enum class AudioMelSpectrogramErrorKind {
    invalidSettings,
};

class AudioMelSpectrogramError : public KindedError<AudioMelSpectrogramErrorKind> {
  public:
    // "Invalid mel spectrogram settings: " + what is wrong.
    static AudioMelSpectrogramError invalidSettings(const std::string& reason);

  private:
    using KindedError::KindedError;
};

class AudioMelSpectrogram {
  public:
    enum class LogFloorMode {
        additive, // ln(value + logFloor)
        clamped,  // ln(max(value, logFloor))
    };
    enum class PaddingMode {
        center,    // nFFT / 2 zeros are added on each side
        prePadded, // the input already carries its context
    };

    // Frame counts: melLength frames computed, numFrames laid out (melLength rounded up to padTo);
    // the slots of the frames past melLength hold 0.
    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0;
        std::int64_t numFrames = 0;
    };
    // The caller-owned buffers of computeFlatInto: sized by the first call, reused by later ones.
    struct FlatWorkspace {
        std::vector<float> signal; // padded, pre-emphasised input
        std::vector<float> bands;  // one frame's band energies
    };
    struct Result {
        std::vector<std::vector<std::vector<float>>> mel; // 1 x nMels x frames
        std::int64_t melLength = 0;
    };

    // Throws AudioMelSpectrogramError when a setting is out of range: sampleRate, nFFT and
    // hopLength at least 1, winLength from 1 to nFFT, nMels not negative. padTo below 1 acts as 1.
    explicit AudioMelSpectrogram(std::int64_t sampleRate = 16000, std::int64_t nMels = 128,
                                 std::int64_t nFFT = 512, std::int64_t hopLength = 160,
                                 std::int64_t winLength = 400, float preemph = 0.97f, std::int64_t padTo = 1,
                                 float logFloor = 0x1p-24f,
                                 LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // The log guard: ln(energy + logFloor) additive, ln(max(energy, logFloor)) clamped.
    static float guardedLog(float energy, float logFloor, LogFloorMode mode);

    std::int64_t nFFT() const { return nFFT_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }
    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }

    // Unpadded frames with the window at each frame's start, no pre-emphasis; allocates per frame
    // and leaves the work buffers alone (the transform still runs in its own scratch).
    Result compute(const std::vector<float>& audio) const;

    // Mel-major: band m of frame f at m * numFrames + f. lastAudioSample is the sample before
    // audio in the stream (0 at its start), used by pre-emphasis.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // computeFlat into result, reusing its mel vector and the workspace: a call no longer than an
    // earlier one allocates nothing. A throw leaves result as it was.
    void computeFlatInto(std::span<const float> audio, float lastAudioSample, FlatWorkspace& workspace,
                         FlatResult& result);

    // Frame-major: band m of frame f at f * nMels + m. A given expectedFrameCount replaces the
    // natural frame count; frames past the signal hold ln(logFloor).
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode, std::optional<std::int64_t> expectedFrameCount);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f);

  private:
    static std::vector<float> createHannWindow(std::int64_t length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                               std::int64_t sampleRate, float fMin,
                                                               float fMax);
    std::vector<float> computePowerSpectrum(const std::vector<float>& frame) const;
    std::vector<float> applyMelFilterbank(const std::vector<float>& powerSpec) const;
    // The power spectrum of the frame already written into the real transform's input.
    void computePowerSpectrumInPlace();
    // Band energies from powerSpec_, each band over its own bins only.
    void applyBandsInPlace(std::span<float> bands) const;
    float logGuard(float value) const { return guardedLog(value, logFloor_, logFloorMode_); }
    FlatResult emptyResult() const;
    // The padded, pre-emphasised signal into y: pad zeros, the input, pad zeros.
    void paddedSignal(std::span<const float> audio, float lastAudioSample, std::size_t pad,
                      std::vector<float>& y) const;
    // Windows frame f of the signal into the transform's input and leaves its band energies in
    // bands. The signal is x with pad zeros on each side, pre-emphasised by emphasis (0: as it is)
    // with lastAudioSample before x's first sample.
    void frameBands(std::span<const float> x, std::int64_t pad, float emphasis, float lastAudioSample,
                    std::int64_t f, std::span<float> bands);
    std::int64_t paddedFrameCount(std::int64_t frames) const;

    std::int64_t nFFT_;
    std::int64_t hopLength_;
    std::int64_t winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    std::int64_t nMels_;
    std::int64_t padTo_;

    std::size_t bins_; // nFFT / 2 + 1
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    // The filterbank's non-zero run of each band: bandWeights_[bandOffset_[m] + i] weighs bin
    // bandFirst_[m] + i for i < bandCount_[m].
    std::vector<float> bandWeights_;
    std::vector<std::size_t> bandFirst_, bandCount_, bandOffset_;
    std::unique_ptr<platform::dsp::DftSetup> fftSetup_;      // compute()'s complex transform
    std::unique_ptr<platform::dsp::RealDftSetup> realSetup_; // the flat computations' transform

    std::vector<float> powerSpec_;
};

} // namespace murmelix
