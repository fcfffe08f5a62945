/*
 * Checks loading a set of models by name: the loader looks for the repository folder in a store,
 * downloads what is missing, opens each bundle and reports progress on the way. A fake hub answers
 * real HTTP requests on loopback, and recording models note each open with its configuration, so
 * the tests can follow both the traffic and the attempts. Much of the code is about recovery: a
 * failed first load leads to one fresh download and a second attempt, unless offline mode forbids
 * it. Further tests cover clearing the caches. Disk content, log lines, requests and opens are
 * compared together, because a failed recovery must not cost the user any file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
namespace ml = platform::ml;
using DownloadUtils::DownloadPhase;
using DownloadUtils::DownloadProgress;
using murmelix::Repo;
using platform::foundation::DomainError;
using quorvel::test::BundleForm;
using quorvel::test::makeFakeBundle;

const std::string v3Hub = "Vorthane/parakeet-tdt-0.6b-v3-coreml";
const std::string eouHub = "Vorthane/parakeet-realtime-eou-120m-coreml";
// The v3 set in the order a caller loads it.
const std::vector<std::string> v3Names = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                          "JointDecisionv3.mlmodelc"};
const std::vector<std::string> eouNames = {"streaming_encoder.mlmodelc", "decoder.mlmodelc",
                                           "joint_decision.mlmodelc"};

// Loads from a store in the scratch folder, downloading from the tests' hub on loopback, with
// recording models registered for every bundle name used here.
class LoadModelsTest : public murmelix::test::HubTest {
  protected:
    // The base class is set up first, so that the curl transport installed here is the one in
    // force; the fake hub is reached over HTTP and not through a table. The registrations go into
    // a member so that they last for the whole test.
    void SetUp() override {
        HubTest::SetUp();
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
        for (const auto* names : {&v3Names, &eouNames})
            for (const std::string& name : *names)
                registrations.push_back(quorvel::test::registerRecordingModel(name, opens));
    }

    // Only names the path and creates nothing, so a test can put a plain file in the store's
    // place.
    fs::path store() const { return scratch / "store"; }
    fs::path v3Folder() const { return store() / "parakeet-tdt-0.6b-v3"; }
    // This repository lies one level deeper than the v3 one and shares its parent with other
    // variants such as "320ms".
    fs::path eouFolder() const { return store() / "parakeet-eou-streaming" / "160ms"; }

    void v3OnDisk() {
        for (const std::string& name : v3Names) makeFakeBundle(v3Folder(), name);
    }
    // The v3 repository on the hub: every bundle with its "coremldata.bin".
    void v3OnHub() {
        std::vector<quorvel::test::HubFile> files;
        // The body names its bundle, so a test can tell that each file landed in the right place.
        for (const std::string& name : v3Names)
            files.push_back({name + "/coremldata.bin", "compiled " + name});
        fake.repository(v3Hub, files);
    }

    // Adds the progress to `reports` without clearing it; a test that loads several times has to
    // clear it or look at the end of it.
    DownloadUtils::LoadedModels load(Repo repo, const std::vector<std::string>& names,
                                     ml::ComputeUnits units = ml::ComputeUnits::cpuAndNeuralEngine,
                                     std::optional<std::string_view> variant = std::nullopt) {
        return DownloadUtils::loadModels(repo, names, store(), units, variant,
                                         [this](const DownloadProgress& p) { reports.push_back(p); });
    }

    std::vector<std::string> echoed(const std::string& level) const {
        return echoedBy("DownloadUtils", level);
    }
    std::size_t resolveRequests() const {
        std::size_t n = 0;
        // Counts file downloads only, since a listing is asked for under "/api/models/" and does
        // not contain this part. Each comparison adds 0 or 1.
        for (const auto& r : fake.requests()) n += r.path.find("/resolve/main/") != std::string::npos;
        return n;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The reports of loading the names after a complete folder was found.
    static std::vector<DownloadProgress> loadingReports(const std::vector<std::string>& names) {
        std::vector<DownloadProgress> out;
        // Loading fills the second half of the progress bar, with each report sent before its
        // model is opened. Four names give 0.5, 0.625, 0.75 and 0.875, and the closing 1.0 carries
        // an empty name.
        for (std::size_t i = 0; i < names.size(); ++i)
            out.push_back({0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(names.size()),
                           DownloadPhase::compiling(names[i])});
        out.push_back({1.0, DownloadPhase::compiling("")});
        return out;
    }

    // Every entry below the store with what it is: a file's bytes, a link's target, or a folder.
    std::map<std::string, std::string> storeSnapshot() const {
        // Keyed by path relative to the store, so comparing two snapshots reveals added, missing
        // and changed entries alike.
        std::map<std::string, std::string> out;
        std::error_code error;
        // The error_code forms keep a missing store from throwing; it simply gives an empty map.
        for (auto it = fs::recursive_directory_iterator(store(), error); !error && it != fs::end(it);
             it.increment(error)) {
            const fs::path relative = fs::relative(it->path(), store());
            // symlink_status describes the link itself. A status that follows links would report a
            // link to nothing as not found, and the map would take it for a folder.
            const fs::file_status status = it->symlink_status();
            if (fs::is_symlink(status)) {
                out[relative.string()] = "link to " + fs::read_symlink(it->path()).string();
            } else if (fs::is_regular_file(status)) {
                std::ifstream in(it->path(), std::ios::binary);
                out[relative.string()] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
            } else {
                out[relative.string()] = "folder";
            }
        }
        return out;
    }
    // Staging folders of a refill left beside the repository folders.
    std::vector<fs::path> stagingLeftovers() const {
        std::vector<fs::path> out;
        for (const fs::path& entry : quorvel::test::folderEntries(store()))
            if (entry.filename().string().find(".staging-") != std::string::npos) out.push_back(entry);
        return out;
    }
    // Whether the lines hold `wanted` in that order (others may come between).
    static bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
        // The search resumes after each match, so a line wanted twice must occur twice. Lines a,
        // c, b hold a, b in order but not b, a.
        auto at = lines.begin();
        for (const std::string& line : wanted) {
            at = std::find(at, lines.end(), line);
            if (at == lines.end()) return false;
            ++at;
        }
        return true;
    }

    quorvel::test::FakeHub fake;
    // Shared with every registered model, so the opens of all bundles end up in one sequence.
    std::shared_ptr<quorvel::test::OpenLog> opens = std::make_shared<quorvel::test::OpenLog>();
    std::vector<ml::ScopedModelRegistration> registrations;
    std::vector<DownloadProgress> reports;
};

// The names passed in and the files on disk are the same four bundles, and that is enough for this
// repository: no vocabulary file is needed to count as complete.
TEST_F(LoadModelsTest, ACompleteFolderLoadsWithoutARequest) {
    v3OnDisk();
    const auto models = load(Repo::parakeetV3, v3Names);

    ASSERT_EQ(models.size(), 4u);
    for (const std::string& name : v3Names) {
        ASSERT_TRUE(models.contains(name)) << name;
        EXPECT_EQ(models.at(name)->bundlePath(), v3Folder() / name);
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(contains(infos(), "Found parakeet-tdt-0.6b-v3 locally, no download needed"));
    // A folder that is already there counts as a finished download, so progress starts at 0.5 with
    // zero files of zero.
    std::vector<DownloadProgress> expected = {{0.5, DownloadPhase::downloading(0, 0)}};
    for (const auto& r : loadingReports(v3Names)) expected.push_back(r);
    EXPECT_EQ(reports, expected);

    // One timing line per model, in load order: milliseconds with two decimals, then the host.
    const std::string summary = " ms :: " + murmelix::SystemInfo::summary();
    std::vector<std::string> timed;
    for (const std::string& line : infos()) {
        if (!line.starts_with("Compiled model ")) continue;
        // "Compiled model " has 15 characters and " in " has 4. From "Compiled model
        // Encoder.mlmodelc in 12.34 ms :: ..." this cuts the name "Encoder.mlmodelc" and the
        // number "12.34".
        const std::size_t in = line.find(" in ");
        const std::size_t ms = line.find(" ms :: ");
        ASSERT_TRUE(in != std::string::npos && ms != std::string::npos) << line;
        timed.push_back(line.substr(15, in - 15));
        const std::string number = line.substr(in + 4, ms - in - 4);
        // Two decimals put the point third from the end, and the shortest such number, like
        // "0.05", has four characters.
        EXPECT_TRUE(number.size() >= 4 && number[number.size() - 3] == '.' &&
                    number.find_first_not_of("0123456789.") == std::string::npos)
            << line;
        EXPECT_EQ(line.substr(ms), summary);
    }
    EXPECT_EQ(timed, v3Names);
    const auto lines = infos();
    // The host is described once per load, not once per model.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Host environment: "); }),
              1);
}

// The folder is still looked up, hence the 0.5 report, but no model is opened.
TEST_F(LoadModelsTest, AnEmptyRequestReportsOnlyTheEnds) {
    v3OnDisk();
    EXPECT_TRUE(load(Repo::parakeetV3, {}).empty());
    EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                      {1.0, DownloadPhase::compiling("")}}));
    EXPECT_EQ(opens->size(), 0u);
    EXPECT_TRUE(fake.requests().empty());
}

// The result is keyed by name and so holds one model, the one from the second open. Progress still
// counts both requests: 0.5, 0.75, then 1.0.
TEST_F(LoadModelsTest, ANameRequestedTwiceIsOpenedTwiceAndTheLaterModelKept) {
    v3OnDisk();
    const auto models = load(Repo::parakeetV3, {"Encoder.mlmodelc", "Encoder.mlmodelc"});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(ml::ModelRuntime::shared().counters("Encoder.mlmodelc").opens, 2);
    const auto seen = opens->entries();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(models.at("Encoder.mlmodelc")->configuration(), seen[1].configuration);
    // Skips the leading 0.5 report of the folder that was found.
    EXPECT_EQ(std::vector<DownloadProgress>(reports.begin() + 1, reports.end()),
              loadingReports({"Encoder.mlmodelc", "Encoder.mlmodelc"}));
}

// The raw value must arrive at the factory unchanged. The four opens of one load share a single
// configuration, and a later load makes its own.
TEST_F(LoadModelsTest, TheComputeUnitsReachTheFactoryInOneConfigurationPerAttempt) {
    v3OnDisk();
    for (int raw : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE("compute units " + std::to_string(raw));
        // The log keeps growing over the loads, so this marks where the current one begins: 0 for
        // the first, 4 for the second.
        const std::size_t before = opens->size();
        const auto models = load(Repo::parakeetV3, v3Names, ml::computeUnitsFromRaw(raw));
        const auto seen = opens->entries();
        ASSERT_EQ(seen.size(), before + v3Names.size());
        for (std::size_t i = before; i < seen.size(); ++i) {
            EXPECT_EQ(ml::rawValue(seen[i].computeUnits), raw);
            EXPECT_TRUE(seen[i].allowLowPrecisionAccumulationOnGPU);
            EXPECT_EQ(seen[i].configuration, seen[before].configuration);
        }
        // The first load has no earlier one to differ from.
        if (before > 0) {
            EXPECT_NE(seen[before].configuration, seen[0].configuration);
        }
        EXPECT_EQ(models.at("Decoder.mlmodelc")->configuration(), seen[before].configuration);
    }
}

// What a broken folder does to one attempt: the description thrown, and how the error looks.
struct BrokenBundle {
    const char* what;
    // Called with the path of an intact Encoder bundle, after the whole set has been put on disk.
    std::function<void(const fs::path& bundle)> breakIt;
    std::string description;
    std::optional<int> cocoaCode;   // a Cocoa file error, else the runtime's error
    const char* pathInError = "";   // below the bundle, for a Cocoa error
    bool loggedMissingData = false; // the error line "Missing coremldata.bin in ..."
};

// The descriptions and the prepared failure name Encoder.mlmodelc outright, so `breakIt` has to be
// given that bundle. It is second in load order, which means one model has already been opened
// when the failure strikes.
std::vector<BrokenBundle> brokenBundles() {
    return {
        {"a bundle without coremldata.bin",
         [](const fs::path& b) {
             makeFakeBundle(b.parent_path(), b.filename(), BundleForm::withoutCoreMLData);
         },
         "Missing coremldata.bin in model: Encoder.mlmodelc", DomainError::fileReadCorruptFileError,
         "coremldata.bin", true},
        {"a plain file for the bundle",
         [](const fs::path& b) { makeFakeBundle(b.parent_path(), b.filename(), BundleForm::plainFile); },
         "Model path is not a directory: Encoder.mlmodelc", DomainError::fileReadCorruptFileError},
        {"a link to nothing for the bundle",
         [](const fs::path& b) {
             // The intact bundle has to go first, since create_symlink fails on a path that
             // exists.
             fs::remove_all(b);
             fs::create_symlink(b.parent_path() / "gone.mlmodelc", b);
         },
         "Model file not found: Encoder.mlmodelc", DomainError::fileNoSuchFileError},
        {"a bundle the runtime cannot open",
         [](const fs::path&) {
             // Leaves the disk alone and makes just one open fail, so a second attempt finds the
             // bundle usable. The load that follows has to use up this failure, or it would hit a
             // later row.
             ml::ModelRuntime::shared().failNextOpens("Encoder.mlmodelc", 1, "weights unreadable");
         },
         "weights unreadable", std::nullopt},
    };
}

// The error is thrown again so that the handlers can sort it by type: a DomainError is right only
// for a row with a Cocoa code, a ModelError only for one without. Any other type escapes and fails
// the test.
void expectTheError(const BrokenBundle& row, const fs::path& bundle, const std::exception_ptr& thrown) {
    ASSERT_TRUE(thrown);
    try {
        std::rethrow_exception(thrown);
    } catch (const DomainError& e) {
        ASSERT_TRUE(row.cocoaCode) << e.what();
        EXPECT_EQ(e.domain(), DomainError::cocoaErrorDomain);
        EXPECT_EQ(e.code(), *row.cocoaCode);
        EXPECT_EQ(e.localizedDescription(), row.description);
        // An empty `pathInError` means that the error points at the bundle itself; otherwise it
        // points at the file inside, such as coremldata.bin.
        const fs::path path = *row.pathInError ? bundle / row.pathInError : bundle;
        EXPECT_EQ(e.userInfo().value(std::string(DomainError::filePathErrorKey), ""), path.string());
    } catch (const ml::ModelError& e) {
        EXPECT_FALSE(row.cocoaCode);
        EXPECT_EQ(e.kind(), ml::ModelErrorKind::openFailed);
        EXPECT_EQ(std::string(e.what()), row.description);
    }
}

// A bundle that is there but broken gives its own error, whereas one that is absent altogether
// gives an OfflineError. Offline there is no second attempt, because that would begin with a
// download.
TEST_F(LoadModelsTest, OfflineABrokenBundleIsThrownAndTheFolderKept) {
    DownloadUtils::setEnforceOffline(true);
    for (const BrokenBundle& row : brokenBundles()) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        // The echoed lines are compared as a whole for each row, so those of the previous row must
        // be gone.
        stderrText.clear();
        v3OnDisk();
        // Belongs to no model; if it is still there afterwards, the folder was not cleared and
        // rebuilt.
        std::ofstream(v3Folder() / "notes.txt") << "kept";
        const fs::path bundle = v3Folder() / "Encoder.mlmodelc";
        row.breakIt(bundle);

        // Stays null when the load succeeds, which the first assertion of expectTheError turns
        // into a failure.
        std::exception_ptr thrown;
        try {
            load(Repo::parakeetV3, v3Names);
        } catch (...) {
            thrown = std::current_exception();
        }
        expectTheError(row, bundle, thrown);
        EXPECT_EQ(echoed("WARN"),
                  std::vector<std::string>{"Offline mode: load failed and re-download blocked. " +
                                           row.description});
        EXPECT_EQ(echoed("ERROR"), row.loggedMissingData
                                       ? std::vector<std::string>{"Missing coremldata.bin in "
                                                                  "Encoder.mlmodelc"}
                                       : std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(v3Folder() / "notes.txt"));
        EXPECT_TRUE(fs::exists(v3Folder() / "Preprocessor.mlmodelc" / "coremldata.bin"));
    }
    EXPECT_TRUE(fake.requests().empty());
}

// The staged refill: the repository comes again whole into a folder beside the old one and takes its
// place once complete; what the old folder held besides (a note, a bundle added by hand) stays.
TEST_F(LoadModelsTest, ABrokenBundleIsFetchedAfreshSwappedInAndLoadedTheSecondTime) {
    // The hub's content serves all rows; only the record of requests is reset between them.
    v3OnHub();
    for (const BrokenBundle& row : brokenBundles()) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        stderrText.clear();
        // Old log lines would satisfy the order check below, and old requests would spoil the
        // count, so everything a row looks at starts empty. The open log is not cleared, and
        // `before` marks the row's start in it instead.
        entries.clear();
        reports.clear();
        fake.clearRequests();
        v3OnDisk();
        std::ofstream(v3Folder() / "notes.txt") << "kept";
        row.breakIt(v3Folder() / "Encoder.mlmodelc");

        const std::size_t before = opens->size();
        const auto models = load(Repo::parakeetV3, v3Names);
        EXPECT_EQ(models.size(), 4u);
        EXPECT_EQ(echoed("WARN"), std::vector<std::string>{"First load failed: " + row.description});
        // The hub's set in place, the note beside it, no staging folder left.
        for (const std::string& name : v3Names) {
            std::ifstream in(v3Folder() / name / "coremldata.bin");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "compiled " + name) << name;
        }
        std::ifstream note(v3Folder() / "notes.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "kept");
        EXPECT_TRUE(stagingLeftovers().empty());
        // One file for each of the four bundles: the three intact ones are fetched again as well,
        // so the new folder is complete without borrowing from the old.
        EXPECT_EQ(resolveRequests(), 4u);
        EXPECT_TRUE(inOrder(infos(), {"Re-downloading beside the cache\u2026",
                                      "Downloading parakeet-tdt-0.6b-v3 from HuggingFace...",
                                      "Put the fresh download in place at " + v3Folder().string(),
                                      "Found parakeet-tdt-0.6b-v3 locally, no download needed"}))
            << ::testing::PrintToString(infos());
        // The second attempt ends with the whole set loaded.
        ASSERT_GE(reports.size(), 5u);
        // Four names and the closing report make five; what comes before belongs to the first
        // attempt and the download.
        EXPECT_EQ(std::vector<DownloadProgress>(reports.end() - 5, reports.end()), loadingReports(v3Names));
        // The first attempt opened the preprocessor; the second has a configuration of its own.
        const auto seen = opens->entries();
        // One open of the preprocessor in the first attempt and four in the second make at least
        // five.
        ASSERT_GE(seen.size(), before + 5);
        EXPECT_EQ(seen[before].bundle, v3Folder() / "Preprocessor.mlmodelc");
        for (std::size_t i = seen.size() - 4; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].configuration, seen.back().configuration);
            EXPECT_NE(seen[i].configuration, seen[before].configuration);
        }
    }
}

// A load error with the hub out of reach: the second attempt cannot fetch anything, so every file of
// the set stays exactly as it was, and the download's error is what the caller gets.
TEST_F(LoadModelsTest, AnUnreachableHubAfterALoadErrorKeepsEveryFileAndReportsTheError) {
    // Replaces the address that SetUp took from the fake hub.
    murmelix::ModelRegistry::setBaseURL("http://127.0.0.1:9");
    for (const BrokenBundle& row : brokenBundles()) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        stderrText.clear();
        v3OnDisk();
        std::ofstream(v3Folder() / "parakeet_vocab.json") << "[\"a\"]";
        row.breakIt(v3Folder() / "Encoder.mlmodelc");
        // Taken after the damage, so the broken bundle itself must also be found unchanged
        // afterwards.
        const auto before = storeSnapshot();

        std::exception_ptr thrown;
        try {
            load(Repo::parakeetV3, v3Names);
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_TRUE(thrown);
        const std::string description = DownloadUtils::describeError(thrown);
        // The caller gets the second attempt's error; the first one survives only in the warning
        // line.
        EXPECT_NE(description, row.description);
        EXPECT_EQ(echoed("WARN"), std::vector<std::string>{"First load failed: " + row.description});
        EXPECT_EQ(storeSnapshot(), before);
        EXPECT_TRUE(stagingLeftovers().empty());
    }
}

// The check covers the repository's required set and the requested names together, so
// CtcHead.mlmodelc is missed although the repository does not require it. CtcHead is asked for
// last but comes first in the sorted list.
TEST_F(LoadModelsTest, OfflineMissingFilesAreListedSortedAndNothingIsFetched) {
    DownloadUtils::setEnforceOffline(true);
    v3OnDisk();
    fs::remove_all(v3Folder() / "Decoder.mlmodelc");
    // A requested name outside the required set must be there too.
    const std::vector<std::string> names = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                            "JointDecisionv3.mlmodelc", "CtcHead.mlmodelc"};
    try {
        load(Repo::parakeetV3, names);
        ADD_FAILURE() << "no error";
    } catch (const DownloadUtils::OfflineError& e) {
        EXPECT_EQ(e.kind(), DownloadUtils::OfflineErrorKind::modelMissing);
        EXPECT_EQ(e.repo(), "parakeet-tdt-0.6b-v3");
        EXPECT_EQ(e.missing(), (std::vector<std::string>{"CtcHead.mlmodelc", "Decoder.mlmodelc"}));
        EXPECT_EQ(e.description(), "Murmelix offline mode: required models missing for parakeet-tdt-0.6b-v3: "
                                   "CtcHead.mlmodelc, Decoder.mlmodelc");
    }
    EXPECT_EQ(echoed("ERROR"),
              std::vector<std::string>{"Offline mode: required models missing at " + v3Folder().string() +
                                       ": [\"CtcHead.mlmodelc\", \"Decoder.mlmodelc\"]"});
    EXPECT_TRUE(fake.requests().empty());
    // Four of the five names were asked for ahead of the missing extra one and three are on disk,
    // yet none is opened: completeness is settled before the first open.
    EXPECT_EQ(opens->size(), 0u);
    EXPECT_TRUE(fs::exists(v3Folder() / "Encoder.mlmodelc" / "coremldata.bin"));
}

// The caller asks only for the three bundles. The vocabulary belongs to the repository's required
// set, so its absence alone makes the folder incomplete.
TEST_F(LoadModelsTest, AMissingVocabularyAloneStartsADownload) {
    std::vector<quorvel::test::HubFile> files;
    for (const std::string& name : eouNames) {
        makeFakeBundle(eouFolder(), name);
        // On the hub this variant's files lie below "160ms/", and they arrive in the store's
        // folder of the same name without that part being doubled.
        files.push_back({"160ms/" + name + "/coremldata.bin", "fake compiled model"});
    }
    files.push_back({"160ms/vocab.json", "{\"0\": \"a\"}"});
    fake.repository(eouHub, files);

    const auto models = load(Repo::parakeetEou160, eouNames);
    EXPECT_EQ(models.size(), 3u);
    EXPECT_TRUE(contains(infos(), "Models not found in cache at " + eouFolder().string()));
    std::ifstream vocabulary(eouFolder() / "vocab.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(vocabulary), {}), "{\"0\": \"a\"}");
    // Only the vocabulary was fetched: the bundles were there.
    EXPECT_EQ(fake.requestCount("/" + eouHub + "/resolve/main/160ms/vocab.json"), 1u);
    EXPECT_EQ(resolveRequests(), 1u);
    ASSERT_FALSE(reports.empty());
    // A download starts at 0.0 with the listing, unlike the 0.5 of a folder found complete.
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(std::vector<DownloadProgress>(reports.end() - 4, reports.end()), loadingReports(eouNames));
    // This is an ordinary first attempt, not a recovery, so no failed load is reported.
    EXPECT_TRUE(echoed("WARN").empty());
}

// Only the listing answers 503. The first attempt finds the folder locally and fails on the
// Encoder bundle, the second fails at the hub, and the two errors differ in type, so the handler
// shows which one came through.
TEST_F(LoadModelsTest, ASecondAttemptFailingOtherwiseThrowsTheSecondError) {
    v3OnDisk();
    makeFakeBundle(v3Folder(), "Encoder.mlmodelc", BundleForm::withoutCoreMLData);
    const std::string listing = "/api/models/" + v3Hub + "/tree/main";
    fake.status(listing, 503);
    try {
        load(Repo::parakeetV3, v3Names);
        ADD_FAILURE() << "no error";
    } catch (const DownloadUtils::HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadUtils::HuggingFaceDownloadErrorKind::rateLimited);
        EXPECT_EQ(e.description(), "Hugging Face rate limit encountered: Rate limited while listing files");
    }
    EXPECT_EQ(echoed("WARN"), std::vector<std::string>{
                                  "First load failed: Missing coremldata.bin in model: Encoder.mlmodelc"});
    // No third attempt, and the folder as it was.
    EXPECT_EQ(fake.requestCount(listing), 1u);
    for (const std::string& name : v3Names) EXPECT_TRUE(fs::exists(v3Folder() / name)) << name;
    EXPECT_TRUE(fs::exists(v3Folder() / "Preprocessor.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(stagingLeftovers().empty());
}

TEST_F(LoadModelsTest, AFolderGoneBeforeTheRecoveryLogsNothingAndTheSecondAttemptProceeds) {
    v3OnDisk();
    v3OnHub();
    // The first open finds the folder taken away under it, as another process clearing the cache would.
    bool first = true;
    // Takes the place of the recording model that SetUp registered under this name.
    ml::ScopedModelRegistration vanishing(
        "Preprocessor.mlmodelc",
        [this, &first](const fs::path&, const std::shared_ptr<ml::ModelConfiguration>&) {
            // exchange returns true once and false from then on: the first open removes the folder
            // and throws, and later ones hand out a working model.
            if (std::exchange(first, false)) {
                fs::remove_all(v3Folder());
                throw ml::ModelError(ml::ModelErrorKind::openFailed, "bundle vanished");
            }
            return std::make_shared<quorvel::test::AddConstantModel>(quorvel::test::TestModelSpec{});
        });

    EXPECT_EQ(load(Repo::parakeetV3, v3Names).size(), 4u);
    // The vanished folder adds no warning of its own to the one about the failed load.
    EXPECT_EQ(echoed("WARN"), std::vector<std::string>{"First load failed: bundle vanished"});
    // The fresh set simply moves in where nothing is left.
    EXPECT_TRUE(inOrder(infos(), {"Re-downloading beside the cache\u2026",
                                  "Downloading parakeet-tdt-0.6b-v3 from HuggingFace...",
                                  "Put the fresh download in place at " + v3Folder().string()}))
        << ::testing::PrintToString(infos());
    EXPECT_TRUE(fs::exists(v3Folder() / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(stagingLeftovers().empty());
}

// With a file at the store's path no folder can be created below it, in the first attempt or in
// the second. The folder is made before the hub is asked, which is why no request is seen, and the
// blocking file is kept because it is not inside the repository's folder.
TEST_F(LoadModelsTest, AFolderThatCannotBeMadeEndsBothAttemptsWithTheFileSystemsError) {
    std::ofstream(store()) << "a file where the store should be";
    EXPECT_THROW(load(Repo::parakeetV3, v3Names), fs::filesystem_error);
    // The repository folder was never there: nothing said about putting one in place.
    ASSERT_EQ(echoed("WARN").size(), 1u);
    EXPECT_TRUE(echoed("WARN")[0].starts_with("First load failed: ")) << echoed("WARN")[0];
    for (const std::string& line : infos()) EXPECT_FALSE(line.starts_with("Put the fresh")) << line;
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(fs::is_regular_file(store()));
}

TEST_F(LoadModelsTest, ClearModelCacheRemovesOneRepositoryFolderQuietly) {
    makeFakeBundle(eouFolder(), "decoder.mlmodelc");
    // A sibling variant under the same parent, which must outlive the removal of "160ms".
    makeFakeBundle(store() / "parakeet-eou-streaming" / "320ms", "decoder.mlmodelc");
    DownloadUtils::clearModelCache(Repo::parakeetEou160, store());
    EXPECT_FALSE(fs::exists(eouFolder()));
    EXPECT_TRUE(fs::exists(store() / "parakeet-eou-streaming" / "320ms" / "decoder.mlmodelc"));
    // Never downloaded: nothing happens.
    DownloadUtils::clearModelCache(Repo::parakeetV3, store());
    // Here even the store is absent, and that is no error either.
    DownloadUtils::clearModelCache(Repo::parakeetV3, scratch / "no-store");
    EXPECT_TRUE(messages(platform::system::LogType::info).empty());
    EXPECT_TRUE(stderrText.empty());
}

TEST_F(LoadModelsTest, ClearAllModelCachesRemovesTheStoreAndTheVoicesCacheOnly) {
    using platform::foundation::FileLocations::applicationSupport;
    using platform::foundation::FileLocations::home;
    // clearAllModelCaches takes no path and works on the folders that FileLocations names, so the
    // tree is built there instead of in a store under scratch. An unrelated folder beside each
    // cache shows how far the removal reaches.
    const fs::path models = applicationSupport() / "Murmelix" / "Models";
    makeFakeBundle(models / "silero-vad", "silero-vad-unified-256ms-v6.0.0.mlmodelc");
    fs::create_directories(applicationSupport() / "Murmelix" / "Other");
    fs::create_directories(home() / ".cache" / "murmelix" / "voices");
    fs::create_directories(home() / ".cache" / "other");

    DownloadUtils::clearAllModelCaches();
    EXPECT_FALSE(fs::exists(models));
    // The whole "murmelix" cache folder goes, not only "voices" inside it.
    EXPECT_FALSE(fs::exists(home() / ".cache" / "murmelix"));
    EXPECT_TRUE(fs::exists(applicationSupport() / "Murmelix" / "Other"));
    EXPECT_TRUE(fs::exists(home() / ".cache" / "other"));
    // Nothing left to remove is no failure.
    DownloadUtils::clearAllModelCaches();
    // The second call logs the same line as the first, although it found nothing.
    EXPECT_EQ(infos(), (std::vector<std::string>{"All model caches cleared", "All model caches cleared"}));
    // Clears away the two unrelated folders, which the calls left standing as they must.
    fs::remove_all(applicationSupport() / "Murmelix");
    fs::remove_all(home() / ".cache" / "other");
}

} // namespace
