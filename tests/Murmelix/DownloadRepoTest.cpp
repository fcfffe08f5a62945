/*
 * Checks how a model repository is listed, filtered, fetched and put in place, and how each of
 * these steps fails. Many tests fill a table of answers, keyed by listing or file URL, through
 * list() and serve(), run downloadRepo into the scratch store, and compare the files placed, the
 * requests sent, the progress reports and the log lines. A second fixture swaps the table for the
 * real transport and a local hub, where the size and pace of an answer matter. Answers must be
 * registered before the download starts, and a test that downloads twice has to clear the gathered
 * reports and log entries before it reads them again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubListing.hpp"
#include "Murmelix/ReceivedFile.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"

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
// Kept in the order in which the listings name them, since serveTwelveFiles() builds its list of
// paths from this array and a test compares that list with the order of requests.
const char* const v3Bundles[] = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                 "Preprocessor.mlmodelc"};

// One entry of a listing answer. The defaults make {path} a file of unknown size; an absent size
// or digest is left out of the JSON altogether, which differs from a size of 0.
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
    // Registers the listing answer for one folder; an empty folder name means the top of the
    // repository. Only the folder's own URL is answered, so a test has to call this once for every
    // folder the walk should enter.
    void list(const std::string& repo, const std::string& folder, const std::vector<Listed>& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const Listed& e : listed) {
            nlohmann::json item = {{"path", e.path}, {"type", e.type}};
            if (e.size) item["size"] = *e.size;
            // The digest travels as the "oid" of an "lfs" object, beside the size. When a test
            // gives a digest without a size, the outer size is absent and the inner one is 0.
            if (e.sha256) item["lfs"] = {{"oid", *e.sha256}, {"size", e.size.value_or(0)}};
            json.push_back(item);
        }
        hub->answer(listingURL(repo, folder), {200, json.dump()});
    }
    // Registers the body for one file. Calling it again for the same path replaces the answer,
    // which is how a test lets a file fail with 404 first and succeed on the next run.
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
                // The size 4 is the length of "data" and has to stay equal to it, because a file
                // whose length differs from its listing is refused. Twelve such files make the 48
                // bytes used in the progress check.
                inside.push_back({path, "file", 4});
                serve(v3, path, "data");
                paths.push_back(path);
            }
            list(v3, bundle, inside);
        }
        // The top listing names only the four folders, so the walk needs four more listings to
        // find the files.
        list(v3, "", top);
        return paths;
    }
    // Downloads into the scratch store and appends each progress report to `reports`. Nothing is
    // cleared here, so after a second call the list holds both runs.
    void downloadV3() {
        DownloadUtils::downloadRepo(Repo::parakeetV3, scratch / "store", {}, {},
                                    [this](const DownloadProgress& p) { reports.push_back(p); });
    }
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> out;
        // A folder that was never created counts as empty, so a check that nothing was placed
        // holds whether or not the download got as far as making the folder.
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) out.push_back(e.path().lexically_relative(folder).string());
        // Directory iteration has no fixed order, so the paths are sorted to be comparable with a
        // written list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The local folder drops the "-coreml" ending and the owner from the repository name.
    fs::path v3Folder() const { return scratch / "store" / "parakeet-tdt-0.6b-v3"; }

    // Progress reports in order of arrival, filled by downloadV3() only.
    std::vector<DownloadProgress> reports;
};

TEST(RepoFilterTest, FolderAndFileRulesWithAndWithoutASubFolder) {
    using murmelix::HubListing::RepoFilter;
    const RepoFilter everything{};
    // The second prefix lies one folder down, so "encoder" must be entered although it is no
    // bundle itself. Skipping it would hide "encoder/encoder_int8.mlmodelc/" from the walk.
    const RepoFilter bundles{std::nullopt, {"Encoder.mlmodelc/", "encoder/encoder_int8.mlmodelc/"}};
    const RepoFilter sub{"160ms", {"160ms/decoder.mlmodelc/"}};
    // With a sub-folder but no prefixes, every file below the sub-folder is wanted, whatever its
    // ending.
    const RepoFilter subNoBundles{"160ms", {}};
    struct Row {
        const char* what;
        // Points at one of the filters above, which therefore have to outlive the table.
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
        // The two questions are separate: entering a folder only means its listing is fetched, and
        // each file found there still has to pass keepsFile().
        EXPECT_EQ(row.folder ? row.filter->entersFolder(row.path) : row.filter->keepsFile(row.path),
                  row.verdict);
    }
}

TEST_F(DownloadRepoTest, TwelveFilesArriveWithProgressAndTwoCountLines) {
    const auto paths = serveTwelveFiles();
    downloadV3();
    // Compares order as well as content: files are requested one after another, as the listings
    // name them.
    EXPECT_EQ(fileRequests(), paths);
    for (const std::string& p : paths) EXPECT_TRUE(fs::is_regular_file(v3Folder() / p)) << p;
    // One report for the listing, then two for each of the twelve files, 25 in all.
    ASSERT_EQ(reports.size(), 1u + 12u * 2u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(12, 12)}));
    // Index 0 is the listing and index 1 the first report of the first file, so index 2 is that
    // file completed: 4 of 48 bytes, halved, is about 0.0417.
    EXPECT_EQ(reports[2], (DownloadProgress{0.5 * 4 / 48, DownloadPhase::downloading(1, 12)}));
    // The count is logged at the tenth file and at the last, not for each file.
    EXPECT_EQ(infos(), (std::vector<std::string>{"Downloading parakeet-tdt-0.6b-v3 from HuggingFace...",
                                                 "Found 12 files to download", "Downloaded 10/12 files",
                                                 "Downloaded 12/12 files",
                                                 "Downloaded all required models for parakeet-tdt-0.6b-v3"}));
    EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(DownloadRepoTest, ARerunAfterAFailureAtTheSeventhFileSkipsTheFirstSix) {
    const auto paths = serveTwelveFiles();
    // paths[6] is the first file of the third bundle, since each bundle has three. The two bundles
    // before it are complete when the download fails.
    serve(v3, paths[6], "gone", 404);
    EXPECT_THROW(downloadV3(), HuggingFaceDownloadError);
    EXPECT_EQ(filesIn(v3Folder()).size(), 6u);
    serve(v3, paths[6], "data");
    // Without clearing, infos().at(1) and the search through the reports would find the lines and
    // reports of the first run.
    entries.clear();
    reports.clear();
    // The hub keeps its request log across both runs, so the second run's requests are those after
    // this index.
    const std::size_t before = fileRequests().size();
    downloadV3();
    const auto requested = fileRequests();
    EXPECT_EQ(std::vector<std::string>(requested.begin() + static_cast<long>(before), requested.end()),
              std::vector<std::string>(paths.begin() + 6, paths.end()));
    // Files already in place still count towards the total, although they are not requested again.
    EXPECT_EQ(infos().at(1), "Found 12 files to download");
    // Looks for the first report that goes beyond the six files kept. It has to say 7, so the
    // count continues from the earlier run and doesn't start again or jump.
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
        // The bundles' files are named with their full path in the listing of "160ms" itself, so
        // the bundles need no listings of their own.
        sub.push_back({path, "file", 3});
        serve(eou, path, "abc");
    }
    list(eou, "160ms", sub);
    // The sub-folder has no vocabulary here, so vocab.json can only come from the top. other.json
    // lies beside it to show that the other top files are left alone.
    list(eou, "", {{"160ms", "directory"}, {"vocab.json", "file", 2}, {"other.json", "file", 2}});
    serve(eou, "vocab.json", "{}");
    DownloadUtils::downloadRepo(Repo::parakeetEou160, scratch / "store");
    const fs::path folder = scratch / "store" / "parakeet-eou-streaming" / "160ms";
    // The paths lose their "160ms/" prefix, because the target folder already ends in it;
    // otherwise the files would lie in 160ms/160ms.
    EXPECT_EQ(
        filesIn(folder),
        (std::vector<std::string>{"decoder.mlmodelc/coremldata.bin", "joint_decision.mlmodelc/coremldata.bin",
                                  "streaming_encoder.mlmodelc/coremldata.bin", "vocab.json"}));
}

// A chain of folders below "Decoder.mlmodelc" (one level below the top) whose deepest folder lies
// `levels` levels below the top and holds one file.
std::vector<std::pair<std::string, std::vector<Listed>>> decoderChain(int levels) {
    std::vector<std::pair<std::string, std::vector<Listed>>> listings;
    std::string folder = "Decoder.mlmodelc";
    // Each pass adds a folder whose single entry is the next folder. For 4 levels it runs three
    // times, and the deepest folder is "Decoder.mlmodelc/d/d/d".
    for (int level = 1; level < levels; ++level) {
        listings.push_back({folder, {{folder + "/d", "directory"}}});
        folder += "/d";
    }
    // The listing with the file must come last, because the test below takes the file's path from
    // the end of the chain.
    listings.push_back({folder, {{folder + "/coremldata.bin", "file", 1}}});
    return listings;
}

// The hub's listings are outside input, each well-formed on its own: a folder that lists itself,
// folders that list each other or one folder twice, a tree without end, or a folder beside the
// listed one fail the download with a few requests and nothing in place. (A bundle that listed
// itself once sent 47,542 requests and ended with the stack.) Real bundles a few levels deep, and
// down to the bound, still arrive.
TEST_F(DownloadRepoTest, ListingsThatNeverEndOrLeaveTheirFolderAreRefused) {
    using Listings = std::vector<std::pair<std::string, std::vector<Listed>>>;
    struct Row {
        const char* what;
        Repo repo;
        Listings listings;
        std::optional<std::string> refused; // the folder named by the error; none: the download succeeds
    };
    std::string level33 = "Decoder.mlmodelc";
    // The loop adds 32 times "/d" to the first level, which gives the folder at level 33. This is
    // the first one past the bound of 32, and so the one the error names for the chain of 40.
    for (int level = 2; level <= 33; ++level) level33 += "/d";
    Listings eouItself;
    {
        // The sub-folder puts itself first in its own listing, so the error has to name "160ms".
        // Each bundle also lists itself and its parent, but the walk ends before those entries
        // matter.
        std::vector<Listed> sub = {{"160ms", "directory"}};
        for (const char* bundle :
             {"decoder.mlmodelc", "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"}) {
            const std::string folder = std::string("160ms/") + bundle;
            sub.push_back({folder, "directory"});
            eouItself.push_back(
                {folder,
                 {{folder, "directory"}, {"160ms", "directory"}, {folder + "/coremldata.bin", "file", 3}}});
        }
        sub.push_back({"160ms/vocab.json", "file", 2});
        // Added once `sub` is complete, since the pair takes a copy.
        eouItself.push_back({"160ms", sub});
    }
    const Row rows[] = {
        {"a bundle that lists itself",
         Repo::parakeetV3,
         {{"Decoder.mlmodelc",
           {{"Decoder.mlmodelc", "directory"}, {"Decoder.mlmodelc/coremldata.bin", "file", 1}}}},
         "Decoder.mlmodelc"},
        {"a sub-folder whose listing names itself first", Repo::parakeetEou160, eouItself, "160ms"},
        {"two folders that list each other",
         Repo::parakeetV3,
         {{"Decoder.mlmodelc", {{"Decoder.mlmodelc/weights", "directory"}}},
          {"Decoder.mlmodelc/weights", {{"Decoder.mlmodelc", "directory"}}}},
         "Decoder.mlmodelc"},
        {"a folder named twice",
         Repo::parakeetV3,
         {{"Decoder.mlmodelc",
           {{"Decoder.mlmodelc/weights", "directory"}, {"Decoder.mlmodelc/weights", "directory"}}},
          {"Decoder.mlmodelc/weights", {{"Decoder.mlmodelc/weights/coremldata.bin", "file", 1}}}},
         "Decoder.mlmodelc/weights"},
        {"a listing 40 levels deep", Repo::parakeetV3, decoderChain(40), level33},
        {"a folder beside the listed one",
         Repo::parakeetV3,
         {{"Decoder.mlmodelc", {{"Encoder.mlmodelc", "directory"}}}},
         "Encoder.mlmodelc"},
        {"a folder outside, with a line break in its name",
         Repo::parakeetV3,
         {{"Decoder.mlmodelc", {{"Other\nfolder", "directory"}}}},
         "Other\nfolder"},
        {"a bundle four levels deep", Repo::parakeetV3, decoderChain(4), std::nullopt},
        {"a bundle 32 levels deep, the bound", Repo::parakeetV3, decoderChain(32), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new hub for each row keeps out the answers and requests of the rows before, which the
        // request counts below depend on. It has to be handed to useTransport again, because the
        // old hub is still the one in use.
        hub = std::make_shared<murmelix::test::TableHub>();
        hub->folder = scratch / "downloads";
        DownloadUtils::useTransport(hub);
        // Files placed by an accepted row would otherwise remain, and the check for an empty store
        // would fail.
        fs::remove_all(scratch / "store");
        const std::string repo = row.repo == Repo::parakeetV3 ? v3 : eou;
        // The top lists the other three bundles by their files, so only "Decoder.mlmodelc" leads
        // into the row's listings. The accepted rows then have all four bundles and finish without
        // an error.
        if (row.repo == Repo::parakeetV3)
            list(v3, "",
                 {{"Decoder.mlmodelc", "directory"},
                  {"Encoder.mlmodelc/coremldata.bin", "file", 1},
                  {"JointDecisionv3.mlmodelc/coremldata.bin", "file", 1},
                  {"Preprocessor.mlmodelc/coremldata.bin", "file", 1}});
        for (const auto& [folder, listed] : row.listings) {
            list(repo, folder, listed);
            // The body is made as long as the entry says, or one byte where no size is given, so
            // that no row fails on a size mismatch.
            for (const Listed& entry : listed)
                if (entry.type == "file") serve(repo, entry.path, std::string(entry.size.value_or(1), 'x'));
        }
        for (const char* file : {"Encoder.mlmodelc/coremldata.bin", "JointDecisionv3.mlmodelc/coremldata.bin",
                                 "Preprocessor.mlmodelc/coremldata.bin"})
            serve(v3, file, "x");
        if (!row.refused) {
            downloadV3();
            // In the accepted rows the last entry of the last listing is the file at the bottom of
            // the chain.
            EXPECT_TRUE(fs::is_regular_file(v3Folder() / row.listings.back().second.back().path));
            continue;
        }
        try {
            DownloadUtils::downloadRepo(row.repo, scratch / "store");
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::invalidResponse) << e.what();
            // The path in the error is the escaped form, so the row's raw name goes through
            // logValue() before the comparison. This matters for the name with a line break.
            EXPECT_EQ(e.path(), murmelix::logValue(*row.refused));
            const std::string description = e.what();
            EXPECT_TRUE(description.starts_with("Received an invalid response from Hugging Face. "));
            EXPECT_NE(description.find(e.path()), std::string::npos) << description;
            EXPECT_EQ(description.find('\n'), std::string::npos) << "the name is escaped";
        }
        // Even the chain of 40 needs no more than 41 listings with the top, so this bound leaves
        // room for it but not for a walk that goes in circles.
        EXPECT_LT(hub->requests().size(), 100u);
        // The whole tree is walked before the first transfer, so a refused listing costs no file
        // request.
        EXPECT_TRUE(fileRequests().empty());
        EXPECT_TRUE(filesIn(scratch / "store").empty());
    }
}

namespace repo_walk {
namespace {

// A hub whose folders below the top list ten folders each, six levels down, and never a file:
// 111,111 folders within the depth bound, each answer well-formed.
class EndlessHub : public platform::net::Transport {
  public:
    // Counts the calls of get(), the listing of the top included.
    int listings = 0;
    // Counts the calls of download(), which a walk that never finishes must not reach.
    int transfers = 0;

    platform::net::Result<platform::net::Response> get(const platform::net::Request& request) override {
        ++listings;
        const std::string url = request.url.absoluteString();
        const std::string marker = "/tree/main";
        // Keeps what follows "/tree/main": nothing for the top, or "/Decoder.mlmodelc/3" for a
        // folder, whose leading slash is then removed.
        std::string folder = url.substr(url.find(marker) + marker.size());
        if (!folder.empty()) folder.erase(0, 1);
        nlohmann::json json = nlohmann::json::array();
        // The depth is read from the number of slashes. "Decoder.mlmodelc" has none and lists ten
        // folders; a folder with five slashes gets an empty array. That makes 1 + 10 + 100 + 1,000
        // + 10,000 + 100,000 folders, six levels deep, so the depth bound of 32 cannot be what
        // stops the walk.
        if (folder.empty())
            json.push_back({{"path", "Decoder.mlmodelc"}, {"type", "directory"}});
        else if (std::count(folder.begin(), folder.end(), '/') < 5)
            for (int i = 0; i < 10; ++i)
                json.push_back({{"path", folder + "/" + std::to_string(i)}, {"type", "directory"}});
        platform::net::Response response(request.url);
        response.statusCode = 200;
        const std::string body = json.dump();
        response.body.assign(body.begin(), body.end());
        return response;
    }
    platform::net::Result<platform::net::Response> download(const platform::net::Request&,
                                                            const std::filesystem::path&,
                                                            const platform::net::ProgressHandler&) override {
        ++transfers;
        return platform::net::TransportError(platform::net::TransportErrorCode::cannotConnectToHost);
    }
};

} // namespace
} // namespace repo_walk

TEST_F(DownloadRepoTest, ADownloadSendsAtMostTenThousandListingRequests) {
    auto endless = std::make_shared<repo_walk::EndlessHub>();
    DownloadUtils::useTransport(endless);
    try {
        downloadV3();
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::invalidResponse) << e.what();
        EXPECT_NE(std::string(e.what()).find("10000 listing requests"), std::string::npos) << e.what();
    }
    // The limit is exact and includes the listing of the top: the last allowed request is sent,
    // and the next one is refused before it goes out.
    EXPECT_EQ(endless->listings, murmelix::HubListing::ListingWalk::maxRequests);
    EXPECT_EQ(endless->transfers, 0);
    EXPECT_TRUE(filesIn(scratch / "store").empty());
}

TEST_F(DownloadRepoTest, ABundleMissingFromTheSubFolderListingIsNotFound) {
    // Only one of the three bundles is listed. The vocabulary is in the sub-folder, so the missing
    // bundles are the only reason to fail.
    list(eou, "160ms",
         {{"160ms/decoder.mlmodelc/coremldata.bin", "file", 1}, {"160ms/vocab.json", "file", 1}});
    serve(eou, "160ms/decoder.mlmodelc/coremldata.bin", "a");
    serve(eou, "160ms/vocab.json", "a");
    try {
        DownloadUtils::downloadRepo(Repo::parakeetEou160, scratch / "store");
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::modelNotFound);
        // Two bundles are missing and either may be reported, so the test doesn't depend on the
        // order in which they are checked.
        EXPECT_TRUE(e.path() == "joint_decision.mlmodelc" || e.path() == "streaming_encoder.mlmodelc")
            << e.path();
    }
    // A bundle missing from the sub-folder must not be looked for at the top of the repository. A
    // URL with "tree/main/160ms/joint" would not match this text.
    for (const std::string& u : hub->urls()) EXPECT_EQ(u.find("tree/main/joint"), std::string::npos) << u;
}

TEST_F(DownloadRepoTest, EmptyFilesNeedNoRequestAndUnknownSizesCountFiles) {
    std::vector<Listed> top;
    // No size is given, so progress cannot be measured in bytes for this download.
    for (const char* bundle : v3Bundles) top.push_back({std::string(bundle) + "/coremldata.bin", "file"});
    // A listed size of 0 is enough to create the file, so no body is served for it.
    top.push_back({"Encoder.mlmodelc/empty.bin", "file", 0});
    list(v3, "", top);
    for (const char* bundle : v3Bundles) serve(v3, std::string(bundle) + "/coremldata.bin", "x");
    downloadV3();
    EXPECT_EQ(fs::file_size(v3Folder() / "Encoder.mlmodelc" / "empty.bin"), 0u);
    EXPECT_EQ(fileRequests().size(), 4u);
    std::vector<double> fractions;
    for (const auto& p : reports)
        if (p.phase.kind == DownloadPhase::Kind::downloading) fractions.push_back(p.fractionCompleted);
    // Five files are counted, the empty one included, but only the four requested ones report:
    // 0.1, 0.2, 0.3 and 0.4.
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
    // A 503 on a listing ends the download at once, with no second attempt.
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
            // The HTTP status is kept as a nested exception and can only be read by throwing it
            // again. An exception of another type would pass this catch and fail the test.
            std::rethrow_exception(e.underlying());
        } catch (const platform::foundation::DomainError& http) {
            EXPECT_EQ(http.domain(), "HTTP");
            EXPECT_EQ(http.code(), 404);
        }
    }
    EXPECT_FALSE(fs::exists(v3Folder() / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(temporaryLeftovers().empty());

    // The status is 200, so only the body shows that this is no listing. The snippet in the error
    // starts at the markup, without the leading blanks.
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
    // The cases are a climb out of the folder, an empty path part, an absolute path, a backslash
    // and a "." part.
    const std::string unsafe[] = {"Encoder.mlmodelc/../../../escape", "Encoder.mlmodelc//x", "/etc/x.json",
                                  "Encoder.mlmodelc/a\\b", "Encoder.mlmodelc/./x"};
    for (const std::string& path : unsafe) {
        SCOPED_TRACE(path);
        // The good file comes first, so a download that checked each path only when its turn came
        // would already have requested it. The empty request list below shows that all paths are
        // checked beforehand.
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
    // This is where the first path would lead: from the bundle's folder, three steps up pass the
    // repository folder and the store and end in the scratch folder.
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
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the next line reads the file for its digest.
        std::ofstream(scratch / "probe", std::ios::binary) << good;
        realDigest = murmelix::ReceivedFile::sha256Hex(scratch / "probe");
    }
    // "model bytes" has 11 bytes, so the first two rows list 12 and 10 and give no digest. The
    // last two list 11, which leaves the digest as the only difference between them.
    const Row rows[] = {
        {"shorter than listed", static_cast<std::int64_t>(good.size()) + 1, std::nullopt, false},
        {"longer than listed", static_cast<std::int64_t>(good.size()) - 1, std::nullopt, false},
        {"another digest", static_cast<std::int64_t>(good.size()), digest, false},
        {"the right size and digest", static_cast<std::int64_t>(good.size()), realDigest, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts each row without the file, so that its presence afterwards tells about this row
        // alone.
        fs::remove_all(v3Folder());
        list(v3, "", {{"Encoder.mlmodelc/weight.bin", "file", row.size, row.sha256}});
        serve(v3, "Encoder.mlmodelc/weight.bin", good);
        try {
            DownloadUtils::downloadRepo(Repo::parakeetV3, scratch / "store", {}, {"Encoder.mlmodelc"});
        } catch (const HuggingFaceDownloadError& e) {
            // The accepted row may end with modelNotFound or without an error. No row demands an
            // exception here; whether the file was placed is checked after the catch.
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
    // The bundle's folder is a link to a folder outside the store. Writing through it would put
    // the weights into "elsewhere", so that folder is checked to be still empty.
    fs::create_directory_symlink(scratch / "elsewhere", v3Folder() / "Encoder.mlmodelc");
    list(v3, "", {{"Encoder.mlmodelc/weights/weight.bin", "file", 1}});
    serve(v3, "Encoder.mlmodelc/weights/weight.bin", "a");
    // The refusal comes as a filesystem error and not as a download error, so callers that catch
    // only HuggingFaceDownloadError will not see it.
    EXPECT_THROW(downloadV3(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
    // The link itself is left in place and is not replaced by a real folder.
    EXPECT_TRUE(fs::is_symlink(v3Folder() / "Encoder.mlmodelc"));
}

// The real transport against the tests' own hub, for answers that only a stream can tell.
class DownloadRepoOverTheHubTest : public DownloadRepoTest {
  protected:
    // Replaces the table hub as transport after the inherited set-up. list() and serve() still
    // fill the table hub, which no longer gets the requests, so tests of this fixture have to
    // register their answers with `fake`.
    void SetUp() override {
        DownloadRepoTest::SetUp();
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
    }
    // A path without a host, as `fake` expects it. It is static, like listingOf(), so that the
    // table's lambdas can call it without capturing the test.
    static std::string topListing() { return "/api/models/" + v3 + "/tree/main"; }
    // Builds the same JSON as list() but returns the text and leaves out digests, so a file served
    // this way is held to its size alone.
    static std::string listingOf(const std::vector<Listed>& listed) {
        nlohmann::json json = nlohmann::json::array();
        for (const Listed& e : listed) {
            nlohmann::json item = {{"path", e.path}, {"type", e.type}};
            if (e.size) item["size"] = *e.size;
            json.push_back(item);
        }
        return json.dump();
    }
    quorvel::test::FakeHub fake;
};

TEST_F(DownloadRepoOverTheHubTest, HostileAnswersAreRefusedWithTheirMessageAndNothingPlaced) {
    using quorvel::test::HubAnswer;
    struct Row {
        const char* what;
        std::function<void(quorvel::test::FakeHub&)> serve;
        HuggingFaceDownloadErrorKind kind;
        std::string message; // part of what()
    };
    const std::string weight = "Encoder.mlmodelc/weight.bin";
    const Row rows[] = {
        {"a 20 MiB listing",
         [](quorvel::test::FakeHub& served) {
             HubAnswer a;
             a.contentType = "application/json";
             // 20 MiB is 20,971,520 bytes, above the limit of 16 MiB or 16,777,216. The answer has
             // only a length and no real JSON, so the limit has to act before any parsing.
             a.generatedLength = 20u * 1024 * 1024;
             served.answer(topListing(), a);
         },
         HuggingFaceDownloadErrorKind::invalidResponse,
         "The listing of the top folder is larger than 16 MiB."},
        {"a file far larger than listed",
         [&](quorvel::test::FakeHub& served) {
             // The listing promises 1,000,000 bytes and the answer below has 314,572,800. The
             // expected message speaks of bytes still arriving: the transfer is broken off and not
             // measured at its end.
             served.json(topListing(), listingOf({{weight, "file", 1'000'000}}));
             HubAnswer a;
             a.generatedLength = 300u * 1024 * 1024;
             served.answer("/" + v3 + "/resolve/main/" + weight, a);
         },
         HuggingFaceDownloadErrorKind::downloadFailed, "more bytes arrive than the listing gives (1000000)"},
        {"10,001 entries",
         [](quorvel::test::FakeHub& served) {
             std::vector<Listed> many;
             // The <= makes one entry more than allowed, 10,001. They all have size 0, so no file
             // would need a request.
             for (int i = 0; i <= murmelix::HubListing::ListingWalk::maxEntries; ++i)
                 many.push_back({"Encoder.mlmodelc/f" + std::to_string(i), "file", 0});
             served.json(topListing(), listingOf(many));
         },
         HuggingFaceDownloadErrorKind::invalidResponse, "more than 10000 files for one download"},
        {"a listing that trickles past the limit",
         [](quorvel::test::FakeHub& served) {
             HubAnswer a;
             a.contentType = "application/json";
             // Short and well-formed, so only the time it takes can be the reason to refuse it.
             // The next test sends the same text with a smaller trickle value and it is accepted.
             a.body = listingOf({{"Encoder.mlmodelc/weight.bin", "file", 1}});
             a.trickleSeconds = 0.05;
             served.answer(topListing(), a);
         },
         HuggingFaceDownloadErrorKind::invalidResponse,
         "The listing of the top folder did not complete within 0.5 s."},
        {"a 500 with an HTML page",
         [](quorvel::test::FakeHub& served) {
             // The status is judged before the body: with HTTP 500 the error is invalidResponse,
             // while a page sent with 200 gives htmlErrorResponse.
             served.html(topListing(), "<html><body>Internal error</body></html>", 500);
         },
         HuggingFaceDownloadErrorKind::invalidResponse,
         "The listing of the top folder was answered with HTTP 500."},
        {"a 500 with plain text",
         [](quorvel::test::FakeHub& served) { served.status(topListing(), 500, "Internal Server Error"); },
         HuggingFaceDownloadErrorKind::invalidResponse,
         "The listing of the top folder was answered with HTTP 500."},
        {"a right-to-left override in a name",
         [](quorvel::test::FakeHub& served) {
             // U+202E turns the display direction, so this name would show as "exe.bin" in a log
             // or a file list. The entry before it is valid, and still nothing may be placed.
             served.json(topListing(), listingOf({{"Encoder.mlmodelc/weight.bin", "file", 1},
                                                  {"Encoder.mlmodelc/\u202Enib.exe", "file", 1}}));
         },
         HuggingFaceDownloadErrorKind::downloadFailed, "(a bidirectional control character)"},
        {"a first-strong isolate in a folder name",
         [](quorvel::test::FakeHub& served) {
             // Here the character is in a folder name in the middle of the path, so checking the
             // last part alone would miss it.
             served.json(topListing(), listingOf({{"Encoder.mlmodelc/\u2068w/weight.bin", "file", 1}}));
         },
         HuggingFaceDownloadErrorKind::downloadFailed, "(a bidirectional control character)"},
    };
    // Lowers the limit for listings so that the trickling row ends quickly. The value also appears
    // in that row's expected message.
    DownloadUtils::setListingTimeLimit(0.5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake.clearRequests();
        // Puts the one-byte file back before each row, because the second row replaces it with the
        // oversized answer.
        fake.file("/" + v3 + "/resolve/main/" + weight, "w");
        row.serve(fake);
        try {
            downloadV3();
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), row.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            // The text of the JSON library's own exceptions must not reach the user, whatever the
            // body was.
            EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(filesIn(v3Folder()).empty());
    }
}

TEST_F(DownloadRepoOverTheHubTest, TenThousandEntriesAndASlowButTimelyListingAreTaken) {
    // Only the encoder is listed: the final check misses the other bundles, after every file is placed.
    auto download = [this] {
        try {
            DownloadUtils::downloadRepo(Repo::parakeetV3, scratch / "store");
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::modelNotFound) << e.what();
        }
    };
    std::vector<Listed> many;
    // Exactly at the limit, one entry fewer than the refused case above. With size 0 the files are
    // created without 10,000 requests.
    for (int i = 0; i < murmelix::HubListing::ListingWalk::maxEntries; ++i)
        many.push_back({"Encoder.mlmodelc/f" + std::to_string(i), "file", 0});
    fake.json(topListing(), listingOf(many));
    download();
    EXPECT_EQ(filesIn(v3Folder()).size(),
              static_cast<std::size_t>(murmelix::HubListing::ListingWalk::maxEntries));

    // Under the limit a slow listing is fine: the idle timeout is what ends a stalled one.
    fs::remove_all(v3Folder());
    quorvel::test::HubAnswer slow;
    slow.contentType = "application/json";
    slow.body = listingOf({{"Encoder.mlmodelc/weight.bin", "file", 1}});
    // A pause this short stretches the answer but lets it finish in time.
    slow.trickleSeconds = 0.001;
    fake.answer(topListing(), slow);
    fake.file("/" + v3 + "/resolve/main/Encoder.mlmodelc/weight.bin", "w");
    download();
    // The comparison is with the whole folder, which holds only this file because the 10,000 from
    // before were removed.
    EXPECT_EQ(filesIn(v3Folder()), std::vector<std::string>{"Encoder.mlmodelc/weight.bin"});
}

TEST_F(DownloadRepoOverTheHubTest, ASubfolderDownloadHoldsTheSameLimits) {
    const std::string listing = "/api/models/" + v3 + "/tree/main/voices";
    // Shows that this second entry point reports a failed listing in the same words as
    // downloadRepo().
    fake.status(listing, 500, "oops");
    try {
        DownloadUtils::downloadSubdirectory(Repo::parakeetV3, "voices", scratch / "voices");
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_NE(std::string(e.what()).find("was answered with HTTP 500."), std::string::npos) << e.what();
    }
    fake.json(listing, listingOf({{"voices/a.bin", "file", 10}}));
    quorvel::test::HubAnswer big;
    // 8,388,608 bytes arrive for a file listed with 10, so the size limit has to hold for small
    // files too.
    big.generatedLength = 8u * 1024 * 1024;
    fake.answer("/" + v3 + "/resolve/main/voices/a.bin", big);
    try {
        DownloadUtils::downloadSubdirectory(Repo::parakeetV3, "voices", scratch / "voices");
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::downloadFailed);
        EXPECT_NE(std::string(e.what()).find("more bytes arrive than the listing gives (10)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(scratch / "voices" / "voices" / "a.bin"));
}

} // namespace
