// The Whisper downloader against a loopback mirror and hub: the mirror first, one hub attempt after
// a mirror that fails or serves something else, the digest checked before anything is replaced.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dictation/ModelDownloader.hpp"
#include "dictation/ModelPaths.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"
#include "support/CaseNames.hpp"
#include "tests/dictation/ModelDownloadFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// 300004 bytes, long enough to be stalled partway and to show progress below 1 before the end.
// Tests append a few bytes to it to make a file with the wrong digest.
const std::string modelBytes = std::string(300000, 'w') + "ggml";
const std::string errorPage = "<!doctype html><html><body>502 Bad Gateway</body></html>";

std::string hexDigest(const std::string& bytes) { return FakeHub::sha256Hex(HubFile{"x", bytes}); }

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so a
// comparison with the model simply fails.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one download reported.
struct Outcome {
    // Empty until the completion callback has run, which keeps a download still under way apart
    // from one that failed.
    std::optional<bool> done;
    std::vector<double> progress;
};

class ModelDownloaderTest : public ModelDownloadTest {
  protected:
    void SetUp() override {
        ModelDownloadTest::SetUp();
        // Set after the base SetUp has pointed the sources at the loopback hub. From here on only
        // modelBytes passes as "base"; other content is rejected by its digest.
        ModelSources::shared().whisperSHA256["base"] = hexDigest(modelBytes);
    }

