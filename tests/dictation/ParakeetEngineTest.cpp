// The Parakeet engine on the tone model set: one load shared by its callers, transcription, the
// checked mirror archive with the hub behind it, unload and deletion.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "dictation/ModelDownloader.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/EouModels.hpp"
#include "support/TarWriter.hpp"
#include "tests/dictation/ModelDownloadFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using murmelix::DownloadUtils::enforceOffline;

// Runs the engine on a small tone model set, with a fake server for mirror and hub, and virtual
// time for whatever waits. A test puts the set in the model folder and loads it, or serves it and
// calls download, then judges by the result, the ready state, the log and what is left on disk. A
// download tries the mirror's archive first, checking size, digest, unpacking and structure in
// turn, and a rejection there leads to the hub. Held collaborators stop a load or transfer at a
// semaphore, so that other callers, an unload or a deletion arrive while it is in flight.
constexpr const char* archivePath = "/models/parakeet/parakeet-v3.tar.gz";
constexpr const char* hubRepository = "Vorthane/parakeet-tdt-0.6b-v3-coreml";

// Read as binary, so that the archive's size and digest are those of the exact bytes. A file that
// cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ParakeetEngineTest : public ModelDownloadTest {
  protected:
    void SetUp() override {
        ModelDownloadTest::SetUp();
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/quorvel-parakeet-XXXXXX";
        scratch = ::mkdtemp(pattern);
        toneFolder = platform::sim::installToneModels(scratch / "tones");
        toneModels.emplace(); // after the reset, which forgets every registration
        // The speech package's switch is process-wide: every test starts with it off, as at launch.
        murmelix::DownloadUtils::setEnforceOffline(false);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        // The whole store goes, not just the model folder, so a staging folder left by one test
        // cannot show up among the leftovers of the next.
        fs::remove_all(ParakeetEngine::modelDir().parent_path(), ignored);
        murmelix::DownloadUtils::setEnforceOffline(false);
        ModelDownloadTest::TearDown();
    }

    // The tone set where the engine looks for it.
    void installInModelDir() {
        // The installer returns the folder it made; comparing it with modelDir proves that the
        // engine will look in the same place.
        ASSERT_EQ(platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path()),
                  ParakeetEngine::modelDir());
    }
    // The tone set as the mirror's archive, with the build's size and digest made to match it.
    std::string toneArchive(std::vector<TarMember> extra = {}, const std::string& leaveOut = "") {
        std::vector<TarMember> members;
        // A member is dropped when its name equals leaveOut exactly, and the extra ones go to the
        // end. With the defaults the archive is the complete, good set.
        for (TarMember& m : folderMembers(toneFolder))
            if (m.name != leaveOut) members.push_back(std::move(m));
        for (TarMember& m : extra) members.push_back(std::move(m));
        const fs::path file = scratch / "archive.tar.gz";
        writeTarGz(file, members);
        return readAll(file);
    }
    // Size and digest are taken from whatever bytes are passed, so even a damaged archive gets
    // through both checks. A test that wants a mismatch has to change one side after this call.
    void serveArchive(const std::string& bytes) {
        hub.file(archivePath, bytes);
        ModelSources::shared().parakeetArchiveSize = bytes.size();
        ModelSources::shared().parakeetArchiveSHA256 = FakeHub::sha256Hex(HubFile{"a", bytes});
    }
    // The tone set as the hub's repository, for the fallback.
    void serveHubRepository() {
        std::vector<HubFile> files;
        // Directory members are skipped, since a hub repository lists files by their path.
        for (const TarMember& m : folderMembers(toneFolder))
            if (m.kind == TarMember::Kind::file) files.push_back({m.name, m.data});
        hub.repository(hubRepository, files);
    }
    static std::vector<std::string> engineLines() {
        std::vector<std::string> out;
        // The prefix also matches the lines that start with "parakeet mirror", so mirror and
        // engine messages come back together in the order they were logged.
        for (const std::string& line : logged())
            if (line.starts_with("parakeet")) out.push_back(line);
        return out;
    }
    // What the store holds besides the model folder: a staging folder left behind shows here.
    static std::vector<std::string> storeLeftovers() {
        std::vector<std::string> out;
        const fs::path store = ParakeetEngine::modelDir().parent_path();
        if (!fs::exists(store)) return out;
        for (const auto& e : fs::directory_iterator(store))
            if (e.path() != ParakeetEngine::modelDir()) out.push_back(e.path().filename());
        return out;
    }
    static std::vector<std::string> archivesLeft() {
        std::vector<std::string> out;
        // The transport keeps downloaded archives in this folder, outside the store, so they need
        // a check apart from storeLeftovers. A folder that does not exist counts as empty.
        const fs::path folder = platform::net::CurlTransport::defaultTemporaryFolder();
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with("parakeet-v3-")) out.push_back(e.path().filename());
        return out;
    }

    // Optional so that SetUp picks the moment of registration; a plain member would be constructed
    // before SetUp runs.
    std::optional<platform::sim::ToneModelRegistration> toneModels;
    fs::path scratch;
    fs::path toneFolder;
};

