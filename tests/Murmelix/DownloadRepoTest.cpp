#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using DownloadUtils::DownloadPhase;
using DownloadUtils::DownloadProgress;
using DownloadUtils::HuggingFaceDownloadError;
using DownloadUtils::HuggingFaceDownloadErrorKind;
using murmelix::Repo;

const std::string v3 = "Vorthane/parakeet-tdt-0.6b-v3-coreml";
const std::string eou = "Vorthane/parakeet-realtime-eou-120m-coreml";
const char* const v3Bundles[] = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                 "Preprocessor.mlmodelc"};

struct Listed {
    Listed(std::string p, std::string t = "file", std::optional<std::int64_t> s = std::nullopt,
           std::optional<std::string> digest = std::nullopt)
        : path(std::move(p)), type(std::move(t)), size(s), sha256(std::move(digest)) {}
    std::string path;
    std::string type;
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;
};

class DownloadRepoTest : public murmelix::test::HubTest {
  protected:
    void list(const std::string& repo, const std::string& folder, const std::vector<Listed>& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const Listed& e : listed) {
            nlohmann::json item = {{"path", e.path}, {"type", e.type}};
            if (e.size) item["size"] = *e.size;
            if (e.sha256) item["lfs"] = {{"oid", *e.sha256}, {"size", e.size.value_or(0)}};
            json.push_back(item);
        }
        hub->answer(listingURL(repo, folder), {200, json.dump()});
    }
    void serve(const std::string& repo, const std::string& path, const std::string& body, int status = 200) {
        hub->answer(fileURL(repo, path), {status, body});
    }
    // The four v3 bundles, three files each, all sizes given: twelve files in listing order.
    std::vector<std::string> serveTwelveFiles() {
        std::vector<Listed> top;
        std::vector<std::string> paths;
        for (const char* bundle : v3Bundles) {
            top.push_back({bundle, "directory"});
            std::vector<Listed> inside;
            for (const char* file : {"coremldata.bin", "model.mil", "weights.bin"}) {
                const std::string path = std::string(bundle) + "/" + file;
                inside.push_back({path, "file", 4});
                serve(v3, path, "data");
                paths.push_back(path);
            }
            list(v3, bundle, inside);
        }
        list(v3, "", top);
        return paths;
    }
    void downloadV3() {
        DownloadUtils::downloadRepo(Repo::parakeetV3, scratch / "store", {}, {},
                                    [this](const DownloadProgress& p) { reports.push_back(p); });
    }
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) out.push_back(e.path().lexically_relative(folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path v3Folder() const { return scratch / "store" / "parakeet-tdt-0.6b-v3"; }

    std::vector<DownloadProgress> reports;
};

TEST(RepoFilterTest, FolderAndFileRulesWithAndWithoutASubFolder) {
    using murmelix::HubListing::RepoFilter;
    const RepoFilter everything{};
    const RepoFilter bundles{std::nullopt, {"Encoder.mlmodelc/", "encoder/encoder_int8.mlmodelc/"}};
    const RepoFilter sub{"160ms", {"160ms/decoder.mlmodelc/"}};
    const RepoFilter subNoBundles{"160ms", {}};
    struct Row {
        const char* what;
        const RepoFilter* filter;
        std::string path;
        bool folder; // the verdict asked: entered (folder) or kept (file)
        bool verdict;
    };
    const Row rows[] = {
        {"no prefixes: any folder", &everything, "anything/deep", true, true},
        {"no prefixes: any file", &everything, "weights.model", false, true},
        {"inside a bundle", &bundles, "Encoder.mlmodelc/weights", true, true},
        {"on the way to a bundle", &bundles, "encoder", true, true},
        {"another folder", &bundles, "Decoder.mlmodelc", true, false},
        {"a bundle's file", &bundles, "Encoder.mlmodelc/coremldata.bin", false, true},
        {"a side .json", &bundles, "config.json", false, true},
        {"a side .txt", &bundles, "README.txt", false, true},
        {"a side .bin outside bundles", &bundles, "voice.bin", false, false},
        {"a side .model outside bundles", &bundles, "tokenizer.model", false, false},
        {"the sub-folder itself", &sub, "160ms", true, true},
        {"inside the sub-folder", &sub, "160ms/anything", true, true},
        {"a sibling variant", &sub, "320ms", true, false},
        {"a bundle file in the sub-folder", &sub, "160ms/decoder.mlmodelc/coremldata.bin", false, true},
        {"a .json in the sub-folder", &sub, "160ms/vocab.json", false, true},
        {"a .model in the sub-folder", &sub, "160ms/tok.model", false, true},
        {"a .bin in the sub-folder", &sub, "160ms/voice.bin", false, true},
        {"a .txt in the sub-folder", &sub, "160ms/notes.txt", false, false},
        {"another file of the sub-folder", &sub, "160ms/other.mlmodelc/weights", false, false},
        {"a .json outside the sub-folder", &sub, "vocab.json", false, false},
        {"no prefixes: any file of the sub-folder", &subNoBundles, "160ms/x/y.dat", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + row.path);
        EXPECT_EQ(row.folder ? row.filter->entersFolder(row.path) : row.filter->keepsFile(row.path),
                  row.verdict);
    }
}

TEST_F(DownloadRepoTest, TwelveFilesArriveWithProgressAndTwoCountLines) {
    const auto paths = serveTwelveFiles();
    downloadV3();
    EXPECT_EQ(fileRequests(), paths);
    for (const std::string& p : paths) EXPECT_TRUE(fs::is_regular_file(v3Folder() / p)) << p;
    ASSERT_EQ(reports.size(), 1u + 12u * 2u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(12, 12)}));
    EXPECT_EQ(reports[2], (DownloadProgress{0.5 * 4 / 48, DownloadPhase::downloading(1, 12)}));
    EXPECT_EQ(infos(), (std::vector<std::string>{"Downloading parakeet-tdt-0.6b-v3 from HuggingFace...",
                                                 "Found 12 files to download", "Downloaded 10/12 files",
                                                 "Downloaded 12/12 files",
                                                 "Downloaded all required models for parakeet-tdt-0.6b-v3"}));
    EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(DownloadRepoTest, ARerunAfterAFailureAtTheSeventhFileSkipsTheFirstSix) {
    const auto paths = serveTwelveFiles();
    serve(v3, paths[6], "gone", 404);
    EXPECT_THROW(downloadV3(), HuggingFaceDownloadError);
    EXPECT_EQ(filesIn(v3Folder()).size(), 6u);
    serve(v3, paths[6], "data");
    entries.clear();
    reports.clear();
    const std::size_t before = fileRequests().size();
    downloadV3();
    const auto requested = fileRequests();
    EXPECT_EQ(std::vector<std::string>(requested.begin() + static_cast<long>(before), requested.end()),
              std::vector<std::string>(paths.begin() + 6, paths.end()));
    EXPECT_EQ(infos().at(1), "Found 12 files to download");
    const auto first = std::find_if(reports.begin(), reports.end(), [](const DownloadProgress& p) {
        return p.phase.kind == DownloadPhase::Kind::downloading && p.phase.completedFiles > 6;
    });
    ASSERT_NE(first, reports.end());
    EXPECT_EQ(first->phase.completedFiles, 7);
}

