// The framework's update cycle end to end: feed, checked download, staging, the install action,
// the no-update reasons, channels, its own defaults and its schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/system/Files.hpp"
#include "platform/updater/ArchiveCheck.hpp"
#include "platform/updater/BundleInstall.hpp"
#include "platform/updater/Feed.hpp"
#include "platform/updater/SoftwareUpdate.hpp"
#include "platform/updater/StandardUpdater.hpp"
#include "platform/updater/UpdraftTexts.hpp"
#include "support/PlatformFixture.hpp"
#include "support/TarWriter.hpp"
#include "tools/support/LoopbackHttp.hpp"
#include "tools/support/SigningKey.hpp"

namespace updater_test {

namespace fs = std::filesystem;
using namespace platform::updater;
using platform::dispatch::Scheduler::advance;
using platform::dispatch::Scheduler::runUntilIdle;
using platform::foundation::Bundle;

// Both the made bundles and the running program's Bundle carry this identifier; an install is
// refused when the two differ.
const char* const ourIdentifier = "ru.quorvel.app";

using quorvel::tools::SigningKey;

// Binary mode keeps archives byte for byte, which their digests depend on. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream closes at the end of its statement, so the bytes are written out before a
// check reads the file.
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256Hex(const std::string& bytes) {
    return platform::crypto::lowerHex(platform::crypto::Sha256::digest(bytes.data(), bytes.size()));
}

// A bundle folder: its Info.plist and a program file whose text tells the bundles apart.
void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& version,
                const std::string& marker) {
    // Both version keys get the same value, so a made bundle of 900 also shows itself as 900.
    writeAll(bundle / "Contents" / "Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" +
                 identifier + "</string><key>CFBundleVersion</key><string>" + version +
                 "</string><key>CFBundleShortVersionString</key><string>" + version +
                 "</string></dict></plist>\n");
    // The marker, "old" or "new 900", lets a listing tell a replaced program from the one before
    // it.
    writeAll(bundle / "Contents" / "MacOS" / "quorvel", marker);
}

// Every path below `folder` with the content of its files.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With an error code a missing folder yields an empty map and no exception. Folders are
    // entered as "/", so an empty folder left behind shows up as a difference too.
    for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::none, ec))
        out[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? readAll(e.path()) : "/";
    return out;
}

// A folder that was never made counts as empty, since a check refused early may not have got as
// far as making it.
bool folderEmpty(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

// A loopback server of named bodies that notes every request.
class FeedServer {
  public:
    std::string url(const std::string& path) const { return http_.url(path); }
    // May be called while the server is running: its handler reads the bodies on the server's own
    // thread, so both sides take the lock.
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(m_);
        bodies_[path] = std::move(body);
    }
    // Returns a copy made under the lock, because the handler may append to the list at any time.
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }
    std::vector<std::string> userAgents() const {
        std::lock_guard lock(m_);
        return userAgents_;
    }

  private:
    mutable std::mutex m_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> requests_, userAgents_;
    // Last: it stops (and its handlers end) before what they read goes.
    quorvel::tools::LoopbackHttp http_{[this](httplib::Server& server) {
        // One pattern catches every path, so a request for something not served is noted before it
        // gets its 404.
        server.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_);
            // Parameters shrink to the mark "?query". A test that expects bare paths thereby fails
            // as soon as the framework sends any along.
            requests_.push_back(request.path + (request.params.empty() ? "" : "?query"));
            userAgents_.push_back(request.get_header_value("User-Agent"));
            auto it = bodies_.find(request.path);
            if (it == bodies_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(it->second, "application/octet-stream");
        });
    }};
};

// Notes every callback as a line, and keeps what the checks need.
struct Recorder : UpdaterDelegate {
    // One line for each callback that marks a step, in the order of the calls, so a test compares
    // a whole cycle with a single vector.
    std::vector<std::string> events;
    std::set<std::string> channels;
    // The framework asks for the channels at each check, so tests with a schedule use this as
    // their count of checks.
    int channelQuestions = 0;
    std::optional<UpdateError> notFound, aborted, failed;
    std::optional<AppcastItem> found;
    std::vector<double> delays;
    // The install action as the framework handed it over. It stays empty unless a bundle was
    // staged, so tests assert it before they call it.
    std::function<void()> install;

    std::set<std::string> allowedChannelsForUpdater(Updater&) override {
        ++channelQuestions;
        return channels;
    }
    void didFinishLoadingAppcast(Updater&, const Appcast& appcast) override {
        events.push_back("feed " + std::to_string(appcast.items.size()));
    }
    void didFindValidUpdate(Updater&, const AppcastItem& item) override {
        found = item;
        events.push_back("found " + item.versionString);
    }
    void didNotFindUpdate(Updater&, const UpdateError& error) override {
        notFound = error;
        events.push_back("none");
    }
    void willDownloadUpdate(Updater&, const AppcastItem& item) override {
        events.push_back("download " + item.versionString);
    }
    void didFailToDownloadUpdate(Updater&, const AppcastItem& item, const UpdateError& error) override {
        failed = error;
        events.push_back("failed " + item.versionString + ": " + error.localizedDescription);
    }
    void willScheduleUpdateCheckAfterDelay(Updater&, double seconds) override { delays.push_back(seconds); }
    void didAbortWithError(Updater&, const UpdateError& error) override {
        aborted = error;
        events.push_back("abort " + std::to_string(error.code));
    }
    // The action is kept and not run here. That gives tests a moment between staging and
    // installing, to look at the folders or to take the staged bundle away.
    bool willInstallUpdateOnQuit(Updater&, const AppcastItem& item,
                                 std::function<void()> installNow) override {
        install = std::move(installNow);
        events.push_back("ready " + item.versionString);
        return true;
    }
};

