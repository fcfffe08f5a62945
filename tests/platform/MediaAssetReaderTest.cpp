// The media asset and its reader: tracks and duration from the container, and the first audio track
// read as 16 kHz mono float buffers in stream order, with the end it came to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "platform/audio/AssetReader.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "support/AudioFixture.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test {
namespace media_reader_test {

namespace fs = std::filesystem;
namespace pa = platform::audio;
using pa::AssetReader;
using pa::AssetReaderAudioMixOutput;
using pa::AssetReaderStatus;
using pa::MediaAsset;

constexpr double readRate = 16000;

// ---- Fixtures: files written with FFmpeg's muxers --------------------------------------------------

// One stream of a movie written packet by packet without an encoder: 16-bit PCM audio, or raw
// RGB video frames of 16 × 16.
struct MovieStream {
    enum class Kind { pcm, video } kind = Kind::pcm;
    int rate = 16000; // audio: samples per second; video: frames per second
    int channels = 1;
    double seconds = 1;
    audio::Signal signal = audio::silence();
    bool marksDefault = false; // the track a player would pick
};

// Writes the streams into a container ("mov", "matroska"); `faststart` puts the movie header before
// the media, as a file meant for streaming has it.
void writeMovie(const fs::path& path, const char* container, const std::vector<MovieStream>& streams,
                bool faststart = false) {
    AVFormatContext* muxer = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, container, path.c_str()), 0);
    constexpr int packetFrames = 1024;
    constexpr int side = 16;
    for (const MovieStream& s : streams) {
        AVStream* stream = avformat_new_stream(muxer, nullptr);
        ASSERT_NE(stream, nullptr);
        AVCodecParameters& p = *stream->codecpar;
        if (s.kind == MovieStream::Kind::pcm) {
            p.codec_type = AVMEDIA_TYPE_AUDIO;
            p.codec_id = AV_CODEC_ID_PCM_S16LE;
            p.sample_rate = s.rate;
            av_channel_layout_default(&p.ch_layout, s.channels);
            p.bits_per_coded_sample = 16;
            p.block_align = 2 * s.channels;
            p.bit_rate = 16LL * s.rate * s.channels;
        } else {
            p.codec_type = AVMEDIA_TYPE_VIDEO;
            p.codec_id = AV_CODEC_ID_RAWVIDEO;
            p.format = AV_PIX_FMT_RGB24;
            p.width = side;
            p.height = side;
        }
        stream->time_base = AVRational{1, s.rate};
        stream->disposition = s.marksDefault ? AV_DISPOSITION_DEFAULT : 0;
    }
    ASSERT_GE(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    AVDictionary* options = nullptr;
    if (faststart) av_dict_set(&options, "movflags", "faststart", 0);
    ASSERT_GE(avformat_write_header(muxer, &options), 0);
    av_dict_free(&options);

    std::vector<std::int64_t> next(streams.size(), 0);
    AVPacket* packet = av_packet_alloc();
    for (;;) {
        // The stream whose next packet comes first in time.
        std::optional<std::size_t> due;
        double dueAt = 0;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto total = static_cast<std::int64_t>(streams[i].seconds * streams[i].rate);
            if (next[i] >= total) continue;
            const double at = static_cast<double>(next[i]) / streams[i].rate;
            if (!due || at < dueAt) due = i, dueAt = at;
        }
        if (!due) break;
        const MovieStream& s = streams[*due];
        const auto total = static_cast<std::int64_t>(s.seconds * s.rate);
        const std::int64_t count =
            s.kind == MovieStream::Kind::pcm ? std::min<std::int64_t>(packetFrames, total - next[*due]) : 1;
        std::vector<std::uint8_t> bytes;
        if (s.kind == MovieStream::Kind::pcm) {
            for (std::int64_t f = next[*due]; f < next[*due] + count; ++f)
                for (int c = 0; c < s.channels; ++c) {
                    const auto v = static_cast<std::int16_t>(std::lrint(
                        std::clamp(s.signal(f, static_cast<std::uint32_t>(c)), -1.0f, 1.0f) * 32767));
                    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                }
        } else {
            bytes.assign(side * side * 3, 0x80);
        }
        ASSERT_GE(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->stream_index = static_cast<int>(*due);
        packet->pts = packet->dts = next[*due];
        packet->duration = count;
        packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet, AVRational{1, s.rate}, muxer->streams[*due]->time_base);
        ASSERT_GE(av_interleaved_write_frame(muxer, packet), 0);
        next[*due] += count;
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(muxer), 0);
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
}

