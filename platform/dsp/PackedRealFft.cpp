/*
 * Packs real samples into split halves and transforms them in place through FFTW. Creating a
 * set-up checks the length and makes the plan under the process-wide planner lock; the destructor
 * takes the same lock. Running the transform needs no lock, because each thread copies its data
 * into scratch arrays of its own, executes the shared plan on them and writes the scaled bins back
 * over the input.
 */
#include "platform/dsp/PackedRealFft.hpp"

#include <fftw3.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "platform/context/ProcessContext.hpp"
#include "platform/dsp/FftwPlanner.hpp"

namespace platform::dsp {

namespace {

struct PackedRealFftFailures {
    std::atomic<int> remaining{0};
};

PackedRealFftFailures& packedFftFailures() { return ProcessContext::current().get<PackedRealFftFailures>(); }

// Takes one failure off the count, if there is any. A failed exchange reloads `left`, so two
// threads can't use up the same failure: with a count of 2, exactly two callers get true.
bool takeInjectedFailure() {
    auto& remaining = packedFftFailures().remaining;
    int left = remaining.load();
    while (left > 0)
        if (remaining.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

// Each thread's arrays for the plans: the samples and the n / 2 + 1 interleaved bins. FFTW's own
// allocation gives them the alignment the plans were made for, so the vector code paths stay on.
class PackedFftScratch {
  public:
    PackedFftScratch() = default;
    ~PackedFftScratch() {
        fftwf_free(samples_);
        fftwf_free(bins_);
    }
    PackedFftScratch(const PackedFftScratch&) = delete;
    PackedFftScratch& operator=(const PackedFftScratch&) = delete;

    // Room for a length-n transform; false when it cannot be had.
    bool reserve(std::size_t n) {
        // The arrays only grow, so after a length of 1024 a length of 512 reuses them. Growing
        // drops the old contents.
        if (n <= capacity_) return true;
        fftwf_free(samples_);
        fftwf_free(bins_);
        samples_ = fftwf_alloc_real(n);
        bins_ = fftwf_alloc_complex(n / 2 + 1);
        // If either allocation fails the capacity is 0, so the next call frees what was obtained
        // and tries again.
        capacity_ = samples_ && bins_ ? n : 0;
        return capacity_ != 0;
    }
    float* samples() const { return samples_; }
    fftwf_complex* bins() const { return bins_; }

  private:
    float* samples_ = nullptr;
    fftwf_complex* bins_ = nullptr;
    std::size_t capacity_ = 0;
};

} // namespace

void packSplitComplex(std::span<const float> samples, std::span<float> real, std::span<float> imag) {
    if (real.size() != imag.size() || samples.size() != 2 * real.size())
        throw std::invalid_argument("packSplitComplex: the samples must fill both halves exactly");
    for (std::size_t j = 0; j < real.size(); ++j) {
        real[j] = samples[2 * j];
        imag[j] = samples[2 * j + 1];
    }
}

void failNextPackedRealFftSetups(int count) { packedFftFailures().remaining.store(count > 0 ? count : 0); }

std::unique_ptr<PackedRealFft> PackedRealFft::create(std::int64_t n) {
    // The range test comes first so that the bit test sees a positive number. A power of two
    // shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8. The upper bound keeps n
    // within the int that FFTW takes.
    if (n < 2 || n > INT_MAX / 2 || (n & (n - 1)) != 0) return nullptr;
    // Checked after the length, so a rejected length uses up none of the injected failures.
    if (takeInjectedFailure()) return nullptr;
    int log2n = 0;
    while ((std::int64_t{1} << log2n) < n) ++log2n;
    const auto length = static_cast<std::size_t>(n);
    // The plan is made on arrays of its own and then run on each thread's (new-array execute),
    // which FFTW allocates with the same alignment.
    auto* in = fftwf_alloc_real(length);
    auto* out = fftwf_alloc_complex(length / 2 + 1);
    fftwf_plan plan = nullptr;
    if (in && out) {
        std::lock_guard lock(detail::fftwPlannerMutex());
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
    if (!plan) return nullptr;
    return std::unique_ptr<PackedRealFft>(new PackedRealFft(length, log2n, plan));
}

PackedRealFft::~PackedRealFft() {
    std::lock_guard lock(detail::fftwPlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void PackedRealFft::forward(std::span<float> real, std::span<float> imag) const {
    const std::size_t half = length_ / 2;
    if (real.size() != half || imag.size() != half)
        throw std::invalid_argument("PackedRealFft::forward: each half must hold length / 2 values");
    // One scratch per thread serves every set-up used on that thread.
    thread_local PackedFftScratch scratch;
    if (!scratch.reserve(length_)) throw std::bad_alloc();
    float* x = scratch.samples();
    for (std::size_t j = 0; j < half; ++j) {
        x[2 * j] = real[j];
        x[2 * j + 1] = imag[j];
    }
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), x, scratch.bins());
    const float* bins = reinterpret_cast<const float*>(scratch.bins());
    // Bins 0 and n / 2 of a real signal have no imaginary part, so both fit in the first slot. For
    // length 8, half is 4 and bins[8] is the real part of bin 4.
    real[0] = 2.0f * bins[0];
    imag[0] = 2.0f * bins[2 * half];
    for (std::size_t k = 1; k < half; ++k) {
        real[k] = 2.0f * bins[2 * k];
        imag[k] = 2.0f * bins[2 * k + 1];
    }
}

} // namespace platform::dsp
