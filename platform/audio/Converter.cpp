/*
 * Converts PCM audio between sample rates, sample types and channel counts with libswresample.
 * Converter::convert pulls input buffers from the caller's block, pushes them through the
 * resampler into a FIFO in the output format, and fills the output buffer from there. Resampler
 * and FIFO live in ConverterState from the first convert until reset, so one stream can span many
 * calls and surplus frames wait for the next one. After the end of the input the filter is flushed
 * once and the FIFO drained; a new stream then needs reset.
 */
#include "platform/audio/Converter.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/FfmpegLibrary.hpp"
#include "platform/foundation/DomainError.hpp"

namespace platform::audio {

using foundation::DomainError;

namespace {

// AV_SAMPLE_FMT_NONE marks a format the library cannot take; Converter::make turns it into a null
// converter.
AVSampleFormat swrSampleFormat(const AudioFormat& format) {
    // A single channel is the same memory either way.
    const bool planar = !format.isInterleaved();
    switch (format.commonFormat()) {
    case CommonFormat::pcmFormatFloat32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case CommonFormat::pcmFormatFloat64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    case CommonFormat::pcmFormatInt16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case CommonFormat::pcmFormatInt32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case CommonFormat::otherFormat: break;
    }
    return AV_SAMPLE_FMT_NONE;
}

// makeContext passes rates as int, so a fractional rate such as 44100.5 would be cut short. Zero,
// negative and NaN rates fail the comparisons as well.
bool isWholeSwrRate(double rate) { return rate >= 1 && rate <= INT_MAX && std::floor(rate) == rate; }

// The library mixes at most this many channels.
constexpr std::uint32_t maxMixedChannels = 64;

DomainError makeConverterError(int code, const std::string& description) {
    return DomainError::withDescription(converterErrorDomain, code, description);
}

// Adds the library's own text for the result to what was being done. Callers always see the
// unspecified converter error code, whatever the library returned.
DomainError swrLibraryError(int result, const char* what) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    QV_FFMPEG(av_strerror, result, text, sizeof text);
    return makeConverterError(converterUnspecifiedError, std::string(what) + ": " + text);
}

// Plane pointers of a buffer's memory as the library takes them.
std::vector<std::uint8_t*> bufferPlanes(const PCMBuffer& buffer) {
    // The pointers refer to the buffer's own memory and must not be used after it is gone.
    std::vector<std::uint8_t*> planes;
    for (const AudioBuffer& block : buffer.audioBufferList().buffers)
        planes.push_back(static_cast<std::uint8_t*>(block.data));
    return planes;
}

} // namespace

struct ConverterState {
    ConverterState(const AudioFormat& in, const AudioFormat& out) : input(in), output(out) {}
    ~ConverterState() { release(); }

    AudioFormat input;
    AudioFormat output;
    // Algorithm and quality are read when the context is made, so a change in the middle of a
    // stream takes effect only after reset.
    SampleRateConverterAlgorithm algorithm = SampleRateConverterAlgorithm::normal;
    int quality = audioQualityMax;

    // One stream: made at its first convert, gone with reset().
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr; // converted frames not yet handed out
    // Set when the input block reports the end. From then on convert no longer asks for input and
    // just hands out what the FIFO holds.
    bool ended = false;
    // Holds converted frames on their way to the FIFO; a member so its memory is reused from one
    // push to the next.
    std::vector<std::uint8_t> scratch;

    void release() {
        // swr_free takes the pointer's address and nulls it, which is how convert sees that a new
        // stream must be started. av_audio_fifo_free does not, hence the assignment below.
        QV_FFMPEG(swr_free, &swr);
        if (fifo) QV_FFMPEG(av_audio_fifo_free, fifo);
        fifo = nullptr;
        ended = false;
    }

    bool highQuality() const {
        // Both are needed: mastering at a lower quality runs with the library's default filter.
        return algorithm == SampleRateConverterAlgorithm::mastering && quality >= audioQualityMax;
    }

