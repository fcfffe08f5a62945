/*
 * Checks the dsp functions against slow references and small vectors worked out by hand. The
 * complex and real transforms are compared with directDft, a double-precision sum, using a
 * tolerance scaled to the largest expected value. The matrix product is compared with a plain
 * loop, and the strided copy and the root mean square with tables of cases. Buffers are often
 * preset to a marker value such as -1, 9 or 99, so that a slot left unwritten or wrongly written
 * shows up. Buffers whose sizes do not fit must raise std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/dsp/Dsp.hpp"

namespace dsp = platform::dsp;

namespace {

// Sums x[t]·e^(-2πi·k·t/n) over t for each bin k, with no 1/n factor, so it sets both the sign and
// the scale that the fast transform must match. The cost is n² steps, which is fine up to the 512
// used here. im must be at least as long as re, whose size gives n.
std::vector<std::complex<double>> directDft(const std::vector<float>& re, const std::vector<float>& im) {
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // Reducing k*t modulo n leaves the rotation unchanged, since it repeats every n steps,
            // and keeps the angle within one turn so that little precision is lost. With n = 8, k
            // = 3, t = 5 the product 15 becomes 7, an angle of -7π/4.
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

} // namespace

TEST(DspDft, LengthRule) {
    struct Case {
        std::int64_t length;
        bool supported;
    };
    // The supported rows are 1, 3, 5 or 15 times a power of two that is at least 8: 24 = 3·8 and
    // 480 = 15·32. The refused rows break one part of that: 60 = 15·4 has too small a power of
    // two, 400 = 25·16 and 144 = 9·16 have a wrong odd factor.
    const Case cases[] = {
        {8, true},       {16, true},   {24, true},    {40, true},   {120, true}, {512, true},
        {768, true},     {1280, true}, {1920, true},  {4096, true}, {0, false},  {-8, false},
        {1, false},      {2, false},   {4, false},    {12, false},  {20, false}, {60, false},
        {7, false},      {400, false}, {200, false},  {100, false}, {56, false}, {45 * 8, false},
        {9 * 16, false}, {480, true},  {1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The predicate and both factories must agree on each length; a factory answers an
        // unsupported one with null rather than an exception.
        EXPECT_EQ(dsp::isSupportedDftLength(c.length), c.supported);
        EXPECT_EQ(dsp::DftSetup::create(c.length) != nullptr, c.supported);
        EXPECT_EQ(dsp::RealDftSetup::create(c.length) != nullptr, c.supported);
    }
}

TEST(DspDft, ForwardMatchesADirectDftUnnormalised) {
    // 8, 24, 40 and 120 are 8 times the odd factors 1, 3, 5 and 15, so each factor is covered; 512
    // adds a longer power of two.
    for (std::int64_t n : {8, 24, 40, 120, 512}) {
        SCOPED_TRACE(n);
        const auto setup = dsp::DftSetup::create(n);
        ASSERT_NE(setup, nullptr);
        ASSERT_EQ(setup->length(), static_cast<std::size_t>(n));
        std::vector<float> re(n), im(n), outRe(n), outIm(n);
        for (std::int64_t i = 0; i < n; ++i) {
            // A sine plus a sawtooth of period 7 is neither even nor odd, so a flipped sign or a
            // reversed bin order would not go unnoticed.
            re[i] = std::sin(0.37f * i) + 0.25f * static_cast<float>(i % 7) - 0.5f;
            im[i] = std::cos(1.3f * i) * 0.5f;
        }
        const auto inRe = re, inIm = im;
        setup->forward(re, im, outRe, outIm);
        EXPECT_EQ(re, inRe); // the inputs are left alone
        EXPECT_EQ(im, inIm);
        const auto expected = directDft(re, im);
        // The error allowed in a bin is relative to the largest bin, not to the bin itself: float
        // rounding from strong bins leaks into weak ones, and a bin near zero would otherwise have
        // almost no tolerance.
        double scale = 0;
        for (const auto& v : expected) scale = std::max(scale, std::abs(v));
        for (std::int64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(outRe[k], expected[k].real(), 1e-5 * scale) << k;
            EXPECT_NEAR(outIm[k], expected[k].imag(), 1e-5 * scale) << k;
        }
    }
}

TEST(DspDft, ImpulseGivesAFlatSpectrumAndWrongSizesThrow) {
    const auto setup = dsp::DftSetup::create(16);
    std::vector<float> re(16, 0.0f), im(16, 0.0f), outRe(16, -1.0f), outIm(16, -1.0f);
    // With x[0] as the sole non-zero sample, each bin is 2·e^0 = 2 + 0i. A transform that divided
    // by the length would give 2/16 = 0.125 instead.
    re[0] = 2.0f;
    setup->forward(re, im, outRe, outIm);
    for (int k = 0; k < 16; ++k) {
        EXPECT_FLOAT_EQ(outRe[k], 2.0f);
        EXPECT_FLOAT_EQ(outIm[k], 0.0f);
    }
    std::vector<float> shortBuffer(15);
    EXPECT_THROW(setup->forward(re, im, shortBuffer, outIm), std::invalid_argument);
}

TEST(DspDft, RealPowerSpectrumMatchesADirectDftAndKeepsItsInput) {
    for (std::int64_t n : {8, 24, 40, 120, 512}) {
        SCOPED_TRACE(n);
        const auto setup = dsp::RealDftSetup::create(n);
        ASSERT_NE(setup, nullptr);
        ASSERT_EQ(setup->length(), static_cast<std::size_t>(n));
        // The spectrum of real input mirrors itself above the middle, so bins 0 to n/2 are enough:
        // 5 of them for n = 8.
        ASSERT_EQ(setup->bins(), static_cast<std::size_t>(n / 2 + 1));
        // This is a view of the setup's own buffer, not a copy: samples written through it are
        // what powerSpectrum reads.
        const auto input = setup->input();
        ASSERT_EQ(input.size(), static_cast<std::size_t>(n));
        for (float v : input) ASSERT_EQ(v, 0.0f); // a new setup starts from silence
        std::vector<float> re(n), im(n, 0.0f);
        for (std::int64_t i = 0; i < n; ++i)
            re[i] = std::sin(0.37f * i) + 0.25f * static_cast<float>(i % 7) - 0.5f;
        std::copy(re.begin(), re.end(), input.begin());
        std::vector<float> power(setup->bins(), -1.0f);
        setup->powerSpectrum(power);
        EXPECT_TRUE(std::equal(re.begin(), re.end(), input.begin())); // the input is left alone
        const auto expected = directDft(re, im);
        double scale = 0;
        // std::norm is the squared magnitude re² + im², so both the expected values and the
        // tolerance are in units of power, without a square root.
        for (const auto& v : expected) scale = std::max(scale, std::norm(v));
        for (std::size_t k = 0; k < power.size(); ++k)
            EXPECT_NEAR(power[k], std::norm(expected[k]), 1e-5 * scale) << k;
    }
    const auto setup = dsp::RealDftSetup::create(16);
    // Sixteen is the transform length, but the output has to hold the bins, which are 16/2 + 1 =
    // 9.
    std::vector<float> wrong(16);
    EXPECT_THROW(setup->powerSpectrum(wrong), std::invalid_argument);
}

TEST(DspBlas, MatrixVectorAndDot) {
    // 2 x 3 row-major.
    const std::vector<float> a{1, 2, 3, 4, 5, 6};
    // Row 0 gives 1 - 2 + 6 = 5 and row 1 gives 4 - 5 + 12 = 11.
    const std::vector<float> x{1, -1, 2};
    // The preset 99 proves that the result replaces the old contents; adding to them would give
    // 104 and 110.
    std::vector<float> y(2, 99.0f);
    dsp::matrixVectorMultiply(a, 2, 3, x, y);
    EXPECT_EQ(y, (std::vector<float>{5, 11}));
    EXPECT_FLOAT_EQ(dsp::dot(a, a), 91.0f);
    EXPECT_FLOAT_EQ(dsp::dot(std::vector<float>{}, std::vector<float>{}), 0.0f);

    std::vector<float> wrong(3);
    // Nine matrix elements are asked for and six are there. The next call has three output slots
    // for two rows, and the last one pairs vectors of six and three elements.
    EXPECT_THROW(dsp::matrixVectorMultiply(a, 3, 3, x, y), std::invalid_argument);
    EXPECT_THROW(dsp::matrixVectorMultiply(a, 2, 3, x, wrong), std::invalid_argument);
    EXPECT_THROW(dsp::dot(a, x), std::invalid_argument);

    // A larger product, as the mel filterbank uses, against a plain loop.
    const std::size_t rows = 128, cols = 257;
    std::vector<float> m(rows * cols), v(cols), out(rows);
    // Since 37 and 101 share no factor, the values run through all 101 residues before repeating,
    // and 257 columns is no multiple of 101, so neighbouring rows differ. A wrong row stride would
    // therefore change the sums.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>((i * 37) % 101) / 101.0f;
    for (std::size_t j = 0; j < cols; ++j) v[j] = static_cast<float>(j % 13) - 6.0f;
    dsp::matrixVectorMultiply(m, rows, cols, v, out);
    for (std::size_t r = 0; r < rows; ++r) {
        double expected = 0;
        for (std::size_t j = 0; j < cols; ++j) expected += double(m[r * cols + j]) * v[j];
        EXPECT_NEAR(out[r], expected, 1e-3) << r;
    }
}

TEST(DspVector, ElementWiseOperations) {
    const std::vector<float> a{1, -2, 3}, b{4, 5, -6};
    std::vector<float> out(3);
    dsp::square(a, out);
    EXPECT_EQ(out, (std::vector<float>{1, 4, 9}));
    dsp::add(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{5, 3, -3}));
    dsp::multiply(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{4, -10, -18}));
    // These factors and results are exact in binary floating point, so the vectors can be compared
    // for equality; exp further down needs a tolerance.
    dsp::scale(a, 0.5f, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -1, 1.5f}));
    // Computes a·2 + b per element: 2 + 4, -4 + 5 and 6 - 6.
    dsp::multiplyAdd(a, 2.0f, b, out);
    EXPECT_EQ(out, (std::vector<float>{6, 1, 0}));
    dsp::fill(out, 7.0f);
    EXPECT_EQ(out, (std::vector<float>{7, 7, 7}));
    dsp::exp(std::vector<float>{0, 1, -1}, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], std::exp(1.0f));
    EXPECT_FLOAT_EQ(out[2], std::exp(-1.0f));
    EXPECT_FLOAT_EQ(dsp::sum(a), 2.0f);

    // In place.
    std::vector<float> v{1, 2, 3};
    // Both inputs and the output are the same buffer, which the element-wise functions have to
    // allow here.
    dsp::add(v, v, v);
    EXPECT_EQ(v, (std::vector<float>{2, 4, 6}));

    std::vector<float> shortOut(2, 9.0f);
    EXPECT_THROW(dsp::add(a, b, shortOut), std::invalid_argument);
    EXPECT_THROW(dsp::multiplyAdd(a, 1.0f, shortOut, out), std::invalid_argument);
    // The refused add must have checked the sizes before writing, so the two 9s are still there.
    EXPECT_EQ(shortOut, (std::vector<float>{9, 9}));
}

TEST(DspBlas, StridedCopyCountsEitherSignFromTheGivenPointers) {
    // Source memory 1..6; each case copies from source[from] with incx into a destination of eight
    // slots (9 where nothing may be written) at destination[to] with incy.
    struct Case {
        const char* what;
        std::int32_t n;
        // Element i goes from source[from + i·incx] to destination[to + i·incy]. The pointers name
        // the first element copied even when a stride is negative, whereas the BLAS convention
        // starts from the far end. In "both walking down" slots 2, 1, 0 of the source land in
        // slots 4, 2, 0 of the destination. Each row must keep these indices within the six and
        // eight elements.
        std::ptrdiff_t from;
        std::int32_t incx;
        std::ptrdiff_t to;
        std::int32_t incy;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"both contiguous", 3, 0, 1, 0, 1, {1, 2, 3, 9, 9, 9, 9, 9}},
        {"every other source element", 3, 0, 2, 0, 1, {1, 3, 5, 9, 9, 9, 9, 9}},
        {"into every third slot", 3, 1, 1, 0, 3, {2, 9, 9, 3, 9, 9, 4, 9}},
        {"source walking down", 3, 5, -2, 0, 1, {6, 4, 2, 9, 9, 9, 9, 9}},
        {"destination walking down", 3, 0, 1, 7, -1, {9, 9, 9, 9, 9, 3, 2, 1}},
        {"both walking down", 3, 2, -1, 4, -2, {1, 9, 2, 9, 3, 9, 9, 9}},
        {"one element with a negative stride", 1, 3, -4, 2, -5, {9, 9, 4, 9, 9, 9, 9, 9}},
        {"no elements", 0, 0, 1, 0, 1, {9, 9, 9, 9, 9, 9, 9, 9}},
        {"a negative count", -2, 0, 1, 0, 1, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    const std::vector<float> source = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> destination(8, 9.0f);
        dsp::copyStrided(c.n, source.data() + c.from, c.incx, destination.data() + c.to, c.incy);
        EXPECT_EQ(destination, c.expected);
    }
}

TEST(DspVector, RootMeanSquare) {
    struct Case {
        const char* name;
        std::vector<float> in;
        float rms;
    };
    // 1600 samples at 160 to a period make ten whole periods, over which sin² averages one half;
    // hence the expected 1/√2.
    std::vector<float> sine(1600);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 160.0));
    // The mixed-sign row has a plain mean of 0.1 but a root mean square of 0.5. The quiet row
    // squares 2e-6 to 4e-12, which must still count after the division by 8.
    const Case cases[] = {
        {"empty", {}, 0.0f},
        {"digital silence", std::vector<float>(1024, 0.0f), 0.0f},
        {"constant of either sign", {0.5f, -0.5f, 0.5f, -0.5f, 0.5f}, 0.5f},
        {"odd length", {3.0f, 4.0f, 0.0f}, std::sqrt(25.0f / 3.0f)},
        {"whole periods of a sine", sine, static_cast<float>(1.0 / std::numbers::sqrt2)},
        {"one quiet sample among zeros", {0, 0, 0, 0, 0, 0, 0, 2e-6f}, 2e-6f / std::sqrt(8.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance is relative, so for an expected 0 it shrinks to 0. An empty input must
        // thus give exactly 0, not the NaN of 0/0.
        EXPECT_NEAR(dsp::rootMeanSquare(c.in), c.rms, c.rms * 1e-5f);
        if (c.rms == 0.0f) {
            EXPECT_EQ(dsp::rootMeanSquare(c.in), 0.0f);
        }
    }
}
