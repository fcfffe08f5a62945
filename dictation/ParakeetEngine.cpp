/*
 * Keeps one speech model in memory and moves it through download, load, recognition, unload and
 * deletion. Loads and downloads each run on a serial queue of their own; callers that come while
 * one is in flight join it and block until it ends. Whatever the path, a model comes into use
 * through adopt() and leaves through takeLoaded(), both working on the shared State under
 * loadGate. Recognition takes its own reference to the manager, so it runs without the lock and is
 * not disturbed by an unload.
 */
#include "dictation/ParakeetEngine.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "dictation/ModelDownloader.hpp"
#include "dictation/ModelSources.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "dictation/TarballDownloader.hpp"
#include "platform/archive/TarGz.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/TimedCondition.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
using murmelix::AsrModels;
namespace DownloadUtils = murmelix::DownloadUtils;

// Shared with the jobs the engine hands to queues, so none of them outlives what it touches.
struct ParakeetEngine::State {
    // The fields' lock; its broadcast tells that a load or a download has ended.
    dispatch::TimedCondition loadGate;
    // Null until adopt() succeeds and again after takeLoaded(); the three fields below change with
    // it under the same lock.
    std::shared_ptr<murmelix::AsrManager> manager;
    std::optional<AsrModels> loadedModels;
    // Sizes the decoder state of each recognition, so it has to be read together with the manager
    // it belongs to.
    int decoderLayers = 0;
    bool ready = false;
    // The load in flight, which its callers wait for.
    struct Load {
        // What the waiters test. They hold the Load by shared_ptr, so its result stays readable
        // after `loading` has been cleared or a newer load has begun.
        bool done = false;
        bool loaded = false;
    };
    // Null when no load is queued or running; set by the first caller and cleared by the job
    // itself.
    std::shared_ptr<Load> loading;
    // The download in flight: its callers' progress handlers and, once done, its result.
    struct Download {
        bool done = false;
        bool ok = false;
        // Grows while the download runs, as callers join, so it is read and written under
        // loadGate.
        std::vector<std::function<void(double)>> listeners;
    };
    std::shared_ptr<Download> downloading;

    // With loadGate held: waits without a time limit until `done` answers true.
    void waitLocked(const std::function<bool()>& done) {
        // The deadline is one hour ahead; running into it only starts another round, so the wait
        // ends when `done` holds and not before.
        while (!loadGate.waitUntil(dispatch::Clock::uptime() + 3600, done)) {
        }
    }

    // Takes the loaded model out; the caller lets it go. Called under loadGate.
    std::shared_ptr<murmelix::AsrManager> takeLoaded() {
        // Ownership goes to the caller so that a large model need not be torn down while others
        // wait for the lock.
        auto out = std::move(manager);
        manager.reset();
        loadedModels.reset();
        decoderLayers = 0;
        ready = false;
        return out;
    }
};

namespace {

std::string errorText(const std::exception& e) { return e.what(); }

void removeAllQuietly(const fs::path& path) {
    // Errors go into a code nobody reads, because a destructor uses this for cleanup and must not
    // throw.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Puts a checked folder where the old one was in two renames; a failure puts the old one back.
std::optional<std::string> replaceFolder(const fs::path& fresh, const fs::path& target,
                                         const fs::path& aside) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the target also counts as the
    // old folder and is moved aside.
    const bool hadOld = fs::exists(fs::symlink_status(target, ec));
    if (hadOld) {
        // The old folder has to go first: a rename cannot replace a directory that still holds
        // files.
        fs::rename(target, aside, ec);
        if (ec) return ec.message();
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        std::error_code ignored;
        // A failure to restore is not reported separately; the caller gets the error of the rename
        // that failed first.
        if (hadOld) fs::rename(aside, target, ignored);
        return ec.message();
    }
    return std::nullopt;
}

} // namespace