// A load that waits on virtual time until the test lets it go, counting the loads that started.
// Each caller of the engine is a job of a queue of its own, as the controller's are: a caller that
// waits lets the jobs due meanwhile run, the load among them.
struct HeldLoad {
    platform::dispatch::Semaphore release;
    // Counted before the wait, so a test can see that a load has begun while it is still held.
    std::atomic<int> started{0};
    std::shared_ptr<platform::dispatch::Queue> releaser =
        platform::dispatch::Queue::makeSerial("ru.quorvel.test.release-load");

    // The replaced step captures this object, so a HeldLoad has to outlive the engine that uses
    // it; the tests declare it first. The standard loader is kept in the capture and does the real
    // work after the release.
    ParakeetEngine::Collaborators collaborators() {
        auto c = ParakeetEngine::Collaborators::standard();
        c.loadModels = [this, load = c.loadModels](const fs::path& dir,
                                                   const murmelix::DownloadUtils::ProgressHandler& p) {
            ++started;
            release.wait();
            return load(dir, p);
        };
        return c;
    }
    // Lets the held load go `seconds` of virtual time from now.
    void releaseAfter(double seconds) {
        // The captured copy must share its count with the member, because the load waits on the
        // member. One signal lets one waiting load go.
        releaser->asyncAfter(seconds, [gate = release]() mutable { gate.signal(); });
    }
    static std::shared_ptr<platform::dispatch::Queue> caller(const std::string& name) {
        return platform::dispatch::Queue::makeSerial("ru.quorvel.test." + name);
    }
};

TEST_F(ParakeetEngineTest, LoadsOnceAndTranscribesTheToneSpeech) {
    installInModelDir();
    EXPECT_TRUE(ParakeetEngine::modelInstalled());
    ParakeetEngine& engine = ParakeetEngine::shared();
    ASSERT_TRUE(engine.loadIfNeeded());
    EXPECT_TRUE(engine.ready());
    EXPECT_EQ(engine.decoderLayers(), 2);
    EXPECT_TRUE(engine.loadedModels().has_value());
    EXPECT_TRUE(enforceOffline());
    // A second call on a loaded engine succeeds at once; the single log line checked below shows
    // that it did not load again.
    EXPECT_TRUE(engine.loadIfNeeded());

    const auto spoken = platform::sim::ToneSpeaker().speak("hello world");
    // An unknown code and an empty one must not stop the transcription: both give the same text as
    // "en".
    for (const std::string code : {"en", "xx", ""}) {
        SCOPED_TRACE("language \"" + code + "\"");
        EXPECT_EQ(engine.transcribe(spoken.samples, code), "hello world");
    }
    const auto lines = engineLines();
    ASSERT_EQ(lines.size(), 1u);
    // The time in milliseconds varies from run to run, so it is matched by a pattern while the
    // layer count is fixed.
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("parakeet: модель загружена за [0-9]+мс \\(layers=2\\)")))
        << lines[0];
}