// AAC in an MPEG-4 audio file, through the platform's writer.
void writeAac(const fs::path& path, double rate, std::uint32_t channels, double seconds,
              const audio::Signal& signal) {
    auto file = pa::AudioFile::openForWriting(
        path, pa::AudioFileSettings{pa::audioFormatMPEG4AAC, rate, channels, 64000});
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    file->write(
        *audio::makeBuffer(pa::CommonFormat::pcmFormatFloat32, rate, channels, false, frames, signal));
    file->close();
}

// ---- Reading ------------------------------------------------------------------------------------

struct ReadOut {
    std::vector<float> samples;
    std::size_t buffers = 0;
    AssetReaderStatus status = AssetReaderStatus::unknown;
    std::optional<std::string> error;
};

AssetReaderAudioMixOutput importOutput(pa::AssetTrack track) {
    return {{track}, pa::LinearPCMOutputSettings{}};
}

// Every buffer of the track, checked to be 16 kHz mono interleaved float, in the order delivered.
ReadOut readTrack(const fs::path& path, pa::AssetTrack track) {
    ReadOut out;
    auto reader = AssetReader::make(MediaAsset(path));
    EXPECT_NE(reader, nullptr);
    if (!reader) return out;
    EXPECT_TRUE(reader->add(importOutput(track)));
    EXPECT_TRUE(reader->startReading()) << reader->error().value_or("");
    const auto expected =
        pa::AudioFormat::make(pa::CommonFormat::pcmFormatFloat32, readRate, 1, true)->streamDescription();
    while (auto buffer = reader->copyNextSampleBuffer()) {
        ++out.buffers;
        EXPECT_TRUE(buffer->formatDescription && buffer->formatDescription->streamDescription == expected);
        EXPECT_EQ(buffer->data.size(), static_cast<std::size_t>(buffer->numSamples) * sizeof(float));
        const auto at = out.samples.size();
        out.samples.resize(at + buffer->data.size() / sizeof(float));
        std::memcpy(out.samples.data() + at, buffer->data.data(), buffer->data.size());
    }
    out.status = reader->status();
    out.error = reader->error();
    EXPECT_FALSE(reader->copyNextSampleBuffer()) << "a buffer after the end";
    return out;
}

pa::AssetAudioProperties loaded(const fs::path& path) { return MediaAsset(path).loadAudioProperties().get(); }

// ---- Tests --------------------------------------------------------------------------------------

struct SourceCase {
    std::string name;
    std::function<void(const fs::path&)> write;
    const char* fileName;
    double seconds;
    double sourceRate;
    double level440Db; // what the mono mix holds of the 440 Hz tone
};

class MediaAssetReaderSources : public ::testing::TestWithParam<SourceCase> {};

