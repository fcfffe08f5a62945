// A call's segments joined into one clip, and the calls a quit or a crash left on disk finished at
// the next launch through the importer, one after another.

#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "calls/CallSegmentWriter.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/Files.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/calls/CallRecorderFixture.hpp"
#include "tests/support/FileSizeLimit.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Kind = AudioImporter::Outcome::Kind;

// An exception from opening or reading passes to the caller; mergedFrames relies on it to tell a
// file without audio from one it can measure.
std::int64_t framesOf(const fs::path& path) {
    return platform::audio::AudioFile::openForReading(path)->length();
}

// Full paths of what a merge left in the private temporary folder. The error code makes a missing
// folder count as an empty list instead of throwing.
std::vector<std::string> callTemporaries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::foundation::FileLocations::privateTemporary(), ec))
        if (e.path().filename().string().starts_with("qv-call-")) names.push_back(e.path().string());
    return names;
}

// The two merge helpers work at different levels: mergedFrames takes any list of names and only
// measures the result, while mergedSamples merges what record() put into `session` and hands back
// the decoded audio. Both write merged.m4a into the same folder, so a later merge replaces an
// earlier one.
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
        // EXPECT_TRUE does not stop the function, so this guards the dereference below. The -1
        // keeps "no bytes at all" apart from 0, which means bytes that hold no audio.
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
    void TearDown() override {
        // The recogniser goes first, since its models were loaded under the registration; both are
        // gone before the base fixture takes its own state down.
        recogniser.reset();
        registration.reset();
        CallRecorderFixture::TearDown();
    }
    // What the tone set hears, loaded on first use.
    std::string heard(std::span<const float> samples) {
        if (!recogniser) {
            // The offline switch and the registration must both be in place before AsrModels::load
            // runs, so that the installed tone models are used and nothing is fetched.
            murmelix::DownloadUtils::setEnforceOffline(true);
            registration.emplace();
            recogniser = std::make_unique<murmelix::AsrManager>(
                murmelix::ASRConfig::defaultConfig(),
                murmelix::AsrModels::load(
                    platform::sim::installToneModels(callsDir().parent_path() / "tones"), nullptr,
                    murmelix::AsrModelVersion::v3, murmelix::ParakeetEncoderPrecision::int8));
        }
        // A fresh decoder state for each call, so that no context from an earlier transcript leaks
        // into the next one.
        murmelix::TdtDecoderState state(recogniser->decoderLayerCount());
        return recogniser->transcribe(samples, state).text;
    }
    // A quiet room (a microphone's noise floor), then the text placed so that a segment boundary
    // falls in the middle of the tone of character `splitTone` (counted over the tones sounded,
    // word-start tones included), then `after` seconds of the room again.
    static std::vector<float> splitSpeech(const std::string& text, std::size_t splitTone,
                                          std::int64_t boundary, double after = 0) {
        const auto spoken = platform::sim::ToneSpeaker().speak(text);
        // Counted from the start of the speech. The lead-in is then `boundary - middle` frames
        // long, which puts this sample exactly at `boundary`: with 2 s segments, at sample 32000
        // of the result.
        const std::int64_t middle =
            spoken.tones.at(splitTone).startSample + platform::sim::ToneSpeaker::toneSamples / 2;
        // `boundary` must not be smaller than `middle`: a negative difference would turn into a
        // huge unsigned length.
        std::vector<float> samples = room(static_cast<std::size_t>(boundary - middle));
        samples.insert(samples.end(), spoken.samples.begin(), spoken.samples.end());
        const auto tail = room(static_cast<std::size_t>(after * 16000));
        samples.insert(samples.end(), tail.begin(), tail.end());
        return samples;
    }
    // The generator starts from a fixed seed, so each call gives the same noise and the tests
    // repeat exactly. The top 24 bits of the seed are scaled to 0..1, shifted by a half and
    // multiplied by 0.002, which keeps the samples within ±0.001.
    static std::vector<float> room(std::size_t frames) {
        std::vector<float> samples(frames);
        std::uint32_t seed = 20;
        for (float& sample : samples) {
            seed = seed * 1664525u + 1013904223u;
            sample = 0.002f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
        }
        return samples;
    }
    // Written through the recorder's writer in deliveries of 480 frames; the last segment closed
    // unless `tearLast`, which leaves it as a kill does (no count, cut inside its last fragment).
    void record(const std::vector<float>& samples, double segmentSeconds, bool tearLast = false) {
        // The writer works on `session` itself: segment names and frame counts appear there as the
        // samples go in, and the tests read them from it afterwards.
        CallSegmentWriter writer(folder, session, segmentSeconds);
        // The last delivery is shorter when the length is no multiple of 480: 1000 samples go in
        // as 480, 480 and 40.
        for (std::size_t at = 0; at < samples.size(); at += 480)
            writer.write(std::span(samples).subspan(at, std::min<std::size_t>(480, samples.size() - at)));
        writer.close();
        if (!tearLast) return;
        // The tear comes after a normal close, so the count exists and has to be taken out again.
        // Only the copy in memory loses it; the record on disk is not rewritten here, so tests of
        // a torn call must pass `session.segmentFrames` on.
        const std::string last = session.segments.back();
        session.segmentFrames.erase(last);
        fs::resize_file(folder / last, fs::file_size(folder / last) - 600);
    }
    // The names come from `session`, but the counts are the caller's, so a test can merge the same
    // segments with them or, given an empty map, without them.
    std::vector<float> mergedSamples(const CallRecorder::SegmentFrames& frames) {
        const auto bytes = CallRecorder::mergeSegments(folder, session.segments, frames);
        EXPECT_TRUE(bytes);
        if (!bytes) return {};
        const fs::path out = folder / "merged.m4a";
        EXPECT_TRUE(platform::system::writeFileAtomically(
            out, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600));
        auto file = platform::audio::AudioFile::openForReading(out);
        // Sized from the length the file reports; the check after the loop holds the decoded
        // frames to that number, so a clip that ends early fails instead of passing with silence
        // at its end.
        std::vector<float> samples(static_cast<std::size_t>(file->length()));
        auto buffer = platform::audio::PCMBuffer::make(file->processingFormat(), 32768);
        std::size_t at = 0;
        // A read that leaves the buffer empty marks the end of the file, so the loop reads once
        // ahead and then after each copy.
        for (file->read(*buffer); buffer->frameLength() > 0; file->read(*buffer)) {
            std::copy_n(buffer->floatChannelData()[0], buffer->frameLength(), samples.begin() + at);
            at += buffer->frameLength();
        }
        EXPECT_EQ(at, samples.size());
        return samples;
    }
    fs::path folder;
    // Tone speech recorded as the recorder records it.
    CallSession session = CallSession::fresh("Callwick", 0);
    // Declared before the recogniser so that it is also destroyed after it, should TearDown not
    // get that far.
    std::optional<platform::sim::ToneModelRegistration> registration;
    std::unique_ptr<murmelix::AsrManager> recogniser;
};

