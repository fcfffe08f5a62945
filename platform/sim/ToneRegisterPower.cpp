/*
 * Measures how strongly each register tone sounds in a frame by correlating the samples with a
 * table of windowed cosines and sines. The constructor does the costly trigonometry once;
 * addFramePower then needs multiplications and additions alone and leaves the table as it is. Its
 * results are raw sums, which a caller multiplies by meanSquareScale() to get a mean square.
 */
#include "platform/sim/ToneRegisterPower.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace platform::sim::detail {

// blocks_ and table_ are computed from members initialised before them, so the declaration order
// in the class matters. Three registers with reach 2 make 15 tones, 75 probes and 150 values,
// rounded up to 5 blocks of 32.
ToneRegisterProbes::ToneRegisterProbes(std::size_t registers, std::size_t frameSamples, int reach)
    : tones_(registers * ToneSpeaker::registerTones), probesPerTone_(static_cast<std::size_t>(2 * reach + 1)),
      frameSamples_(frameSamples), blocks_((tones_ * probesPerTone_ * 2 + blockValues - 1) / blockValues),
      meanSquareScale_(0), table_(blocks_ * frameSamples * blockValues, 0.0f) {
    const auto frame = static_cast<double>(frameSamples);
    const double bin = tones::sampleRate / frame;
    double windowSquares = 0;
    for (std::size_t n = 0; n < frameSamples; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / frame);
        windowSquares += window * window;
    }
    // For a Hann window of N samples windowSquares is 3N/8, so the scale is 16 / (3N²). A sine of
    // amplitude A on a tone gives (AN/4)² at its centre probe and (AN/8)² one bin either side,
    // 3A²N²/32 in all, and the product is A²/2.
    meanSquareScale_ = 2 / (frame * windowSquares);
    for (std::size_t t = 0; t < tones_; ++t) {
        const int speaker = static_cast<int>(t / ToneSpeaker::registerTones) + 1;
        const double hertz =
            tones::alphabet()[ToneSpeaker::registerTone(speaker, t % ToneSpeaker::registerTones)].frequency;
        for (std::size_t k = 0; k < probesPerTone_; ++k) {
            const int offset = static_cast<int>(k) - reach;
            const double probeHertz = offset == 0 ? hertz : hertz + offset * bin;
            // With reach 2, tone 7's centre probe has value (7 · 5 + 2) · 2 = 74, which is column
            // 10 of block 2.
            const std::size_t value = (t * probesPerTone_ + k) * 2;
            float* column =
                table_.data() + (value / blockValues) * frameSamples * blockValues + value % blockValues;
            for (std::size_t n = 0; n < frameSamples; ++n) {
                const double window =
                    0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / frame);
                const double phase =
                    2 * std::numbers::pi * probeHertz * static_cast<double>(n) / tones::sampleRate;
                column[n * blockValues] = static_cast<float>(window * std::cos(phase));
                column[n * blockValues + 1] = static_cast<float>(window * std::sin(phase));
            }
        }
    }
}

namespace {

// Four probe values at once; the compilers' vector extension keeps a block's sums in registers.
using ProbeLanes = float __attribute__((vector_size(16)));
constexpr std::size_t probeLaneWidth = 4;

} // namespace

void ToneRegisterProbes::addFramePower(const float* frame, std::span<double> power) const {
    constexpr std::size_t lanes = blockValues / probeLaneWidth;
    const std::size_t values = tones_ * probesPerTone_ * 2;
    for (std::size_t b = 0; b < blocks_; ++b) {
        // Each probe's sums run over the samples in order, whatever the blocking.
        std::array<ProbeLanes, lanes> sums{};
        const float* rows = table_.data() + b * frameSamples_ * blockValues;
        for (std::size_t n = 0; n < frameSamples_; ++n) {
            const float x = frame[n];
            const float* row = rows + n * blockValues;
#pragma GCC unroll 8
            for (std::size_t l = 0; l < lanes; ++l) {
                ProbeLanes table;
                // memcpy loads the four floats without requiring them to be 16-byte aligned, which
                // the vector's storage does not promise for this type.
                std::memcpy(&table, row + l * probeLaneWidth, sizeof table);
                sums[l] += x * table;
            }
        }
        std::array<float, blockValues> sum{};
        std::memcpy(sum.data(), sums.data(), sizeof sum);
        for (std::size_t j = 0; j < blockValues; j += 2) {
            const std::size_t value = b * blockValues + j;
            // Stops at the padding of the last block. Of 150 values that block holds 22; reading
            // on would add to power[15], past the last of 15 tones.
            if (value >= values) break;
            power[value / 2 / probesPerTone_] +=
                static_cast<double>(sum[j]) * sum[j] + static_cast<double>(sum[j + 1]) * sum[j + 1];
        }
    }
}

} // namespace platform::sim::detail
