/*
 * Keeps one end-of-utterance recogniser and runs its loads, downloads and streams. A load or a
 * download prepares a recogniser outside the field lock and publishes it through adopt() once it
 * has succeeded. Stream calls take their own shared copy through currentManager() and work on
 * that, so a replacement or abandon() can't destroy it under them. The recogniser and the ready
 * flag are separate state: a stream uses whatever recogniser is held, while the flag decides
 * whether the next load has work to do.
 */
#include "dictation/StreamingEouEngine.hpp"

#include <exception>
#include <utility>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/StreamingEouAsrManager.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

// Eight chunks of the 160 ms size chosen in standardManager(): 8 × 160 = 1280.
constexpr int eouDebounceMs = 1280;

} // namespace

StreamingEouEngine& StreamingEouEngine::shared() {
    return platform::ProcessContext::current().get<StreamingEouEngine>();
}

StreamingEouEngine::StreamingEouEngine(ManagerFactory makeManager) : makeManager_(std::move(makeManager)) {}
StreamingEouEngine::~StreamingEouEngine() = default;

std::filesystem::path StreamingEouEngine::modelRoot() {
    // A failure shows when the files are looked for.
    return AppPaths::eouStreamingDirectory();
}

std::filesystem::path StreamingEouEngine::modelDir() {
    return modelRoot() / murmelix::folderName(murmelix::Repo::parakeetEou160);
}

bool StreamingEouEngine::modelInstalled() {
    namespace names = murmelix::ModelNames::ParakeetEOU;
    const auto dir = modelDir();
    std::error_code ec;
    // With the error code, a lookup that fails counts as a missing file instead of throwing; one
    // missing entry of the four is enough for false.
    for (auto entry : {names::encoderFile, names::decoderFile, names::jointFile, names::vocab})
        if (!std::filesystem::exists(dir / entry, ec)) return false;
    return true;
}

std::shared_ptr<murmelix::StreamingEouAsrManager> StreamingEouEngine::standardManager() {
    return std::make_shared<murmelix::StreamingEouAsrManager>(
        murmelix::MLModelConfigurationUtils::defaultConfiguration(
            platform::ml::ComputeUnits::cpuAndNeuralEngine),
        murmelix::StreamingChunkSize::ms160, eouDebounceMs, false);
}

bool StreamingEouEngine::ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

std::shared_ptr<murmelix::StreamingEouAsrManager> StreamingEouEngine::currentManager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

// Both fields change under one lock, so ready() can't be true for a recogniser not yet in place.
void StreamingEouEngine::adopt(std::shared_ptr<murmelix::StreamingEouAsrManager> manager) {
    std::lock_guard lock(mutex_);
    manager_ = std::move(manager);
    ready_ = true;
}

bool StreamingEouEngine::loadIfNeeded() {
    // Taken before the ready check: a second caller waits here for the first load, then finds the
    // flag set and returns without loading again. The order is loadMutex_ first, mutex_ inside it.
    std::lock_guard loading(loadMutex_);
    if (ready()) return true;
    if (!modelInstalled()) {
        qvLog("eou: модель не установлена");
        return false;
    }
    OfflinePolicy::shared().enforce();
    // A recogniser still held here lost its encoder states in resetStream(), so it is loaded again
    // in place. After abandon(), or before the first load, there is none and a new one is made; if
    // its load fails it is dropped, since adopt() isn't reached.
    auto manager = currentManager();
    if (!manager) manager = makeManager_();
    try {
        manager->loadModels(modelDir());
    } catch (const std::exception& e) {
        qvLog("eou: загрузка не удалась: {}", qvLogValue(e.what()));
        return false;
    }
    adopt(std::move(manager));
    qvLog("eou: модель загружена (офлайн)");
    return true;
}

bool StreamingEouEngine::download(const std::function<void(double)>& progress) {
    std::lock_guard loading(loadMutex_);
    auto network = OfflinePolicy::shared().beginUserDownload();
    // A new recogniser even when one is held: streams keep the old one until adopt(), and a failed
    // download leaves it and the ready flag as they were.
    auto manager = makeManager_();
    try {
        // Takes the root, whereas loadIfNeeded() passes the model's own folder inside it.
        manager->loadModels(modelRoot(),
                            murmelix::MLModelConfigurationUtils::defaultConfiguration(
                                platform::ml::ComputeUnits::cpuAndNeuralEngine),
                            [&progress](const murmelix::DownloadUtils::DownloadProgress& report) {
                                if (progress) progress(report.fractionCompleted);
                            });
    } catch (const std::exception& e) {
        network.end();
        qvLog("eou: скачивание не удалось: {}", qvLogValue(e.what()));
        return false;
    }
    network.end();
    // A normal return isn't enough: the files must be where the next loadIfNeeded() will look for
    // them.
    if (!modelInstalled()) {
        qvLog("eou: скачивание отчиталось об успехе, но файлов по {} нет", qvLogValue(modelDir().string()));
        return false;
    }
    adopt(std::move(manager));
    qvLog("eou: модель скачана и загружена");
    return true;
}

void StreamingEouEngine::abandon() {
    {
        // Takes only the field lock, not loadMutex_, so it doesn't wait for a load in progress.
        // The call that hangs still owns its copy of the recogniser.
        std::lock_guard lock(mutex_);
        manager_.reset();
        ready_ = false;
    }
    qvLog("eou: распознаватель не ответил — брошен, модель загружу заново");
}

void StreamingEouEngine::resetStream(murmelix::StreamingEouAsrManager& manager, const char* what) {
    manager.reset();
    if (manager.hasEncoderStates()) return;
    // Its chunks would all fail: the next load gives the recogniser fresh states.
    qvLog("eou: {} — состояния распознавателя не пересоздались, модель загружу заново", what);
    // Only the flag drops; the recogniser stays in manager_ for the next load to refill.
    std::lock_guard lock(mutex_);
    ready_ = false;
}

void StreamingEouEngine::startSession(std::function<void(const std::string&)> onPartial) {
    auto manager = currentManager();
    if (!manager) return;
    resetStream(*manager, "новый поток");
    manager->setPartialTranscriptCallback(std::move(onPartial));
}

void StreamingEouEngine::feed(std::span<const float> samples) {
    auto manager = currentManager();
    if (!manager || samples.empty()) return;
    // At this rate one 160 ms chunk is 2560 samples.
    auto buffer = platform::audio::PCMBuffer::makeMonoFloat(16000, samples);
    if (!buffer) return;
    // A failing chunk stays buffered in the recogniser and is tried again with the next feed.
    try {
        manager->process(*buffer);
    } catch (const std::exception&) {
    }
}

// The recogniser stays held afterwards; startSession() resets it before the next stream.
std::string StreamingEouEngine::finishSession() {
    auto manager = currentManager();
    if (!manager) return {};
    try {
        return manager->finish();
    } catch (const std::exception&) {
        return {};
    }
}

void StreamingEouEngine::cancelSession() {
    if (auto manager = currentManager()) resetStream(*manager, "отмена потока");
}

} // namespace quorvel
