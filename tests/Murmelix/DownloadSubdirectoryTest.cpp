/*
 * Checks the download of one repository folder against a scripted hub, so no network is involved.
 * Each test registers listings and file bodies first, since the download asks for them as soon as
 * `run` starts. `run` fetches "voices" into scratch/dest and gathers the progress in `reports`.
 * The outcome is then read from those reports, the info lines, the requests the hub saw and the
 * files on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using DownloadUtils::DownloadPhase;
using DownloadUtils::DownloadProgress;
using DownloadUtils::HuggingFaceDownloadError;
using DownloadUtils::HuggingFaceDownloadErrorKind;
using murmelix::Repo;

const std::string kokoro = "Vorthane/kokoro-82m-coreml";

class DownloadSubdirectoryTest : public murmelix::test::HubTest {
  protected:
    // Every entry is given size 1, which matches the one-byte body "x" that the successful file
    // answers carry.
    void list(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& [path, type] : listed) json.push_back({{"path", path}, {"type", type}, {"size", 1}});
        hub->answer(listingURL(kokoro, folder), {200, json.dump()});
    }
    // With the default empty `skip`, listed folders are followed without asking. Reports are
    // appended and not cleared, so a test that runs twice finds both sequences in `reports`.
    void run(const std::function<bool(const std::string&)>& skip = {}) {
        DownloadUtils::downloadSubdirectory(
            Repo::kokoro, "voices", scratch / "dest",
            [this](const DownloadProgress& p) { reports.push_back(p); }, skip);
    }
    std::vector<DownloadProgress> reports;
};

// With nothing to fetch the fraction goes straight from 0.0 to 1.0; there is no 0/0 to work out.
TEST_F(DownloadSubdirectoryTest, AnEmptyFolderReportsListingThenAllDone) {
    list("voices", {});
    run();
    EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                      {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_EQ(infos(),
              (std::vector<std::string>{"Found 0 files in voices", "Downloaded voices from kokoro"}));
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(DownloadSubdirectoryTest, PresentFilesAreSkippedAndEveryFifthAndTheLastAreLogged) {
    std::vector<std::pair<std::string, std::string>> listed;
    for (int i = 1; i <= 7; ++i) {
        const std::string path = "voices/v" + std::to_string(i) + ".bin";
        listed.emplace_back(path, "file");
        // All seven files have an answer, so a needless fetch of a present one would succeed and
        // show up in fileRequests().
        hub->answer(fileURL(kokoro, path), {200, "x"});
        if (i <= 3) {
            fs::create_directories(scratch / "dest" / "voices");
            std::ofstream(scratch / "dest" / path) << "x";
        }
    }
    list("voices", listed);
    run();
    EXPECT_EQ(fileRequests(),
              (std::vector<std::string>{"voices/v4.bin", "voices/v5.bin", "voices/v6.bin", "voices/v7.bin"}));
    EXPECT_EQ(infos(),
              (std::vector<std::string>{"Found 7 files in voices", "Downloaded 5/7 voices files",
                                        "Downloaded 7/7 voices files", "Downloaded voices from kokoro"}));
    // Two reports come before the first file, so file k sits at index k + 1: reports[2] holds 1/7
    // and reports[8] holds 7/7. Files already present count as progress too, as do the log lines:
    // "5/7" appears after only v4 and v5 were fetched.
    ASSERT_EQ(reports.size(), 9u);
    for (int k = 1; k <= 7; ++k)
        EXPECT_EQ(reports[static_cast<std::size_t>(k + 1)],
                  (DownloadProgress{k / 7.0, DownloadPhase::downloading(k, 7)}));
}

// The callback is asked with the folder's path within the repository. The search through every URL
// covers both a listing of the rejected folder and any file below it.
TEST_F(DownloadSubdirectoryTest, ARejectedFolderIsNeverListed) {
    list("voices", {{"voices/en", "directory"}, {"voices/zh", "directory"}});
    list("voices/en", {{"voices/en/a.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/en/a.bin"), {200, "x"});
    run([](const std::string& path) { return path == "voices/zh"; });
    for (const std::string& u : hub->urls()) EXPECT_EQ(u.find("voices/zh"), std::string::npos) << u;
    EXPECT_TRUE(fs::exists(scratch / "dest" / "voices" / "en" / "a.bin"));
}

// The hub's listings are outside input, each well-formed on its own: a folder that lists itself,
// folders that list each other or one folder twice, a tree without end, or a folder outside the
// listed one fail the download with a few requests and nothing in place. Folders a few levels
// deep, down to the bound, still arrive, and so does a listed file outside the folder (inside the
// destination).
TEST_F(DownloadSubdirectoryTest, ListingsThatNeverEndOrLeaveTheirFolderAreRefused) {
    using Listings = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
    // Folders below "voices" down to `levels` levels, the deepest holding one file.
    const auto chain = [](int levels) {
        // chain(2) gives three listings: "voices" names "voices/d", that names "voices/d/d", and
        // the last holds "voices/d/d/a.bin".
        Listings listings;
        std::string folder = "voices";
        for (int level = 0; level < levels; ++level) {
            listings.push_back({folder, {{folder + "/d", "directory"}}});
            folder += "/d";
        }
        listings.push_back({folder, {{folder + "/a.bin", "file"}}});
        return listings;
    };
    // The first folder past the bound: "voices" with 33 times "/d". chain(40) is refused on
    // reaching it, and cutting off its last two characters gives the folder at level 32, which is
    // still accepted.
    std::string level33 = "voices";
    for (int level = 1; level <= 33; ++level) level33 += "/d";
    struct Row {
        const char* what;
        Listings listings;
        std::optional<std::string> refused; // the folder named by the error; none: the download succeeds
        std::string arrives;                // with none: a file that is then in place
    };
    // In the first row both "voices" and "other" are unacceptable, and the error names the one
    // listed first. A folder named twice is refused even though its listings form no loop.
    const Row rows[] = {
        {"a folder that lists itself",
         {{"voices",
           {{"voices", "directory"},
            {"voices/en", "directory"},
            {"other", "directory"},
            {"voices/a.bin", "file"}}},
          {"voices/en", {{"voices/en/b.bin", "file"}}}},
         "voices",
         {}},
        {"two folders that list each other",
         {{"voices", {{"voices/en", "directory"}}}, {"voices/en", {{"voices", "directory"}}}},
         "voices",
         {}},
        {"a folder named twice",
         {{"voices", {{"voices/en", "directory"}, {"voices/en", "directory"}}},
          {"voices/en", {{"voices/en/a.bin", "file"}}}},
         "voices/en",
         {}},
        {"a listing 40 levels deep", chain(40), level33, {}},
        {"a folder outside the listed one", {{"voices", {{"other", "directory"}}}}, "other", {}},
        {"folders four levels deep", chain(4), std::nullopt, "voices/d/d/d/d/a.bin"},
        {"folders 32 levels deep, the bound", chain(32), std::nullopt,
         level33.substr(0, level33.size() - 2) + "/a.bin"},
        {"a listed file outside the folder",
         {{"voices", {{"other/c.bin", "file"}}}},
         std::nullopt,
         "other/c.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new hub, so neither answers nor counted requests carry over from the row
        // before. It must be installed again as the transport, because replacing the fixture's
        // pointer alone would leave the download talking to the old one.
        hub = std::make_shared<murmelix::test::TableHub>();
        hub->folder = scratch / "downloads";
        DownloadUtils::useTransport(hub);
        // A file left by an earlier row could otherwise pass for one that arrived, or make a
        // refused row look as if it had written something.
        fs::remove_all(scratch / "dest");
        for (const auto& [folder, listed] : row.listings) {
            list(folder, listed);
            for (const auto& [path, type] : listed)
                if (type == "file") hub->answer(fileURL(kokoro, path), {200, "x"});
        }
        if (!row.refused) {
            run();
            EXPECT_TRUE(fs::is_regular_file(scratch / "dest" / row.arrives));
            continue;
        }
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::invalidResponse) << e.what();
            EXPECT_EQ(e.path(), *row.refused);
            EXPECT_NE(std::string(e.what()).find(e.path()), std::string::npos) << e.what();
        }
        // The bound is loose: the longest table, chain(40), has 41 listings, so only a walk that
        // repeats itself could reach 100.
        EXPECT_LT(hub->requests().size(), 100u);
        EXPECT_TRUE(fileRequests().empty());
        // Even the destination folder is absent, so the whole tree has to be listed and accepted
        // before anything is created.
        EXPECT_FALSE(fs::exists(scratch / "dest"));
    }
}

// Files are fetched in listing order and each is put in place by itself, so a failure at the third
// does not undo the first two. A 503 is reported as a rate limit, with the status kept in the
// error.
TEST_F(DownloadSubdirectoryTest, ARateLimitAtTheThirdFileKeepsTheFirstTwo) {
    list("voices", {{"voices/a.bin", "file"}, {"voices/b.bin", "file"}, {"voices/c.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/a.bin"), {200, "x"});
    hub->answer(fileURL(kokoro, "voices/b.bin"), {200, "x"});
    hub->answer(fileURL(kokoro, "voices/c.bin"), {503, ""});
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::rateLimited);
        EXPECT_EQ(e.statusCode(), 503);
        EXPECT_EQ(e.message(), "Rate limited while downloading voices/c.bin");
    }
    EXPECT_TRUE(fs::exists(scratch / "dest" / "voices" / "a.bin"));
    EXPECT_TRUE(fs::exists(scratch / "dest" / "voices" / "b.bin"));
    EXPECT_FALSE(fs::exists(scratch / "dest" / "voices" / "c.bin"));
    EXPECT_TRUE(temporaryLeftovers().empty());
}

// Below scratch/dest the second path would resolve to scratch/outside.bin, one level above the
// destination. The harmless a.bin comes first and has an answer, yet is not requested: all listed
// paths are checked before the first fetch.
TEST_F(DownloadSubdirectoryTest, AnUnsafeListedPathEndsTheDownloadBeforeAnyFile) {
    list("voices", {{"voices/a.bin", "file"}, {"voices/../../outside.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/a.bin"), {200, "x"});
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        // A bad file path is a downloadFailed error, unlike the invalidResponse that a refused
        // folder gives.
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_EQ(e.path(), "voices/../../outside.bin");
    }
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(scratch / "dest" / "voices" / "a.bin"));
}

// Writing through the link would put a.bin into "elsewhere". The link is neither followed nor
// replaced by a real folder, and the failure is a file system error, not one of the hub's.
TEST_F(DownloadSubdirectoryTest, ALinkInTheDestinationIsNotFollowed) {
    fs::create_directories(scratch / "dest");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "dest" / "voices");
    list("voices", {{"voices/a.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/a.bin"), {200, "x"});
    EXPECT_THROW(run(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(scratch / "dest" / "voices"));
}

} // namespace
