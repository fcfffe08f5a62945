// The import of a file into the history, with the engines scripted chunk by chunk.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Murmelix/DownloadUtils.hpp"
#include "calls/AudioImporter.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/AudioFixture.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Kind = AudioImporter::Outcome::Kind;

// Stretches of "speech" (a tone loud enough to count) and silence, in seconds.
struct Stretch {
    // Lengths become whole 16 kHz frames in writeWav, so 0.01 s is 160 frames.
    double seconds;
    bool speech;
};

// Builds the whole recording in memory, then writes it as one mono float buffer. The tone is 440
// Hz at amplitude 0.2 and its phase starts again at 0 in each speech stretch; silence is exact
// zeros, with no noise floor.
void writeWav(const fs::path& path, const std::vector<Stretch>& stretches) {
    std::vector<float> samples;
    for (const Stretch& s : stretches) {
        const auto n = static_cast<std::size_t>(s.seconds * 16000);
        for (std::size_t i = 0; i < n; ++i)
            samples.push_back(s.speech ? 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 16000.0))
                                       : 0.0f);
    }
    auto file = platform::audio::AudioFile::openForWriting(
        path, platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1);
    auto buffer = platform::audio::PCMBuffer::makeMonoFloat(16000, samples);
    file->write(*buffer);
    // Closed before returning, so the file is complete when a test hands it to the importer.
    file->close();
}

// Three sentences of 11 s; 2 s more silence before the third, where the first cut falls.
std::vector<Stretch> threeSentences() {
    // 36.8 s in all. The first chunk runs from 0.3 s over 11 + 0.6 + 11 = 22.6 s, so the short
    // pause stays inside it; the 2.6 s pause separates it from the second chunk of 11 s and
    // becomes a paragraph break in the text.
    return {{0.3, false}, {11, true}, {0.6, false}, {11, true}, {2.6, false}, {11, true}, {0.3, false}};
}

// Six stretches of 21 s, each followed by a pause: six chunks.
std::vector<Stretch> sixChunks() {
    // Each round adds 22 s, 132 s in all. The 1 s pauses are long enough to cut at but too short
    // for a paragraph, so the texts are joined with single spaces.
    std::vector<Stretch> stretches;
    for (int i = 0; i < 6; ++i) {
        stretches.push_back({21, true});
        stretches.push_back({1, false});
    }
    return stretches;
}

// Drives the shared importer on virtual time: script() stands in for the engines, the two
// observers copy what the importer announces into the fields below, and importFile() moves the
// clock until an outcome has arrived.
class AudioImporterTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        // Made on the main queue, as at the application's launch: the importer tells it when done.
        VoiceController::shared();
        // The process id keeps test processes running side by side out of each other's folder; the
        // removal below clears what an earlier process with the same id may have left.
        folder = fs::temp_directory_path() / ("importer-test-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto& center = platform::foundation::NotificationCenter::defaultCenter();
        // The observers capture this fixture, so their tokens are kept and given back in TearDown,
        // before the fixture is destroyed.
        tokens.push_back(
            center.addObserver(quorvelAudioImportProgress, nullptr, nullptr, [this](const auto& n) {
                progress.push_back(std::any_cast<AudioImporter::Progress>(n.object));
            }));
        tokens.push_back(
            center.addObserver(quorvelAudioImportFinished, nullptr, nullptr, [this](const auto& n) {
                outcome = std::any_cast<AudioImporter::Outcome>(n.object);
                finishedURL = n.userInfo.value("url", "");
                // Sampled inside the notification, not after it: the importer must already have
                // dropped its running state and its last progress when it announces the end, or a
                // listener asking it at that moment would see an import still going.
                runningWhenFinished = importer().isRunning();
                progressWhenFinished = importer().lastProgress().has_value();
            }));
    }
    void TearDown() override {
        // The observers go first, so nothing posted during the rest of the teardown can write into
        // this fixture.
        for (auto token : tokens)
            platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);
        fs::remove_all(folder);
        VoiceHistoryFixture::TearDown();
    }
    static AudioImporter& importer() { return AudioImporter::shared(); }
    // The engines answer each chunk with the next text (none: they failed), the chunk's length noted.
    void script(std::vector<std::optional<std::string>> texts) {
        // The texts are copied into the closure and the answer comes synchronously, within the
        // call. The closure replaces the one before it but leaves chunkSeconds alone.
        importer().transcribeChunk = [this, texts](std::vector<float> samples, auto done) {
            chunkSeconds.push_back(static_cast<double>(samples.size()) / 16000);
            // The chunk's index is taken from the number of lengths noted so far, so a test that
            // scripts a second import has to clear chunkSeconds first, or the new list is read
            // from the middle.
            const std::size_t i = chunkSeconds.size() - 1;
            // Runs before the answer is given, so a cancel made here lands while the chunk is
            // still being transcribed. It is looked up at call time, so a test may set it after
            // script().
            if (onChunk) onChunk(i);
            done(i < texts.size() ? texts[i] : std::optional<std::string>("more"));
        };
    }
    // Runs one import to its end.
    void importFile(const fs::path& file) {
        // The outcome must be empty on entry: a value left from an earlier import would end the
        // loop below at once, without moving the clock. A file that cannot be read still starts;
        // its refusal arrives as an outcome.
        ASSERT_TRUE(importer().start(file));
        // At most 2000 steps of half a virtual second, 1000 s, so an import that never finishes
        // fails the test instead of hanging it.
        for (int i = 0; i < 2000 && !outcome; ++i) platform::dispatch::Scheduler::advance(0.5);
        ASSERT_TRUE(outcome) << "no outcome";
    }
    std::vector<HistoryEntry> entries() { return VoiceHistory::shared().all(); }
    // Full paths of the importer's temporary clip files, found by their name prefix. With the
    // error code given, a directory that does not exist yields an empty list instead of an
    // exception.
    static std::vector<std::string> importFiles() {
        std::vector<std::string> names;
        const fs::path tmp = platform::foundation::FileLocations::privateTemporary();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp, ec))
            if (e.path().filename().string().starts_with("qv-import-")) names.push_back(e.path().string());
        return names;
    }

    fs::path folder;
    std::vector<platform::foundation::ObserverToken> tokens;
    std::vector<AudioImporter::Progress> progress;
    std::optional<AudioImporter::Outcome> outcome;
    std::string finishedURL;
    // This and the next flag start as true, so finding them false proves that the finish observer
    // ran and saw the importer idle.
    bool runningWhenFinished = true;
    bool progressWhenFinished = true;
    // Doubles as the script's position: its size tells how many chunks the engines were asked for,
    // failed ones included.
    std::vector<double> chunkSeconds;
    std::function<void(std::size_t)> onChunk;
};