    int makeContext(bool soxr) {
        AVChannelLayout in{}, out{};
        QV_FFMPEG(av_channel_layout_default, &in, static_cast<int>(input.channelCount()));
        QV_FFMPEG(av_channel_layout_default, &out, static_cast<int>(output.channelCount()));
        int result = QV_FFMPEG(swr_alloc_set_opts2, &swr, &out, swrSampleFormat(output),
                               static_cast<int>(output.sampleRate()), &in, swrSampleFormat(input),
                               static_cast<int>(input.sampleRate()), 0, nullptr);
        // The context has its own copy of the layouts, so these are released before the result is
        // checked, on failure too.
        QV_FFMPEG(av_channel_layout_uninit, &in);
        QV_FFMPEG(av_channel_layout_uninit, &out);
        if (result < 0) return result;
        if (highQuality()) {
            if (soxr) {
                // All options and the matrix must be in place before swr_init, which reads them. A
                // library built without soxr reports its absence there, and start then tries again
                // with soxr false.
                QV_FFMPEG(av_opt_set_int, swr, "resampler", SWR_ENGINE_SOXR, 0);
                QV_FFMPEG(av_opt_set_int, swr, "precision", 33, 0);
            } else {
                // Without soxr: the library's own filter, long and sharp.
                QV_FFMPEG(av_opt_set_int, swr, "filter_size", 256, 0);
                QV_FFMPEG(av_opt_set_int, swr, "phase_shift", 14, 0);
                QV_FFMPEG(av_opt_set_int, swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
                QV_FFMPEG(av_opt_set_double, swr, "kaiser_beta", 12, 0);
                QV_FFMPEG(av_opt_set_double, swr, "cutoff", 0.91, 0);
            }
        }
        // Mixing is set out exactly: several channels to one is their mean, one to several a copy.
        const std::uint32_t ins = input.channelCount(), outs = output.channelCount();
        if (ins != outs) {
            std::vector<double> matrix(std::size_t{ins} * outs, 0.0);
            // One row per output channel, one column per input channel. Two to one gives {0.5,
            // 0.5}; one to two gives {1} and {1}. Converter::make lets differing counts through
            // only when one side is mono, so no other shape arises.
            for (std::uint32_t o = 0; o < outs; ++o)
                for (std::uint32_t i = 0; i < ins; ++i) matrix[o * ins + i] = outs == 1 ? 1.0 / ins : 1.0;
            if ((result = QV_FFMPEG(swr_set_matrix, swr, matrix.data(), static_cast<int>(ins))) < 0)
                return result;
        }
        return QV_FFMPEG(swr_init, swr);
    }

    std::optional<DomainError> start() {
        int result = makeContext(true);
        // Only the high-quality setup depends on soxr, so only that one gets a second try. The
        // failed context is freed first so that the next attempt starts from a new one.
        if (result < 0 && highQuality()) {
            QV_FFMPEG(swr_free, &swr);
            result = makeContext(false);
        }
        if (result < 0) {
            QV_FFMPEG(swr_free, &swr);
            return swrLibraryError(result, "Cannot set up the sample-rate converter");
        }
        // 4096 frames is just the starting size; av_audio_fifo_write enlarges the FIFO when more
        // is written.
        fifo = QV_FFMPEG(av_audio_fifo_alloc, swrSampleFormat(output),
                         static_cast<int>(output.channelCount()), 4096);
        if (!fifo) return swrLibraryError(AVERROR(ENOMEM), "Cannot set up the sample-rate converter");
        return std::nullopt;
    }

    // Runs a whole input buffer through in slices: the filter works much faster on slices that stay
    // in the cache than on one long call.
    std::optional<DomainError> pushAll(const PCMBuffer& buffer) {
        constexpr std::uint32_t slice = 8192;
        const std::size_t step = buffer.format().bytesPerFrame();
        const auto planes = bufferPlanes(buffer);
        std::vector<const std::uint8_t*> at(planes.size());
        for (std::uint32_t start = 0; start < buffer.frameLength(); start += slice) {
            for (std::size_t p = 0; p < planes.size(); ++p) at[p] = planes[p] + std::size_t{start} * step;
            // The last slice takes the rest: 20000 frames go through as 8192, 8192 and 3616. The
            // resampler keeps its history between slices, so the cuts leave no seams.
            const auto frames = static_cast<int>(std::min(slice, buffer.frameLength() - start));
            if (auto failed = push(at.data(), frames)) return failed;
        }
        return std::nullopt;
    }

    // Runs `frames` input frames (none: the end of the stream, flushing the filter) into the fifo.
    std::optional<DomainError> push(const std::uint8_t** planes, int frames) {
        for (;;) {
            // An upper bound that counts frames still held in the resampler, so one call has room
            // for all it can make from this input.
            const int room = QV_FFMPEG(swr_get_out_samples, swr, frames);
            if (room < 0) return swrLibraryError(room, "Sample-rate conversion failed");
            // At least one frame, so the call below always gets real memory to write to.
            const int outFrames = std::max(room, 1);
            const auto bytes =
                static_cast<std::size_t>(QV_FFMPEG(av_get_bytes_per_sample, swrSampleFormat(output)));
            // Example with 1000 stereo float frames: interleaved is one plane of 1000 * 4 * 2 =
            // 8000 bytes, planar is two planes of 4000 bytes each. The scratch memory is 8000
            // bytes either way.
            const std::size_t planeBytes = static_cast<std::size_t>(outFrames) * bytes *
                                           (output.isInterleaved() ? output.channelCount() : 1);
            std::vector<std::uint8_t*> out(output.isInterleaved() ? 1 : output.channelCount());
            scratch.resize(planeBytes * out.size());
            for (std::size_t c = 0; c < out.size(); ++c) out[c] = scratch.data() + c * planeBytes;
            // Null planes with zero frames tell the library that the input has ended, and it gives
            // out what its filter still holds.
            const int made = QV_FFMPEG(swr_convert, swr, out.data(), outFrames, planes, frames);
            if (made < 0) return swrLibraryError(made, "Sample-rate conversion failed");
            if (made > 0 &&
                QV_FFMPEG(av_audio_fifo_write, fifo, reinterpret_cast<void**>(out.data()), made) < made)
                return swrLibraryError(AVERROR(ENOMEM), "Sample-rate conversion failed");
            // Flushing may take several rounds; input is taken whole in one.
            if (planes != nullptr || made == 0) return std::nullopt;
        }
    }
};

std::unique_ptr<Converter> Converter::make(const AudioFormat& input, const AudioFormat& output) {
    // Returns null for a pair it cannot convert, so that unsupported formats show up here and not
    // at the first convert. No library context is made yet.
    if (!isWholeSwrRate(input.sampleRate()) || !isWholeSwrRate(output.sampleRate())) return nullptr;
    const std::uint32_t ins = input.channelCount(), outs = output.channelCount();
    if (ins > maxMixedChannels || outs > maxMixedChannels) return nullptr;
    // Six to one, one to six and six to six are accepted; two to six is not, as no mixing rule is
    // defined for it.
    if (ins != outs && ins != 1 && outs != 1) return nullptr;
    if (swrSampleFormat(input) == AV_SAMPLE_FMT_NONE || swrSampleFormat(output) == AV_SAMPLE_FMT_NONE)
        return nullptr;
    return std::unique_ptr<Converter>(new Converter(std::make_unique<ConverterState>(input, output)));
}

Converter::Converter(std::unique_ptr<ConverterState> state) : state_(std::move(state)) {}
Converter::~Converter() = default;

const AudioFormat& Converter::inputFormat() const { return state_->input; }
const AudioFormat& Converter::outputFormat() const { return state_->output; }
SampleRateConverterAlgorithm Converter::sampleRateConverterAlgorithm() const { return state_->algorithm; }
void Converter::setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm) {
    state_->algorithm = algorithm;
}
int Converter::sampleRateConverterQuality() const { return state_->quality; }
void Converter::setSampleRateConverterQuality(int quality) {
    // Out-of-range values are pulled to the nearest limit, so anything above the maximum counts as
    // maximum in highQuality.
    state_->quality = std::clamp(quality, audioQualityMin, audioQualityMax);
}

