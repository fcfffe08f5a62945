#pragma once
// Reads an asset's audio as PCM sample buffers through one audio-mix output: the output's track is
// decoded, mixed down (the mean of its channels) and resampled to the output settings, one packet
// and one converted buffer at a time, in stream order; the file is never held whole.
//
//   auto reader = AssetReader::make(asset);                  // null: the file cannot be opened
//   AssetReaderAudioMixOutput output{{loaded.audioTracks.front()}, LinearPCMOutputSettings{}};
//   if (!reader || !reader->canAdd(output)) ...;            // unreadable
//   reader->add(output);
//   if (!reader->startReading()) ... reader->error() ...;
//   while (auto buffer = reader->copyNextSampleBuffer()) ... buffer->data ...;
//   if (reader->status() == AssetReaderStatus::failed) ... reader->error() ...;
//
// One reader is used from one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace platform::audio {

// The form of the samples an output delivers. The reader makes 32-bit float, little-endian,
// interleaved, one channel, at a whole rate from 1 Hz to 768 kHz; canAdd() refuses the rest.
struct LinearPCMOutputSettings {
    std::uint32_t formatID = audioFormatLinearPCM;
    double sampleRate = 16000;
    std::uint32_t channels = 1;
    std::uint32_t bitDepth = 32;
    bool isFloat = true;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
};

// The tracks to mix and the form to deliver them in. The reader mixes one track.
struct AssetReaderAudioMixOutput {
    std::vector<AssetTrack> audioTracks;
    LinearPCMOutputSettings outputSettings;
};

enum class AssetReaderStatus { unknown, reading, completed, failed, cancelled };

struct AssetReaderState;

class AssetReader {
  public:
    // Null, with the reason in `error` when given, when the asset's file cannot be opened for
    // reading (missing, no permission, not a regular file).
    static std::unique_ptr<AssetReader> make(const MediaAsset& asset, std::string* error = nullptr);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // Whether the output can be added: before reading starts, no output yet, one track that is
    // an audio track of the asset, and settings the reader makes.
    bool canAdd(const AssetReaderAudioMixOutput& output) const;
    // Adds the output when canAdd() says so; false (and nothing changes) otherwise.
    bool add(const AssetReaderAudioMixOutput& output);

    // Opens the track's decoder and the converter: true and status reading, or false with status
    // failed and error() saying why (no output, a stream that cannot be decoded, or a file the
    // audio file would refuse too: a rate outside 4 to 768 kHz, a stated length beyond 24 hours or
    // beyond 64 samples a byte of the file, checked before anything is resampled).
    bool startReading();

    // The next buffer of the output's samples (the bytes of `numSamples` frames, with their format
    // description), in stream order; none once the stream is over, failed or cancelled. Reading to
    // the end leaves status completed, or failed with error() when decoding broke off (as in a
    // movie file cut short, or one that decodes to more than the bound above): the buffers before
    // it are still delivered.
    std::optional<SampleBuffer> copyNextSampleBuffer();

    AssetReaderStatus status() const;
    // The reason of a failed status; none otherwise.
    const std::optional<std::string>& error() const;

    // Stops reading: status cancelled (unless it was over already), and no more buffers.
    void cancelReading();

  private:
    explicit AssetReader(std::unique_ptr<AssetReaderState> state);
    std::unique_ptr<AssetReaderState> state_;
};

} // namespace platform::audio
