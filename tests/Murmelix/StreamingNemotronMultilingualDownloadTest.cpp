/*
 * Checks how a model variant is downloaded from a hub, marked as complete and found again on disk.
 * A test fills a table of canned hub answers with list() or publishLatin1120(), calls download(),
 * and then looks at the requests the hub saw, the files under the target folder, the progress
 * reports and the log lines. An empty marker file tells a complete folder from a half one, and
 * several tests turn on it. Answers must be in place before the call, and log entries and reports
 * pile up until forget() clears them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using DownloadUtils::DownloadPhase;
using DownloadUtils::DownloadProgress;
using DownloadUtils::HuggingFaceDownloadError;
using DownloadUtils::HuggingFaceDownloadErrorKind;
using DownloadUtils::OfflineError;
using Manager = murmelix::StreamingNemotronMultilingualAsrManager;

// The canned answers are keyed by URLs built from this name, so it has to equal the repository the
// manager asks for.
const std::string multilingualRepo = "Vorthane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

class MultilingualDownloadTest : public murmelix::test::HubTest {
  protected:
    using Listed = std::vector<std::pair<std::string, std::string>>;

    void TearDown() override {
        // The error_code overload keeps a missing folder or a failed delete from throwing during
        // teardown. This folder is filled when download() gets no root, so without the removal a
        // later test could find a marked variant there.
        std::error_code ignored;
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Murmelix", ignored);
        HubTest::TearDown();
    }

    // A folder's listing; each listed file answers with one byte.
    void list(const std::string& folder, const Listed& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& [path, type] : listed) {
            // The listed size 1 agrees with the one-byte body served for files; a directory entry
            // gets no body and needs a listing of its own.
            json.push_back({{"path", path}, {"type", type}, {"size", 1}});
            if (type == "file") hub->answer(fileURL(multilingualRepo, path), {200, "x"});
        }
        hub->answer(listingURL(multilingualRepo, folder), {200, json.dump()});
    }
    // latin/1120ms as the hub holds it: the set's files, one compiled bundle, and what must never be
    // fetched: packages (a folder, and a file listed inside a package folder) and a file named like
    // the completion marker.
    void publishLatin1120() {
        list("latin/1120ms", {{"latin/1120ms/metadata.json", "file"},
                              {"latin/1120ms/tokenizer.json", "file"},
                              {"latin/1120ms/encoder.mlmodelc", "directory"},
                              {"latin/1120ms/encoder.mlpackage", "directory"},
                              {"latin/1120ms/decoder.mlpackage/Manifest.json", "file"},
                              {"latin/1120ms/" + std::string(Manager::variantCompleteMarker), "file"}});
        // The parent listing names encoder.mlmodelc only as a directory, so its one file is found
        // only through this second listing.
        list("latin/1120ms/encoder.mlmodelc", {{"latin/1120ms/encoder.mlmodelc/coremldata.bin", "file"}});
        // The package is listed too, so going into it would work and leave .mlpackage requests for
        // the tests to see, instead of failing for lack of an answer.
        list("latin/1120ms/encoder.mlpackage", {{"latin/1120ms/encoder.mlpackage/Manifest.json", "file"}});
    }
    // Paths are relative to the repository and in the expected order of requests, since they are
    // compared with fileRequests() as a sequence.
    const std::vector<std::string> latin1120Files = {"latin/1120ms/metadata.json",
                                                     "latin/1120ms/tokenizer.json",
                                                     "latin/1120ms/encoder.mlmodelc/coremldata.bin"};

    fs::path root() const { return scratch / "models"; }
    fs::path variantFolder() const { return root() / "nemotron-multilingual" / "latin" / "1120ms"; }
    fs::path markerOf(const fs::path& folder) const {
        return folder / std::string(Manager::variantCompleteMarker);
    }

    // The upper-case default code selects the latin family, and with 1120 it matches what
    // publishLatin1120() offers. Reports are appended, so a second call adds to those of the
    // first.
    fs::path download(std::optional<fs::path> to, std::int64_t chunkMs = 1120, std::string_view code = "ES") {
        return Manager::downloadVariant(code, chunkMs, to,
                                        [this](const DownloadProgress& p) { reports.push_back(p); });
    }

    // The recogniser's info lines.
    std::vector<std::string> recogniserInfos() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == platform::system::LogType::info && e.category == "NemotronMultilingualStreaming")
                out.push_back(e.message);
        return out;
    }
    // The hub's list of requests is not cleared, so a test has to compare counts instead.
    void forget() {
        entries.clear();
        reports.clear();
    }

    std::vector<DownloadProgress> reports;
};

TEST_F(MultilingualDownloadTest, OnlyTheBeginningOfTheCodeChoosesTheFamily) {
    for (const char* code : {"EN", "en-US", "pt_BR", "Italiano", "de", "english", "Deutsch", "es", "FR"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    // "ben" holds "en" but not at its start, and "e" is too short to match, while "Italiano" above
    // matches through its first two letters whatever their case. The empty code also ends up here.
    for (const char* code : {"ru", "ja", "zh-Hans", "", "e", "nl", "ben"})
        EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

TEST_F(MultilingualDownloadTest, AVariantIsFetchedWithoutPackagesAndThenMarked) {
    publishLatin1120();
    const fs::path folder = download(root());

    EXPECT_EQ(folder, variantFolder());
    ASSERT_FALSE(hub->urls().empty());
    EXPECT_EQ(hub->urls().front(), listingURL(multilingualRepo, "latin/1120ms"));
    EXPECT_EQ(fileRequests(), latin1120Files);
    for (const std::string& u : hub->urls()) EXPECT_EQ(u.find(".mlpackage"), std::string::npos) << u;
    for (const std::string& file : latin1120Files)
        EXPECT_TRUE(fs::is_regular_file(root() / "nemotron-multilingual" / file)) << file;
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    EXPECT_FALSE(fs::exists(folder / "decoder.mlpackage"));

    ASSERT_TRUE(fs::is_regular_file(markerOf(folder)));
    EXPECT_EQ(fs::file_size(markerOf(folder)), 0u);
    // The mask drops bits beyond read, write and execute, such as set-group-id, so the comparison
    // is with mode 0600 exactly.
    EXPECT_EQ(fs::status(markerOf(folder)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Three of three counts the files to fetch: the listing names more, but packages and the
    // marker-like file are left out of the total.
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(3, 3)}));
    EXPECT_EQ(recogniserInfos(), (std::vector<std::string>{
                                     "Downloading multilingual variant latin/1120ms (.mlmodelc only)..."}));
}

TEST_F(MultilingualDownloadTest, AMarkedVariantIsUsedWithoutTheNetworkEvenOffline) {
    publishLatin1120();
    download(root());
    // The count after the first download is the baseline; if it stays equal, a marked folder was
    // taken without even asking for a listing.
    const std::size_t requests = hub->requests().size();
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        DownloadUtils::setEnforceOffline(offline);
        forget();
        EXPECT_EQ(download(root()), variantFolder());
        EXPECT_EQ(recogniserInfos(), (std::vector<std::string>{"Using cached multilingual variant at " +
                                                               variantFolder().string()}));
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(hub->requests().size(), requests);
    }
}

// metadata.json arrives first, so it alone says nothing about the rest of the folder.
TEST_F(MultilingualDownloadTest, AFolderWithoutTheMarkerIsFetchedAgainKeepingItsFiles) {
    fs::create_directories(variantFolder());
    // Four bytes where the hub would serve "x", so an overwritten file shows in its content. The
    // temporary stream closes at the end of the statement, before the download looks at the
    // folder.
    std::ofstream(variantFolder() / "metadata.json") << "kept";

    DownloadUtils::setEnforceOffline(true);
    const auto offline = quorvel::test::thrown<OfflineError>([&] { download(root()); });
    ASSERT_TRUE(offline);
    EXPECT_EQ(std::string(offline->what()),
              "Murmelix offline mode: downloadSubdirectory(nemotron-multilingual/latin/1120ms) blocked");
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(fs::exists(markerOf(variantFolder())));

    DownloadUtils::setEnforceOffline(false);
    publishLatin1120();
    download(root());
    // metadata.json is not requested because the file on disk is taken as it is, although its size
    // differs from the listed 1.
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"latin/1120ms/tokenizer.json",
                                                        "latin/1120ms/encoder.mlmodelc/coremldata.bin"}));
    std::ifstream metadata(variantFolder() / "metadata.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(metadata), {}), "kept");
    EXPECT_TRUE(fs::exists(markerOf(variantFolder())));
}

TEST_F(MultilingualDownloadTest, AFailedDownloadLeavesNoMarkerAndIsFetchedAgain) {
    struct Row {
        const char* what;
        std::function<void()> publish;
        HuggingFaceDownloadErrorKind kind;
        std::vector<std::string> kept; // files in place after the failure
    };
    // The lambdas capture the fixture, so publish() fills whichever hub is current when it runs,
    // which is the new one made for its row.
    const Row rows[] = {
        {"a rate-limited listing",
         [&] {
             hub->answer(listingURL(multilingualRepo, "latin/1120ms"), {429, ""});
         },
         HuggingFaceDownloadErrorKind::rateLimited,
         {}},
        {"a listed path going up",
         [&] {
             // In repository terms the path climbs out by one level: two steps up undo
             // latin/1120ms and the third passes the top.
             list("latin/1120ms",
                  {{"latin/1120ms/metadata.json", "file"}, {"latin/1120ms/../../../outside.json", "file"}});
         },
         HuggingFaceDownloadErrorKind::downloadFailed,
         {}},
        {"an absolute listed path",
         [&] {
             list("latin/1120ms", {{"latin/1120ms/metadata.json", "file"}, {"/etc/outside.json", "file"}});
         },
         HuggingFaceDownloadErrorKind::downloadFailed,
         {}},
        {"a file that fails after metadata.json arrived",
         [&] {
             publishLatin1120();
             // Has to follow publishLatin1120(), which answers the same URL with 200. A 503 is
             // reported with the same kind as the 429 above.
             hub->answer(fileURL(multilingualRepo, "latin/1120ms/tokenizer.json"), {503, ""});
         },
         HuggingFaceDownloadErrorKind::rateLimited,
         {"metadata.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new hub and an emptied root keep one row's answers and files from deciding the next.
        // The hub must be handed to useTransport() again, since the transport in use is still the
        // old object.
        hub = std::make_shared<murmelix::test::TableHub>();
        hub->folder = scratch / "downloads";
        DownloadUtils::useTransport(hub);
        fs::remove_all(root());
        row.publish();

        const auto failed = quorvel::test::thrown<HuggingFaceDownloadError>([&] { download(root()); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind(), row.kind) << failed->what();
        EXPECT_FALSE(fs::exists(markerOf(variantFolder())));
        EXPECT_FALSE(fs::exists(scratch / "outside.json"));
        for (const std::string& file : row.kept) EXPECT_TRUE(fs::exists(variantFolder() / file)) << file;

        // The next call does not take the half folder for a complete one.
        publishLatin1120();
        download(root());
        EXPECT_TRUE(fs::exists(markerOf(variantFolder())));
        EXPECT_TRUE(fs::exists(variantFolder() / "encoder.mlmodelc" / "coremldata.bin"));
    }
}

TEST_F(MultilingualDownloadTest, WithoutARootTheVariantLandsInTheUsersModelStore) {
    publishLatin1120();
    const fs::path folder = download(std::nullopt);
    const fs::path expected = platform::foundation::FileLocations::applicationSupport() / "Murmelix" /
                              "Models" / "nemotron-multilingual" / "latin" / "1120ms";
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(fs::is_regular_file(expected / "metadata.json"));
    EXPECT_TRUE(fs::is_regular_file(markerOf(expected)));
    // The user's folders are the test's throwaway home, not the real one.
    EXPECT_TRUE(folder.string().starts_with(platform::foundation::FileLocations::home().string()));
}

TEST_F(MultilingualDownloadTest, AChunkLengthBelowOneMillisecondIsRefused) {
    // Zero and a negative value are refused by the argument alone: the checks below find no
    // request and no folder, so the refusal comes first.
    for (std::int64_t chunkMs : {0, -5}) {
        EXPECT_THROW(download(root(), chunkMs), std::invalid_argument) << chunkMs;
    }
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_FALSE(fs::exists(root()));
    // The multilingual family gets its own folder.
    list("multilingual/560ms", {{"multilingual/560ms/metadata.json", "file"}});
    EXPECT_EQ(download(root(), 560, "ja"), root() / "nemotron-multilingual" / "multilingual" / "560ms");
}

TEST_F(MultilingualDownloadTest, AFailedDownloadEndsBeforeAnyPreload) {
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "a listing the hub does not have");
        DownloadUtils::setEnforceOffline(offline);
        forget();
        EXPECT_ANY_THROW(Manager::downloadAndPreloadShared("fr", 1120, root()));
        for (const std::string& line : recogniserInfos())
            EXPECT_FALSE(line.starts_with("Preloading shared")) << line;
        // The line is logged before offline mode or the unanswered listing ends the call, so it
        // appears in both rounds; anything more would mean that work went on after the failure.
        EXPECT_EQ(
            recogniserInfos(),
            (std::vector<std::string>{"Downloading multilingual variant latin/1120ms (.mlmodelc only)..."}));
    }
}

} // namespace
