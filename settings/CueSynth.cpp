/*
 * Synthesises short cues as lists of sine samples and turns them into WAV bytes. The note helpers
 * append tones and gaps to one vector of doubles, wav() puts a header in front and converts each
 * sample, and each cue function keeps its finished bytes in a function-local static. The meow has
 * its own generator because its pitch moves while it sounds. Clicks reach it through versionTap(),
 * which counts them and calls playMeow(); the count and the playing sound live in the process
 * context, while the cue bytes do not.
 */
#include "settings/CueSynth.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

namespace {

// Must match the 44100 and 88200 that wav() writes into the header, or the cues would play at the
// wrong pitch and speed.
constexpr double sampleRate = 44100.0;
constexpr double twoPi = 2.0 * std::numbers::pi;
// The sine, the attack and the decay each stay within 1, so a tone never exceeds 0.38 and pcm()
// has nothing to clamp.
constexpr double cueGain = 0.38;

using Samples = std::vector<double>;

void appendSilence(Samples& out, std::size_t count) { out.insert(out.end(), count, 0.0); }

// A 7 ms linear attack into an exponential decay.
void appendTone(Samples& out, double frequency, std::size_t count, double decay) {
    // Time restarts at zero for each note, so its sine and its attack both begin at 0 and the join
    // with the gap before it does not click.
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The ramp reaches 1 after about 309 samples (0.007 * 44100 = 308.7); from there only the
        // decay shapes the note.
        const double attack = std::min(t / 0.007, 1.0);
        out.push_back(std::sin(twoPi * frequency * t) * attack * std::exp(-t / decay) * cueGain);
    }
}

// 50 ms: the notes of the dictation and translation cues.
void appendPlainTone(Samples& out, double frequency) { appendTone(out, frequency, 2205, 0.025); }

// 34 ms with a faster decay: one tick of the switch cue.
void appendShortTone(Samples& out) { appendTone(out, 440.0, 1499, 0.01292); }

// The gap of 1323 samples lasts 30 ms, so the cue is 2205 + 1323 + 2205 = 5733 samples, or 130 ms.
// With two bytes a sample and the 44-byte header that makes 11510 bytes.
std::vector<std::uint8_t> twoNotes(double first, double second) {
    Samples s;
    appendPlainTone(s, first);
    appendSilence(s, 1323);
    appendPlainTone(s, second);
    return CueSynth::wav(s);
}

// 0.42 s: a rise from 480 to 760 Hz and a fall to 500 Hz, with a 6 Hz vibrato and four harmonics.
Samples meow() {
    // 0.42 s * 44100 = 18522 samples; this count and the duration below must change together, or
    // the release would not end with the sound.
    constexpr std::size_t count = 18522;
    constexpr double duration = 0.42;
    Samples out;
    out.reserve(count);
    // The phase is summed step by step because the frequency changes with every sample; computing
    // sin(2 * pi * f * t) from the current f would bend the pitch away from the intended curve.
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double u = t / duration;
        // Both branches meet at 760 Hz when u is 0.45, so the pitch turns without a jump; the
        // second one reaches 500 Hz at u = 1.
        const double f = u < 0.45 ? 480.0 + 280.0 * (u / 0.45) : 760.0 - 260.0 * ((u - 0.45) / 0.55);
        // The phase grows before the sample uses it, so even the first sample has a nonzero phase.
        phase += (1.0 + 0.03 * std::sin(twoPi * 6.0 * t)) * twoPi * f / sampleRate;
        // Dividing by 1.9, the sum of the harmonic weights 1 + 0.5 + 0.28 + 0.12, keeps w within
        // -1...1.
        const double w = (std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.28 * std::sin(3.0 * phase) +
                          0.12 * std::sin(4.0 * phase)) /
                         1.9;
        const double attack = std::min(t / 0.02, 1.0);
        // Falls from 1 to 0 over the last 90 ms, so the sound fades out instead of being cut; the
        // clamp holds it at 1 before that.
        const double release = std::clamp((duration - t) / 0.09, 0.0, 1.0);
        out.push_back(w * attack * release * 0.5);
    }
    return out;
}

// WAV numbers are little-endian, so the low byte goes first whatever the byte order of the
// machine.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low byte first again: 44100 is 0xAC44 and is written as 44 AC 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

