/*
 * Loads and caches the models, vocabulary, voice packs and Mandarin text pipeline of one voice
 * variant, behind a single mutex. loadIfNeeded must come first, because it records the repository
 * directory that voice packs and the Mandarin pipeline are fetched against; before that, they
 * throw modelNotLoaded. Downloads run with the mutex released, so state may change across them,
 * while parsing and opening models hold it and make other callers wait. Results are handed out as
 * shared pointers or copies, so they outlive a cleanup.
 */
#include "Murmelix/KokoroAneModelStore.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/KokoroAneConstants.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/KokoroAneResourceDownloader.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/KokoroAneVoicePack.hpp"
#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

namespace fs = std::filesystem;

namespace {

// Maps a stage to its field by name, so the order of the stage list and of the struct's fields
// need not agree.
platform::ml::ComputeUnits kokoroStoreStageUnits(const KokoroAneComputeUnits& units, KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert: return units.albert;
    case KokoroAneStage::postAlbert: return units.postAlbert;
    case KokoroAneStage::alignment: return units.alignment;
    case KokoroAneStage::prosody: return units.prosody;
    case KokoroAneStage::noise: return units.noise;
    case KokoroAneStage::vocoder: return units.vocoder;
    case KokoroAneStage::tail: return units.tail;
    }
    return units.albert;
}

// Runs a downloader call without the store's lock, so other calls on the store go on meanwhile.
template <class Call> auto kokoroStoreUnlocked(std::unique_lock<std::mutex>& lock, Call&& call) {
    // The destructor takes the lock back both on return and when the call throws, so the caller
    // finds it held again either way, as its unique_lock and later member accesses expect.
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
    };
    // The lock must be held on entry: unlocking a unique_lock that doesn't own its mutex throws.
    lock.unlock();
    Relock relock{lock};
    return call();
}

} // namespace

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory,
                                         KokoroAneComputeUnits computeUnits, KokoroAneVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

// Does nothing once models are present. Everything is gathered in locals first, so a missing
// bundle, a failed open or a bad vocabulary leaves the store empty and the next call starts over.
void KokoroAneModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (!models_.empty()) return;

    // Local copies, since the lambda runs while the mutex is free and should not read members.
    const std::optional<fs::path> directory = directory_;
    const KokoroAneVariant variant = variant_;
    const fs::path repoDirectory = kokoroStoreUnlocked(
        lock, [&] { return KokoroAneResourceDownloader::ensureModels(variant, directory); });
    // Another call may have loaded the store meanwhile.
    if (!models_.empty()) return;

    logger_.info(
        fmt::format("Loading 7 KokoroAne CoreML models from {}...", logValue(repoDirectory.string())));
    const double start = platform::dispatch::Clock::uptime();
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::Model>> loaded;
    for (const KokoroAneStage stage : KokoroAneStages::allCases) {
        const std::string bundle(bundleName(stage));
        const fs::path bundlePath = repoDirectory / bundle;
        std::error_code error;
        // The error-code form of exists doesn't throw; a path that can't be checked counts as
        // missing and is reported under the bundle's name.
        if (!fs::exists(bundlePath, error)) throw KokoroAneError::modelNotLoaded(bundle);
        auto configuration = platform::ml::ModelConfiguration::make();
        configuration->setComputeUnits(kokoroStoreStageUnits(computeUnits_, stage));
        configuration->setAllowLowPrecisionAccumulationOnGPU(true);
        const double openStart = platform::dispatch::Clock::uptime();
        loaded[stage] = platform::ml::Model::open(bundlePath, std::move(configuration));
        // Uptime is in seconds, so a difference of 0.25 is logged as 250 ms.
        logger_.info(fmt::format("  loaded {} in {:.0f} ms", bundle,
                                 (platform::dispatch::Clock::uptime() - openStart) * 1000.0));
    }
    logger_.info(
        fmt::format("All 7 KokoroAne models loaded in {:.2f}s", platform::dispatch::Clock::uptime() - start));

    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repoDirectory / "vocab.json"));
    logger_.info(fmt::format("Loaded vocab ({} entries)", vocab->map().size()));

    // The three members are set under one hold of the lock, so no other call sees models without a
    // vocabulary. A non-empty models_ is what marks the store as loaded.
    models_ = std::move(loaded);
    vocab_ = std::move(vocab);
    repoDirectory_ = repoDirectory;

    // Must follow the assignment of repoDirectory_, which it needs. If fetching the default pack
    // throws, the models stay loaded and later calls return early; the pack is then fetched by the
    // first voicePack call that names it.
    voicePackLocked(lock, std::string(defaultVoice(variant_)));
}

// Throws until loading has finished. The shared pointer keeps the model alive for its user even if
// cleanup drops the store's own reference.
std::shared_ptr<platform::ml::Model> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& name) {
    std::unique_lock lock(mutex_);
    return voicePackLocked(lock, name);
}

