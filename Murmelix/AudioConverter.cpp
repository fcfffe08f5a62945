/*
 * Turns audio from buffers, sample arrays, files and sample buffers into one vector of float
 * samples at the target rate. In-memory input that needs converting goes to convertBuffer(), which
 * uses the platform converter for one or two channels and hands three or more to linearResample().
 * Files are read in chunks, brought to mono at their own rate and gathered first, so the rate
 * change runs once over the whole signal and no chunk edge disturbs the resampler. Each conversion
 * creates its own converter, so no resampler state passes from one call to the next.
 */
#include "Murmelix/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/foundation/NumberText.hpp"

namespace murmelix {

namespace audio = platform::audio;
using platform::foundation::describe;

namespace {

// Capacity of each buffer that collects the resampler's remaining output; a longer tail takes more
// rounds.
constexpr std::uint32_t drainFrames = 4096;
constexpr std::uint32_t minimumFileChunkFrames = 4096;
// A double holds every 32-bit integer exactly, so comparing against this limit loses nothing.
constexpr double maxFrameCount = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// The input callback hands the whole input over exactly once, then reports the end of the stream.
class OneShotInput {
  public:
    explicit OneShotInput(const audio::PCMBuffer& input)
        // The converter only reads its input; the buffer outlives the conversion, so it is not owned here.
        : input_(std::shared_ptr<void>(), const_cast<audio::PCMBuffer*>(&input)) {}

    // The block captures this, so the object must stay in place and outlive each convert() call
    // that uses the block. The requested frame count is ignored: the first call returns the whole
    // buffer whatever was asked for.
    audio::ConverterInputBlock block() {
        return
            [this](std::uint32_t, audio::ConverterInputStatus& status) -> std::shared_ptr<audio::PCMBuffer> {
                std::lock_guard lock(mutex_);
                // The flag lives in the object, not in the block, so the end of the stream holds
                // across several convert() calls. The drain loop in convertBuffer() depends on
                // that.
                if (consumed_) {
                    status = audio::ConverterInputStatus::endOfStream;
                    return nullptr;
                }
                consumed_ = true;
                status = audio::ConverterInputStatus::haveData;
                return input_;
            };
    }