// Sets up an installed bundle of version 800 in a temporary folder and points the process's main
// Bundle at it. A test then gives a feed by file or by server, runs a check, which plays out in
// the test's own scheduler, and compares the recorder's events and the folders. Each test gets its
// own signing key, whose public half stands in the bundle's information.
class UpdaterCycle : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        root = platform::foundation::FileLocations::temporary() / "updater-cycle";
        // What an interrupted run left here would otherwise turn up in the listings that the tests
        // compare.
        fs::remove_all(root);
        installed = root / "Applications" / "Quorvel.app";
        makeBundle(installed, ourIdentifier, "800", "old");
        // Taken from the parent folder, so a stray file beside the bundle is noticed as well as a
        // change inside it. It must come after makeBundle.
        before = listing(installed.parent_path());
        auto& bundle = Bundle::main();
        bundle.setBundlePath(installed);
        bundle.setBundleIdentifier(std::string(ourIdentifier));
        // The two versions differ in form, which shows where each is used: items are compared with
        // 800, while windows and the user agent say 8.0.
        bundle.setInfoString("CFBundleVersion", "800");
        bundle.setInfoString("CFBundleShortVersionString", "8.0");
        bundle.setInfoString("SUPublicEDKey", key.publicBase64());
        // Counts the relaunches instead of starting a program, so a test can require none or
        // exactly one.
        setRelaunchHandler([this] { ++relaunches; });
    }
    void TearDown() override {
        // The controller holds a pointer to the recorder and works with process-wide state, so it
        // goes before the base class tears down.
        controller.reset();
        PlatformTest::TearDown();
        fs::remove_all(root);
    }

    // A tar.gz holding one bundle; its bytes.
    std::string bundleArchive(const std::string& identifier, const std::string& version) {
        // One folder for each version, and it stays after packing: expectNewBundleInstalled later
        // compares the installed tree with it.
        const fs::path folder = root / "make" / version;
        fs::remove_all(folder);
        makeBundle(folder / "Quorvel.app", identifier, version, "new " + version);
        const fs::path archive = root / "make" / (version + ".tar.gz");
        quorvel::test::writeTarGz(archive, quorvel::test::folderMembers(folder));
        return readAll(archive);
    }

    // An item for the archive, signed with the test's key unless the attributes say otherwise.
    std::string itemFor(const std::string& version, const std::string& url, const std::string& archive,
                        const std::string& extra = "") {
        // Length, digest and signature are all worked out from the bytes passed in, not from what
        // is served at the URL. A test can therefore describe a good archive and serve a changed
        // one.
        return "<item version=\"" + version + "\" displayVersion=\"" + version + "\" url=\"" + url +
               "\" length=\"" + std::to_string(archive.size()) + "\" sha256=\"" + sha256Hex(archive) +
               "\" signature=\"" + key.sign(archive) + "\" " + extra + "/>";
    }
    static std::string feedOf(const std::string& items) { return "<feed>" + items + "</feed>"; }

    // A feed given as a file: URL.
    void fileFeed(const std::string& xml) {
        // Each call overwrites the same file and names it as the feed. A test can change the feed
        // between checks and keep its controller.
        const fs::path feed = root / "served" / "feed.xml";
        writeAll(feed, xml);
        Bundle::main().setInfoString("SUFeedURL", platform::foundation::URL::fileURL(feed).absoluteString());
    }

    Updater& makeUpdater() {
        // The controller gets the recorder's address. Assigning a new Recorder to the member later
        // clears the notes but leaves that pointer valid.
        controller = std::make_unique<StandardUpdaterController>(&recorder);
        // Downloads are switched on here, so a test that wants a check to stop at "found" must
        // switch them off after this call.
        controller->updater().setAutomaticallyDownloadsUpdates(true);
        return controller->updater();
    }
    void backgroundCheck() {
        // Makes a controller only when there is none, so settings made on an earlier one stay in
        // force.
        if (!controller) makeUpdater();
        controller->updater().checkForUpdatesInBackground();
        // Runs the scheduler until nothing is left to do, so the whole cycle has ended when this
        // returns and its events can be compared at once.
        runUntilIdle();
    }

    // For cycles that must not install: the bundle and its surroundings are as in the snapshot,
    // the download is gone, nothing is staged and no relaunch was asked for.
    void expectInstallFolderUnchanged() {
        EXPECT_EQ(listing(installed.parent_path()), before);
        EXPECT_TRUE(folderEmpty(downloadFolder()));
        EXPECT_FALSE(fs::exists(stagingFolderFor(installed)));
        EXPECT_EQ(relaunches, 0);
    }
    void expectNewBundleInstalled(const std::string& version) {
        // A failed assertion leaves just this helper, not the test that called it. It stands first
        // because calling an empty function would throw.
        ASSERT_TRUE(recorder.install) << ::testing::PrintToString(recorder.events);
        recorder.install();
        std::map<std::string, std::string> expected;
        for (auto& [path, content] : listing(root / "make" / version)) expected[path] = content;
        // Equal listings mean that the new files are all there and also that nothing of the old
        // bundle, nor any file from the exchange, is left beside it.
        EXPECT_EQ(listing(installed.parent_path()), expected);
        EXPECT_EQ(readBundleIdentity(installed)->version, version);
        EXPECT_TRUE(folderEmpty(downloadFolder()));
        // The count is exact, so a test can call this helper once at most.
        EXPECT_EQ(relaunches, 1);
    }

    fs::path root, installed;
    std::map<std::string, std::string> before;
    SigningKey key;
    Recorder recorder;
    std::unique_ptr<StandardUpdaterController> controller;
    int relaunches = 0;
};

