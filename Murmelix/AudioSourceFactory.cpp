#include "Murmelix/AudioSourceFactory.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "Murmelix/AudioSourceError.hpp"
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
#include "platform/system/Files.hpp"

namespace murmelix {

namespace fs = std::filesystem;
namespace audio = platform::audio;
using platform::system::FileHandle;
using platform::system::MappedData;

namespace {

// One block of input at the output rate, rounded up, before any limit.
double blockFramesAtRate(double inputRate, double outputRate) {
    return std::ceil(outputRate * AudioSourceFactory::streamingBlockFrames / inputRate);
}

// The temporary file, new and readable by this user alone, in a folder nobody else can enter or
// replace: it holds the decoded audio in the clear. -1 when that cannot be had.
int createPrivateFile(const fs::path& path) {
    if (path.parent_path().empty() || !platform::system::ensurePrivateFolder(path.parent_path())) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::optional<std::uint32_t> AudioSourceFactory::convertedBlockFrames(double inputRate, double outputRate) {
    const double frames = blockFramesAtRate(inputRate, outputRate);
    if (!(frames >= 0) || frames > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(frames);
}

std::optional<std::uint32_t> AudioSourceFactory::outputCapacity(double inputRate, double outputRate) {
    const auto frames = convertedBlockFrames(inputRate, outputRate);
    if (!frames) return std::nullopt;
    return std::max(*frames, minimumOutputFrames);
}

fs::path AudioSourceFactory::temporaryFolder() {
    const fs::path runtime = platform::foundation::FileLocations::runtime();
    if (runtime.empty()) return {};
    return runtime / temporaryFolderName;
}

fs::path AudioSourceFactory::makeTemporaryURL() const {
    return temporaryFolder() / ("murmelix-streaming-" + platform::foundation::UUID().uuidString() + ".raw");
}

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const fs::path& from,
                                                                std::int64_t targetSampleRate) const {
    using platform::foundation::describe;
    const double start = platform::dispatch::Clock::secondsSince1970();
    fs::path created; // set once the file exists: every failure removes it
    std::optional<FileHandle> handle;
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
        const auto audioFile = audio::AudioFile::openForReading(from);
        const audio::AudioFormat processingFormat = audioFile->processingFormat();
        const auto targetFormat = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32,
                                                           static_cast<double>(targetSampleRate), 1, false);
        if (!targetFormat)
            throw AudioSourceError::processingFailed("Invalid target sample rate " +
                                                     std::to_string(targetSampleRate) + " Hz");

        const fs::path url = makeTemporaryURL();
        const int fd = createPrivateFile(url);
        if (fd < 0)
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     url.string());
        created = url;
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
        try {
            total = streamConvert(*audioFile, *converter, *handle);
        } catch (...) {
            logger_.error("Streaming conversion failed before file mapping: " +
                          logValue(DownloadUtils::describeError(std::current_exception())));
            throw;
        }
        handle->synchronize();
        handle->close();

        logger_.debug("Streaming audio temp file size=" + std::to_string(fs::file_size(url)) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(total));

        DiskBackedAudioSampleSource source(MappedData::mappedIfSafe(url), url);
        if (source.sampleCount() != total)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(total) + "); continuing");
        const double loadDuration = platform::dispatch::Clock::secondsSince1970() - start;
        return DiskBackedSourceResult{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        discard();
        throw;
    } catch (...) {
        discard();
        const std::string description = DownloadUtils::describeError(std::current_exception());
        logger_.error("Streaming audio source creation failed: " + logValue(description));
        throw AudioSourceError::processingFailed("Streaming audio source creation failed: " + description);
    }
}

std::int64_t AudioSourceFactory::streamConvert(audio::AudioFile& audioFile, audio::Converter& converter,
                                               FileHandle& handle) const {
    const auto input = audio::PCMBuffer::make(audioFile.processingFormat(), streamingBlockFrames);
    if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", streamingBlockFrames);

    const audio::AudioFormat& outputFormat = converter.outputFormat();
    const double inputRate = audioFile.processingFormat().sampleRate();
    const auto capacity = outputCapacity(inputRate, outputFormat.sampleRate());
    if (!capacity)
        throw AudioSourceError::failedToAllocateBuffer(
            "Output", blockFramesAtRate(inputRate, outputFormat.sampleRate()));
    const auto output = audio::PCMBuffer::make(outputFormat, *capacity);
    if (!output)
        throw AudioSourceError::failedToAllocateBuffer(
            "Output", *convertedBlockFrames(inputRate, outputFormat.sampleRate()));

    // Shared with the input callback, which the converter may call from wherever it converts.
    std::atomic<bool> ended{false};
    std::mutex readErrorLock;
    std::exception_ptr readError;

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
                readError = std::current_exception();
                input->setFrameLength(0);
            }
        } else {
            input->setFrameLength(0);
        }
        if (input->frameLength() == 0) {
            ended.store(true);
            status = audio::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        status = audio::ConverterInputStatus::haveData;
        return input;
    };

    std::int64_t total = 0;
    for (;;) {
        output->setFrameLength(0);
        std::optional<platform::foundation::DomainError> error;
        const audio::ConverterOutputStatus status = converter.convert(*output, error, pull);
        if (error || status == audio::ConverterOutputStatus::error)
            throw AudioSourceError::processingFailed(
                "Audio conversion failed: " + (error ? error->localizedDescription() : "Unknown error"));
        {
            std::lock_guard lock(readErrorLock);
            if (readError)
                throw AudioSourceError::processingFailed("Failed while reading audio: " +
                                                         DownloadUtils::describeError(readError));
        }
        const std::uint32_t n = output->frameLength();
        if (n > 0) {
            const float* const* channels = std::as_const(*output).floatChannelData();
            if (!channels || !channels[0])
                throw AudioSourceError::processingFailed("Missing channel data during conversion");
            handle.write(channels[0], static_cast<std::size_t>(n) * sizeof(float));
            total += n;
        }
        if (status == audio::ConverterOutputStatus::endOfStream) return total;
    }
}

} // namespace murmelix
