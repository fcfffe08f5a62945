// A dictation clip's plain audio while it is encoded: only in our private temporary folder, owner
// only, held under its lock, refused when that folder is not ours alone; and what a killed run left
// (the dictation's, the import's and the call merge's temporaries) is swept at the next start,
// touching nothing else and nothing a live process holds.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryServices.hpp"
#include "history/HistoryWiring.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test::cliptemp {
namespace {

namespace fs = std::filesystem;
namespace FileLocations = platform::foundation::FileLocations;

// Gives each test a disk without the private folder and without the application's own data, and
// offers helpers to make temporaries, look for them and replay a start. A test plants files or
// hooks into a save, then reads the folders back. The sweep is reached in two ways: directly
// through VoiceClips::removeLeftovers() in the first test, and through startAgain() in the last
// two.
class ClipTempTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        std::error_code ec;
        // The overloads with an error code keep a failed removal from throwing out of the set-up.
        fs::remove_all(FileLocations::applicationSupport() / "Quorvel", ec);
        fs::remove_all(privateFolderPath(), ec);
        settings().setVoiceSaveAudio(true);
    }
    void TearDown() override {
        // The hook set by the first test refers to a local of that test's body, which has ended by
        // now, so it is dropped before anything else runs.
        probe().writerOpened = nullptr;
        std::error_code ec;
        fs::remove_all(privateFolderPath(), ec);
        SettingsTest::TearDown();
    }

    // Looked up on each call instead of being kept in the fixture, because startAgain() resets the
    // process in the middle of a test.
    static VoiceClips::EncodingProbe& probe() {
        return platform::ProcessContext::current().get<VoiceClips::EncodingProbe>();
    }
    // Spelled out here and not asked of FileLocations, so the expected place does not come from
    // the code being tested. For user id 501 the name is "quorvel-tmp-501".
    static fs::path privateFolderPath() {
        return FileLocations::temporary() / ("quorvel-tmp-" + std::to_string(::getuid()));
    }
    static std::vector<float> tone() {
        // 16000 samples at 16000 a second are one second of sound: 440 full periods with a peak of
        // 0.5.
        std::vector<float> samples(16000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
        return samples;
    }
    static std::string temporaryName() { return "qv-" + platform::foundation::UUID().uuidString() + ".m4a"; }
    // "qv-…" files anywhere in the folder, however deep.
    static std::vector<fs::path> temporariesIn(const fs::path& folder) {
        std::vector<fs::path> found;
        // A folder that can't be opened gives the end iterator and an error, so the result is
        // empty and nothing is thrown. An error midway ends the walk with what was found so far.
        // Links to folders are not followed.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with("qv-")) found.push_back(it->path());
        return found;
    }
    static void put(const fs::path& path) {
        // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper:
        // the calling test goes on, already marked as failed.
        ASSERT_TRUE(platform::system::createFileExclusively(path, "plain audio", 0644)) << path;
    }
    static bool loggedStart(const std::string& start) {
        // Compares beginnings, since the rest of a message, such as the cause after an opening
        // bracket, may vary.
        for (const auto& line : logged())
            if (line.starts_with(start)) return true;
        return false;
    }
    // The next start's history launch step, in a fresh process on the same disk.
    static void startAgain() {
        // The order matters: the process state is reset first, and the services have to be
        // installed before the launch step can be reached through them. The files on disk stay,
        // which is what the sweep then meets.
        resetProcess();
        AppSettings::shared().registerDefaults();
        installHistoryServices();
        HistoryServices::shared().launch->migrateKeyIfNeeded();
    }
};

