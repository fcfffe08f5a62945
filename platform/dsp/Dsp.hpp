#pragma once
// Vector DSP: forward complex and real DFTs over FFTW, matrix-vector and dot products over BLAS, and
// element-wise vector operations. Vector operations take spans of equal size (else
// std::invalid_argument and nothing is written); an output may be the same span as an input.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

namespace platform::dsp {

// The transform lengths the system can set up: f * 2^k with f in {1, 3, 5, 15} and k >= 3.
bool isSupportedDftLength(std::int64_t length);

// A forward complex DFT of one length, unnormalised: X_k = sum x_n e^(-2 pi i k n / N), on split
// real and imaginary buffers. Planned once when made. It runs in its own scratch, so one setup
// serves one caller at a time.
class DftSetup {
  public:
    // None when the length is not supported.
    static std::unique_ptr<DftSetup> create(std::int64_t length);
    ~DftSetup();
    DftSetup(const DftSetup&) = delete;
    DftSetup& operator=(const DftSetup&) = delete;

    std::size_t length() const { return length_; }

    // Each span holds length() floats; an output may be the same buffer as an input.
    void forward(std::span<const float> realIn, std::span<const float> imagIn, std::span<float> realOut,
                 std::span<float> imagOut);

  private:
    DftSetup(std::size_t length, void* plan, float* in, float* out)
        : length_(length), plan_(plan), in_(in), out_(out) {}
    std::size_t length_;
    void* plan_;
    float* in_; // interleaved complex scratch the plan was made for
    float* out_;
};

// A forward real DFT of one length with the same rule and scaling, giving the power re^2 + im^2
// of bins 0 ... length / 2. The caller writes the length() input samples straight into input(),
// which the transform leaves unchanged, so parts that stay zero are written once. Planned once when
// made; one setup serves one caller at a time.
class RealDftSetup {
  public:
    // None when the length is not supported.
    static std::unique_ptr<RealDftSetup> create(std::int64_t length);
    ~RealDftSetup();
    RealDftSetup(const RealDftSetup&) = delete;
    RealDftSetup& operator=(const RealDftSetup&) = delete;

    std::size_t length() const { return length_; }
    std::size_t bins() const { return length_ / 2 + 1; }
    std::span<float> input() { return {in_, length_}; }

    // power holds bins() floats.
    void powerSpectrum(std::span<float> power);

  private:
    RealDftSetup(std::size_t length, void* plan, float* in, float* out)
        : length_(length), plan_(plan), in_(in), out_(out) {}
    std::size_t length_;
    void* plan_;
    float* in_;  // length() samples
    float* out_; // bins() interleaved complex values
};

// y = A x with A row-major of rows x columns; a holds rows * columns, x columns and y rows floats.
void matrixVectorMultiply(std::span<const float> a, std::size_t rows, std::size_t columns,
                          std::span<const float> x, std::span<float> y);
float dot(std::span<const float> a, std::span<const float> b);
// y[i * incy] = x[i * incx] for i < n, strides of either sign counted from the given pointers (a
// negative stride walks down from there). BLAS's single-precision copy, so 32-bit counts and
// strides; n <= 0 copies nothing.
void copyStrided(std::int32_t n, const float* x, std::int32_t incx, float* y, std::int32_t incy);
// Whether a count or stride can be handed to the 32-bit BLAS calls above.
constexpr bool fitsBlasIndex(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

void square(std::span<const float> in, std::span<float> out);                            // in^2
void add(std::span<const float> a, std::span<const float> b, std::span<float> out);      // a + b
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out); // a * b
void scale(std::span<const float> in, float scalar, std::span<float> out);               // in * s
void fill(std::span<float> out, float value);
void multiplyAdd(std::span<const float> a, float scalar, std::span<const float> c,
                 std::span<float> out); // a * s + c
void exp(std::span<const float> in, std::span<float> out);
float sum(std::span<const float> in);
// The root mean square, sqrt(mean(in^2)); 0 for an empty span and for digital silence.
float rootMeanSquare(std::span<const float> in);

} // namespace platform::dsp
