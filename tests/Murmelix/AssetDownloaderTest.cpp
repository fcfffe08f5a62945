/*
 * Tests fetching one file over HTTP to a destination, or into memory, against a hub whose answers
 * are set in advance. A test registers an answer for the address, runs ensure or fetchData, and
 * then looks at the result or exception, the destination, leftover temporary files and the
 * requests the hub has seen. Together the tests fix an order of steps: keep an existing file if
 * asked to, refuse when offline, make the folder, fetch, check the status, and put the file in
 * place last.
 */
#include <gtest/gtest.h>

#include <functional>

#include "HubFixture.hpp"
#include "Murmelix/AssetDownloader.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"
#include "support/OfflineRefusal.hpp"

namespace {

namespace fs = std::filesystem;
namespace AssetDownloader = murmelix::AssetDownloader;
namespace DownloadUtils = murmelix::DownloadUtils;
using platform::foundation::URL;

const std::string address = "https://cdn.test/lexicon.json";

class AssetDownloaderTest : public murmelix::test::HubTest {
  protected:
    // The destination lies two folders deep and neither is made here, so a test sees whether
    // ensure makes the parents. With skip set, a file already there is kept without a request.
    AssetDownloader::Descriptor descriptor(AssetDownloader::TransferMode mode, bool skip = false) const {
        return {"lexicon cache", *URL::fromString(address), scratch / "voices" / "deep" / "lexicon.json",
                skip, std::move(mode)};
    }
    murmelix::AppLogger logger{"AssetDownloaderTest"};
};

TEST_F(AssetDownloaderTest, TheStatusDecidesInBothModes) {
    struct Row {
        std::optional<int> status;
        bool accepted;
    };
    // The accepted range is tried at its edges: 200 and 299 pass, 300 does not. The last row is an
    // answer without a status, which the error reports as -1.
    const Row rows[] = {{200, true}, {299, true}, {300, false}, {404, false}, {std::nullopt, false}};
    for (const Row& row : rows) {
        for (bool asData : {true, false}) {
            SCOPED_TRACE(std::to_string(row.status.value_or(-1)) + (asData ? " data" : " file"));
            // Removes the file and its folders, so that what is found afterwards was made by this
            // call.
            fs::remove_all(scratch / "voices");
            hub->answer(address, {row.status, "new"});
            auto mode =
                asData ? AssetDownloader::TransferMode::data() : AssetDownloader::TransferMode::file();
            // One body serves both outcomes: returning is right for an accepted row, and landing
            // in the catch is right for a refused one.
            try {
                EXPECT_EQ(AssetDownloader::ensure(descriptor(mode), *hub, logger),
                          descriptor(mode).destinationURL);
                EXPECT_TRUE(row.accepted);
                EXPECT_EQ(platform::system::readFile(descriptor(mode).destinationURL), "new");
            } catch (const AssetDownloader::Error& e) {
                EXPECT_FALSE(row.accepted);
                EXPECT_EQ(e.statusCode(), row.status.value_or(-1));
                EXPECT_EQ(e.description(), "Unexpected response (status " +
                                               std::to_string(row.status.value_or(-1)) +
                                               ") while downloading lexicon cache");
                EXPECT_FALSE(fs::exists(descriptor(mode).destinationURL));
                EXPECT_TRUE(fs::is_directory(scratch / "voices" / "deep"))
                    << "the folder is made before the fetch";
            }
            EXPECT_TRUE(temporaryLeftovers().empty());
        }
    }
    // fetchData has no destination but holds to the same rule for the status.
    hub->answer(address, {404, ""});
    EXPECT_THROW(AssetDownloader::fetchData(*URL::fromString(address), "lexicon cache", *hub, logger),
                 AssetDownloader::Error);
}

// Takes one empty file through three calls: kept without a request when skipping, kept after a
// 500, and replaced after a 200.
TEST_F(AssetDownloaderTest, AnExistingEmptyFileIsKeptWhenSkippingAndReplacedWhole) {
    fs::create_directories(scratch / "voices" / "deep");
    std::ofstream(scratch / "voices" / "deep" / "lexicon.json").close();
    hub->answer(address, {200, "new"});
    AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::file(), true), *hub, logger);
    EXPECT_TRUE(hub->requests().empty());
    // Existence is what counts for skipping, not content: a file of 0 bytes is not fetched again.
    EXPECT_EQ(fs::file_size(scratch / "voices" / "deep" / "lexicon.json"), 0u);

    hub->answer(address, {500, "broken"});
    EXPECT_THROW(AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::file()), *hub, logger),
                 AssetDownloader::Error);
    EXPECT_EQ(fs::file_size(scratch / "voices" / "deep" / "lexicon.json"), 0u)
        << "a bad answer keeps the old file";

    hub->answer(address, {200, "new"});
    AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::file()), *hub, logger);
    EXPECT_EQ(platform::system::readFile(scratch / "voices" / "deep" / "lexicon.json"), "new");
}