TEST_F(CallMergeTest, JoinsTheReadableSegmentsInOrder) {
    writeSegment(folder / "seg-0001.m4a", {{3, true}});
    writeSegment(folder / "seg-0002.m4a", {{2, true}});
    // The expected length is read back from the segments instead of taken as 5 s, because encoding
    // pads them. The tolerance of 1024 frames is 64 ms at 16 kHz.
    const std::int64_t expected = framesOf(folder / "seg-0001.m4a") + framesOf(folder / "seg-0002.m4a");
    EXPECT_NEAR(static_cast<double>(mergedFrames({"seg-0001.m4a", "seg-0002.m4a"})),
                static_cast<double>(expected), 1024);
    // A segment that does not open is left out; a name that is no segment's is not even looked at.
    ASSERT_TRUE(platform::system::writeFileAtomically(folder / "seg-0003.m4a", "not audio", 0600));
    // seg-0002.m4a does exist in the folder, so a merger that merely stripped the "../" would add
    // its two seconds and miss the expected length.
    EXPECT_NEAR(static_cast<double>(mergedFrames({"seg-0001.m4a", "seg-0003.m4a", "../seg-0002.m4a"})),
                static_cast<double>(framesOf(folder / "seg-0001.m4a")), 1024);
    EXPECT_TRUE(logHas("звонок: чужое имя сегмента пропущено"));
    EXPECT_TRUE(callTemporaries().empty());
}

