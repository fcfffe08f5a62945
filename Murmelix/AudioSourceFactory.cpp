/*
 * Turns an audio file into a memory-mapped file of raw mono floats. makeSource drives the work: it
 * opens the input, checks the target rate, sweeps leftovers, creates a locked temporary file, has
 * streamConvert fill it, then closes and maps it. The lock object travels from the creation step
 * into the returned source, so the file stays marked as in use while any copy of that source
 * lives. Until the result is returned, a failure or cancellation closes the handle and removes the
 * file before the exception goes on.
 */
#include "Murmelix/AudioSourceFactory.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/AudioSourceError.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/HuggingFaceDownloadError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NumberText.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/FileHandle.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"

namespace murmelix {

namespace fs = std::filesystem;
namespace audio = platform::audio;
using platform::system::FileHandle;
using platform::system::HeldPath;
using platform::system::MappedData;

namespace {

// One block of input at the output rate, rounded up, before any limit.
double blockFramesAtRate(double inputRate, double outputRate) {
    // From 44100 to 16000 Hz, 16000 * 16384 / 44100 is 5944.3, so 5945 frames. An input rate of 0
    // gives infinity or NaN here, which convertedBlockFrames turns away.
    return std::ceil(outputRate * AudioSourceFactory::streamingBlockFrames / inputRate);
}

constexpr std::string_view temporaryPrefix = "murmelix-streaming-";
constexpr std::string_view temporaryExtension = ".raw";

// Limits the sweep to names that makeTemporaryURL can produce. The strict comparison demands at
// least one character between prefix and extension.
bool isTemporaryName(std::string_view name) {
    return name.size() > temporaryPrefix.size() + temporaryExtension.size() &&
           name.starts_with(temporaryPrefix) && name.ends_with(temporaryExtension);
}

// A folder of our own for the decoded audio, which lies there in the clear; false when the folder is
// not ours alone.
bool privateFolder(const fs::path& folder) {
    // An empty path stands for a missing cache folder and must not reach the folder check.
    return !folder.empty() && platform::system::ensurePrivateFolder(folder);
}

} // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::optional<std::uint32_t> AudioSourceFactory::convertedBlockFrames(double inputRate, double outputRate) {
    const double frames = blockFramesAtRate(inputRate, outputRate);
    // Written as a negation so that NaN is refused along with negative values; infinity fails the
    // second test. The cast below is defined only for values that pass both.
    if (!(frames >= 0) || frames > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(frames);
}

std::optional<std::uint32_t> AudioSourceFactory::outputCapacity(double inputRate, double outputRate) {
    const auto frames = convertedBlockFrames(inputRate, outputRate);
    if (!frames) return std::nullopt;
    // The minimum matters for steep reductions: 192000 to 8000 Hz needs just 683 frames for a
    // block and still gets 1024.
    return std::max(*frames, minimumOutputFrames);
}

fs::path AudioSourceFactory::temporaryFolder() {
    // On disk: an hour of audio is some 230 MB, more than a memory-backed runtime folder may hold.
    const fs::path caches = platform::foundation::FileLocations::caches();
    // Appending to an empty path would give a relative one, placing the files under the current
    // working directory.
    if (caches.empty()) return {};
    return caches / temporaryFolderName;
}

std::size_t AudioSourceFactory::sweepLeftovers() {
    const fs::path folder = temporaryFolder();
    std::error_code error;
    // symlink_status does not follow a link, so a link in the folder's place is not swept through.
    // A folder that does not exist ends the sweep here too, before privateFolder is asked.
    if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, error)) || !privateFolder(folder))
        return 0;
    return platform::system::sweepUnheld(folder, isTemporaryName);
}

