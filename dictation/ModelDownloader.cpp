/*
 * Fetches one model file at a time and installs it after a digest check. download() records the
 * name and callbacks in Core and starts a transfer from the mirror; TransferDelegate hashes and
 * stages the body on the session's thread, then posts the outcome to the main queue, where Core
 * renames the file into place, turns to the hub or reports failure. Core's task doubles as the
 * busy flag, and its transfer number tells the current transfer's reports from stale ones. Both
 * are read and changed on the main queue, which is why Core needs no lock.
 */
#include "dictation/ModelDownloader.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dictation/ModelPaths.hpp"
#include "dictation/ModelSources.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;
namespace net = platform::net;
namespace fs = std::filesystem;

namespace {

// The size is a label for display; an arriving body is judged by its digest and not compared with
// it.
struct CatalogueEntry {
    const char* name;
    const char* size;
    const char* note;
    const char* help;
};
constexpr CatalogueEntry catalogueEntries[] = {
    {"base", "142 MB", "model.base.note", "model.base.help"},
    {"small", "466 MB", "model.small.note", "model.small.help"},
    {"medium", "1.5 GB", "model.medium.note", "model.medium.help"},
    {"large-v3-turbo", "1.6 GB", "model.large.note", "model.large.help"},
};

// What became of a body that arrived, decided on the session's thread.
struct Arrival {
    // Rejection is the default, so a file that cannot be hashed or has no digest to match ends up
    // as digestFailed without a branch of its own.
    enum class Kind { verified, digestFailed, stageFailed } kind = Kind::digestFailed;
    fs::path staged; // verified: the checked file, waiting in the models folder
};

// The error_code overload keeps a failed removal from throwing; a file that is already gone is no
// error.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

// Everything but the transfer's own thread work lives on the main queue; the session's callbacks
// reach it only through main-queue jobs that hold it weakly and name their transfer, so a late
// callback of a cancelled or replaced transfer changes nothing.
struct ModelDownloader::Core : std::enable_shared_from_this<ModelDownloader::Core> {
    net::SessionConfiguration configuration;
    std::shared_ptr<net::DownloadSession> session;
    // Set while a transfer is in flight. download() refuses and cancel() acts on the strength of
    // it, so each way a transfer ends has to clear it through endTransfer().
    std::shared_ptr<net::DownloadTask> task;
    std::function<void(double)> onProgress;
    std::function<void(bool)> onDone;
    std::string targetName;
    bool usingMirror = false;
    // Only goes up, so a number is not reused by a later transfer of the same Core.
    std::uint64_t transfer = 0; // the current transfer's number

    void start(const std::string& name, bool mirror);
    void arrived(std::uint64_t id, Arrival arrival);
    void failed(std::uint64_t id, const std::string& reason);
    void failOrFallback(const std::string& reason);
    void endTransfer();
    void finish(bool ok);
};

namespace {

class TransferDelegate final : public net::DownloadSessionDelegate {
  public:
    // The name, number and digest are copied in, since the session's thread must not read Core's
    // fields while the main queue may be changing them.
    TransferDelegate(std::weak_ptr<ModelDownloader::Core> core, std::uint64_t id, std::string name,
                     std::optional<std::string> digest)
        : core_(std::move(core)), id_(id), name_(std::move(name)), digest_(std::move(digest)) {}

    void didWriteData(net::DownloadTask&, std::int64_t, std::int64_t written,
                      std::int64_t expected) override {
        // Without a known length there is no fraction to give, so progress stays silent. With one,
        // 71 of 142 bytes gives 0.5.
        if (expected < 1) return;
        const double fraction = static_cast<double>(written) / static_cast<double>(expected);
        dispatch::Queue::main().async([core = core_, id = id_, fraction] {
            auto c = core.lock();
            // Tested when the job runs, not when it is posted: the transfer may have ended or been
            // replaced in between, and its progress must not reach the next download's callback.
            if (c && c->transfer == id && c->task && c->onProgress) c->onProgress(fraction);
        });
    }

