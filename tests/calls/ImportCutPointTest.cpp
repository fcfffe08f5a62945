// Long tone speech through the importer and through the call recorder's live transcription: the
// text never depends on where the chunker cuts. Speech without a pause is cut hard every 45 s,
// wherever the quietest frame falls, inside a word or not; moving the speech by 0 to 40 frames
// behind a lead word moves every hard cut over the letters around it, and the text stays what the
// recogniser hears in the whole file. Pauses keep their paragraph breaks.

#include <unistd.h>

#include <any>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "calls/AudioImportPolicy.hpp"
#include "calls/ChunkTranscriber.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "support/AudioFixture.hpp"
#include "tests/calls/CallRecorderFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunkerFrame = AudioImportPolicy::frameSamples;

// The phrase said again and again, words 250 ms apart, until it lasts `seconds`.
std::string repeated(const std::string& phrase, double seconds) {
    std::string text = phrase;
    while (static_cast<double>(platform::sim::ToneSpeaker().speak(text).samples.size()) / 16000 < seconds)
        text += " " + phrase;
    return text;
}

std::vector<float> spoken(const std::string& text) {
    return platform::sim::ToneSpeaker().speak(text).samples;
}

void addSilence(std::vector<float>& samples, double seconds) {
    samples.insert(samples.end(), static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0f);
}

class ImportCutPointTest : public CallRecorderFixture {
  protected:
    void SetUp() override {
        CallRecorderFixture::SetUp();
        murmelix::DownloadUtils::setEnforceOffline(true);
        registration.emplace();
        store = fs::temp_directory_path() / ("import-cut-point-" + std::to_string(::getpid()));
        fs::remove_all(store);
        fs::create_directories(store);
        recorder().transcribeChunk = dictationChunkTranscriber();
        AudioImporter::shared().transcribeChunk = dictationChunkTranscriber();
        finished = platform::foundation::NotificationCenter::defaultCenter().addObserver(
            quorvelAudioImportFinished, nullptr, nullptr,
            [this](const auto& n) { outcome = std::any_cast<AudioImporter::Outcome>(n.object); });
    }
    void TearDown() override {
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(finished);
        recogniser.reset();
        registration.reset();
        fs::remove_all(store);
        CallRecorderFixture::TearDown();
    }

    // What the recogniser hears in the whole of the samples, in one call.
    std::string wholeFile(std::span<const float> samples) {
        if (!recogniser) {
            recogniser = std::make_unique<murmelix::AsrManager>(
                ParakeetEngine::recognizerConfig(),
                murmelix::AsrModels::load(platform::sim::installToneModels(store / "models"), nullptr,
                                          murmelix::AsrModelVersion::v3,
                                          murmelix::ParakeetEncoderPrecision::int8));
        }
        murmelix::TdtDecoderState state(recogniser->decoderLayerCount());
        return recogniser->transcribe(samples, state).text;
    }

    // The text of the entry the importer stores for the samples, written as a float WAV file.
    std::string imported(const std::vector<float>& samples) {
        const fs::path file = store / "speech.wav";
        audio::writeWav(
            file, 16000, 1, static_cast<std::int64_t>(samples.size()),
            [&](std::int64_t frame, std::uint32_t) { return samples[static_cast<std::size_t>(frame)]; },
            platform::audio::CommonFormat::pcmFormatFloat32);
        // The history keeps one entry of a text: each run starts from none.
        VoiceHistory::shared().clear();
        outcome.reset();
        EXPECT_TRUE(AudioImporter::shared().start(file));
        for (int i = 0; i < 2000 && !outcome; ++i) run(0.5);
        EXPECT_TRUE(outcome);
        if (entries().size() != 1) return "(no entry)";
        return entries().back().text;
    }

    // The text of the call entry the recorder stores when the microphone says the samples.
    std::string recorded(const std::vector<float>& samples) {
        auto said = std::make_shared<std::vector<float>>(samples);
        auto at = std::make_shared<std::size_t>(0);
        platform::sim::AudioFeed feed;
        feed.kind = platform::sim::AudioFeed::Kind::generator;
        feed.generatorRate = 16000;
        feed.generator = [said, at](std::span<float> out) {
            const std::size_t n = std::min(out.size(), said->size() - std::min(*at, said->size()));
            std::copy_n(said->begin() + static_cast<std::ptrdiff_t>(*at), n, out.begin());
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
            *at += n;
            return out.size();
        };
        hardware().setFeed(platform::sim::builtInMicrophoneUID, std::move(feed));
        VoiceHistory::shared().clear();
        recorder().start();
        run(0);
        run(static_cast<double>(samples.size()) / 16000 + 1);
        stopCall();
        run(5);
        if (entries().size() != 1) return "(no entry)";
        return entries().back().text;
    }