    // Starts a download of "base" that records into `outcome`.
    void start(Outcome& outcome) {
        // Both callbacks write through a reference, so the caller's outcome must stay alive until
        // the download has ended.
        ModelDownloader::shared().download(
            "base", [&outcome](double f) { outcome.progress.push_back(f); },
            [&outcome](bool ok) { outcome.done = ok; });
    }
    Outcome downloadBase() {
        Outcome outcome;
        start(outcome);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_TRUE(pumpUntil([&] { return outcome.done.has_value(); })) << "the download never ended";
        return outcome;
    }
    // Dereferenced unchecked: "base" is an acceptable name, whereas modelPath answers nullopt for
    // a refused one.
    static fs::path basePath() { return *ModelPaths::modelPath("base"); }
    // What the models folder holds besides the models: a staged file left behind shows here.
    static std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        // Judges by name alone: whatever does not begin with "ggml-" counts as left behind. The
        // models folder must exist, since the iterator throws otherwise.
        for (const auto& e : fs::directory_iterator(AppPaths::modelsDirectory()))
            if (!e.path().filename().string().starts_with("ggml-")) out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(ModelDownloaderTest, CatalogueNamesTheFourModelsWithTheirDigests) {
    // Set after the fixture's SetUp, so the check below also shows that the catalogue takes its
    // digests from the current sources.
    ModelSources::shared().whisperSHA256["large-v3-turbo"] = std::string(64, 'a');
    const auto catalog = ModelDownloader::catalog();
    // Fatal, because the checks below index up to the fourth entry.
    ASSERT_EQ(catalog.size(), 4u);
    EXPECT_EQ(catalog[0].name, "base");
    EXPECT_EQ(catalog[0].sha256, hexDigest(modelBytes));
    EXPECT_EQ(catalog[3].name, "large-v3-turbo");
    EXPECT_EQ(catalog[3].size, "1.6 GB");
    EXPECT_EQ(catalog[3].note, "model.large.note");
    EXPECT_EQ(catalog[3].sha256, std::string(64, 'a'));
}

TEST_F(ModelDownloaderTest, MirrorDownloadInstallsTheCheckedFile) {
    hub.file(mirrorPath("base"), modelBytes);
    const Outcome outcome = downloadBase();
    EXPECT_EQ(outcome.done, true);
    EXPECT_EQ(contentOf(basePath()), modelBytes);
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(platform::system::fileMode(basePath()), 0600u);
    EXPECT_TRUE(ModelDownloader::shared().isInstalled("base"));
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
    // Both lines and no others, so no talk of a fallback may appear after a mirror that delivered.
    EXPECT_EQ(loggedWith("model "), (std::vector<std::string>{"model base: загрузка с зеркала 127.0.0.1",
                                                              "model downloaded+verified: base"}));
    EXPECT_EQ(hub.requestCount(hubPath("base")), 0u);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(ModelDownloader::shared().downloadingName(), std::nullopt);
}

TEST_F(ModelDownloaderTest, SecondDownloadIsRefusedAtOnceAndCancelEndsTheFirstWithoutTheHub) {
    HubAnswer stalled;
    stalled.body = modelBytes;
    // The mirror goes quiet with 299004 of 300004 bytes still to send, which keeps the first
    // download running while the second is asked for.
    stalled.stallAfterBytes = 1000;
    hub.answer(mirrorPath("base"), stalled);
    // The hub could deliver a good file, so a fallback started by mistake would show as a request
    // and an installed model.
    hub.file(hubPath("base"), modelBytes);
    Outcome first;
    start(first);
    // Waits until the mirror has been asked, so that cancel() meets a transfer in progress and not
    // one that has yet to start.
    ASSERT_TRUE(pumpUntil([&] { return hub.requestCount(mirrorPath("base")) == 1; }));
    EXPECT_EQ(ModelDownloader::shared().downloadingName(), "base");

    std::optional<bool> second;
    ModelDownloader::shared().download("small", {}, [&](bool ok) { second = ok; });
    // Read without pumping the main queue in between: a refusal delivered through the queue would
    // leave this empty.
    EXPECT_EQ(second, false) << "refused on the caller's thread, before it returns";
    EXPECT_EQ(ModelDownloader::shared().downloadingName(), "base");

    ModelDownloader::shared().cancel();
    // Unlike the refusal, the cancelled download's answer is waited for by running the main queue.
    ASSERT_TRUE(pumpUntil([&] { return first.done.has_value(); }));
    EXPECT_EQ(first.done, false);
    EXPECT_EQ(ModelDownloader::shared().downloadingName(), std::nullopt);
    // Whatever the cancelled transfer still reports must not start the hub.
    pumpFor(0.3);
    EXPECT_EQ(hub.requestCount(hubPath("base")), 0u);
    EXPECT_FALSE(ModelDownloader::shared().isInstalled("base"));
}

TEST_F(ModelDownloaderTest, NoProgressWhileTheLengthIsUnknown) {
    HubAnswer chunked;
    chunked.body = modelBytes;
    // A chunked HTTP body announces no total length, so there is no fraction to report, not even a
    // final 1.
    chunked.chunked = true;
    hub.answer(mirrorPath("base"), chunked);
    const Outcome outcome = downloadBase();
    EXPECT_EQ(outcome.done, true);
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(contentOf(basePath()), modelBytes);
}

struct FallbackCase {
    std::string name;
    // Called by the test on its own hub before the download starts. A path it leaves out has no
    // file behind it.
    std::function<void(FakeHub&)> serve; // what the mirror and the hub answer
    bool mirrorUnreachable = false;
    bool installed;
    std::vector<std::string> lines; // the downloader's lines, with PORT for the closed port's reason
};

class ModelDownloaderFallbackTest : public ModelDownloaderTest,
                                    public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ModelDownloaderFallbackTest, MirrorFailureIsFollowedByOneHubAttempt) {
    const FallbackCase& c = GetParam();
    c.serve(hub);
    if (c.mirrorUnreachable) {
        // The server is destroyed at the end of this block and only its address stays in the
        // sources. The hub address still names the running server, so just the mirror attempt
        // fails to connect.
        FakeHub closed; // a port that was just given up: nothing listens there any more
        const std::string address = closed.baseURL();
        ModelSources::shared().mirror = address;
    }
    const Outcome outcome = downloadBase();
    EXPECT_EQ(outcome.done, c.installed);
    EXPECT_EQ(ModelDownloader::shared().isInstalled("base"), c.installed);
    if (c.installed) {
        EXPECT_EQ(contentOf(basePath()), modelBytes);
    }
    // The exact sequence matters: mirror attempt, its reason for failing, hub attempt, result.
    EXPECT_EQ(loggedWith("model "), c.lines);
    // One request whether the hub's file passes or not, so a wrong digest from the hub is final
    // and not tried again.
    EXPECT_EQ(hub.requestCount(hubPath("base")), 1u);
    EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloaderFallbackTest,
    ::testing::Values(
        FallbackCase{"ErrorPageFromTheMirror",
                     [](FakeHub& h) {
                         // The page's digest is what rejects it: the expected log gives a hash
                         // mismatch as the reason and not the 502.
                         h.html(mirrorPath("base"), errorPage, 502);
                         h.file(hubPath("base"), modelBytes);
                     },
                     false,
                     true,
                     {"model base: загрузка с зеркала 127.0.0.1",
                      "model integrity FAIL base: hash mismatch — файл отклонён",
                      "model base: зеркало не отдало (хеш не сошёлся) — пробую HuggingFace",
                      "model base: загрузка с HuggingFace", "model downloaded+verified: base"}},
        FallbackCase{"MirrorRefusesTheConnection",
                     [](FakeHub& h) { h.file(hubPath("base"), modelBytes); },
                     true,
                     true,
                     {"model base: загрузка с зеркала 127.0.0.1",
                      "model base: зеркало не отдало (Could not connect to the server.) — пробую HuggingFace",
                      "model base: загрузка с HuggingFace", "model downloaded+verified: base"}},
        FallbackCase{"WrongDigestFromTheHub",
                     [](FakeHub& h) {
                         // The 404 body is likewise turned down by its digest, so both attempts
                         // log the same mismatch and the last line repeats it as the final reason.
                         h.status(mirrorPath("base"), 404, "Not found");
                         h.file(hubPath("base"), modelBytes + "tampered");
                     },
                     false,
                     false,
                     {"model base: загрузка с зеркала 127.0.0.1",
                      "model integrity FAIL base: hash mismatch — файл отклонён",
                      "model base: зеркало не отдало (хеш не сошёлся) — пробую HuggingFace",
                      "model base: загрузка с HuggingFace",
                      "model integrity FAIL base: hash mismatch — файл отклонён",
                      "model base: не скачалось (хеш не сошёлся)"}}),
    NamedCase());

