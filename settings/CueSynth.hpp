#pragma once
// The program's own cue sounds, synthesised into WAV files in memory instead of read from disk.
//
// Every cue is mono, 44,100 samples per second, signed 16-bit. Each buffer is built on its first read
// (safe from any thread) and then kept unchanged for the life of the process.

#include <cstdint>
#include <vector>

namespace quorvel {

namespace CueSynth {

// Dictation started: two rising notes.
const std::vector<std::uint8_t>& startData();
// Dictation stopped: two rising notes, higher.
const std::vector<std::uint8_t>& stopData();
// Dictation failed: two falling notes.
const std::vector<std::uint8_t>& failData();
// A word was retyped in the other layout: a double tick.
const std::vector<std::uint8_t>& switchData();
// A translation was typed: three rising notes.
const std::vector<std::uint8_t>& translateData();
const std::vector<std::uint8_t>& meowData();

// A complete WAV file (mono, 44,100 Hz, 16-bit) of samples in -1...1. Values outside are clamped,
// then scaled by 32767 and truncated toward zero; NaN is written as silence.
std::vector<std::uint8_t> wav(const std::vector<double>& samples);

// Plays the meow at volume 0.7 on the default channel, cutting off a meow still playing.
void playMeow();
// One click on the settings window's version label: five clicks with no gap over 1.5 s meow.
void versionTap();

} // namespace CueSynth

} // namespace quorvel
