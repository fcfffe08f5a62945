#include "platform/audio/AudioFile.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/audio/AudioFileDecoder.hpp"
#include "platform/audio/AudioReadLimits.hpp"
#include "platform/audio/FfmpegLibrary.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/DomainError.hpp"

namespace platform::audio {

namespace fs = std::filesystem;
using foundation::DomainError;

namespace {

// A refusal that says in the file errors' words what is wrong with the file.
DomainError audioFileRefusal(int code, const fs::path& path, const std::string& because) {
    return AudioReadRefusal{code, because}.error(path);
}

// The file to write, created (0666 less the umask, as the system's writer does) or truncated. A link
// in its place is refused, never followed; an existing file keeps its permissions, so a caller that
// made it private first keeps it private.
void audioFileOpenForWriting(OpenedDescriptor& opened, const fs::path& path) {
    opened.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (opened.fd < 0) throw audioFileError(audioFileCodeForErrno(errno), path);
}

// ---- Reading ------------------------------------------------------------------------------------

CommonFormat storedCommonFormat(AVSampleFormat format) {
    switch (QV_FFMPEG(av_get_packed_sample_fmt, format)) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_U8: return CommonFormat::pcmFormatInt16;
    case AV_SAMPLE_FMT_S32: return CommonFormat::pcmFormatInt32;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_S64: return CommonFormat::pcmFormatFloat64;
    default: return CommonFormat::pcmFormatFloat32;
    }
}

// Frames the file's PCM data holds when the container states it exactly; none when it only
// estimates (compressed codecs, truncated or streamed WAV data, a block size that is not the
// channels' samples).
std::optional<std::int64_t> wavStatedLength(const AudioFileDecoder& decoder) {
    const AVFormatContext& container = decoder.container();
    const AVStream& stream = decoder.stream();
    const AVCodecParameters& codec = *stream.codecpar;
    const std::string name = container.iformat ? container.iformat->name : "";
    if (name != "wav" || !isPcmCodec(codec.codec_id) || codec.block_align <= 0) return std::nullopt;
    // The decoder takes frames of the channels' samples: a header whose block size says otherwise
    // states a length the data does not deliver.
    const int bits = QV_FFMPEG(av_get_bits_per_sample, codec.codec_id);
    if (bits <= 0 || bits % 8 != 0 || codec.block_align != codec.ch_layout.nb_channels * (bits / 8))
        return std::nullopt;
    const std::int64_t stated = decoder.headerDuration();
    if (stated == AV_NOPTS_VALUE || stated <= 0) return std::nullopt;
    if (stream.time_base.num != 1 || stream.time_base.den != codec.sample_rate) return std::nullopt;
    const std::int64_t size = QV_FFMPEG(avio_size, container.pb);
    const std::int64_t start = decoder.headerEnd();
    if (size < 0 || start < 0 || size < start) return std::nullopt;
    const std::int64_t held = (size - start) / codec.block_align;
    if (stated > held) return std::nullopt;
    return stated;
}

// Frames an MPEG-4 file's track says it plays. Its edit list leaves out the encoder's priming at the
// start, which the demuxer skips, and the padding of the last encoder frame at the end, which the
// decoder still delivers. None when the track states no duration.
std::optional<std::int64_t> mp4StatedLength(const AudioFileDecoder& decoder) {
    const AVFormatContext& container = decoder.container();
    const AVStream& stream = decoder.stream();
    const std::string name = container.iformat ? container.iformat->name : "";
    if (name.find("mp4") == std::string::npos) return std::nullopt;
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 || stream.time_base.num <= 0 ||
        stream.time_base.den <= 0)
        return std::nullopt;
    return QV_FFMPEG(av_rescale_q, stream.duration, stream.time_base, AVRational{1, decoder.rate()});
}

// ---- Fragmented MPEG-4 ----------------------------------------------------------------------------

// Where a fragmented MPEG-4 file's whole part ends: its header, then moof and mdat pairs, each
// complete only once its mdat is. A writer that died leaves a last box cut short (or a moof without
// its mdat); everything from there on is torn.
struct FragmentedLayout {
    std::int64_t completeEnd = 0; // the first byte after the last complete fragment
    std::int64_t fileSize = 0;
    // The encoder's priming the track's edit list leaves out, in seconds. FFmpeg's demuxer skips
    // it only in a file whose samples are in the movie header, so the reader drops it itself.
    double primingSeconds = 0;
};

struct Mp4BoxHeader {
    std::uint32_t type = 0;
    std::int64_t size = 0;   // the whole box, header included
    std::int64_t header = 0; // bytes before its contents
};