TEST_F(CallMergeTest, ATornSegmentAddsItsCompleteFragments) {
    writeSegment(folder / "seg-0001.m4a", {{5, true}}, 500);
    // The bounds are wide because the cut falls somewhere inside a fragment: a merge that dropped
    // the torn segment would give 0, and one that lost nothing would give about 5.
    const double merged = static_cast<double>(mergedFrames({"seg-0001.m4a"})) / 16000;
    EXPECT_GT(merged, 3.0);
    EXPECT_LT(merged, 5.0);
}

// Two different kinds of nothing: an empty list yields no bytes, while a list whose one segment is
// missing yields bytes that do not open as audio, which mergedFrames reports as 0 and not as -1.
TEST_F(CallMergeTest, NoNamesGiveNothingAndNoReadableSegmentAFileWithoutAudio) {
    EXPECT_FALSE(CallRecorder::mergeSegments(folder, {}));
    EXPECT_EQ(mergedFrames({"seg-0001.m4a"}), 0);
    EXPECT_TRUE(callTemporaries().empty());
}

TEST_F(CallMergeTest, AWordSplitByASegmentBoundaryComesOutOnceAndNothingIsAdded) {
    // Tone 5 is the "v" of "av" (word-start, a, u; word-start, a, v).
    const std::string text = "au av aw";
    for (const double seconds : {2.0, 5.0, 120.0}) {
        SCOPED_TRACE(std::to_string(seconds) + " s segments");
        // Each round starts with an empty folder and a new session, so that segments of the
        // previous length cannot be counted or joined.
        fs::remove_all(folder);
        fs::create_directories(folder);
        session = CallSession::fresh("Callwick", 0);
        const auto boundary = static_cast<std::int64_t>(seconds * 16000);
        const auto samples = splitSpeech(text, 5, boundary);
        record(samples, seconds);
        // Fatal, because the lines below index both segments and look up both counts.
        ASSERT_EQ(session.segments.size(), 2u);
        ASSERT_EQ(session.segmentFrames.size(), 2u);
        // Each segment counts what went into it: the boundary's buffer still goes into the first.
        EXPECT_EQ(session.segmentFrames.at(session.segments[0]), (boundary + 479) / 480 * 480);
        // The counts cover the samples handed in and not the encoder's padding, so together they
        // give the input length exactly.
        EXPECT_EQ(session.segmentFrames.at(session.segments[0]) +
                      session.segmentFrames.at(session.segments[1]),
                  static_cast<std::int64_t>(samples.size()));
        // The counts must also have reached the disk, since a recovery at the next launch has only
        // the saved record to go by.
        EXPECT_EQ(CallSession::load(folder)->segmentFrames, session.segmentFrames);

        const auto joined = mergedSamples(session.segmentFrames);
        // Exact, with no tolerance: padding left at the join would lengthen the clip and put a gap
        // inside the split tone.
        EXPECT_EQ(joined.size(), samples.size());
        // Only the part from three seconds before the boundary is recognised, which spares the
        // long lead-in of the 120 s round. For 2 s segments the start would be -16000 and is held
        // at 0.
        const std::size_t from = static_cast<std::size_t>(std::max<std::int64_t>(0, boundary - 3 * 16000));
        // The inner minimum keeps subspan within its range when the merge came out shorter than
        // expected; the text then simply fails to match.
        EXPECT_EQ(heard(std::span(joined).subspan(std::min(from, joined.size()))), text);
    }
}

TEST_F(CallMergeTest, ATornLastSegmentIsReadToItsLastWholeFragment) {
    // The second segment runs on for two seconds of its fragments.
    const auto longer = splitSpeech("au av aw", 5, 5 * 16000, 2.0);
    record(longer, 5.0, true);
    ASSERT_EQ(session.segments.size(), 2u);
    // Only the closed segment still has a count, which is what makes the merge treat the two
    // differently.
    ASSERT_EQ(session.segmentFrames.size(), 1u);
    const std::int64_t first = session.segmentFrames.at(session.segments[0]);
    const std::int64_t torn = framesOf(folder / session.segments[1]);
    // Makes sure the tear really cost some audio; otherwise the equality below would prove nothing
    // about a torn file.
    EXPECT_LT(first + torn, static_cast<std::int64_t>(longer.size()));
    // The counted segment gives exactly its count, and the one without a count gives everything
    // that can still be read from it.
    EXPECT_EQ(static_cast<std::int64_t>(mergedSamples(session.segmentFrames).size()), first + torn);
}

