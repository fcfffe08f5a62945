// The audio clips: the waveform envelope, dictation samples saved as sealed AAC clips (layout, mode,
// name, log line, the temporary file gone on every path), sealed imports, opening, deleting,
// dropping orphans, ids that name no clip, the folder's size and its text in two locales.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "history/HistoryKey.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"
#include "support/AudioFixture.hpp"

namespace quorvel::test::voiceclips {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the static VoiceClips functions against real files and a simulated keychain. SetUp deletes
// the data folder and turns audio saving on, so each test starts with no clips. A test then saves,
// opens, damages or removes clips and checks the outcome from several sides: the returned value,
// the names and bytes left on disk, and the log lines. The helpers below supply those views, and
// they build paths and bytes themselves so that a test does not rely on the code it checks.
class VoiceClipsTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // No history file and no clips of an earlier test: the keychain's key (or a new one) serves.
        std::error_code ec;
        // The whole data folder goes, not just the clips, so the history is gone as well. The
        // error code overload keeps a failed removal from throwing out of SetUp.
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Quorvel", ec);
        // Both dictation saves and imports return nothing while this setting is off, so the tests
        // that expect a clip depend on it.
        settings().setVoiceSaveAudio(true);
    }

    // A 440 Hz tone, loud from its first sample on (a sine starts at 0).
    static std::vector<float> tone(std::int64_t frames) {
        // One period is 16000 / 440, about 36 samples, so a bucket of 250 samples spans nearly
        // seven periods and holds a peak close to 0.5.
        return audio::samples(
            [](std::int64_t frame, std::uint32_t) {
                return 0.5f * static_cast<float>(
                                  std::cos(2 * std::numbers::pi * 440 * static_cast<double>(frame) / 16000));
            },
            frames);
    }

    static std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a folder that does not exist gives an empty list instead of an
        // exception; the tests where nothing is saved rely on that.
        for (const auto& entry : fs::directory_iterator(VoiceClips::folder(), ec))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted to compare with literal lists.
        // The order is by byte: "STUCK.enc" comes before "notes.txt".
        std::sort(names.begin(), names.end());
        return names;
    }
    // The save's temporary files left in our private temporary folder or the system's shared one.
    static std::vector<std::string> leftTemporaries() {
        std::vector<std::string> names;
        for (const auto& folder : {platform::foundation::FileLocations::privateTemporary(),
                                   platform::foundation::FileLocations::temporary()}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                const auto name = entry.path().filename().string();
                // Both ends of the name must match, because other programs use the shared folder
                // and the tests put .m4a files of their own there, without the prefix.
                if (name.starts_with("qv-") && name.ends_with(".m4a")) names.push_back(name);
            }
        }
        return names;
    }
    // The id is joined to the folder unchecked, so pass only the plain id of a saved clip.
    static fs::path clipPath(const std::string& id) { return VoiceClips::folder() / (id + ".enc"); }
    // A failed ASSERT returns from this helper only; the test is marked as failed but goes on with
    // its next line. Empty bytes are allowed and make an empty file.
    static void writeBytes(const fs::path& path, const Bytes& bytes) {
        ASSERT_TRUE(platform::system::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600));
    }
    static bool loggedLine(const std::string& line) {
        auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // For lines whose end varies, such as those that give an error in parentheses.
    static bool loggedStart(const std::string& start) {
        auto lines = logged();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(start); });
    }
    // No key can be had: the keychain has none and refuses a new one.
    static void withoutKey() {
        platform::keychain::simulation().readStatus = platform::keychain::errSecItemNotFound;
        platform::keychain::simulation().addStatus = platform::keychain::errSecIO;
    }
};

