#pragma once
// The history's audio clips: one AES-256-GCM sealed file per clip ("voice/<UUID>.enc" in the data
// directory, mode 0600) under the history key. A dictation's samples become AAC at 16 kHz, mono,
// 16 kbit/s in an MPEG-4 audio file before sealing; imports and calls hand over encoded bytes.
// No state and no lock: every operation is self-contained and may run on any thread. Nothing
// throws: failures come back as none, false or zero.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.hpp"

namespace quorvel::VoiceClips {

struct Saved {
    std::string id;
    std::vector<std::uint8_t> wave;
};

// AAC, 16000 Hz, one channel, 16000 bit/s: also the call segments' and merged call audio's.
const platform::audio::AudioFileSettings& encoderSettings();

// The app's "voice" folder (AppPaths), made (with its parents) at every call.
std::filesystem::path folder();

// The sealed file of the clip the id names: "<id>.enc" in folder(). None for an id that is no plain
// file name (empty, "." or "..", or holding a "/" or a NUL): ids come from the history file, and
// no clip operation may reach outside the folder. Such an id names no clip for the operations below.
std::optional<std::filesystem::path> file(const std::string& id);

// None while the user keeps no audio (voiceSaveAudio off).
std::optional<Saved> save(std::span<const float> samples);
// The same whatever that setting says, for a clip the program makes itself (the developer dumps'
// synthetic sample, deleted again at once); it neither reads nor writes the setting.
std::optional<Saved> saveIgnoringSetting(std::span<const float> samples);
std::optional<Saved> saveEncoded(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> wave);
// The same for an encoded file, read and sealed a piece at a time so that a long clip is never held
// whole; none also when the file cannot be read or is empty.
std::optional<Saved> saveEncodedFile(const std::filesystem::path& encoded, std::vector<std::uint8_t> wave);
std::optional<std::vector<std::uint8_t>> data(const std::string& id);
bool exists(const std::string& id);
void remove(const std::string& id);
void deleteAll();
// Removes every ".enc" clip whose id is not in the set; answers how many it removed.
std::size_t keepOnly(const std::set<std::string>& ids);
std::uint64_t totalBytes();
// Kilobytes or megabytes (1000 bytes each), the number as the user's locale writes it.
std::string humanSize(std::uint64_t bytes);
// Levels 0 to 15 of the loudest sample in each of `buckets` stretches.
std::vector<std::uint8_t> envelope(std::span<const float> samples, std::size_t buckets = 64);

// What saves of an earlier run left when it was killed: the voice half's temporary audio files
// ("qv-<UUID>.m4a" of a dictation, "qv-import-<UUID>.m4a" of an import, "qv-call-<UUID>.m4a" of a
// call's clip or merge, in our private temporary folder and, as earlier versions wrote them, in the
// shared one; only regular files of ours, never a link) and clip and history files the atomic write had
// not yet renamed into place. A file that a live process holds under its flock (a save or an import
// of another running copy) stays. Once at start, before any save of this run: this run's own files
// that are not held would go too. Answers how many it removed.
std::size_t removeLeftovers();

// For tests that look at a dictation's temporary file while it is encoded: called with its path
// once the writer has it open. Held by the process context; unset in the app, and set only while
// no save runs.
struct EncodingProbe {
    std::function<void(const std::filesystem::path&)> writerOpened;
};

} // namespace quorvel::VoiceClips
