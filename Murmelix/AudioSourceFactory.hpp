#pragma once
// Makes disk-backed sample sources: an audio file decoded and converted to mono float at the wanted
// rate block by block, written to a private temporary file of raw samples and mapped, so memory
// holds one block at a time whatever the length of the recording.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioSampleSource.hpp"
#include "platform/dispatch/CancellationToken.hpp"

namespace platform::audio {
class AudioFile;
class Converter;
} // namespace platform::audio

namespace platform::system {
class FileHandle;
} // namespace platform::system

namespace murmelix {

struct DiskBackedSourceResult {
    DiskBackedAudioSampleSource source;
    double loadDuration; // seconds: opening, decoding, conversion, writing and mapping
};

class AudioSourceFactory {
  public:
    // Frames of input converted per block.
    static constexpr std::uint32_t streamingBlockFrames = 16384;
    // The smallest output block, whatever the ratio.
    static constexpr std::uint32_t minimumOutputFrames = 1024;
    // Where the temporary sample files are made: a folder of this user's alone in the cache folder.
    static constexpr const char* temporaryFolderName = "murmelix-streaming";

    AudioSourceFactory();

    // Throws AudioSourceError (processingFailed) for every failure, and CancellationError once the
    // token is cancelled (checked between blocks); the temporary file is removed then. On success
    // the caller owns the file and removes it with the source's cleanup(). Leftovers of ended runs
    // are swept first.
    DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& from,
                                                std::int64_t targetSampleRate,
                                                const platform::dispatch::CancellationToken& cancellation =
                                                    platform::dispatch::CancellationToken::never()) const;
    // The same from a file already opened (by AudioConverter::openAudioFile) from `from`, read
    // from its current position.
    DiskBackedSourceResult makeDiskBackedSource(platform::audio::AudioFile& opened,
                                                const std::filesystem::path& from,
                                                std::int64_t targetSampleRate,
                                                const platform::dispatch::CancellationToken& cancellation =
                                                    platform::dispatch::CancellationToken::never()) const;

    // What one block of input becomes at the output rate, rounded up; none when it does not fit a
    // 32-bit frame count.
    static std::optional<std::uint32_t> convertedBlockFrames(double inputRate, double outputRate);
    // The output buffer's capacity for one block: the converted block, but at least 1024 frames.
    static std::optional<std::uint32_t> outputCapacity(double inputRate, double outputRate);

    // The folder the temporary files are made in (it may not exist yet; empty when this user has
    // no cache folder).
    static std::filesystem::path temporaryFolder();
    // Removes the temporary files that no live process holds, left by runs that ended without
    // cleaning up (killed, or crashed). The number removed.
    static std::size_t sweepLeftovers();

    const AppLogger& logger() const { return logger_; }

  private:
    DiskBackedSourceResult makeSource(platform::audio::AudioFile* opened, const std::filesystem::path& from,
                                      std::int64_t targetSampleRate,
                                      const platform::dispatch::CancellationToken& cancellation) const;
    std::filesystem::path makeTemporaryURL() const;
    std::int64_t streamConvert(platform::audio::AudioFile& audioFile, const std::filesystem::path& from,
                               platform::audio::Converter& converter, platform::system::FileHandle& handle,
                               const platform::dispatch::CancellationToken& cancellation) const;

    AppLogger logger_;
};

} // namespace murmelix