constexpr std::uint32_t mp4BoxType(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

std::uint64_t readBigEndian(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
    return value;
}

// The box header at `at`, none when it runs past `end` or states an impossible size. A size of 0
// (up to the end of the file) is what a writer leaves when it could not go back: never complete.
std::optional<Mp4BoxHeader> mp4BoxAt(int fd, std::int64_t at, std::int64_t end) {
    unsigned char head[16];
    if (end - at < 8 || ::pread(fd, head, 8, at) != 8) return std::nullopt;
    Mp4BoxHeader box;
    box.type = static_cast<std::uint32_t>(readBigEndian(head + 4, 4));
    const std::uint64_t small = readBigEndian(head, 4);
    box.header = 8;
    std::uint64_t size = small;
    if (small == 1) {
        if (end - at < 16 || ::pread(fd, head + 8, 8, at + 8) != 8) return std::nullopt;
        size = readBigEndian(head + 8, 8);
        box.header = 16;
    }
    if (size < static_cast<std::uint64_t>(box.header) || size > static_cast<std::uint64_t>(end - at))
        return std::nullopt;
    box.size = static_cast<std::int64_t>(size);
    return box;
}

// Whether the movie header announces fragments (an mvex box among its children).
bool mp4MovieExtends(int fd, std::int64_t at, const Mp4BoxHeader& moov) {
    const std::int64_t end = at + moov.size;
    for (std::int64_t child = at + moov.header; child < end;) {
        const auto box = mp4BoxAt(fd, child, end);
        if (!box) return false;
        if (box->type == mp4BoxType("mvex")) return true;
        child += box->size;
    }
    return false;
}

// The first child box of the given type inside [at, end).
std::optional<std::pair<std::int64_t, Mp4BoxHeader>> mp4ChildBox(int fd, std::int64_t at, std::int64_t end,
                                                                 std::uint32_t type) {
    for (std::int64_t child = at; child < end;) {
        const auto box = mp4BoxAt(fd, child, end);
        if (!box) return std::nullopt;
        if (box->type == type) return std::pair{child, *box};
        child += box->size;
    }
    return std::nullopt;
}

// What the audio track's edit list starts the presentation at (moov/trak/edts/elst, in the
// media's time scale from moov/trak/mdia/mdhd), in seconds; 0 without one.
double mp4PrimingSeconds(int fd, std::int64_t moovAt, const Mp4BoxHeader& moov) {
    const auto inside = [](std::int64_t at, const Mp4BoxHeader& box) {
        return std::pair{at + box.header, at + box.size};
    };
    const auto [moovStart, moovEnd] = inside(moovAt, moov);
    const auto trak = mp4ChildBox(fd, moovStart, moovEnd, mp4BoxType("trak"));
    if (!trak) return 0;
    const auto [trakStart, trakEnd] = inside(trak->first, trak->second);
    const auto edts = mp4ChildBox(fd, trakStart, trakEnd, mp4BoxType("edts"));
    const auto mdia = mp4ChildBox(fd, trakStart, trakEnd, mp4BoxType("mdia"));
    if (!edts || !mdia) return 0;
    const auto [edtsStart, edtsEnd] = inside(edts->first, edts->second);
    const auto [mdiaStart, mdiaEnd] = inside(mdia->first, mdia->second);
    const auto elst = mp4ChildBox(fd, edtsStart, edtsEnd, mp4BoxType("elst"));
    const auto mdhd = mp4ChildBox(fd, mdiaStart, mdiaEnd, mp4BoxType("mdhd"));
    if (!elst || !mdhd) return 0;
    unsigned char head[40];
    // mdhd: version and flags, two dates (4 or 8 bytes each), the time scale.
    const std::int64_t mdhdAt = mdhd->first + mdhd->second.header;
    if (::pread(fd, head, 1, mdhdAt) != 1) return 0;
    const int dateBytes = head[0] == 1 ? 8 : 4;
    if (::pread(fd, head, 4, mdhdAt + 4 + 2 * dateBytes) != 4) return 0;
    const auto scale = static_cast<double>(readBigEndian(head, 4));
    // elst: version and flags, the count, then entries of a duration and a start (4 or 8 bytes
    // each); the first entry that is not an empty edit (start -1) is where the audio begins.
    const std::int64_t elstAt = elst->first + elst->second.header;
    if (::pread(fd, head, 8, elstAt) != 8 || scale <= 0) return 0;
    const int fieldBytes = head[0] == 1 ? 8 : 4;
    const std::uint64_t entries = std::min<std::uint64_t>(readBigEndian(head + 4, 4), 16);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::int64_t entryAt = elstAt + 8 + static_cast<std::int64_t>(i) * (2 * fieldBytes + 4);
        if (entryAt + 2 * fieldBytes > elstAt - elst->second.header + elst->second.size) return 0;
        if (::pread(fd, head, static_cast<std::size_t>(2 * fieldBytes), entryAt) != 2 * fieldBytes) return 0;
        const std::uint64_t raw = readBigEndian(head + fieldBytes, fieldBytes);
        const auto start = fieldBytes == 8 ? static_cast<std::int64_t>(raw)
                                           : static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
        if (start < 0) continue;
        const double seconds = static_cast<double>(start) / scale;
        // A priming is a frame or two of the encoder, never more than a second.
        return seconds <= 1 ? seconds : 0;
    }
    return 0;
}

