// Tone speech through the clip settings: written as the history's AAC clips are, read back as the
// importer reads files, the tone set still hears every character; and the clips keep their bit rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "history/VoiceClips.hpp"
#include "platform/audio/AssetReader.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneRecogniserFixture.hpp"

namespace quorvel::test {
namespace aac_tones_test {

namespace fs = std::filesystem;
namespace pa = platform::audio;

void writeClipFile(const fs::path& path, const std::vector<float>& samples) {
    auto file = pa::AudioFile::openForWriting(path, VoiceClips::encoderSettings());
    auto buffer = pa::PCMBuffer::make(file->processingFormat(), static_cast<std::uint32_t>(samples.size()));
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    file->write(*buffer);
    file->close();
}

// The file's first audio track as 16 kHz mono, as the importer reads it.
std::vector<float> readAsImported(const fs::path& path) {
    const auto loaded = pa::MediaAsset(path).loadAudioProperties().get();
    EXPECT_EQ(loaded.audioTracks.size(), 1u);
    if (loaded.audioTracks.empty()) return {};
    auto reader = pa::AssetReader::make(pa::MediaAsset(path));
    EXPECT_TRUE(reader && reader->add({{loaded.audioTracks.front()}, pa::LinearPCMOutputSettings{}}) &&
                reader->startReading());
    std::vector<float> samples;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const auto at = samples.size();
        samples.resize(at + buffer->data.size() / sizeof(float));
        std::memcpy(samples.data() + at, buffer->data.data(), buffer->data.size());
    }
    EXPECT_EQ(reader->status(), pa::AssetReaderStatus::completed);
    return samples;
}

class AacTones : public ToneRecogniserTest {
  protected:
    std::string transcribe(const std::vector<float>& samples) {
        murmelix::TdtDecoderState state(recogniser().decoderLayerCount());
        return recogniser().transcribe(std::span<const float>(samples), state).text;
    }
};

// Every tone survives the clip: the low letters, the high ones ("w" to "z") and the punctuation.
TEST_F(AacTones, TextsComeBackExactlyThroughAClip) {
    for (const std::string text : {"the quick brown fox jumps over the lazy dog.",
                                   "sphinx of black quartz, judge my vow? yes, now."}) {
        SCOPED_TRACE(text);
        const fs::path path = store_.path() / "clip.m4a";
        writeClipFile(path, platform::sim::ToneSpeaker().speak(text).samples);
        EXPECT_EQ(transcribe(readAsImported(path)), text);
    }
}

// A minute of the tone set's tones, sounding one after another, makes a file of 16 kbit/s, give or
// take a tenth.
TEST_F(AacTones, AMinuteOfTonesIsSixteenKilobitsASecond) {
    const auto& tones = platform::sim::tones::alphabet();
    const std::int64_t length = platform::sim::ToneSpeaker::toneSamples;
    const std::int64_t ramp = platform::sim::ToneSpeaker::rampSamples;
    std::vector<float> samples(60 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto f = static_cast<std::int64_t>(i);
        const double hertz = tones[static_cast<std::size_t>(f / length * 7) % tones.size()].frequency;
        const std::int64_t into = f % length;
        const double envelope =
            std::min({1.0, static_cast<double>(into) / ramp, static_cast<double>(length - into) / ramp});
        samples[i] =
            static_cast<float>(platform::sim::ToneSpeaker::amplitude * envelope *
                               std::sin(2 * std::numbers::pi * hertz * static_cast<double>(f) / 16000));
    }
    const fs::path path = store_.path() / "minute.m4a";
    writeClipFile(path, samples);
    const double bitsPerSecond = static_cast<double>(fs::file_size(path)) * 8 / 60;
    EXPECT_NEAR(bitsPerSecond, 16000, 1600);
}

} // namespace aac_tones_test
} // namespace quorvel::test