ParakeetEngine::Collaborators ParakeetEngine::Collaborators::standard() {
    // Both steps name the same version and precision, so that what the hub download fetches is
    // what the loader expects.
    Collaborators c;
    c.loadModels = [](const fs::path& directory, const DownloadUtils::ProgressHandler& progress) {
        return AsrModels::load(directory, nullptr, murmelix::AsrModelVersion::v3,
                               murmelix::ParakeetEncoderPrecision::int8, std::nullopt, progress);
    };
    c.downloadFromHub = [](const DownloadUtils::ProgressHandler& progress) {
        return AsrModels::download(std::nullopt, false, murmelix::AsrModelVersion::v3,
                                   murmelix::ParakeetEncoderPrecision::int8, progress);
    };
    return c;
}

ParakeetEngine& ParakeetEngine::shared() { return platform::ProcessContext::current().get<ParakeetEngine>(); }

// Two separate queues let a load run while a long download is under way; each of them alone does
// one job at a time.
ParakeetEngine::ParakeetEngine(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), state_(std::make_shared<State>()),
      loadQueue_(dispatch::Queue::makeSerial("ru.quorvel.parakeet.load", dispatch::QoS::userInitiated)),
      downloadQueue_(
          dispatch::Queue::makeSerial("ru.quorvel.parakeet.download", dispatch::QoS::userInitiated)) {}

// Both jobs capture `this`, so the engine may not go away before `loading` and `downloading` are
// null.
ParakeetEngine::~ParakeetEngine() {
    waitForPendingLoad();
    // The download's job uses the engine.
    std::unique_lock lock(state_->loadGate);
    state_->waitLocked([this] { return !state_->downloading; });
}

fs::path ParakeetEngine::modelDir() {
    return murmelix::MLModelConfigurationUtils::defaultModelsDirectory(murmelix::Repo::parakeetV3);
}

// Looks at the files on disk and says nothing about whether a model is loaded.
bool ParakeetEngine::modelInstalled() { return AsrModels::modelsExist(modelDir()); }

murmelix::ASRConfig ParakeetEngine::recognizerConfig() {
    murmelix::ASRConfig config = murmelix::ASRConfig::defaultConfig();
    config.melChunkContext = false;
    // As the tool does: more workers than usable processors only slow a long decode down.
    config.parallelChunkConcurrency = murmelix::ASRConfig::chunkConcurrency(std::nullopt);
    return config;
}

bool ParakeetEngine::ready() const {
    std::lock_guard lock(state_->loadGate);
    return state_->ready;
}

bool ParakeetEngine::downloading() const {
    std::lock_guard lock(state_->loadGate);
    return state_->downloading != nullptr;
}

int ParakeetEngine::decoderLayers() const {
    std::lock_guard lock(state_->loadGate);
    return state_->decoderLayers;
}

std::optional<AsrModels> ParakeetEngine::loadedModels() const {
    std::lock_guard lock(state_->loadGate);
    // Returned by value under the lock, so the caller's copy does not change when the engine
    // unloads.
    return state_->loadedModels;
}

// Blocks until the load ends, and callers that arrive meanwhile share its result. Not to be called
// from a job given to afterPendingLoad(): with no model loaded it would wait for a load queued
// behind that very job.
bool ParakeetEngine::loadIfNeeded() {
    std::unique_lock lock(state_->loadGate);
    if (state_->ready) return true;
    auto load = state_->loading;
    if (!load) {
        load = state_->loading = std::make_shared<State::Load>();
        // The destructor waits for the load, so the job may use the engine.
        loadQueue_->async([this, state = state_, load] {
            const bool loaded = loadNow();
            {
                std::lock_guard done(state->loadGate);
                load->done = true;
                load->loaded = loaded;
                // Once this is null and the lock released, the destructor may finish, so the rest
                // of the job touches just its own `state` and not the engine.
                state->loading.reset();
            }
            state->loadGate.broadcast();
        });
    }
    state_->waitLocked([&load] { return load->done; });
    return load->loaded;
}

void ParakeetEngine::waitForPendingLoad() {
    std::unique_lock lock(state_->loadGate);
    state_->waitLocked([this] { return !state_->loading; });
}

// Runs the job whether the load succeeded or not, and without one in flight as soon as the queue
// is free.
void ParakeetEngine::afterPendingLoad(std::function<void()> job) {
    // Behind the load on its serial queue.
    loadQueue_->async(std::move(job));
}