  private:
    std::shared_ptr<audio::PCMBuffer> input_;
    std::mutex mutex_;
    bool consumed_ = false;
};

// A frame count the 32-bit counts can hold; anything else cannot be converted.
std::uint32_t checkedFrameCount(double frames) {
    // The negated comparison also rejects NaN, for which every ordering test is false. Infinity,
    // as from dividing by a zero rate, fails the upper bound. Both must be stopped here, since
    // casting them to an integer is undefined.
    if (!(frames >= 0) || frames > maxFrameCount) throw AudioConverterError::failedToCreateBuffer();
    return static_cast<std::uint32_t>(frames);
}

std::uint32_t checkedFrameCount(std::size_t frames) {
    if (frames > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    return static_cast<std::uint32_t>(frames);
}

// The first channel's frame-length samples; none without float data.
void appendFirstChannel(const audio::PCMBuffer& buffer, std::vector<float>& out) {
    const std::uint32_t frames = buffer.frameLength();
    const float* const* channels = buffer.floatChannelData();
    if (frames == 0 || channels == nullptr) return;
    const float* first = channels[0];
    const std::size_t stride = buffer.stride();
    // With a stride of 1 the samples lie side by side and can be copied as one block.
    if (stride == 1) {
        out.insert(out.end(), first, first + frames);
        return;
    }
    out.reserve(out.size() + frames);
    // In interleaved data the stride steps over the other channels: with a stride of 2 the loop
    // reads indices 0, 2, 4 and so on.
    for (std::uint32_t i = 0; i < frames; ++i) out.push_back(first[i * stride]);
}

std::shared_ptr<audio::PCMBuffer> makeBuffer(const audio::AudioFormat& format, std::uint32_t capacity) {
    auto buffer = audio::PCMBuffer::make(format, capacity);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return buffer;
}

audio::AudioFormat monoFloatFormat(double sampleRate) {
    auto format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, sampleRate, 1, false);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    return *format;
}

} // namespace

// Applies when the format constructor is given no format: mono 32-bit float at 16 kHz.
audio::AudioFormat AudioConverter::defaultTargetFormat() { return monoFloatFormat(16000); }

AudioConverter::AudioConverter(std::optional<audio::AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : defaultTargetFormat()),
      debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(monoFloatFormat(sampleRate)), debug_(debug) {}

// About one second of audio per chunk, but at least 4096 frames: a rate of 44100 gives 44100
// frames, a rate of 2000 gives 4096.
std::uint32_t AudioConverter::fileChunkFrames(double processingSampleRate) {
    const double whole = std::trunc(processingSampleRate);
    // Negated so that a NaN rate also falls back to the minimum. The cap in the next step keeps
    // the cast within 32 bits for a huge or infinite rate.
    if (!(whole > minimumFileChunkFrames)) return minimumFileChunkFrames;
    return static_cast<std::uint32_t>(std::min(whole, maxFrameCount));
}

// All four properties must agree, because a match makes resampleBuffer() skip the converter and
// copy the samples as they are.
bool AudioConverter::isTargetFormat(const audio::AudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() &&
           format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

// A buffer already in the target format is copied without passing through a resampler. If that
// format has several channels, the first one is returned.
std::vector<float> AudioConverter::resampleBuffer(const audio::PCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        std::vector<float> copy;
        appendFirstChannel(buffer, copy);
        return copy;
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const audio::PCMBuffer& buffer,
                                                 const audio::AudioFormat& outputFormat) const {
    const audio::AudioFormat& inputFormat = buffer.format();
    // Leaves before a converter is created. On this path only the sample rate of outputFormat
    // matters; the result is mono float in any case.
    if (inputFormat.channelCount() >= 3) return linearResample(buffer, outputFormat);

    auto converter = audio::Converter::make(inputFormat, outputFormat);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(audio::SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(audio::audioQualityMax);

    const std::uint32_t inputFrames = buffer.frameLength();
    // The expected output length, rounded up: 1000 frames from 44100 Hz to 16000 Hz give 362.8, so
    // 363. It need not be exact, since whatever does not fit comes out in the drain loop.
    const std::uint32_t estimated =
        checkedFrameCount(std::ceil(outputFormat.sampleRate() / inputFormat.sampleRate() * inputFrames));
    std::vector<float> out;
    out.reserve(estimated);

    // One input object serves the first call and every drain call; a fresh one would feed the same
    // audio in again.
    OneShotInput input(buffer);
    const audio::ConverterInputBlock block = input.block();
    std::optional<platform::foundation::DomainError> error;

    auto first = makeBuffer(outputFormat, estimated);
    if (converter->convert(*first, error, block) == audio::ConverterOutputStatus::error)
        throw AudioConverterError::conversionFailed(std::move(error));
    appendFirstChannel(*first, out);

    // What the resampler still holds after the end of the input.
    audio::ConverterOutputStatus status;
    // The first call's status was compared with error only, so at least one drain round runs even
    // if that call already reached the end. Further rounds get no new audio, because the input
    // block now answers with the end of the stream.
    do {
        auto drain = makeBuffer(outputFormat, drainFrames);
        status = converter->convert(*drain, error, block);
        if (status == audio::ConverterOutputStatus::error)
            throw AudioConverterError::conversionFailed(std::move(error));
        appendFirstChannel(*drain, out);
    } while (status != audio::ConverterOutputStatus::endOfStream);

    if (debug_) {
        // Output over input, so below 1 when the rate goes down: 363 samples from 1000 give 0.363.
        const double ratio = static_cast<double>(out.size()) / static_cast<double>(inputFrames);
        logger_.debug("Audio conversion: " + std::to_string(inputFrames) + " samples \u2192 " +
                      std::to_string(out.size()) + " samples, ratio: " + describe(ratio));
    }
    return out;
}

// Averages all channels to mono, then finds each output sample on the straight line between its
// two nearest input samples.
std::vector<float> AudioConverter::linearResample(const audio::PCMBuffer& buffer,
                                                  const audio::AudioFormat& outputFormat) const {
    const float* const* channels = buffer.floatChannelData();
    // Buffers without float data have no channel pointers to read, so they are refused here
    // instead of yielding an empty result.
    if (channels == nullptr) throw AudioConverterError::failedToCreateBuffer();

    const std::uint32_t channelCount = buffer.format().channelCount();
    const std::size_t frames = buffer.frameLength();
    const std::size_t stride = buffer.stride();
    // Averaging keeps the mix within the range of its inputs: 0.9, 0.3 and 0.0 add up to 1.2 and
    // give 0.4, where the bare sum would exceed 1.
    const float scale = 1.0f / static_cast<float>(channelCount);
    std::vector<float> mixed(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channelCount; ++c) sum += channels[c][f * stride];
        mixed[f] = sum * scale;
    }

    const double inputRate = buffer.format().sampleRate();
    const double outputRate = outputFormat.sampleRate();
    if (inputRate == outputRate) return mixed;

    // Input frames per output sample. From 48000 Hz to 16000 Hz it is 3, and 100 frames become
    // trunc(33.3) = 33 samples.
    const double ratio = inputRate / outputRate;
    const std::uint32_t outputLength = checkedFrameCount(std::trunc(static_cast<double>(frames) / ratio));
    std::vector<float> out(outputLength, 0.0f);
    for (std::uint32_t i = 0; i < outputLength; ++i) {
        // Computed afresh from i rather than by adding the ratio each time, so rounding errors do
        // not pile up over a long input.
        const double position = ratio * i;
        const std::size_t k = static_cast<std::size_t>(position);
        // With a ratio of 1.5, output sample 1 lies at position 1.5: k is 1, t is 0.5, and the
        // result is halfway between input samples 1 and 2.
        if (k + 1 < frames) {
            const float t = static_cast<float>(position - static_cast<double>(k));
            out[i] = (1 - t) * mixed[k] + mixed[k + 1] * t;
        } else if (k < frames) {
            // The last input frame has no right neighbour and is repeated. Four frames at a ratio
            // of 0.5 give eight samples, and the last, at position 3.5, takes frame 3.
            out[i] = mixed[k];
        }
    }

    // Reached only when the rates differ; a plain mixdown has already returned without this
    // message.
    if (debug_)
        logger_.debug("Manual resampling: " + std::to_string(channelCount) + " channels \u2192 mono, " +
                      describe(inputRate) + "Hz \u2192 " + describe(outputRate) + "Hz");
    return out;
}

std::vector<float> AudioConverter::resampleAudioFile(const platform::foundation::URL& url) const {
    // Anything but a file URL fails with an audio file error before a path is taken from it. The
    // string overload also comes through here, with a URL it built itself.
    if (!url.isFileURL())
        throw platform::foundation::DomainError(audio::audioFileErrorDomain,
                                                audio::audioFileUnspecifiedError);
    return resampleFile(url.path());
}

std::vector<float> AudioConverter::resampleAudioFile(const std::string& path) const {
    return resampleAudioFile(platform::foundation::URL::fileURL(path));
}

// Failures go through describeAudioFileError() together with the path, as the read failures in
// resampleFile() do, so both kinds reach the caller by the same route.
std::unique_ptr<audio::AudioFile> AudioConverter::openAudioFile(const std::filesystem::path& path) {
    try {
        return audio::AudioFile::openForReading(path);
    } catch (...) {
        std::rethrow_exception(describeAudioFileError(std::current_exception(), path));
    }
}

// Of the target format only the sample rate counts here: the result is mono float whatever channel
// count or sample type the target names.
std::vector<float> AudioConverter::resampleFile(const std::filesystem::path& path) const {
    auto file = openAudioFile(path);
    const audio::AudioFormat processing = file->processingFormat();
    const std::uint32_t chunkFrames = fileChunkFrames(processing.sampleRate());
    const std::int64_t length = file->length();

    std::vector<float> collected;
    // A negative length is raised to 0, since the cast would turn it into an enormous reservation.
    // One sample per frame is enough for several channels too, because each chunk is reduced to
    // mono.
    collected.reserve(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    // One buffer for every read; mono float goes straight into the collected samples.
    const bool monoFloat = processing.channelCount() == 1 &&
                           processing.commonFormat() == audio::CommonFormat::pcmFormatFloat32 &&
                           !processing.isInterleaved();
    std::shared_ptr<audio::PCMBuffer> chunk;
    while (file->framePosition() < length) {
        const std::int64_t remaining = length - file->framePosition();
        // The minimum is taken in 64 bits and is at most chunkFrames, so the narrowing cannot cut
        // anything off.
        const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(chunkFrames, remaining));
        // The first chunk sets the capacity. Later ones ask for no more, since the remaining
        // length shrinks as the position advances.
        if (!chunk) chunk = makeBuffer(processing, frames);
        try {
            file->read(*chunk, frames);
        } catch (...) {
            std::rethrow_exception(describeAudioFileError(std::current_exception(), path));
        }
        // A read that delivers nothing before the stated length would otherwise repeat without
        // end. The samples gathered so far are kept and returned.
        if (chunk->frameLength() == 0) break;
        if (monoFloat) {
            appendFirstChannel(*chunk, collected);
        } else {
            // The rate stays the same here, so using a separate converter for each chunk loses no
            // resampler state between chunks.
            std::vector<float> mono = extractMonoFloat32(*chunk);
            collected.insert(collected.end(), mono.begin(), mono.end());
        }
    }

    // A file without samples gives an empty result, not an error, and no converter is created for
    // it.
    if (collected.empty()) return {};
    if (processing.sampleRate() != targetFormat_.sampleRate())
        return resampleWithAVAudio(collected, processing.sampleRate(), targetFormat_.sampleRate());
    return collected;
}

// Mono, non-interleaved float is copied directly; other layouts go through a converter that
// changes channels and sample type but keeps the rate.
std::vector<float> AudioConverter::extractMonoFloat32(const audio::PCMBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    const audio::AudioFormat& format = buffer.format();
    std::vector<float> out;
    if (format.channelCount() == 1 && format.commonFormat() == audio::CommonFormat::pcmFormatFloat32 &&
        !format.isInterleaved()) {
        appendFirstChannel(buffer, out);
        return out;
    }

    const audio::AudioFormat mono = monoFloatFormat(format.sampleRate());
    auto converter = audio::Converter::make(format, mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    // The frame length cannot exceed the capacity, so at an unchanged rate this leaves room for
    // every frame.
    auto output = makeBuffer(mono, buffer.frameCapacity());

    // The rate stays the same, so one call yields every frame: there is nothing to drain.
    OneShotInput input(buffer);
    std::optional<platform::foundation::DomainError> error;
    if (converter->convert(*output, error, input.block()) == audio::ConverterOutputStatus::error)
        throw AudioConverterError::conversionFailed(std::move(error));
    appendFirstChannel(*output, out);
    return out;
}

// Takes mono samples. The rates are compared exactly, so even a tiny difference, such as 44100
// against 44100.1, goes through the resampler.
std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate()) return std::vector<float>(samples.begin(), samples.end());
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate());
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double destinationRate) const {
    const audio::AudioFormat source = monoFloatFormat(sourceRate);
    const std::uint32_t count = checkedFrameCount(samples.size());
    auto buffer = makeBuffer(source, count);
    // convertBuffer() goes by the frame length, not the capacity, when it estimates the output.
    buffer->setFrameLength(count);
    // The source format is mono, so channel 0 takes all the samples.
    if (count > 0) std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    const audio::AudioFormat destination = monoFloatFormat(destinationRate);
    return convertBuffer(*buffer, destination);
}

