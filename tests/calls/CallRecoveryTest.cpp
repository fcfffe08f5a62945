// A call's segments joined into one clip, and the calls a quit or a crash left on disk finished at
// the next launch through the importer, one after another.

#include <sys/stat.h>

#include <any>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/system/Files.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/calls/CallRecorderFixture.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Kind = AudioImporter::Outcome::Kind;

std::int64_t framesOf(const fs::path& path) {
    return platform::audio::AudioFile::openForReading(path)->length();
}

std::vector<std::string> callTemporaries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::foundation::FileLocations::privateTemporary(), ec))
        if (e.path().filename().string().starts_with("qv-call-")) names.push_back(e.path().string());
    return names;
}

class CallMergeTest : public CallRecorderFixture {
  protected:
    void SetUp() override {
        CallRecorderFixture::SetUp();
        folder = *CallSession::makeFolder("MERGE");
    }
    // The merged bytes as a file, read back.
    std::int64_t mergedFrames(const std::vector<std::string>& names) {
        const auto bytes = CallRecorder::mergeSegments(folder, names);
        EXPECT_TRUE(bytes);
        if (!bytes) return -1;
        const fs::path out = folder / "merged.m4a";
        EXPECT_TRUE(platform::system::writeFileAtomically(
            out, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600));
        try {
            return framesOf(out);
        } catch (const std::exception&) {
            return 0; // a file without audio does not open
        }
    }
    fs::path folder;
};

TEST_F(CallMergeTest, JoinsTheReadableSegmentsInOrder) {
    writeSegment(folder / "seg-0001.m4a", {{3, true}});
    writeSegment(folder / "seg-0002.m4a", {{2, true}});
    const std::int64_t expected = framesOf(folder / "seg-0001.m4a") + framesOf(folder / "seg-0002.m4a");
    EXPECT_NEAR(static_cast<double>(mergedFrames({"seg-0001.m4a", "seg-0002.m4a"})),
                static_cast<double>(expected), 1024);
    // A segment that does not open is left out; a name that is no segment's is not even looked at.
    ASSERT_TRUE(platform::system::writeFileAtomically(folder / "seg-0003.m4a", "not audio", 0600));
    EXPECT_NEAR(static_cast<double>(mergedFrames({"seg-0001.m4a", "seg-0003.m4a", "../seg-0002.m4a"})),
                static_cast<double>(framesOf(folder / "seg-0001.m4a")), 1024);
    EXPECT_TRUE(logHas("звонок: чужое имя сегмента пропущено"));
    EXPECT_TRUE(callTemporaries().empty());
}

TEST_F(CallMergeTest, ATornSegmentAddsItsCompleteFragments) {
    writeSegment(folder / "seg-0001.m4a", {{5, true}}, 500);
    const double merged = static_cast<double>(mergedFrames({"seg-0001.m4a"})) / 16000;
    EXPECT_GT(merged, 3.0);
    EXPECT_LT(merged, 5.0);
}

TEST_F(CallMergeTest, NoNamesGiveNothingAndNoReadableSegmentAFileWithoutAudio) {
    EXPECT_FALSE(CallRecorder::mergeSegments(folder, {}));
    EXPECT_EQ(mergedFrames({"seg-0001.m4a"}), 0);
    EXPECT_TRUE(callTemporaries().empty());
}

TEST(CallRecoveryName, TheMergedFileIsNamedAfterTheApplication) {
    const std::string hundred(100, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Callwick", "Callwick (восстановлено).m4a"},
        {"a/b", "a-b (восстановлено).m4a"},
        {"Tele\ngram\t", "Telegram (восстановлено).m4a"},
        {"\x01\x02", "Mac (восстановлено).m4a"},
        {hundred + "yz", hundred + " (восстановлено).m4a"},
        {std::string(99, 'x') + "ёж", std::string(99, 'x') + "ё (восстановлено).m4a"},
    };
    for (const auto& [app, name] : cases) EXPECT_EQ(CallRecorder::recoveredFileName(app), name) << app;
}

class CallRecoveryTest : public CallRecorderFixture {
  protected:
    void SetUp() override {
        CallRecorderFixture::SetUp();
        scriptImport({});
        token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
            quorvelAudioImportFinished, nullptr, nullptr, [this](const auto& n) {
                outcomes.push_back(std::any_cast<AudioImporter::Outcome>(n.object).kind);
            });
    }
    void TearDown() override {
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);
        CallRecorderFixture::TearDown();
    }
    // The importer's engines answer each chunk with the next text, "more" past the list.
    void scriptImport(std::vector<std::optional<std::string>> texts) {
        AudioImporter::shared().transcribeChunk = [this, texts](std::vector<float>, auto done) {
            const std::size_t i = importChunks++;
            done(i < texts.size() ? texts[i] : std::optional<std::string>("more"));
        };
    }
    void recover() {
        recorder().recoverUnfinishedSessions();
        for (int i = 0; i < 200; ++i) run(0.5);
    }
    platform::foundation::ObserverToken token = 0;
    std::vector<Kind> outcomes;
    std::size_t importChunks = 0;
};

