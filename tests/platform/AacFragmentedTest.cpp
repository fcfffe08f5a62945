/*
 * Writes AAC files in one-second fragments, then checks how AudioFile reads, judges and repairs
 * them whole, still open, or cut short. The tests on torn files follow one path: fragWriteSegment
 * encodes a signal, fragBytesOf and fragTopLevelBoxes find where its boxes end, fragWriteBytes
 * saves a shortened copy, and AudioFile works on that copy. The default signal depends on nothing
 * but the frame number, so decoded sound can be compared with a recomputed one. FFmpeg serves as a
 * second, independent reader of repaired files. The last test takes its segment from a recorder
 * process that is killed instead of from a cut copy.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/AudioFixture.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::audio::AudioFileSettings;
using platform::audio::PCMBuffer;
namespace pa = platform::audio;

// Literals such as 6 * 16000 below spell out the same rate as integers, so a change here has to be
// made there too.
constexpr double fragRate = 16000;
// Samples in one AAC packet. Encoded sound comes in whole packets, so length checks allow one or
// two of these as slack.
constexpr std::int64_t fragEncoderFrame = 1024;

// The call segments' settings: the clip encoder's, in fragments of one second.
AudioFileSettings fragSegmentSettings() {
    // The last value is the bit rate, which merely happens to be the same number as the sample
    // rate.
    AudioFileSettings settings{pa::audioFormatMPEG4AAC, fragRate, 1, 16000};
    // This field alone makes the file fragmented: the tests that leave it unset get an ordinary
    // file, which repair declines.
    settings.fragmentSeconds = 1.0;
    return settings;
}

// Something like speech: a tone that changes pitch and level every 150 ms, with short pauses.
float fragSpeechLike(std::int64_t frame) {
    // 2400 frames at 16 kHz are 150 ms, so frame 5000 lies in syllable 2.
    const std::int64_t syllable = frame / 2400;
    // Syllables 6, 13, 20 and so on are silent: a pause of 150 ms in every 1.05 s.
    if (syllable % 7 == 6) return 0.0f;
    // Since 5 and 11 share no factor, the product modulo 11 visits all eleven pitches from 300 to
    // 2000 Hz in jumps: syllables 0, 1, 2, 3 give 300, 1150, 2000 and 980 Hz.
    const double frequency = 300 + 170.0 * static_cast<double>((syllable * 5) % 11);
    const double level = 0.15 + 0.05 * static_cast<double>(syllable % 4);
    // The phase comes from the absolute frame number, not from a running state, so the result is
    // the same however the audio is split into deliveries.
    return static_cast<float>(level * std::sin(2 * M_PI * frequency * static_cast<double>(frame) / fragRate));
}

// Writes `frames` of speech-like audio (or of `signal`) in deliveries of 480 frames, as a capture
// hands them over; `whileOpen` runs once with the file still open after `openAfter` frames.
void fragWriteSegment(const fs::path& path, std::int64_t frames, const AudioFileSettings& settings,
                      std::int64_t openAfter = -1, const std::function<void()>& whileOpen = {},
                      const std::vector<float>& signal = {}) {
    auto file = AudioFile::openForWriting(path, settings);
    auto piece = PCMBuffer::make(file->processingFormat(), 480);
    for (std::int64_t done = 0; done < frames;) {
        // The last delivery may be short: 1000 frames go out as 480, 480 and 40.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(480, frames - done));
        // A given signal is repeated by the modulo, so one second of samples can fill a file of
        // any length.
        for (std::uint32_t i = 0; i < n; ++i)
            piece->floatChannelData()[0][i] =
                signal.empty() ? fragSpeechLike(done + i)
                               : signal[static_cast<std::size_t>(done + i) % signal.size()];
        // After a short last delivery the rest of the buffer still holds samples of the previous
        // one; the frame length keeps them out of the file.
        piece->setFrameLength(n);
        file->write(*piece);
        done += n;
        // True for the one delivery that crosses openAfter. With 59200 the count goes from 59040
        // to 59520, so the callback sees a file that was given 59520 frames. The default of -1 is
        // never crossed.
        if (whileOpen && done >= openAfter && done - n < openAfter) whileOpen();
    }
    file->close();
}

// Decodes the file until a read delivers no frames. The total is compared with length(), so each
// use, on torn files too, also checks that the announced and the decoded length agree.
std::vector<float> fragReadAll(const fs::path& path) {
    auto file = AudioFile::openForReading(path);
    std::vector<float> samples;
    auto buffer = PCMBuffer::make(file->processingFormat(), 4096);
    for (file->read(*buffer); buffer->frameLength() > 0; file->read(*buffer))
        samples.insert(samples.end(), buffer->floatChannelData()[0],
                       buffer->floatChannelData()[0] + buffer->frameLength());
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), file->length()) << path;
    return samples;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> fragBytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `count` must not exceed the size of `bytes`. Truncating matters because tests reuse one path for
// many cuts, and a shorter cut must not keep the tail of a longer one.
void fragWriteBytes(const fs::path& path, const std::vector<char>& bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(count));
}

// The file's top-level boxes as (type, offset) and where each fragment (moof + mdat) ends.
struct FragTopLevelBoxes {
    std::vector<std::string> types;
    // Offsets one past each mdat, so a file cut exactly there ends with a whole fragment.
    std::vector<std::size_t> fragmentEnds;
    // One past the end of moov, where the header stops and audio begins; it stays 0 if no complete
    // moov is found.
    std::size_t movieEnd = 0;
};
// Steps from box to box by their sizes without looking inside them. A box starts with a 32-bit
// size, which counts its own header, followed by a four-character type.
FragTopLevelBoxes fragTopLevelBoxes(const std::vector<char>& bytes) {
    FragTopLevelBoxes boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::size_t size = 0;
        // The size is big-endian: bytes 0, 0, 1, 44 give 300. Without the unsigned cast a byte
        // above 127 would be sign-extended and spoil the higher bits.
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        const std::string type(bytes.data() + at + 4, 4);
        // A size below 8 could not move the walk past the header, and size 0 would loop forever. A
        // box that runs past the end is incomplete and is not listed.
        if (size < 8 || at + size > bytes.size()) break;
        boxes.types.push_back(type);
        at += size;
        if (type == "moov") boxes.movieEnd = at;
        if (type == "mdat") boxes.fragmentEnds.push_back(at);
    }
    return boxes;
}

// What a reader of our own knows nothing about: FFmpeg opening the file and decoding every packet.
std::optional<std::int64_t> fragPlainReaderFrames(const fs::path& path) {
    // Gives the number of decoded frames, or nothing if the file does not open, has no decodable
    // audio stream, or any step on the way fails.
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so returning here leaves nothing to
    // release.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<std::int64_t> frames;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)
                           : -1;
    // The chain stops at the first step that fails. `codec` may then still be null, which
    // avcodec_free_context accepts, so all outcomes share the cleanup below.
    if (stream >= 0 && decoder && (codec = avcodec_alloc_context3(decoder)) &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        std::int64_t counted = 0;
        bool failed = false;
        int read = 0;
        // A packet can yield no frame or several, so the decoder is emptied after each one before
        // the next is sent.
        while ((read = av_read_frame(format, packet)) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(codec, packet) < 0) failed = true;
            av_packet_unref(packet);
            while (avcodec_receive_frame(codec, frame) == 0) counted += frame->nb_samples;
        }
        // The loop ends on any negative result, and only the end-of-file code means that the whole
        // file was read.
        if (read != AVERROR_EOF) failed = true;
        if (!failed) frames = counted;
    }
    // Packet, frame, codec and format are released on success and failure alike; the result was
    // already copied into `frames`.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}

TEST(FragmentedSegments, AClosedSegmentReadsBackTheFramesWrittenInOneFragmentPerSecond) {
    TemporaryFolder folder;
    const auto path = folder.path() / "seg-0001.m4a";
    // 164321 frames are about 10.27 s and no multiple of 480, 1024 or 16000, so the last delivery,
    // encoder frame and fragment are all partly filled.
    const std::int64_t frames = 10 * 16000 + 4321;
    fragWriteSegment(path, frames, fragSegmentSettings());
    auto file = AudioFile::openForReading(path);
    EXPECT_NEAR(static_cast<double>(file->length()), static_cast<double>(frames), fragEncoderFrame);
    EXPECT_EQ(file->fileFormat().sampleRate(), fragRate);
    EXPECT_EQ(file->fileFormat().channelCount(), 1u);
    const auto samples = fragReadAll(path);
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames), fragEncoderFrame);

    const auto boxes = fragTopLevelBoxes(fragBytesOf(path));
    ASSERT_GE(boxes.types.size(), 2u);
    // The header comes before all audio, which is what lets a file cut later on still be opened.
    EXPECT_EQ(boxes.types[0], "ftyp");
    EXPECT_EQ(boxes.types[1], "moov");
    // One fragment for every second, the last one holding the rest.
    EXPECT_GE(boxes.fragmentEnds.size(), 10u);
    // 10.27 s should give eleven fragments. One more or less is accepted because a fragment ends
    // on a packet of 1024 frames, and a second is 15.625 of those.
    EXPECT_LE(boxes.fragmentEnds.size(), 12u);
    // The sound is where it was written.
    double difference = 0;
    // The error in the first second must stay below a tenth of the signal's energy. This also
    // catches a shift in time: a period at 2000 Hz is 8 samples, so being 4 samples off would
    // invert that tone.
    double energy = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(samples.size(), 16000); ++i) {
        difference += std::pow(samples[i] - fragSpeechLike(static_cast<std::int64_t>(i)), 2);
        energy += std::pow(fragSpeechLike(static_cast<std::int64_t>(i)), 2);
    }
    EXPECT_LT(difference, 0.1 * energy);
}

// A closed segment's writer counts exactly the frames it was given, and reading no further than
// that count gives exactly those frames: the padding of the last encoder frame, which a fragmented
// file does not state, is left out. A count past what the file holds is no error.
TEST(FragmentedSegments, AClosedSegmentReadsExactlyTheFramesItsWriterCounted) {
    TemporaryFolder folder;
    const auto path = folder.path() / "seg-0001.m4a";
    // The lengths are five full seconds, one delivery past two seconds, less than one encoder
    // frame, exactly three encoder frames, and a little over two minutes.
    for (const std::int64_t frames : {std::int64_t{80000}, std::int64_t{2 * 16000 + 480}, std::int64_t{1000},
                                      std::int64_t{3 * 1024}, std::int64_t{120 * 16000 + 4321}}) {
        SCOPED_TRACE(frames);
        std::int64_t counted = -1;
        {
            // The writing loop is spelled out here because the count has to be taken from the
            // writer itself, which fragWriteSegment does not hand out.
            auto writer = AudioFile::openForWriting(path, fragSegmentSettings());
            auto piece = PCMBuffer::make(writer->processingFormat(), 480);
            for (std::int64_t done = 0; done < frames;) {
                const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(480, frames - done));
                for (std::uint32_t i = 0; i < n; ++i)
                    piece->floatChannelData()[0][i] = fragSpeechLike(done + i);
                piece->setFrameLength(n);
                writer->write(*piece);
                done += n;
            }
            counted = writer->framePosition();
            writer->close();
        }
        EXPECT_EQ(counted, frames);
        const auto whole = fragReadAll(path);
        // Fatal, because the comparison further down reads `whole` for as long as `read` lasts.
        ASSERT_GE(static_cast<std::int64_t>(whole.size()), frames);

        auto bounded = AudioFile::openForReading(path, counted);
        EXPECT_EQ(bounded->length(), frames);
        std::vector<float> read;
        auto buffer = PCMBuffer::make(bounded->processingFormat(), 4096);
        for (bounded->read(*buffer); buffer->frameLength() > 0; bounded->read(*buffer))
            read.insert(read.end(), buffer->floatChannelData()[0],
                        buffer->floatChannelData()[0] + buffer->frameLength());
        EXPECT_EQ(static_cast<std::int64_t>(read.size()), frames);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), whole.begin()));
        // 5000 frames are more than the padding can add, so this limit lies past the end and the
        // length falls back to what the file holds.
        EXPECT_EQ(AudioFile::openForReading(path, frames + 5000)->length(),
                  static_cast<std::int64_t>(whole.size()));
    }
}

// What a kill leaves: the file as it is on disk while the writer is still open.
TEST(FragmentedSegments, WhatIsOnDiskWhileWritingAlreadyReads) {
    TemporaryFolder folder;
    const auto path = folder.path() / "open.m4a";
    const auto copy = folder.path() / "copy.m4a";
    // The copy is made between two writes, after about 3.7 s of audio and before close, so it
    // holds just what the writer had put on disk by then.
    fragWriteSegment(path, 6 * 16000, fragSegmentSettings(), 37 * 1600,
                     [&] { fragWriteBytes(copy, fragBytesOf(path), fs::file_size(path)); });
    const auto length = AudioFile::openForReading(copy)->length();
    // Up to one second may still wait in the unfinished fragment and one packet in the encoder:
    // 3.7 s may shrink to 2.7 s less 1024 frames, about 42,176.
    EXPECT_GE(length, static_cast<std::int64_t>((3.7 - 1.0) * fragRate) - fragEncoderFrame);
    EXPECT_LE(length, static_cast<std::int64_t>(3.7 * fragRate));
}

// A file torn at any byte after its header reads, without error, a prefix of what the whole file
// reads, ending no more than about a second before the cut.
TEST(FragmentedSegments, AFileTornAtAnyByteReadsToWithinASecondOfTheCut) {
    TemporaryFolder folder;
    const auto whole = folder.path() / "whole.m4a";
    const auto torn = folder.path() / "torn.m4a";
    const std::int64_t frames = 8 * 16000;
    fragWriteSegment(whole, frames, fragSegmentSettings());
    const auto bytes = fragBytesOf(whole);
    const auto all = fragReadAll(whole);
    const auto boxes = fragTopLevelBoxes(bytes);
    ASSERT_GT(boxes.movieEnd, 0u);
    const double audioBytes = static_cast<double>(bytes.size() - boxes.movieEnd);

    std::vector<std::size_t> cuts;
    // At about 2,000 bytes a second this stride makes roughly two cuts in each second of audio, at
    // varying places within the fragments.
    for (std::size_t cut = boxes.movieEnd; cut < bytes.size(); cut += 997) cuts.push_back(cut);
    // The edges around each fragment's end: its last byte missing, exactly whole, one byte of the
    // next box, that box's full 8-byte header, and one byte more. Cuts past the end of the file
    // are dropped.
    for (std::size_t end : boxes.fragmentEnds)
        for (std::size_t cut : {end - 1, end, end + 1, end + 8, end + 9})
            if (cut <= bytes.size()) cuts.push_back(cut);
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        fragWriteBytes(torn, bytes, cut);
        std::vector<float> read;
        ASSERT_NO_THROW(read = fragReadAll(torn));
        ASSERT_LE(read.size(), all.size());
        // The samples must be identical, not just similar, since the packets that remain are the
        // same bytes.
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin()));
        // Turns the byte position into time as if the bytes were spread evenly over the 8 s. A cut
        // halfway stands for 4.0 s and must read between 2.7 and 4.5 s: one second for the lost
        // fragment, the rest for uneven packet sizes.
        const double cutSeconds = static_cast<double>(cut - boxes.movieEnd) / audioBytes * 8.0;
        const double readSeconds = static_cast<double>(read.size()) / fragRate;
        EXPECT_GE(readSeconds, cutSeconds - 1.3);
        EXPECT_LE(readSeconds, cutSeconds + 0.5);
    }
}

TEST(FragmentedSegments, ACutInsideTheHeaderHoldsNoAudioAndIsNotRepaired) {
    TemporaryFolder folder;
    const auto whole = folder.path() / "whole.m4a";
    const auto torn = folder.path() / "torn.m4a";
    fragWriteSegment(whole, 3 * 16000, fragSegmentSettings());
    const auto bytes = fragBytesOf(whole);
    const auto movieEnd = fragTopLevelBoxes(bytes).movieEnd;
    // The cuts range from an empty file, through 7 bytes, less than one box header, to a moov that
    // lacks its last byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{20}, movieEnd / 2, movieEnd - 1}) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        fragWriteBytes(torn, bytes, cut);
        // Either an empty file or a DomainError is accepted; an exception of another type fails
        // the test.
        try {
            EXPECT_EQ(AudioFile::openForReading(torn)->length(), 0);
        } catch (const platform::foundation::DomainError&) {
            // Not opening at all is as good.
        }
        EXPECT_EQ(AudioFile::repair(torn), std::nullopt);
        EXPECT_EQ(fs::file_size(torn), cut);
    }
}

TEST(FragmentedSegments, RepairCutsATornFileAfterItsLastCompleteFragmentForAnyReader) {
    TemporaryFolder folder;
    const auto whole = folder.path() / "whole.m4a";
    const auto torn = folder.path() / "torn.m4a";
    fragWriteSegment(whole, 8 * 16000, fragSegmentSettings());
    const auto bytes = fragBytesOf(whole);
    const auto boxes = fragTopLevelBoxes(bytes);
    ASSERT_GE(boxes.fragmentEnds.size(), 6u);
    // In the middle of the sixth fragment's samples.
    const std::size_t cut = boxes.fragmentEnds[5] - 300;
    fragWriteBytes(torn, bytes, cut);
    // Read before the repair, to show that reader and repair agree on which fragment is the last
    // complete one.
    const auto before = fragReadAll(torn);

    const auto kept = AudioFile::repair(torn);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(fs::file_size(torn), boxes.fragmentEnds[4]);
    EXPECT_EQ(fragReadAll(torn), before);
    const auto plain = fragPlainReaderFrames(torn);
    ASSERT_TRUE(plain);
    // fragPlainReaderFrames counts raw decoder output without trimming, hence the slack of two
    // encoder frames.
    EXPECT_NEAR(static_cast<double>(*plain), static_cast<double>(*kept), 2 * fragEncoderFrame);
    // Repairing again changes nothing.
    EXPECT_EQ(AudioFile::repair(torn), kept);
    EXPECT_EQ(fs::file_size(torn), boxes.fragmentEnds[4]);
}

TEST(FragmentedSegments, RepairLeavesWholeFilesAndOtherFilesAlone) {
    TemporaryFolder folder;
    const auto fragmented = folder.path() / "fragmented.m4a";
    const auto unfragmented = folder.path() / "whole.m4a";
    const auto wav = folder.path() / "sound.wav";
    fragWriteSegment(fragmented, 3 * 16000, fragSegmentSettings());
    fragWriteSegment(unfragmented, 3 * 16000, {pa::audioFormatMPEG4AAC, fragRate, 1, 16000});
    audio::writeWav(wav, fragRate, 1, 16000, audio::sine(440, fragRate));
    const auto sizeOf = [](const fs::path& p) { return fs::file_size(p); };
    const auto fragmentedSize = sizeOf(fragmented);
    const auto wholeSize = sizeOf(unfragmented);
    const auto wavSize = sizeOf(wav);

    // For a whole fragmented file the repair returns its length, while nullopt stands for a file
    // it does not handle. Callers can tell the two apart.
    EXPECT_EQ(AudioFile::repair(fragmented), AudioFile::openForReading(fragmented)->length());
    EXPECT_EQ(sizeOf(fragmented), fragmentedSize);
    EXPECT_EQ(AudioFile::repair(unfragmented), std::nullopt);
    EXPECT_EQ(sizeOf(unfragmented), wholeSize);
    EXPECT_EQ(AudioFile::repair(wav), std::nullopt);
    EXPECT_EQ(sizeOf(wav), wavSize);
    EXPECT_EQ(AudioFile::repair(folder.path() / "missing.m4a"), std::nullopt);
    EXPECT_EQ(AudioFile::repair(folder.path()), std::nullopt);
    // A link is not followed into the file it names.
    const auto link = folder.path() / "link.m4a";
    // The link names a file that the repair accepted above under its own path, so the refusal can
    // come only from the link.
    fs::create_symlink(fragmented, link);
    EXPECT_EQ(AudioFile::repair(link), std::nullopt);
}

// Torn is a file cut inside a fragment after its header: what reading and the repair leave out.
TEST(FragmentedSegments, OnlyAFileCutInsideAFragmentIsTorn) {
    TemporaryFolder folder;
    const auto whole = folder.path() / "whole.m4a";
    const auto unfragmented = folder.path() / "unfragmented.m4a";
    const auto wav = folder.path() / "sound.wav";
    fragWriteSegment(whole, 4 * 16000, fragSegmentSettings());
    fragWriteSegment(unfragmented, 3 * 16000, {pa::audioFormatMPEG4AAC, fragRate, 1, 16000});
    audio::writeWav(wav, fragRate, 1, 16000, audio::sine(440, fragRate));
    const auto bytes = fragBytesOf(whole);
    const auto boxes = fragTopLevelBoxes(bytes);
    ASSERT_GE(boxes.fragmentEnds.size(), 3u);
    // The byte count is part of the name, so several cuts can exist side by side in the table
    // below.
    const auto cut = [&](std::size_t count) {
        const auto path = folder.path() / ("cut-" + std::to_string(count) + ".m4a");
        fragWriteBytes(path, bytes, count);
        return path;
    };
    const auto inside = cut(boxes.fragmentEnds[2] - 300);
    // A cut exactly at a fragment's end is not torn, as nothing is left over. Nine bytes further,
    // a box header and one byte of its content remain, which is torn. A cut inside moov is not,
    // because no fragment has begun.
    const struct {
        fs::path path;
        bool torn;
    } cases[] = {
        {whole, false},
        {cut(boxes.fragmentEnds[1]), false},
        {inside, true},
        {cut(boxes.fragmentEnds[1] + 9), true},
        {cut(boxes.movieEnd - 1), false},
        {unfragmented, false},
        {wav, false},
        {folder.path() / "missing.m4a", false},
        {folder.path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioFile::isTorn(c.path), c.torn) << c.path;
    ASSERT_TRUE(AudioFile::repair(inside));
    EXPECT_FALSE(AudioFile::isTorn(inside));
}

// 16 kbit/s is 2,000 bytes a second; the fragments' own boxes (about 170 bytes a second) must not
// take it past 10% more. Steady sound, which the encoder holds to its rate.
TEST(FragmentedSegments, ASegmentOfTwoMinutesHoldsSixteenKilobitsASecond) {
    TemporaryFolder folder;
    const auto path = folder.path() / "seg-0001.m4a";
    // One second holds 440 whole periods of the tone, so repeating it joins without a jump. The -1
    // and the empty function leave the callback unused.
    fragWriteSegment(path, 120 * 16000, fragSegmentSettings(), -1, {},
                     audio::samples(audio::sine(440, fragRate), 16000));
    const double bytes = static_cast<double>(fs::file_size(path));
    // The bounds are 216,000 and 264,000 bytes around the nominal 240,000. The lower one would
    // reveal missing audio.
    EXPECT_GE(bytes, 0.9 * 120 * 2000);
    EXPECT_LE(bytes, 1.1 * 120 * 2000);
}

TEST(FragmentedSegments, FragmentLengthsItCannotWriteAreRefused) {
    TemporaryFolder folder;
    // NaN is its own case because it fails every ordered comparison, so a plain test for zero or
    // less would let it pass. The last value would be 1.6e13 frames.
    for (double seconds : {0.0, -1.0, std::nan(""), 1e9}) {
        SCOPED_TRACE(seconds);
        auto settings = fragSegmentSettings();
        settings.fragmentSeconds = seconds;
        EXPECT_THROW(AudioFile::openForWriting(folder.path() / "refused.m4a", settings),
                     platform::foundation::DomainError);
    }
    // One second is a valid length for AAC, so here it is the PCM format that causes the refusal.
    AudioFileSettings wav{pa::audioFormatLinearPCM, fragRate, 1, std::nullopt};
    wav.fragmentSeconds = 1.0;
    EXPECT_THROW(AudioFile::openForWriting(folder.path() / "refused.wav", wav),
                 platform::foundation::DomainError);
    // A refused call must leave no empty file behind.
    EXPECT_FALSE(fs::exists(folder.path() / "refused.m4a"));
    EXPECT_FALSE(fs::exists(folder.path() / "refused.wav"));
}

struct FragToolRun {
    std::string output; // standard output and error
    // Stays -1 if the child could not be started.
    int status = -1;    // as waitpid gives it
};

FragToolRun fragRunTool(const std::string& program, const std::vector<std::string>& arguments) {
    ChildPipes pipes;
    pipes.quietInput = true;
    // With errors in the same pipe one loop can read everything; with two pipes the child could
    // block on the one not being read.
    pipes.errors = ChildPipes::Errors::withOutput;
    const Child child = spawnChild(program, arguments, pipes);
    FragToolRun run;
    if (child.pid < 0) return run;
    char chunk[4096];
    // The output is read to its end before waiting for the child. The other way round, a child
    // that fills the pipe would never exit.
    for (ssize_t n; (n = ::read(child.out, chunk, sizeof chunk)) > 0;)
        run.output.append(chunk, static_cast<std::size_t>(n));
    ::close(child.out);
    ::waitpid(child.pid, &run.status, 0);
    return run;
}

// A call recorder killed in the middle of its first segment (nothing closed or flushed): the
// segment holds the call up to about a second before the kill, is heard back exactly, and after
// the repair opens in any reader with the same audio.
TEST(FragmentedSegments, ARecorderKilledMidSegmentLeavesTheCallUpToTheLastSecond) {
    TemporaryFolder folder;
    const std::string near = "the quick brown fox jumps over the lazy dog, then naps in the sun. is it? yes, "
                             "hello world. the quick brown fox jumps over the lazy dog.";
    const auto run =
        fragRunTool(QUORVEL_CALLCAP, {"--mic-tones", near, "--system-tones", "is it? yes.", "--system-at",
                                      "29", "--seconds", "60", "--kill-at", "37.4", folder.path().string()});
    // The run is set for 60 s and the kill for 37.4 s, so a normal exit would mean that the kill
    // did not happen.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGKILL);

    std::vector<fs::path> calls;
    // The recorder chooses the name of the call's folder, so it is found by listing and must be
    // the sole entry.
    for (const auto& entry : fs::directory_iterator(folder.path())) calls.push_back(entry.path());
    ASSERT_EQ(calls.size(), 1u);
    const fs::path segment = calls[0] / "seg-0001.m4a";
    EXPECT_FALSE(fs::exists(calls[0] / "seg-0002.m4a"));
    {
        // The bounds are 566,400 and 598,400 frames: at most two seconds lost, and nothing beyond
        // the kill. The block closes the reader before the tool and the repair use the file.
        const auto file = AudioFile::openForReading(segment);
        EXPECT_GE(file->length(), static_cast<std::int64_t>(35.4 * fragRate));
        EXPECT_LE(file->length(), static_cast<std::int64_t>(37.4 * fragRate));
    }
    // The text is compared word for word, so both voices must have finished before the stretch
    // that the kill may cost.
    const auto heard = fragRunTool(MURMELIX_TRANSCRIBE, {"--tones", segment.string()});
    EXPECT_EQ(heard.output, near + " is it? yes.\n");

    const auto kept = AudioFile::repair(segment);
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, static_cast<std::int64_t>(35.4 * fragRate));
    const auto plain = fragPlainReaderFrames(segment);
    ASSERT_TRUE(plain);
    EXPECT_GE(*plain, static_cast<std::int64_t>(35.4 * fragRate));
}

} // namespace
} // namespace quorvel::test
