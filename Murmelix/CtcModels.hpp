#pragma once
// One loaded CTC model set of vocabulary boosting (the mel front end, the encoder with its CTC
// head, the configuration both were opened with, the id-to-piece vocabulary and the variant), and
// the class-level operations that find, fetch and load one. Copies share the two models. Every
// operation blocks its caller until it is done and keeps no state apart from its logger
// (category "CtcModels", info level).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Murmelix/CtcModelVariant.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

struct CtcModels {
    std::shared_ptr<platform::ml::Model> melSpectrogram;
    std::shared_ptr<platform::ml::Model> encoder;
    std::shared_ptr<platform::ml::ModelConfiguration> configuration;
    std::map<std::int64_t, std::string> vocabulary; // CTC token id -> piece
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // The variant's folder in the model store (Application Support/Murmelix/Models/<folder>);
    // nothing is created or checked.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static std::shared_ptr<platform::ml::ModelConfiguration> defaultConfiguration();
    // Both bundles and "vocab.json" are there ("tokenizer.json" is not checked).
    static bool modelsExist(const std::filesystem::path& directory);

    // Makes sure the folder (the variant's default when none) holds the models, fetching them
    // through the model store; returns it. With `force`, what is there is removed first, which is
    // refused (AsrModelsError::loadingFailed) for a folder not named as the variant's store folder
    // or not directly inside the models root.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to,
                                          CtcModelVariant variant, bool force = false);
    // Through the model store (which fetches missing models and repairs a broken copy once).
    static CtcModels load(const std::filesystem::path& directory, CtcModelVariant variant);
    // The folder's files as they are, compiling a bundle that does not open; never touches the
    // network.
    static CtcModels loadDirect(const std::filesystem::path& directory, CtcModelVariant variant);
    // download (not forced), then load from the folder it gave.
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);

    // The two models of the store's answer, or AsrModelsError::loadingFailed ("Failed to load CTC
    // MelSpectrogram or AudioEncoder models") when either is missing; the vocabulary is left empty.
    static CtcModels fromLoaded(const DownloadUtils::LoadedModels& loaded,
                                std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                                CtcModelVariant variant);

  private:
    // "vocab.json" of the folder; an empty vocabulary or one whose root is not an object of
    // strings fails with AsrModelsError::loadingFailed naming the file.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& directory);
};

} // namespace murmelix