TEST_F(VoiceClipsTest, TheEnvelopeTakesOnePeakPerBucket) {
    struct Case {
        std::size_t samples;
        std::size_t buckets;
        std::size_t levels;
    };
    // 16010 samples in 64 buckets still make 250 per bucket, with 10 left over. With fewer samples
    // than buckets each sample becomes a level, so 40 samples give 40 levels, and no samples give
    // none.
    for (const Case c : {Case{16000, 64, 64}, Case{16010, 64, 64}, Case{40, 64, 40}, Case{1, 64, 1},
                         Case{500, 1, 1}, Case{0, 64, 0}}) {
        const auto levels = VoiceClips::envelope(tone(static_cast<std::int64_t>(c.samples)), c.buckets);
        EXPECT_EQ(levels.size(), c.levels) << c.samples;
        // The maximum of an empty range is its end, which must not be dereferenced.
        if (!levels.empty()) {
            // The tone peaks at 0.5, yet the highest level is 15: levels are relative to the
            // loudest peak, not to full scale.
            EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 15) << c.samples;
        }
        EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](std::uint8_t l) { return l <= 15; }));
    }
}

TEST_F(VoiceClipsTest, TheSamplesBeyondTheLastWholeBucketAreNotRead) {
    std::vector<float> samples(16010, 0.0f);
    // 16010 / 64 is 250 whole samples, and 64 * 250 = 16000, so these ten, at indexes 16000 to
    // 16009, fall in no bucket.
    std::fill(samples.end() - 10, samples.end(), 1.0f);
    EXPECT_EQ(VoiceClips::envelope(samples), Bytes(64, 0));
    // One step before them is read.
    samples[16000 - 1] = 0.5f;
    // The tail is still at 1.0, twice this sample. If it counted towards the loudest peak, the
    // last level would come out below 15.
    EXPECT_EQ(VoiceClips::envelope(samples).back(), 15);
}

TEST_F(VoiceClipsTest, SilenceGivesZerosAndAQuarterPeakLevelEight) {
    // A constant signal divided by its own peak would give 15 everywhere, so a peak this small has
    // to count as silence.
    EXPECT_EQ(VoiceClips::envelope(std::vector<float>(16000, 0.0001f)), Bytes(64, 0));
    EXPECT_EQ(VoiceClips::envelope(std::vector<float>(16000, -0.00005f)), Bytes(64, 0));
    // A quarter of the peak gives 8, as on a square root scale: sqrt(0.2 / 0.8) * 15 = 7.5,
    // rounded up. A linear scale would give about 4. The negative sample shows that the magnitude
    // counts, not the sign.
    EXPECT_EQ(VoiceClips::envelope(std::vector<float>{0.8f, -0.2f, 0.0f, 0.0002f}), (Bytes{15, 8, 0, 0}));
}

TEST_F(VoiceClipsTest, ADictationClipIsSealedAacInAFileOfItsOwn) {
    const auto samples = tone(16000);
    const auto saved = VoiceClips::save(samples);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::regex_match(saved->id,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << saved->id;
    EXPECT_EQ(saved->wave, VoiceClips::envelope(samples));
    EXPECT_EQ(folderNames(), std::vector<std::string>{saved->id + ".enc"});
    EXPECT_EQ(platform::system::fileMode(clipPath(saved->id)), 0600u);
    EXPECT_TRUE(VoiceClips::exists(saved->id));

    const auto audioBytes = VoiceClips::data(saved->id);
    ASSERT_TRUE(audioBytes);
    const auto size = fs::file_size(clipPath(saved->id));
    // Sealing adds a fixed 28 bytes, 12 before the content and 16 after it.
    EXPECT_EQ(size, 12 + audioBytes->size() + 16);
    // The logged size is that of the sealed file in whole units of 1024 bytes, rounded down; the
    // duration comes from 16000 samples at 16 kHz.
    EXPECT_TRUE(loggedLine("аудио диктовки: сохранено " + std::to_string(size / 1024) + " КБ за 1.0с"));
    EXPECT_TRUE(leftTemporaries().empty());

    // What opens is an MPEG-4 audio file of AAC that decodes to the tone at 16 kHz, mono.
    const std::string text(audioBytes->begin(), audioBytes->end());
    // An MPEG-4 file opens with a box whose first four bytes are its length, so the type starts at
    // offset 4.
    EXPECT_EQ(text.substr(4, 4), "ftyp");
    EXPECT_NE(text.find("mp4a"), std::string::npos);
    const fs::path copy = platform::foundation::FileLocations::temporary() / "clip-read-back.m4a";
    writeBytes(copy, *audioBytes);
    auto file = platform::audio::AudioFile::openForReading(copy);
    EXPECT_EQ(file->fileFormat().sampleRate(), 16000);
    EXPECT_EQ(file->fileFormat().channelCount(), 1u);
    // Room for twice the saved length, so frames the codec adds as padding still fit.
    auto buffer = platform::audio::PCMBuffer::make(file->processingFormat(), 32000);
    ASSERT_TRUE(buffer);
    file->read(*buffer);
    const auto decoded = audio::channelSamples(*buffer, 0);
    // AAC is lossy and works in blocks, so the test asks for nearly all the frames and a strong
    // 440 Hz level instead of equal samples.
    EXPECT_GT(decoded.size(), 15000u);
    EXPECT_GT(audio::levelDb(decoded, 16000, 440), -12.0);
    // Closes the file before it is deleted.
    file.reset();
    fs::remove(copy);
}

TEST_F(VoiceClipsTest, TwoSavesMakeTwoClips) {
    const auto first = VoiceClips::save(tone(8000));
    const auto second = VoiceClips::save(tone(8000));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(folderNames().size(), 2u);
    const auto lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("аудио диктовки: сохранено "); }),
              2);
}

