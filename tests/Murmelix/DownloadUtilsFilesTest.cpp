/*
 * Checks the helpers around a hub download one at a time, mostly as tables of rows with a label
 * for the trace. They cover finding the access token, telling HTML pages from JSON, creating
 * folders where a file is in the way, judging listed paths, wording errors and deciding whether a
 * repository folder is complete. File cases work in the scratch folder, and the log lines are
 * compared along with the disk, since a removal has to be announced and a refusal must leave the
 * disk as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using DownloadUtils::HuggingFaceDownloadError;
using DownloadUtils::HuggingFaceDownloadErrorKind;

class DownloadUtilsFilesTest : public murmelix::test::HubTest {
  protected:
    // Replaces the content of an existing file. The parent folder has to exist: std::ofstream does
    // not create it and would fail without a word.
    static void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

// Presence decides, not content: an empty HF_TOKEN yields an empty token and hides the variables
// after it. The optional keeps "no variable" apart from "set to nothing".
TEST_F(DownloadUtilsFilesTest, TheTokenIsTheFirstPresentVariableEvenWhenEmpty) {
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> set;
        std::optional<std::string> token;
    };
    const Row rows[] = {
        {"none set", {}, std::nullopt},
        {"the third alone", {{"HUGGINGFACEHUB_API_TOKEN", "c"}}, "c"},
        {"the second over the third",
         {{"HUGGING_FACE_HUB_TOKEN", "b"}, {"HUGGINGFACEHUB_API_TOKEN", "c"}},
         "b"},
        {"the first over both", {{"HF_TOKEN", "a"}, {"HUGGING_FACE_HUB_TOKEN", "b"}}, "a"},
        {"the first present but empty ends the search",
         {{"HF_TOKEN", ""}, {"HUGGING_FACE_HUB_TOKEN", "b"}},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All the variables are cleared first, or a value from the previous row would win over the
        // one under test.
        for (const char* name : variables) ::unsetenv(name);
        for (const auto& [name, value] : row.set) ::setenv(name, value, 1);
        EXPECT_EQ(DownloadUtils::huggingFaceToken(), row.token);
    }
}

// The check looks only for signs of an HTML page, not for valid JSON, so an empty body passes, and
// so do bytes that are not UTF-8.
TEST_F(DownloadUtilsFilesTest, HtmlPagesAreRejectedWhereJsonWasExpected) {
    struct Row {
        const char* what;
        std::string body;
        std::optional<std::string> snippet; // none: passes
    };
    // The page has 206 characters; the snippet keeps the first 100, which are "<html>" and 94
    // times "x".
    const std::string longPage = "<html>" + std::string(200, 'x');
    // Blanks in front of the page are dropped from the snippet, while other text in front, such as
    // "oops", stays in it. Upper and lower case count alike in the doctype.
    const Row rows[] = {
        {"blanks then an upper-case doctype", " \n\t<!DOCTYPE html><html>busy</html>",
         "<!DOCTYPE html><html>busy</html>"},
        {"a doctype after text", "oops <!doctype HTML>", "oops <!doctype HTML>"},
        {"a tag, snippet of 100 characters", longPage, longPage.substr(0, 100)},
        {"an empty array", "[]", std::nullopt},
        {"an empty body", "", std::nullopt},
        {"a listing", R"([{"path":"a","type":"file"}])", std::nullopt},
        {"not UTF-8, even with a tag", std::string("\xff<html>", 7), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            DownloadUtils::validateJSONResponse(row.body, "Encoder.mlmodelc");
            // Reached only when nothing was thrown, so a row that expects a snippet fails here;
            // the assertion in the handler covers the opposite case.
            EXPECT_FALSE(row.snippet) << "passed";
        } catch (const HuggingFaceDownloadError& e) {
            ASSERT_TRUE(row.snippet) << e.what();
            EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::htmlErrorResponse);
            EXPECT_EQ(e.snippet(), *row.snippet);
            EXPECT_EQ(e.description(),
                      "HuggingFace returned HTML instead of JSON for Encoder.mlmodelc (rate limit or "
                      "server issue): " +
                          *row.snippet);
        }
    }
}

// The file "a" stands where a folder is needed for a/b/c. It may be deleted because it lies below
// the second argument, the folder that bounds all removals, and the deletion is announced in a
// single warning with the full path.
TEST_F(DownloadUtilsFilesTest, AFileTwoLevelsAboveTheTargetIsReplacedInsideTheFolder) {
    const fs::path repo = scratch / "repo";
    fs::create_directories(repo);
    writeFile(repo / "a", "user data");
    DownloadUtils::createDirectoryRobustly(repo / "a" / "b" / "c", repo);
    EXPECT_TRUE(fs::is_directory(repo / "a" / "b" / "c"));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Removing file blocking directory creation: " +
                                                   (repo / "a").string()});
    EXPECT_NE(stderrText.find("[WARN] [Murmelix.DownloadUtils] Removing file blocking directory creation: "),
              std::string::npos);
}

TEST_F(DownloadUtilsFilesTest, AnExistingFolderIsLeftAloneWithoutALine) {
    fs::create_directories(scratch / "repo" / "a" / "b");
    DownloadUtils::createDirectoryRobustly(scratch / "repo" / "a" / "b", scratch / "repo");
    EXPECT_TRUE(fs::is_directory(scratch / "repo" / "a" / "b"));
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(stderrText.empty());
}

// Only entries strictly below the bounding folder may be removed. A file at that folder's own
// place or above it makes the call throw and stays where it is.
TEST_F(DownloadUtilsFilesTest, NothingAtOrAboveTheFolderIsRemovedAndNoLinkIsFollowed) {
    const fs::path store = scratch / "store";
    fs::create_directories(store);
    writeFile(store / "repo", "the user's file where the repository folder goes");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directories(scratch / "store2" / "repo");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "store2" / "repo" / "linked");
    struct Row {
        const char* what;
        fs::path target;
        fs::path within;
        fs::path keptFile;
    };
    // Both rows ask for the same target. In the second the bounding folder lies deeper than the
    // target, so the blocking file is above the bound instead of at it.
    const Row rows[] = {
        {"the folder itself is a file", store / "repo" / "x", store / "repo", store / "repo"},
        {"a file above the folder", store / "repo" / "x", store / "repo" / "x" / "y", store / "repo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(DownloadUtils::createDirectoryRobustly(row.target, row.within), fs::filesystem_error);
        EXPECT_TRUE(fs::is_regular_file(row.keptFile));
    }
    // The link lies inside the bounding folder, where a plain file would be replaced, yet it is
    // neither removed nor followed; following it would create "x" in "elsewhere".
    EXPECT_THROW(DownloadUtils::createDirectoryRobustly(scratch / "store2" / "repo" / "linked" / "x",
                                                        scratch / "store2" / "repo"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(scratch / "elsewhere" / "x"));
    EXPECT_TRUE(fs::is_symlink(scratch / "store2" / "repo" / "linked"));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(DownloadUtilsFilesTest, ListedPathsMustBePlainRelativePaths) {
    struct Row {
        std::string path;
        bool accepted;
    };
    // Dots are refused only as a whole component, so "a..b" is fine while "." and ".." are not.
    // The last row passes its length explicitly, because a plain literal would end at the NUL and
    // leave the acceptable path "a".
    const Row rows[] = {
        {"Encoder.mlmodelc/weights/weight.bin", true},
        {"vocab.json", true},
        {"a..b/c.d", true},
        {"", false},
        {"/etc/passwd", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"a/./b", false},
        {"../a", false},
        {"a/../../b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // pathProblem gives back something only when it objects, so an empty result means the path
        // is accepted.
        EXPECT_EQ(!murmelix::HubListing::pathProblem(row.path), row.accepted);
    }
    try {
        murmelix::HubListing::checkPath("../outside");
        ADD_FAILURE() << "accepted";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_EQ(e.path(), "../outside");
        // rfind with position 0 tests for a prefix; the reason after the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to download ../outside: ", 0), 0u) << e.what();
    }
}

TEST_F(DownloadUtilsFilesTest, ErrorsDescribeThemselvesAsTheHubClientSays) {
    using DownloadUtils::OfflineError;
    EXPECT_EQ(OfflineError::networkDisabled("downloadRepo(parakeet)").description(),
              "Murmelix offline mode: downloadRepo(parakeet) blocked");
    EXPECT_EQ(OfflineError::modelMissing("parakeet", {"A.mlmodelc", "vocab.json"}).description(),
              "Murmelix offline mode: required models missing for parakeet: A.mlmodelc, vocab.json");
    // The text comes from the message argument and not from the status code, which happens to hold
    // the same number here.
    EXPECT_EQ(HuggingFaceDownloadError::rateLimited(503, "HTTP 503").description(),
              "Hugging Face rate limit encountered: HTTP 503");
    EXPECT_EQ(HuggingFaceDownloadError::modelNotFound("vocab.json").description(),
              "Model file not found: vocab.json");
    EXPECT_EQ(HuggingFaceDownloadError::invalidResponse().description(),
              "Received an invalid response from Hugging Face.");
}

// A name ending in ".mlmodelc" needs a folder with coremldata.bin inside, while another name needs
// only its file, which may be nested as in "voices/zf_001.bin".
TEST_F(DownloadUtilsFilesTest, ABundleCountsAsPresentOnlyWithItsModelData) {
    const std::set<std::string> names = {"Stage.mlmodelc", "vocab.json", "voices/zf_001.bin"};
    struct Row {
        const char* what;
        std::vector<std::string> files; // created with their folders
        bool present;
    };
    const std::vector<std::string> complete = {"Stage.mlmodelc/coremldata.bin", "vocab.json",
                                               "voices/zf_001.bin"};
    const Row rows[] = {
        {"everything there", complete, true},
        {"a bundle cut off before its model data",
         {"Stage.mlmodelc/weights/weight.bin", "vocab.json", "voices/zf_001.bin"},
         false},
        {"a plain file in the bundle's place", {"Stage.mlmodelc", "vocab.json", "voices/zf_001.bin"}, false},
        {"a nested file missing", {"Stage.mlmodelc/coremldata.bin", "vocab.json"}, false},
        {"a file missing", {"Stage.mlmodelc/coremldata.bin", "voices/zf_001.bin"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = scratch / "repo";
        // Files of the row before would otherwise fill the gaps this row is meant to have.
        fs::remove_all(folder);
        for (const std::string& file : row.files) {
            fs::create_directories((folder / file).parent_path());
            writeFile(folder / file, "x");
        }
        EXPECT_EQ(DownloadUtils::hasRequiredEntries(folder, names), row.present);
    }
    // An empty set is satisfied even by a folder that does not exist, since nothing is asked of
    // it.
    EXPECT_TRUE(DownloadUtils::hasRequiredEntries(scratch / "nothing", {}));
    EXPECT_FALSE(DownloadUtils::hasRequiredEntries(scratch / "nothing", {"vocab.json"}));
}

} // namespace