// The array type admits only four-character literals plus their terminator, and the terminator is
// not written. A tag of another length does not compile.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(tag[k]));
}

std::int16_t pcm(double v) {
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // has to be caught first.
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0); // truncates toward zero
}

} // namespace

std::vector<std::uint8_t> CueSynth::wav(const std::vector<double>& samples) {
    // Two bytes a sample; the size fields are 32 bits wide, so the sample count must stay below
    // 2^31.
    const auto dataSize = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> out;
    out.reserve(44 + 2 * samples.size());
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes minus 8 is 36, plus the
    // samples.
    put32(out, 36 + dataSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16); // format chunk size
    put16(out, 1);  // integer PCM
    put16(out, 1);  // channels
    put32(out, 44100);
    put32(out, 88200); // bytes per second
    put16(out, 2);     // bytes per frame
    put16(out, 16);    // bits per sample
    putTag(out, "data");
    put32(out, dataSize);
    // The cast to unsigned keeps the two's complement bits that signed 16-bit PCM expects: -1.0
    // becomes -32767 and is written as 01 80.
    for (double v : samples) put16(out, static_cast<std::uint16_t>(pcm(v)));
    return out;
}

const std::vector<std::uint8_t>& CueSynth::startData() {
    static const std::vector<std::uint8_t> data = twoNotes(330.0, 440.0);
    return data;
}

const std::vector<std::uint8_t>& CueSynth::stopData() {
    // A fourth above 440 Hz.
    static const std::vector<std::uint8_t> data = twoNotes(440.0, 440.0 * 4.0 / 3.0);
    return data;
}

// 225 is three quarters of 300, so the second note falls by a fourth.
const std::vector<std::uint8_t>& CueSynth::failData() {
    static const std::vector<std::uint8_t> data = twoNotes(300.0, 225.0);
    return data;
}

const std::vector<std::uint8_t>& CueSynth::switchData() {
    static const std::vector<std::uint8_t> data = [] {
        Samples s;
        appendShortTone(s);
        // 970 samples are about 22 ms of silence, which keeps the two equal ticks apart; the whole
        // cue lasts about 90 ms.
        appendSilence(s, 970);
        appendShortTone(s);
        return wav(s);
    }();
    return data;
}

const std::vector<std::uint8_t>& CueSynth::translateData() {
    static const std::vector<std::uint8_t> data = [] {
        Samples s;
        appendPlainTone(s, 330.0);
        // About 18 ms, shorter than the 30 ms gap of the two-note cues; the three notes together
        // take about 186 ms.
        appendSilence(s, 793);
        appendPlainTone(s, 415.0);
        appendSilence(s, 793);
        appendPlainTone(s, 523.0);
        return wav(s);
    }();
    return data;
}

const std::vector<std::uint8_t>& CueSynth::meowData() {
    static const std::vector<std::uint8_t> data = wav(meow());
    return data;
}

namespace {
// The hidden version-label gesture; main thread only.
// Held by the process context.
struct Egg {
    // Far enough in the past that the first click always counts as the start of a new run.
    double eggLast = -1e300;
    int eggCount = 0;
    Sounds::SoundRef meowSound;
};
Egg& egg() { return platform::ProcessContext::current().get<Egg>(); }
} // namespace

void CueSynth::playMeow() {
    // Stopped before the reference is replaced, since afterwards nothing here could reach the old
    // sound; the reference is empty until the first meow.
    if (egg().meowSound) egg().meowSound->stop();
    egg().meowSound = Sounds::play([] { return platform::ui::Sound::fromData(meowData()); }, 0.7, "default");
}

// The gap is measured from the previous click, not from the first of the run. Clicks at 0, 1, 2, 3
// and 4 s therefore meow on the fifth, although the run lasts 4 s, while a pause of 1.6 s makes
// the next click number one.
void CueSynth::versionTap() {
    double now = platform::dispatch::Clock::secondsSince1970();
    if (now - egg().eggLast > 1.5) egg().eggCount = 0;
    egg().eggLast = now;
    if (++egg().eggCount == 5) {
        // Cleared so that the next meow needs five further clicks, not one.
        egg().eggCount = 0;
        playMeow();
    }
}

} // namespace quorvel