TEST_F(VoiceClipsTest, NothingIsSavedWithTheSettingOffEmptyInputOrNoKey) {
    settings().setVoiceSaveAudio(false);
    EXPECT_FALSE(VoiceClips::save(tone(16000)));
    EXPECT_FALSE(VoiceClips::saveEncoded(Bytes{1, 2, 3}, {}));
    settings().setVoiceSaveAudio(true);
    EXPECT_FALSE(VoiceClips::save({}));
    EXPECT_FALSE(VoiceClips::saveEncoded({}, {}));
    // Comes after the other refusals: the setting is on and the input is good again, so the key is
    // the only thing these two calls lack.
    withoutKey();
    EXPECT_FALSE(VoiceClips::save(tone(16000)));
    EXPECT_FALSE(VoiceClips::saveEncoded(Bytes{1, 2, 3}, {}));

    EXPECT_TRUE(folderNames().empty());
    EXPECT_TRUE(leftTemporaries().empty());
    // The short start covers dictation and import lines alike, successes and failures: these
    // refusals are silent.
    EXPECT_FALSE(loggedStart("аудио "));
}

TEST_F(VoiceClipsTest, AClipThatCannotBeWrittenIsNoClipAndLeavesNoTemporaryFile) {
    // The key first: with a file where the clip folder belongs the store could not tell that no clip
    // exists, and would not make a key.
    ASSERT_TRUE(HistoryKey::clipKey());
    // A file where the clip folder belongs: no clip can be made in it, whoever runs the test.
    const fs::path voice = VoiceClips::folder();
    fs::remove_all(voice);
    writeBytes(voice, Bytes{1});

    EXPECT_FALSE(VoiceClips::save(tone(16000)));
    // This message belongs to the sealing step, which follows encoding, so an encoded temporary
    // file had been made and the next check shows it was cleaned up.
    EXPECT_TRUE(loggedStart("аудио диктовки: не зашифровать ("));
    EXPECT_TRUE(leftTemporaries().empty());
    EXPECT_FALSE(VoiceClips::saveEncoded(Bytes{1, 2, 3}, {}));
    EXPECT_TRUE(loggedStart("аудио импорта: не зашифровать ("));
    EXPECT_FALSE(loggedStart("аудио диктовки: сохранено"));
    fs::remove(voice);
}