// The file's own rate and channels come out as 16 kHz mono, as long as the file (give or take one
// encoder frame) and with the level of the mix: a tone on one of two channels is half as loud.
TEST_P(MediaAssetReaderSources, GiveSixteenKilohertzMonoOfTheFilesLength) {
    const SourceCase& c = GetParam();
    TemporaryFolder folder;
    const fs::path path = folder.path() / c.fileName;
    c.write(path);

    const auto properties = loaded(path);
    ASSERT_EQ(properties.audioTracks.size(), 1u);
    EXPECT_NEAR(properties.duration, c.seconds, 0.05);

    const ReadOut out = readTrack(path, properties.audioTracks.front());
    EXPECT_EQ(out.status, AssetReaderStatus::completed);
    EXPECT_FALSE(out.error);
    EXPECT_GT(out.buffers, 1u);
    const double encoderFrame = 1024 * readRate / c.sourceRate;
    EXPECT_NEAR(static_cast<double>(out.samples.size()), c.seconds * readRate, encoderFrame);
    EXPECT_NEAR(audio::levelDb(out.samples, readRate, 440), c.level440Db, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaAssetReaderSources,
    ::testing::Values(
        SourceCase{"aac at 44100 Hz stereo, the tone on the left",
                   [](const fs::path& path) {
                       const auto tone = audio::sine(440, 44100);
                       writeAac(path, 44100, 2, 3.0, [tone](std::int64_t f, std::uint32_t c) {
                           return c == 0 ? tone(f, 0) : 0.0f;
                       });
                   },
                   "stereo.m4a", 3.0, 44100,
                   audio::levelDb(audio::samples(audio::sine(440, 16000, 0.25f), 48000), readRate, 440)},
        SourceCase{"wav at 48000 Hz mono",
                   [](const fs::path& path) {
                       audio::writeWav(path, 48000, 1, 48000 * 5 / 2, audio::sine(440, 48000));
                   },
                   "mono.wav", 2.5, 48000,
                   audio::levelDb(audio::samples(audio::sine(440, 16000), 40000), readRate, 440)}),
    NamedCase{});

// Of two audio tracks the first is read, even where FFmpeg would rate the second better (marked the
// default, stereo at a higher rate): its tone, its length.
TEST(MediaAssetReader, ReadsTheFirstOfTwoAudioTracks) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "two.mov";
    writeMovie(path, "mov",
               {{MovieStream::Kind::pcm, 16000, 1, 1.5, audio::sine(440, 16000)},
                {MovieStream::Kind::pcm, 48000, 2, 2.5, audio::sine(1000, 48000), true}});
    const auto properties = loaded(path);
    ASSERT_EQ(properties.audioTracks.size(), 2u);

    const ReadOut out = readTrack(path, properties.audioTracks.front());
    EXPECT_EQ(out.status, AssetReaderStatus::completed);
    EXPECT_NEAR(static_cast<double>(out.samples.size()), 1.5 * readRate, 2);
    EXPECT_GT(audio::levelDb(out.samples, readRate, 440), -8);
    EXPECT_LT(audio::levelDb(out.samples, readRate, 1000), -60);
}

// Buffers come one after another in the file's order: at the file's own rate and channel count the
// samples joined again are the samples written.
TEST(MediaAssetReader, BuffersComeInStreamOrder) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "ramp.wav";
    const std::int64_t frames = 3 * 16000 + 123;
    // A slow ramp through distinct 16-bit values, so a buffer out of place shows.
    const audio::Signal ramp = [](std::int64_t f, std::uint32_t) {
        return static_cast<float>((f % 40000) - 20000) / 32768.0f;
    };
    audio::writeWav(path, 16000, 1, frames, ramp);

    const ReadOut out = readTrack(path, loaded(path).audioTracks.at(0));
    EXPECT_EQ(out.status, AssetReaderStatus::completed);
    EXPECT_GT(out.buffers, 3u);
    ASSERT_EQ(out.samples.size(), static_cast<std::size_t>(frames));
    std::int64_t misplaced = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        misplaced += std::fabs(out.samples[static_cast<std::size_t>(f)] - ramp(f, 0)) > 1e-4f;
    EXPECT_EQ(misplaced, 0);
}

