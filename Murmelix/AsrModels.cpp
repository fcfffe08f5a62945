// Loading a Parakeet model set from the model store: one DownloadUtils::loadModels call per model so
// that each gets its own compute units, the optional CTC head of the fused family, then the
// vocabulary. Download, presence and validity live in AsrModelsDownload.cpp.

#include "Murmelix/AsrModels.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// One model to load with its compute units.
struct ModelSpec {
    std::string fileName;
    ml::ComputeUnits computeUnits;
};

// Falls back to the raw number, so a value that ml::name does not know still gives a readable log
// line.
std::string unitsName(ml::ComputeUnits units) {
    if (auto known = ml::name(units)) return std::string(*known);
    return "unknown(" + std::to_string(ml::rawValue(units)) + ")";
}

// The file manager's existence test: files and folders alike, following links.
bool existsAt(const fs::path& path) {
    // The error_code overload does not throw on a file system error; a path that cannot be
    // examined counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

// Returns a copy of the handle, so the model outlives the map it was found in. An absent name
// gives null, which the guards in load turn into errors.
AsrModels::ModelHandle modelNamed(const DownloadUtils::LoadedModels& models, const std::string& name) {
    auto it = models.find(name);
    return it == models.end() ? nullptr : it->second;
}

} // namespace

// The vocabulary is moved into one shared const object, so copying the set later copies a pointer
// and not the table.
AsrModels::AsrModels(ModelHandle encoderModel, ModelHandle preprocessorModel, ModelHandle decoderModel,
                     ModelHandle jointModel, ModelHandle ctcHeadModel,
                     std::shared_ptr<ml::ModelConfiguration> loadedWith, Vocabulary pieces,
                     AsrModelVersion modelVersion)
    : encoder(std::move(encoderModel)), preprocessor(std::move(preprocessorModel)),
      decoder(std::move(decoderModel)), joint(std::move(jointModel)), ctcHead(std::move(ctcHeadModel)),
      configuration(std::move(loadedWith)), vocabulary(std::make_shared<const Vocabulary>(std::move(pieces))),
      version(modelVersion) {}

// Goes by the version and not by whether encoder is null.
bool AsrModels::usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

const ModelNames::NameSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

const AppLogger& AsrModels::logger() {
    struct Logger {
        AppLogger logger{"AsrModels"};
    };
    return platform::ProcessContext::current().get<Logger>().logger;
}

fs::path AsrModels::storeRoot(const fs::path& directory) {
    // "…/store/parakeet-tdt-0.6b-v3/" names the same folder as without the slash.
    fs::path folder = directory;
    // With a trailing separator the path has no file name, and the first parent_path removes only
    // that separator: "/store/x/" becomes "/store/x", and the return below gives "/store". The
    // has_relative_path test leaves a bare root such as "/" alone.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder.parent_path();
}

// The last component of directory is dropped, whatever it is. A v2 folder passed together with v3
// therefore still leads to the v3 folder beside it.
fs::path AsrModels::repositoryFolder(const fs::path& directory, AsrModelVersion version) {
    return storeRoot(directory) / folderName(repo(version));
}