// None for a file that is not a fragmented MPEG-4 file (no complete ftyp and fragmented moov at
// its start).
std::optional<FragmentedLayout> fragmentedLayout(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FragmentedLayout layout;
    layout.fileSize = info.st_size;
    const std::int64_t size = info.st_size;
    const auto ftyp = mp4BoxAt(fd, 0, size);
    if (!ftyp || ftyp->type != mp4BoxType("ftyp")) return std::nullopt;
    std::int64_t at = ftyp->size;
    bool movie = false;
    bool pendingMoof = false; // a moof whose mdat has not come yet
    std::int64_t complete = 0;
    while (at < size) {
        const auto box = mp4BoxAt(fd, at, size);
        if (!box) break;
        if (!movie) {
            // Only what a fragmenting writer puts before the movie header.
            if (box->type == mp4BoxType("moov")) {
                if (!mp4MovieExtends(fd, at, *box)) return std::nullopt;
                movie = true;
                layout.primingSeconds = mp4PrimingSeconds(fd, at, *box);
            } else if (box->type != mp4BoxType("free") && box->type != mp4BoxType("skip") &&
                       box->type != mp4BoxType("uuid")) {
                return std::nullopt;
            }
        } else if (box->type == mp4BoxType("moof")) {
            if (pendingMoof) break; // a fragment without its samples
            pendingMoof = true;
        } else if (box->type == mp4BoxType("mdat")) {
            pendingMoof = false;
        } else if (pendingMoof) {
            break;
        }
        at += box->size;
        if (movie && !pendingMoof) complete = at;
    }
    if (!movie) return std::nullopt;
    layout.completeEnd = complete;
    return layout;
}