TEST_F(ParakeetEngineTest, TranscriptionWithoutAModelOrWithTheFailureSwitchGivesNothing) {
    const auto spoken = platform::sim::ToneSpeaker().speak("hello");
    // Transcribing does not start a load by itself: without a loaded model it returns nothing and
    // logs nothing.
    EXPECT_EQ(ParakeetEngine::shared().transcribe(spoken.samples, "en"), std::nullopt);
    EXPECT_TRUE(engineLines().empty());

    installInModelDir();
    ASSERT_TRUE(ParakeetEngine::shared().loadIfNeeded());
    ::setenv("QUORVEL_PARAKEET_FAIL", "1", 1);
    // The switch is set after the load, so it is the transcription that reads it. It is cleared
    // before the checks, so that later calls run normally.
    const auto failed = ParakeetEngine::shared().transcribe(spoken.samples, "en");
    ::unsetenv("QUORVEL_PARAKEET_FAIL");
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(engineLines().back(),
              "parakeet: ОТКАЗ ПО КРЮЧКУ QUORVEL_PARAKEET_FAIL — проверяем запасной путь");
}

TEST_F(ParakeetEngineTest, LoadFailuresAreLoggedAndLeaveTheSwitchOn) {
    EXPECT_FALSE(ParakeetEngine::shared().loadIfNeeded());
    EXPECT_EQ(engineLines(), std::vector<std::string>{"parakeet: модель не установлена"});

    installInModelDir();
    // Opening the stream empties the file and replaces its contents. The folder still looks
    // installed, so the failure comes from reading the model, with another message than for a
    // missing one.
    std::ofstream(ParakeetEngine::modelDir() / "Encoder.mlmodelc" / "coremldata.bin") << "not a tone model";
    EXPECT_FALSE(ParakeetEngine::shared().loadIfNeeded());
    EXPECT_FALSE(ParakeetEngine::shared().ready());
    ASSERT_EQ(engineLines().size(), 2u);
    EXPECT_TRUE(engineLines()[1].starts_with("parakeet: загрузка не удалась: ")) << engineLines()[1];
    // SetUp turned the switch off, so finding it on means that the load closed the network
    // although it failed.
    EXPECT_TRUE(enforceOffline());
    EXPECT_TRUE(hub.requests().empty()) << "a failed load never downloads";
}

// A vocabulary the model cannot be read with, whether cut short or lacking a token the joint emits,
// is a broken model: the load fails saying why, and dictation has no engine instead of empty text.
TEST_F(ParakeetEngineTest, AVocabularyCutShortOrMissingAnEmittedTokenIsABrokenModel) {
    struct Row {
        const char* what;
        std::function<std::string(std::string)> damage;
        std::string reason;
    };
    const fs::path file = ParakeetEngine::modelDir() / platform::sim::toneVocabularyFile;
    // The first reason stops before the column number, which depends on where the text was cut;
    // this is why the lines are compared by their beginning. The second row stays valid JSON and
    // lacks just the entry for id 7883, so parsing succeeds and the check of the ids has to find
    // it.
    const Row rows[] = {
        {"cut short", [](std::string text) { return text.substr(0, text.size() / 2); },
         "Vocabulary parsing failed: The data of the file \u201c" + file.string() +
             "\u201d couldn\u2019t be read because it isn\u2019t valid JSON: parse error at line 1, column "},
        {"without the full stop",
         [](std::string text) {
             nlohmann::json vocabulary = nlohmann::json::parse(text);
             vocabulary.erase("7883");
             return vocabulary.dump();
         },
         "Vocabulary file at " + file.string() +
             " has no entry for token id 7883 (the joint emits ids 0 to 8191)"},
    };
    const auto spoken = platform::sim::ToneSpeaker().speak("hello.");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log is emptied for each row, because the row expects exactly one line of its own.
        clearLog();
        // Installing again puts back the vocabulary that the previous row damaged.
        installInModelDir();
        // The text has to be read before the stream below opens the file, since opening it with
        // trunc empties it.
        const std::string text = readAll(file);
        std::ofstream(file, std::ios::trunc) << row.damage(text);
        // A new engine per row carries over no models or failure from the row before.
        ParakeetEngine engine;
        // The installed check still passes with the damaged vocabulary, so it falls to the load to
        // notice the damage.
        EXPECT_TRUE(ParakeetEngine::modelInstalled());
        EXPECT_FALSE(engine.loadIfNeeded());
        EXPECT_FALSE(engine.ready());
        EXPECT_EQ(engine.transcribe(spoken.samples, "en"), std::nullopt);
        ASSERT_EQ(engineLines().size(), 1u);
        EXPECT_TRUE(engineLines()[0].starts_with(
            "parakeet: загрузка не удалась: Failed to load ASR models: " + row.reason))
            << engineLines()[0];
    }
    EXPECT_TRUE(hub.requests().empty()) << "a failed load never downloads";
}

