// The streaming end-of-utterance engine over fake streaming models copied into the user's model
// folder: installation, the offline load, the download of a complete folder, and its streams.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/HubFixture.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "dictation/StreamingEouEngine.hpp"
#include "support/EouModels.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using murmelix::StreamingChunkSize;

// Drives the streaming engine through install, load, stream and download, and judges it by its
// answers, its log lines and the process-wide offline switch. A test either copies a fake model
// set into the engine's folder or serves the same files from a hub, then scripts the token that a
// given model run yields and feeds samples. A session goes startSession, feed, then finishSession
// or cancelSession, and yields text only once a load has succeeded. The folder and the switch
// outlast a test body, so the teardown clears both.
const std::string notInstalled = "eou: модель не установлена";
const std::string loadedLine = "eou: модель загружена (офлайн)";

using eou::chirp;

class StreamingEouEngineTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // A successful load turns this switch on, so it has to start off; otherwise the checks on
        // whether a load touched it would prove nothing.
        murmelix::DownloadUtils::setEnforceOffline(false);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw for a folder that is absent or cannot be
        // removed, so the rest of the teardown still runs.
        fs::remove_all(StreamingEouEngine::modelRoot(), ignored);
        murmelix::DownloadUtils::setEnforceOffline(false);
        SettingsTest::TearDown();
    }
    // The fake set's files in the engine's model folder.
    void install(const eou::EouModels& models) {
        // fs::copy creates at most the last folder of its target path, so the parents have to
        // exist first. Overwriting lets a test install again over a partly deleted set.
        fs::create_directories(StreamingEouEngine::modelDir());
        fs::copy(models.folder(), StreamingEouEngine::modelDir(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    static StreamingEouEngine& engine() { return StreamingEouEngine::shared(); }
};

TEST_F(StreamingEouEngineTest, TheModelFolderAndItsFourEntries) {
    // The layout is modelRoot, then parakeet-eou-streaming, then 160ms; the three name checks
    // climb it from the innermost folder outwards.
    const auto dir = StreamingEouEngine::modelDir();
    EXPECT_EQ(dir.parent_path().parent_path().filename(), "eou-streaming");
    EXPECT_EQ(dir.parent_path().filename(), "parakeet-eou-streaming");
    EXPECT_EQ(dir.filename(), "160ms");
    EXPECT_TRUE(fs::is_directory(StreamingEouEngine::modelRoot()));

    eou::EouModels models(StreamingChunkSize::ms160);
    for (const char* missing :
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}) {
        SCOPED_TRACE(missing);
        install(models);
        // remove_all takes both kinds of entry: the .mlmodelc bundles are folders, vocab.json is a
        // single file.
        fs::remove_all(dir / missing);
        EXPECT_FALSE(StreamingEouEngine::modelInstalled());
        EXPECT_FALSE(engine().loadIfNeeded());
        EXPECT_EQ(logCount(notInstalled), 1);
        // Nothing was loaded, so the offline switch stays as it was.
        EXPECT_FALSE(murmelix::DownloadUtils::enforceOffline());
        // Each round expects exactly one log line, so the fixture is set up anew before the next
        // entry is taken away.
        SetUp();
    }
}

TEST_F(StreamingEouEngineTest, BeforeALoadTheStreamsDoNothing) {
    std::vector<std::string> partials;
    engine().startSession([&](const std::string& text) { partials.push_back(text); });
    engine().feed(chirp(4000));
    EXPECT_EQ(engine().finishSession(), "");
    engine().cancelSession();
    EXPECT_TRUE(partials.empty());
    EXPECT_FALSE(engine().ready());
}

TEST_F(StreamingEouEngineTest, AnInstalledModelLoadsOfflineOnceAndEachStreamStartsEmpty) {
    eou::EouModels models(StreamingChunkSize::ms160);
    install(models);
    ASSERT_TRUE(StreamingEouEngine::modelInstalled());
    ASSERT_TRUE(engine().loadIfNeeded());
    EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
    // A repeated load answers true without loading again: the log below still holds a single
    // loaded line.
    EXPECT_TRUE(engine().loadIfNeeded());
    EXPECT_EQ(logCount(loadedLine), 1);

    std::mutex m;
    std::vector<std::string> partials;
    auto onPartial = [&](const std::string& text) {
        // The lock covers partials that arrive on another thread. The comparisons below read the
        // vector without it, so they rely on no partial coming after finishSession has returned.
        std::lock_guard lock(m);
        partials.push_back(text);
    };
    // 4000 samples: two chunks while feeding, the padded rest at the end; a third stream's chunks
    // come after these.
    models.script->tokenAt(0, 0, eou::hello);
    models.script->tokenAt(1, 0, eou::world);
    engine().startSession(onPartial);
    engine().feed({});
    // An empty feed must not start a model run, or the run numbers scripted above would shift.
    EXPECT_EQ(models.script->runs(), 0);
    engine().feed(chirp(4000));
    EXPECT_EQ(engine().finishSession(), "hello world");
    // A partial carries the whole text so far, not just the new word.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));

    // Run numbers go on across streams. The first stream used runs 0 and 1 while feeding and 2 for
    // the padded rest, so this one starts at 3 and the next at 6. Getting "again" alone shows that
    // no text was carried over.
    models.script->tokenAt(3, 0, eou::again);
    partials.clear();
    engine().startSession(onPartial);
    engine().feed(chirp(4000));
    EXPECT_EQ(engine().finishSession(), "again");
    EXPECT_EQ(partials, std::vector<std::string>{"again"});

    // A cancelled stream leaves nothing for the next.
    models.script->tokenAt(6, 0, eou::hello);
    engine().startSession(onPartial);
    engine().feed(chirp(4000));
    engine().cancelSession();
    // Run 6 was scripted to yield a token, so the empty answer means the cancelled text was
    // dropped.
    EXPECT_EQ(engine().finishSession(), "");
}

TEST_F(StreamingEouEngineTest, AStreamWhoseResetLostTheStatesMakesTheNextLoadStartAfresh) {
    eou::EouModels models(StreamingChunkSize::ms160);
    install(models);
    // The factory hands out this same manager at every load, so the test can switch the failure on
    // and off from outside.
    auto manager = std::make_shared<eou::FailingStatesManager>();
    StreamingEouEngine local([manager] { return manager; });
    ASSERT_TRUE(local.loadIfNeeded());

    manager->failing = true;
    // Starting a stream resets the recogniser's states. When that fails the engine gives up its
    // loaded model, so ready() turns false and the next loadIfNeeded does a real load, seen as the
    // second loaded line.
    local.startSession([](const std::string&) {});
    EXPECT_EQ(logCount("eou: новый поток — состояния распознавателя не пересоздались, модель загружу заново"),
              1);
    EXPECT_FALSE(local.ready());

    manager->failing = false;
    ASSERT_TRUE(local.loadIfNeeded());
    EXPECT_EQ(logCount(loadedLine), 2);
    models.script->tokenAt(0, 0, eou::hello);
    local.startSession([](const std::string&) {});
    // 2560 samples are 160 ms at 16 kHz, enough for the scripted run 0. No run was used up
    // earlier, because the failed stream was never fed.
    local.feed(chirp(2560));
    EXPECT_EQ(local.finishSession(), "hello");
}

// The streaming model's repository on a hub of the test's own: the three bundles of the 160 ms
// folder with the fake set's files, the vocabulary at the top.
class StreamingEouDownloadTest : public StreamingEouEngineTest {
  protected:
    static inline const std::string base = "https://hub.test";
    static inline const std::string repo = "Vorthane/parakeet-realtime-eou-120m-coreml";

    void SetUp() override {
        StreamingEouEngineTest::SetUp();
        hub->folder = downloads.path();
        murmelix::DownloadUtils::useTransport(hub);
        murmelix::ModelRegistry::setBaseURL(base);
    }
    void serveRepository(const eou::EouModels& models) {
        nlohmann::json sub = nlohmann::json::array();
        for (const char* bundle :
             {"decoder.mlmodelc", "joint_decision.mlmodelc", "streaming_encoder.mlmodelc"}) {
            // Paths count from the top of the repository, and the same string serves the listing
            // and the file's address, so the two cannot drift apart.
            const std::string path = std::string("160ms/") + bundle + "/coremldata.bin";
            const std::string body = read(models.folder() / bundle / "coremldata.bin");
            // The listed size is taken from the very body that is served, so a size check on the
            // download would hold.
            sub.push_back({{"path", path}, {"type", "file"}, {"size", body.size()}});
            hub->answer(base + "/" + repo + "/resolve/main/" + path, {200, body});
        }
        // The vocabulary is served from the top of the repository, while modelInstalled wants it
        // inside the 160ms folder; the download has to bring it there.
        const std::string vocab = read(models.folder() / "vocab.json");
        hub->answer(base + "/api/models/" + repo + "/tree/main/160ms", {200, sub.dump()});
        const nlohmann::json top =
            nlohmann::json::array({{{"path", "160ms"}, {"type", "directory"}},
                                   {{"path", "vocab.json"}, {"type", "file"}, {"size", vocab.size()}}});
        hub->answer(base + "/api/models/" + repo + "/tree/main", {200, top.dump()});
        hub->answer(base + "/" + repo + "/resolve/main/vocab.json", {200, vocab});
    }
    static std::string read(const fs::path& file) {
        // Binary mode keeps the bytes, and so the listed sizes, exact. A file that cannot be
        // opened reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::shared_ptr<murmelix::test::TableHub> hub = std::make_shared<murmelix::test::TableHub>();
    TemporaryFolder downloads;
};

TEST_F(StreamingEouDownloadTest, AMissingModelIsDownloadedLoadedAndGoesOfflineAgain) {
    eou::EouModels models(StreamingChunkSize::ms160);
    serveRepository(models);
    ASSERT_FALSE(StreamingEouEngine::modelInstalled());
    std::vector<double> progress;
    ASSERT_TRUE(engine().download([&](double f) { progress.push_back(f); }));
    EXPECT_EQ(logCount("eou: модель скачана и загружена"), 1);
    EXPECT_TRUE(StreamingEouEngine::modelInstalled());
    // The hub had to be reached for this, so the switch must be on again by the time download
    // returns.
    EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
    ASSERT_FALSE(progress.empty());
    for (double f : progress) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    EXPECT_FALSE(hub->requests().empty());

    models.script->tokenAt(0, 0, eou::hello);
    engine().startSession([](const std::string&) {});
    engine().feed(chirp(2560));
    EXPECT_EQ(engine().finishSession(), "hello");
}

TEST_F(StreamingEouDownloadTest, ACompleteFolderIsLoadedWithoutARequest) {
    eou::EouModels models(StreamingChunkSize::ms160);
    install(models);
    std::vector<double> progress;
    // The hub was given no answers here, so success can only come from the files already in the
    // folder. The log line is the same as after a real download.
    ASSERT_TRUE(engine().download([&](double f) { progress.push_back(f); }));
    EXPECT_EQ(logCount("eou: модель скачана и загружена"), 1);
    EXPECT_TRUE(engine().ready());
    EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
    // No report at all is accepted too, since nothing had to be fetched; only the range of those
    // that came is checked.
    for (double f : progress) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StreamingEouDownloadTest, AFailedDownloadSaysWhyAndLeavesTheEngineOfflineAndUnloaded) {
    // The top listing is the only address with an answer, and it fails, so no file can be fetched.
    hub->answer(base + "/api/models/" + repo + "/tree/main", {503, "busy"});
    EXPECT_FALSE(engine().download({}));
    const auto lines = logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("eou: скачивание не удалось: ");
    }));
    // The setup left the switch off, so finding it on shows that download sets it on the failing
    // path as well.
    EXPECT_TRUE(murmelix::DownloadUtils::enforceOffline());
    EXPECT_FALSE(engine().ready());
}

} // namespace
} // namespace quorvel::test
