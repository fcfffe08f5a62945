/*
 * Wraps FFTW transforms and BLAS routines behind spans with checked sizes, next to plain loops for
 * element-wise arithmetic. A transform setup is made by create(), which returns null for a length
 * it does not take, and owns its plan and buffers until its destructor. Each run goes through
 * those buffers, so one setup serves one caller at a time. Size mismatches throw before any output
 * is written.
 */
#include "platform/dsp/Dsp.hpp"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/dsp/FftwPlanner.hpp"

namespace platform::dsp {

// FFTW's planner keeps global state, so making and destroying plans must not overlap across
// threads. Executing a plan is thread-safe and takes no lock here.
std::mutex& detail::fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

void requireSameSize(std::size_t a, std::size_t b, const char* what) {
    if (a != b) throw std::invalid_argument(std::string(what) + ": the spans differ in size");
}

// The BLAS calls here take int counts; a larger size would be cut off by the cast, so it throws
// instead.
int blasCount(std::size_t n, const char* what) {
    if (n > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument(std::string(what) + ": too many elements");
    return static_cast<int>(n);
}

} // namespace

// Accepts 1, 3, 5 or 15 times a power of two of at least 8. 120 halves three times to 15 and
// passes; 12 halves twice to 3 and fails; 72 ends at 9 and fails. The first test also keeps 0 out
// of the halving loop, which would not end on it.
bool isSupportedDftLength(std::int64_t length) {
    if (length < 8) return false;
    int k = 0;
    while (length % 2 == 0) {
        length /= 2;
        ++k;
    }
    return k >= 3 && (length == 1 || length == 3 || length == 5 || length == 15);
}

std::unique_ptr<DftSetup> DftSetup::create(std::int64_t length) {
    if (!isSupportedDftLength(length) || length > INT_MAX / 2) return nullptr;
    const auto n = static_cast<std::size_t>(length);
    // A plan may only run on arrays laid out like the ones it was made for, so it gets its own
    // interleaved buffers rather than the caller's split ones.
    auto* in = fftwf_alloc_complex(n);
    auto* out = fftwf_alloc_complex(n);
    fftwf_plan plan = nullptr;
    // Either allocation may fail; the plan then stays null and the branch below frees what there
    // is.
    if (in && out) {
        std::lock_guard lock(detail::fftwPlannerMutex());
        plan = fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (!plan) {
        fftwf_free(in);
        fftwf_free(out);
        return nullptr;
    }
    // An FFTW complex value is two adjacent floats, real then imaginary, which lets the buffers be
    // kept as plain float arrays.
    return std::unique_ptr<DftSetup>(
        new DftSetup(n, plan, reinterpret_cast<float*>(in), reinterpret_cast<float*>(out)));
}

DftSetup::~DftSetup() {
    {
        // Destroying a plan touches the planner's shared state too. The buffers go after the plan
        // that refers to them.
        std::lock_guard lock(detail::fftwPlannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    fftwf_free(in_);
    fftwf_free(out_);
}

void DftSetup::forward(std::span<const float> realIn, std::span<const float> imagIn, std::span<float> realOut,
                       std::span<float> imagOut) {
    if (realIn.size() != length_ || imagIn.size() != length_ || realOut.size() != length_ ||
        imagOut.size() != length_)
        throw std::invalid_argument("DftSetup::forward: every buffer must hold the transform length");
    // The whole input is copied before any output is written, so the output spans may be the input
    // spans.
    for (std::size_t i = 0; i < length_; ++i) {
        in_[2 * i] = realIn[i];
        in_[2 * i + 1] = imagIn[i];
    }
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    for (std::size_t i = 0; i < length_; ++i) {
        realOut[i] = out_[2 * i];
        imagOut[i] = out_[2 * i + 1];
    }
}

std::unique_ptr<RealDftSetup> RealDftSetup::create(std::int64_t length) {
    if (!isSupportedDftLength(length) || length > INT_MAX / 2) return nullptr;
    const auto n = static_cast<std::size_t>(length);
    auto* in = fftwf_alloc_real(n);
    // The spectrum of real input is mirrored, so n / 2 + 1 bins carry all of it: 5 for a length of
    // 8.
    auto* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = nullptr;
    if (in && out) {
        std::lock_guard lock(detail::fftwPlannerMutex());
        // Out of place, a one-dimensional real transform keeps its input.
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    }
    if (!plan) {
        fftwf_free(in);
        fftwf_free(out);
        return nullptr;
    }
    // Fresh memory holds arbitrary values; with zeros, a spectrum taken before any input is
    // written comes out as zeros.
    std::fill_n(in, n, 0.0f);
    return std::unique_ptr<RealDftSetup>(new RealDftSetup(n, plan, in, reinterpret_cast<float*>(out)));
}

RealDftSetup::~RealDftSetup() {
    {
        std::lock_guard lock(detail::fftwPlannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    fftwf_free(in_);
    fftwf_free(out_);
}

// Transforms what the setup's input buffer holds and gives squared magnitudes, without a root or
// scaling: a bin of 3 + 4i becomes 25. The input survives, so it can be changed in part and
// transformed again.
void RealDftSetup::powerSpectrum(std::span<float> power) {
    if (power.size() != bins())
        throw std::invalid_argument("RealDftSetup::powerSpectrum: the span must hold the bin count");
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    const float* out = out_;
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
}

void matrixVectorMultiply(std::span<const float> a, std::size_t rows, std::size_t columns,
                          std::span<const float> x, std::span<float> y) {
    // The division catches a product that wrapped around: 2^63 rows by 2 columns multiply to 0 in
    // 64 bits, which would match an empty matrix. Testing columns first avoids dividing by zero.
    if (x.size() != columns || y.size() != rows || rows * columns != a.size() ||
        (columns != 0 && a.size() / columns != rows))
        throw std::invalid_argument("matrixVectorMultiply: the spans do not match the matrix shape");
    if (rows == 0) return;
    // Each result is then a sum over nothing, so it is 0. BLAS is not asked, as it requires a row
    // stride of at least 1.
    if (columns == 0) {
        fill(y, 0.0f);
        return;
    }
    // Row r starts at a[r * columns]. The factor 0 for y means its old contents do not enter the
    // result.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, blasCount(rows, "matrixVectorMultiply"),
                blasCount(columns, "matrixVectorMultiply"), 1.0f, a.data(),
                blasCount(columns, "matrixVectorMultiply"), x.data(), 1, 0.0f, y.data(), 1);
}

float dot(std::span<const float> a, std::span<const float> b) {
    requireSameSize(a.size(), b.size(), "dot");
    if (a.empty()) return 0.0f;
    return cblas_sdot(blasCount(a.size(), "dot"), a.data(), 1, b.data(), 1);
}

// Element i is read at x + i * incx and written at y + i * incy, also for negative strides, where
// the pointer names the highest address. With n = 4 and incx = -2, xLow is x - 6, and BLAS starts
// 6 above that, at x itself.
void copyStrided(std::int32_t n, const float* x, std::int32_t incx, float* y, std::int32_t incy) {
    if (n <= 0) return;
    // BLAS reads a negative stride from the lowest address up to the given element.
    const float* xLow = incx < 0 ? x + static_cast<std::ptrdiff_t>(n - 1) * incx : x;
    float* yLow = incy < 0 ? y + static_cast<std::ptrdiff_t>(n - 1) * incy : y;
    cblas_scopy(n, xLow, incx, yLow, incy);
}

// Each step reads and writes the same index, so out may be the same span as in. This holds for the
// other element-wise functions below as well.
void square(std::span<const float> in, std::span<float> out) {
    requireSameSize(in.size(), out.size(), "square");
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] * in[i];
}

void add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSameSize(a.size(), b.size(), "add");
    requireSameSize(a.size(), out.size(), "add");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
}

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSameSize(a.size(), b.size(), "multiply");
    requireSameSize(a.size(), out.size(), "multiply");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
}

void scale(std::span<const float> in, float scalar, std::span<float> out) {
    requireSameSize(in.size(), out.size(), "scale");
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] * scalar;
}

void fill(std::span<float> out, float value) {
    for (float& v : out) v = value;
}

// Computes a * scalar + c for each element: 2 with scalar 3 and c of 1 gives 7.
void multiplyAdd(std::span<const float> a, float scalar, std::span<const float> c, std::span<float> out) {
    requireSameSize(a.size(), c.size(), "multiplyAdd");
    requireSameSize(a.size(), out.size(), "multiplyAdd");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * scalar + c[i];
}

void exp(std::span<const float> in, std::span<float> out) {
    requireSameSize(in.size(), out.size(), "exp");
    // Inputs above about 88.7 overflow a float and give infinity.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = std::exp(in[i]);
}

// Adds in order in single precision, so small values can be lost against a large running total. An
// empty span gives 0.
float sum(std::span<const float> in) {
    float total = 0.0f;
    for (float v : in) total += v;
    return total;
}

float rootMeanSquare(std::span<const float> in) {
    if (in.empty()) return 0.0f;
    // Double sums keep long quiet buffers exact enough (silence stays exactly 0); four of them
    // keep the additions from waiting on each other.
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    // With 10 samples whole is 8: the lanes take two rounds of four, and the last two samples go
    // to lane 0.
    const std::size_t n = in.size(), whole = n - n % 4;
    for (std::size_t i = 0; i < whole; i += 4)
        for (std::size_t k = 0; k < 4; ++k) lanes[k] += static_cast<double>(in[i + k]) * in[i + k];
    for (std::size_t i = whole; i < n; ++i) lanes[0] += static_cast<double>(in[i]) * in[i];
    const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    // For 3 and 4 the total is 25, the mean 12.5 and the result about 3.54.
    return static_cast<float>(std::sqrt(total / static_cast<double>(n)));
}

} // namespace platform::dsp