int ParakeetEngine::adopt(const AsrModels& models) {
    // The manager is built and filled before the lock is taken: the slow work holds nobody up, and
    // an exception from it leaves the previous model in use.
    auto manager = std::make_shared<murmelix::AsrManager>(recognizerConfig());
    manager->loadModels(models);
    const int layers = manager->decoderLayerCount();
    std::lock_guard lock(state_->loadGate);
    state_->loadedModels = models;
    state_->manager = std::move(manager);
    state_->decoderLayers = layers;
    state_->ready = true;
    return layers;
}

bool ParakeetEngine::loadNow() {
    const fs::path dir = modelDir();
    // Checked first so that a missing model is logged as such and the loader is not called at all.
    if (!AsrModels::modelsExist(dir)) {
        qvLog("parakeet: модель не установлена");
        return false;
    }
    const double started = dispatch::Clock::uptime();
    // A failed load must never turn into a download.
    OfflinePolicy::shared().enforce();
    try {
        // Both calls may throw; either way the load counts as failed and the engine's fields stay
        // as they were.
        const int layers = adopt(collaborators_.loadModels(dir, {}));
        const auto ms = static_cast<long long>((dispatch::Clock::uptime() - started) * 1000);
        qvLog("parakeet: модель загружена за {}мс (layers={})", ms, layers);
        return true;
    } catch (const std::exception& e) {
        qvLog("parakeet: загрузка не удалась: {}", qvLogValue(errorText(e)));
        return false;
    }
}

std::optional<std::string> ParakeetEngine::transcribe(std::span<const float> samples,
                                                      const std::string& language) {
    std::optional<murmelix::ASRResult> result = recognize(samples, language);
    if (!result) return std::nullopt;
    return std::move(result->text);
}

std::optional<murmelix::ASRResult> ParakeetEngine::recognize(std::span<const float> samples,
                                                             const std::string& language) {
    // Setting this variable to 1 makes each recognition fail, so that the caller's fallback can be
    // tried with a working model.
    if (platform::foundation::ProcessInfo::environment("QUORVEL_PARAKEET_FAIL") == "1") {
        qvLog("parakeet: ОТКАЗ ПО КРЮЧКУ QUORVEL_PARAKEET_FAIL — проверяем запасной путь");
        return std::nullopt;
    }
    std::shared_ptr<murmelix::AsrManager> manager; // kept for the whole call: an unload waits for it
    int layers = 0;
    {
        std::lock_guard lock(state_->loadGate);
        // Manager and layer count are copied under one lock, so a model swapped in between cannot
        // leave them mismatched.
        manager = state_->manager;
        layers = state_->decoderLayers;
    }
    // Recognition does not start a load: without a loaded model it answers none at once.
    if (!manager) return std::nullopt;
    try {
        // A new decoder state for each call, so nothing carries over from one recording to the
        // next.
        auto decoderState = murmelix::TdtDecoderState::make(layers);
        const auto hint = murmelix::Languages::fromRaw(language);
        return manager->transcribe(samples, decoderState, hint);
    } catch (const std::exception& e) {
        qvLog("parakeet: ошибка транскрипции: {}", qvLogValue(errorText(e)));
        return std::nullopt;
    }
}

// Blocks until the download has ended and the model is loaded or has failed. A second caller
// starts nothing: its handler joins the list and it gets the same result.
bool ParakeetEngine::download(std::function<void(double)> progress) {
    std::unique_lock lock(state_->loadGate);
    auto run = state_->downloading;
    if (run) {
        qvLog("parakeet: скачивание уже идёт — ждём его");
    } else {
        run = state_->downloading = std::make_shared<State::Download>();
        // The destructor waits for the download, so the job may use the engine.
        downloadQueue_->async([this, state = state_, run] {
            // Reports may arrive on the main queue after the download has ended: they keep what
            // they touch.
            const auto report = [state, run](double fraction) {
                std::vector<std::function<void(double)>> listeners;
                {
                    std::lock_guard held(state->loadGate);
                    // Copied so that the handlers run without the lock; a slow one would otherwise
                    // stall everybody who needs loadGate.
                    listeners = run->listeners;
                }
                for (const auto& listener : listeners) listener(fraction);
            };
            const bool ok = downloadNow(report);
            {
                std::lock_guard done(state->loadGate);
                run->done = true;
                run->ok = ok;
                state->downloading.reset();
            }
            state->loadGate.broadcast();
        });
    }
    // The lock has been held since the top, so the first caller's handler is in the list before
    // the job can report; one that joins later hears only what follows.
    if (progress) run->listeners.push_back(std::move(progress));
    state_->waitLocked([&run] { return run->done; });
    return run->ok;
}