TEST_F(UpdaterCycle, AGoodItemFromTheLoopbackFeedInstallsAndRelaunches) {
    FeedServer server;
    const auto archive = bundleArchive(ourIdentifier, "900");
    server.serve("/Quorvel-9.0.tar.gz", archive);
    // The server is already running here, because the item must name the archive's address and so
    // the server's port.
    server.serve("/feed.xml", feedOf(itemFor("900", server.url("/Quorvel-9.0.tar.gz"), archive)));
    Bundle::main().setInfoString("SUFeedURL", server.url("/feed.xml"));

    backgroundCheck();

    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"feed 1", "found 900", "download 900", "ready 900"}));
    // The archive went through a folder closed to others; the staged bundle waits beside ours.
    EXPECT_EQ(platform::system::fileMode(downloadFolder()).value() & 0777, 0700u);
    // The mask leaves the permission bits alone, and 0700 gives them to the owner and to nobody
    // else.
    EXPECT_EQ(platform::system::fileMode(stagingFolderFor(installed)).value() & 0777, 0700u);
    // Nothing is installed before the action runs.
    EXPECT_EQ(readBundleIdentity(installed)->version, "800");
    expectNewBundleInstalled("900");
    // Only our version goes along, and background checks show no window.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/feed.xml", "/Quorvel-9.0.tar.gz"}));
    // The agent ends in 8.0, the short version string from SetUp, and not in the 800 that items
    // are compared with.
    for (const auto& agent : server.userAgents()) EXPECT_EQ(agent, "Quorvel/8.0");
    EXPECT_TRUE(platform::ui::Alert::shown().empty());
    // A second run of the action finds nothing staged and changes nothing.
    recorder.install();
    // Still one: the second call neither installs nor asks for another relaunch.
    EXPECT_EQ(relaunches, 1);
}

using Change = void (*)(std::string& served, std::string& digest, long long& length, std::string& signature);

// One way to spoil an update: a change to the served bytes or to what the feed says of them, and
// the text the failure must give.
struct Tampering {
    const char* name;
    // A plain function pointer, so the lambdas in the table below can capture nothing and must
    // work through their four references.
    Change change;
    UpdraftText description;
};

class UpdaterTampering : public UpdaterCycle, public ::testing::WithParamInterface<Tampering> {};

TEST_P(UpdaterTampering, AnArchiveThatFailsItsChecksIsDeletedAndNothingChanges) {
    FeedServer server;
    std::string served = bundleArchive(ourIdentifier, "900");
    std::string digest = sha256Hex(served), signature = key.sign(served);
    long long length = static_cast<long long>(served.size());
    // The change runs after the honest values are worked out and before anything is served. What a
    // case leaves alone is therefore still right, and the failure comes from that one change.
    GetParam().change(served, digest, length, signature);
    server.serve("/a.tar.gz", served);
    // An emptied signature leaves the whole attribute out, so that case tests an unsigned item and
    // not one with an empty value.
    server.serve("/feed.xml",
                 feedOf("<item version=\"900\" url=\"" + server.url("/a.tar.gz") + "\" length=\"" +
                        std::to_string(length) + "\" sha256=\"" + digest + "\"" +
                        (signature.empty() ? "" : " signature=\"" + signature + "\"") + "/>"));
    Bundle::main().setInfoString("SUFeedURL", server.url("/feed.xml"));

    backgroundCheck();

    const std::string description = updraftText(GetParam().description);
    // Each kind of tampering ends in the same code 3001; the description alone tells which check
    // refused the archive.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"feed 1", "found 900", "download 900",
                                                         "failed 900: " + description, "abort 3001"}));
    ASSERT_TRUE(recorder.aborted);
    EXPECT_EQ(recorder.aborted->localizedDescription, description);
    expectInstallFolderUnchanged();
}