TEST_F(ClipTempTest, WhileAClipIsEncodedItsFileIsOursAloneInThePrivateFolder) {
    // What the hook saw during the save. An optional left empty means lstat failed, which the test
    // can then tell from a wrong mode.
    struct Seen {
        fs::path path;
        std::optional<struct stat> file;
        std::optional<struct stat> folder;
        std::vector<fs::path> shared;
        bool keptBySweep = false;
    };
    std::optional<Seen> seen;
    // Runs inside VoiceClips::save(), the one time the temporary exists. It just records; the
    // checks follow once the save has returned.
    probe().writerOpened = [&](const fs::path& path) {
        Seen s{path, std::nullopt, std::nullopt, {}, false};
        struct stat st {};
        // lstat describes a link itself and not its target, so a link standing in for the file
        // would fail the regular file check below.
        if (::lstat(path.c_str(), &st) == 0) s.file = st;
        if (::lstat(path.parent_path().c_str(), &st) == 0) s.folder = st;
        std::error_code ec;
        // Looks at the top level alone. The private folder lies in here too, but its name starts
        // with "quorvel-tmp-", so the clip inside it is not counted as shared.
        for (const auto& entry : fs::directory_iterator(FileLocations::temporary(), ec))
            if (entry.path().filename().string().starts_with("qv-")) s.shared.push_back(entry.path());
        // Another copy starting now sweeps: the save holds its file, so it stays.
        VoiceClips::removeLeftovers();
        s.keptBySweep = fs::exists(fs::symlink_status(path));
        seen = std::move(s);
    };

    ASSERT_TRUE(VoiceClips::save(tone()));
    // Without this, a save that never called the hook would leave nothing to check and a null
    // optional to read.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->path.parent_path(), privateFolderPath());
    EXPECT_TRUE(seen->path.filename().string().starts_with("qv-")) << seen->path;
    ASSERT_TRUE(seen->file && seen->folder);
    EXPECT_TRUE(S_ISREG(seen->file->st_mode));
    // The mask drops the file type bits but keeps setuid, setgid and sticky along with the
    // permissions, so the mode must be exactly 0600.
    EXPECT_EQ(seen->file->st_mode & 07777, 0600u);
    EXPECT_EQ(seen->file->st_uid, ::geteuid());
    EXPECT_TRUE(S_ISDIR(seen->folder->st_mode));
    EXPECT_EQ(seen->folder->st_mode & 07777, 0700u);
    // The message is evaluated only on failure, when the list has an element for front() to
    // return.
    EXPECT_TRUE(seen->shared.empty()) << seen->shared.front();
    EXPECT_TRUE(seen->keptBySweep);
    EXPECT_FALSE(fs::exists(fs::symlink_status(seen->path)));
}

// A private folder that is not ours alone is never used, and the shared folder is no fallback.
TEST_F(ClipTempTest, WithoutAPrivateFolderTheSaveFailsAndWritesNothing) {
    const fs::path elsewhere = FileLocations::temporary() / "clip-temp-elsewhere";
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& folder, const fs::path& elsewhere);
    };
    for (const Case c : {Case{"open to others",
                              [](const fs::path&folder, const fs::path&) {
                                  // The mode is set afterwards with chmod because the one given at
                                  // creation is cut by the umask.
                                  fs::create_directory(folder);
                                  ::chmod(folder.c_str(), 0755);
                              }},
                         Case{"a link to a folder of ours", [](const fs::path&folder, const fs::path&to) {
                                  // The target is ours with mode 0700, so the link is the one
                                  // thing wrong with this case.
                                  fs::create_directory(to);
                                  ::chmod(to.c_str(), 0700);
                                  fs::create_directory_symlink(to, folder);
                              }}}) {
        SCOPED_TRACE(c.name);
        c.prepare(privateFolderPath(), elsewhere);
        // Otherwise the failure logged by the first case would satisfy the check in the second.
        clearLog();
        EXPECT_FALSE(VoiceClips::save(tone()));
        EXPECT_TRUE(loggedStart("аудио диктовки: кодирование не удалось ("));
        // The walk does not go through the link, but the folder it points to is itself under the
        // temporary folder, so a clip written through the link would still be found.
        EXPECT_TRUE(temporariesIn(FileLocations::temporary()).empty());
        EXPECT_TRUE(fs::is_empty(VoiceClips::folder()));
        std::error_code ec;
        // Removes the link and not its target, or the empty folder of the first case. The next
        // case needs this path free.
        fs::remove(privateFolderPath(), ec);
        fs::remove_all(elsewhere, ec);
    }
}