TEST_F(AudioImporterTest, ThreeSentencesBecomeOneEntryWithAParagraphAtTheLongPause) {
    const fs::path file = folder / "Meeting.wav";
    writeWav(file, threeSentences());
    script({"s1 s2", "s3"});
    importFile(file);
    // 9 characters: 5 for the first text, 2 line feeds, 2 for the second text.
    EXPECT_EQ(*outcome, (AudioImporter::Outcome{Kind::done, 9}));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].text, "s1 s2\n\ns3");
    EXPECT_EQ(entries()[0].kind, HistoryKind::imported);
    EXPECT_EQ(entries()[0].app, std::optional<std::string>("Meeting.wav"));
    ASSERT_EQ(progress.size(), 2u);
    // Progress is the position in the file where the chunk ends, leading silence included: 22.9 s
    // after the first chunk and 36.5 s after the second. The last 0.3 s of silence keeps it below
    // the total of 36.8 s.
    EXPECT_NEAR(progress[0].processed, 0.3 + 22.6, 0.03);
    EXPECT_NEAR(progress[1].processed, 0.3 + 22.6 + 2.6 + 11, 0.03);
    EXPECT_NEAR(progress[1].total, 36.8, 0.05);
    EXPECT_EQ(logCount("импорт: старт, 0:37 аудио, .wav"), 1);
    // The needle stops before the elapsed time, which the test does not fix.
    EXPECT_EQ(logCount("импорт: готово, 9 симв., 2 кусков, 0:37 из 0:37 за "), 1);
    EXPECT_FALSE(runningWhenFinished);
    EXPECT_FALSE(progressWhenFinished);
    EXPECT_EQ(finishedURL, file.string());
}

TEST_F(AudioImporterTest, CancellingKeepsWhatWasTranscribed) {
    const fs::path file = folder / "long.wav";
    writeWav(file, sixChunks());
    script({"a", "b", "c"});
    onChunk = [](std::size_t i) {
        // Index 2 is the third chunk. Its answer still follows the cancel, so "c" is kept and the
        // text has 5 characters; the fourth chunk is never asked for.
        if (i == 2) AudioImporter::shared().cancel();
    };
    importFile(file);
    EXPECT_EQ(outcome->kind, Kind::partial);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].text, "a b c");
    EXPECT_EQ(chunkSeconds.size(), 3u);
    EXPECT_EQ(logCount("импорт: отменён, сохранена часть, 5 симв., 3 кусков"), 1);
}