bool ParakeetEngine::downloadNow(const std::function<void(double)>& progress) {
    // The hub is tried only after the mirror path has answered false, whatever the reason.
    if (downloadFromMirror(progress)) return true;

    const DownloadUtils::ProgressHandler handler = [progress](const DownloadUtils::DownloadProgress& p) {
        progress(p.fractionCompleted);
    };
    try {
        // The guard opens the network for the speech package and closes it again on each way out,
        // an exception included.
        auto network = OfflinePolicy::shared().beginUserDownload();
        const fs::path folder = collaborators_.downloadFromHub(handler);
        // This load still runs inside the user's download, with the network open until end().
        const int layers = adopt(collaborators_.loadModels(folder, handler));
        network.end();
        qvLog("parakeet: модель скачана и загружена (HF-фолбэк, layers={})", layers);
        return true;
    } catch (const std::exception& e) {
        // The network closed as the try block's scope ended.
        qvLog("parakeet: скачивание не удалось: {}", qvLogValue(errorText(e)));
        return false;
    }
}

// Goes from cheap to costly checks: transfer, size, digest, unpacking, completeness, and only then
// the swap and the load. Each failure answers false, which sends downloadNow() on to the hub.
bool ParakeetEngine::downloadFromMirror(const std::function<void(double)>& progress) {
    // A copy, so that address, size and digest come from one set even if the shared values are
    // replaced during the transfer.
    const ModelSources sources = ModelSources::shared();
    const auto url =
        platform::foundation::URL::fromString(sources.mirror + "/models/parakeet/parakeet-v3.tar.gz");
    if (!url) return false;

    // The archive waits in the transfers' private folder, where nobody else can swap it.
    fs::path folder = platform::net::CurlTransport::defaultTemporaryFolder();
    if (!platform::system::ensurePrivateFolder(folder))
        folder = platform::foundation::FileLocations::temporary();
    // A fresh UUID in the name keeps two transfers at the same time from writing to one file.
    const fs::path archive =
        folder / ("parakeet-v3-" + platform::foundation::UUID().uuidString() + ".tar.gz");
    if (!TarballDownloader::download(*url, archive, progress)) return false;
    struct RemoveArchive {
        // A reference is enough here: `archive` is declared earlier and so destroyed after this
        // guard. The staging guard below relies on the same order.
        const fs::path& path;
        ~RemoveArchive() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeArchive{archive};

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(archive, ec);
    // The error is tested first because a failed file_size still returns a number, the largest one
    // the type holds.
    if (ec || size != sources.parakeetArchiveSize) {
        if (ec)
            qvLog("parakeet mirror: размер не сошёлся (? ≠ {}) — уходим на HF", sources.parakeetArchiveSize);
        else
            qvLog("parakeet mirror: размер не сошёлся ({} ≠ {}) — уходим на HF", size,
                  sources.parakeetArchiveSize);
        return false;
    }
    const auto digest = platform::crypto::sha256File(archive);
    // A file that cannot be read gives no digest and counts as a mismatch. The digests are
    // compared as text, so letter case matters.
    if (!digest || *digest != sources.parakeetArchiveSHA256) {
        qvLog("parakeet mirror: SHA-256 не сошёлся — архив отклонён, уходим на HF");
        return false;
    }
    qvLog("parakeet mirror: архив проверен (размер + SHA-256) — распаковываю");

    // Unpacked beside the model folder under the same folder name, so the presence check reads the
    // same version; only a complete set is moved into place, and a failure leaves the old folder.
    const fs::path target = modelDir();
    // Placed in the target's parent folder because a rename cannot cross file systems; the UUID
    // keeps runs apart.
    const fs::path stagingRoot =
        target.parent_path() / (".parakeet-mirror-" + platform::foundation::UUID().uuidString());
    const fs::path staging = stagingRoot / target.filename();
    struct RemoveStaging {
        const fs::path& path;
        ~RemoveStaging() { removeAllQuietly(path); }
    } removeStaging{stagingRoot};
    if (!platform::system::createPrivateDirectories(staging)) {
        qvLog("parakeet mirror: cannot create the folder {} — уходим на HF", qvLogValue(staging.string()));
        return false;
    }
    const auto unpacked = platform::archive::unpackTarGz(archive, staging);
    if (!unpacked.ok()) qvLog("parakeet mirror: распаковка: {}", qvLogValue(unpacked.reason));
    // An archive that unpacks without error must still hold the complete set of model files before
    // it may replace anything.
    if (!unpacked.ok() || !AsrModels::modelsExist(staging)) {
        qvLog("parakeet mirror: распаковка/структура не сошлись (tar={}) — уходим на HF", unpacked.status);
        return false;
    }
    // The old folder ends up inside stagingRoot, so the guard deletes it when this function
    // returns, also when the load below fails.
    if (const auto failure = replaceFolder(staging, target, stagingRoot / "previous")) {
        qvLog("parakeet mirror: {} — уходим на HF", qvLogValue(*failure));
        return false;
    }

    // This path holds no UserDownload, so the load runs offline unless another user download is
    // alive.
    OfflinePolicy::shared().enforce();
    try {
        const int layers = adopt(collaborators_.loadModels(target, {}));
        qvLog("parakeet: модель c зеркала {} (layers={})", sources.mirrorHost(), layers);
        return true;
    } catch (const std::exception& e) {
        qvLog("parakeet mirror: {} — уходим на HF", qvLogValue(errorText(e)));
        return false;
    }
}

// Answers false only while a load is queued or running; with nothing loaded there is nothing to do
// and the answer is true.
bool ParakeetEngine::unload() {
    std::shared_ptr<murmelix::AsrManager> manager;
    {
        std::lock_guard lock(state_->loadGate);
        if (state_->loading) return false;
        if (!state_->ready) return true;
        manager = state_->takeLoaded();
    }
    // The model's memory is given back off the caller's thread.
    dispatch::Queue::global(dispatch::QoS::utility).async([manager = std::move(manager)]() mutable {
        qvLog("parakeet: модель выгружена после диктовки (настройка)");
        // Frees the manager unless a recognition still holds it; then the memory goes when that
        // call returns.
        manager.reset();
    });
    return true;
}

// Returns at once. Recognition stops finding a model right away, the files go on a worker queue,
// and `completion` is called on the main queue.
void ParakeetEngine::deleteModel(std::function<void(bool)> completion) {
    std::shared_ptr<murmelix::AsrManager> manager;
    {
        std::lock_guard lock(state_->loadGate);
        manager = state_->takeLoaded();
    }
    dispatch::Queue::global(dispatch::QoS::userInitiated)
        .async([state = state_, manager = std::move(manager), completion = std::move(completion)]() mutable {
            bool ok = true;
            {
                // A load or download still running would finish onto deleted files, or bring the
                // folder back: the removal waits for it, and what it loaded goes too.
                std::unique_lock lock(state->loadGate);
                // The wait happens on the worker, so a caller on the main thread is not blocked by
                // a long download.
                state->waitLocked([&] { return !state->loading && !state->downloading; });
                auto loadedMeanwhile = state->takeLoaded();
                // loadGate stays held during the removal, so no new load or download can start on
                // a half-deleted folder.
                const fs::path dir = modelDir();
                std::error_code ec;
                // A missing folder counts as success: `ok` stays true.
                if (!fs::exists(fs::symlink_status(dir, ec))) {
                    qvLog("parakeet: удалять нечего");
                } else if (fs::remove_all(dir, ec); !ec) {
                    qvLog("parakeet: модель удалена ({})", qvLogValue(dir.string()));
                } else {
                    qvLog("parakeet: удаление не удалось: {}", qvLogValue(ec.message()));
                    ok = false;
                }
            }
            manager.reset();
            dispatch::Queue::main().async([completion = std::move(completion), ok] {
                // An empty completion is allowed.
                if (completion) completion(ok);
            });
        });
}

} // namespace quorvel