TEST_F(CallMergeTest, AnOlderRecordWithoutCountsIsMergedAsBefore) {
    record(splitSpeech("au av aw", 5, 2 * 16000), 2.0);
    ASSERT_EQ(session.segments.size(), 2u);
    // What each segment reads whole, the padding of its last encoder frame included.
    const std::int64_t whole =
        framesOf(folder / session.segments[0]) + framesOf(folder / session.segments[1]);
    // With an empty map nothing is trimmed, so the clip is as long as the segments read back in
    // full, unlike the exact input length the counted merge gives.
    EXPECT_EQ(static_cast<std::int64_t>(mergedSamples({}).size()), whole);
    // An older record reads as one without counts.
    nlohmann::json old = nlohmann::json::parse(session.encoded());
    old.erase("segmentFrames");
    const auto read = CallSession::decode(old.dump());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->segmentFrames.empty());
}

// A slash becomes a dash, control characters are dropped, and a name with nothing left becomes
// "Mac". The limit is 100 characters, not bytes, before the suffix: 99 letters and "ё" fit
// although they take 101 bytes in UTF-8, and the "ж" after them is cut without splitting a
// character.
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

// Runs recoveries against the shared importer with its engine replaced by a script. An observer
// collects the outcome of each import that is announced, so a test can check both what was
// imported and that nothing was.
class CallRecoveryTest : public CallRecorderFixture {
  protected:
    void SetUp() override {
        CallRecorderFixture::SetUp();
        scriptImport({});
        token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
            quorvelAudioImportFinished, nullptr, nullptr, [this](const auto& n) {
                // The notification's object must hold an Outcome by value, or the cast throws; a
                // test that posts this notification itself has to keep to that.
                outcomes.push_back(std::any_cast<AudioImporter::Outcome>(n.object).kind);
            });
    }
    void TearDown() override {
        // The observer captures `this`, so it has to go before the fixture does.
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);
        CallRecorderFixture::TearDown();
    }
    // The importer's engines answer each chunk with the next text, "more" past the list.
    void scriptImport(std::vector<std::optional<std::string>> texts) {
        AudioImporter::shared().transcribeChunk = [this, texts](std::vector<float>, auto done) {
            // An empty optional in the list stands for an engine that failed; an index past the
            // list succeeds with "more".
            const std::size_t i = importChunks++;
            done(i < texts.size() ? texts[i] : std::optional<std::string>("more"));
        };
    }
    void recover() {
        recorder().recoverUnfinishedSessions();
        // Many short steps, because the recovery is a chain: a call is merged, imported and its
        // end announced before the next one starts. The result may be checked only after the whole
        // chain has run.
        for (int i = 0; i < 200; ++i) run(0.5);
    }
    platform::foundation::ObserverToken token = 0;
    std::vector<Kind> outcomes;
    // Counts over the whole test: neither a further recovery nor a new script sets it back, so the
    // texts are handed out across calls in turn.
    std::size_t importChunks = 0;
};

