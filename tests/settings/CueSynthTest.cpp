/*
 * Checks the WAV buffers of six sound cues, and the wav function that packs samples into such a
 * buffer. cues() pairs each cue with the function that returns its buffer, and the tests walk that
 * list or call the functions directly. le, sample and tag read values back out of the raw bytes.
 * Sizes, hashes and chosen samples pin the output exactly, so a change to how a cue sounds needs
 * new expected values here.
 */
#include "settings/CueSynth.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using quorvel::CueSynth::wav;
namespace CueSynth = quorvel::CueSynth;

namespace {

using Bytes = std::vector<std::uint8_t>;

// data is a function rather than a stored buffer, so several threads can make the call at once.
// samples leaves out the header: 5733 samples make 44 + 2 * 5733 = 11510 bytes.
struct Cue {
    std::string name;
    const Bytes& (*data)();
    std::size_t samples;
};

// The tests below pair expected values with this list by index, so a new or moved cue needs the
// same change in sizes and fingerprints.
const std::vector<Cue>& cues() {
    static const std::vector<Cue> all = {
        {"start", CueSynth::startData, 5733},         {"stop", CueSynth::stopData, 5733},
        {"fail", CueSynth::failData, 5733},           {"switch", CueSynth::switchData, 3968},
        {"translate", CueSynth::translateData, 8201}, {"meow", CueSynth::meowData, 18522},
    };
    return all;
}

// Reads size bytes as one little-endian number: 0x01, 0xC0 gives 0x01 | 0xC0 << 8 = 0xC001. size
// may be at most 4, the width of the result; at() throws if the buffer is too short.
std::uint32_t le(const Bytes& b, std::size_t offset, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < size; ++k) v |= static_cast<std::uint32_t>(b.at(offset + k)) << (8 * k);
    return v;
}

// Samples follow the 44-byte header, two bytes each, so sample 2 starts at byte 48. The cast
// restores the sign: 0xC001 becomes 49153 - 65536 = -16383.
std::int16_t sample(const Bytes& b, std::size_t i) { return static_cast<std::int16_t>(le(b, 44 + 2 * i, 2)); }

// Iterator arithmetic has no bounds check, so the buffer must hold at least offset + 4 bytes; the
// header test asserts the size first.
std::string tag(const Bytes& b, std::size_t offset) {
    return std::string(b.begin() + offset, b.begin() + offset + 4);
}

TEST(CueSynth, BuffersHaveTheirSizesAndHeader) {
    const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"start", 11510}, {"stop", 11510},      {"fail", 11510},
        {"switch", 7980}, {"translate", 16446}, {"meow", 37088},
    };
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const Cue& cue = cues()[k];
        ASSERT_EQ(cue.name, sizes[k].first);
        SCOPED_TRACE(cue.name);
        const Bytes& b = cue.data();
        ASSERT_EQ(b.size(), sizes[k].second);
        const auto n = static_cast<std::uint32_t>(cue.samples);

        EXPECT_EQ(tag(b, 0), "RIFF");
        EXPECT_EQ(tag(b, 8), "WAVE");
        EXPECT_EQ(tag(b, 12), "fmt ");
        EXPECT_EQ(tag(b, 36), "data");
        struct Field {
            std::size_t offset, size;
            std::uint32_t value;
        };
        // The RIFF size leaves out the first 8 bytes, hence 36 + 2 * n and not 44 + 2 * n. The
        // byte rate is 44100 samples a second times 2 bytes, or 88200.
        const std::vector<Field> fields = {
            {4, 4, 36 + 2 * n}, {16, 4, 16}, {20, 2, 1},  {22, 2, 1},     {24, 4, 44100},
            {28, 4, 88200},     {32, 2, 2},  {34, 2, 16}, {40, 4, 2 * n},
        };
        for (const Field& f : fields) EXPECT_EQ(le(b, f.offset, f.size), f.value) << "offset " << f.offset;

        EXPECT_EQ(sample(b, 0), 0);
    }
}