// Each call yields a fresh name, which is what makes a retry in makeSource worthwhile. The name
// has to keep matching isTemporaryName, or the sweep would pass leftovers by. Without a cache
// folder the result is a bare file name whose parent path is empty, and makeSource then fails at
// its privateFolder check.
fs::path AudioSourceFactory::makeTemporaryURL() const {
    return temporaryFolder() / (std::string(temporaryPrefix) + platform::foundation::UUID().uuidString() +
                                std::string(temporaryExtension));
}

DiskBackedSourceResult
AudioSourceFactory::makeDiskBackedSource(const fs::path& from, std::int64_t targetSampleRate,
                                         const platform::dispatch::CancellationToken& cancellation) const {
    return makeSource(nullptr, from, targetSampleRate, cancellation);
}

DiskBackedSourceResult
AudioSourceFactory::makeDiskBackedSource(audio::AudioFile& opened, const fs::path& from,
                                         std::int64_t targetSampleRate,
                                         const platform::dispatch::CancellationToken& cancellation) const {
    return makeSource(&opened, from, targetSampleRate, cancellation);
}

// Both public overloads end here; a null `opened` means the file is opened from `from`. The input
// and the target rate are checked before a temporary file exists, so those failures leave nothing
// to remove.
DiskBackedSourceResult
AudioSourceFactory::makeSource(audio::AudioFile* opened, const fs::path& from, std::int64_t targetSampleRate,
                               const platform::dispatch::CancellationToken& cancellation) const {
    using platform::foundation::describe;
    const double start = platform::dispatch::Clock::secondsSince1970();
    fs::path created; // set once the file exists: every failure removes it
    std::optional<FileHandle> handle;
    // Errors from closing and removing are swallowed so that the failure that led here is the one
    // the caller sees. With `created` still empty no file was made by this call, and none is
    // removed.
    const auto discard = [&] {
        if (handle) {
            try {
                handle->close();
            } catch (...) {
            }
        }
        if (!created.empty()) {
            std::error_code ignored;
            fs::remove(created, ignored);
        }
    };
    try {
        // Keeps a file opened here alive until the try block ends, past the whole conversion. A
        // file passed in stays the caller's, and only the raw pointer below is used for either.
        const auto ownFile = opened ? nullptr : AudioConverter::openAudioFile(from);
        audio::AudioFile* const audioFile = opened ? opened : ownFile.get();
        const audio::AudioFormat processingFormat = audioFile->processingFormat();
        // One channel, not interleaved: streamConvert writes channel 0 alone and counts each frame
        // as one sample, so both depend on this format.
        const auto targetFormat = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32,
                                                           static_cast<double>(targetSampleRate), 1, false);
        if (!targetFormat)
            throw AudioSourceError::processingFailed("Invalid target sample rate " +
                                                     std::to_string(targetSampleRate) + " Hz");

        // What a run that ended without cleaning up left is no one's any more.
        sweepLeftovers();
        // Held under its lock while in use, so that a sweep passes it by. A sweep may also take a
        // new file before its lock; then another name is tried.
        fs::path url = makeTemporaryURL();
        std::shared_ptr<const HeldPath> held;
        if (privateFolder(url.parent_path())) {
            for (int attempt = 0; attempt < 3 && !held; ++attempt) {
                if (attempt > 0) url = makeTemporaryURL();
                held = HeldPath::createFile(url);
            }
        }
        // The writing handle gets a descriptor of its own, so it can be closed once the samples
        // are written while `held` keeps its descriptor. The close-on-exec flag keeps the
        // duplicate out of programs this process may start.
        const int fd = held ? ::fcntl(held->fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        // Set before the descriptor is checked, so that the file is also removed when only the
        // duplication failed.
        if (held) created = url;
        if (fd < 0)
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     url.string());
        handle.emplace(fd, url);

        const auto converter = audio::Converter::make(processingFormat, *targetFormat);
        if (!converter)
            throw AudioSourceError::processingFailed("Unsupported audio format " +
                                                     processingFormat.description() +
                                                     "; failed to create converter");
        logger_.debug("Streaming conversion " + describe(processingFormat.sampleRate()) + "Hz\u00d7" +
                      std::to_string(processingFormat.channelCount()) + "ch \u2192 " +
                      describe(targetFormat->sampleRate()) + "Hz\u00d7" +
                      std::to_string(targetFormat->channelCount()) + "ch");

        std::int64_t total = 0;
        // Logs a failure at this stage, since the outer handler rethrows an AudioSourceError
        // without logging it. Cancellation is not an error and passes without a log line.
        try {
            total = streamConvert(*audioFile, from, *converter, *handle, cancellation);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            logger_.error("Streaming conversion failed before file mapping: " +
                          logValue(DownloadUtils::describeError(std::current_exception())));
            throw;
        }
        // Not flushed to disk: only this process reads the file, through the same page cache, and
        // removes it afterwards; a flush would wait for the disk on every file.
        handle->close();

        logger_.debug("Streaming audio temp file size=" + std::to_string(fs::file_size(url)) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(total));

        // From here on the source shares ownership of the lock. The mapping comes after the last
        // write, because the sample count is taken from the size of the mapped bytes.
        DiskBackedAudioSampleSource source(MappedData::mappedIfSafe(url), url, std::move(held));
        // Only logged: the source goes by its own count, so readers stay within the mapped bytes
        // whatever the tracked total says.
        if (source.sampleCount() != total)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(total) + "); continuing");
        const double loadDuration = platform::dispatch::Clock::secondsSince1970() - start;
        return DiskBackedSourceResult{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        discard();
        throw;
    } catch (const CancellationError&) {
        discard();
        throw;
    } catch (...) {
        // discard may catch an exception of its own, but once that handler has ended
        // current_exception again gives the failure that led here, which is described and attached
        // as the cause.
        discard();
        const std::string description = DownloadUtils::describeError(std::current_exception());
        logger_.error("Streaming audio source creation failed: " + logValue(description));
        throw AudioSourceError::processingFailed("Streaming audio source creation failed: " + description,
                                                 std::current_exception());
    }
}

