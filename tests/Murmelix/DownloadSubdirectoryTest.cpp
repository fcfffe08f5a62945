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
    void list(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& [path, type] : listed) json.push_back({{"path", path}, {"type", type}, {"size", 1}});
        hub->answer(listingURL(kokoro, folder), {200, json.dump()});
    }
    void run(const std::function<bool(const std::string&)>& skip = {}) {
        DownloadUtils::downloadSubdirectory(
            Repo::kokoro, "voices", scratch / "dest",
            [this](const DownloadProgress& p) { reports.push_back(p); }, skip);
    }
    std::vector<DownloadProgress> reports;
};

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
    ASSERT_EQ(reports.size(), 9u);
    for (int k = 1; k <= 7; ++k)
        EXPECT_EQ(reports[static_cast<std::size_t>(k + 1)],
                  (DownloadProgress{k / 7.0, DownloadPhase::downloading(k, 7)}));
}

TEST_F(DownloadSubdirectoryTest, ARejectedFolderIsNeverListed) {
    list("voices", {{"voices/en", "directory"}, {"voices/zh", "directory"}});
    list("voices/en", {{"voices/en/a.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/en/a.bin"), {200, "x"});
    run([](const std::string& path) { return path == "voices/zh"; });
    for (const std::string& u : hub->urls()) EXPECT_EQ(u.find("voices/zh"), std::string::npos) << u;
    EXPECT_TRUE(fs::exists(scratch / "dest" / "voices" / "en" / "a.bin"));
}

// The listing is the hub's to write: a folder that lists itself, its parent or a folder beside it
// sends the download there no more (it went round for ever), and what lies below is still fetched.
TEST_F(DownloadSubdirectoryTest, OnlyFoldersBelowTheListedOneAreEntered) {
    list("voices", {{"voices", "directory"},
                    {"voices/en", "directory"},
                    {"other", "directory"},
                    {"voices/a.bin", "file"}});
    list("voices/en", {{"voices/en", "directory"}, {"voices", "directory"}, {"voices/en/b.bin", "file"}});
    list("other", {{"other/c.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/a.bin"), {200, "x"});
    hub->answer(fileURL(kokoro, "voices/en/b.bin"), {200, "x"});
    run();
    const auto urls = hub->urls();
    EXPECT_EQ(std::count(urls.begin(), urls.end(), listingURL(kokoro, "voices")), 1);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), listingURL(kokoro, "voices/en")), 1);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), listingURL(kokoro, "other")), 0);
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{"voices/en/b.bin", "voices/a.bin"}));
}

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

TEST_F(DownloadSubdirectoryTest, AnUnsafeListedPathEndsTheDownloadBeforeAnyFile) {
    list("voices", {{"voices/a.bin", "file"}, {"voices/../../outside.bin", "file"}});
    hub->answer(fileURL(kokoro, "voices/a.bin"), {200, "x"});
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_EQ(e.path(), "voices/../../outside.bin");
    }
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(scratch / "dest" / "voices" / "a.bin"));
}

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