TEST_F(ParakeetEngineTest, ConcurrentCallersShareOneLoad) {
    installInModelDir();
    HeldLoad held;
    ParakeetEngine engine(held.collaborators());
    std::optional<bool> first, second;
    // The first caller starts the load; the second comes while it is in flight and waits with it.
    auto firstCaller = HeldLoad::caller("first-load"), secondCaller = HeldLoad::caller("second-load");
    // The callers need separate queues: on one serial queue the second call would start only after
    // the first had returned, and nothing would be shared.
    firstCaller->async([&] { first = engine.loadIfNeeded(); });
    secondCaller->async([&] { second = engine.loadIfNeeded(); });
    held.releaseAfter(1);
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    // Both callers got true from one start. The single log line below confirms that the waiting
    // caller did not report a load as its own.
    EXPECT_EQ(held.started.load(), 1);
    const auto lines = engineLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("parakeet: модель загружена за "));
}

TEST_F(ParakeetEngineTest, UnloadIsRefusedDuringALoadAndDoneAfterIt) {
    // With nothing loaded, unload counts as done and returns true, but writes no line.
    EXPECT_TRUE(ParakeetEngine::shared().unload());
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_TRUE(engineLines().empty()) << "nothing was loaded";

    installInModelDir();
    HeldLoad held;
    ParakeetEngine engine(held.collaborators());
    std::optional<bool> loaded, unloadDuringTheLoad;
    auto caller = HeldLoad::caller("load");
    caller->async([&] { loaded = engine.loadIfNeeded(); });
    // Half a second falls between the start of the load at 0 and its release at 1, so this unload
    // meets a load in flight.
    platform::dispatch::Queue::main().asyncAfter(0.5, [&] {
        EXPECT_EQ(held.started.load(), 1);
        unloadDuringTheLoad = engine.unload();
    });
    held.releaseAfter(1);
    platform::dispatch::Scheduler::advance(1);
    EXPECT_EQ(unloadDuringTheLoad, false);
    // Advancing by 1 reaches the moment of release, but the load may not have finished there, so
    // the engine is asked to wait before its state is read.
    engine.waitForPendingLoad();
    EXPECT_TRUE(engine.ready());
    EXPECT_TRUE(engine.unload());
    EXPECT_FALSE(engine.ready());
    EXPECT_FALSE(engine.loadedModels().has_value());
    EXPECT_EQ(engine.decoderLayers(), 0);
    EXPECT_EQ(loaded, true);
    // The unload line is looked for after the queues have drained, so work that unload left queued
    // has run by then.
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(engineLines().back(), "parakeet: модель выгружена после диктовки (настройка)");
}

TEST_F(ParakeetEngineTest, DeleteWaitsForALoadInFlightAndLeavesNothing) {
    installInModelDir();
    HeldLoad held;
    ParakeetEngine engine(held.collaborators());
    std::optional<bool> loaded, deleted;
    auto caller = HeldLoad::caller("load");
    caller->async([&] { loaded = engine.loadIfNeeded(); });
    // Its job runs after the caller has started the load, and waits on a global queue for it.
    engine.deleteModel([&](bool ok) { deleted = ok; });
    // The release is scheduled after both requests, so the deletion is already waiting when the
    // load is let go.
    held.releaseAfter(0.02);
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(held.started.load(), 1) << "the deletion came before the load";
    // The caller must get an answer, but which one is left open; what counts is that the deletion
    // afterwards leaves neither models nor files.
    EXPECT_TRUE(loaded.has_value());
    EXPECT_EQ(deleted, true);
    EXPECT_FALSE(engine.ready());
    EXPECT_FALSE(engine.loadedModels().has_value());
    EXPECT_FALSE(fs::exists(ParakeetEngine::modelDir()));
    EXPECT_EQ(engineLines().back(), "parakeet: модель удалена (" + ParakeetEngine::modelDir().string() + ")");
}