// The frames an AAC track of a fragmented MPEG-4 file decodes to, counted from its packets without
// decoding one (each AAC packet is one encoder frame); the priming is still in. None when the
// packets cannot be read to their end.
std::optional<std::int64_t> fragmentedAacFrames(const fs::path& source, const AVStream& stream) {
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_id != AV_CODEC_ID_AAC) return std::nullopt;
    const std::int64_t frameSize = codec.frame_size > 0 ? codec.frame_size : 1024;
    AVFormatContext* format = nullptr;
    if (QV_FFMPEG(avformat_open_input, &format, source.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    AVPacket* packet = QV_FFMPEG(av_packet_alloc);
    std::int64_t packets = 0;
    int read = 0;
    while (packet && (read = QV_FFMPEG(av_read_frame, format, packet)) >= 0) {
        if (packet->stream_index == stream.index && packet->size > 0) ++packets;
        QV_FFMPEG(av_packet_unref, packet);
    }
    const bool ended = packet && (read == AVERROR_EOF || (format->pb && QV_FFMPEG(avio_feof, format->pb)));
    QV_FFMPEG(av_packet_free, &packet);
    QV_FFMPEG(avformat_close_input, &format);
    if (!ended) return std::nullopt;
    return packets * frameSize;
}

// What FFmpeg opens to read only the first `bytes` of a file.
std::string firstBytesSource(const fs::path& source, std::int64_t bytes) {
    return "subfile,,start,0,end," + std::to_string(bytes) + ",,:" + source.string();
}

// ---- Writing ------------------------------------------------------------------------------------

void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// AAC in an MPEG-4 audio file: samples are gathered into whole encoder frames, encoded and muxed as
// they come; finish() drains the encoder and writes the movie header at the end.
class AacFileEncoder {
  public:
    AacFileEncoder(const fs::path& path, int rate, int channels, std::optional<std::int64_t> bitRate,
                   std::optional<double> fragmentSeconds)
        : path_(path) {
        try {
            open(rate, channels, bitRate, fragmentSeconds);
        } catch (...) {
            release();
            throw;
        }
    }
    ~AacFileEncoder() { release(); }
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    void write(const float* const* channels, std::size_t frames) {
        std::vector<void*> in(static_cast<std::size_t>(channelCount_));
        for (std::size_t done = 0; done < frames;) {
            const auto n = static_cast<int>(std::min<std::size_t>(frames - done, sliceFrames));
            // The FIFO only reads the planes; the encoder takes deinterleaved float as it comes.
            for (std::size_t c = 0; c < in.size(); ++c) in[c] = const_cast<float*>(channels[c] + done);
            if (QV_FFMPEG(av_audio_fifo_write, fifo_, in.data(), n) < n)
                throw audioFileError(audioFileUnspecifiedError, path_);
            while (QV_FFMPEG(av_audio_fifo_size, fifo_) >= frameSize_) encodeFromFifo(frameSize_);
            done += static_cast<std::size_t>(n);
        }
    }

    // Encodes what is left, drains the encoder and closes the file; AudioFile::close() calls it once.
    void finish() {
        try {
            // A write that failed part of the way may have left more than one frame waiting.
            while (QV_FFMPEG(av_audio_fifo_size, fifo_) >= frameSize_) encodeFromFifo(frameSize_);
            if (const int left = QV_FFMPEG(av_audio_fifo_size, fifo_); left > 0) encodeFromFifo(left);
            if (QV_FFMPEG(avcodec_send_frame, encoder_, nullptr) < 0)
                throw audioFileError(audioFileUnspecifiedError, path_);
            drain();
            // A fragmented file's trailer answers the size of its fragment index.
            const bool trailer = QV_FFMPEG(av_write_trailer, muxer_) >= 0;
            const bool closed = closeOutput(true);
            if (!trailer || !closed) throw audioFileError(audioFileUnspecifiedError, path_);
        } catch (...) {
            release();
            throw;
        }
        release();
    }

    // A kill: the descriptor closes first, so that nothing the muxer or its buffer still holds
    // reaches the file, then everything goes without a write.
    void abandon() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        closeOutput(false);
        release();
    }

  private:
    // Input goes into the FIFO this many frames at a time, so a long buffer does not all wait there.
    static constexpr std::size_t sliceFrames = 4096;
    static constexpr int speechSampleRate = 16000;
    static constexpr int speechLowPassHz = 7500;
    // The output buffer, as FFmpeg's own file output has it.
    static constexpr int ioBufferSize = 32768;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    using IoBytes = const std::uint8_t*;
#else
    using IoBytes = std::uint8_t*;
#endif
    // The muxer's output goes to the descriptor opened here.
    static int writeOut(void* opaque, IoBytes data, int size) {
        const int fd = static_cast<AacFileEncoder*>(opaque)->fd_;
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
            done += static_cast<int>(n);
        }
        return done;
    }
    static std::int64_t seekOut(void* opaque, std::int64_t offset, int whence) {
        const int fd = static_cast<AacFileEncoder*>(opaque)->fd_;
        if (whence == AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
    }

    // Ends the output: with `flush` what its buffer holds goes to the file first. False when a
    // write or the descriptor's close failed.
    bool closeOutput(bool flush) {
        bool ok = true;
        if (muxer_ && muxer_->pb) {
            if (flush) {
                QV_FFMPEG(avio_flush, muxer_->pb);
                ok = muxer_->pb->error == 0;
            }
            QV_FFMPEG(av_freep, &muxer_->pb->buffer);
            QV_FFMPEG(avio_context_free, &muxer_->pb);
        }
        if (fd_ >= 0) ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }

    void open(int rate, int channels, std::optional<std::int64_t> bitRate,
              std::optional<double> fragmentSeconds) {
        // As when reading: failures reach the caller as errors, the library's warnings would repeat them.
        QV_FFMPEG(av_log_set_level, AV_LOG_FATAL);
        channelCount_ = channels;
        // An MPEG-4 audio file whatever the name's extension.
        const AVOutputFormat* container = QV_FFMPEG(av_guess_format, "ipod", nullptr, nullptr);
        const AVCodec* codec = QV_FFMPEG(avcodec_find_encoder_by_name, "aac");
        if (!container || !codec) throw audioFileError(audioFileUnsupportedDataFormatError, path_);
        encoder_ = QV_FFMPEG(avcodec_alloc_context3, codec);
        if (!encoder_) throw std::bad_alloc();
        encoder_->sample_rate = rate;
        encoder_->time_base = AVRational{1, rate};
        QV_FFMPEG(av_channel_layout_default, &encoder_->ch_layout, channels);
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP; // FFmpeg's own AAC encoder takes only this
        if (bitRate) encoder_->bit_rate = *bitRate;
        // At speech rates the default coder overshoots a low bit rate (19 to 23 kbit/s for 16) and
        // its low-pass follows the bit rate down to about 3.2 kHz, losing the upper half of speech.
        // The fast coder holds the rate, and a low-pass just under half the rate keeps the band.
        if (rate <= speechSampleRate) {
            QV_FFMPEG(av_opt_set, encoder_->priv_data, "aac_coder", "fast", 0);
            encoder_->cutoff = std::min(speechLowPassHz, rate / 2);
        }
        if (container->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The encoder refuses rates and channel counts AAC has no configuration for.
        if (QV_FFMPEG(avcodec_open2, encoder_, codec, nullptr) < 0)
            throw audioFileError(audioFileUnsupportedDataFormatError, path_);
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
        smallLastFrame_ = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

        fifo_ = QV_FFMPEG(av_audio_fifo_alloc, encoder_->sample_fmt, channels, frameSize_ * 2);
        frame_ = QV_FFMPEG(av_frame_alloc);
        packet_ = QV_FFMPEG(av_packet_alloc);
        if (!fifo_ || !frame_ || !packet_) throw std::bad_alloc();
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = rate;
        frame_->nb_samples = frameSize_;
        if (QV_FFMPEG(av_channel_layout_copy, &frame_->ch_layout, &encoder_->ch_layout) < 0 ||
            QV_FFMPEG(av_frame_get_buffer, frame_, 0) < 0)
            throw std::bad_alloc();

        if (QV_FFMPEG(avformat_alloc_output_context2, &muxer_, container, nullptr, path_.c_str()) < 0 ||
            !muxer_)
            throw std::bad_alloc();
        stream_ = QV_FFMPEG(avformat_new_stream, muxer_, nullptr);
        if (!stream_ || QV_FFMPEG(avcodec_parameters_from_context, stream_->codecpar, encoder_) < 0)
            throw std::bad_alloc();
        stream_->time_base = encoder_->time_base;
        // The edit list that trims the priming and the last frame's padding is counted in the movie's
        // time scale; in samples it is exact (the default, milliseconds, rounds the end up).
        QV_FFMPEG(av_opt_set_int, muxer_->priv_data, "movie_timescale", rate, 0);
        // The muxer writes through the descriptor opened here (FFmpeg's own open would follow a
        // link), so that a kill can close it without the muxer's help.
        OpenedDescriptor output;
        audioFileOpenForWriting(output, path_);
        fd_ = std::exchange(output.fd, -1);
        auto* buffer = static_cast<unsigned char*>(QV_FFMPEG(av_malloc, ioBufferSize));
        if (!buffer) throw std::bad_alloc();
        muxer_->pb =
            QV_FFMPEG(avio_alloc_context, buffer, ioBufferSize, 1, this, nullptr, &writeOut, &seekOut);
        if (!muxer_->pb) {
            QV_FFMPEG(av_free, buffer);
            throw std::bad_alloc();
        }
        muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        if (fragmentSeconds) {
            // The header goes out first, with the first fragment (only then are the encoder's first
            // packets known, which its edit list needs to leave out the priming), and each
            // fragment, moof and mdat, as it closes. Every packet write flushes the muxer's output
            // buffer, which only fills when a fragment closes: what is closed is with the system
            // even when the process dies.
            QV_FFMPEG(av_dict_set, &options, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
            QV_FFMPEG(av_dict_set_int, &options, "frag_duration",
                      static_cast<std::int64_t>(std::llround(*fragmentSeconds * 1e6)), 0);
            muxer_->flush_packets = 1;
            // Fragmenting drops the edit list by default, and with it the trim of the encoder's
            // priming: the audio would start late by a frame.
            QV_FFMPEG(av_dict_set, &options, "use_editlist", "1", 0);
        }
        const int header = QV_FFMPEG(avformat_write_header, muxer_, &options);
        QV_FFMPEG(av_dict_free, &options);
        if (header < 0) throw audioFileError(audioFileUnspecifiedError, path_);
    }

    void release() {
        closeOutput(true);
        QV_FFMPEG(avformat_free_context, muxer_);
        muxer_ = nullptr;
        QV_FFMPEG(av_packet_free, &packet_);
        QV_FFMPEG(av_frame_free, &frame_);
        if (fifo_) QV_FFMPEG(av_audio_fifo_free, fifo_);
        fifo_ = nullptr;
        QV_FFMPEG(avcodec_free_context, &encoder_);
    }

    // One frame of `frames` samples from the FIFO into the encoder; a short last frame is padded with
    // silence for an encoder that takes whole frames only.
    void encodeFromFifo(int frames) {
        if (QV_FFMPEG(av_frame_make_writable, frame_) < 0) throw std::bad_alloc();
        const int length = smallLastFrame_ ? frames : frameSize_;
        frame_->nb_samples = length;
        if (QV_FFMPEG(av_audio_fifo_read, fifo_, reinterpret_cast<void**>(frame_->data), frames) < frames)
            throw audioFileError(audioFileUnspecifiedError, path_);
        if (frames < length) {
            QV_FFMPEG(av_samples_set_silence, frame_->data, frames, length - frames, channelCount_,
                      encoder_->sample_fmt);
        }
        frame_->pts = nextPts_;
        nextPts_ += frames;
        if (QV_FFMPEG(avcodec_send_frame, encoder_, frame_) < 0)
            throw audioFileError(audioFileUnspecifiedError, path_);
        drain();
    }

    // Everything the encoder has ready goes to the file.
    void drain() {
        for (;;) {
            const int received = QV_FFMPEG(avcodec_receive_packet, encoder_, packet_);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) throw audioFileError(audioFileUnspecifiedError, path_);
            QV_FFMPEG(av_packet_rescale_ts, packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            const int written = QV_FFMPEG(av_write_frame, muxer_, packet_);
            QV_FFMPEG(av_packet_unref, packet_);
            if (written < 0) throw audioFileError(audioFileUnspecifiedError, path_);
        }
    }

    fs::path path_;
    int fd_ = -1; // the file, written through muxer_->pb
    AVCodecContext* encoder_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFormatContext* muxer_ = nullptr;
    AVStream* stream_ = nullptr;
    int channelCount_ = 0;
    int frameSize_ = 0;
    bool smallLastFrame_ = false;
    std::int64_t nextPts_ = 0;
};

} // namespace

struct AudioFileState {
    AudioFileState(fs::path path, AudioFormat file, AudioFormat processing)
        : url(std::move(path)), fileFormat(file), processingFormat(processing) {}

    fs::path url;
    AudioFormat fileFormat;
    AudioFormat processingFormat;
    std::int64_t length = 0;
    std::int64_t position = 0;

    // Reading
    OpenedDescriptor opened;
    fs::path source; // what the decoder opens: the descriptor, or only its complete fragments
    std::unique_ptr<AudioFileDecoder> decoder;
    std::int64_t decoded = 0; // frames the decoder has moved past

    // Writing
    std::FILE* out = nullptr;
    bool writing = false;
    bool closed = false;
    std::uint64_t dataBytes = 0;
    std::vector<std::uint8_t> staging;
    std::unique_ptr<AacFileEncoder> aac; // set for an AAC file, in place of `out`

    // The process is killed: the file stays as the system has it. Nothing buffered is written, no
    // header or trailer is finished, and close() does nothing afterwards.
    void abandon() {
        if (!writing || closed) return;
        closed = true;
        if (aac) aac->abandon();
        if (out) {
            __fpurge(out);
            std::fclose(out);
            out = nullptr;
        }
    }

    std::vector<std::uint8_t> header() const;
    std::int64_t priming = 0; // frames at the start that are not the file's audio
    void rewind() {
        decoder.reset();
        decoder = std::make_unique<AudioFileDecoder>(url, source);
        decoded = 0;
        skipPriming();
    }
    void skipPriming() {
        for (std::int64_t left = priming; left > 0;) {
            fill(static_cast<std::size_t>(left));
            const std::size_t skipped = decoder->take(static_cast<std::size_t>(left), nullptr, 0);
            if (skipped == 0) return;
            left -= static_cast<std::int64_t>(skipped);
        }
    }
    // Decodes until `frames` are at hand or the stream ends.
    void fill(std::size_t frames) {
        while (decoder->available() < frames && decoder->decodeMore()) {
        }
    }
};

std::vector<std::uint8_t> AudioFileState::header() const {
    const bool isFloat = fileFormat.commonFormat() == CommonFormat::pcmFormatFloat32;
    const std::uint32_t channels = fileFormat.channelCount();
    const std::uint32_t bytes = fileFormat.bytesPerSample();
    const auto rate = static_cast<std::uint32_t>(fileFormat.sampleRate());
    const std::uint64_t frames = dataBytes / (std::uint64_t{bytes} * channels);
    std::vector<std::uint8_t> h;
    const std::uint32_t fmtSize = isFloat ? 18 : 16;
    const std::uint32_t factSize = isFloat ? 12 : 0;
    h.reserve(12 + (8 + fmtSize) + factSize + 8);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    putLittleEndian(h, 4 + (8 + fmtSize) + factSize + 8 + dataBytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLittleEndian(h, fmtSize, 4);
    putLittleEndian(h, isFloat ? 3 : 1, 2); // IEEE float or integer PCM
    putLittleEndian(h, channels, 2);
    putLittleEndian(h, rate, 4);
    putLittleEndian(h, std::uint64_t{rate} * channels * bytes, 4);
    putLittleEndian(h, channels * bytes, 2);
    putLittleEndian(h, bytes * 8, 2);
    if (isFloat) {
        putLittleEndian(h, 0, 2);
        h.insert(h.end(), {'f', 'a', 'c', 't'});
        putLittleEndian(h, 4, 4);
        putLittleEndian(h, frames, 4);
    }
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    putLittleEndian(h, dataBytes, 4);
    return h;
}

namespace {

// The writers open now, where a kill can give them up.
struct OpenAudioWriters {
    std::mutex m;
    std::vector<AudioFileState*> open;
};

OpenAudioWriters& openAudioWriters() { return ProcessContext::current().get<OpenAudioWriters>(); }

void noteAudioWriterOpen(AudioFileState* state) {
    auto& writers = openAudioWriters();
    std::lock_guard lock(writers.m);
    writers.open.push_back(state);
}

void noteAudioWriterDone(AudioFileState* state) {
    auto& writers = openAudioWriters();
    std::lock_guard lock(writers.m);
    std::erase(writers.open, state);
}

void abandonOpenAudioWriters() {
    std::vector<AudioFileState*> open;
    {
        auto& writers = openAudioWriters();
        std::lock_guard lock(writers.m);
        open.swap(writers.open);
    }
    for (auto* state : open) state->abandon();
}

[[maybe_unused]] const bool audioWritersKillRegistered = ProcessContext::onKill(abandonOpenAudioWriters);

} // namespace

AudioFile::AudioFile(std::unique_ptr<AudioFileState> state) : state_(std::move(state)) {
    if (state_->writing) noteAudioWriterOpen(state_.get());
}

AudioFile::~AudioFile() {
    if (state_->writing) noteAudioWriterDone(state_.get());
    try {
        close();
    } catch (...) {
        // Nothing to report to from a destructor; close() says it to callers that ask.
    }
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) throw audioFileError(audioFileNotFoundError, path);
    if (::access(path.c_str(), R_OK) != 0) throw audioFileError(audioFileCodeForErrno(errno), path);
    if (fs::is_directory(path, error)) throw audioFileError(audioFileUnsupportedFileTypeError, path);

    // The kind is judged on the opened file: a pipe would block the decoder for good, a device
    // never ends. Without a delay the open itself never waits for a writer.
    OpenedDescriptor opened;
    opened.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened.fd < 0) throw audioFileError(audioFileCodeForErrno(errno), path);
    struct stat kind {};
    if (::fstat(opened.fd, &kind) != 0) throw audioFileError(audioFileCodeForErrno(errno), path);
    if (S_ISDIR(kind.st_mode)) throw audioFileError(audioFileUnsupportedFileTypeError, path);
    if (!S_ISREG(kind.st_mode))
        throw audioFileRefusal(audioFileUnsupportedFileTypeError, path,
                               "it isn\u2019t a regular file (a pipe, a device or a socket).");
    const double fileBytes = static_cast<double>(kind.st_size);

    // A torn fragmented file is read as if it ended after its last complete fragment.
    fs::path source = opened.source();
    double primingSeconds = 0;
    const auto layout = fragmentedLayout(opened.fd);
    if (layout) {
        if (layout->completeEnd < layout->fileSize) source = firstBytesSource(source, layout->completeEnd);
        primingSeconds = layout->primingSeconds;
    }
    auto decoder = std::make_unique<AudioFileDecoder>(path, source);
    const auto channels = static_cast<std::uint32_t>(decoder->channels());
    const double rate = decoder->rate();
    // Checked before any frame is decoded or converted.
    if (auto refusal = AudioReadLimits::checkStated(*decoder, opened.fd, fileBytes))
        throw refusal->error(path);
    const std::optional<double> heldBytes = AudioReadLimits::heldBytes(*decoder, fileBytes);
    const auto refuseLength = [&](double frames) {
        if (auto refusal = AudioReadLimits::checkLength(frames, rate, channels, heldBytes))
            throw refusal->error(path);
    };
    const bool planar = QV_FFMPEG(av_sample_fmt_is_planar, decoder->sampleFormat());
    auto fileFormat = AudioFormat::make(storedCommonFormat(decoder->sampleFormat()), rate, channels,
                                        !planar && channels > 1);
    auto processing = AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, channels, false);
    if (!fileFormat || !processing) throw audioFileError(audioFileUnsupportedDataFormatError, path);

    auto state = std::make_unique<AudioFileState>(path, *fileFormat, *processing);
    state->opened.fd = std::exchange(opened.fd, -1);
    state->source = source; // the same descriptor number, now the state's
    state->decoder = std::move(decoder);
    state->priming = static_cast<std::int64_t>(std::llround(primingSeconds * rate));
    state->skipPriming();
    if (auto stated = wavStatedLength(*state->decoder)) {
        state->length = *stated;
    } else if (const auto packets =
                   layout ? fragmentedAacFrames(source, state->decoder->stream()) : std::nullopt;
               packets && *packets >= state->priming) {
        // A segment of our own: its packets say what decoding would count, a decoding pass less.
        state->length = *packets - state->priming;
        refuseLength(static_cast<double>(state->length));
    } else {
        // Count by decoding once, then start again from the top.
        std::int64_t counted = 0;
        while (state->decoder->decodeMore()) {
            counted += static_cast<std::int64_t>(state->decoder->take(SIZE_MAX, nullptr, 0));
            refuseLength(static_cast<double>(counted));
        }
        // The decoder's last frame runs on past the end the track states.
        if (auto trackLength = mp4StatedLength(*state->decoder)) counted = std::min(counted, *trackLength);
        state->length = counted;
        state->rewind();
    }
    refuseLength(static_cast<double>(state->length));
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(state)));
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const fs::path& path, std::int64_t frames) {
    auto file = openForReading(path);
    file->state_->length = std::clamp<std::int64_t>(frames, 0, file->state_->length);
    return file;
}