// The expected texts also fix the order of the checks. A changed byte under the old digest breaks
// digest and signature alike, yet the digest is what is reported. A length that is off by one,
// either way, counts as a checksum mismatch too.
INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterTampering,
    ::testing::Values(
        Tampering{"ByteChangedDigestOfTheOriginal",
                  [](std::string& s, std::string&, long long&, std::string&) { s[s.size() / 2] ^= 1; },
                  UpdraftText::checksumMismatch},
        Tampering{"ByteChangedDigestOfTheChangedArchive",
                  [](std::string& s, std::string& d, long long&, std::string&) {
                      s[s.size() / 2] ^= 1;
                      // With the digest worked out again the changed bytes pass that check, so the
                      // signature, made over the original bytes, is all that can refuse them.
                      d = sha256Hex(s);
                  },
                  UpdraftText::signatureMismatch},
        Tampering{"WrongDigest",
                  [](std::string&, std::string& d, long long&, std::string&) { d = sha256Hex("x"); },
                  UpdraftText::checksumMismatch},
        Tampering{"LengthOneMore", [](std::string&, std::string&, long long& l, std::string&) { ++l; },
                  UpdraftText::checksumMismatch},
        Tampering{"LengthOneLess", [](std::string&, std::string&, long long& l, std::string&) { --l; },
                  UpdraftText::checksumMismatch},
        Tampering{"SignedByAnotherKey",
                  [](std::string& s, std::string&, long long&, std::string& g) { g = SigningKey().sign(s); },
                  UpdraftText::signatureMismatch},
        Tampering{"NoSignature", [](std::string&, std::string&, long long&, std::string& g) { g.clear(); },
                  UpdraftText::signatureMismatch}),
    [](const ::testing::TestParamInfo<Tampering>& c) { return std::string(c.param.name); });

TEST_F(UpdaterCycle, AFileFeedWorksTheSame) {
    const auto archive = bundleArchive(ourIdentifier, "900");
    const fs::path served = root / "served" / "Quorvel-9.0.tar.gz";
    writeAll(served, archive);
    const auto url = platform::foundation::URL::fileURL(served).absoluteString();

    std::string tampered = archive;
    // One flipped bit is enough. The item below is still made from the unchanged archive, so its
    // digest no longer fits the file on disk.
    tampered[10] ^= 1;
    writeAll(served, tampered);
    fileFeed(feedOf(itemFor("900", url, archive)));
    backgroundCheck();
    EXPECT_EQ(recorder.failed.value().localizedDescription, updraftText(UpdraftText::checksumMismatch));
    expectInstallFolderUnchanged();

    // Fresh notes and a fresh controller, while the feed stays as it was. With the right bytes
    // back in place the same item goes through, so an earlier failure does not rule out a version.
    recorder = Recorder();
    controller.reset();
    writeAll(served, archive);
    backgroundCheck();
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"feed 1", "found 900", "download 900", "ready 900"}));
    expectNewBundleInstalled("900");
}

TEST_F(UpdaterCycle, AFeedAddressOfAnotherKindIsRefusedWithoutARequest) {
    FeedServer server;
    server.serve("/feed.xml", feedOf(""));
    // Cuts off the scheme and host, which leaves the port part, such as ":8080". The addresses
    // below then point at the running server in other ways.
    const auto port = server.url("").substr(std::string("http://127.0.0.1").size());
    for (const std::string& address :
         {"ftp://127.0.0.1" + port + "/feed.xml", "http://localhost" + port + "/feed.xml",
          std::string("feed.xml"), std::string()}) {
        SCOPED_TRACE(address);
        recorder = Recorder();
        Bundle::main().setInfoString("SUFeedURL", address);
        backgroundCheck();
        // The single event shows that the check stops at the address, before any feed is loaded.
        // One controller serves all four rounds, so the address is read anew at each check.
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"abort 4"}));
        EXPECT_FALSE(recorder.aborted->localizedDescription.empty());
    }
    // The server does hold a feed at that path, so an empty list means that no request was made,
    // not that one failed.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterCycle, FindsNoUpdateWithItsReasonAndTheNewestItem) {
    // System and architecture are pinned, as the reasons below depend on them and would otherwise
    // change with the machine that runs the test.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    setMachineArchitecture("x86_64");
    const std::string url = "https://updates.example.org/a.tar.gz";
    // In the right form throughout, so no item is refused on reading, and the address is never
    // fetched because no row offers an update.
    const std::string tail = "url=\"" + url + "\" length=\"10\" sha256=\"" + std::string(64, '0') + "\"";
    // Items, reason, newest version. Against the installed 800: 1 is the same version, 2 an older
    // one, 3 needs a newer system (15.1 against 15.0), 4 allows only an older one (14.9), 5 is
    // built for another architecture, and 0 is a feed without items.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"<item version=\"800\" " + tail + "/><item version=\"700\" " + tail + "/>", 1, "800"},
        {"<item version=\"700\" " + tail + "/>", 2, "700"},
        // A newer item of a channel not taken: the reason is the allowed ones', the item shown the
        // newest, so the program can offer that channel.
        {"<item version=\"800\" " + tail + "/><item version=\"900\" channel=\"beta\" " + tail + "/>", 1,
         "900"},
        {"<item version=\"900\" minimumSystemVersion=\"15.1\" " + tail + "/>", 3, "900"},
        {"<item version=\"900\" maximumSystemVersion=\"14.9\" " + tail + "/>", 4, "900"},
        {"<item version=\"900\" architectures=\"arm64\" " + tail + "/>", 5, "900"},
        {"", 0, ""},
    };
    for (const auto& [items, reason, latest] : cases) {
        SCOPED_TRACE(items);
        recorder = Recorder();
        controller.reset();
        fileFeed(feedOf(items));
        backgroundCheck();
        ASSERT_TRUE(recorder.notFound);
        EXPECT_EQ(recorder.notFound->code, noUpdateError);
        EXPECT_EQ(recorder.notFound->noUpdateFoundReason, reason);
        // An empty feed has no newest item to show; the empty string in the last row stands for
        // that.
        EXPECT_EQ(recorder.notFound->latestAppcastItem ? recorder.notFound->latestAppcastItem->versionString
                                                       : "",
                  latest);
        // Finding nothing ends in two calls, first the one for no update and then the abort, in
        // that order.
        EXPECT_EQ(recorder.events.back(), "abort 1001");
        EXPECT_EQ(recorder.events[recorder.events.size() - 2], "none");
    }
}

