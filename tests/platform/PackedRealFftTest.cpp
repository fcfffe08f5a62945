/*
 * Checks the packed real transform against a direct DFT, and also its refusals, its scripted setup
 * failures and its use from several threads. A signal of n samples is split into even and odd
 * halves of n / 2 values, which are transformed in place. The result is twice the plain DFT, with
 * the real DC value in re[0] and the real Nyquist value in im[0].
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/dsp/PackedRealFft.hpp"

namespace dsp = platform::dsp;

namespace {

// The generator is seeded by the caller, so equal arguments give equal samples and a failing case
// can be repeated.
std::vector<float> packedFftSamples(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(generator);
    return x;
}

// Sums one bin directly in double precision as the reference. Taking k * j modulo n keeps the
// angle within one turn without changing its value: for n = 8, k = 3, j = 5 the product 15 becomes
// 7.
std::complex<double> packedFftPlainDft(const std::vector<float>& x, std::size_t k) {
    const std::size_t n = x.size();
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        sum += static_cast<double>(x[j]) *
               std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((k * j) % n) /
                                   static_cast<double>(n));
    return sum;
}

// Runs the packed transform on x and returns (real, imag) of the n / 2 values.
std::pair<std::vector<float>, std::vector<float>> packedForward(const dsp::PackedRealFft& fft,
                                                                const std::vector<float>& x) {
    std::vector<float> re(x.size() / 2), im(x.size() / 2);
    dsp::packSplitComplex(x, re, im);
    fft.forward(re, im);
    return {re, im};
}

// The context is reset on both sides of a test, so scripted setup failures neither reach a test
// from outside nor leak out of it.
class PackedRealFftTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::ProcessContext::current().reset(); }
    void TearDown() override { platform::ProcessContext::current().reset(); }
};

TEST_F(PackedRealFftTest, PackSplitsEvenAndOddSamples) {
    const std::vector<float> x{1, 2, 3, 4, 5, 6};
    std::vector<float> re(3), im(3);
    dsp::packSplitComplex(x, re, im);
    EXPECT_EQ(re, (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(im, (std::vector<float>{2, 4, 6}));
    // Six samples need three slots in each half; two are refused with an exception.
    std::vector<float> shortRe(2), shortIm(2);
    EXPECT_THROW(dsp::packSplitComplex(x, shortRe, shortIm), std::invalid_argument);
}

TEST_F(PackedRealFftTest, GivesTwiceThePlainDftWithNyquistInImagZero) {
    // Length 2 is the smallest case: its single slot holds DC and Nyquist, and the loop over the
    // other bins does not run.
    for (std::size_t n : {2u, 4u, 8u, 64u, 512u, 1024u}) {
        SCOPED_TRACE(n);
        const auto fft = dsp::PackedRealFft::create(static_cast<std::int64_t>(n));
        ASSERT_TRUE(fft);
        EXPECT_EQ(fft->length(), n);
        EXPECT_EQ(std::size_t{1} << fft->log2n(), n);
        const auto x = packedFftSamples(n, static_cast<unsigned>(n));
        const auto [re, im] = packedForward(*fft, x);
        // Sums and their float rounding errors grow with the length, so the tolerance does too:
        // about 0.01 for n = 1024.
        const double tolerance = 1e-5 * static_cast<double>(n);
        // For real input, bins 0 and n / 2 have no imaginary part, which is why both fit into slot
        // zero.
        EXPECT_NEAR(re[0], 2.0 * packedFftPlainDft(x, 0).real(), tolerance);
        EXPECT_NEAR(im[0], 2.0 * packedFftPlainDft(x, n / 2).real(), tolerance);
        for (std::size_t k = 1; k < n / 2; ++k) {
            const auto want = 2.0 * packedFftPlainDft(x, k);
            ASSERT_NEAR(re[k], want.real(), tolerance) << "bin " << k;
            ASSERT_NEAR(im[k], want.imag(), tolerance) << "bin " << k;
        }
    }
}

TEST_F(PackedRealFftTest, ConstantAndAlternatingSignals) {
    // A constant lands in DC alone, an alternating sign in the Nyquist bin alone: the packing shows.
    const auto fft = dsp::PackedRealFft::create(8);
    ASSERT_TRUE(fft);
    const auto [dcRe, dcIm] = packedForward(*fft, std::vector<float>(8, 1.0f));
    // Eight ones sum to 8, and the factor of two makes 16.
    EXPECT_EQ(dcRe, (std::vector<float>{16, 0, 0, 0}));
    EXPECT_EQ(dcIm, (std::vector<float>{0, 0, 0, 0}));
    const auto [nyRe, nyIm] = packedForward(*fft, {1, -1, 1, -1, 1, -1, 1, -1});
    EXPECT_EQ(nyRe, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(nyIm, (std::vector<float>{16, 0, 0, 0}));
}

TEST_F(PackedRealFftTest, RefusesLengthsAndBuffersItCannotTake) {
    // Accepted lengths are powers of two from 2 upwards, so 1 is refused as well as 12 and 1000.
    for (std::int64_t n : {-8, 0, 1, 3, 12, 1000}) EXPECT_FALSE(dsp::PackedRealFft::create(n)) << n;
    const auto fft = dsp::PackedRealFft::create(16);
    ASSERT_TRUE(fft);
    // A transform of length 16 works on 8 values per half; buffers of 16 are refused too, so
    // larger is not good enough.
    std::vector<float> re(16), im(16);
    EXPECT_THROW(fft->forward(re, im), std::invalid_argument);
}

TEST_F(PackedRealFftTest, InjectedFailuresTakeTheNextSetupsUntilReset) {
    // Each create uses up one failure whatever its length, so 512 and 64 fail and the third call
    // succeeds.
    dsp::failNextPackedRealFftSetups(2);
    EXPECT_FALSE(dsp::PackedRealFft::create(512));
    EXPECT_FALSE(dsp::PackedRealFft::create(64));
    EXPECT_TRUE(dsp::PackedRealFft::create(512));

    dsp::failNextPackedRealFftSetups(5);
    platform::ProcessContext::current().reset();
    EXPECT_TRUE(dsp::PackedRealFft::create(512));

    dsp::failNextPackedRealFftSetups(3);
    // A new count replaces the old one instead of adding to it, so zero cancels the three.
    dsp::failNextPackedRealFftSetups(0);
    EXPECT_TRUE(dsp::PackedRealFft::create(512));
}

TEST_F(PackedRealFftTest, OneSetupServesSeveralThreads) {
    const auto fft = dsp::PackedRealFft::create(512);
    ASSERT_TRUE(fft);
    std::vector<std::vector<float>> inputs;
    std::vector<std::pair<std::vector<float>, std::vector<float>>> expected;
    for (unsigned i = 0; i < 4; ++i) {
        inputs.push_back(packedFftSamples(512, 100 + i));
        // Computed on one thread before the others start, as the reference for the concurrent
        // runs.
        expected.push_back(packedForward(*fft, inputs.back()));
    }
    // Each thread writes only its own element, and the counts are read after the joins, so no lock
    // is needed.
    std::vector<int> mismatches(inputs.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] {
            // The threads share just the setup; packedForward gives each call its own buffers. The
            // comparison is exact because the same input through the same setup should give the
            // same floats.
            for (int round = 0; round < 200; ++round)
                if (packedForward(*fft, inputs[i]) != expected[i]) ++mismatches[i];
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(mismatches[i], 0) << i;
}

} // namespace