// The temporary folder moved where no file can be made, whoever runs the test.
class TemporaryFolderAt {
  public:
    explicit TemporaryFolderAt(const char* path) : saved_(std::getenv("TMPDIR")) {
        ::setenv("TMPDIR", path, 1);
    }
    ~TemporaryFolderAt() {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, so a single object owns the change.
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

  private:
    // Held as a string of its own, since setenv may invalidate the memory getenv pointed to.
    std::optional<std::string> saved_;
};

TEST_F(VoiceClipsTest, AudioThatCannotBeEncodedIsNoClip) {
    {
        // It needs a name: an unnamed object would be destroyed at once and the save would run
        // with the usual folder.
        TemporaryFolderAt unwritable("/proc");
        // Makes sure the folder lookup follows TMPDIR; otherwise the refusal below would prove
        // nothing.
        ASSERT_EQ(platform::foundation::FileLocations::temporary(), "/proc");
        EXPECT_FALSE(VoiceClips::save(tone(16000)));
    }
    EXPECT_TRUE(loggedStart("аудио диктовки: кодирование не удалось ("));
    EXPECT_FALSE(loggedStart("аудио диктовки: сохранено"));
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(VoiceClipsTest, EncodedAudioIsSealedAsItCame) {
    // These bytes are no valid audio, which shows that an import is neither decoded nor encoded
    // again; the wave is likewise kept as passed.
    const Bytes encoded(3000, 0x5A);
    const Bytes wave = {1, 2, 3};
    const auto saved = VoiceClips::saveEncoded(encoded, wave);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->wave, wave);
    EXPECT_EQ(VoiceClips::data(saved->id), encoded);
    EXPECT_EQ(fs::file_size(clipPath(saved->id)), 12u + 3000u + 16u);
    EXPECT_EQ(platform::system::fileMode(clipPath(saved->id)), 0600u);
    // 3028 bytes on disk / 1024 is 2 after rounding down.
    EXPECT_TRUE(loggedLine("аудио импорта: сохранено 2 КБ"));
}

TEST_F(VoiceClipsTest, AnEncodedFileIsSealedAsItCameAPieceAtATime) {
    // Longer than one piece read, so it is sealed in several.
    Bytes encoded(600 * 1024);
    // Neighbouring bytes differ, so a byte lost or doubled where two pieces meet would shift the
    // rest and fail the comparison.
    for (std::size_t i = 0; i < encoded.size(); ++i) encoded[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const fs::path file = platform::foundation::FileLocations::privateTemporary() / "encoded.m4a";
    writeBytes(file, encoded);
    const auto saved = VoiceClips::saveEncodedFile(file, {4, 5});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->wave, (Bytes{4, 5}));
    EXPECT_EQ(VoiceClips::data(saved->id), encoded);
    EXPECT_EQ(fs::file_size(clipPath(saved->id)), 12u + encoded.size() + 16u);
    EXPECT_EQ(platform::system::fileMode(clipPath(saved->id)), 0600u);
    EXPECT_TRUE(loggedLine("аудио импорта: сохранено 600 КБ"));
    // An empty or missing file, or audio saving off: no clip.
    writeBytes(file, {});
    EXPECT_FALSE(VoiceClips::saveEncodedFile(file, {}));
    fs::remove(file);
    EXPECT_FALSE(VoiceClips::saveEncodedFile(file, {}));
    EXPECT_TRUE(loggedStart("аудио импорта: не прочитать ("));
    // The file is back with good content, leaving the setting as the sole reason for the refusal.
    writeBytes(file, encoded);
    settings().setVoiceSaveAudio(false);
    EXPECT_FALSE(VoiceClips::saveEncodedFile(file, {}));
    fs::remove(file);
    // Just the first save left a clip; the refused ones added no file.
    EXPECT_EQ(folderNames().size(), 1u);
}

TEST_F(VoiceClipsTest, AShortTamperedOrMissingClipReadsAsNone) {
    const auto saved = VoiceClips::saveEncoded(Bytes(100, 7), {});
    ASSERT_TRUE(saved);
    const Bytes sealed = *platform::system::readFileBytes(clipPath(saved->id));
    // One position in each part: the leading 12 bytes, the first byte of the content and the
    // trailing 16 bytes.
    for (std::size_t at : {std::size_t{0}, std::size_t{12}, sealed.size() - 1}) {
        // Starts from the intact bytes each time, so exactly one bit is wrong.
        Bytes tampered = sealed;
        tampered[at] ^= 0x01;
        writeBytes(clipPath(saved->id), tampered);
        EXPECT_FALSE(VoiceClips::data(saved->id)) << at;
    }
    // 27 bytes is one less than the 28 that sealing adds, too short to hold even an empty clip.
    writeBytes(clipPath(saved->id), Bytes(sealed.begin(), sealed.begin() + 27));
    EXPECT_FALSE(VoiceClips::data(saved->id));
    // 28 bytes is long enough for a sealed empty clip, but its last 16 come from the middle of
    // this one, so it must still fail to open.
    writeBytes(clipPath(saved->id), Bytes(sealed.begin(), sealed.begin() + 28));
    EXPECT_FALSE(VoiceClips::data(saved->id));
    EXPECT_FALSE(VoiceClips::data("00000000-0000-0000-0000-000000000000"));
    // The clip stays on disk: only the orphan pass removes what no record refers to.
    EXPECT_TRUE(VoiceClips::exists(saved->id));
}

TEST_F(VoiceClipsTest, WithoutAKeyNoClipOpens) {
    const auto saved = VoiceClips::saveEncoded(Bytes(100, 7), {});
    ASSERT_TRUE(saved);
    // The save above needed the key, so the process is renewed before the keychain starts
    // refusing; the clip itself stays on disk.
    platform::ProcessContext::current().reset();
    withoutKey();
    EXPECT_FALSE(VoiceClips::data(saved->id));
}

TEST_F(VoiceClipsTest, RemovingOneClipOrAll) {
    const auto first = VoiceClips::saveEncoded(Bytes(10, 1), {});
    const auto second = VoiceClips::saveEncoded(Bytes(10, 2), {});
    ASSERT_TRUE(first && second);
    writeBytes(VoiceClips::folder() / "notes.txt", Bytes(5, 0));

    VoiceClips::remove(first->id);
    VoiceClips::remove(first->id); // already gone: nothing to report
    EXPECT_FALSE(VoiceClips::exists(first->id));
    EXPECT_TRUE(VoiceClips::exists(second->id));

    VoiceClips::deleteAll();
    // Files that are not clips survive even the removal of everything.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"notes.txt"});
}

// Clip ids come from the history file: one that is no plain file name reaches no file, in a folder
// below the clips or beside them, and a NUL does not cut it short to a real clip's id.
TEST_F(VoiceClipsTest, AnIdThatIsNoPlainFileNameNamesNoClip) {
    const auto saved = VoiceClips::saveEncoded(Bytes(10, 1), {});
    ASSERT_TRUE(saved);
    const fs::path beside = VoiceClips::folder().parent_path() / (saved->id + ".enc");
    const fs::path below = VoiceClips::folder() / "sub" / (saved->id + ".enc");
    fs::create_directories(below.parent_path());
    // The copies are intact sealed clips, so an id that did reach one would open it and fail the
    // checks below.
    fs::copy_file(clipPath(saved->id), beside);
    fs::copy_file(clipPath(saved->id), below);
    // The length 2 keeps the NUL and the x. Taken as a C string the literal would be empty,
    // leaving the real clip's id.
    for (const std::string& id : {"../" + saved->id, "sub/" + saved->id, saved->id + std::string("\0x", 2),
                                  std::string(".."), std::string("."), std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(VoiceClips::file(id));
        EXPECT_FALSE(VoiceClips::exists(id));
        EXPECT_FALSE(VoiceClips::data(id));
        // Nothing is checked here; the lines after the loop show that no copy, nor the clip
        // itself, was deleted.
        VoiceClips::remove(id);
    }
    EXPECT_TRUE(fs::exists(beside));
    EXPECT_TRUE(fs::exists(below));
    EXPECT_EQ(VoiceClips::data(saved->id), Bytes(10, 1));
    EXPECT_EQ(VoiceClips::file(saved->id), clipPath(saved->id));
}

TEST_F(VoiceClipsTest, KeepOnlyRemovesTheOrphanClipsAndCountsWhatItRemoved) {
    const auto kept = VoiceClips::saveEncoded(Bytes(10, 1), {});
    const auto orphan = VoiceClips::saveEncoded(Bytes(10, 2), {});
    ASSERT_TRUE(kept && orphan);
    // An id to keep that has no file is ignored: it causes no failure and does not change the
    // count.
    EXPECT_EQ(VoiceClips::keepOnly({kept->id, "ABSENT"}), 1u);
    EXPECT_TRUE(loggedLine("аудио диктовки: убрано 1 осиротевших клипов"));
    EXPECT_EQ(folderNames(), std::vector<std::string>{kept->id + ".enc"});

    // The first pass logged a line with the same start, which would make the check below fail.
    clearLog();
    EXPECT_EQ(VoiceClips::keepOnly({kept->id}), 0u);
    EXPECT_FALSE(loggedStart("аудио диктовки: убрано"));
}

TEST_F(VoiceClipsTest, KeepOnlyOfTheEmptySetRemovesOnlyClips) {
    ASSERT_TRUE(VoiceClips::saveEncoded(Bytes(10, 1), {}));
    ASSERT_TRUE(VoiceClips::saveEncoded(Bytes(10, 2), {}));
    writeBytes(VoiceClips::folder() / "notes.txt", Bytes(5, 0));
    // Has .enc in the middle of its name but not at the end, so it is not taken for a clip.
    writeBytes(VoiceClips::folder() / "old.enc.bak", Bytes(5, 0));
    // A folder named like a clip cannot be removed as a file: it is no removal.
    fs::create_directories(VoiceClips::folder() / "STUCK.enc" / "inside");

    EXPECT_EQ(VoiceClips::keepOnly({}), 2u);
    EXPECT_TRUE(loggedLine("аудио диктовки: убрано 2 осиротевших клипов"));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"STUCK.enc", "notes.txt", "old.enc.bak"}));
}

