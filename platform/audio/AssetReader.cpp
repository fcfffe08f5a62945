/*
 * Turns one audio track into mono float buffers by pulling packets through a decoder and a
 * resampling converter. A status drives the order of calls: an output can be added only while it
 * is unknown, starting builds the decoder and converter and moves it to reading, and buffers come
 * only in that state. The file is opened once, and probing, decoding and size checks share that
 * descriptor. Completion, failure and cancelling each release the decoder and converter at once,
 * while the status and error text stay readable.
 */
#include "platform/audio/AssetReader.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/AudioFileDecoder.hpp"
#include "platform/audio/AudioReadLimits.hpp"

namespace platform::audio {

namespace fs = std::filesystem;

namespace {

constexpr double assetReaderMaximumRate = 768000;

// The rate must be whole because the converter takes it as an int: 16000 passes, 44100.5 is
// refused. The range test also keeps that cast from overflowing.
bool assetReaderMakesSettings(const LinearPCMOutputSettings& s) {
    return s.formatID == audioFormatLinearPCM && s.bitDepth == 32 && s.isFloat && !s.isBigEndian &&
           !s.isNonInterleaved && s.channels == 1 && std::isfinite(s.sampleRate) && s.sampleRate >= 1 &&
           s.sampleRate <= assetReaderMaximumRate && std::floor(s.sampleRate) == s.sampleRate;
}

} // namespace

struct AssetReaderState {
    fs::path url;
    OpenedDescriptor opened;
    // Stream numbers found by the probe; a track can be added only if its trackID is among them.
    // Empty when probing gave nothing.
    std::vector<int> audioStreams;
    std::optional<AssetReaderAudioMixOutput> output;
    AssetReaderStatus status = AssetReaderStatus::unknown;
    std::optional<std::string> error;

    std::unique_ptr<AudioFileDecoder> decoder;
    // One converter for the whole file, so the filter runs on across packets without seams.
    SwrContext* swr = nullptr;
    AudioStreamBasicDescription description{};
    std::vector<const std::uint8_t*> planes;
    bool decoderEnded = false;
    std::optional<double> heldBytes; // the bytes that bound the stream's samples, for PCM
    double decodedFrames = 0;        // frames of the track decoded so far, held to the readers' bound

    ~AssetReaderState() { stop(); }

    // May run repeatedly and before anything was built: swr_free accepts a null converter and
    // nulls the pointer after freeing. The destructor relies on this after an earlier end, failure
    // or cancel.
    void stop() {
        QV_FFMPEG(swr_free, &swr);
        decoder.reset();
    }
    void fail(std::string why) {
        status = AssetReaderStatus::failed;
        error = std::move(why);
        stop();
    }

    // Needs the decoder in place, since channel count and rate come from it. Input is planar
    // float, output packed float. If a step fails, the exception leaves a half-built converter in
    // `swr`, which the caller's fail() frees.
    void makeConverter() {
        const int channels = decoder->channels();
        AVChannelLayout in{}, out{};
        QV_FFMPEG(av_channel_layout_default, &in, channels);
        QV_FFMPEG(av_channel_layout_default, &out, 1);
        int result = QV_FFMPEG(swr_alloc_set_opts2, &swr, &out, AV_SAMPLE_FMT_FLT,
                               static_cast<int>(output->outputSettings.sampleRate), &in, AV_SAMPLE_FMT_FLTP,
                               decoder->rate(), 0, nullptr);
        QV_FFMPEG(av_channel_layout_uninit, &in);
        QV_FFMPEG(av_channel_layout_uninit, &out);
        // The mix is the mean of the channels, as the converter mixes.
        if (result >= 0 && channels > 1) {
            // One output row with a weight for each input channel: stereo gets 0.5 and 0.5, so
            // samples 0.8 and 0.2 mix to 0.5. The matrix has to be set before swr_init, which
            // would otherwise build its own mix. Mono needs none.
            std::vector<double> matrix(static_cast<std::size_t>(channels), 1.0 / channels);
            result = QV_FFMPEG(swr_set_matrix, swr, matrix.data(), channels);
        }
        if (result >= 0) result = QV_FFMPEG(swr_init, swr);
        if (result < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            QV_FFMPEG(av_strerror, result, text, sizeof text);
            throw std::runtime_error(std::string("Cannot set up the sample-rate converter: ") + text);
        }
        planes.resize(static_cast<std::size_t>(channels));
    }