TEST_F(AssetDownloaderTest, TheParentFolderIsMadeEvenWhenTheFetchFails) {
    // The transport error outweighs the 200 beside it, and it reaches the caller as a DomainError,
    // not as the downloader's own Error.
    hub->answer(address, {200, "", platform::net::TransportErrorCode::cannotConnectToHost});
    EXPECT_THROW(AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::data()), *hub, logger),
                 platform::foundation::DomainError);
    EXPECT_TRUE(fs::is_directory(scratch / "voices" / "deep"));
}

TEST_F(AssetDownloaderTest, AFailingHandOverReachesTheCallerAndLeavesNoTemporaryFile) {
    fs::create_directories(scratch / "voices" / "deep");
    std::ofstream(scratch / "voices" / "deep" / "lexicon.json") << "old";
    hub->answer(address, {200, "new"});
    // Replaces the step that moves the finished download into place with one that throws. The old
    // file must survive, and the temporary one must be removed on the way out.
    auto refusing = AssetDownloader::TransferMode::file(
        [](const fs::path&, const fs::path&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(AssetDownloader::ensure(descriptor(refusing), *hub, logger), std::runtime_error);
    EXPECT_EQ(platform::system::readFile(scratch / "voices" / "deep" / "lexicon.json"), "old");
    EXPECT_TRUE(temporaryLeftovers().empty());
    // The same answer still arrives as bytes, as this way involves no hand-over.
    auto bytes = AssetDownloader::fetchData(*URL::fromString(address), "lexicon cache", *hub, logger);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
}

// Runs each way of fetching with the switch on, then shows that an existing file needs no network,
// and that a fetch works again once the switch is off.
TEST_F(AssetDownloaderTest, TheOfflineSwitchRefusesEveryFetchBeforeItIsSent) {
    hub->answer(address, {200, "new"});
    DownloadUtils::setEnforceOffline(true);
    const auto offline = quorvel::test::expectRefusedOffline;
    for (bool asData : {true, false}) {
        SCOPED_TRACE(asData ? "data" : "file");
        auto mode = asData ? AssetDownloader::TransferMode::data() : AssetDownloader::TransferMode::file();
        offline([&] { AssetDownloader::ensure(descriptor(mode), *hub, logger); }, "ensure(lexicon cache)");
    }
    offline([&] { AssetDownloader::fetchData(*URL::fromString(address), "lexicon cache", *hub, logger); },
            "fetchData(lexicon cache)");
    EXPECT_TRUE(hub->requests().empty());
    // A refusal comes before the folder is made, unlike a fetch that fails, which leaves the
    // folder behind.
    EXPECT_FALSE(fs::exists(scratch / "voices")) << "nothing is made for a refused fetch";

    // A file already in place needs no request.
    fs::create_directories(scratch / "voices" / "deep");
    std::ofstream(scratch / "voices" / "deep" / "lexicon.json") << "old";
    EXPECT_EQ(AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::data(), true), *hub, logger),
              scratch / "voices" / "deep" / "lexicon.json");
    DownloadUtils::setEnforceOffline(false);
    EXPECT_TRUE(hub->requests().empty());
    // The 3 bytes of "new": the hub had its answer ready all along, so the switch was the cause of
    // the refusals.
    EXPECT_EQ(AssetDownloader::fetchData(*URL::fromString(address), "lexicon cache", *hub, logger).size(),
              3u);
}

} // namespace