TEST_F(DownloadRepoTest, ASubFolderRepositoryTakesItsVocabularyFromTheTop) {
    std::vector<Listed> sub;
    for (const char* bundle : {"decoder.mlmodelc", "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"}) {
        const std::string path = std::string("160ms/") + bundle + "/coremldata.bin";
        sub.push_back({path, "file", 3});
        serve(eou, path, "abc");
    }
    list(eou, "160ms", sub);
    list(eou, "", {{"160ms", "directory"}, {"vocab.json", "file", 2}, {"other.json", "file", 2}});
    serve(eou, "vocab.json", "{}");
    DownloadUtils::downloadRepo(Repo::parakeetEou160, scratch / "store");
    const fs::path folder = scratch / "store" / "parakeet-eou-streaming" / "160ms";
    EXPECT_EQ(
        filesIn(folder),
        (std::vector<std::string>{"decoder.mlmodelc/coremldata.bin", "joint_decision.mlmodelc/coremldata.bin",
                                  "streaming_encoder.mlmodelc/coremldata.bin", "vocab.json"}));
}

// A bundle's listing that names the bundle again, or the repository's sub-folder its own listing
// names, is not entered again: the download ends with the files below.
TEST_F(DownloadRepoTest, AFolderListedAgainInItsOwnListingIsNotEnteredAgain) {
    std::vector<Listed> sub = {{"160ms", "directory"}};
    for (const char* bundle : {"decoder.mlmodelc", "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"}) {
        const std::string folder = std::string("160ms/") + bundle;
        sub.push_back({folder, "directory"});
        list(eou, folder,
             {{folder, "directory"}, {"160ms", "directory"}, {folder + "/coremldata.bin", "file", 3}});
        serve(eou, folder + "/coremldata.bin", "abc");
    }
    sub.push_back({"160ms/vocab.json", "file", 2});
    serve(eou, "160ms/vocab.json", "{}");
    list(eou, "160ms", sub);
    DownloadUtils::downloadRepo(Repo::parakeetEou160, scratch / "store");
    const auto urls = hub->urls();
    EXPECT_EQ(std::count(urls.begin(), urls.end(), listingURL(eou, "160ms")), 1);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), listingURL(eou, "160ms/decoder.mlmodelc")), 1);
    EXPECT_EQ(
        filesIn(scratch / "store" / "parakeet-eou-streaming" / "160ms"),
        (std::vector<std::string>{"decoder.mlmodelc/coremldata.bin", "joint_decision.mlmodelc/coremldata.bin",
                                  "streaming_encoder.mlmodelc/coremldata.bin", "vocab.json"}));
}

