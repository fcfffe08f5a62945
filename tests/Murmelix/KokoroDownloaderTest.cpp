/*
 * Exercises the Kokoro downloader over real HTTP against a server on loopback, with each test's
 * files in a scratch folder. A test serves hub paths or places local files, calls the downloader,
 * then compares three traces: what lies on disk, which paths were requested and in what order, and
 * which lines were logged. Missing required assets surface as exceptions, while the optional
 * Mandarin ones come back as nullopt with a log line. The transport, the base URL and the offline
 * switch are set through namespace functions rather than on an object, so SetUp has to configure
 * the first two before a call is made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HubFixture.hpp"
#include "Murmelix/AssetDownloader.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/KokoroAneResourceDownloader.hpp"
#include "Murmelix/ModelNames.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/system/Files.hpp"
#include "support/FakeHub.hpp"
#include "support/OfflineRefusal.hpp"

namespace {

namespace fs = std::filesystem;
namespace Downloader = murmelix::KokoroAneResourceDownloader;
namespace DownloadUtils = murmelix::DownloadUtils;
using murmelix::KokoroAneVariant;
using platform::system::LogType;

const std::string downloaderHubRepo = "Vorthane/kokoro-82m-coreml";
// The three dots are literal text of the log line, not a placeholder that the tests fill in.
const std::string downloaderAssetsFrom = "Vorthane/kokoro-82m-coreml/ANE-zh/assets/...";

// The downloader over the real transport against the tests' hub on loopback.
class KokoroDownloaderTest : public murmelix::test::HubTest {
  protected:
    // The base SetUp comes first, since the folders below are built from its scratch path and the
    // transport and base URL set here have to be the ones that remain.
    void SetUp() override {
        HubTest::SetUp();
        // With the curl transport, requests and status codes pass through a socket, so the
        // downloader is tried against real responses. One test switches to the table hub for an
        // answer that HTTP cannot give.
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
        english = scratch / "Models" / "kokoro-82m-coreml" / "ANE";
        mandarin = scratch / "Models" / "kokoro-82m-coreml" / "ANE-zh";
    }

    // Makes a file available below the repository's main revision. A path that was not served
    // answers 404, which the failure tests rely on.
    void serve(const std::string& hubPath, std::string body) {
        fake.file("/" + downloaderHubRepo + "/resolve/main/" + hubPath, std::move(body));
    }
    // The hub paths of the file requests, in order.
    std::vector<std::string> fetched() const {
        // The prefix is cut off, so a request for /<repo>/resolve/main/ANE/a_b.bin is returned as
        // ANE/a_b.bin. Requests outside that prefix are left out, which is why tests that expect
        // no traffic look at fake.requests() instead.
        const std::string prefix = "/" + downloaderHubRepo + "/resolve/main/";
        std::vector<std::string> out;
        for (const auto& r : fake.requests())
            if (r.path.starts_with(prefix)) out.push_back(r.path.substr(prefix.size()));
        return out;
    }
    // Filters by category as well as type, so that lines from the transport or other helpers do
    // not disturb exact comparisons. Warnings are found under LogType::error.
    std::vector<std::string> logged(LogType type) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type && e.category == "KokoroAneResourceDownloader") out.push_back(e.message);
        return out;
    }
    // Creates the parent folders first, because ofstream makes none. The temporary stream closes
    // at the end of its statement, so the file is complete when the downloader looks at it.
    static void put(const fs::path& path, const std::string& content = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Every required entry of the variant, each bundle holding its model data.
    static void fillRequired(const fs::path& folder, const std::set<std::string>& names) {
        // What matters inside a bundle is coremldata.bin: with that file gone, ensureModels goes
        // to the hub even though the bundle's folder exists.
        for (const std::string& name : names)
            put(name.ends_with(".mlmodelc") ? folder / name / "coremldata.bin" : folder / name);
    }

    quorvel::test::FakeHub fake;
    // The variant folders mirror the hub's ANE and ANE-zh below a folder named after the
    // repository. They are only paths here; nothing creates them until a test or the downloader
    // does.
    fs::path english;
    fs::path mandarin;
};

// The name is cleaned before it is used for the local file, the hub path and the log. Letters,
// digits and underscores stay, also outside ASCII, while hyphens, dots, spaces and exclamation
// marks go: af-heart.v2 becomes afheartv2.
TEST_F(KokoroDownloaderTest, AVoicePackIsLookedForAndFetchedUnderItsCleanedName) {
    struct Row {
        std::string name;
        KokoroAneVariant variant;
        std::string cleaned;
        std::string local; // below the variant's folder
        std::string hubPath;
    };
    // English packs lie directly in the variant's folder, Mandarin ones in its voices subfolder,
    // both on disk and on the hub.
    const Row rows[] = {
        {"af-heart.v2", KokoroAneVariant::english, "afheartv2", "afheartv2.bin", "ANE/afheartv2.bin"},
        {"a_b", KokoroAneVariant::english, "a_b", "a_b.bin", "ANE/a_b.bin"},
        {"zf 001!", KokoroAneVariant::mandarin, "zf001", "voices/zf001.bin", "ANE-zh/voices/zf001.bin"},
        {"zf_001", KokoroAneVariant::mandarin, "zf_001", "voices/zf_001.bin", "ANE-zh/voices/zf_001.bin"},
        {"声音-٣", KokoroAneVariant::mandarin, "声音٣", "voices/声音٣.bin", "ANE-zh/voices/声音٣.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool isMandarin = row.variant == KokoroAneVariant::mandarin;
        const fs::path folder = isMandarin ? mandarin : english;
        // Requests and log lines would otherwise pile up over the rows, and the comparisons below
        // expect those of one row.
        fake.clearRequests();
        entries.clear();
        // 3000 bytes are 2.9 kilobytes, logged as 2 KB because the size is rounded down.
        serve(row.hubPath, std::string(3000, 'v'));
        EXPECT_EQ(Downloader::ensureVoicePack(row.name, folder, row.variant), folder / row.local);
        EXPECT_EQ(platform::system::readFile(folder / row.local), std::string(3000, 'v'));
        EXPECT_EQ(fetched(), std::vector<std::string>{row.hubPath});
        EXPECT_EQ(
            logged(LogType::info),
            (std::vector<std::string>{"Downloading voice pack '" + row.cleaned + "' (" +
                                          (isMandarin ? "mandarin" : "english") + ") from HuggingFace...",
                                      "Downloaded voice pack '" + row.cleaned + "' (2 KB)"}));
        // Once there it is returned without a request or a line.
        entries.clear();
        EXPECT_EQ(Downloader::ensureVoicePack(row.name, folder, row.variant), folder / row.local);
        // The requests were not cleared before the second call, so a count of one means that call
        // added none.
        EXPECT_EQ(fetched().size(), 1u);
        EXPECT_TRUE(logged(LogType::info).empty());
    }
}

// Cleaning can leave nothing, as with -!. or blanks. The call then fails before touching the disk
// or the network.
TEST_F(KokoroDownloaderTest, AVoiceNameWithNothingLeftIsRefusedAsGiven) {
    for (const std::string name : {"-!.", "", " \t"}) {
        SCOPED_TRACE(name);
        try {
            Downloader::ensureVoicePack(name, english, KokoroAneVariant::english);
            ADD_FAILURE() << "no error";
        } catch (const murmelix::KokoroAneError& e) {
            EXPECT_EQ(e.kind(), murmelix::KokoroAneErrorKind::downloadFailed);
            // The message quotes the name as the caller gave it. The cleaned form is empty here
            // and would tell the reader nothing.
            EXPECT_EQ(e.description(), "KokoroAne download failed: Invalid voice name: " + name);
        }
    }
    EXPECT_TRUE(fake.requests().empty());
    // The name is checked before the folder is created, unlike a failed fetch, which leaves the
    // folder behind.
    EXPECT_FALSE(fs::exists(english));
}

// A failing status is thrown as the asset downloader's error, carrying the code and a label with
// the voice's name.
TEST_F(KokoroDownloaderTest, AFailedVoicePackFetchLeavesNoFile) {
    struct Row {
        const char* what;
        std::function<void()> hub;
        int status;
    };
    // The first row leaves the hub as it is, so the path is unknown there. The second sets a
    // status for the same path, so the rows have to run in this order.
    const Row rows[] = {
        {"a 404", [] {}, 404},
        {"a server error",
         [&] { fake.status("/" + downloaderHubRepo + "/resolve/main/ANE/af_bella.bin", 503); }, 503},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.hub();
        try {
            Downloader::ensureVoicePack("af_bella", english, KokoroAneVariant::english);
            ADD_FAILURE() << "no error";
        } catch (const murmelix::AssetDownloader::Error& e) {
            EXPECT_EQ(e.statusCode(), row.status);
            EXPECT_EQ(e.description(), "Unexpected response (status " + std::to_string(row.status) +
                                           ") while downloading af_bella voice pack");
        }
        // A file left behind would be taken for the voice pack by the next call, because a file
        // already present is returned without a request.
        EXPECT_FALSE(fs::exists(english / "af_bella.bin"));
        EXPECT_TRUE(fs::is_directory(english)) << "the folder is made before the fetch";
    }
}

// Covers the case where the transport delivers a body but no status code. It is reported as -1, so
// the error still has a number to show.
TEST_F(KokoroDownloaderTest, AnAnswerThatIsNotHttpCountsAsStatusMinusOne) {
    // The table hub answers without an HTTP status, which no server on loopback can.
    DownloadUtils::useTransport(hub);
    // The registry has to move together with the transport, because SetUp pointed it at the
    // loopback server and the table hub answers for its own base URL.
    murmelix::ModelRegistry::setBaseURL(base);
    // The body is there, yet without a status it must not be stored as a voice pack.
    hub->answer(fileURL(downloaderHubRepo, "ANE-zh/voices/zf_002.bin"), {std::nullopt, "bytes"});
    try {
        Downloader::ensureVoicePack("zf_002", mandarin, KokoroAneVariant::mandarin);
        ADD_FAILURE() << "no error";
    } catch (const murmelix::AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), -1);
        EXPECT_EQ(e.description(), "Unexpected response (status -1) while downloading zf_002 voice pack");
    }
    EXPECT_FALSE(fs::exists(mandarin / "voices" / "zf_002.bin"));
}

// Presence is decided file by file. The hub offers different content for the dictionary already on
// disk, so a needless fetch would show in the file as well as in the request list.
TEST_F(KokoroDownloaderTest, OnlyTheMissingPinyinDictionaryIsFetched) {
    put(mandarin / "g2p" / "pinyin_phrases.bin", "phrases");
    serve("ANE-zh/assets/pinyin_phrases.bin", "other");
    serve("ANE-zh/assets/pinyin_single.bin", std::string(2048, 's'));
    EXPECT_EQ(Downloader::ensureMandarinG2P(mandarin), mandarin / "g2p");
    EXPECT_EQ(fetched(), std::vector<std::string>{"ANE-zh/assets/pinyin_single.bin"});
    EXPECT_EQ(platform::system::readFile(mandarin / "g2p" / "pinyin_phrases.bin"), "phrases");
    // 2048 bytes are exactly 2 KB, the size given in the log line below.
    EXPECT_EQ(fs::file_size(mandarin / "g2p" / "pinyin_single.bin"), 2048u);
    EXPECT_EQ(logged(LogType::info),
              (std::vector<std::string>{"Downloading Mandarin G2P asset 'pinyin_single.bin' from " +
                                            downloaderAssetsFrom,
                                        "Cached pinyin_single.bin (2 KB)"}));
}

// The pinyin dictionaries are required, so a missing one throws instead of returning nullopt. The
// phrases are fetched first and stay on disk, which leaves a later call with only the single
// characters to fetch.
TEST_F(KokoroDownloaderTest, APinyinDictionaryTheHubLacksFailsTheCallAndKeepsWhatCameBefore) {
    serve("ANE-zh/assets/pinyin_phrases.bin", "phrases");
    try {
        Downloader::ensureMandarinG2P(mandarin);
        ADD_FAILURE() << "no error";
    } catch (const murmelix::AssetDownloader::Error& e) {
        EXPECT_EQ(e.description(),
                  "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
    }
    EXPECT_EQ(platform::system::readFile(mandarin / "g2p" / "pinyin_phrases.bin"), "phrases");
    EXPECT_FALSE(fs::exists(mandarin / "g2p" / "pinyin_single.bin"));
}

// The shown size is the byte count divided by 1024 without the remainder: 1023 gives 0 and 2047
// gives 1. An empty body is stored like any other.
TEST_F(KokoroDownloaderTest, SizesAreLoggedInWholeKilobytesRoundedDown) {
    const std::pair<std::size_t, std::string> rows[] = {
        {0, "0 KB"}, {1023, "0 KB"}, {1024, "1 KB"}, {2047, "1 KB"}, {2048, "2 KB"}};
    for (const auto& [bytes, shown] : rows) {
        SCOPED_TRACE(bytes);
        // The folder is emptied for each size, as a dictionary left from the previous row would be
        // reused and nothing would be logged.
        fs::remove_all(mandarin / "g2p");
        entries.clear();
        // With the phrases in place a single download remains, so the log holds two lines, the
        // announcement and then the size.
        put(mandarin / "g2p" / "pinyin_phrases.bin");
        serve("ANE-zh/assets/pinyin_single.bin", std::string(bytes, 'b'));
        Downloader::ensureMandarinG2P(mandarin);
        EXPECT_EQ(fs::file_size(mandarin / "g2p" / "pinyin_single.bin"), bytes);
        // Stops before the second line is read from a list that may be shorter.
        ASSERT_EQ(logged(LogType::info).size(), 2u);
        EXPECT_EQ(logged(LogType::info)[1], "Cached pinyin_single.bin (" + shown + ")");
    }
}

// The three tables are useful only together and are fetched as start, trans, emit. The first
// failure ends the run, so emit is not asked for, and the caller gets nullopt rather than an
// exception.
TEST_F(KokoroDownloaderTest, AMissingHmmTableDisablesTheHmmAndStopsTheFetches) {
    serve("ANE-zh/assets/jieba_hmm_start.bin", "start");
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), std::nullopt);
    // What was fetched before the failure is kept, which allows the later call to resume.
    EXPECT_EQ(platform::system::readFile(mandarin / "g2p" / "jieba_hmm_start.bin"), "start");
    EXPECT_EQ(fetched(), (std::vector<std::string>{"ANE-zh/assets/jieba_hmm_start.bin",
                                                   "ANE-zh/assets/jieba_hmm_trans.bin"}));
    const std::string warning =
        "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) while downloading "
        "jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled.";
    EXPECT_EQ(logged(LogType::error), std::vector<std::string>{warning}) << "warnings log as errors";
    // The same line is filed as an error in the log and marked WARN where it is echoed.
    EXPECT_EQ(echoedBy("KokoroAneResourceDownloader", "WARN"), std::vector<std::string>{warning});

    // The next call goes on where this one stopped.
    fake.clearRequests();
    // With trans and emit now on the hub and start already on disk, two requests complete the set.
    serve("ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    serve("ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), mandarin / "g2p");
    EXPECT_EQ(fetched(), (std::vector<std::string>{"ANE-zh/assets/jieba_hmm_trans.bin",
                                                   "ANE-zh/assets/jieba_hmm_emit.bin"}));
    EXPECT_EQ(platform::system::readFile(mandarin / "g2p" / "jieba_hmm_emit.bin"), "emit");
}

// A plain file stands where each cache folder should be, so creating the folder fails. The
// optional assets turn that into nullopt and a log line, whereas the required dictionaries let the
// filesystem error through.
TEST_F(KokoroDownloaderTest, AFolderThatCannotBeMadeDegradesTheOptionalAssets) {
    put(mandarin / "g2p");
    put(mandarin / "g2pw");
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), std::nullopt);
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    EXPECT_THROW(Downloader::ensureMandarinG2P(mandarin), fs::filesystem_error);
    // One error line for two failed optional calls: the HMM side logs at error level and the g2pW
    // side at info level.
    ASSERT_EQ(logged(LogType::error).size(), 1u);
    EXPECT_TRUE(logged(LogType::error)[0].starts_with("Could not create jieba HMM cache dir: "));
    ASSERT_EQ(logged(LogType::info).size(), 1u);
    EXPECT_TRUE(
        logged(LogType::info)[0].starts_with("g2pW assets unavailable (could not create cache dir: "));
    // The folder is made before anything is fetched, so the hub hears nothing.
    EXPECT_TRUE(fake.requests().empty());
}

// The text files are fetched on demand, but the model bundle has to be put there by other means.
// Its absence is an expected state, logged as information, and means that no polyphone model is
// used.
TEST_F(KokoroDownloaderTest, ThePolyphoneModelNeedsItsTextFilesAndABundleTheDownloaderNeverFetches) {
    const fs::path g2pw = mandarin / "g2pw";
    put(g2pw / "vocab.txt");
    put(g2pw / "POLYPHONIC_CHARS.txt");
    // The bundle is offered by the hub on purpose: the empty request list then shows that it was
    // not sought, rather than not found.
    serve("ANE-zh/g2pw/g2pw.mlmodelc/coremldata.bin", "model");
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(logged(LogType::info),
              std::vector<std::string>{"g2pW CoreML bundle missing at " + (g2pw / "g2pw.mlmodelc").string() +
                                       " \u2014 Mandarin G2P will run dict-only"});

    // With the bundle, missing text files are fetched in order.
    entries.clear();
    // The bundle is now present and the text files are gone, the reverse of the first half.
    put(g2pw / "g2pw.mlmodelc" / "coremldata.bin");
    fs::remove(g2pw / "vocab.txt");
    fs::remove(g2pw / "POLYPHONIC_CHARS.txt");
    serve("ANE-zh/g2pw/vocab.txt", "[PAD]\n");
    serve("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "长\tchang2\n");
    // The folder is returned once both text files and the bundle are there. Both texts are far
    // below 1024 bytes, hence the 0 KB in the log.
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), g2pw);
    EXPECT_EQ(fetched(),
              (std::vector<std::string>{"ANE-zh/g2pw/vocab.txt", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt"}));
    EXPECT_EQ(logged(LogType::info),
              (std::vector<std::string>{"Cached vocab.txt (0 KB)", "Cached POLYPHONIC_CHARS.txt (0 KB)"}));
}

// The text files are dealt with before the bundle is looked at: neither is present here, and the
// log names vocab.txt. POLYPHONIC_CHARS.txt could have been served but is not requested after the
// first failure.
TEST_F(KokoroDownloaderTest, APolyphoneTextFileTheHubLacksMeansDictionariesOnly) {
    serve("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "长\tchang2\n");
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    EXPECT_EQ(fetched(), std::vector<std::string>{"ANE-zh/g2pw/vocab.txt"});
    EXPECT_EQ(logged(LogType::info),
              std::vector<std::string>{"g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404) "
                                       "while downloading Mandarin g2pW asset vocab.txt) \u2014 Mandarin G2P "
                                       "will run dict-only"});
    // Doing without the polyphone model is logged as information, unlike the missing HMM table,
    // which is logged as an error.
    EXPECT_TRUE(logged(LogType::error).empty());
}

// When the required entries are in place, ensureModels answers from the disk and returns the
// variant's own folder, not the base folder it was given.
TEST_F(KokoroDownloaderTest, ACompleteVariantIsTakenFromTheFolderWithoutARequest) {
    struct Row {
        KokoroAneVariant variant;
        const std::set<std::string>& required;
        fs::path folder;
    };
    const Row rows[] = {
        {KokoroAneVariant::english, murmelix::ModelNames::KokoroAne::requiredModels(), english},
        {KokoroAneVariant::mandarin, murmelix::ModelNames::KokoroAne::requiredModelsZh(), mandarin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(murmelix::rawValue(row.variant)));
        fillRequired(row.folder, row.required);
        EXPECT_EQ(Downloader::ensureModels(row.variant, scratch / "Models"), row.folder);
    }
    // The tables above take their entries from these sets, so a set that lost an entry would still
    // pass the loop. The fixed counts catch that.
    EXPECT_EQ(murmelix::ModelNames::KokoroAne::requiredModels().size(), 9u);
    EXPECT_EQ(murmelix::ModelNames::KokoroAne::requiredModelsZh().size(), 10u);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(logged(LogType::error).empty());
}

// A bundle's folder can exist without being complete, as after an interrupted download. The
// missing coremldata.bin has to be noticed and fetched, while the files already present are
// neither fetched again nor removed.
TEST_F(KokoroDownloaderTest, ABundleCutOffHalfWayIsCompletedByTheRepositoryDownload) {
    std::vector<quorvel::test::HubFile> files;
    // A bundle appears on the hub as the file inside it, such as
    // ANE/KokoroTail.mlmodelc/coremldata.bin, since a repository lists files and not folders.
    for (const std::string& name : murmelix::ModelNames::KokoroAne::requiredModels())
        files.push_back({"ANE/" + (name.ends_with(".mlmodelc") ? name + "/coremldata.bin" : name),
                         "bytes of " + name, 0, false});
    fake.repository(downloaderHubRepo, files);
    fillRequired(english, murmelix::ModelNames::KokoroAne::requiredModels());
    fs::remove(english / "KokoroTail.mlmodelc" / "coremldata.bin");
    // The weight file keeps the bundle's folder present and not empty, and it is unknown to the
    // hub, so any cleaning up by the download would show.
    put(english / "KokoroTail.mlmodelc" / "weights" / "weight.bin");

    std::vector<DownloadUtils::DownloadProgress> reports;
    EXPECT_EQ(
        Downloader::ensureModels(KokoroAneVariant::english, scratch / "Models",
                                 [&](const DownloadUtils::DownloadProgress& p) { reports.push_back(p); }),
        english);
    // The hub lists the files of the whole variant, yet one request is made, as the others are
    // already on disk.
    EXPECT_EQ(fetched(), std::vector<std::string>{"ANE/KokoroTail.mlmodelc/coremldata.bin"});
    EXPECT_EQ(platform::system::readFile(english / "KokoroTail.mlmodelc" / "coremldata.bin"),
              "bytes of KokoroTail.mlmodelc");
    EXPECT_TRUE(fs::exists(english / "KokoroTail.mlmodelc" / "weights" / "weight.bin"))
        << "nothing is deleted";
    EXPECT_FALSE(reports.empty()) << "the caller's handler hears the download";
    ASSERT_FALSE(logged(LogType::info).empty());
    // Only the first line is pinned. What the repository download logs after it is left open.
    EXPECT_EQ(logged(LogType::info)[0], "Downloading KokoroAne english models from Hugging Face...");
}

// Without a base folder the downloader uses .cache/murmelix/Models below HOME. HOME is redirected
// into the scratch folder so that the user's real cache plays no part.
TEST_F(KokoroDownloaderTest, TheDefaultBaseFolderIsTheSynthesisCachesModels) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Copied because setenv may invalidate the pointer that getenv returned, and the old value is
    // needed to put HOME back.
    const std::string savedHome = home;
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    const fs::path models = scratch / "home" / ".cache" / "murmelix" / "Models";
    fillRequired(models / "kokoro-82m-coreml" / "ANE-zh",
                 murmelix::ModelNames::KokoroAne::requiredModelsZh());
    // The shared G2P assets have a folder of their own, beside the variants' repository folder and
    // not inside it.
    fillRequired(models / "kokoro", murmelix::ModelNames::G2P::requiredModels());
    const fs::path found = Downloader::ensureModels(KokoroAneVariant::mandarin);
    Downloader::ensureG2PAssets();
    ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(found, models / "kokoro-82m-coreml" / "ANE-zh");
    // Both sets were placed below the redirected HOME, so a lookup in any other folder would have
    // missed them and gone to the hub.
    EXPECT_TRUE(fake.requests().empty());
}

// These files carry no ANE prefix on the hub and land in a folder named kokoro, although they come
// from the same repository as the variants.
TEST_F(KokoroDownloaderTest, TheSharedG2PAssetsComeFromTheRepositoryTop) {
    const std::vector<quorvel::test::HubFile> files = {
        {"G2PEncoder.mlmodelc/coremldata.bin", "encoder", 0, false},
        {"G2PDecoder.mlmodelc/coremldata.bin", "decoder", 0, false},
        {"g2p_vocab.json", "{}", 0, false},
    };
    fake.repository(downloaderHubRepo, files);
    Downloader::ensureG2PAssets(scratch / "Models");
    const fs::path folder = scratch / "Models" / "kokoro";
    EXPECT_EQ(platform::system::readFile(folder / "G2PDecoder.mlmodelc" / "coremldata.bin"), "decoder");
    EXPECT_EQ(platform::system::readFile(folder / "g2p_vocab.json"), "{}");
    ASSERT_FALSE(logged(LogType::info).empty());
    EXPECT_EQ(logged(LogType::info)[0], "Downloading shared kokoro G2P assets from HuggingFace...");

    // Present: nothing is asked and nothing logged.
    fake.clearRequests();
    // The log is cleared along with the requests, so both checks below speak for the second call
    // alone.
    entries.clear();
    Downloader::ensureG2PAssets(scratch / "Models");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(logged(LogType::info).empty());
}

// With the switch on, a missing required asset raises the offline refusal, and a missing optional
// one degrades just as it does after a failed fetch.
TEST_F(KokoroDownloaderTest, TheOfflineSwitchRefusesEveryFetchWithoutARequest) {
    // The files are served so that a refusal cannot be mistaken for a hub that lacks them: a
    // request that slipped through would succeed.
    for (const char* path :
         {"ANE/af_bella.bin", "ANE-zh/assets/pinyin_phrases.bin", "ANE-zh/assets/pinyin_single.bin",
          "ANE-zh/assets/jieba_hmm_start.bin", "ANE-zh/g2pw/vocab.txt"})
        serve(path, "bytes");
    // With the bundle in place, the missing text files are the reason why g2pW gives nullopt
    // below.
    put(mandarin / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin");
    DownloadUtils::setEnforceOffline(true);
    const auto refused = quorvel::test::expectRefusedOffline;
    // The second argument is the operation that the refusal names. Single files go through
    // fetchData, whole sets through downloadRepo.
    refused([&] { Downloader::ensureVoicePack("af_bella", english, KokoroAneVariant::english); },
            "fetchData(af_bella voice pack)");
    refused([&] { Downloader::ensureMandarinG2P(mandarin); },
            "fetchData(Mandarin G2P asset pinyin_phrases.bin)");
    refused([&] { Downloader::ensureModels(KokoroAneVariant::mandarin, scratch / "Models"); },
            "downloadRepo(kokoro-82m-coreml/ANE-zh)");
    refused([&] { Downloader::ensureG2PAssets(scratch / "Models"); }, "downloadRepo(kokoro)");
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), std::nullopt);
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    // One line although two optional calls failed, because the g2pW failure is logged as
    // information and does not appear under errors.
    EXPECT_EQ(
        logged(LogType::error),
        std::vector<std::string>{"Jieba HMM asset 'jieba_hmm_start.bin' unavailable (Murmelix offline mode: "
                                 "fetchData(jieba HMM asset jieba_hmm_start.bin) blocked); HMM segmentation "
                                 "disabled."});
    EXPECT_TRUE(fake.requests().empty());

    // What is present still serves.
    fillRequired(english, murmelix::ModelNames::KokoroAne::requiredModels());
    EXPECT_EQ(Downloader::ensureModels(KokoroAneVariant::english, scratch / "Models"), english);
    // The pack needs no fetch, as af_heart.bin was put there with the required entries just above.
    EXPECT_EQ(Downloader::ensureVoicePack("af_heart", english, KokoroAneVariant::english),
              english / "af_heart.bin");
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