// FNV-1a 64 of each whole buffer as written by an independent implementation of the recipes: any
// sample off by one anywhere shows here.
TEST(CueSynth, BuffersMatchTheirFingerprints) {
    const std::vector<std::uint64_t> fingerprints = {
        0xc3eab930a24f6c40, 0x4e136643af7b9d5c, 0xcc0f7678a76a0819,
        0x1553f07956bf2d1f, 0xec8c5ffb481235c4, 0xf46318cdeb463d3b,
    };
    for (std::size_t k = 0; k < cues().size(); ++k) {
        SCOPED_TRACE(cues()[k].name);
        std::uint64_t h = 0xcbf29ce484222325;
        // Header bytes are hashed too. The unsigned product wraps modulo 2^64, which the hash
        // counts on, and the XOR must come before the multiplication.
        for (std::uint8_t byte : cues()[k].data()) h = (h ^ byte) * 0x100000001b3;
        EXPECT_EQ(h, fingerprints[k]);
    }
}

// Values recomputed from the formulas at telling places.
TEST(CueSynth, SamplesAtChosenIndices) {
    struct Case {
        const Bytes& (*data)();
        std::size_t index;
        std::int16_t value;
        const char* what;
    };
    // 3528 + 309 means sample 309 of the tone that starts at 3528. Tones of equal pitch agree
    // there: 440 Hz gives 4686 both as the second tone of start and as the first of stop. For
    // meow, 0.45 * 18522 = 8334.9, so samples 8334 and 8335 lie on either side of that point.
    const std::vector<Case> cases = {
        {CueSynth::startData, 1, 1, "start: first step of the attack"},
        {CueSynth::startData, 100, -3683, "start: inside the attack"},
        {CueSynth::startData, 309, 8697, "start: attack just complete, 330 Hz"},
        {CueSynth::startData, 350, -6165, "start: peak area"},
        {CueSynth::startData, 2204, 79, "start: last sample of the first tone"},
        {CueSynth::startData, 3528 + 309, 4686, "start: second tone, 440 Hz"},
        {CueSynth::startData, 5732, -105, "start: last sample"},
        {CueSynth::stopData, 309, 4686, "stop: first tone, 440 Hz"},
        {CueSynth::stopData, 3528 + 309, 6026, "stop: second tone, 440 * 4/3 Hz"},
        {CueSynth::stopData, 3528 + 1000, 4749, "stop: second tone, later"},
        {CueSynth::failData, 309, 5627, "fail: first tone, 300 Hz"},
        {CueSynth::failData, 3528 + 309, -4351, "fail: second tone, 225 Hz"},
        {CueSynth::translateData, 309, 8697, "translate: first tone, 330 Hz"},
        {CueSynth::translateData, 2998 + 309, -5149, "translate: second tone, 415 Hz"},
        {CueSynth::translateData, 5996 + 309, -8084, "translate: third tone, 523 Hz"},
        {CueSynth::translateData, 8200, 1286, "translate: last sample"},
        {CueSynth::switchData, 100, -48, "switch: inside the attack"},
        {CueSynth::switchData, 309, 3606, "switch: fast decay"},
        {CueSynth::switchData, 1498, -298, "switch: last sample of the first tick"},
        {CueSynth::meowData, 1, 4, "meow: first step of the attack"},
        {CueSynth::meowData, 500, -1195, "meow: inside the attack"},
        {CueSynth::meowData, 5000, -586, "meow: rising pitch"},
        {CueSynth::meowData, 8334, 9453, "meow: just before u = 0.45"},
        {CueSynth::meowData, 8335, 8415, "meow: just after u = 0.45"},
        {CueSynth::meowData, 12000, 5826, "meow: falling pitch"},
        {CueSynth::meowData, 14553, 12233, "meow: start of the release"},
        {CueSynth::meowData, 16000, 125, "meow: in the release"},
        {CueSynth::meowData, 18000, -72, "meow: late in the release"},
        {CueSynth::meowData, 18521, 0, "meow: last sample"},
    };
    for (const Case& c : cases) EXPECT_EQ(sample(c.data(), c.index), c.value) << c.what;
}