TEST_F(DownloadRepoTest, ABundleMissingFromTheSubFolderListingIsNotFound) {
    list(eou, "160ms",
         {{"160ms/decoder.mlmodelc/coremldata.bin", "file", 1}, {"160ms/vocab.json", "file", 1}});
    serve(eou, "160ms/decoder.mlmodelc/coremldata.bin", "a");
    serve(eou, "160ms/vocab.json", "a");
    try {
        DownloadUtils::downloadRepo(Repo::parakeetEou160, scratch / "store");
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::modelNotFound);
        EXPECT_TRUE(e.path() == "joint_decision.mlmodelc" || e.path() == "streaming_encoder.mlmodelc")
            << e.path();
    }
    for (const std::string& u : hub->urls()) EXPECT_EQ(u.find("tree/main/joint"), std::string::npos) << u;
}

TEST_F(DownloadRepoTest, EmptyFilesNeedNoRequestAndUnknownSizesCountFiles) {
    std::vector<Listed> top;
    for (const char* bundle : v3Bundles) top.push_back({std::string(bundle) + "/coremldata.bin", "file"});
    top.push_back({"Encoder.mlmodelc/empty.bin", "file", 0});
    list(v3, "", top);
    for (const char* bundle : v3Bundles) serve(v3, std::string(bundle) + "/coremldata.bin", "x");
    downloadV3();
    EXPECT_EQ(fs::file_size(v3Folder() / "Encoder.mlmodelc" / "empty.bin"), 0u);
    EXPECT_EQ(fileRequests().size(), 4u);
    std::vector<double> fractions;
    for (const auto& p : reports)
        if (p.phase.kind == DownloadPhase::Kind::downloading) fractions.push_back(p.fractionCompleted);
    EXPECT_EQ(fractions, (std::vector<double>{0.5 * 1 / 5, 0.5 * 2 / 5, 0.5 * 3 / 5, 0.5 * 4 / 5}));
}