TEST_F(AudioImporterTest, CancellingBeforeTheFirstChunkStoresNothing) {
    const fs::path file = folder / "short.wav";
    writeWav(file, threeSentences());
    script({"s1"});
    ASSERT_TRUE(importer().start(file));
    // The clock has not moved since the start, so no chunk has reached the engines yet.
    // importFile() would not do here, as it advances right after starting.
    importer().cancel();
    for (int i = 0; i < 100 && !outcome; ++i) platform::dispatch::Scheduler::advance(0.5);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::cancelled);
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(chunkSeconds.empty());
}

TEST_F(AudioImporterTest, AnEngineFailureStopsTheImportAndKeepsTheChunksBefore) {
    const fs::path file = folder / "long.wav";
    writeWav(file, sixChunks());
    script({"a", "b", "c", "d", std::nullopt});
    importFile(file);
    EXPECT_EQ(outcome->kind, Kind::partial);
    EXPECT_EQ(entries()[0].text, "a b c d");
    // The fifth chunk was asked for and failed; the sixth was not tried.
    EXPECT_EQ(chunkSeconds.size(), 5u);
    EXPECT_EQ(logCount(", движок отказал на последнем куске"), 1);

    outcome.reset();
    // Without this the script would go on at index 5, past the one-element list, and answer "more"
    // instead of failing.
    chunkSeconds.clear();
    script({std::nullopt});
    importFile(file);
    EXPECT_EQ(outcome->kind, Kind::engineFailed);
    // Still the entry of the first import: a failure on the very first chunk leaves no text to
    // keep, so the outcome is engineFailed rather than partial.
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AudioImporterTest, AChunkWithoutAnAnswerInTimeStopsTheImport) {
    const fs::path file = folder / "Meeting.wav";
    writeWav(file, threeSentences());
    importer().chunkTimeout = 2;
    // The completion is dropped unanswered, so it is the timeout of 2 virtual seconds that ends
    // the wait.
    importer().transcribeChunk = [](std::vector<float>, auto) {}; // never answers
    importFile(file);
    EXPECT_EQ(outcome->kind, Kind::engineFailed);
    EXPECT_EQ(logCount("импорт: кусок не расшифрован за 2с — останавливаю импорт"), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(AudioImporterTest, SilenceIsEmptyAndUnreadableFilesAreRefused) {
    const fs::path silence = folder / "silence.wav";
    writeWav(silence, {{60, false}});
    // An empty script would answer "more" to any chunk, so the empty outcome also shows that
    // silence was not sent to the engines.
    script({});
    importFile(silence);
    EXPECT_EQ(outcome->kind, Kind::empty);
    EXPECT_EQ(logCount("импорт: речи не нашлось (0 кусков)"), 1);

    struct Refused {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* line;
    };
    const Refused refused[] = {
        {"tiny.wav",
         [](const fs::path& p) {
             // The track is found and counted in the log, yet 0.4 s of tone is refused all the
             // same.
             writeWav(p, {{0.4, true}});
         },
         "импорт: файл не читается (дорожек: 1)"},
        {"text.m4a",
         [](const fs::path& p) { platform::system::writeFileAtomically(p, "not audio at all\n", 0600); },
         "импорт: файл не читается (дорожек: 0)"},
        {"missing.wav", [](const fs::path&) {}, "импорт: файл не читается (дорожек: 0)"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        outcome.reset();
        r.make(folder / r.name);
        importFile(folder / r.name);
        EXPECT_EQ(outcome->kind, Kind::unreadable);
        // At least one, not exactly one: the last two cases log the same line, so it is there
        // twice by the third.
        EXPECT_GE(logCount(r.line), 1);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(AudioImporterTest, TheClipIsKeptOnlyWhenAudioIsSavedAndItsTemporaryFileNeverStays) {
    const fs::path file = folder / "Meeting.wav";
    writeWav(file, threeSentences());
    script({"s1 s2", "s3"});
    settings().setVoiceSaveAudio(false);
    // With saving off no temporary clip may exist even while chunks are being transcribed, not
    // just after the end.
    onChunk = [](std::size_t) { EXPECT_TRUE(importFiles().empty()); };
    importFile(file);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_FALSE(entries()[0].audio);
    EXPECT_FALSE(entries()[0].wave);

    settings().setVoiceSaveAudio(true);
    outcome.reset();
    chunkSeconds.clear();
    // Guards the permission check below, which would pass without looking at anything if no
    // temporary file were ever found.
    bool seen = false;
    onChunk = [&](std::size_t) {
        for (const std::string& name : importFiles()) {
            seen = true;
            // Masked to the nine permission bits: readable and writable by the owner, nothing for
            // the group or others.
            EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    };
    importFile(file);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(importFiles().empty());
    ASSERT_EQ(entries().size(), 2u);
    // Entries come oldest first, so the second import is at the back.
    const HistoryEntry withClip = entries().back();
    ASSERT_TRUE(withClip.audio);
    EXPECT_TRUE(VoiceClips::exists(*withClip.audio));
    ASSERT_TRUE(withClip.wave);
    EXPECT_EQ(withClip.wave->size(), 64u);
}

TEST_F(AudioImporterTest, ASecondStartIsRefusedAndTheFirstGoesOn) {
    const fs::path file = folder / "Meeting.wav";
    writeWav(file, threeSentences());
    script({"s1 s2", "s3"});
    ASSERT_TRUE(importer().start(file));
    EXPECT_TRUE(importer().isRunning());
    // The clock has not moved, so the first import is still running. The refusal shows in the
    // return value alone; the finish notification later names the first file.
    EXPECT_FALSE(importer().start(folder / "other.wav"));
    for (int i = 0; i < 100 && !outcome; ++i) platform::dispatch::Scheduler::advance(0.5);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::done);
    EXPECT_EQ(finishedURL, file.string());
}

TEST_F(AudioImporterTest, WithTheHistoryOffTheWholeFileIsStillTranscribed) {
    const fs::path file = folder / "Meeting.wav";
    writeWav(file, threeSentences());
    script({"s1 s2", "s3"});
    settings().setVoiceHistoryEnabled(false);
    importFile(file);
    EXPECT_EQ(outcome->kind, Kind::done);
    // Both chunks go through the engines and the outcome is done, although no entry is stored.
    EXPECT_EQ(chunkSeconds.size(), 2u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(AudioImporterTest, SpeechEndingTenMillisecondsBeforeTheEndIsTranscribed) {
    const fs::path file = folder / "tail.wav";
    writeWav(file, {{21, true}, {1, false}, {5, true}, {0.01, false}});
    script({"first", "last"});
    importFile(file);
    ASSERT_EQ(chunkSeconds.size(), 2u);
    EXPECT_NEAR(chunkSeconds[1], 5.0, 0.021); // the padded last frame included
    // The 1 s pause gives a space, where the 2.6 s one in threeSentences() gives a paragraph.
    EXPECT_EQ(entries().back().text, "first last");
}

// Tone speech through the application's engines, the tone set installed as the Parakeet model.
TEST_F(AudioImporterTest, ToneSpeechIsStoredAsItWasSaid) {
    murmelix::DownloadUtils::setEnforceOffline(true);
    platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path());
    // Named so that it lives to the end of the test; an unnamed temporary would be destroyed at
    // the end of its own statement, before any import.
    const platform::sim::ToneModelRegistration registration;
    importer().transcribeChunk = dictationChunkTranscriber();

    std::string pangrams = "the quick brown fox jumps over the lazy dog";
    // 59 repeats after the first, joined by single spaces, so the spoken string can also serve as
    // the expected text.
    for (int i = 1; i < 60; ++i) pangrams += " the quick brown fox jumps over the lazy dog";
    struct Said {
        std::string name;
        std::vector<std::string> sentences; // spoken one after another, 0.6 s apart
        std::string text;
    };
    const std::vector<Said> cases = {
        {"two short sentences",
         {"pack my box", "with five dozen liquor jugs"},
         "pack my box with five dozen liquor jugs"},
        // 536 s without a pause of 0.35 s: a hard cut every 45 s, inside a word or between two.
        {"the pangram sixty times without a pause", {pangrams}, pangrams},
    };
    for (const Said& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples;
        for (const std::string& sentence : c.sentences) {
            const auto spoken = platform::sim::ToneSpeaker().speak(sentence).samples;
            // No silence is added between the sentences here; the pause comes with the spoken
            // samples themselves.
            samples.insert(samples.end(), spoken.begin(), spoken.end());
        }
        const fs::path file = folder / "said.wav";
        audio::writeWav(
            file, 16000, 1, static_cast<std::int64_t>(samples.size()),
            [&](std::int64_t frame, std::uint32_t) { return samples[static_cast<std::size_t>(frame)]; },
            platform::audio::CommonFormat::pcmFormatFloat32);
        // The cases share the file name, the history and the outcome, so the last two are emptied
        // to see just this case's entry and to let importFile() wait.
        VoiceHistory::shared().clear();
        outcome.reset();
        importFile(file);
        EXPECT_EQ(outcome->kind, Kind::done);
        ASSERT_EQ(entries().size(), 1u);
        // An exact match: a word split by a hard cut may be neither lost, doubled nor broken in
        // two.
        EXPECT_EQ(entries()[0].text, c.text);
    }
}

} // namespace
} // namespace quorvel::test