TEST_F(CallRecoveryTest, NothingToRecoverLogsNothing) {
    // Once before the test creates the calls folder and once with it empty; the log check below
    // covers both runs.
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
    // This one has two seconds of good audio, so it is the state alone that rules it out.
    leftCall("Done", {{{2, true}}}, CallSession::State::done);
    const fs::path bad = callsDir() / "bad";
    fs::create_directories(bad);
    // Valid JSON, but no usable session record, as opposed to the folder above that has no record
    // at all.
    ASSERT_TRUE(platform::system::writeFileAtomically(bad / "session.json", "{\"state\":\"paused\"}", 0600));
    recover();
    EXPECT_TRUE(folders().empty());
    // No outcome means that no import was even begun for any of these, not just that none
    // succeeded.
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(CallRecoveryTest, TwoCallsAreRecoveredOneAfterTheOther) {
    scriptImport({"first call", "second call"});
    // Two segments must end up as one history entry, which the count of two entries for two calls
    // checks. The second call is still marked as recording, the state a kill leaves behind.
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
    // Sorted because the test does not fix which of the two calls is recovered first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Callwick (восстановлено).m4a", "Mac (восстановлено).m4a"}));
    // One toast for each call, not one for the whole scan.
    EXPECT_EQ(std::count(toastSink.texts.begin(), toastSink.texts.end(), L10n::t("call.recovering")), 2);
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, AKilledCallIsRecoveredUpToItsLastWholeFragment) {
    scriptImport({"what was said"});
    const fs::path folder = leftCall("Callwick", {}, CallSession::State::recording);
    CallSession record = *CallSession::load(folder);
    // The segment is named in the record without a frame count, as when a call is killed before
    // its last segment is closed, so the recovery has to go by what the file itself yields.
    record.segments = {"seg-0001.m4a"};
    writeSegment(folder / "seg-0001.m4a", {{6, true}}, 700);
    ASSERT_TRUE(record.save(folder));
    recover();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].text, "what was said");
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, ACallWithUnderASecondReadableIsDeleted) {
    // Half a second is readable here, yet the call is treated like one with no readable segments:
    // it is deleted under the same log line instead of being kept for another try.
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
    // Has to be under way before the recovery starts. As its chunk is never answered, the importer
    // stays busy for the rest of the test.
    ASSERT_TRUE(AudioImporter::shared().start(own));
    recorder().recoverUnfinishedSessions();
    run(5);
    EXPECT_TRUE(logHas("звонок: импорт занят, восстановление отложено"));
    // Both calls stay on disk, the one that met the busy importer and the one still waiting behind
    // it.
    EXPECT_EQ(folders().size(), 2u);
}

TEST_F(CallRecoveryTest, ACancelledOrFailedImportKeepsTheCall) {
    // The empty optional makes the engine fail on the first chunk.
    scriptImport({std::nullopt});
    leftCall("Callwick", {{{3, true}}});
    recover();
    EXPECT_EQ(outcomes, std::vector<Kind>{Kind::engineFailed});
    EXPECT_TRUE(logHas("звонок: восстановление не удалось, сегменты оставлены до следующего запуска"));
    ASSERT_EQ(folders().size(), 1u);
    // The merged clip stays beside the segments after a failed import, and the second recovery has
    // to cope with finding it there.
    EXPECT_TRUE(fs::exists(folders()[0] / "Callwick (восстановлено).m4a"));
    // The next launch tries it again.
    scriptImport({"at last"});
    recover();
    // Exactly one entry: the failed attempt must not have left one of its own in the history.
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(folders().empty());
}

TEST_F(CallRecoveryTest, AnotherImportsEndDoesNotEndTheWait) {
    // While a recovered call is imported, another import's end is announced.
    AudioImporter::shared().transcribeChunk = [](std::vector<float>, auto done) {
        auto& main = platform::dispatch::Queue::main();
        main.async([] {
            // The foreign end differs from the awaited one only in its "url", so the recorder has
            // to compare that. The observer here collects these posts too, which is why the test
            // checks entries and folders and not `outcomes`.
            platform::foundation::NotificationCenter::defaultCenter().post(
                quorvelAudioImportFinished, nullptr, AudioImporter::Outcome{Kind::done, 1},
                nlohmann::json{{"url", "/elsewhere/other.m4a"}});
        });
        // The real answer comes later than the foreign announcement, so the importer is still busy
        // with this call when that arrives.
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
        // Run inside the block so that the size limit is lifted again before the checks. Thirty
        // seconds of audio make a merged clip far larger than 512 bytes.
        recover();
    }
    EXPECT_TRUE(logHas("звонок: склейка не удалась, сегменты оставлены до следующего запуска")) << logText();
    // A merge that could not be written is not taken for unreadable segments, which would have
    // deleted the call.
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(entries().empty());
    // Nothing half-merged is left beside the segments.
    for (const auto& entry : fs::directory_iterator(folders()[0]))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".merging-")) << entry.path();
}

} // namespace
} // namespace quorvel::test