TEST_F(VoiceClipsTest, TheTotalCountsEveryFileOfTheFolder) {
    // The clip folder need not exist yet; that counts as zero bytes.
    EXPECT_EQ(VoiceClips::totalBytes(), 0u);
    const auto saved = VoiceClips::saveEncoded(Bytes(1000, 1), {});
    ASSERT_TRUE(saved);
    writeBytes(VoiceClips::folder() / "stray.tmp", Bytes(123, 0));
    // The clip counts with its sealing, 1000 + 28, and the stray file counts too, although the
    // orphan pass would leave it alone: 1151 in all.
    EXPECT_EQ(VoiceClips::totalBytes(), 1028u + 123u);
}

TEST_F(VoiceClipsTest, TheSizeAsTheUsersLocaleWritesIt) {
    struct Case {
        std::uint64_t bytes;
        std::string english;
        std::string russian;
    };
    // Kilobytes are written whole and megabytes with one decimal, with a comma and Cyrillic units
    // in Russian.
    const Case cases[] = {
        {12'345, "12 kB", "12 кБ"},
        {1'540'000, "1.5 MB", "1,5 МБ"},
    };
    for (const auto& c : cases) {
        // The language changes between calls within one process, so a format remembered from the
        // first call would fail here.
        platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
        EXPECT_EQ(VoiceClips::humanSize(c.bytes), c.english);
        platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"ru-RU"});
        EXPECT_EQ(VoiceClips::humanSize(c.bytes), c.russian);
    }
}

TEST_F(VoiceClipsTest, TheEncoderSettingsAreAacAt16kHzMono16kbits) {
    const auto& settings = VoiceClips::encoderSettings();
    EXPECT_EQ(settings.formatID, 0x61616320u);
    EXPECT_EQ(settings.sampleRate, 16000);
    EXPECT_EQ(settings.channels, 1u);
    // In bits per second: 16000 / 8 is about 2000 bytes of audio for each second, before the
    // container and the sealing.
    EXPECT_EQ(settings.encoderBitRate, 16000);
}

} // namespace
} // namespace quorvel::test::voiceclips