TEST_F(ParakeetEngineTest, DeletingAnAbsentModelIsNoError) {
    std::optional<bool> deleted;
    ParakeetEngine::shared().deleteModel([&](bool ok) { deleted = ok; });
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_TRUE(deleted.has_value());
    // A missing folder already is the state a deletion should reach, so the callback gets true and
    // a line of its own in the log.
    EXPECT_EQ(deleted, true);
    EXPECT_EQ(engineLines(), std::vector<std::string>{"parakeet: удалять нечего"});
}

TEST_F(ParakeetEngineTest, MirrorArchiveIsInstalledAndLoaded) {
    serveArchive(toneArchive());
    std::vector<double> progress;
    EXPECT_TRUE(ParakeetEngine::shared().download([&](double f) { progress.push_back(f); }));
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_TRUE(ParakeetEngine::shared().ready());
    EXPECT_TRUE(ParakeetEngine::shared().loadedModels().has_value());
    EXPECT_TRUE(ParakeetEngine::modelInstalled());
    EXPECT_TRUE(enforceOffline());
    // The first line comes after both checks and before unpacking, the second once the unpacked
    // model has loaded. The host is the local fake server.
    EXPECT_EQ(engineLines(),
              (std::vector<std::string>{"parakeet mirror: архив проверен (размер + SHA-256) — распаковываю",
                                        "parakeet: модель c зеркала 127.0.0.1 (layers=2)"}));
    ASSERT_FALSE(progress.empty());
    // Progress has to end at exactly the full value, however many reports came before it.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(archivesLeft().empty());
    EXPECT_TRUE(storeLeftovers().empty());
    // No request for the repository's file list means that the hub was not consulted after the
    // mirror succeeded.
    EXPECT_EQ(hub.requestCount("/api/models/" + std::string(hubRepository) + "/tree/main"), 0u);
    const auto spoken = platform::sim::ToneSpeaker().speak("hello world");
    EXPECT_EQ(ParakeetEngine::shared().transcribe(spoken.samples, "en"), "hello world");
}

// Declared ahead because the two types need each other: a case's serve function takes the fixture,
// and the fixture is parameterised by the case.
class ParakeetMirrorTest;

struct MirrorCase {
    std::string name;
    // Makes the archive the mirror serves from the good one, and sets what the build expects.
    std::function<void(ParakeetMirrorTest&, const std::string& good)> serve;
    std::vector<std::string> lines; // the mirror's lines before the fallback; {size}: the good archive's
};

// The using lines make protected helpers public, since the lambdas in the case table are not
// members of the fixture. The server function does the same for the inherited hub.
class ParakeetMirrorTest : public ParakeetEngineTest, public ::testing::WithParamInterface<MirrorCase> {
  public:
    using ParakeetEngineTest::serveArchive;
    using ParakeetEngineTest::toneArchive;
    FakeHub& server() { return hub; }
};

