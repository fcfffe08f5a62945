#pragma once
// The loaded CoreML models of one Parakeet token-and-duration transducer (preprocessor, encoder,
// decoder, joint, for tdtCtc110m also a CTC head) with its vocabulary and version, and the static
// operations that load, download and check such a set in the local model store.
//
// A folder handed to these operations stands only for its parent (the store root): files are read
// from, and downloaded into, the version's own repository folder beside it. The operations block
// the calling thread until they are done.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/ParakeetEncoderPrecision.hpp"
#include "Murmelix/Vocabulary.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

struct AsrModels {
    using ModelHandle = std::shared_ptr<platform::ml::Model>;
    // Token id -> piece, exactly as the vocabulary file gives it.
    using Vocabulary = murmelix::Vocabulary;

    // Copies share the models, the configuration and the vocabulary.
    ModelHandle encoder; // null for tdtCtc110m
    ModelHandle preprocessor;
    ModelHandle decoder;
    ModelHandle joint;
    ModelHandle ctcHead; // only tdtCtc110m may have one
    std::shared_ptr<platform::ml::ModelConfiguration> configuration;
    std::shared_ptr<const Vocabulary> vocabulary; // never null
    AsrModelVersion version = AsrModelVersion::v3;

    AsrModels(ModelHandle encoder, ModelHandle preprocessor, ModelHandle decoder, ModelHandle joint,
              ModelHandle ctcHead, std::shared_ptr<platform::ml::ModelConfiguration> configuration,
              Vocabulary vocabulary, AsrModelVersion version);

    // Preprocessor and encoder are separate models (every version but tdtCtc110m).
    bool usesSplitFrontend() const;

    // "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc".
    static const ModelNames::NameSet& requiredModelNames();

    // The component's logger (category "AsrModels").
    static const AppLogger& logger();

    // The parent of a folder handed to these operations (a trailing separator ignored): the store
    // root the version's repository folder lies in.
    static std::filesystem::path storeRoot(const std::filesystem::path& directory);
    // storeRoot(directory) + the version's repository folder name: where the files are looked up.
    static std::filesystem::path repositoryFolder(const std::filesystem::path& directory,
                                                  AsrModelVersion version);

    // Loads each model through DownloadUtils::loadModels (which fills the store from the hub when
    // files are missing and recovers once from a failed load), one call per model with its own
    // compute units, then the vocabulary, which must cover the joint's tokens
    // (checkVocabularyCoverage). A null configuration means defaultConfiguration(); a
    // given one is stored in the result as that object. The encoder runs on encoderComputeUnits
    // when given. Throws the loads' errors unchanged, or AsrModelsError.
    static AsrModels load(const std::filesystem::path& directory,
                          std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                          const DownloadUtils::ProgressHandler& progressHandler = {});

    // The text of load's joint guard: "Failed to load joint model " + the joint file, with a hint to
    // delete the store folder for v3. loadModels returns every model or fails, so only a fault in
    // it would reach the guard.
    static std::string jointGuardMessage(AsrModelVersion version);

    // load from defaultCacheDirectory(version) with precision int8.
    static AsrModels
    loadFromCache(std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
                  AsrModelVersion version = AsrModelVersion::v3,
                  std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                  const DownloadUtils::ProgressHandler& progressHandler = {});

    // The model store's root + the version's repository folder.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Low-precision accumulation on, cpuAndNeuralEngine.
    static std::shared_ptr<platform::ml::ModelConfiguration> defaultConfiguration();

    // cpuOnly when the environment has a variable "CI" (whatever its value), else
    // cpuAndNeuralEngine; low-precision accumulation as enableFP16.
    static std::shared_ptr<platform::ml::ModelConfiguration> optimizedConfiguration(bool enableFP16 = true);

    // Options whose output backings are an empty map.
    static platform::ml::PredictionOptions optimizedPredictionOptions();

    // The vocabulary of the version's repository folder beside `directory` ("vocab.json" for
    // tdtJa, "parakeet_vocab.json" otherwise). Called by load after the models are loaded.
    // Throws AsrModelsError: modelNotFound, loadingFailed.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

    // A vocabulary that lacks a token the joint can emit turns that token into nothing: load
    // refuses it. The joint's creator-defined metadata "vocab_size" says how many tokens it emits
    // (ids 0 to size - 1); a joint that says nothing readable is not checked. Throws
    // AsrModelsError.loadingFailed naming the file (as loadVocabulary finds it) and the first id
    // missing.
    static void checkVocabularyCoverage(const Vocabulary& vocabulary, const platform::ml::Model& joint,
                                        const std::filesystem::path& directory, AsrModelVersion version);

    // --- Download, presence and validity (AsrModelsDownload.cpp) ---

    // Fills the version's repository folder from the hub, proving each model by opening it once;
    // a complete folder without `force` is left as it is, with no request. Returns the given
    // folder, or defaultCacheDirectory(version) when none was given.
    static std::filesystem::path
    download(const std::optional<std::filesystem::path>& directory = std::nullopt, bool force = false,
             AsrModelVersion version = AsrModelVersion::v3,
             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
             const DownloadUtils::ProgressHandler& progressHandler = {});

    // download without force, then load from the folder it returned.
    static AsrModels
    downloadAndLoad(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
                    AsrModelVersion version = AsrModelVersion::v3,
                    ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                    std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                    const DownloadUtils::ProgressHandler& progressHandler = {});

    // load of v3 with precision int8 from `directory`, or from the store's default v3 folder.
    static AsrModels
    loadWithAutoRecovery(const std::optional<std::filesystem::path>& directory = std::nullopt,
                         std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
                         std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                         const DownloadUtils::ProgressHandler& progressHandler = {});

    // Presence alone, nothing opened or logged; the version is inferred from the lower-cased path
    // (v3 when nothing matches), with precision int8.
    static bool modelsExist(const std::filesystem::path& directory);
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);

    // Opens each model of the default folder on the CPU; any failure is false, nothing is repaired.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
};

} // namespace murmelix