TEST_F(CallRecoveryTest, NothingToRecoverLogsNothing) {
    recover();
    fs::create_directories(callsDir());
    recover();
    EXPECT_FALSE(logHas("звонок:")) << logText();
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(CallRecoveryTest, WhatCannotBeRecoveredIsDeletedAtTheScan) {
    fs::create_directories(callsDir() / "no-record");
    ASSERT_TRUE(platform::system::writeFileAtomically(callsDir() / "stray.txt", "x", 0600));
    leftCall("Nothing", {});
    leftCall("Done", {{{2, true}}}, CallSession::State::done);
    const fs::path bad = callsDir() / "bad";
    fs::create_directories(bad);
    ASSERT_TRUE(platform::system::writeFileAtomically(bad / "session.json", "{\"state\":\"paused\"}", 0600));
    recover();
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(CallRecoveryTest, TwoCallsAreRecoveredOneAfterTheOther) {
    scriptImport({"first call", "second call"});
    leftCall("Callwick", {{{3, true}}, {{2, true}}});
    leftCall("Mac", {{{2.5, true}}}, CallSession::State::recording);
    recover();
    EXPECT_TRUE(logHas("звонок: незавершённых сессий 2, добираю"));
    EXPECT_EQ(outcomes, (std::vector<Kind>{Kind::done, Kind::done}));
    ASSERT_EQ(entries().size(), 2u);
    std::vector<std::string> names;
    for (const auto& entry : entries()) {
        EXPECT_EQ(entry.kind, HistoryKind::imported);
        names.push_back(entry.app.value_or(""));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Callwick (восстановлено).m4a", "Mac (восстановлено).m4a"}));
    EXPECT_EQ(std::count(toastSink.texts.begin(), toastSink.texts.end(), L10n::t("call.recovering")), 2);
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, AKilledCallIsRecoveredUpToItsLastWholeFragment) {
    scriptImport({"what was said"});
    const fs::path folder = leftCall("Callwick", {}, CallSession::State::recording);
    CallSession record = *CallSession::load(folder);
    record.segments = {"seg-0001.m4a"};
    writeSegment(folder / "seg-0001.m4a", {{6, true}}, 700);
    ASSERT_TRUE(record.save(folder));
    recover();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].text, "what was said");
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, ACallWithUnderASecondReadableIsDeleted) {
    leftCall("Callwick", {{{0.5, true}}});
    recover();
    EXPECT_TRUE(logHas("звонок: сегменты сессии не читаются (файлы без заголовка), сессия удалена"));
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(CallRecoveryTest, ABusyImporterPutsTheRecoveryOffToTheNextLaunch) {
    leftCall("Callwick", {{{3, true}}});
    leftCall("Other", {{{3, true}}});
    // The user's own import runs and never gets its answer.
    AudioImporter::shared().transcribeChunk = [](std::vector<float>, auto) {};
    const fs::path own = callsDir().parent_path() / "own.wav";
    {
        auto file = platform::audio::AudioFile::openForWriting(
            own, platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1);
        file->write(*platform::audio::PCMBuffer::makeMonoFloat(16000, callSamples({{25, true}, {1, false}})));
    }
    ASSERT_TRUE(AudioImporter::shared().start(own));
    recorder().recoverUnfinishedSessions();
    run(5);
    EXPECT_TRUE(logHas("звонок: импорт занят, восстановление отложено"));
    EXPECT_EQ(folders().size(), 2u);
}

TEST_F(CallRecoveryTest, ACancelledOrFailedImportKeepsTheCall) {
    scriptImport({std::nullopt});
    leftCall("Callwick", {{{3, true}}});
    recover();
    EXPECT_EQ(outcomes, std::vector<Kind>{Kind::engineFailed});
    EXPECT_TRUE(logHas("звонок: восстановление не удалось, сегменты оставлены до следующего запуска"));
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(fs::exists(folders()[0] / "Callwick (восстановлено).m4a"));
    // The next launch tries it again.
    scriptImport({"at last"});
    recover();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, AnotherImportsEndDoesNotEndTheWait) {
    // While a recovered call is imported, another import's end is announced.
    AudioImporter::shared().transcribeChunk = [](std::vector<float>, auto done) {
        auto& main = platform::dispatch::Queue::main();
        main.async([] {
            platform::foundation::NotificationCenter::defaultCenter().post(
                quorvelAudioImportFinished, nullptr, AudioImporter::Outcome{Kind::done, 1},
                nlohmann::json{{"url", "/elsewhere/other.m4a"}});
        });
        main.asyncAfter(1, [done] { done(std::optional<std::string>("call")); });
    };
    leftCall("Callwick", {{{3, true}}});
    leftCall("Mac", {{{3, true}}});
    recover();
    // Taken for this call's end, it would have handed the next call to the busy importer.
    EXPECT_FALSE(logHas("импорт занят")) << logText();
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(CallRecoveryTest, AMergeThatCannotWriteKeepsTheSegments) {
    leftCall("Callwick", {{{30, true}}});
    {
        // A full disk: the merged file gets nowhere past its first bytes.
        FileSizeLimit full(512);
        recover();
    }
    EXPECT_TRUE(logHas("звонок: склейка не удалась, сегменты оставлены до следующего запуска")) << logText();
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(entries().empty());
    // Nothing half-merged is left beside the segments.
    for (const auto& entry : fs::directory_iterator(folders()[0]))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".merging-")) << entry.path();
}

} // namespace
} // namespace quorvel::test