TEST_P(ParakeetMirrorTest, ARejectedArchiveFallsBackToTheHub) {
    const MirrorCase& c = GetParam();
    const std::string good = toneArchive();
    // The case spoils only what the mirror serves or what the build expects. The hub gets the
    // intact set next, so the download as a whole still has to succeed.
    c.serve(*this, good);
    serveHubRepository();
    EXPECT_TRUE(ParakeetEngine::shared().download({}));
    EXPECT_TRUE(ParakeetEngine::shared().ready());
    EXPECT_TRUE(ParakeetEngine::shared().loadedModels().has_value());
    EXPECT_TRUE(enforceOffline());

    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        // The sizes are known only at run time, so the table holds marks: with a good archive of
        // 1000 bytes, "({size} ≠ {size+1})" becomes "(1000 ≠ 1001)".
        for (const auto& [mark, value] : {std::pair{std::string("{size+1}"), good.size() + 1},
                                          std::pair{std::string("{size}"), good.size()}})
            for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark))
                line.replace(at, mark.size(), std::to_string(value));
        expected.push_back(line);
    }
    expected.push_back("parakeet: модель скачана и загружена (HF-фолбэк, layers=2)");
    auto lines = engineLines();
    // The unpacker's own reason, when it refused, is a line of its own before the verdict.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("parakeet mirror: распаковка: "); });
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(archivesLeft().empty());
    EXPECT_TRUE(storeLeftovers().empty());
    // The member "../evil" would land beside the folder it was unpacked into, and without its dots
    // inside it, so both the model folder and the store are searched.
    EXPECT_FALSE(fs::exists(ParakeetEngine::modelDir() / "evil"));
    EXPECT_FALSE(fs::exists(ParakeetEngine::modelDir().parent_path() / "evil"));
}

// The cases follow the order of the checks, and each is built to pass those before its own. In the
// log, tar=2 stands where the unpacker refused, and tar=0 where it succeeded but the model's
// structure was incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParakeetMirrorTest,
    ::testing::Values(
        MirrorCase{"WrongSize",
                   [](ParakeetMirrorTest& self, const std::string& good) {
                       // Serving sets a matching digest, and then the expected size is raised by
                       // one, so the size check alone can reject this archive.
                       self.serveArchive(good);
                       ModelSources::shared().parakeetArchiveSize = good.size() + 1;
                   },
                   {"parakeet mirror: размер не сошёлся ({size} ≠ {size+1}) — уходим на HF"}},
        MirrorCase{"OneChangedByte",
                   [](ParakeetMirrorTest& self, const std::string& good) {
                       self.serveArchive(good);
                       std::string changed = good;
                       // Flipping one bit keeps the length, so the size check passes and the
                       // digest, still that of the good archive, has to catch it.
                       changed[changed.size() / 2] ^= 0x01;
                       self.server().file(archivePath, changed);
                   },
                   {"parakeet mirror: SHA-256 не сошёлся — архив отклонён, уходим на HF"}},
        MirrorCase{"Truncated",
                   [](ParakeetMirrorTest& self, const std::string& good) {
                       // Size and digest are computed from the half that is served, so both match
                       // and the broken archive reaches the unpacker.
                       self.serveArchive(good.substr(0, good.size() / 2));
                   },
                   {"parakeet mirror: архив проверен (размер + SHA-256) — распаковываю",
                    "parakeet mirror: распаковка/структура не сошлись (tar=2) — уходим на HF"}},
        MirrorCase{"ModelFileMissing",
                   [](ParakeetMirrorTest& self, const std::string&) {
                       // This archive unpacks without error; the missing vocabulary shows only
                       // when the structure is checked.
                       self.serveArchive(
                           self.toneArchive({}, std::string(platform::sim::toneVocabularyFile)));
                   },
                   {"parakeet mirror: архив проверен (размер + SHA-256) — распаковываю",
                    "parakeet mirror: распаковка/структура не сошлись (tar=0) — уходим на HF"}},
        MirrorCase{"MemberLeavesTheFolder",
                   [](ParakeetMirrorTest& self, const std::string&) {
                       // The good set with one extra member whose path climbs out of the target
                       // folder. The unpacker must refuse the archive, and nothing may be written
                       // for that member.
                       self.serveArchive(self.toneArchive({{TarMember::Kind::file, "../evil", "outside"}}));
                   },
                   {"parakeet mirror: архив проверен (размер + SHA-256) — распаковываю",
                    "parakeet mirror: распаковка/структура не сошлись (tar=2) — уходим на HF"}}),
    NamedCase());