TEST_F(UpdaterCycle, ChoosesTheNewestItemOfTheAllowedChannelsThatFitsThisMachine) {
    const std::string tail = "url=\"https://e.org/a\" length=\"10\" sha256=\"" + std::string(64, '0') + "\"";
    // Version 870 is newer than 850 and in no channel, but needs system 99. The first row below
    // must therefore pass it over and settle on 850.
    fileFeed(feedOf("<item version=\"850\" " + tail + "/><item version=\"900\" channel=\"beta\" " + tail +
                    "/><item version=\"950\" channel=\"nightly\" " + tail + "/><item version=\"870\" " +
                    "minimumSystemVersion=\"99\" " + tail + "/>"));
    // With downloads off each check ends at "found", so the three rounds can share one controller
    // with nothing staged in between.
    makeUpdater().setAutomaticallyDownloadsUpdates(false);
    const std::vector<std::pair<std::set<std::string>, std::string>> cases = {
        {{}, "850"}, {{"beta"}, "900"}, {{"beta", "nightly"}, "950"}};
    int questions = 0;
    for (const auto& [channels, expected] : cases) {
        recorder.channels = channels;
        // Cleared before each check, or the item of the round before could pass for this round's.
        recorder.found.reset();
        controller->updater().checkForUpdatesInBackground();
        runUntilIdle();
        EXPECT_EQ(recorder.channelQuestions, ++questions); // asked at every check
        ASSERT_TRUE(recorder.found);
        EXPECT_EQ(recorder.found->versionString, expected);
    }
    // Without automatic downloads a background check only finds.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "download 850"), 0);
}