std::unique_ptr<AudioFile> AudioFile::openForWriting(const fs::path& path, CommonFormat sampleFormat,
                                                     double sampleRate, std::uint32_t channels) {
    const bool supported =
        sampleFormat == CommonFormat::pcmFormatInt16 || sampleFormat == CommonFormat::pcmFormatFloat32;
    // WAV states a whole rate and a 16-bit block size.
    const bool wholeRate = std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= 0xFFFFFFFFu &&
                           std::floor(sampleRate) == sampleRate;
    auto fileFormat = AudioFormat::make(sampleFormat, sampleRate, channels, channels > 1);
    auto processing = AudioFormat::make(CommonFormat::pcmFormatFloat32, sampleRate, channels, false);
    if (!supported || !wholeRate || !fileFormat || !processing ||
        channels * fileFormat->bytesPerSample() > 0xFFFF)
        throw audioFileError(audioFileUnsupportedDataFormatError, path);

    auto state = std::make_unique<AudioFileState>(path, *fileFormat, *processing);
    state->writing = true;
    OpenedDescriptor output;
    audioFileOpenForWriting(output, path);
    state->out = ::fdopen(output.fd, "wb");
    if (!state->out) throw audioFileError(audioFileCodeForErrno(errno), path);
    output.fd = -1; // the stream owns it now
    const auto header = state->header();
    if (std::fwrite(header.data(), 1, header.size(), state->out) != header.size()) {
        std::fclose(state->out);
        state->out = nullptr;
        throw audioFileError(audioFileUnspecifiedError, path);
    }
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(state)));
}