TEST_F(ClipTempTest, WhatAKilledRunLeftIsGoneAfterTheNextStartAndNothingElse) {
    const fs::path mine = FileLocations::privateTemporary();
    // With an empty path the names below would become relative and the files would land in the
    // working directory.
    ASSERT_FALSE(mine.empty());
    const fs::path shared = FileLocations::temporary();
    const fs::path clips = VoiceClips::folder();
    const std::string id = platform::foundation::UUID().uuidString();

    const std::vector<fs::path> leftovers = {mine / temporaryName(), shared / temporaryName(),
                                             clips / ("." + id + ".enc.tmp-0123456789ab"),
                                             VoiceHistory::dataDirectory() / ".history.enc.tmp-00ff00ff00ff"};
    for (const auto& path : leftovers) put(path);

    // Near misses of the names, and what only looks like a leftover: not ours to remove.
    const fs::path target = shared / "clip-temp-target.m4a";
    // This link and the folder below carry the exact name of a leftover, so only their file type
    // can keep them.
    const fs::path link = shared / temporaryName();
    const fs::path folderNamedLikeOne = shared / temporaryName();
    const std::vector<fs::path> kept = {shared / "qv-notes.m4a",
                                        shared / ("qv-" + id + ".m4a.part"),
                                        shared / ("qv-" + id + ".wav"),
                                        clips / ("." + id + ".enc.tmp-0123"),
                                        clips / (id + ".enc.tmp-0123456789ab"),
                                        VoiceHistory::dataDirectory() / ".history.enc.tmp-00ff",
                                        target,
                                        link,
                                        folderNamedLikeOne};
    // These two are made below as a link and a folder; a plain file already at their path would
    // make those calls fail.
    for (const auto& path : kept)
        if (path != link && path != folderNamedLikeOne) put(path);
    fs::create_symlink(target, link);
    fs::create_directory(folderNamedLikeOne);

    startAgain();

    // symlink_status looks at the entry itself, so a dangling link still counts as present.
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_symlink(link));
    // Shows that the sweep did not reach through the link to change the file behind it.
    EXPECT_EQ(platform::system::readFile(target), "plain audio");

    std::error_code ec;
    for (const auto& path : kept) fs::remove(path, ec);
}

// The import's and the call merge's temporaries go by their exact names as a dictation's do, unless a
// live process still holds one under its lock (here this test, through its own descriptor).
TEST_F(ClipTempTest, TheImportAndCallTemporariesGoAtTheNextStartUnlessALiveProcessHoldsThem) {
    const fs::path mine = FileLocations::privateTemporary();
    ASSERT_FALSE(mine.empty());
    const fs::path shared = FileLocations::temporary();
    const auto uuid = [] { return platform::foundation::UUID().uuidString(); };
    // The lower-case row counts as a look-alike because the sweep is expected to match the
    // letters' case as uuidString() writes them.
    std::string lower = uuid();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // "held" files are created under a lock that lives through the start; "gone" is what the sweep
    // should have done by then.
    struct Row {
        fs::path path;
        bool held;
        bool gone;
    };
    const std::vector<Row> rows = {
        {mine / ("qv-import-" + uuid() + ".m4a"), false, true},
        {shared / ("qv-import-" + uuid() + ".m4a"), false, true},
        {mine / ("qv-call-" + uuid() + ".m4a"), false, true},
        {mine / ("qv-import-" + uuid() + ".m4a"), true, false},
        {mine / ("qv-call-" + uuid() + ".m4a"), true, false},
        {mine / ("qv-" + uuid() + ".m4a"), true, false},
        // Look-alikes of the names.
        {mine / ("qv-import-" + lower + ".m4a"), false, false},
        {mine / ("qv-import-" + uuid() + ".m4a.part"), false, false},
        {mine / ("qv-import-" + uuid() + ".wav"), false, false},
        {mine / ("qv-imports-" + uuid() + ".m4a"), false, false},
        {mine / ("qv-import-" + uuid().substr(1) + ".m4a"), false, false},
        {mine / ("qv-call-import-" + uuid() + ".m4a"), false, false},
        {mine / ("qv-record-" + uuid() + ".m4a"), false, false},
    };
    // Keeps the locks until after the checks. If a hold ended inside the loop, its file would be
    // an ordinary leftover by the time of the sweep.
    std::vector<std::unique_ptr<platform::system::HeldPath>> holds;
    for (const Row& row : rows) {
        if (row.held) {
            holds.push_back(platform::system::HeldPath::createFile(row.path));
            ASSERT_TRUE(holds.back()) << row.path;
        } else {
            put(row.path);
        }
    }

    startAgain();

    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(fs::symlink_status(row.path)), !row.gone)
            << row.path << (row.held ? " (held)" : "");
    holds.clear();
    std::error_code ec;
    for (const Row& row : rows) fs::remove(row.path, ec);
}

} // namespace
} // namespace quorvel::test::cliptemp