TEST_F(UpdaterCycle, KeepsItsFlagsAndLastCheckInItsOwnDomain) {
    // A fixed clock lets the stored time of the check be compared exactly.
    platform::dispatch::Clock::setWallClock(1'700'000'000);
    // An empty feed is enough: a check that finds nothing still counts and has its time stored.
    fileFeed(feedOf(""));
    auto& updater = makeUpdater();
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(updater.lastUpdateCheckDate());
    updater.setAutomaticallyChecksForUpdates(false);
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.checkForUpdatesInBackground();
    runUntilIdle();

    // The framework's own domain is the bundle identifier with ".updraft" added. The host's
    // standard defaults must not receive its keys.
    auto& domain = platform::foundation::UserDefaults::domain("ru.quorvel.app.updraft");
    EXPECT_FALSE(domain.boolForKey(automaticChecksKey));
    EXPECT_TRUE(domain.boolForKey(automaticDownloadsKey));
    EXPECT_DOUBLE_EQ(domain.doubleForKey(lastCheckTimeKey), 1'700'000'000);
    EXPECT_FALSE(platform::foundation::UserDefaults::standard().hasObject(automaticChecksKey));

    controller.reset();
    // A new controller has to read the stored values back. The checks flag and the date prove it;
    // the downloads flag would not, as makeUpdater sets it itself.
    auto& again = makeUpdater();
    EXPECT_FALSE(again.automaticallyChecksForUpdates());
    EXPECT_DOUBLE_EQ(again.lastUpdateCheckDate().value(), 1'700'000'000);
}

TEST_F(UpdaterCycle, ChecksOnceADayOnItsOwnSchedule) {
    const double now = 1'700'000'000;
    platform::dispatch::Clock::setWallClock(now);
    fileFeed(feedOf(""));
    // Stored before the updater is made, because the first delay is worked out then: 86400 less
    // the 3600 already gone gives 82800.
    platform::foundation::UserDefaults::domain("ru.quorvel.app.updraft").set(lastCheckTimeKey, now - 3600);
    makeUpdater();
    EXPECT_EQ(recorder.delays, (std::vector<double>{82800})); // a day after the last check

    // One second short of the delay nothing may run; the single second after it brings the check,
    // which then plans the next one a full day ahead.
    advance(82799);
    EXPECT_EQ(recorder.channelQuestions, 0);
    advance(1);
    EXPECT_EQ(recorder.channelQuestions, 1);
    EXPECT_EQ(recorder.delays.back(), 86400);

    // A reset starts the day over: the check that was due goes.
    advance(1000);
    // The reset comes 1000 seconds into the day, so the next check moves from 86400 to 87400
    // seconds after the last one.
    controller->updater().resetUpdateCycle();
    EXPECT_EQ(recorder.delays.back(), 86400);
    // 1000 and 85400 make 86400, the moment the dropped check was due, and nothing runs. Another
    // 1000 seconds complete a day since the reset.
    advance(85400);
    EXPECT_EQ(recorder.channelQuestions, 1);
    advance(1000);
    EXPECT_EQ(recorder.channelQuestions, 2);

    // With automatic checks off nothing is scheduled.
    controller->updater().setAutomaticallyChecksForUpdates(false);
    // Three days without a check show that switching off also drops the one already planned.
    advance(3 * 86400);
    EXPECT_EQ(recorder.channelQuestions, 2);
}

TEST_F(UpdaterCycle, AFailedExchangeLeavesTheOldBundle) {
    const auto archive = bundleArchive(ourIdentifier, "900");
    const fs::path served = root / "served" / "a.tar.gz";
    writeAll(served, archive);
    fileFeed(feedOf(itemFor("900", platform::foundation::URL::fileURL(served).absoluteString(), archive)));
    backgroundCheck();
    // Makes sure that the bundle was staged, so the failure below comes from the exchange and not
    // from the download.
    ASSERT_TRUE(recorder.install);
    // The staged bundle went missing before the action ran.
    fs::remove_all(stagingFolderFor(installed));
    recorder.install();
    // The code is 4001, for the install step, where an archive that fails its checks gives 3001.
    EXPECT_EQ(recorder.events.back(), "abort 4001");
    expectInstallFolderUnchanged();
}

TEST_F(UpdaterCycle, InstallsOnlyABundleWithOurIdentifierAndTheItemsVersion) {
    // One row has the wrong identifier and the right version, the other the reverse, so each
    // comparison is tested by itself.
    const std::vector<std::pair<std::string, std::string>> cases = {{"org.other.app", "900"},
                                                                    {ourIdentifier, "901"}};
    for (const auto& [identifier, version] : cases) {
        SCOPED_TRACE(identifier + " " + version);
        recorder = Recorder();
        controller.reset();
        // The archive is described and signed as it is, so length, digest and signature all hold.
        // What is inside it is left as the one reason to refuse it.
        const auto archive = bundleArchive(identifier, version);
        const fs::path served = root / "served" / "a.tar.gz";
        writeAll(served, archive);
        fileFeed(
            feedOf(itemFor("900", platform::foundation::URL::fileURL(served).absoluteString(), archive)));
        backgroundCheck();
        // No "ready" event comes: the bundle is refused before the host is offered an install
        // action.
        EXPECT_EQ(recorder.events,
                  (std::vector<std::string>{"feed 1", "found 900", "download 900", "abort 4001"}));
        expectInstallFolderUnchanged();
    }
}

TEST_F(UpdaterCycle, ReplacesOnlyAFolderThatIsOurBundle) {
    // The bundle path names a folder without our information (the program's own build folder, say).
    fs::remove(installed / "Contents" / "Info.plist");
    // Taken again because the test itself has just removed a file; the snapshot from SetUp would
    // no longer match.
    before = listing(installed.parent_path());
    const auto archive = bundleArchive(ourIdentifier, "900");
    const fs::path served = root / "served" / "a.tar.gz";
    writeAll(served, archive);
    fileFeed(feedOf(itemFor("900", platform::foundation::URL::fileURL(served).absoluteString(), archive)));
    backgroundCheck();
    // The download goes through and the refusal follows, still before "ready". A folder that
    // cannot be recognised as our bundle is never replaced.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"feed 1", "found 900", "download 900", "abort 4001"}));
    expectInstallFolderUnchanged();
}

TEST_F(UpdaterCycle, AUserInitiatedCheckShowsTheFrameworksWindows) {
    using platform::ui::Alert;
    // In Russian: the texts as they have always read.
    setLanguageSource([] { return std::string("ru"); });
    const auto archive = bundleArchive(ourIdentifier, "900");
    const fs::path served = root / "served" / "a.tar.gz";
    writeAll(served, archive);
    fileFeed(feedOf(itemFor("900", platform::foundation::URL::fileURL(served).absoluteString(), archive)));
    // Off, so that going on to download depends on the answer given in the window.
    makeUpdater().setAutomaticallyDownloadsUpdates(false);

    // Later: nothing is downloaded.
    Alert::scriptAnswers({1});
    // The scripted answer is a button's index: 1 picks the second button, Later, and 0 picks
    // Install.
    controller->checkForUpdates();
    runUntilIdle();
    ASSERT_EQ(Alert::shown().size(), 1u);
    EXPECT_EQ(Alert::shown()[0].buttons(), (std::vector<std::string>{"Установить", "Позже"}));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"feed 1", "found 900"}));

    // Install: downloaded and staged even with automatic downloads off.
    Alert::scriptAnswers({0});
    controller->checkForUpdates();
    runUntilIdle();
    EXPECT_EQ(recorder.events.back(), "ready 900");

    // No update, and an error with its description.
    fileFeed(feedOf(""));
    // With nothing to offer, a check the user asked for still opens a window, while a background
    // check stays silent.
    controller->checkForUpdates();
    runUntilIdle();
    // Three windows so far: the offer twice and this one. Downloading and staging after Install
    // opened none of their own.
    ASSERT_EQ(Alert::shown().size(), 3u);
    EXPECT_EQ(Alert::shown()[2].messageText, "Обновлений нет");
    // An element the feed does not know makes the whole document malformed, which ends in an error
    // and not in "no update".
    fileFeed("<feed><oops/></feed>");
    controller->checkForUpdates();
    runUntilIdle();
    ASSERT_EQ(Alert::shown().size(), 4u);
    EXPECT_EQ(recorder.aborted->code, appcastError);
    EXPECT_EQ(Alert::shown()[3].informativeText, recorder.aborted->localizedDescription);

    // A user asking while a background check runs sees how that check ends.
    fileFeed(feedOf(""));
    // The scheduler does not run between the two calls, so the first check is still under way when
    // the user asks.
    controller->updater().checkForUpdatesInBackground();
    controller->checkForUpdates();
    runUntilIdle();
    // Just one more window: the second request joins the running check and opens no window for a
    // check of its own.
    ASSERT_EQ(Alert::shown().size(), 5u);
    EXPECT_EQ(Alert::shown()[4].messageText, "Обновлений нет");
}