std::unique_ptr<AudioFile> AudioFile::openForWriting(const fs::path& path,
                                                     const AudioFileSettings& settings) {
    if (settings.formatID == audioFormatLinearPCM && settings.fragmentSeconds)
        throw audioFileError(audioFileUnsupportedDataFormatError, path);
    if (settings.formatID == audioFormatLinearPCM)
        return openForWriting(path, CommonFormat::pcmFormatInt16, settings.sampleRate, settings.channels);
    const double rate = settings.sampleRate;
    const bool wholeRate = std::isfinite(rate) && rate >= 1 && rate <= INT_MAX && std::floor(rate) == rate;
    // Frames are handed over as they are read back: deinterleaved float.
    auto format = AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, settings.channels, false);
    // A fragment shorter than a millisecond is a fragment per packet; one longer than an hour is
    // no protection at all.
    const bool fragmentOk = !settings.fragmentSeconds ||
                            (std::isfinite(*settings.fragmentSeconds) && *settings.fragmentSeconds >= 0.001 &&
                             *settings.fragmentSeconds <= 3600);
    if (settings.formatID != audioFormatMPEG4AAC || !wholeRate || !format || !fragmentOk ||
        (settings.encoderBitRate && *settings.encoderBitRate <= 0))
        throw audioFileError(audioFileUnsupportedDataFormatError, path);

    auto state = std::make_unique<AudioFileState>(path, *format, *format);
    state->writing = true;
    state->aac =
        std::make_unique<AacFileEncoder>(path, static_cast<int>(rate), static_cast<int>(settings.channels),
                                         settings.encoderBitRate, settings.fragmentSeconds);
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(state)));
}