// Writes the converted samples to `handle` and returns how many there were. When the file already
// has the output format its blocks are copied straight through; otherwise the converter pulls
// input through a callback while the loop at the end writes what it delivers.
std::int64_t
AudioSourceFactory::streamConvert(audio::AudioFile& audioFile, const fs::path& from,
                                  audio::Converter& converter, FileHandle& handle,
                                  const platform::dispatch::CancellationToken& cancellation) const {
    const auto input = audio::PCMBuffer::make(audioFile.processingFormat(), streamingBlockFrames);
    if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", streamingBlockFrames);

    const audio::AudioFormat& outputFormat = converter.outputFormat();
    const double inputRate = audioFile.processingFormat().sampleRate();
    const auto capacity = outputCapacity(inputRate, outputFormat.sampleRate());
    if (!capacity)
        throw AudioSourceError::failedToAllocateBuffer(
            "Output", blockFramesAtRate(inputRate, outputFormat.sampleRate()));
    const auto output = audio::PCMBuffer::make(outputFormat, *capacity);
    // The optional surely holds a value, as outputCapacity has just succeeded with the same rates.
    if (!output)
        throw AudioSourceError::failedToAllocateBuffer(
            "Output", *convertedBlockFrames(inputRate, outputFormat.sampleRate()));

    if (audioFile.processingFormat() == outputFormat) {
        // Nothing to convert: each block goes to the file as read, without the converter's copies.
        std::int64_t total = 0;
        for (;;) {
            if (cancellation.isCancelled()) throw CancellationError();
            const std::int64_t remaining = audioFile.length() - audioFile.framePosition();
            // 40000 remaining frames are read as 16384, 16384 and 7232. A position past the end
            // gives a negative remainder, which becomes 0 and ends the copy.
            const std::int64_t toRead = std::clamp<std::int64_t>(remaining, 0, streamingBlockFrames);
            if (toRead == 0) return total;
            try {
                audioFile.read(*input, static_cast<std::uint32_t>(toRead));
            } catch (...) {
                // Described together with the path, then used twice: as text in the message and as
                // the cause that callers can reach.
                const std::exception_ptr readError = describeAudioFileError(std::current_exception(), from);
                throw AudioSourceError::processingFailed(
                    "Failed while reading audio: " + DownloadUtils::describeError(readError), readError);
            }
            const std::uint32_t n = input->frameLength();
            // A read that delivers nothing although frames should remain also ends the copy;
            // otherwise the loop might never finish.
            if (n == 0) return total;
            const float* const* channels = std::as_const(*input).floatChannelData();
            if (!channels || !channels[0])
                throw AudioSourceError::processingFailed("Missing channel data during conversion");
            handle.write(channels[0], static_cast<std::size_t>(n) * sizeof(float));
            total += n;
        }
    }

    // Shared with the input callback, which the converter may call from wherever it converts.
    std::atomic<bool> ended{false};
    std::mutex readErrorLock;
    std::exception_ptr readError;

    // Hands the converter one block per call, whatever number it asks for, refilling the same
    // input buffer each time. A read error is not thrown through the converter: it is stored, the
    // stream is reported as ended, and the loop below raises it.
    const audio::ConverterInputBlock pull =
        [&](std::uint32_t, audio::ConverterInputStatus& status) -> std::shared_ptr<audio::PCMBuffer> {
        if (ended.load()) {
            status = audio::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        // At most one block: a remainder of any size never has to fit a 32-bit count.
        const std::int64_t remaining = audioFile.length() - audioFile.framePosition();
        const std::int64_t toRead = std::clamp<std::int64_t>(remaining, 0, streamingBlockFrames);
        if (toRead > 0) {
            try {
                audioFile.read(*input, static_cast<std::uint32_t>(toRead));
            } catch (...) {
                std::lock_guard lock(readErrorLock);
                readError = describeAudioFileError(std::current_exception(), from);
                // Clears the length left by the previous block, so that its samples are not handed
                // over a second time.
                input->setFrameLength(0);
            }
        } else {
            input->setFrameLength(0);
        }
        if (input->frameLength() == 0) {
            // Makes the end final: later calls return at the top without touching the file again,
            // also after a failed read.
            ended.store(true);
            status = audio::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        status = audio::ConverterInputStatus::haveData;
        return input;
    };

    std::int64_t total = 0;
    for (;;) {
        if (cancellation.isCancelled()) throw CancellationError();
        // The buffer is reused, so the length of the last round has to go before the next
        // conversion.
        output->setFrameLength(0);
        std::optional<platform::foundation::DomainError> error;
        const audio::ConverterOutputStatus status = converter.convert(*output, error, pull);
        if (error || status == audio::ConverterOutputStatus::error)
            throw AudioSourceError::processingFailed(
                "Audio conversion failed: " + (error ? error->localizedDescription() : "Unknown error"));
        {
            // Checked before anything from this round is written. Without it a failed read would
            // look like a normal end, and a shortened recording would be returned as a success.
            std::lock_guard lock(readErrorLock);
            if (readError)
                throw AudioSourceError::processingFailed(
                    "Failed while reading audio: " + DownloadUtils::describeError(readError), readError);
        }
        const std::uint32_t n = output->frameLength();
        if (n > 0) {
            const float* const* channels = std::as_const(*output).floatChannelData();
            if (!channels || !channels[0])
                throw AudioSourceError::processingFailed("Missing channel data during conversion");
            handle.write(channels[0], static_cast<std::size_t>(n) * sizeof(float));
            total += n;
        }
        // Tested after the write because the call that reports the end may still deliver samples.
        // A round that gave no samples but did not end the stream just goes round again.
        if (status == audio::ConverterOutputStatus::endOfStream) return total;
    }
}

} // namespace murmelix