// A file cut in the middle gives what it holds, then ends failed with a reason.
TEST(MediaAssetReader, AFileCutInTheMiddleEndsFailedAfterWhatItHeld) {
    TemporaryFolder folder;
    const fs::path whole = folder.path() / "whole.mov";
    writeMovie(whole, "mov", {{MovieStream::Kind::pcm, 16000, 1, 4.0, audio::sine(440, 16000)}}, true);
    const fs::path cut = folder.path() / "cut.mov";
    {
        std::ifstream in(whole, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    const auto properties = loaded(cut);
    ASSERT_EQ(properties.audioTracks.size(), 1u);
    EXPECT_NEAR(properties.duration, 4.0, 0.05);

    const ReadOut out = readTrack(cut, properties.audioTracks.front());
    EXPECT_EQ(out.status, AssetReaderStatus::failed);
    EXPECT_TRUE(out.error && !out.error->empty());
    EXPECT_GT(out.samples.size(), static_cast<std::size_t>(1.5 * readRate));
    EXPECT_LT(out.samples.size(), static_cast<std::size_t>(2.5 * readRate));
    EXPECT_GT(audio::levelDb(out.samples, readRate, 440), -8);
}

struct RefusedCase {
    std::string name;
    std::function<void(const fs::path&)> write;
    const char* fileName;
    std::size_t tracks;
    double duration;
};

class MediaAssetReaderRefusals : public ::testing::TestWithParam<RefusedCase> {};

// What the importer turns away: a file too short (it has its track: its duration says so), and
// files without an audio track, whose reader takes no output.
TEST_P(MediaAssetReaderRefusals, TellByTracksAndDuration) {
    const RefusedCase& c = GetParam();
    TemporaryFolder folder;
    const fs::path path = folder.path() / c.fileName;
    c.write(path);
    const auto properties = loaded(path);
    EXPECT_EQ(properties.audioTracks.size(), c.tracks);
    EXPECT_NEAR(properties.duration, c.duration, 0.03);
    if (c.tracks == 0) {
        auto reader = AssetReader::make(MediaAsset(path));
        ASSERT_NE(reader, nullptr);
        for (int track : {0, 1}) EXPECT_FALSE(reader->canAdd(importOutput({track})));
        EXPECT_FALSE(reader->startReading());
        EXPECT_EQ(reader->status(), AssetReaderStatus::failed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaAssetReaderRefusals,
    ::testing::Values(
        RefusedCase{"a 0.4 s file",
                    [](const fs::path& path) { writeAac(path, 16000, 1, 0.4, audio::sine(440, 16000)); },
                    "short.m4a", 1, 0.4},
        RefusedCase{"a silent video",
                    [](const fs::path& path) {
                        writeMovie(path, "mov", {{MovieStream::Kind::video, 10, 1, 2.0, audio::silence()}});
                    },
                    "silent.mov", 0, 2.0},
        RefusedCase{"a text file renamed",
                    [](const fs::path& path) {
                        std::ofstream(path) << "Minutes of the meeting\n\nNothing to hear here.\n";
                    },
                    "notes.m4a", 0, 0},
        RefusedCase{"an empty file", [](const fs::path& path) { std::ofstream{path}; }, "empty.m4a", 0, 0}),
    NamedCase{});

// A file that is not there, or not a regular file, loads as nothing and has no reader.
TEST(MediaAssetReader, AMissingFileOrAFolderHasNoReader) {
    TemporaryFolder folder;
    for (const fs::path& path : {folder.path() / "gone.m4a", folder.path()}) {
        SCOPED_TRACE(path.string());
        const auto properties = loaded(path);
        EXPECT_TRUE(properties.audioTracks.empty());
        EXPECT_EQ(properties.duration, 0);
        std::string why;
        EXPECT_EQ(AssetReader::make(MediaAsset(path), &why), nullptr);
        EXPECT_FALSE(why.empty());
    }
}

// Only the settings it makes are taken, one track at a time, before reading starts.
TEST(MediaAssetReader, TakesOneOutputOfTheSettingsItMakes) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "mono.wav";
    audio::writeWav(path, 16000, 1, 16000, audio::sine(440, 16000));
    auto reader = AssetReader::make(MediaAsset(path));
    ASSERT_NE(reader, nullptr);
    const auto changed = [](std::function<void(pa::LinearPCMOutputSettings&)> change) {
        AssetReaderAudioMixOutput output = importOutput({0});
        change(output.outputSettings);
        return output;
    };
    EXPECT_FALSE(reader->canAdd(changed([](auto& s) { s.bitDepth = 16; })));
    EXPECT_FALSE(reader->canAdd(changed([](auto& s) { s.channels = 2; })));
    EXPECT_FALSE(reader->canAdd(changed([](auto& s) { s.isNonInterleaved = true; })));
    EXPECT_FALSE(reader->canAdd(changed([](auto& s) { s.sampleRate = 16000.5; })));
    EXPECT_FALSE(reader->canAdd({{}, pa::LinearPCMOutputSettings{}}));
    EXPECT_FALSE(reader->canAdd({{{0}, {0}}, pa::LinearPCMOutputSettings{}}));
    EXPECT_TRUE(reader->add(importOutput({0})));
    EXPECT_FALSE(reader->canAdd(importOutput({0})));
    EXPECT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReaderStatus::reading);
}

// Cancelling stops the buffers for good.
TEST(MediaAssetReader, CancellingEndsTheBuffers) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "long.wav";
    audio::writeWav(path, 16000, 1, 5 * 16000, audio::sine(440, 16000));
    auto reader = AssetReader::make(MediaAsset(path));
    ASSERT_TRUE(reader && reader->add(importOutput({0})) && reader->startReading());
    ASSERT_TRUE(reader->copyNextSampleBuffer());
    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReaderStatus::cancelled);
    EXPECT_FALSE(reader->copyNextSampleBuffer());
    EXPECT_FALSE(reader->error());
}

} // namespace media_reader_test
} // namespace quorvel::test
