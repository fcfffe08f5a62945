/*
 * Checks the record kept beside a call's audio by passing it through its own encoding and reading
 * it back, as text and from disk. Most tests start from one valid JSON text, change or drop a
 * single key, and compare what decodes. Two kinds of damage are told apart: a fault in one of the
 * six basic keys rejects the whole record, while a fault in the segment counts or the noted
 * history entry drops just that part. The tests of folders and saving work on the real directory
 * tree, which is emptied before each test.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/CallSession.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "support/PlatformFixture.hpp"

// A namespace of its own: the suite's fixture carries the type's name, which must not hide the type
// from the other files of a unity batch.
namespace quorvel::test::callsessionsuite {
namespace {

namespace fs = std::filesystem;
using CallRecord = ::quorvel::CallSession;
using State = CallRecord::State;

// The suite carries the type's name; the type itself is `CallRecord` here.
class CallSession : public PlatformTest {
  protected:
    // Starts each test without a calls folder, so a folder found later was made by the code under
    // test. The error code overload keeps a failed removal from throwing.
    void SetUp() override {
        PlatformTest::SetUp();
        std::error_code ec;
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "calls", ec);
    }
    // A path whose mode cannot be read gives 0, so a missing file fails the comparison with 0700
    // or 0600 instead of throwing.
    static mode_t modeOf(const fs::path& path) { return platform::system::fileMode(path).value_or(0); }
};

// A record as "session.json" holds it, with one key changed or taken away.
std::string callSessionText(const char* key = nullptr, std::optional<nlohmann::json> value = std::nullopt) {
    nlohmann::json json = {{"id", "6B1F3C2A-9D4E-4F5A-8B7C-0D1E2F3A4B5C"},
                           {"startedAt", 60.25},
                           {"app", "Zoom"},
                           {"state", "stopped"},
                           {"segments", {"seg-0001.m4a", "seg-0002.m4a"}},
                           {"recordedSeconds", 130.5}};
    // A key with a value replaces that key or adds a new one, and a key alone is erased. So
    // ("state", "done") keeps six keys, ("note", "anything") makes seven and ("id") leaves five.
    if (key && value) json[key] = *value;
    if (key && !value) json.erase(key);
    return json.dump();
}

TEST_F(CallSession, AFreshRecordIsRecordingWithNothingRecordedUnderANewUpperCaseId) {
    const auto session = CallRecord::fresh("Zoom", 60.25); // 2001-01-01 00:01:00.25 UTC
    const auto json = nlohmann::json::parse(session.encoded());
    EXPECT_EQ(json.at("state"), "recording");
    // An empty list has to be written as [], which does not compare equal to null.
    EXPECT_EQ(json.at("segments"), nlohmann::json::array());
    EXPECT_EQ(json.at("recordedSeconds"), 0);
    EXPECT_EQ(json.at("startedAt").get<double>(), 60.25);
    EXPECT_EQ(json.at("app"), "Zoom");
    // Six keys in all: a fresh record writes neither segment counts nor a noted entry.
    EXPECT_EQ(json.size(), 6u);
    // The form of a random UUID: the third group starts with 4 and the fourth with 8, 9, A or B.
    // The match must cover the whole id, so lower case or extra characters fail.
    EXPECT_TRUE(
        std::regex_match(session.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                "[0-9A-F]{12}")))
        << session.id;
    EXPECT_EQ(json.at("id"), session.id);
    EXPECT_NE(CallRecord::fresh("Zoom").id, session.id);
    EXPECT_EQ(CallRecord::decode(session.encoded()), session);
}

// The segments' counts and the entry noted before a store come back as written; one that does not
// read leaves the record readable, as an older record without them.
TEST_F(CallSession, CountsAndTheNotedEntryReadBackAndWhatDoesNotReadIsLeftOut) {
    CallRecord written = *CallRecord::decode(callSessionText());
    // The zero must survive the round trip: a segment counted as empty is not the same as a
    // segment without a count.
    written.segmentFrames = {{"seg-0001.m4a", 1920480}, {"seg-0002.m4a", 0}};
    written.storedEntry = CallRecord::StoredEntry{HistoryKind::imported, "Zoom (восстановлено).m4a", 99.5};
    EXPECT_EQ(CallRecord::decode(written.encoded()), written);

    const nlohmann::json noted = {{"kind", "call"}, {"name", "Zoom"}, {"since", 12.5}};
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::int64_t> frames;
        bool noted;
    };
    // Counts are judged one by one: of 7.5 and 3 the first is dropped and the 3 stays. A noted
    // entry is taken whole or not at all, so an unknown kind or a missing date discards it.
    const std::vector<Case> cases = {
        {"counts",
         callSessionText("segmentFrames", nlohmann::json{{"seg-0001.m4a", 7}}),
         {{"seg-0001.m4a", 7}},
         false},
        {"a count that is no whole number",
         callSessionText("segmentFrames", nlohmann::json{{"seg-0001.m4a", 7.5}, {"seg-0002.m4a", 3}}),
         {{"seg-0002.m4a", 3}},
         false},
        {"a negative count",
         callSessionText("segmentFrames", nlohmann::json{{"seg-0001.m4a", -1}}),
         {},
         false},
        {"counts that are no object",
         callSessionText("segmentFrames", nlohmann::json::array({1})),
         {},
         false},
        {"an entry", callSessionText("storedEntry", noted), {}, true},
        {"an entry of no kind",
         callSessionText("storedEntry", nlohmann::json{{"kind", "note"}, {"name", "Zoom"}, {"since", 1}}),
         {},
         false},
        {"an entry without a date",
         callSessionText("storedEntry", nlohmann::json{{"kind", "call"}, {"name", "Zoom"}}),
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = CallRecord::decode(c.text);
        // The damaged rows must decode too, because a fault in an optional part may not cost the
        // call its record.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->segmentFrames, c.frames);
        EXPECT_EQ(read->storedEntry.has_value(), c.noted);
    }

    // The noted entry is told by its kind, its name and a date from the note on.
    const CallRecord::StoredEntry entry{HistoryKind::call, "Zoom", 100};
    // Builds a history entry where just the date, the kind and the application vary.
    const auto at = [](double date, HistoryKind kind, const char* app) {
        return HistoryEntry{date, "text", std::nullopt, std::nullopt, kind, std::string(app)};
    };
    // The date bound is inclusive: with a note at 100, entries at 100 and 250 match and 99.9 does
    // not. Kind and name must then be equal, so the recovered title is another entry.
    EXPECT_TRUE(entry.matches(at(100, HistoryKind::call, "Zoom")));
    EXPECT_TRUE(entry.matches(at(250, HistoryKind::call, "Zoom")));
    EXPECT_FALSE(entry.matches(at(99.9, HistoryKind::call, "Zoom")));
    EXPECT_FALSE(entry.matches(at(100, HistoryKind::imported, "Zoom")));
    EXPECT_FALSE(entry.matches(at(100, HistoryKind::call, "Zoom (восстановлено).m4a")));
}

TEST_F(CallSession, OnlyARecordWithAllSixKeysAndAKnownStateDecodes) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    // The damaged row is cut after 40 characters. Keys are dumped in alphabetical order, so the
    // app takes the first 14 and the cut falls inside the id's text, leaving JSON that does not
    // parse.
    const std::vector<Case> cases = {
        {"complete", callSessionText(), true},
        {"extra key ignored", callSessionText("note", "anything"), true},
        {"done", callSessionText("state", "done"), true},
        {"finalizing", callSessionText("state", "finalizing"), true},
        {"no recordedSeconds", callSessionText("recordedSeconds"), false},
        {"no id", callSessionText("id"), false},
        {"no segments", callSessionText("segments"), false},
        {"state paused", callSessionText("state", "paused"), false},
        {"state in capitals", callSessionText("state", "Stopped"), false},
        {"startedAt a boolean", callSessionText("startedAt", true), false},
        {"startedAt a text", callSessionText("startedAt", "60.25"), false},
        {"a segment that is no text", callSessionText("segments", nlohmann::json::array({1})), false},
        {"damaged", callSessionText().substr(0, 40), false},
        {"an array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CallRecord::decode(c.text).has_value(), c.decodes);
    }
    const auto read = CallRecord::decode(callSessionText());
    ASSERT_TRUE(read);
    // The values are positional: id, start, application, state, segments, recorded seconds. The
    // later fields stay at their defaults, as the text names neither of them.
    const CallRecord expected{"6B1F3C2A-9D4E-4F5A-8B7C-0D1E2F3A4B5C", 60.25, "Zoom", State::stopped,
                              {"seg-0001.m4a", "seg-0002.m4a"},       130.5};
    EXPECT_EQ(*read, expected);
}

TEST_F(CallSession, OnlyAnUnfinishedRecordWithSegmentsNeedsRecovery) {
    struct Case {
        State state;
        std::vector<std::string> segments;
        bool needs;
    };
    // Both conditions count: a done record is left alone even with segments, and an unfinished one
    // without segments has no audio to recover.
    const std::vector<Case> cases = {
        {State::stopped, {"seg-0001.m4a", "seg-0002.m4a"}, true},
        {State::recording, {"seg-0001.m4a"}, true},
        {State::finalizing, {"seg-0001.m4a"}, true},
        {State::stopped, {}, false},
        {State::recording, {}, false},
        {State::done, {"seg-0001.m4a", "seg-0002.m4a"}, false},
    };
    // The recorded seconds are 10 in each row, so the result can depend on the state and the
    // segments alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)) + " with " + std::to_string(c.segments.size()));
        EXPECT_EQ((CallRecord{"A", 0, "Zoom", c.state, c.segments, 10}).needsRecovery(), c.needs);
    }
}

TEST_F(CallSession, TheTitleIsTheApplicationAndARecoveredOneSaysSo) {
    EXPECT_EQ(CallRecord::title("Zoom", false), "Zoom");
    // The suffix joins the application's name after a space.
    EXPECT_EQ(CallRecord::title("Zoom", true), "Zoom (восстановлено)");
    EXPECT_EQ(CallRecord::title("Mac", true), "Mac (восстановлено)");
}

TEST_F(CallSession, SegmentsAreNumberedFromOneInFourDigits) {
    EXPECT_EQ(CallRecord::segmentName(1), "seg-0001.m4a");
    EXPECT_EQ(CallRecord::segmentName(12), "seg-0012.m4a");
    // Four digits are a minimum width, not a limit: a fifth digit is kept rather than cut off, so
    // large numbers cannot collide with small ones.
    EXPECT_EQ(CallRecord::segmentName(12345), "seg-12345.m4a");
}

TEST_F(CallSession, FoldersArePrivateAndTheRecordIsReplacedWholeAndPrivate) {
    const fs::path calls = CallRecord::callsDirectory();
    EXPECT_EQ(calls, platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "calls");
    // SetUp removed this folder, so a mode of 0700 shows that asking for the path also creates it.
    EXPECT_EQ(modeOf(calls) & 0777, 0700u);
    auto session = CallRecord::fresh("Zoom");
    const auto folder = CallRecord::makeFolder(session.id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, calls / session.id);
    EXPECT_EQ(modeOf(*folder) & 0777, 0700u);
    // An id that would lead out of the calls folder gets no folder at all.
    EXPECT_FALSE(CallRecord::makeFolder("../escape"));
    EXPECT_FALSE(CallRecord::makeFolder(".."));

    ASSERT_TRUE(session.save(*folder));
    const fs::path record = *folder / "session.json";
    EXPECT_EQ(modeOf(record) & 0777, 0600u);
    // The inode is kept to tell replacement from rewriting. Renaming over the old file needs both
    // to exist at once, so their numbers must differ.
    struct stat first {};
    ASSERT_EQ(::stat(record.c_str(), &first), 0);

    session.segments.push_back(CallRecord::segmentName(1));
    ASSERT_TRUE(session.save(*folder));
    struct stat second {};
    ASSERT_EQ(::stat(record.c_str(), &second), 0);
    // A new file renamed into place, never the old one rewritten in place.
    EXPECT_NE(first.st_ino, second.st_ino);
    // The replacement is a new file with a mode of its own, so privacy is checked again after the
    // second save.
    EXPECT_EQ(modeOf(record) & 0777, 0600u);
    EXPECT_EQ(CallRecord::load(*folder), session);
    // One entry in the folder means that no temporary file stays behind after two saves.
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);

    // A record that cannot be encoded leaves the last one.
    auto broken = session;
    // These two bytes never occur in UTF-8, so the JSON library refuses to write them. The change
    // is made on a copy, which leaves the session as the value expected on disk.
    broken.app = "\xff\xfe";
    EXPECT_FALSE(broken.save(*folder));
    EXPECT_EQ(CallRecord::load(*folder), session);
}

TEST_F(CallSession, SegmentFilesAreTheClipSettingsWrittenInOneSecondFragments) {
    const auto& settings = CallRecord::segmentSettings();
    EXPECT_EQ(settings.formatID, platform::audio::audioFormatMPEG4AAC);
    EXPECT_EQ(settings.sampleRate, 16000);
    EXPECT_EQ(settings.channels, 1u);
    // At 16,000 bits a second a segment grows by about 2,000 bytes for each second of sound.
    EXPECT_EQ(settings.encoderBitRate, 16000);
    // Fragments bound what an interrupted write can lose: finished ones stay readable, and the one
    // still open holds at most a second, or 16,000 frames.
    EXPECT_EQ(settings.fragmentSeconds, 1.0);
}

} // namespace
} // namespace quorvel::test::callsessionsuite
