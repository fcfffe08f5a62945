#pragma once
// The vector library's radix-2 real-input FFT on split-complex data, over FFTW. A length-n real
// signal travels as n / 2 complex values: even samples in the real parts, odd samples in the
// imaginary parts. The forward transform works in place and leaves bins 0 ... n / 2 - 1 at twice
// the plain DFT X_k = sum x_j e^(-2 pi i k j / n), with the Nyquist bin's real value (also doubled)
// in imag[0] beside the DC value in real[0].
//
// Made once; forward() keeps no state of its own between calls, so one set-up serves several
// threads at once, each with its own buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform::dsp {

// Writes the 2 * real.size() samples into split form: real[j] = samples[2j], imag[j] =
// samples[2j + 1]. The spans must agree in size (else std::invalid_argument).
void packSplitComplex(std::span<const float> samples, std::span<float> real, std::span<float> imag);

// The next `count` set-ups fail, whatever their length (tests); held in the process context, so
// ProcessContext::reset() clears it. A count of 0 or less clears it too.
void failNextPackedRealFftSetups(int count);

class PackedRealFft {
  public:
    // None when n is not a power of two of at least 2, or when the set-up fails.
    static std::unique_ptr<PackedRealFft> create(std::int64_t n);
    ~PackedRealFft();
    PackedRealFft(const PackedRealFft&) = delete;
    PackedRealFft& operator=(const PackedRealFft&) = delete;

    std::size_t length() const { return length_; }
    int log2n() const { return log2n_; }

    // In place on length() / 2 split-complex values (std::invalid_argument for other sizes).
    void forward(std::span<float> real, std::span<float> imag) const;

  private:
    PackedRealFft(std::size_t length, int log2n, void* plan) : length_(length), log2n_(log2n), plan_(plan) {}
    std::size_t length_;
    int log2n_;
    void* plan_; // out-of-place r2c plan, run on per-thread arrays
};

} // namespace platform::dsp