// Expects the mutex held through lock and returns with it held, but releases it during the
// download. A failure caches nothing, so the next request for that name tries again.
std::shared_ptr<const KokoroAneVoicePack>
KokoroAneModelStore::voicePackLocked(std::unique_lock<std::mutex>& lock, const std::string& name) {
    if (const auto cached = voicePacks_.find(name); cached != voicePacks_.end()) return cached->second;
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");

    // Copied because cleanup can reset the member while the lock is released.
    const fs::path repoDirectory = *repoDirectory_;
    const KokoroAneVariant variant = variant_;
    const fs::path file = kokoroStoreUnlocked(
        lock, [&] { return KokoroAneResourceDownloader::ensureVoicePack(name, repoDirectory, variant); });
    // Another call may have loaded the same pack meanwhile: the one stored last stays.
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    voicePacks_[name] = pack;
    logger_.info(fmt::format("Loaded voice pack '{}'", logValue(name)));
    return pack;
}

// Asks about the stage models and the vocabulary; voice packs and the Mandarin pipeline don't
// count.
bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.size() == KokoroAneStages::allCases.size() && vocab_ != nullptr;
}

// Builds the pipeline on first use and caches it. The dictionary is required, so its errors reach
// the caller; the segmenter and the polyphone model may be absent. A pipeline cached without them
// stays that way until cleanup, as later calls return it before trying any asset.
MandarinG2P KokoroAneModelStore::mandarinG2PPipeline() {
    std::unique_lock lock(mutex_);
    if (mandarinG2P_) return *mandarinG2P_;
    if (variant_ != KokoroAneVariant::mandarin)
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    const fs::path repoDirectory = *repoDirectory_;

    const fs::path assets = kokoroStoreUnlocked(
        lock, [&] { return KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory); });
    auto dict = std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
        assets / KokoroAneConstants::g2pPinyinSingleFile, assets / KokoroAneConstants::g2pPinyinPhrasesFile));

    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm;
    const std::optional<fs::path> jiebaFolder = kokoroStoreUnlocked(
        lock, [&] { return KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory); });
    // No folder, or tables that fail to parse, leaves jiebaHmm null and the build goes on. An
    // exception from the fetch above lies outside the try and ends the build.
    if (jiebaFolder) {
        try {
            auto segmenter =
                std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(*jiebaFolder));
            logger_.info(
                fmt::format("Loaded jieba HMM tables (emit chars={})", segmenter->tables().emit().size()));
            jiebaHmm = std::move(segmenter);
        } catch (const std::exception& error) {
            logger_.warning(fmt::format("Jieba HMM tables failed to parse ({}); HMM segmentation disabled.",
                                        logValue(error.what())));
        }
    }

    std::shared_ptr<MandarinG2pwModel> g2pw = loadG2pwIfAvailable(lock, repoDirectory);

    MandarinG2P pipeline(std::move(dict), std::move(jiebaHmm), std::move(g2pw));
    // The lexicon as it stands now: it may have been replaced while the assets were fetched.
    pipeline.setCustomLexicon(mandarinCustomLexicon_);
    // Stored after the lexicon is set, so the cached pipeline and the returned one both start with
    // it.
    mandarinG2P_ = pipeline;
    logger_.info(fmt::format("Loaded Mandarin G2P (phrases={}, singles={}, jieba={}, g2pw={})",
                             pipeline.dict().phrases().size(), pipeline.dict().singles().size(),
                             pipeline.jiebaHmm() ? "true" : "false", pipeline.g2pw() ? "on" : "off"));
    return pipeline;
}

// Returns null when the assets are unavailable or a part fails to load, which leaves the pipeline
// with its dictionary alone for this step. The lock is released for the fetch and held while the
// tokenizer, catalog and model are opened.
std::shared_ptr<MandarinG2pwModel>
KokoroAneModelStore::loadG2pwIfAvailable(std::unique_lock<std::mutex>& lock, const fs::path& repoDirectory) {
    const std::optional<fs::path> folder = kokoroStoreUnlocked(
        lock, [&] { return KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory); });
    if (!folder) return nullptr;
    try {
        MandarinBertTokenizer tokenizer =
            MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
        MandarinPolyphoneCatalog catalog =
            MandarinPolyphoneCatalog::load(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile);
        // The polyphone model runs on the CPU and the Neural Engine whatever the stages use.
        auto configuration = platform::ml::ModelConfiguration::make();
        configuration->setComputeUnits(platform::ml::ComputeUnits::cpuAndNeuralEngine);
        auto model = platform::ml::Model::open(*folder / KokoroAneConstants::g2pwModelBundle,
                                               std::move(configuration));
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   MandarinBertTokenizer::defaultMaxLength);
    } catch (const std::exception& error) {
        // A feature left out because its assets failed: a warning, as the segmenter's.
        logger_.warning(
            fmt::format("g2pW load failed ({}) — Mandarin G2P will run dict-only", logValue(error.what())));
        return nullptr;
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    // The pipeline gets its lexicon before the move below; the other order would pass on a
    // moved-from value. Without a pipeline yet, the stored lexicon is applied when one is built.
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(lexicon);
    mandarinCustomLexicon_ = std::move(lexicon);
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    std::lock_guard lock(mutex_);
    return mandarinCustomLexicon_;
}

// Returns the store to its unloaded state. Directory, compute units, variant and custom lexicon
// remain, so a later loadIfNeeded loads the same setup and a rebuilt pipeline gets the same
// lexicon.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
}

} // namespace murmelix
