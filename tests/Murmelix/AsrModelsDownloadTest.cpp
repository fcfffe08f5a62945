/*
 * Exercises how AsrModels finds, downloads, validates and loads a Parakeet model set, with a fake
 * hub on loopback instead of the network and recording models instead of real ones. A test lays
 * files in the store, offers a repository on the fake hub, or both, then calls AsrModels and
 * compares four kinds of evidence: the files left on disk, the requests the hub saw, the models
 * opened and the lines logged. Presence, download and load tests work mainly in a scratch store,
 * while isModelValid and a load without a folder use the default models folder. Tests that loop
 * over cases call forget() between them, because requests, log entries, reports and opens
 * otherwise pile up within one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "HubFixture.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"

namespace {
namespace parakeet_download {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
namespace ml = platform::ml;
using DownloadUtils::DownloadPhase;
using DownloadUtils::DownloadProgress;
using murmelix::AsrModels;
using murmelix::AsrModelsError;
using murmelix::AsrModelsErrorKind;
using murmelix::AsrModelVersion;
using murmelix::ParakeetEncoderPrecision;
using quorvel::test::BundleForm;
using quorvel::test::makeFakeBundle;

// Every bundle name a Parakeet family loads.
const std::vector<std::string> parakeetBundles = {
    "Preprocessor.mlmodelc", "Encoder.mlmodelc",       "EncoderInt4.mlmodelc",
    "Decoder.mlmodelc",      "JointDecision.mlmodelc", "JointDecisionv3.mlmodelc",
    "Decoderv2.mlmodelc",    "Jointerv2.mlmodelc",     "CtcHead.mlmodelc"};
// The order matters: tests compare this list index by index with the recorded opens and with the
// progress runs, so it has to follow the order in which the int8 v3 set is opened.
const std::vector<std::string> v3Bundles = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                            "JointDecisionv3.mlmodelc"};
// Also serves as a deliberately wrong name in the Japanese presence test.
const std::string v3Vocabulary = "parakeet_vocab.json";

// The same name keys the repository on the fake hub and forms the start of the request path, so
// tests can count requests for a single file.
std::string hubName(AsrModelVersion version) {
    return std::string(murmelix::rawValue(murmelix::repo(version)));
}

// The bundles of a version in the order download and isModelValid open them.
std::vector<std::string> bundlesInOrder(AsrModelVersion version,
                                        ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) {
    // The encoder is optional. v3 gives four names, while tdtCtc110m has no separate encoder and
    // gives three: preprocessor, decoder, joint. A CTC head is never part of this list.
    const murmelix::AsrModelFiles files = murmelix::modelFiles(version, precision);
    std::vector<std::string> out = {files.preprocessor};
    if (files.encoder) out.push_back(*files.encoder);
    out.push_back(files.decoder);
    out.push_back(files.joint);
    return out;
}

// A store in the scratch folder, filled from the tests' hub on loopback, with a recording model
// behind every Parakeet bundle name.
class AsrModelsDownloadTest : public murmelix::test::HubTest {
  protected:
    // The real curl transport is used on purpose: requests travel over loopback to `fake`, whose
    // address becomes the registry's base URL. Both are set before a test body can start a
    // download.
    void SetUp() override {
        HubTest::SetUp();
        DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
        for (const std::string& name : parakeetBundles)
            registrations.push_back(quorvel::test::registerRecordingModel(name, opens));
    }
    void TearDown() override {
        // isModelValid works on the default store; leave none for the next test.
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown, so the
        // base class teardown below still runs.
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Murmelix", ignored);
        HubTest::TearDown();
    }

    // Only builds the path and creates nothing, so a test can assert that a refused download left
    // no store behind.
    fs::path store() const { return scratch / "store"; }
    // The folder AsrModels really works in when it is given a path inside the store. It is found
    // beside the given path, so `store() / "anything"` with an explicit version leads here too.
    fs::path folderOf(AsrModelVersion version) const {
        return store() / murmelix::folderName(murmelix::repo(version));
    }
    // Needed for calls that take no folder, namely isModelValid and loadWithAutoRecovery without
    // arguments. It is not below store(), so forget() does not empty it.
    static fs::path defaultFolderOf(AsrModelVersion version) {
        return murmelix::MLModelConfigurationUtils::defaultModelsDirectory(murmelix::repo(version));
    }

    // The version's complete set (its required bundles and its vocabulary) in `folder`.
    static void lay(const fs::path& folder, AsrModelVersion version,
                    ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                    bool vocabulary = true) {
        // Bundles come first because an ofstream creates no folders: the vocabulary can be written
        // only once makeFakeBundle has brought `folder` into being.
        for (const std::string& name : murmelix::requiredModels(version, precision))
            makeFakeBundle(folder, name);
        // Two tokens here against three in the hub's vocabulary, so the content or the size of a
        // loaded vocabulary tells which of the two it came from.
        if (vocabulary)
            std::ofstream(folder / murmelix::modelFiles(version, precision).vocabulary) << "[\"a\",\"b\"]";
    }
    void onDisk(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                bool vocabulary = true) {
        lay(folderOf(version), version, precision, vocabulary);
    }
    // The version's repository on the hub: its bundles and, unless left out, its vocabulary.
    void onHub(AsrModelVersion version, bool vocabulary = true) {
        // Each bundle holds a single file, which keeps request counts easy to work out: the full
        // v3 repository is 4 bundles with 1 file each plus the vocabulary, so 5 fetches. The text
        // "compiled <name>" marks a file as having come from the hub. The names are those of the
        // int8 set.
        std::vector<quorvel::test::HubFile> files;
        for (const std::string& name : bundlesInOrder(version))
            files.push_back({name + "/coremldata.bin", "compiled " + name});
        if (vocabulary)
            files.push_back({murmelix::modelFiles(version, ParakeetEncoderPrecision::int8).vocabulary,
                             "[\"x\",\"y\",\"z\"]"});
        fake.repository(hubName(version), files);
    }

    // The handler holds a pointer to the fixture and appends to `reports`, so it must not outlive
    // the test, and a second measured call needs reports.clear() first.
    DownloadUtils::ProgressHandler recorder() {
        return [this](const DownloadProgress& p) { reports.push_back(p); };
    }

    // The model set's own lines of one unified-log type (a warning is logged as an error).
    std::vector<std::string> lines(platform::system::LogType type) const {
        // Filtering by category keeps lines logged by other parts, such as the download code, out
        // of exact comparisons.
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type && e.category == "AsrModels") out.push_back(e.message);
        return out;
    }
    std::vector<std::string> asrInfos() const { return lines(platform::system::LogType::info); }
    std::vector<std::string> asrErrors() const { return lines(platform::system::LogType::error); }

    // Counts file fetches only: a path adds 1 when it contains "/resolve/main/" and 0 otherwise.
    // Other requests to the hub, such as a listing, are left out, so 0 here does not mean that the
    // hub was not contacted.
    std::size_t resolveRequests() const {
        std::size_t n = 0;
        for (const auto& r : fake.requests()) n += r.path.find("/resolve/main/") != std::string::npos;
        return n;
    }
    // Keeps the order of opening, which the validity test compares as well as the set of names.
    std::vector<fs::path> openedBundles() const {
        std::vector<fs::path> out;
        for (const auto& e : opens->entries()) out.push_back(e.bundle);
        return out;
    }
    // A file that is missing gives an empty string and no error, so comparing with a non-empty
    // text also fails when the file is not there.
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Starts afresh within one test: empty store, no requests, lines, reports or opens seen.
    void forget() {
        // Leaves three things alone that a looping test must handle itself: the default models
        // folder, the offline switch and the repositories already offered on the hub.
        fs::remove_all(store());
        fake.clearRequests();
        entries.clear();
        reports.clear();
        // The old registrations were made with the old log, so a new log alone would stay empty.
        // They are released first and the names are then registered again with the new log.
        opens = std::make_shared<quorvel::test::OpenLog>();
        registrations.clear();
        for (const std::string& name : parakeetBundles)
            registrations.push_back(quorvel::test::registerRecordingModel(name, opens));
    }

    quorvel::test::FakeHub fake;
    // Shared between the fixture and the recording models: each registration gets this pointer,
    // and the tests read the bundle, compute units and configuration of each open from it.
    std::shared_ptr<quorvel::test::OpenLog> opens = std::make_shared<quorvel::test::OpenLog>();
    // Declared after `opens`, so it is destroyed first and the registrations end while the fixture
    // still holds the log.
    std::vector<ml::ScopedModelRegistration> registrations;
    std::vector<DownloadProgress> reports;
};

// --- Presence ---

TEST_F(AsrModelsDownloadTest, PresenceInfersTheVersionFromThePathAndLooksBesideTheFolder) {
    // Without an explicit version, modelsExist picks one from the path's text, ignoring case, and
    // then looks in that version's own folder beside the given path. "Parakeet-JA" means tdtJa:
    // with the tdtJa set laid out the answer is true, and with only the v3 set laid out it is
    // false, because the tdtJa folder is absent.
    struct Row {
        const char* given; // below the store
        AsrModelVersion laidOut;
        bool expected;
    };
    // Names that occur twice pair a matching set with a wrong one, so a true answer cannot come
    // from just any set in the store. The row with the trailing slash guards against taking the
    // parent of "v3/" to be the folder itself, which would move the search one level too deep.
    const Row rows[] = {
        {"parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m, true},
        {"parakeet-tdt-ctc-110m", AsrModelVersion::v3, false},
        {"Parakeet-JA", AsrModelVersion::tdtJa, true},
        {"Parakeet-JA", AsrModelVersion::v3, false},
        {"PARAKEET-TDT-0.6B-V2", AsrModelVersion::v2, true},
        {"parakeet-tdt-0.6b-v2", AsrModelVersion::v3, false},
        {"parakeet-tdt-0.6b-v3/", AsrModelVersion::v3, true},
        // No candidate in the path: the v3 set in "parakeet-tdt-0.6b-v3" beside the folder.
        {"my-models", AsrModelVersion::v3, true},
        {"my-models", AsrModelVersion::tdtJa, false},
        // The first candidate in order wins.
        {"parakeet-ja-and-parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m, true},
    };
    // forget() has to come before each layout. The second row expects false for the same name as
    // the first, and the tdtCtc110m set left from the first row would make it true.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.given) + " with " + std::string(murmelix::caseName(row.laidOut)));
        forget();
        onDisk(row.laidOut);
        EXPECT_EQ(AsrModels::modelsExist(store() / row.given), row.expected);
    }
    // A v3 set inside the given folder itself does not count.
    forget();
    // The name holds no known version, so v3 is assumed and searched for beside "my-models", where
    // forget() has left nothing.
    lay(store() / "my-models", AsrModelVersion::v3);
    EXPECT_FALSE(AsrModels::modelsExist(store() / "my-models"));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(opens->size(), 0u);
}

// Both precisions share one repository folder and differ in the encoder's bundle name, so the
// precision decides which name is looked for. A call without one behaves like int8.
TEST_F(AsrModelsDownloadTest, AnInt4OnlyV3FolderIsPresentOnlyWhenAskedWithInt4) {
    onDisk(AsrModelVersion::v3, ParakeetEncoderPrecision::int4);
    ASSERT_FALSE(fs::exists(folderOf(AsrModelVersion::v3) / "Encoder.mlmodelc"));
    EXPECT_FALSE(AsrModels::modelsExist(folderOf(AsrModelVersion::v3)));
    EXPECT_FALSE(AsrModels::modelsExist(folderOf(AsrModelVersion::v3), AsrModelVersion::v3,
                                        ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(AsrModelVersion::v3), AsrModelVersion::v3,
                                       ParakeetEncoderPrecision::int4));
}

TEST_F(AsrModelsDownloadTest, PresenceNeedsEveryRequiredNameAndTheVocabularyButOpensNothing) {
    for (AsrModelVersion version : murmelix::AsrModelVersions::allCases) {
        SCOPED_TRACE(std::string(murmelix::caseName(version)));
        // The last part of the path, "any", matches no folder on purpose: with an explicit version
        // only the parent of the given path counts.
        const auto check = [&] {
            return AsrModels::modelsExist(store() / "any", version, ParakeetEncoderPrecision::int8);
        };
        const std::string vocabulary =
            murmelix::modelFiles(version, ParakeetEncoderPrecision::int8).vocabulary;
        forget();
        onDisk(version);
        EXPECT_TRUE(check());
        // An empty bundle folder counts as present.
        const std::string first = *murmelix::requiredModels(version, ParakeetEncoderPrecision::int8).begin();
        // Presence checks names, not contents. A bundle without coremldata.bin passes here and is
        // noticed only when something tries to open it, as the damaged decoder in the validity
        // test shows.
        makeFakeBundle(folderOf(version), first, BundleForm::withoutCoreMLData);
        EXPECT_TRUE(check());
        fs::remove(folderOf(version) / vocabulary);
        EXPECT_FALSE(check()) << "without " << vocabulary;
        // Each round starts from a complete set and takes away exactly one bundle, so a false
        // answer can be blamed on that name alone.
        for (const std::string& name : murmelix::requiredModels(version, ParakeetEncoderPrecision::int8)) {
            forget();
            onDisk(version);
            fs::remove_all(folderOf(version) / name);
            EXPECT_FALSE(check()) << "without " << name;
        }
    }
    // The Japanese vocabulary has its own name.
    forget();
    onDisk(AsrModelVersion::tdtJa);
    fs::rename(folderOf(AsrModelVersion::tdtJa) / "vocab.json",
               folderOf(AsrModelVersion::tdtJa) / v3Vocabulary);
    EXPECT_FALSE(AsrModels::modelsExist(folderOf(AsrModelVersion::tdtJa)));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(opens->size(), 0u);
}

// --- Download ---

TEST_F(AsrModelsDownloadTest, CtcZhCnIsRefusedBeforeAnythingIsDone) {
    // Both values of `force` must end the same way, so the refusal has to come before the presence
    // check, the first log line and any folder creation. The checks after the loop cover both
    // rounds together.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "force" : "no force");
        try {
            AsrModels::download(store() / "parakeet-ctc-zh-cn", force, AsrModelVersion::ctcZhCn);
            ADD_FAILURE() << "no error";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::downloadFailed);
            EXPECT_EQ(e.description(),
                      "Failed to download ASR models: CTC-only model ctcZhCn must be downloaded "
                      "via its dedicated model class (e.g., CtcZhCnModels)");
        }
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(fs::exists(store()));
}

// The set is found beside the given path, yet the return value and the log lines carry the path
// exactly as given. So "elsewhere" is returned although that folder is never created. Progress
// stays silent too, since nothing is downloaded or opened.
TEST_F(AsrModelsDownloadTest, ACompleteFolderWithoutForceIsLeftAsItIsWithNoRequestEvenOffline) {
    onDisk(AsrModelVersion::v3);
    for (bool offline : {false, true}) {
        for (const fs::path& given : {folderOf(AsrModelVersion::v3), store() / "elsewhere"}) {
            SCOPED_TRACE(given.string() + (offline ? " offline" : ""));
            DownloadUtils::setEnforceOffline(offline);
            // Only the log is cleared here. forget() would also delete the set whose presence is
            // being tested.
            entries.clear();
            EXPECT_EQ(AsrModels::download(given, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                          recorder()),
                      given);
            EXPECT_EQ(asrInfos(),
                      (std::vector<std::string>{"Downloading ASR models to: " + given.string(),
                                                "ASR models already present at: " + given.string()}));
        }
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(opens->size(), 0u);
    EXPECT_FALSE(fs::exists(store() / "elsewhere"));
}

TEST_F(AsrModelsDownloadTest, ForceFetchesTheSetAgainAndOpensEachModelOnceThePreprocessorOnTheCpu) {
    onDisk(AsrModelVersion::v3);
    std::ofstream(folderOf(AsrModelVersion::v3) / "stale.txt") << "old";
    onHub(AsrModelVersion::v3);

    const fs::path folder = folderOf(AsrModelVersion::v3);
    // Leaves version and precision to their defaults, which lead to the int8 v3 set.
    EXPECT_EQ(AsrModels::download(folder, true), folder);
    // Only what the hub brought was replaced.
    EXPECT_EQ(readFile(folder / "stale.txt"), "old");
    EXPECT_EQ(readFile(folder / v3Vocabulary), "[\"x\",\"y\",\"z\"]");
    EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "coremldata.bin"), "compiled Encoder.mlmodelc");
    // 4 bundle files plus the vocabulary. The count stays at 5 although four models are opened one
    // after another, so the repository is fetched once and not once per model.
    EXPECT_EQ(resolveRequests(), 5u);

    const auto seen = opens->entries();
    ASSERT_EQ(seen.size(), 4u);
    // Lined up with v3Bundles: the v3 preprocessor is opened for the CPU alone, the other three
    // for CPU and Neural Engine.
    const ml::ComputeUnits expected[] = {ml::ComputeUnits::cpuOnly, ml::ComputeUnits::cpuAndNeuralEngine,
                                         ml::ComputeUnits::cpuAndNeuralEngine,
                                         ml::ComputeUnits::cpuAndNeuralEngine};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bundle, folder / v3Bundles[i]);
        EXPECT_EQ(seen[i].computeUnits, expected[i]) << v3Bundles[i];
    }
    ASSERT_FALSE(asrInfos().empty());
    EXPECT_EQ(asrInfos().back(), "Successfully downloaded ASR models");
}

TEST_F(AsrModelsDownloadTest, ForceTouchesOnlyTheRepositoryFolderItRefills) {
    onDisk(AsrModelVersion::v3);
    // Damages the encoder while keeping its name. The set still counts as present, so only a
    // forced download replaces it, and the marker text read below proves that it did.
    makeFakeBundle(folderOf(AsrModelVersion::v3), "Encoder.mlmodelc", BundleForm::withoutCoreMLData);
    // A sibling of the v3 folder. The download refills the repository folder next to it, so a file
    // the user keeps in the given folder must survive.
    const fs::path given = store() / "my-parakeet";
    fs::create_directories(given);
    std::ofstream(given / "mine.txt") << "the user's";
    onHub(AsrModelVersion::v3);

    EXPECT_EQ(AsrModels::download(given, true), given);
    EXPECT_EQ(readFile(given / "mine.txt"), "the user's");
    EXPECT_EQ(readFile(folderOf(AsrModelVersion::v3) / "Encoder.mlmodelc" / "coremldata.bin"),
              "compiled Encoder.mlmodelc");
    EXPECT_TRUE(AsrModels::modelsExist(given));
    EXPECT_EQ(opens->size(), 4u);
}

// A forced download of the fused set replaces only what the hub brings: a CTC head put beside the
// set by hand, which the hub repository does not hold, stays and still loads.
TEST_F(AsrModelsDownloadTest, ForceOnTheFusedSetKeepsALocalCtcHead) {
    const fs::path folder = folderOf(AsrModelVersion::tdtCtc110m);
    onDisk(AsrModelVersion::tdtCtc110m);
    // onHub never offers a CTC head, so this one can only be the local copy. The weights.bin
    // written next serves as its fingerprint.
    makeFakeBundle(folder, "CtcHead.mlmodelc");
    std::ofstream(folder / "CtcHead.mlmodelc" / "weights.bin") << "local head";
    onHub(AsrModelVersion::tdtCtc110m);

    EXPECT_EQ(AsrModels::download(folder, true, AsrModelVersion::tdtCtc110m), folder);
    EXPECT_EQ(readFile(folder / "CtcHead.mlmodelc" / "weights.bin"), "local head");
    EXPECT_EQ(readFile(folder / "Decoder.mlmodelc" / "coremldata.bin"), "compiled Decoder.mlmodelc");
    EXPECT_GT(resolveRequests(), 0u);
    // The load has to find the head in the folder again, which shows that the forced download left
    // it usable and not merely on disk.
    const AsrModels models = AsrModels::load(folder, nullptr, AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(models.ctcHead);
    EXPECT_EQ(models.ctcHead->bundlePath(), folder / "CtcHead.mlmodelc");
}

// A forced download that cannot reach the hub leaves the complete set as it was.
TEST_F(AsrModelsDownloadTest, ForceWithTheHubOutOfReachKeepsTheSet) {
    const fs::path folder = folderOf(AsrModelVersion::v3);
    onDisk(AsrModelVersion::v3);
    // Points the registry away from the fake hub to a loopback port it does not serve, so the
    // fetch fails. The kind of error is left open; what counts is the state of the store
    // afterwards.
    murmelix::ModelRegistry::setBaseURL("http://127.0.0.1:9");
    EXPECT_ANY_THROW(AsrModels::download(folder, true));
    EXPECT_TRUE(AsrModels::modelsExist(folder));
    for (const std::string& name : v3Bundles)
        EXPECT_TRUE(fs::exists(folder / name / "coremldata.bin")) << name;
    EXPECT_EQ(readFile(folder / v3Vocabulary), "[\"a\",\"b\"]");
    // Looks through the store for names with ".staging-", so a failed download must not leave a
    // half-filled working folder behind.
    for (const fs::path& entry : quorvel::test::folderEntries(store()))
        EXPECT_EQ(entry.filename().string().find(".staging-"), std::string::npos) << entry;
}

// Unlike an unforced call on a complete folder, which succeeds offline, a forced one needs the
// hub. It has to fail with networkDisabled before it touches the files, and the error's operation
// names the repository folder.
TEST_F(AsrModelsDownloadTest, ForceOfflineDeletesNothingAndFailsAtOnce) {
    onDisk(AsrModelVersion::v3);
    DownloadUtils::setEnforceOffline(true);
    try {
        AsrModels::download(folderOf(AsrModelVersion::v3), true);
        ADD_FAILURE() << "no error";
    } catch (const DownloadUtils::OfflineError& e) {
        EXPECT_EQ(e.kind(), DownloadUtils::OfflineErrorKind::networkDisabled);
        EXPECT_EQ(e.operation(), "AsrModels.download(parakeet-tdt-0.6b-v3)");
    }
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(AsrModelVersion::v3)));
    EXPECT_TRUE(fs::exists(folderOf(AsrModelVersion::v3) / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(opens->size(), 0u);
}

TEST_F(AsrModelsDownloadTest, TheFusedFamilyProvesThreeModelsAndFetchesNoCtcHead) {
    onHub(AsrModelVersion::tdtCtc110m);
    // Offers a separate head repository so that its absence from the requests means something: the
    // download could have fetched it but did not ask.
    fake.repository("Vorthane/parakeet-ctc-110m-coreml", {{"CtcHead.mlmodelc/coremldata.bin", "head"}});

    const fs::path folder = folderOf(AsrModelVersion::tdtCtc110m);
    EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::tdtCtc110m), folder);
    const auto seen = opens->entries();
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<std::string> fused = {"Preprocessor.mlmodelc", "Decoder.mlmodelc",
                                            "JointDecision.mlmodelc"};
    // Here the preprocessor runs on CPU and Neural Engine like the others, in contrast to v3,
    // where it is bound to the CPU.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bundle, folder / fused[i]);
        EXPECT_EQ(seen[i].computeUnits, ml::ComputeUnits::cpuAndNeuralEngine) << fused[i];
    }
    for (const auto& r : fake.requests())
        EXPECT_EQ(r.path.find("parakeet-ctc-110m-coreml"), std::string::npos) << r.path;
    EXPECT_FALSE(fs::exists(store() / "parakeet-ctc-110m-coreml"));
    EXPECT_TRUE(AsrModels::modelsExist(folder));
}

TEST_F(AsrModelsDownloadTest, ProgressIsOneRunToCompletionPerModel) {
    onHub(AsrModelVersion::v3);
    AsrModels::download(folderOf(AsrModelVersion::v3), false, AsrModelVersion::v3,
                        ParakeetEncoderPrecision::int8, recorder());

    // Cut the reports into runs, each ending with 1.0.
    std::vector<std::vector<DownloadProgress>> runs(1);
    // A new run is begun after each report of 1.0, so a stream that ends properly leaves one empty
    // run at the back. Four models give five runs, of which the last is empty and is dropped
    // below. Reports after the final 1.0 would leave it filled and stop the test.
    for (const DownloadProgress& p : reports) {
        runs.back().push_back(p);
        if (p.fractionCompleted == 1.0) runs.emplace_back();
    }
    ASSERT_TRUE(runs.back().empty());
    runs.pop_back();
    ASSERT_EQ(runs.size(), 4u);
    // The first model's run downloads the repository, then opens its model.
    ASSERT_GE(runs[0].size(), 3u);
    EXPECT_EQ(runs[0].front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Skips the listing report in front and the last two, which are the compile step at 0.5 and
    // the closing 1.0. With 6 reports, i runs from 1 to 3. Downloading therefore takes the first
    // half of the scale and opening the model the second half.
    for (std::size_t i = 1; i + 2 < runs[0].size(); ++i) {
        EXPECT_EQ(runs[0][i].phase.kind, DownloadPhase::Kind::downloading);
        EXPECT_LE(runs[0][i].fractionCompleted, 0.5);
    }
    EXPECT_EQ(runs[0][runs[0].size() - 2], (DownloadProgress{0.5, DownloadPhase::compiling(v3Bundles[0])}));
    // Each later model finds its file there and only opens it.
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                          {0.5, DownloadPhase::compiling(v3Bundles[i])},
                                                          {1.0, DownloadPhase::compiling("")}}));
}

TEST_F(AsrModelsDownloadTest, AMissingVocabularyIsFetchedSoThatTheNextLoadSucceeds) {
    onDisk(AsrModelVersion::v3, ParakeetEncoderPrecision::int8, false);
    onHub(AsrModelVersion::v3);

    const fs::path folder = folderOf(AsrModelVersion::v3);
    EXPECT_EQ(AsrModels::download(folder), folder);
    EXPECT_EQ(readFile(folder / v3Vocabulary), "[\"x\",\"y\",\"z\"]");
    // The bundles were there: only the vocabulary came over the network.
    const std::string repository = hubName(AsrModelVersion::v3);
    EXPECT_EQ(fake.requestCount("/" + repository + "/resolve/main/" + v3Vocabulary), 1u);
    EXPECT_EQ(resolveRequests(), 1u);
    // Files already on disk are still proven by opening: all four models are opened although only
    // the vocabulary was missing.
    EXPECT_EQ(opens->size(), 4u);
    EXPECT_EQ(asrInfos().back(), "Successfully downloaded ASR models");

    // Three tokens are what the hub's vocabulary holds, so the load really read the fetched file.
    const AsrModels models = AsrModels::load(folder);
    EXPECT_EQ(models.vocabulary->size(), 3u);
}

// Both causes must end in the same modelNotFound error that names the vocabulary's full path. Even
// offline it is not an OfflineError, since the models themselves are all there.
TEST_F(AsrModelsDownloadTest, AVocabularyThatCannotBeFetchedFailsTheDownload) {
    struct Row {
        const char* what;
        bool offline;
    };
    for (const Row& row : {Row{"the hub has none", false}, Row{"offline", true}}) {
        SCOPED_TRACE(row.what);
        forget();
        onDisk(AsrModelVersion::v3, ParakeetEncoderPrecision::int8, false);
        onHub(AsrModelVersion::v3, false);
        // Set in each round, because forget() does not reset the offline switch.
        DownloadUtils::setEnforceOffline(row.offline);

        const fs::path folder = folderOf(AsrModelVersion::v3);
        try {
            AsrModels::download(folder);
            ADD_FAILURE() << "no error";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::modelNotFound);
            EXPECT_EQ(e.name(), v3Vocabulary);
            EXPECT_EQ(e.description(),
                      "ASR model 'parakeet_vocab.json' not found at: " + (folder / v3Vocabulary).string());
        }
        for (const std::string& line : asrInfos()) EXPECT_NE(line, "Successfully downloaded ASR models");
        // The models stay.
        for (const std::string& name : v3Bundles)
            EXPECT_TRUE(fs::exists(folder / name / "coremldata.bin")) << name;
        // Holds for both rows: a hub without the vocabulary is never asked for that file, and
        // offline no file is asked for at all.
        EXPECT_EQ(resolveRequests(), 0u);
    }
}

TEST_F(AsrModelsDownloadTest, AV3FolderLackingOnlyItsJointOfflineFailsAtTheFirstStageAndKeepsEverything) {
    const fs::path folder = folderOf(AsrModelVersion::v3);
    // The four ways in must fail alike. The lambdas refer to `folder`, so the same path is used in
    // each round while its contents are laid out afresh.
    const std::vector<std::pair<const char*, std::function<void()>>> entryPoints = {
        {"load", [&] { AsrModels::load(folder); }},
        {"download", [&] { AsrModels::download(folder); }},
        {"downloadAndLoad", [&] { AsrModels::downloadAndLoad(folder); }},
        {"loadWithAutoRecovery", [&] { AsrModels::loadWithAutoRecovery(folder); }},
    };
    DownloadUtils::setEnforceOffline(true);
    for (const auto& [name, call] : entryPoints) {
        SCOPED_TRACE(name);
        forget();
        onDisk(AsrModelVersion::v3);
        fs::remove_all(folder / "JointDecisionv3.mlmodelc");
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DownloadUtils::OfflineError& e) {
            EXPECT_EQ(e.kind(), DownloadUtils::OfflineErrorKind::modelMissing);
            // The error lists just the missing bundle. The names of the whole set are therefore
            // checked before the first model is opened; otherwise the preprocessor would show up
            // in the open log.
            EXPECT_EQ(e.missing(), std::vector<std::string>{"JointDecisionv3.mlmodelc"});
        }
        // Not even the preprocessor was opened, and nothing was deleted.
        EXPECT_EQ(opens->size(), 0u);
        for (const char* bundle : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc"})
            EXPECT_TRUE(fs::exists(folder / bundle / "coremldata.bin")) << bundle;
        EXPECT_TRUE(fs::exists(folder / v3Vocabulary));
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AsrModelsDownloadTest, DownloadAndLoadReportsARunPerModelOfBothAndLoadsTheSet) {
    onHub(AsrModelVersion::v3);
    const AsrModels models =
        AsrModels::downloadAndLoad(store() / "parakeet-tdt-0.6b-v3", nullptr, AsrModelVersion::v3,
                                   ParakeetEncoderPrecision::int8, ml::ComputeUnits::cpuAndGPU, recorder());
    // Four runs from the download and four from the load, each closing with one report of 1.0.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const DownloadProgress& p) { return p.fractionCompleted == 1.0; }),
              8);
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_EQ(models.vocabulary->size(), 3u);
    ASSERT_TRUE(models.encoder);
    // The caller's compute units reach the encoder, but the v3 preprocessor stays on the CPU
    // whatever is asked for.
    EXPECT_EQ(models.encoder->configuration()->computeUnits(), ml::ComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.preprocessor->configuration()->computeUnits(), ml::ComputeUnits::cpuOnly);

    // A second time the folder is complete: only the load reports, and nothing is fetched.
    fake.clearRequests();
    // Without this the count below would go on from the first call and reach 12 instead of 4.
    reports.clear();
    AsrModels::downloadAndLoad(store() / "parakeet-tdt-0.6b-v3", nullptr, AsrModelVersion::v3,
                               ParakeetEncoderPrecision::int8, std::nullopt, recorder());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const DownloadProgress& p) { return p.fractionCompleted == 1.0; }),
              4);
}

TEST_F(AsrModelsDownloadTest, LoadWithAutoRecoveryTakesTheDefaultV3FolderWhenGivenNone) {
    // No repository is offered on the hub, so the load has to manage with the files in the default
    // folder. TearDown removes them.
    lay(defaultFolderOf(AsrModelVersion::v3), AsrModelVersion::v3);
    const AsrModels models = AsrModels::loadWithAutoRecovery();
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_EQ(models.preprocessor->bundlePath(),
              defaultFolderOf(AsrModelVersion::v3) / "Preprocessor.mlmodelc");
    EXPECT_EQ(models.encoder->bundlePath(), defaultFolderOf(AsrModelVersion::v3) / "Encoder.mlmodelc");
    EXPECT_TRUE(fake.requests().empty());
}

// --- Validity ---

TEST_F(AsrModelsDownloadTest, AValidSetOpensEveryModelOnTheCpuInOneConfiguration) {
    struct Row {
        AsrModelVersion version;
        ParakeetEncoderPrecision precision;
    };
    const Row rows[] = {{AsrModelVersion::v3, ParakeetEncoderPrecision::int8},
                        {AsrModelVersion::v3, ParakeetEncoderPrecision::int4},
                        {AsrModelVersion::v2, ParakeetEncoderPrecision::int8},
                        {AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8},
                        {AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8}};
    // With the network switched off, a set can be valid only on the strength of its local files.
    DownloadUtils::setEnforceOffline(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(murmelix::caseName(row.version)) + " " +
                     std::string(murmelix::rawValue(row.precision)));
        forget();
        // The v3 int8 and int4 rows share this folder, and forget() does not empty it. In the int4
        // round both encoders are therefore present, and the expected list shows that the one for
        // the requested precision is opened.
        const fs::path folder = defaultFolderOf(row.version);
        lay(folder, row.version, row.precision);
        EXPECT_TRUE(AsrModels::isModelValid(row.version, row.precision));
        std::vector<fs::path> expected;
        for (const std::string& name : bundlesInOrder(row.version, row.precision))
            expected.push_back(folder / name);
        EXPECT_EQ(openedBundles(), expected);
        // Validation uses the CPU even for models that a download opens for the Neural Engine, and
        // each open must carry the same configuration as the first.
        for (const auto& e : opens->entries()) {
            EXPECT_EQ(e.computeUnits, ml::ComputeUnits::cpuOnly);
            EXPECT_EQ(e.configuration, opens->entries().front().configuration);
        }
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(AsrModelsDownloadTest, AModelThatDoesNotOpenIsNamedAndNothingIsRepaired) {
    const fs::path folder = defaultFolderOf(AsrModelVersion::v3);
    const std::pair<std::string, std::string> labels[] = {{"Preprocessor.mlmodelc", "Preprocessor"},
                                                          {"Encoder.mlmodelc", "Encoder"},
                                                          {"Decoder.mlmodelc", "Decoder"},
                                                          {"JointDecisionv3.mlmodelc", "Joint"}};
    // The hub holds a full replacement set, so the empty request list at the end shows that
    // validation chooses not to repair.
    onHub(AsrModelVersion::v3);
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        const auto& [bundle, label] = labels[i];
        SCOPED_TRACE(bundle);
        forget();
        lay(folder, AsrModelVersion::v3);
        // Arms a single failure for this bundle with a known reason, which must reach the log line
        // word for word. The models before it open normally, so a failure at i = 2, the decoder,
        // leaves two recorded opens: preprocessor and encoder.
        ml::ModelRuntime::shared().failNextOpens(bundle, 1, "weights unreadable");
        EXPECT_FALSE(AsrModels::isModelValid());
        EXPECT_EQ(asrErrors(),
                  std::vector<std::string>{"Model validation failed: " + label + " - weights unreadable"});
        // The first failure ends the check.
        EXPECT_EQ(opens->size(), i);
        // A count of 0 takes back a failure that was not used up, so it cannot leak into a later
        // round.
        ml::ModelRuntime::shared().failNextOpens(bundle, 0);
    }

    // A damaged decoder bundle stays damaged.
    forget();
    lay(folder, AsrModelVersion::v3);
    makeFakeBundle(folder, "Decoder.mlmodelc", BundleForm::withoutCoreMLData);
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    ASSERT_EQ(asrErrors().size(), 1u);
    EXPECT_TRUE(asrErrors()[0].starts_with("Model validation failed: Decoder - ")) << asrErrors()[0];
    // The reason comes from the runtime and is not fixed here. The test asks only that some text
    // follows the label.
    EXPECT_GT(asrErrors()[0].size(), std::string("Model validation failed: Decoder - ").size());
    EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AsrModelsDownloadTest, MissingFilesAreNotValidAndNothingIsOpenedOrFetched) {
    onHub(AsrModelVersion::v3);
    EXPECT_FALSE(AsrModels::isModelValid());
    // The second attempt has all the bundles and lacks only the vocabulary, which must be enough
    // to fail. The first ran with no folder laid out at all.
    lay(defaultFolderOf(AsrModelVersion::v3), AsrModelVersion::v3, ParakeetEncoderPrecision::int8, false);
    EXPECT_FALSE(AsrModels::isModelValid());
    // One line per call, logged as info: missing files are an ordinary state here, while a model
    // that fails to open is logged as an error.
    EXPECT_EQ(asrInfos(), (std::vector<std::string>{"Model validation failed: model files not found",
                                                    "Model validation failed: model files not found"}));
    EXPECT_EQ(opens->size(), 0u);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(fs::exists(defaultFolderOf(AsrModelVersion::v3) / v3Vocabulary));
}

} // namespace parakeet_download
} // namespace