    fs::path store;
    std::optional<platform::sim::ToneModelRegistration> registration;
    std::unique_ptr<murmelix::AsrManager> recogniser;
    platform::foundation::ObserverToken finished{};
    std::optional<AudioImporter::Outcome> outcome;
};

struct PauseFree {
    const char* name;
    std::string phrase;
};

const PauseFree pauseFree[] = {
    {"a pangram", "the quick brown fox jumps over the lazy dog"},
    {"doubled letters", "bookkeeper committee balloon coffee mississippi"},
    {"short words", "a i an on to be it is of by we us"},
};

// A lead word, then `shift` frames more silence than the speaker leaves, then the text: the chunk
// starts at the lead word, so its hard cuts fall `shift` frames earlier in the text.
std::vector<float> shiftedSpeech(const std::string& text, std::size_t shift) {
    std::vector<float> samples = spoken("go");
    samples.insert(samples.end(), shift * chunkerFrame, 0.0f);
    const std::vector<float> speech = spoken(text);
    samples.insert(samples.end(), speech.begin(), speech.end());
    return samples;
}

// Every third frame from 0 to 40: each letter (160 ms, 8 frames) is crossed by the cuts.
std::vector<std::size_t> shifts() {
    std::vector<std::size_t> out;
    for (std::size_t shift = 0; shift < 40; shift += 3) out.push_back(shift);
    out.push_back(40);
    return out;
}

TEST_F(ImportCutPointTest, TheImportOfSpeechWithoutAPauseIsTheWholeFilesText) {
    for (const PauseFree& c : pauseFree) {
        // Two hard cuts: at about 45 s and 84 s.
        const std::string text = repeated(c.phrase, 88);
        for (std::size_t shift : shifts()) {
            SCOPED_TRACE(std::string(c.name) + ", shifted by " + std::to_string(shift) + " frames");
            const std::vector<float> samples = shiftedSpeech(text, shift);
            const std::string whole = wholeFile(samples);
            ASSERT_EQ(whole, "go " + text) << "the recogniser itself mishears the file";
            EXPECT_EQ(imported(samples), whole);
        }
    }
}

TEST_F(ImportCutPointTest, TheCallRecordersLiveTextOfSpeechWithoutAPauseIsTheWholeFilesText) {
    for (const PauseFree& c : pauseFree) {
        const std::string text = repeated(c.phrase, 88);
        for (std::size_t shift : {std::size_t{0}, std::size_t{11}, std::size_t{40}}) {
            SCOPED_TRACE(std::string(c.name) + ", shifted by " + std::to_string(shift) + " frames");
            const std::vector<float> samples = shiftedSpeech(text, shift);
            EXPECT_EQ(recorded(samples), wholeFile(samples));
        }
    }
}

// 25 s, a long pause (a paragraph), 55 s without a pause (a hard cut), a short pause (a space), 25 s.
TEST_F(ImportCutPointTest, PausesKeepTheirParagraphBreaksAroundAHardCut) {
    const std::string first = repeated("pack my box with five dozen liquor jugs", 25);
    const std::string second = repeated("the quick brown fox jumps over the lazy dog", 55);
    const std::string third = repeated("sphinx of black quartz judge my vow", 25);
    for (std::size_t shift : {std::size_t{0}, std::size_t{17}, std::size_t{40}}) {
        SCOPED_TRACE("shifted by " + std::to_string(shift) + " frames");
        std::vector<float> samples = shiftedSpeech(first, shift);
        addSilence(samples, 1.5);
        const std::vector<float> b = spoken(second), c = spoken(third);
        samples.insert(samples.end(), b.begin(), b.end());
        addSilence(samples, 0.2);
        samples.insert(samples.end(), c.begin(), c.end());
        const std::string expected = "go " + first + "\n\n" + second + " " + third;
        EXPECT_EQ(imported(samples), expected);
        EXPECT_EQ(recorded(samples), expected);
    }
}

} // namespace
} // namespace quorvel::test