// The offline switch is the process's: a load elsewhere while the user's hub download runs leaves
// the network open for it, and the switch closes once the download is over.
TEST_F(ParakeetEngineTest, AUserDownloadInFlightIsNotCutOffByAnotherEnginesLoad) {
    // No archive is served, so the mirror request fails and the download goes on to the hub, where
    // the replaced step below runs.
    serveHubRepository();
    eou::EouModels eouModels(murmelix::StreamingChunkSize::ms160);
    fs::create_directories(StreamingEouEngine::modelDir());
    fs::copy(eouModels.folder(), StreamingEouEngine::modelDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto collaborators = ParakeetEngine::Collaborators::standard();
    bool otherLoaded = false;
    // The other engine loads from inside the transfer, the moment at which closing the network
    // would cut the download off. The standard transfer then follows, and its success proves that
    // the network was really open.
    collaborators.downloadFromHub = [&, download = collaborators.downloadFromHub](
                                        const murmelix::DownloadUtils::ProgressHandler& progress) {
        otherLoaded = StreamingEouEngine::shared().loadIfNeeded();
        EXPECT_FALSE(enforceOffline()) << "the other engine's load closed the network";
        return download(progress);
    };
    ParakeetEngine engine(std::move(collaborators));
    EXPECT_TRUE(engine.download({}));
    EXPECT_TRUE(otherLoaded);
    EXPECT_TRUE(engine.ready());
    EXPECT_EQ(engineLines().back(), "parakeet: модель скачана и загружена (HF-фолбэк, layers=2)");
    EXPECT_TRUE(enforceOffline());
    EXPECT_EQ(OfflinePolicy::shared().userDownloadsInFlight(), 0);
    std::error_code ignored;
    // This fixture's own TearDown removes the Parakeet store, so the folder filled for the other
    // engine is removed here.
    fs::remove_all(StreamingEouEngine::modelRoot(), ignored);
}

TEST_F(ParakeetEngineTest, AFailedMirrorAndHubInstallNothing) {
    // A partial archive that passes its checks, and a hub without the repository.
    serveArchive(toneArchive({}, std::string(platform::sim::toneVocabularyFile)));
    // The archive lacks its vocabulary but has matching size and digest, so the mirror fails at
    // the structure check. The hub then has nothing to offer, and the whole download is a failure.
    EXPECT_FALSE(ParakeetEngine::shared().download({}));
    EXPECT_FALSE(ParakeetEngine::shared().ready());
    // The incomplete files were unpacked on the way, so this proves that they did not end up in
    // the model folder.
    EXPECT_FALSE(ParakeetEngine::modelInstalled());
    EXPECT_TRUE(enforceOffline());
    EXPECT_TRUE(engineLines().back().starts_with("parakeet: скачивание не удалось: "))
        << engineLines().back();
    EXPECT_TRUE(storeLeftovers().empty());
}

// A hub download that waits on virtual time until the test lets it go, then reports two fixed
// fractions before the real transfer; counts the transfers that started.
struct HeldHubDownload {
    platform::dispatch::Semaphore release;
    std::atomic<int> started{0};
    std::shared_ptr<platform::dispatch::Queue> releaser =
        platform::dispatch::Queue::makeSerial("ru.quorvel.test.release-download");

    // As with the held load, this object must outlive the engine. Only the hub step is replaced,
    // so the request to the mirror still runs before the wait.
    ParakeetEngine::Collaborators collaborators() {
        auto c = ParakeetEngine::Collaborators::standard();
        c.downloadFromHub =
            [this, download = c.downloadFromHub](const murmelix::DownloadUtils::ProgressHandler& progress) {
                ++started;
                release.wait();
                // The fractions agree with the phases, 1 of 4 and 3 of 4 files, and both come
                // before any report of the real transfer, so a test can find them in a fixed
                // order.
                progress({0.25, murmelix::DownloadUtils::DownloadPhase::downloading(1, 4)});
                progress({0.75, murmelix::DownloadUtils::DownloadPhase::downloading(3, 4)});
                return download(progress);
            };
        return c;
    }
    void releaseAfter(double seconds) {
        releaser->asyncAfter(seconds, [gate = release]() mutable { gate.signal(); });
    }
};

struct JoinCase {
    std::string name;
    bool hubServes; // without the repository the hub's transfer fails
};

class ParakeetJoinTest : public ParakeetEngineTest, public ::testing::WithParamInterface<JoinCase> {};

// Two windows pressing Download at once share one transfer: both get its reports and its result.
TEST_P(ParakeetJoinTest, ACallerArrivingDuringADownloadJoinsIt) {
    const JoinCase& c = GetParam();
    // No archive is served in either case, so the mirror fails and the result depends on the hub
    // alone.
    if (c.hubServes) serveHubRepository();
    HeldHubDownload held;
    ParakeetEngine engine(held.collaborators());
    std::optional<bool> first, second;
    std::vector<double> firstProgress, secondProgress;
    auto firstCaller = HeldLoad::caller("first-download"), secondCaller = HeldLoad::caller("second-download");
    // The first caller starts the download; the second comes while it waits for it.
    firstCaller->async([&] { first = engine.download([&](double f) { firstProgress.push_back(f); }); });
    secondCaller->async([&] { second = engine.download([&](double f) { secondProgress.push_back(f); }); });
    held.releaseAfter(1);
    platform::dispatch::Scheduler::runUntilIdle();

    EXPECT_EQ(held.started.load(), 1);
    // The second caller must join before the mirror is tried, not just at the hub: the whole
    // sequence runs once.
    EXPECT_EQ(hub.requestCount(archivePath), 1u) << "the mirror was asked twice";
    EXPECT_EQ(first, c.hubServes);
    EXPECT_EQ(second, c.hubServes);
    EXPECT_EQ(engine.ready(), c.hubServes);
    EXPECT_EQ(ParakeetEngine::modelInstalled(), c.hubServes);
    // The hub's two reports in their order, after what the mirror's refused request reported.
    const auto hubReports = std::find(firstProgress.begin(), firstProgress.end(), 0.25);
    ASSERT_NE(hubReports, firstProgress.end());
    ASSERT_NE(hubReports + 1, firstProgress.end());
    EXPECT_EQ(hubReports[1], 0.75);
    // Equal lists mean that the caller who joined missed no report, not even those made before the
    // hub step.
    EXPECT_EQ(secondProgress, firstProgress);
    const auto lines = engineLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "parakeet: скачивание уже идёт — ждём его"), 1);
    EXPECT_EQ(OfflinePolicy::shared().userDownloadsInFlight(), 0);

    // Once it has ended, the next press is a download of its own.
    std::optional<bool> third;
    // In the successful case the model is already installed and ready, yet a new request transfers
    // it again instead of returning early.
    firstCaller->async([&] { third = engine.download({}); });
    // The first signal was used up by the first transfer, so the new one needs its own release or
    // it would wait without end.
    held.releaseAfter(1);
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(held.started.load(), 2);
    EXPECT_EQ(hub.requestCount(archivePath), 2u);
    EXPECT_EQ(third, c.hubServes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParakeetJoinTest,
                         ::testing::Values(JoinCase{"Success", true}, JoinCase{"Failure", false}),
                         NamedCase());

// A deletion asked for while two callers share a download waits for it and leaves nothing.
TEST_F(ParakeetEngineTest, DeleteWaitsForAJoinedDownload) {
    serveHubRepository();
    HeldHubDownload held;
    ParakeetEngine engine(held.collaborators());
    std::optional<bool> first, second, deleted;
    auto firstCaller = HeldLoad::caller("first-download"), secondCaller = HeldLoad::caller("second-download");
    firstCaller->async([&] { first = engine.download({}); });
    secondCaller->async([&] { second = engine.download({}); });
    // Requested after both callers have queued their downloads. If it did not wait, it would find
    // no files to delete, and the model would appear afterwards.
    engine.deleteModel([&](bool ok) { deleted = ok; });
    held.releaseAfter(1);
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    // Both downloads report success although the model is gone at the end: their result tells how
    // the transfer went, and the deletion acts after it.
    EXPECT_EQ(deleted, true);
    EXPECT_FALSE(engine.ready());
    EXPECT_FALSE(fs::exists(ParakeetEngine::modelDir()));
}

} // namespace
} // namespace quorvel::test