void Converter::reset() { state_->release(); }

ConverterOutputStatus Converter::convert(PCMBuffer& output, std::optional<foundation::DomainError>& error,
                                         const ConverterInputBlock& input) {
    ConverterState& s = *state_;
    error.reset();
    auto fail = [&](DomainError why) {
        error = std::move(why);
        return ConverterOutputStatus::error;
    };
    if (output.format() != s.output)
        return fail(makeConverterError(converterFormatNotSupportedError,
                                       "The output buffer is " + output.format().description() + ", not " +
                                           s.output.description()));
    // Cleared up front, so every failure after this point leaves the output buffer empty.
    output.setFrameLength(0);
    if (!s.swr)
        if (auto failed = s.start()) return fail(*failed);

    // The FIFO functions count in int, so a larger capacity is cut to INT_MAX.
    const int capacity = static_cast<int>(std::min<std::uint32_t>(output.frameCapacity(), INT_MAX));
    bool ranDry = false;
    // Frames left from earlier calls count first: if they already fill the output, the block is
    // not called at all.
    while (!s.ended && QV_FFMPEG(av_audio_fifo_size, s.fifo) < capacity) {
        // The hint: input frames for the room that is left.
        const double wanted =
            std::ceil(static_cast<double>(capacity - QV_FFMPEG(av_audio_fifo_size, s.fifo)) *
                      s.input.sampleRate() / s.output.sampleRate());
        // Example: 441 free frames at 44100 Hz from 48000 Hz input ask for 480. It is only a hint;
        // the block may return more or fewer frames.
        const auto hint = static_cast<std::uint32_t>(std::clamp(wanted, 1.0, 4294967295.0));
        ConverterInputStatus status = ConverterInputStatus::haveData;
        // Without an input block the buffer stays null while the status says haveData, which ends
        // in the missing-buffer error below.
        std::shared_ptr<PCMBuffer> buffer = input ? input(hint, status) : nullptr;
        if (status == ConverterInputStatus::endOfStream) {
            s.ended = true;
            // The flush can leave more frames in the FIFO than fit in this output; later calls
            // hand them out.
            if (auto failed = s.push(nullptr, 0)) return fail(*failed);
            break;
        }
        // An empty buffer is treated like having no data now. Otherwise a block that keeps
        // returning empty buffers would keep this loop going forever.
        if (status == ConverterInputStatus::noDataNow || (buffer && buffer->frameLength() == 0)) {
            ranDry = true;
            break;
        }
        if (!buffer || buffer->format() != s.input)
            return fail(makeConverterError(
                converterFormatNotSupportedError,
                "The input buffer is " + (buffer ? buffer->format().description() : std::string("missing")) +
                    ", not " + s.input.description()));
        // The whole buffer is taken in even if it makes more than the output can hold, so the
        // caller need not offer any of it again.
        if (auto failed = s.pushAll(*buffer)) return fail(*failed);
    }

    const int take = std::min(capacity, QV_FFMPEG(av_audio_fifo_size, s.fifo));
    if (take > 0) {
        auto planes = bufferPlanes(output);
        if (QV_FFMPEG(av_audio_fifo_read, s.fifo, reinterpret_cast<void**>(planes.data()), take) < take)
            return fail(swrLibraryError(AVERROR(EINVAL), "Sample-rate conversion failed"));
    }
    output.setFrameLength(static_cast<std::uint32_t>(take));
    // The end is reported together with the last frames, in the call that empties the FIFO. While
    // frames remain, the result is haveData.
    if (s.ended && QV_FFMPEG(av_audio_fifo_size, s.fifo) == 0) return ConverterOutputStatus::endOfStream;
    // The output can still hold frames: with a capacity of 1000 and 300 converted when the input
    // ran dry, those 300 are returned with this status.
    if (ranDry && take < capacity) return ConverterOutputStatus::inputRanDry;
    return ConverterOutputStatus::haveData;
}

} // namespace platform::audio