    // The body must leave its temporary place during this call: it is checked here, off the main
    // queue, and a good one is staged in the models folder, where one rename puts it in place.
    void didFinishDownloadingTo(net::DownloadTask&, const fs::path& location) override {
        Arrival arrival;
        const auto actual = platform::crypto::sha256File(location);
        if (actual && digest_ && *actual == *digest_) {
            // The UUID gives each staged file its own name, such as ".ggml-base.bin.UUID.part", so
            // it cannot collide with a leftover, and it is not the installed name until the
            // rename.
            fs::path staged =
                AppPaths::modelsDirectory() /
                (".ggml-" + name_ + ".bin." + platform::foundation::UUID().uuidString() + ".part");
            if (platform::system::moveFile(location, staged)) {
                arrival.kind = Arrival::Kind::verified;
                arrival.staged = std::move(staged);
            } else {
                arrival.kind = Arrival::Kind::stageFailed;
            }
        }
        // From here the job owns the staged file. If Core has gone by the time it runs, nobody
        // else knows the path, so the job deletes the file itself.
        dispatch::Queue::main().async([core = core_, id = id_, arrival = std::move(arrival)]() mutable {
            if (auto c = core.lock())
                c->arrived(id, std::move(arrival));
            else if (!arrival.staged.empty())
                removeQuietly(arrival.staged);
        });
    }

    void didCompleteWithError(net::DownloadTask&, const std::optional<net::TransportError>& error) override {
        if (!error) return; // the arrival has reported
        dispatch::Queue::main().async([core = core_, id = id_, reason = error->localizedDescription()] {
            if (auto c = core.lock()) c->failed(id, reason);
        });
    }