    // Converts what the decoder holds, or what the converter still holds back when `input` is
    // false, into one buffer; none when that makes no frames.
    std::optional<SampleBuffer> convert(bool input) {
        const int frames = input ? static_cast<int>(decoder->available()) : 0;
        // A file that states no length is held to the bound as it is decoded, before resampling.
        if (input) {
            // Counted at the track's own rate, so the output rate does not shift the bound. The
            // batch that crosses it is refused before any of it is converted.
            decodedFrames += frames;
            if (auto refusal =
                    AudioReadLimits::checkLength(decodedFrames, decoder->rate(),
                                                 static_cast<std::uint32_t>(decoder->channels()), heldBytes))
                throw refusal->error(url);
        }
        // An upper bound that includes samples the converter already holds. Going from 48000 to
        // 16000 Hz, 1024 new frames need room for about 342 plus those held.
        const int room = QV_FFMPEG(swr_get_out_samples, swr, frames);
        if (room < 0) throw std::runtime_error("Sample-rate conversion failed");
        SampleBuffer buffer;
        buffer.data.resize(static_cast<std::size_t>(room) * sizeof(float));
        std::uint8_t* to = buffer.data.data();
        // The pointers are fetched anew for each batch, as they belong to the decoder's pending
        // samples. When draining, the loop is skipped and a null input tells the converter to
        // flush.
        for (std::size_t c = 0; input && c < planes.size(); ++c)
            planes[c] = reinterpret_cast<const std::uint8_t*>(decoder->pendingChannel(c));
        const int made = QV_FFMPEG(swr_convert, swr, &to, room, input ? planes.data() : nullptr, frames);
        // The frames are given up only after conversion, because `planes` points at them until
        // then.
        if (input) decoder->take(static_cast<std::size_t>(frames), nullptr, 0);
        if (made < 0) throw std::runtime_error("Sample-rate conversion failed");
        // A short batch can vanish into the filter without output; this is no error, and the
        // samples emerge with later input or the final drain.
        if (made == 0) return std::nullopt;
        // Cuts the buffer from the estimate to what was made: 320 frames leave 1280 bytes.
        buffer.data.resize(static_cast<std::size_t>(made) * sizeof(float));
        buffer.numSamples = made;
        buffer.formatDescription = AudioFormatDescription{description};
        return buffer;
    }
};

AssetReader::AssetReader(std::unique_ptr<AssetReaderState> state) : state_(std::move(state)) {}
AssetReader::~AssetReader() = default;

// Only a failed opening gives null and fills `error`. A file that opens but cannot be probed still
// gives a reader, whose canAdd() then refuses.
std::unique_ptr<AssetReader> AssetReader::make(const MediaAsset& asset, std::string* error) {
    auto state = std::make_unique<AssetReaderState>();
    state->url = asset.url();
    std::string why;
    if (!openMediaFile(state->url, state->opened, why)) {
        if (error)
            *error =
                "The file \u201c" + state->url.filename().string() + "\u201d couldn\u2019t be opened: " + why;
        return nullptr;
    }
    try {
        if (auto probe = probeMedia(state->opened.source()))
            state->audioStreams = std::move(probe->audioStreams);
    } catch (const std::exception&) {
        // A file FFmpeg cannot take has no tracks: every output is refused.
    }
    return std::unique_ptr<AssetReader>(new AssetReader(std::move(state)));
}

bool AssetReader::canAdd(const AssetReaderAudioMixOutput& output) const {
    const AssetReaderState& s = *state_;
    if (s.status != AssetReaderStatus::unknown || s.output || output.audioTracks.size() != 1) return false;
    const int track = output.audioTracks.front().trackID;
    bool ours = false;
    for (int stream : s.audioStreams) ours = ours || stream == track;
    return ours && assetReaderMakesSettings(output.outputSettings);
}

bool AssetReader::add(const AssetReaderAudioMixOutput& output) {
    if (!canAdd(output)) return false;
    state_->output = output;
    return true;
}

bool AssetReader::startReading() {
    AssetReaderState& s = *state_;
    // A repeated call never restarts: it answers true while reading is under way and false once it
    // is over.
    if (s.status != AssetReaderStatus::unknown) return s.status == AssetReaderStatus::reading;
    if (!s.output) {
        s.fail("Cannot start reading: the reader has no output.");
        return false;
    }
    try {
        // The decoder comes first because the limit checks, the held-bytes figure and the
        // converter all query it.
        s.decoder = std::make_unique<AudioFileDecoder>(s.url, s.opened.source(),
                                                       s.output->audioTracks.front().trackID);
        struct stat kind {};
        const double fileBytes = ::fstat(s.opened.fd, &kind) == 0 ? static_cast<double>(kind.st_size) : 0;
        // The bound the audio file holds the transcriber's files to, before a frame is resampled.
        if (auto refusal = AudioReadLimits::checkStated(*s.decoder, s.opened.fd, fileBytes))
            throw refusal->error(s.url);
        s.heldBytes = AudioReadLimits::heldBytes(*s.decoder, fileBytes);
        s.makeConverter();
        s.description =
            AudioFormat::make(CommonFormat::pcmFormatFloat32, s.output->outputSettings.sampleRate, 1, true)
                ->streamDescription();
    } catch (const foundation::DomainError& error) {
        s.fail(error.localizedDescription());
        return false;
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed to the caller instead of being recorded as a failed
        // status.
        throw;
    } catch (const std::exception& error) {
        s.fail(error.what());
        return false;
    }
    s.status = AssetReaderStatus::reading;
    return true;
}

std::optional<SampleBuffer> AssetReader::copyNextSampleBuffer() {
    AssetReaderState& s = *state_;
    if (s.status != AssetReaderStatus::reading) return std::nullopt;
    try {
        for (;;) {
            // Pending frames are converted before more are decoded. If they yield no buffer, the
            // loop goes round again, so an empty result never reaches the caller before the end.
            if (s.decoder->available() > 0) {
                if (auto buffer = s.convert(true)) return buffer;
                continue;
            }
            if (!s.decoderEnded && s.decoder->decodeMore()) continue;
            // Remembered so that later calls go straight to draining and do not ask a finished
            // decoder again.
            s.decoderEnded = true;
            // The converter's filter holds back its last few frames until it is drained.
            if (auto buffer = s.convert(false)) return buffer;
            // Reached only when a drain yields nothing, so the call that returns the last buffer
            // still leaves the status at reading; the following call completes it.
            s.status = AssetReaderStatus::completed;
            s.stop();
            return std::nullopt;
        }
    } catch (const foundation::DomainError& error) {
        s.fail(error.localizedDescription());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        s.fail(error.what());
    }
    return std::nullopt;
}

AssetReaderStatus AssetReader::status() const { return state_->status; }
const std::optional<std::string>& AssetReader::error() const { return state_->error; }

void AssetReader::cancelReading() {
    AssetReaderState& s = *state_;
    // A finished or failed reader keeps its status and error. Cancelling before the start also
    // counts, and startReading() then answers false.
    if (s.status == AssetReaderStatus::completed || s.status == AssetReaderStatus::failed) return;
    s.status = AssetReaderStatus::cancelled;
    s.stop();
}

} // namespace platform::audio