TEST(CueSynth, GapsAreSilentAndEveryToneStartsAtZero) {
    struct Case {
        const Bytes& (*data)();
        std::size_t gapBegin, gapEnd; // the gap, then a tone starting at gapEnd
        const char* what;
    };
    const std::vector<Case> cases = {
        {CueSynth::startData, 2205, 3528, "start"},
        {CueSynth::stopData, 2205, 3528, "stop"},
        {CueSynth::failData, 2205, 3528, "fail"},
        {CueSynth::translateData, 2205, 2998, "translate, first gap"},
        {CueSynth::translateData, 5203, 5996, "translate, second gap"},
        {CueSynth::switchData, 1499, 2469, "switch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& b = c.data();
        // Sound just before and just after fixes the exact limits of the gap. For start, sample
        // 2204 is nonzero, 2205 to 3528 are zero and 3529 is nonzero again.
        EXPECT_NE(sample(b, c.gapBegin - 1), 0);
        for (std::size_t i = c.gapBegin; i <= c.gapEnd; ++i) ASSERT_EQ(sample(b, i), 0) << "sample " << i;
        EXPECT_NE(sample(b, c.gapEnd + 1), 0);
    }
}

TEST(CueSynth, SwitchTicksAreIdentical) {
    const Bytes& b = CueSynth::switchData();
    const std::size_t tick = 1499, secondAt = 2469;
    // The second tick must end with the buffer, at 44 + 2 * (2469 + 1499) = 7980 bytes, or the two
    // copies below would differ in length.
    ASSERT_EQ(44 + 2 * (secondAt + tick), b.size());
    const Bytes first(b.begin() + 44, b.begin() + 44 + 2 * tick);
    const Bytes second(b.begin() + 44 + 2 * secondAt, b.end());
    EXPECT_EQ(first, second);
}

TEST(CueSynth, WavClampsScalesAndTruncatesTowardZero) {
    struct Case {
        double v;
        std::int16_t stored;
    };
    // The scale is 32767, so 0.75 gives 24575.25 and is stored as 24575. NaN needs a rule of its
    // own, since converting it to an integer is undefined in C++.
    const std::vector<Case> cases = {
        {0.0, 0},
        {0.5, 16383},   // 16383.5: truncated, not rounded
        {-0.5, -16383}, // toward zero, not down
        {0.75, 24575},
        {-0.75, -24575},
        {1e-9, 0},
        {-1e-9, 0},
        {0.99999, 32766},
        {1.0, 32767},
        {-1.0, -32767}, // symmetric: -32768 is never written
        {2.0, 32767},
        {-3.0, -32767},
        {std::numeric_limits<double>::infinity(), 32767},
        {-std::numeric_limits<double>::infinity(), -32767},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    std::vector<double> samples;
    for (const Case& c : cases) samples.push_back(c.v);
    const Bytes b = wav(samples);
    ASSERT_EQ(b.size(), 44 + 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sample(b, i), cases[i].stored) << "value " << cases[i].v;
    // Little-endian: -16383 is 0xC001.
    EXPECT_EQ(b[44 + 4], 0x01);
    EXPECT_EQ(b[44 + 5], 0xC0);
}

TEST(CueSynth, WavOfNoSamplesIsABareHeader) {
    const Bytes b = wav({});
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le(b, 4, 4), 36u);
    EXPECT_EQ(le(b, 40, 4), 0u);
}

TEST(CueSynth, EachBufferIsBuiltOnceForAllThreads) {
    for (const Cue& cue : cues()) {
        SCOPED_TRACE(cue.name);
        std::vector<const Bytes*> seen(4, nullptr);
        std::vector<std::thread> threads;
        // t is captured by value because the loop goes on changing it. Each thread writes its own
        // element of seen, so no lock is needed, and join comes before the reads.
        for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &cue.data(); });
        for (std::thread& thread : threads) thread.join();
        // Compares addresses, not contents: an equal copy would fail.
        for (const Bytes* p : seen) EXPECT_EQ(p, &cue.data());
    }
}

} // namespace