  private:
    std::weak_ptr<ModelDownloader::Core> core_;
    std::uint64_t id_;
    std::string name_;
    std::optional<std::string> digest_;
};

// For "base" the mirror address ends in "/models/whisper/ggml-base.bin", while the hub's also
// carries the repository and the revision. Gives none when the joined text does not parse as a
// URL.
std::optional<std::string> addressFor(const std::string& name, bool mirror) {
    const ModelSources& sources = ModelSources::shared();
    std::string address = mirror ? sources.mirror + "/models/whisper/ggml-" + name + ".bin"
                                 : sources.hub + "/" + sources.whisperRepository + "/resolve/" +
                                       sources.whisperRevision + "/ggml-" + name + ".bin";
    if (!platform::foundation::URL::fromString(address)) return std::nullopt;
    return address;
}

} // namespace

// Begins one transfer from one source; download() calls it for the mirror and failOrFallback() for
// the hub. Callbacks return through the main queue, where this runs, so none is handled before the
// session and task are set.
void ModelDownloader::Core::start(const std::string& name, bool mirror) {
    const auto address = addressFor(name, mirror);
    const auto url = address ? platform::foundation::URL::fromString(*address) : std::nullopt;
    if (!url) {
        // Reported from a later job, so the caller's done is not run inside its own download()
        // call. No task was set, so the downloader counts as idle meanwhile.
        dispatch::Queue::main().async([done = onDone] {
            if (done) done(false);
        });
        return;
    }
    usingMirror = mirror;
    if (mirror)
        qvLog("model {}: загрузка с зеркала {}", qvLogValue(name), ModelSources::shared().mirrorHost());
    else
        qvLog("model {}: загрузка с HuggingFace", qvLogValue(name));

    // Stays unset for a name outside the catalogue, and the delegate then rejects whatever
    // arrives.
    std::optional<std::string> digest;
    for (const Model& m : catalog())
        if (m.name == name) digest = m.sha256;
    const std::uint64_t id = ++transfer;
    session = net::DownloadSession::make(
        configuration, std::make_shared<TransferDelegate>(weak_from_this(), id, name, std::move(digest)));
    task = session->downloadTask(*url);
    if (!task) { // cannot happen with a new session; fail the way a transfer would
        failOrFallback("cancelled");
        return;
    }
    task->resume();
}

void ModelDownloader::Core::arrived(std::uint64_t id, Arrival arrival) {
    // A verified body can arrive just after cancel(), or once another transfer has begun; its
    // staged file would otherwise stay in the models folder.
    if (id != transfer || !task) {
        if (!arrival.staged.empty()) removeQuietly(arrival.staged);
        return;
    }
    switch (arrival.kind) {
    case Arrival::Kind::digestFailed:
        qvLog("model integrity FAIL {}: hash mismatch — файл отклонён", qvLogValue(targetName));
        failOrFallback("хеш не сошёлся");
        return;
    case Arrival::Kind::stageFailed:
        qvLog("model install error {}: move failed", qvLogValue(targetName));
        // No second source is tried: the body had passed its check, and the trouble was in moving
        // it on this machine.
        finish(false);
        return;
    case Arrival::Kind::verified: {
        // One rename: a failure leaves the installed model as it was.
        const auto path = ModelPaths::modelPath(targetName);
        const bool moved = path && ::rename(arrival.staged.c_str(), path->c_str()) == 0;
        if (moved) {
            qvLog("model downloaded+verified: {}", qvLogValue(targetName));
        } else {
            removeQuietly(arrival.staged);
            qvLog("model install error {}: move failed", qvLogValue(targetName));
        }
        finish(moved);
        return;
    }
    }
}

void ModelDownloader::Core::failed(std::uint64_t id, const std::string& reason) {
    if (id != transfer || !task) return;
    failOrFallback(reason);
}

// start() sets usingMirror to false for the hub, so a second failure falls through to done(false):
// at most two transfers for each download.
void ModelDownloader::Core::failOrFallback(const std::string& reason) {
    endTransfer();
    if (usingMirror) {
        qvLog("model {}: зеркало не отдало ({}) — пробую HuggingFace", qvLogValue(targetName),
              qvLogValue(reason));
        start(targetName, false);
        return;
    }
    qvLog("model {}: не скачалось ({})", qvLogValue(targetName), qvLogValue(reason));
    // A copy is called, because done may start another download, which replaces onDone while it is
    // still running. endTransfer() has already cleared the task, so that download is accepted.
    if (auto done = onDone) done(false);
}

void ModelDownloader::Core::endTransfer() {
    task.reset();
    if (session) session->finishTasksAndInvalidate();
    session.reset();
}

void ModelDownloader::Core::finish(bool ok) {
    endTransfer();
    if (auto done = onDone) done(ok);
}

std::vector<ModelDownloader::Model> ModelDownloader::catalog() {
    const ModelSources& sources = ModelSources::shared();
    std::vector<Model> out;
    for (const CatalogueEntry& e : catalogueEntries)
        out.push_back({e.name, e.size, e.note, e.help, sources.whisperDigest(e.name).value_or("")});
    return out;
}

ModelDownloader& ModelDownloader::shared() {
    return platform::ProcessContext::current().get<ModelDownloader>([] { return new ModelDownloader(); });
}

ModelDownloader::ModelDownloader(net::SessionConfiguration configuration) : core_(std::make_shared<Core>()) {
    core_->configuration = std::move(configuration);
}

ModelDownloader::~ModelDownloader() {
    // Core dies with this object, so main-queue jobs still waiting find their weak pointer empty
    // and the callbacks are not called.
    if (core_->session) core_->session->invalidateAndCancel();
}

bool ModelDownloader::isInstalled(std::string_view name) const {
    const auto path = ModelPaths::modelPath(name);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

std::optional<std::string> ModelDownloader::downloadingName() const {
    QV_ASSERT_MAIN();
    if (!core_->task) return std::nullopt;
    return core_->targetName;
}

void ModelDownloader::download(const std::string& name, std::function<void(double)> progress,
                               std::function<void(bool)> done) {
    QV_ASSERT_MAIN();
    // Refused before any field is touched, so a transfer in flight keeps its own name and
    // callbacks.
    if (core_->task || !ModelPaths::modelPath(name)) {
        if (done) done(false);
        return;
    }
    core_->targetName = name;
    core_->onProgress = std::move(progress);
    core_->onDone = std::move(done);
    core_->start(name, true);
}

void ModelDownloader::cancel() {
    QV_ASSERT_MAIN();
    if (!core_->task) return;
    // The task must be cancelled before endTransfer() drops the pointer to it.
    core_->task->cancel();
    core_->endTransfer();
    // If transfer 3 is cancelled, the number becomes 4 and the next start takes 5, so a late
    // report from 3 matches neither.
    ++core_->transfer; // what the cancelled transfer still reports is ignored
    // Captures a copy of done, so a download started before this job runs can replace onDone
    // without losing the cancelled one's answer.
    dispatch::Queue::main().async([done = core_->onDone] {
        if (done) done(false);
    });
}

void ModelDownloader::deleteModel(const std::string& name, std::function<void(bool)> completion) {
    // The job captures the name and completion but not the downloader, so it may outlive it.
    dispatch::Queue::global(dispatch::QoS::userInitiated).async([name, completion = std::move(completion)] {
        bool ok = false;
        if (const auto path = ModelPaths::modelPath(name)) {
            std::error_code ec;
            // A model with a valid path but no file counts as deleted; a name without a path
            // reports false.
            ok = true;
            if (fs::exists(*path, ec)) {
                if (fs::remove(*path, ec)) {
                    qvLog("model deleted: {}", qvLogValue(name));
                } else {
                    qvLog("model delete error {}: {}", qvLogValue(name), qvLogValue(ec.message()));
                    ok = false;
                }
            }
        }
        dispatch::Queue::main().async([completion, ok] {
            if (completion) completion(ok);
        });
    });
}

} // namespace quorvel