TEST_F(DownloadRepoTest, ListingAndFileFailuresEndTheDownload) {
    hub->answer(listingURL(v3, ""), {503, "busy"});
    try {
        downloadV3();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::rateLimited);
        EXPECT_EQ(e.message(), "Rate limited while listing files");
    }
    EXPECT_EQ(hub->requests().size(), 1u);

    list(v3, "", {{"Encoder.mlmodelc/coremldata.bin", "file", 4}});
    serve(v3, "Encoder.mlmodelc/coremldata.bin", "gone", 404);
    try {
        downloadV3();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_EQ(e.path(), "Encoder.mlmodelc/coremldata.bin");
        try {
            std::rethrow_exception(e.underlying());
        } catch (const platform::foundation::DomainError& http) {
            EXPECT_EQ(http.domain(), "HTTP");
            EXPECT_EQ(http.code(), 404);
        }
    }
    EXPECT_FALSE(fs::exists(v3Folder() / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(temporaryLeftovers().empty());

    hub->answer(listingURL(v3, ""), {200, "  <!DOCTYPE html><p>slow down</p>"});
    try {
        downloadV3();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::htmlErrorResponse);
        EXPECT_EQ(e.snippet(), "<!DOCTYPE html><p>slow down</p>");
    }
}

TEST_F(DownloadRepoTest, UnsafeListedPathsEndTheDownloadBeforeAnythingIsWritten) {
    const std::string unsafe[] = {"Encoder.mlmodelc/../../../escape", "Encoder.mlmodelc//x", "/etc/x.json",
                                  "Encoder.mlmodelc/a\\b", "Encoder.mlmodelc/./x"};
    for (const std::string& path : unsafe) {
        SCOPED_TRACE(path);
        list(v3, "", {{"Encoder.mlmodelc/coremldata.bin", "file", 1}, {path, "file", 1}});
        serve(v3, "Encoder.mlmodelc/coremldata.bin", "a");
        try {
            downloadV3();
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
            EXPECT_EQ(e.path(), murmelix::logValue(path)) << "named, control characters escaped";
        }
        EXPECT_TRUE(fileRequests().empty());
        EXPECT_TRUE(filesIn(v3Folder()).empty());
    }
    EXPECT_FALSE(fs::exists(scratch / "escape"));
}

TEST_F(DownloadRepoTest, AFileOfTheWrongSizeOrDigestIsNotPutInPlace) {
    const std::string good = "model bytes";
    const std::string digest =
        "5ac5c1e1a5b2a4efa0fd35a0f3f2d5c7d17bbd2a5c77a34fde4c8e4e9b1ed3c2"; // not its digest
    struct Row {
        const char* what;
        std::int64_t size;
        std::optional<std::string> sha256;
        bool placed;
    };
    std::string realDigest;
    {
        std::ofstream(scratch / "probe", std::ios::binary) << good;
        realDigest = murmelix::ReceivedFile::sha256Hex(scratch / "probe");
    }
    const Row rows[] = {
        {"shorter than listed", static_cast<std::int64_t>(good.size()) + 1, std::nullopt, false},
        {"longer than listed", static_cast<std::int64_t>(good.size()) - 1, std::nullopt, false},
        {"another digest", static_cast<std::int64_t>(good.size()), digest, false},
        {"the right size and digest", static_cast<std::int64_t>(good.size()), realDigest, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(v3Folder());
        list(v3, "", {{"Encoder.mlmodelc/weight.bin", "file", row.size, row.sha256}});
        serve(v3, "Encoder.mlmodelc/weight.bin", good);
        try {
            DownloadUtils::downloadRepo(Repo::parakeetV3, scratch / "store", {}, {"Encoder.mlmodelc"});
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), row.placed ? HuggingFaceDownloadErrorKind::modelNotFound
                                           : HuggingFaceDownloadErrorKind::downloadFailed)
                << e.what();
        }
        EXPECT_EQ(fs::exists(v3Folder() / "Encoder.mlmodelc" / "weight.bin"), row.placed);
        EXPECT_TRUE(temporaryLeftovers().empty());
    }
}

TEST_F(DownloadRepoTest, ALinkInTheRepositoryFolderIsNotFollowed) {
    fs::create_directories(v3Folder());
    fs::create_directories(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", v3Folder() / "Encoder.mlmodelc");
    list(v3, "", {{"Encoder.mlmodelc/weights/weight.bin", "file", 1}});
    serve(v3, "Encoder.mlmodelc/weights/weight.bin", "a");
    EXPECT_THROW(downloadV3(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(v3Folder() / "Encoder.mlmodelc"));
}

} // namespace