AsrModels AsrModels::load(const fs::path& directory, std::shared_ptr<ml::ModelConfiguration> configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<ml::ComputeUnits> encoderComputeUnits,
                          const DownloadUtils::ProgressHandler& progressHandler) {
    // Refused before anything is logged, read or fetched.
    if (isCtcOnly(version))
        throw AsrModelsError::loadingFailed(
            "CTC-only model " + std::string(caseName(version)) +
            " must be loaded via its dedicated manager class (e.g., CtcZhCnManager)");
    logger().info("Loading ASR models from: " + logValue(directory.string()));

    // Filled in before the units are read below, which dereferences it. The same object ends up in
    // the result, so a caller who passed null still gets a configuration back.
    if (!configuration) configuration = defaultConfiguration();
    // Only the units reach the loads; each load makes its own configuration.
    const ml::ComputeUnits units = configuration->computeUnits();
    // The loads take the store root together with the repository, so they get the parent and not
    // directory itself.
    const fs::path root = storeRoot(directory);
    const Repo repository = repo(version);
    const AsrModelFiles files = modelFiles(version, encoderPrecision);
    const std::optional<std::string_view> variant = loadVariant(version, encoderPrecision);

    // The split front end's preprocessor always runs on the CPU.
    std::vector<ModelSpec> frontEnd;
    if (hasFusedEncoder(version)) {
        frontEnd.push_back({files.preprocessor, units});
    } else {
        frontEnd.push_back({files.preprocessor, ml::ComputeUnits::cpuOnly});
        // A version with a separate encoder takes the caller's units here, or the common ones when
        // none were given. The fallback name must match the one used in the lookup after the loop,
        // because working is keyed by file name.
        frontEnd.push_back({files.encoder.value_or(std::string(ModelNames::ASR::encoderFile)),
                            encoderComputeUnits.value_or(units)});
    }
    // Collects the front end by file name, so that the checks after the loop can tell which model
    // is absent.
    DownloadUtils::LoadedModels working;
    for (const ModelSpec& spec : frontEnd) {
        const auto loaded = DownloadUtils::loadModels(repository, {spec.fileName}, root, spec.computeUnits,
                                                      variant, progressHandler);
        // A model missing from the result is only skipped here; the guards below decide whether
        // that is fatal.
        if (auto model = modelNamed(loaded, spec.fileName)) {
            working.insert_or_assign(spec.fileName, std::move(model));
            logger().info("Loaded " + spec.fileName + " with compute units: " + unitsName(spec.computeUnits));
        }
    }

    ModelHandle preprocessor = modelNamed(working, files.preprocessor);
    if (!preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    ModelHandle encoder =
        modelNamed(working, files.encoder.value_or(std::string(ModelNames::ASR::encoderFile)));
    // For a fused version the loop loaded no encoder, so the lookup gives null, and that is the
    // expected state. For every other version null ends the load.
    if (!encoder && !hasFusedEncoder(version))
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    // The map returned by loadModels is a temporary that dies at the end of this statement; the
    // handle copied out of it keeps the model alive.
    ModelHandle decoder = modelNamed(
        DownloadUtils::loadModels(repository, {files.decoder}, root, units, variant, progressHandler),
        files.decoder);
    if (!decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    ModelHandle joint = modelNamed(
        DownloadUtils::loadModels(repository, {files.joint}, root, units, variant, progressHandler),
        files.joint);
    if (!joint) throw AsrModelsError::loadingFailed(jointGuardMessage(version));
    logger().info("Loaded " + files.joint);

    ModelHandle ctcHead;
    // The head is optional: a failure to open or fetch it is logged and leaves ctcHead null, while
    // the rest of the set still loads.
    if (version == AsrModelVersion::tdtCtc110m) {
        const std::string headFile(ModelNames::ASR::ctcHeadFile);
        // A head already lying in the fused set's own folder is tried first, before the separate
        // repository is asked.
        const fs::path local = root / folderName(Repo::parakeetTdtCtc110m) / headFile;
        if (existsAt(local)) {
            // A fresh configuration carrying only the units, in line with the other loads, so
            // other settings of the caller's object do not reach the head.
            auto headConfiguration = ml::ModelConfiguration::make();
            headConfiguration->setComputeUnits(units);
            try {
                ctcHead = ml::Model::open(local, headConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                logger().warning("CTC head model found but failed to load: " + logValue(local.string()));
            }
        }
        // Reached with null both when there was no local head and when the local one failed to
        // open, so a bad local copy falls back to the other repository.
        if (!ctcHead) {
            try {
                // The head comes from a different repository than the rest of the set, so the
                // version's variant is not passed on.
                ctcHead = modelNamed(DownloadUtils::loadModels(Repo::parakeetCtc110m, {headFile}, root, units,
                                                               std::nullopt, progressHandler),
                                     headFile);
                if (ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (...) {
                logger().warning("CTC head model not available: " +
                                 logValue(DownloadUtils::describeError(std::current_exception())));
            }
        }
    }

    Vocabulary vocabulary = loadVocabulary(directory, version);
    // Needs the joint, whose metadata gives the token count, so it must run before the handles are
    // moved into the result below.
    checkVocabularyCoverage(vocabulary, *joint, directory, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), std::move(configuration), std::move(vocabulary), version);
}

std::string AsrModels::jointGuardMessage(AsrModelVersion version) {
    std::string message =
        "Failed to load joint model " + modelFiles(version, ParakeetEncoderPrecision::int8).joint;
    if (version == AsrModelVersion::v3)
        message += " (required for v3; delete the models directory to force a fresh download)";
    return message;
}

AsrModels AsrModels::loadFromCache(std::shared_ptr<ml::ModelConfiguration> configuration,
                                   AsrModelVersion version,
                                   std::optional<ml::ComputeUnits> encoderComputeUnits,
                                   const DownloadUtils::ProgressHandler& progressHandler) {
    // The default directory is already the version's repository folder; load strips its last
    // component and appends the same folder name again. Precision is fixed at int8, so int4 has to
    // go through load itself.
    return load(defaultCacheDirectory(version), std::move(configuration), version,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

std::shared_ptr<ml::ModelConfiguration> AsrModels::defaultConfiguration() {
    // When load gets no configuration, these units apply to every model except a split front end's
    // preprocessor, which stays on the CPU, and an encoder given its own units.
    return MLModelConfigurationUtils::defaultConfiguration(ml::ComputeUnits::cpuAndNeuralEngine);
}

std::shared_ptr<ml::ModelConfiguration> AsrModels::optimizedConfiguration(bool enableFP16) {
    // Build machines have no Neural Engine to speak of: a "CI" variable, even empty, means the CPU.
    const bool onCI = platform::foundation::ProcessInfo::environment("CI").has_value();
    // A new object on each call, so changing one result does not affect another. Passed to load,
    // only its units influence how the models are opened; the low-precision flag is merely carried
    // along in the result's configuration.
    auto configuration = ml::ModelConfiguration::make();
    configuration->setComputeUnits(onCI ? ml::ComputeUnits::cpuOnly : ml::ComputeUnits::cpuAndNeuralEngine);
    configuration->setAllowLowPrecisionAccumulationOnGPU(enableFP16);
    return configuration;
}

ml::PredictionOptions AsrModels::optimizedPredictionOptions() {
    ml::PredictionOptions options;
    // No caller-owned output buffers are named, so providing the outputs is left to the
    // prediction.
    options.outputBackings = {};
    return options;
}

} // namespace murmelix
