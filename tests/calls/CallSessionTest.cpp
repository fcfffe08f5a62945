#include <sys/stat.h>

#include <filesystem>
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

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using State = CallSession::State;

class CallSessionTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::error_code ec;
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "calls", ec);
    }
    static mode_t modeOf(const fs::path& path) { return platform::system::fileMode(path).value_or(0); }
};

// A record as "session.json" holds it, with one key changed or taken away.
std::string sessionText(const char* key = nullptr, std::optional<nlohmann::json> value = std::nullopt) {
    nlohmann::json json = {{"id", "6B1F3C2A-9D4E-4F5A-8B7C-0D1E2F3A4B5C"},
                           {"startedAt", 60.25},
                           {"app", "Zoom"},
                           {"state", "stopped"},
                           {"segments", {"seg-0001.m4a", "seg-0002.m4a"}},
                           {"recordedSeconds", 130.5}};
    if (key && value) json[key] = *value;
    if (key && !value) json.erase(key);
    return json.dump();
}

TEST_F(CallSessionTest, AFreshRecordIsRecordingWithNothingRecordedUnderANewUpperCaseId) {
    const auto session = CallSession::fresh("Zoom", 60.25); // 2001-01-01 00:01:00.25 UTC
    const auto json = nlohmann::json::parse(session.encoded());
    EXPECT_EQ(json.at("state"), "recording");
    EXPECT_EQ(json.at("segments"), nlohmann::json::array());
    EXPECT_EQ(json.at("recordedSeconds"), 0);
    EXPECT_EQ(json.at("startedAt").get<double>(), 60.25);
    EXPECT_EQ(json.at("app"), "Zoom");
    EXPECT_EQ(json.size(), 6u);
    EXPECT_TRUE(
        std::regex_match(session.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                "[0-9A-F]{12}")))
        << session.id;
    EXPECT_EQ(json.at("id"), session.id);
    EXPECT_NE(CallSession::fresh("Zoom").id, session.id);
    EXPECT_EQ(CallSession::decode(session.encoded()), session);
}

TEST_F(CallSessionTest, OnlyARecordWithAllSixKeysAndAKnownStateDecodes) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"complete", sessionText(), true},
        {"extra key ignored", sessionText("note", "anything"), true},
        {"done", sessionText("state", "done"), true},
        {"finalizing", sessionText("state", "finalizing"), true},
        {"no recordedSeconds", sessionText("recordedSeconds"), false},
        {"no id", sessionText("id"), false},
        {"no segments", sessionText("segments"), false},
        {"state paused", sessionText("state", "paused"), false},
        {"state in capitals", sessionText("state", "Stopped"), false},
        {"startedAt a boolean", sessionText("startedAt", true), false},
        {"startedAt a text", sessionText("startedAt", "60.25"), false},
        {"a segment that is no text", sessionText("segments", nlohmann::json::array({1})), false},
        {"damaged", sessionText().substr(0, 40), false},
        {"an array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CallSession::decode(c.text).has_value(), c.decodes);
    }
    const auto read = CallSession::decode(sessionText());
    ASSERT_TRUE(read);
    const CallSession expected{"6B1F3C2A-9D4E-4F5A-8B7C-0D1E2F3A4B5C", 60.25, "Zoom", State::stopped,
                               {"seg-0001.m4a", "seg-0002.m4a"},       130.5};
    EXPECT_EQ(*read, expected);
}

TEST_F(CallSessionTest, OnlyAnUnfinishedRecordWithSegmentsNeedsRecovery) {
    struct Case {
        State state;
        std::vector<std::string> segments;
        bool needs;
    };
    const std::vector<Case> cases = {
        {State::stopped, {"seg-0001.m4a", "seg-0002.m4a"}, true},
        {State::recording, {"seg-0001.m4a"}, true},
        {State::finalizing, {"seg-0001.m4a"}, true},
        {State::stopped, {}, false},
        {State::recording, {}, false},
        {State::done, {"seg-0001.m4a", "seg-0002.m4a"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)) + " with " + std::to_string(c.segments.size()));
        EXPECT_EQ((CallSession{"A", 0, "Zoom", c.state, c.segments, 10}).needsRecovery(), c.needs);
    }
}

TEST_F(CallSessionTest, TheTitleIsTheApplicationAndARecoveredOneSaysSo) {
    EXPECT_EQ(CallSession::title("Zoom", false), "Zoom");
    EXPECT_EQ(CallSession::title("Zoom", true), "Zoom (восстановлено)");
    EXPECT_EQ(CallSession::title("Mac", true), "Mac (восстановлено)");
}

TEST_F(CallSessionTest, SegmentsAreNumberedFromOneInFourDigits) {
    EXPECT_EQ(CallSession::segmentName(1), "seg-0001.m4a");
    EXPECT_EQ(CallSession::segmentName(12), "seg-0012.m4a");
    EXPECT_EQ(CallSession::segmentName(12345), "seg-12345.m4a");
}

TEST_F(CallSessionTest, FoldersArePrivateAndTheRecordIsReplacedWholeAndPrivate) {
    const fs::path calls = CallSession::callsDirectory();
    EXPECT_EQ(calls, platform::foundation::FileLocations::applicationSupport() / "Quorvel" / "calls");
    EXPECT_EQ(modeOf(calls) & 0777, 0700u);
    auto session = CallSession::fresh("Zoom");
    const auto folder = CallSession::makeFolder(session.id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, calls / session.id);
    EXPECT_EQ(modeOf(*folder) & 0777, 0700u);
    EXPECT_FALSE(CallSession::makeFolder("../escape"));
    EXPECT_FALSE(CallSession::makeFolder(".."));

    ASSERT_TRUE(session.save(*folder));
    const fs::path record = *folder / "session.json";
    EXPECT_EQ(modeOf(record) & 0777, 0600u);
    struct stat first {};
    ASSERT_EQ(::stat(record.c_str(), &first), 0);

    session.segments.push_back(CallSession::segmentName(1));
    ASSERT_TRUE(session.save(*folder));
    struct stat second {};
    ASSERT_EQ(::stat(record.c_str(), &second), 0);
    // A new file renamed into place, never the old one rewritten in place.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(modeOf(record) & 0777, 0600u);
    EXPECT_EQ(CallSession::load(*folder), session);
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);

    // A record that cannot be encoded leaves the last one.
    auto broken = session;
    broken.app = "\xff\xfe";
    EXPECT_FALSE(broken.save(*folder));
    EXPECT_EQ(CallSession::load(*folder), session);
}

TEST_F(CallSessionTest, SegmentFilesAreTheClipSettingsWrittenInOneSecondFragments) {
    const auto& settings = CallSession::segmentSettings();
    EXPECT_EQ(settings.formatID, platform::audio::audioFormatMPEG4AAC);
    EXPECT_EQ(settings.sampleRate, 16000);
    EXPECT_EQ(settings.channels, 1u);
    EXPECT_EQ(settings.encoderBitRate, 16000);
    EXPECT_EQ(settings.fragmentSeconds, 1.0);
}

} // namespace
} // namespace quorvel::test