std::optional<std::int64_t> AudioFile::repair(const fs::path& path) {
    // Read and cut through one descriptor, so the file judged is the file cut; a link is not
    // followed into someone else's file.
    OpenedDescriptor opened;
    opened.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened.fd < 0) return std::nullopt;
    const auto layout = fragmentedLayout(opened.fd);
    if (!layout) return std::nullopt;
    std::int64_t frames = 0;
    try {
        // Reading stops where the cut will be, so this is what the file holds afterwards.
        frames = openForReading(opened.source())->length();
    } catch (const DomainError&) {
        return std::nullopt; // fragmented, but no audio that can be read
    }
    if (layout->completeEnd < layout->fileSize) {
        if (::ftruncate(opened.fd, static_cast<off_t>(layout->completeEnd)) != 0) return std::nullopt;
        ::fsync(opened.fd);
    }
    return frames;
}

bool AudioFile::isTorn(const fs::path& path) {
    OpenedDescriptor opened;
    opened.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened.fd < 0) return false;
    const auto layout = fragmentedLayout(opened.fd);
    return layout && layout->completeEnd < layout->fileSize;
}

const fs::path& AudioFile::url() const { return state_->url; }
const AudioFormat& AudioFile::fileFormat() const { return state_->fileFormat; }
const AudioFormat& AudioFile::processingFormat() const { return state_->processingFormat; }
std::int64_t AudioFile::length() const { return state_->length; }
std::int64_t AudioFile::framePosition() const { return state_->position; }

