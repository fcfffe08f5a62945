#pragma once
// Internal to platform/audio: the one FFmpeg decoding pass over a file's audio stream that the audio
// file and the asset reader share, with the file errors and the descriptor they open files through.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/FfmpegLibrary.hpp"
#include "platform/foundation/DomainError.hpp"

namespace platform::audio {

inline foundation::DomainError audioFileError(int code, const std::filesystem::path& path) {
    return foundation::DomainError(audioFileErrorDomain, code,
                                   {{std::string(foundation::DomainError::filePathErrorKey), path.string()}});
}

// The descriptor a file is read (or opened for writing) through, held for as long as it is used.
struct OpenedDescriptor {
    int fd = -1;
    OpenedDescriptor() = default;
    OpenedDescriptor(const OpenedDescriptor&) = delete;
    OpenedDescriptor& operator=(const OpenedDescriptor&) = delete;
    ~OpenedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    // The opened file itself, even when its name now leads elsewhere.
    std::filesystem::path source() const { return "/proc/self/fd/" + std::to_string(fd); }
};

inline int audioFileCodeForErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return audioFileNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS: return audioFilePermissionsError;
    default: return audioFileUnspecifiedError;
    }
}

inline bool isPcmCodec(AVCodecID id) {
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// One pass of decoding over the file: packets of the audio stream in, deinterleaved floats out.
class AudioFileDecoder {
  public:
    // `source` is what is opened; `path` names the file in errors. The stream read is the audio
    // stream of that index, or the one FFmpeg rates best when none is given.
    AudioFileDecoder(const std::filesystem::path& path, const std::filesystem::path& source,
                     std::optional<int> streamIndex = std::nullopt)
        : path_(path), source_(source), wantedStream_(streamIndex) {
        try {
            open();
        } catch (...) {
            release();
            throw;
        }
    }
    ~AudioFileDecoder() { release(); }
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

  private:
    void open() {
        const std::filesystem::path& path = path_;
        // Failures reach the caller as errors; the library's own chatter on stderr would only repeat them.
        QV_FFMPEG(av_log_set_level, AV_LOG_FATAL);
        if (QV_FFMPEG(avformat_open_input, &format_, source_.c_str(), nullptr, nullptr) < 0)
            throw audioFileError(audioFileUnsupportedFileTypeError, path);
        // Where the demuxer stands once the header is read; for WAV the first sample (avio_tell, spelled
        // out: it is an inline call of avio_seek).
        headerEnd_ = format_->pb ? QV_FFMPEG(avio_seek, format_->pb, 0, SEEK_CUR) : -1;
        // The lengths the header states. The stream search later passes them through microseconds,
        // which at a rate above 1 MHz no longer counts single frames.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            headerDurations_.push_back(format_->streams[i]->duration);
        limitPcmProbe();
        if (QV_FFMPEG(avformat_find_stream_info, format_, nullptr) < 0)
            throw audioFileError(audioFileUnsupportedFileTypeError, path);
        const AVCodec* codec = nullptr;
        if (wantedStream_) {
            const int i = *wantedStream_;
            stream_ = AVERROR_STREAM_NOT_FOUND;
            if (i >= 0 && static_cast<unsigned>(i) < format_->nb_streams &&
                format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                codec = QV_FFMPEG(avcodec_find_decoder, format_->streams[i]->codecpar->codec_id);
                stream_ = codec ? i : AVERROR_DECODER_NOT_FOUND;
            }
        } else {
            stream_ = QV_FFMPEG(av_find_best_stream, format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        }
        if (stream_ == AVERROR_DECODER_NOT_FOUND)
            throw audioFileError(audioFileUnsupportedDataFormatError, path);
        if (stream_ < 0 || codec == nullptr) throw audioFileError(audioFileUnsupportedFileTypeError, path);
        codec_ = QV_FFMPEG(avcodec_alloc_context3, codec);
        if (!codec_) throw std::bad_alloc();
        if (QV_FFMPEG(avcodec_parameters_to_context, codec_, format_->streams[stream_]->codecpar) < 0 ||
            QV_FFMPEG(avcodec_open2, codec_, codec, nullptr) < 0)
            throw audioFileError(audioFileUnsupportedDataFormatError, path);
        channels_ = codec_->ch_layout.nb_channels;
        rate_ = codec_->sample_rate;
        if (channels_ <= 0 || rate_ <= 0) throw audioFileError(audioFileUnsupportedDataFormatError, path);
        packet_ = QV_FFMPEG(av_packet_alloc);
        frame_ = QV_FFMPEG(av_frame_alloc);
        if (!packet_ || !frame_) throw std::bad_alloc();
        pending_.resize(static_cast<std::size_t>(channels_));
    }
    // A PCM stream in a WAV file is probed once more for a coded stream hidden under a PCM header,
    // over as much of the file as the general limit lets (5 MB, a whole minute of speech), and every
    // demuxer looks at it each time that doubles. Such a stream shows itself in its first packets.
    void limitPcmProbe() {
        constexpr std::int64_t pcmProbeBytes = 64 * 1024;
        if (!format_->iformat || std::string_view(format_->iformat->name) != "wav") return;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecID id = format_->streams[i]->codecpar->codec_id;
            if (id < AV_CODEC_ID_PCM_S16LE || id >= AV_CODEC_ID_ADPCM_IMA_QT) return;
        }
        format_->probesize = std::min(format_->probesize, pcmProbeBytes);
    }
    void release() {
        QV_FFMPEG(av_frame_free, &frame_);
        QV_FFMPEG(av_packet_free, &packet_);
        QV_FFMPEG(avcodec_free_context, &codec_);
        QV_FFMPEG(avformat_close_input, &format_);
    }

  public:
    int channels() const { return channels_; }
    int rate() const { return rate_; }
    AVSampleFormat sampleFormat() const { return codec_->sample_fmt; }
    const AVStream& stream() const { return *format_->streams[stream_]; }
    const AVFormatContext& container() const { return *format_; }
    std::int64_t headerEnd() const { return headerEnd_; }
    // The audio stream's length as the header states it, in its time base; AV_NOPTS_VALUE for none.
    std::int64_t headerDuration() const {
        const auto i = static_cast<std::size_t>(stream_);
        return i < headerDurations_.size() ? headerDurations_[i] : AV_NOPTS_VALUE;
    }

    // Frames decoded and not yet taken.
    std::size_t available() const { return pending_[0].size() - taken_; }
    // The first frame not yet taken of one channel; available() frames follow it.
    const float* pendingChannel(std::size_t channel) const { return pending_[channel].data() + taken_; }

    // Decodes one more frame of samples; false at the end of the stream.
    bool decodeMore() {
        for (;;) {
            int received = QV_FFMPEG(avcodec_receive_frame, codec_, frame_);
            if (received == 0) {
                append(*frame_);
                QV_FFMPEG(av_frame_unref, frame_);
                return true;
            }
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN)) throw audioFileError(audioFileInvalidFileError, path_);
            if (flushed_) return false;
            int read = QV_FFMPEG(av_read_frame, format_, packet_);
            if (read < 0) {
                if (read != AVERROR_EOF && !(format_->pb && QV_FFMPEG(avio_feof, format_->pb)))
                    throw audioFileError(audioFileInvalidFileError, path_);
                QV_FFMPEG(avcodec_send_packet, codec_, nullptr);
                flushed_ = true;
                continue;
            }
            const bool ours = packet_->stream_index == stream_;
            // A cut-off file ends in part of a frame: whole frames only.
            const int block = format_->streams[stream_]->codecpar->block_align;
            if (ours && isPcmCodec(codec_->codec_id) && block > 0) packet_->size -= packet_->size % block;
            int sent = ours && packet_->size > 0 ? QV_FFMPEG(avcodec_send_packet, codec_, packet_) : 0;
            QV_FFMPEG(av_packet_unref, packet_);
            // A damaged packet is skipped, as players do; the decoder picks up at the next one.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                throw audioFileError(audioFileInvalidFileError, path_);
        }
    }

    // Moves up to `frames` decoded frames out (into `out`'s channels, or dropped when null).
    std::size_t take(std::size_t frames, float* const* out, std::size_t outOffset) {
        const std::size_t n = std::min(frames, available());
        if (out)
            for (std::size_t c = 0; c < pending_.size(); ++c)
                std::copy_n(pending_[c].data() + taken_, n, out[c] + outOffset);
        taken_ += n;
        return n;
    }

  private:
    void append(const AVFrame& frame) {
        if (frame.ch_layout.nb_channels != channels_ || frame.sample_rate != rate_)
            throw audioFileError(audioFileInvalidFileError, path_);
        // Drop what was taken before growing, so the pending block stays small.
        if (taken_ > 0) {
            for (auto& channel : pending_)
                channel.erase(channel.begin(), channel.begin() + static_cast<long>(taken_));
            taken_ = 0;
        }
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool planar = QV_FFMPEG(av_sample_fmt_is_planar, format);
        const std::size_t n = static_cast<std::size_t>(frame.nb_samples);
        const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels_);
        for (int c = 0; c < channels_; ++c) {
            auto& channel = pending_[static_cast<std::size_t>(c)];
            const std::size_t start = channel.size();
            channel.resize(start + n);
            float* to = channel.data() + start;
            const std::uint8_t* plane = frame.extended_data[planar ? c : 0];
            const std::size_t first = planar ? 0 : static_cast<std::size_t>(c);
            if (!convert(QV_FFMPEG(av_get_packed_sample_fmt, format), plane, first, stride, n, to))
                throw audioFileError(audioFileUnsupportedDataFormatError, path_);
        }
    }

    static bool convert(AVSampleFormat format, const std::uint8_t* plane, std::size_t first,
                        std::size_t stride, std::size_t n, float* to) {
        auto each = [&](auto sample) {
            using T = decltype(sample);
            const T* from = reinterpret_cast<const T*>(plane) + first;
            return [=](auto scale) {
                for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(scale(from[i * stride]));
            };
        };
        switch (format) {
        case AV_SAMPLE_FMT_U8:
            each(std::uint8_t{})([](std::uint8_t v) { return (v - 128) / 128.0; });
            return true;
        case AV_SAMPLE_FMT_S16: each(std::int16_t{})([](std::int16_t v) { return v / 32768.0; }); return true;
        case AV_SAMPLE_FMT_S32:
            each(std::int32_t{})([](std::int32_t v) { return v / 2147483648.0; });
            return true;
        case AV_SAMPLE_FMT_S64:
            each(std::int64_t{})(
                [](std::int64_t v) { return static_cast<double>(v) / 9223372036854775808.0; });
            return true;
        case AV_SAMPLE_FMT_FLT: each(float{})([](float v) { return v; }); return true;
        case AV_SAMPLE_FMT_DBL: each(double{})([](double v) { return v; }); return true;
        default: return false;
        }
    }

    std::filesystem::path path_;
    std::filesystem::path source_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::int64_t headerEnd_ = -1;
    std::vector<std::int64_t> headerDurations_;
    int stream_ = -1;
    int channels_ = 0;
    int rate_ = 0;
    std::optional<int> wantedStream_;
    bool flushed_ = false;
    std::vector<std::vector<float>> pending_;
    std::size_t taken_ = 0;
};
} // namespace platform::audio

namespace platform::audio {

// Opens a file for decoding without waiting on it, as the audio file does: a regular file only (a
// pipe would block the decoder for good, a device never ends). False, with the reason, otherwise.
bool openMediaFile(const std::filesystem::path& path, OpenedDescriptor& opened, std::string& why);

// What a media file's container states: its audio streams in order and its duration in seconds
// (0 when it states none). None when FFmpeg cannot open it.
struct MediaProbe {
    std::vector<int> audioStreams;
    double duration = 0;
};
std::optional<MediaProbe> probeMedia(const std::filesystem::path& source);

} // namespace platform::audio
