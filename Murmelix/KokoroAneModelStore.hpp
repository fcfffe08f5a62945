#pragma once
// Everything the Kokoro voice needs at synthesis time, for one variant: the seven stage models,
// the phoneme vocabulary, the voice packs asked for so far and, for the Mandarin variant, the
// Mandarin front end. Missing assets are fetched through KokoroAneResourceDownloader, loaded once and
// kept until cleanup(). It runs no prediction itself.
//
// One operation at a time: every public operation takes the store's lock, but lets it go around each
// downloader call and looks at the state again afterwards. Two overlapping first calls may therefore
// both fetch; what was stored last stays. The models, vocabulary, packs and pipelines it hands out
// are shared with the caller and used outside the store.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneStage.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "Murmelix/MandarinCustomLexicon.hpp"
#include "Murmelix/MandarinG2P.hpp"
#include "platform/ml/Model.hpp"

namespace murmelix {

class KokoroAneVocab;
class KokoroAneVoicePack;
class MandarinG2pwModel;

class KokoroAneModelStore {
  public:
    // Stores the three values; no input or output. No directory means the synthesis cache's
    // "Models" folder.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant);
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    // Returns at once while models are held. Otherwise makes sure the variant's files are there,
    // opens the seven stages in stage order (each with a configuration of its own: the stage's
    // compute units, low-precision accumulation on) and reads the vocabulary; these are kept only
    // when all of them loaded. Then it fetches the variant's default voice pack. Throws the
    // downloader's errors, KokoroAneError::modelNotLoaded for a missing bundle, the model's open
    // error, the vocabulary's and the voice pack's errors.
    // A failing default voice pack still leaves the store loaded (isLoaded() true, the next call
    // returns at once), so a caller must check what this call throws: the pack is fetched again by
    // voicePack().
    void loadIfNeeded();

    // Throws KokoroAneError::modelNotLoaded(the stage's bundle name) when no models are held.
    std::shared_ptr<platform::ml::Model> model(KokoroAneStage stage) const;
    // Throws KokoroAneError::modelNotLoaded("vocab.json") when none is loaded.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The pack of that name, fetched and loaded on first use and kept. Throws
    // KokoroAneError::modelNotLoaded("voice pack (repo not initialized)") before a load, else the
    // downloader's and the pack's errors.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& name);
    // Whether all seven stages and the vocabulary are held.
    bool isLoaded() const;

    // The Mandarin front end over the variant's dictionaries, the HMM segmenter and the polyphone
    // model when they can be had (a warning or an info line otherwise), and the custom lexicon;
    // built on first use and kept. Throws KokoroAneError::inputProcessingFailed on an English store,
    // KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)") before a load, else the
    // dictionaries' download, read and parse errors (nothing is kept then).
    MandarinG2P mandarinG2PPipeline();
    // Replaces the custom lexicon, also in the pipeline already built.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // Drops the models, vocabulary, packs, repository folder and pipeline; the lexicon, directory,
    // compute units and variant stay, and the next loadIfNeeded() loads again.
    void cleanup();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    KokoroAneVariant variant() const { return variant_; }
    MandarinCustomLexicon mandarinCustomLexicon() const;

  private:
    std::shared_ptr<const KokoroAneVoicePack> voicePackLocked(std::unique_lock<std::mutex>& lock,
                                                              const std::string& name);
    // The polyphone model of the repository folder, or null (logged only when loading failed).
    // Called with the lock held; lets it go around the download.
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(std::unique_lock<std::mutex>& lock,
                                                           const std::filesystem::path& repoDirectory);

    AppLogger logger_{"KokoroAneModelStore"};
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::Model>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<MandarinG2P> mandarinG2P_;
    MandarinCustomLexicon mandarinCustomLexicon_ = MandarinCustomLexicon::empty();
    std::optional<std::filesystem::path> directory_;
    KokoroAneComputeUnits computeUnits_;
    KokoroAneVariant variant_;
    mutable std::mutex mutex_;
};

} // namespace murmelix