TEST_F(UpdaterCycle, ItsWindowsAndDescriptionsSpeakTheLanguageTheHostNamesAtThatMoment) {
    using platform::ui::Alert;
    struct Case {
        const char* name;
        std::optional<std::string> language; // none: no host's, the user's preferred languages
        std::vector<std::string> preferred;
        std::vector<std::string> found; // the message, the informative text and the buttons
        std::string none, failed, malformed;
    };
    // The 900 is the item's display version and the 8.0 the installed short version string, so a
    // mix-up with the installed 800 would show.
    const std::vector<std::string> english = {"A new version of Quorvel is available: 900",
                                              "You have version 8.0. Install the update?", "Install",
                                              "Later"};
    const std::vector<std::string> russian = {"Доступна новая версия Quorvel 900",
                                              "У вас версия 8.0. Установить обновление?", "Установить",
                                              "Позже"};
    // The first two rows give the user's preferred languages the opposite of the host's answer, so
    // the texts can come out right only if the host wins. The other two have no host language and
    // fall back on the preferred ones.
    const Case cases[] = {
        {"the host says English",
         "en-US",
         {"ru-RU"},
         english,
         "No updates",
         "The update failed",
         "the update feed is malformed"},
        {"the host says Russian",
         "ru",
         {"en-US"},
         russian,
         "Обновлений нет",
         "Обновление не удалось",
         "фид обновлений не читается"},
        {"no host, a Russian user",
         std::nullopt,
         {"ru-RU", "en"},
         russian,
         "Обновлений нет",
         "Обновление не удалось",
         "фид обновлений не читается"},
        {"no host, an English user",
         std::nullopt,
         {"en-GB"},
         english,
         "No updates",
         "The update failed",
         "the update feed is malformed"},
    };
    const auto archive = bundleArchive(ourIdentifier, "900");
    const fs::path served = root / "served" / "a.tar.gz";
    writeAll(served, archive);
    const std::string offer =
        feedOf(itemFor("900", platform::foundation::URL::fileURL(served).absoluteString(), archive));
    std::optional<std::string> language;
    makeUpdater().setAutomaticallyDownloadsUpdates(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked at each window: a language changed while the program runs shows in the next one.
        language = c.language;
        // The lambda reads the optional without a check, so it is installed only when there is a
        // language. An empty function takes an earlier row's source away.
        if (c.language)
            setLanguageSource([&language] { return *language; });
        else
            setLanguageSource({});
        platform::foundation::ProcessInfo::setPreferredLanguages(c.preferred);
        // Windows pile up over the rounds, so each round counts from where the last one ended.
        const auto shownBefore = Alert::shown().size();
        // One answer, Later, is meant for the offer. It also keeps the round from downloading
        // anything.
        Alert::scriptAnswers({1});
        fileFeed(offer);
        controller->checkForUpdates();
        runUntilIdle();
        fileFeed(feedOf(""));
        controller->checkForUpdates();
        runUntilIdle();
        fileFeed("<feed><oops/></feed>");
        controller->checkForUpdates();
        runUntilIdle();
        // Each round opens the offer, the "no update" window and the failure, in this order; the
        // lines below index them by that.
        ASSERT_EQ(Alert::shown().size(), shownBefore + 3);
        const auto& found = Alert::shown()[shownBefore];
        std::vector<std::string> seen{found.messageText, found.informativeText};
        for (const auto& button : found.buttons()) seen.push_back(button);
        EXPECT_EQ(seen, c.found);
        EXPECT_EQ(Alert::shown()[shownBefore + 1].messageText, c.none);
        EXPECT_EQ(Alert::shown()[shownBefore + 2].messageText, c.failed);
        EXPECT_EQ(Alert::shown()[shownBefore + 2].informativeText, c.malformed);
        EXPECT_EQ(recorder.aborted->localizedDescription, c.malformed);
    }
}