// Copies the samples into a new buffer in their own format; rate and channels stay as they are. A
// missing description, an unusable format, a bad count and a failed copy each throw before a
// buffer is returned.
std::shared_ptr<audio::PCMBuffer>
AudioConverter::extractAVAudioPCMBuffer(const audio::SampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription)
        throw AudioConverterError::sampleBufferFormatMissing();
    auto format = audio::AudioFormat::make(*sampleBuffer.formatDescription->streamDescription);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();

    const std::int64_t samples = sampleBuffer.numSamples;
    // Checked before narrowing to 32 bits: 4294967297 would otherwise turn into 1, and a negative
    // count into a large positive one.
    if (samples < 0 || samples > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        throw AudioConverterError::failedToCreateBuffer();
    const auto count = static_cast<std::uint32_t>(samples);
    auto buffer = makeBuffer(*format, count);
    buffer->setFrameLength(count);
    if (count > 0) {
        const std::int32_t status = sampleBuffer.copyPCMData(0, count, buffer->mutableAudioBufferList());
        // The status travels in the exception, so the caller can see why the copy failed.
        if (status != audio::sampleBufferNoError) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const audio::SampleBuffer& sampleBuffer) const {
    auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    // Calls convertBuffer() directly: unlike resampleBuffer(), it has no shortcut for audio
    // already in the target format.
    return convertBuffer(*buffer, targetFormat_);
}

} // namespace murmelix