void AudioFile::setFramePosition(std::int64_t frame) {
    AudioFileState& s = *state_;
    if (s.writing) return;
    const std::int64_t target = std::clamp<std::int64_t>(frame, 0, s.length);
    if (target == s.position) return;
    if (target < s.decoded) s.rewind();
    while (s.decoded < target) {
        const auto want = static_cast<std::size_t>(target - s.decoded);
        s.fill(want);
        const std::size_t skipped = s.decoder->take(want, nullptr, 0);
        if (skipped == 0) break;
        s.decoded += static_cast<std::int64_t>(skipped);
    }
    s.position = target;
}

void AudioFile::read(PCMBuffer& into) { read(into, into.frameCapacity()); }

void AudioFile::read(PCMBuffer& into, std::uint32_t frames) {
    AudioFileState& s = *state_;
    if (s.writing || !s.decoder || into.format() != s.processingFormat)
        throw audioFileError(audioFileUnsupportedDataFormatError, s.url);
    into.setFrameLength(0);
    const std::int64_t left = s.length - s.position;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>({std::int64_t{frames}, into.frameCapacity(), left}));
    std::size_t copied = 0;
    while (copied < wanted) {
        s.fill(wanted - copied);
        const std::size_t n = s.decoder->take(wanted - copied, into.floatChannelData(), copied);
        if (n == 0) break;
        copied += n;
    }
    s.decoded += static_cast<std::int64_t>(copied);
    s.position += static_cast<std::int64_t>(copied);
    into.setFrameLength(static_cast<std::uint32_t>(copied));
}

void AudioFile::write(const PCMBuffer& from) {
    AudioFileState& s = *state_;
    const bool open = s.writing && !s.closed && (s.out || s.aac);
    if (!open || from.format() != s.processingFormat)
        throw audioFileError(open ? audioFileUnsupportedDataFormatError : audioFileUnspecifiedError, s.url);
    const std::uint32_t frames = from.frameLength();
    if (s.aac) {
        s.aac->write(from.floatChannelData(), frames);
        s.length += frames;
        s.position = s.length;
        return;
    }
    const std::uint32_t channels = s.fileFormat.channelCount();
    const std::uint32_t bytes = s.fileFormat.bytesPerSample();
    const std::uint64_t added = std::uint64_t{frames} * channels * bytes;
    // The RIFF sizes are 32-bit.
    if (s.dataBytes + added + s.header().size() > 0xFFFFFFFFu)
        throw audioFileError(audioFileUnspecifiedError, s.url);
    s.staging.resize(static_cast<std::size_t>(added));
    const float* const* data = from.floatChannelData();
    std::uint8_t* to = s.staging.data();
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float v = data[c][f];
            if (bytes == 2) {
                const float clipped = std::clamp(std::isnan(v) ? 0.0f : v, -1.0f, 1.0f);
                const auto i =
                    static_cast<std::int16_t>(std::clamp(std::lrint(clipped * 32768.0f), -32768L, 32767L));
                to[0] = static_cast<std::uint8_t>(i & 0xFF);
                to[1] = static_cast<std::uint8_t>((i >> 8) & 0xFF);
            } else {
                std::memcpy(to, &v, 4);
            }
            to += bytes;
        }
    }
    if (added > 0 && std::fwrite(s.staging.data(), 1, s.staging.size(), s.out) != s.staging.size())
        throw audioFileError(audioFileUnspecifiedError, s.url);
    s.dataBytes += added;
    s.length += frames;
    s.position = s.length;
}

void AudioFile::close() {
    AudioFileState& s = *state_;
    if (!s.writing || s.closed) return;
    noteAudioWriterDone(&s);
    s.closed = true;
    if (s.aac) {
        s.aac->finish();
        return;
    }
    std::FILE* out = std::exchange(s.out, nullptr);
    const auto header = s.header();
    bool ok = std::fseek(out, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), out) == header.size();
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) throw audioFileError(audioFileUnspecifiedError, s.url);
}

} // namespace platform::audio