// An item the framework does not take is no news that nothing is newer: when it could have been an
// update, the check fails and says why; an item that could not have been one changes nothing.
TEST_F(UpdaterCycle, ARefusedItemThatCouldBeAnUpdateFailsTheCheckWithItsReason) {
    using platform::ui::Alert;
    // Holds no length, so rows about sizes can add their own; fits is the same with a sound
    // length.
    const std::string tail = "url=\"https://e.org/a\" sha256=\"" + std::string(64, '0') + "\"";
    const std::string fits = tail + " length=\"10\"";
    struct Case {
        const char* name;
        std::string items;
        std::vector<std::string> events;
        std::string reason; // the failure's description, empty for none
    };
    // The limit is 1 GiB, so 2147483648, which is 2 GiB, is too large; twenty nines overflow 64
    // bits and must get the same text, not the malformed one. Refused items do not count in "feed
    // 0". An item without a version cannot be ruled out as newer and so fails the check, while
    // version 700 or a channel not taken could never have been offered.
    const Case cases[] = {
        {"an archive over 1 GiB",
         "<item version=\"900\" length=\"2147483648\" " + tail + "/>",
         {"feed 0", "abort 1002"},
         "the update is larger than allowed"},
        {"a length too large for any number",
         "<item version=\"900\" length=\"99999999999999999999\" " + tail + "/>",
         {"feed 0", "abort 1002"},
         "the update is larger than allowed"},
        {"a newer item of the wrong form",
         "<item version=\"900\" critical=\"yes\" " + fits + "/>",
         {"feed 0", "abort 1002"},
         "the update's entry in the feed is malformed"},
        {"an item without a version",
         "<item " + fits + "/>",
         {"feed 0", "abort 1002"},
         "the update's entry in the feed is malformed"},
        {"an older item",
         "<item version=\"700\" length=\"2147483648\" " + tail + "/>",
         {"feed 0", "none", "abort 1001"},
         ""},
        {"a channel not taken",
         "<item version=\"900\" channel=\"beta\" length=\"0\" " + tail + "/>",
         {"feed 0", "none", "abort 1001"},
         ""},
        {"beside a good item, the good one is offered",
         "<item version=\"850\" " + fits + "/><item version=\"900\" length=\"2147483648\" " + tail + "/>",
         {"feed 1", "found 850"},
         ""},
    };
    // Off, so the row with a good item ends at "found 850" and does not try its address.
    makeUpdater().setAutomaticallyDownloadsUpdates(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        fileFeed(feedOf(c.items));
        backgroundCheck();
        EXPECT_EQ(recorder.events, c.events);
        // A row without a reason either offers an item or ends in the ordinary "no update", which
        // its events already show.
        if (!c.reason.empty()) {
            ASSERT_TRUE(recorder.aborted);
            EXPECT_EQ(recorder.aborted->code, appcastError);
            EXPECT_EQ(recorder.aborted->localizedDescription, c.reason);
        }
    }
    // Asked by the user: the failure's window with its reason, not the one of no update.
    fileFeed(feedOf(cases[0].items));
    controller->checkForUpdates();
    runUntilIdle();
    // Exactly one window: the background rounds above showed none, even those that failed.
    ASSERT_EQ(Alert::shown().size(), 1u);
    EXPECT_EQ(Alert::shown()[0].messageText, "The update failed");
    EXPECT_EQ(Alert::shown()[0].informativeText, "the update is larger than allowed");
}

TEST_F(UpdaterCycle, TheControllerMakesItsUpdaterWithTheFactoryUntilAReset) {
    // The least that meets the interface. Its fixed date of 42 is how the test knows the
    // controller's updater for this one.
    struct Fake : Updater {
        bool automaticallyChecksForUpdates() const override { return false; }
        void setAutomaticallyChecksForUpdates(bool) override {}
        bool automaticallyDownloadsUpdates() const override { return false; }
        void setAutomaticallyDownloadsUpdates(bool) override {}
        std::optional<double> lastUpdateCheckDate() const override { return 42.0; }
        void checkForUpdatesInBackground() override {}
        void checkForUpdates() override {}
        void resetUpdateCycle() override {}
    };
    UpdaterDelegate* given = nullptr;
    // The factory must get the controller's own delegate. It refers to a local variable, and the
    // reset below removes it before that variable goes.
    StandardUpdaterController::setFactory([&](UpdaterDelegate* d) {
        given = d;
        return std::make_shared<Fake>();
    });
    StandardUpdaterController faked(&recorder);
    EXPECT_EQ(given, &recorder);
    EXPECT_EQ(faked.updater().lastUpdateCheckDate(), 42.0);
    // The factory is process-wide state, so a reset brings the framework's own updater back for
    // controllers made afterwards.
    quorvel::test::resetProcess();
    StandardUpdaterController standard(&recorder);
    // Casting a pointer gives null for another type, where casting the reference would throw.
    EXPECT_NE(dynamic_cast<StandardUpdater*>(&standard.updater()), nullptr);
}

} // namespace updater_test