TEST_F(ModelDownloaderTest, HubTransferReportsProgressFromZeroAgain) {
    // The page arrives whole before its digest fails, which is why the mirror's attempt alone
    // already reaches 1.
    hub.html(mirrorPath("base"), errorPage);
    hub.file(hubPath("base"), modelBytes);
    const Outcome outcome = downloadBase();
    ASSERT_EQ(outcome.done, true);
    // The mirror's page reaches 1, then the hub's transfer starts low again and ends at 1.
    const auto top = std::find(outcome.progress.begin(), outcome.progress.end(), 1.0);
    ASSERT_NE(top, outcome.progress.end());
    // Fatal like the check above: the next line dereferences the entry after the first 1, which
    // exists only if the hub's transfer reported too.
    ASSERT_NE(top + 1, outcome.progress.end());
    EXPECT_LT(*(top + 1), 1.0);
    EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
}

TEST_F(ModelDownloaderTest, InstalledModelIsReplacedOnlyByAFileThatPassed) {
    // Puts the old model straight into place, without a download, so there is something to lose
    // when both sources serve a bad file.
    std::ofstream(basePath(), std::ios::binary) << "the old model";
    hub.file(mirrorPath("base"), modelBytes + "corrupt");
    hub.file(hubPath("base"), modelBytes + "corrupt");
    EXPECT_EQ(downloadBase().done, false);
    EXPECT_EQ(contentOf(basePath()), "the old model");

    // Only the mirror's file is mended; the hub still serves the corrupt one, so this success has
    // to come from the mirror.
    hub.file(mirrorPath("base"), modelBytes);
    EXPECT_EQ(downloadBase().done, true);
    EXPECT_EQ(contentOf(basePath()), modelBytes);
    // Three transfers have run by now, two rejected and one installed, and none may leave its
    // staged file.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModelDownloaderTest, DeleteRemovesTheFileAndAnAbsentOneIsNoError) {
    std::optional<bool> absent;
    ModelDownloader::shared().deleteModel("base", [&](bool ok) { absent = ok; });
    // The answer comes through the dispatch queues. No socket is involved, so virtual time is
    // enough here.
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(absent, true);
    // Deleting an absent model succeeds silently; the log line is kept for a file that was really
    // removed.
    EXPECT_TRUE(loggedWith("model").empty());

    std::ofstream(basePath(), std::ios::binary) << modelBytes;
    std::optional<bool> present;
    ModelDownloader::shared().deleteModel("base", [&](bool ok) { present = ok; });
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(present, true);
    EXPECT_FALSE(fs::exists(basePath()));
    EXPECT_EQ(loggedWith("model"), std::vector<std::string>{"model deleted: base"});
}

TEST_F(ModelDownloaderTest, NamesThatLeaveTheFolderAreRefused) {
    // A file beside the models folder, which must survive every refused delete below.
    const fs::path outside = AppPaths::modelsDirectory().parent_path() / "ggml-x.bin";
    std::ofstream(outside) << "not a model";
    // An empty name, a step to the parent, a subfolder and an absolute path: each must be refused
    // by the path lookup, the installed check, the download and the delete.
    for (const std::string name : {"", "../x", "a/b", "/x"}) {
        SCOPED_TRACE("name \"" + name + "\"");
        EXPECT_EQ(ModelPaths::modelPath(name), std::nullopt);
        EXPECT_FALSE(ModelDownloader::shared().isInstalled(name));
        std::optional<bool> done;
        ModelDownloader::shared().download(name, {}, [&](bool ok) { done = ok; });
        // The download refuses before it returns, while the delete below answers only once the
        // queues have run.
        EXPECT_EQ(done, false);
        std::optional<bool> deleted;
        ModelDownloader::shared().deleteModel(name, [&](bool ok) { deleted = ok; });
        platform::dispatch::Scheduler::runUntilIdle();
        ASSERT_TRUE(deleted.has_value());
        EXPECT_EQ(deleted, false);
    }
    EXPECT_TRUE(fs::exists(outside));
    // Refused names must be stopped before any request goes out, to the mirror or the hub.
    EXPECT_TRUE(hub.requests().empty());
    // Removed by hand, because the fixture's TearDown clears the models folder and this file lies
    // outside it.
    fs::remove(outside);
}

} // namespace
} // namespace quorvel::test
