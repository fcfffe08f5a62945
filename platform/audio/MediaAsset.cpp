/*
 * Finds a media file's audio streams and duration on a separate thread. The load first opens the
 * path and checks that it is a regular file, then probes the opened source through FFmpeg and
 * copies the result into the asset's own types. A failure at either step gives the empty result.
 */
#include "platform/audio/MediaAsset.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/audio/AudioFileDecoder.hpp"

namespace platform::audio {

namespace fs = std::filesystem;

// On failure `why` holds the reason; when a later check fails, the descriptor stays in `opened`.
bool openMediaFile(const fs::path& path, OpenedDescriptor& opened, std::string& why) {
    // Without a delay the open itself never waits for a writer.
    opened.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened.fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // Queries the descriptor and not the path, so the check applies to the very file that was
    // opened. A FIFO gets this far without blocking and is refused below.
    struct stat kind {};
    if (::fstat(opened.fd, &kind) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(kind.st_mode)) {
        why = "not a regular file";
        return false;
    }
    return true;
}

std::optional<MediaProbe> probeMedia(const fs::path& source) {
    QV_FFMPEG(av_log_set_level, AV_LOG_FATAL);
    AVFormatContext* format = nullptr;
    if (QV_FFMPEG(avformat_open_input, &format, source.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    // Declared only after a successful open, since a failed one frees the context itself. It
    // covers every later return.
    struct Closer {
        AVFormatContext*& format;
        ~Closer() { QV_FFMPEG(avformat_close_input, &format); }
    } closer{format};
    // Reads the first packets only, for containers whose header does not list the streams.
    if (QV_FFMPEG(avformat_find_stream_info, format, nullptr) < 0) return std::nullopt;
    MediaProbe probe;
    // Keeps indices among all streams: video at 0 with audio at 1 and 2 gives {1, 2}.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            probe.audioStreams.push_back(static_cast<int>(i));
    // Container durations count in AV_TIME_BASE units, so 2500000 is 2.5 seconds. Without one, the
    // first audio stream's duration is scaled by its time base: 441000 at 1/44100 is 10 seconds.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        probe.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    } else if (!probe.audioStreams.empty()) {
        const AVStream& stream = *format->streams[probe.audioStreams.front()];
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.den > 0)
            probe.duration =
                static_cast<double>(stream.duration) * stream.time_base.num / stream.time_base.den;
    }
    return probe;
}

MediaAsset::MediaAsset(fs::path url) : url_(std::move(url)) {}

std::future<AssetAudioProperties> MediaAsset::loadAudioProperties() const {
    // Copies the path, so the asset may be destroyed during the load. Dropping the returned future
    // waits for the load to finish.
    return std::async(std::launch::async, [url = url_]() noexcept {
        AssetAudioProperties loaded;
        try {
            OpenedDescriptor opened;
            std::string why;
            if (!openMediaFile(url, opened, why)) return loaded;
            const auto probe = probeMedia(opened.source());
            if (!probe) return loaded;
            for (int stream : probe->audioStreams) loaded.audioTracks.push_back(AssetTrack{stream});
            loaded.duration = probe->duration;
        } catch (const std::exception&) {
            // Returns a fresh value, so tracks gathered before the exception are discarded.
            return AssetAudioProperties{};
        }
        return loaded;
    });
}

} // namespace platform::audio
