// Putting a Parakeet model set into the model store and telling whether one is there and usable:
// download (each model proved by opening it once), the two chains with load, the presence checks
// and the validity check that opens every model.

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

// The file manager's existence test: files and folders alike, following links.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// One model that download proves by opening it.
struct DownloadSpec {
    std::string fileName;
    ml::ComputeUnits computeUnits;
};

std::vector<DownloadSpec> downloadSpecs(AsrModelVersion version, const AsrModelFiles& files) {
    // download takes no configuration: the units are those of a fresh default one.
    const ml::ComputeUnits units = AsrModels::defaultConfiguration()->computeUnits();
    if (hasFusedEncoder(version))
        return {{files.preprocessor, units}, {files.decoder, units}, {files.joint, units}};
    return {{files.preprocessor, ml::ComputeUnits::cpuOnly},
            {files.encoder.value_or(std::string(ModelNames::ASR::encoderFile)), units},
            {files.decoder, units},
            {files.joint, units}};
}

// The first of the version's files (the models, then the vocabulary) missing from its repository
// folder; none when the set is complete.
std::optional<std::string> firstMissing(const fs::path& directory, AsrModelVersion version,
                                        ParakeetEncoderPrecision precision) {
    const fs::path folder = AsrModels::repositoryFolder(directory, version);
    for (const std::string& name : requiredModels(version, precision))
        if (!fileExists(folder / name)) return name;
    std::string vocabulary = modelFiles(version, precision).vocabulary;
    if (!fileExists(folder / vocabulary)) return vocabulary;
    return std::nullopt;
}

} // namespace

fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision,
                             const DownloadUtils::ProgressHandler& progressHandler) {
    if (isCtcOnly(version))
        throw AsrModelsError::downloadFailed("CTC-only model " + std::string(caseName(version)) +
                                             " must be downloaded via its dedicated model class (e.g., "
                                             "CtcZhCnModels)");
    const Repo repository = repo(version);
    const fs::path target =
        directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory(repository);
    logger().info("Downloading ASR models to: " + logValue(target.string()));
    const fs::path root = storeRoot(target);
    const fs::path folder = repositoryFolder(target, version);

    const AsrModelFiles files = modelFiles(version, encoderPrecision);
    const std::optional<std::string_view> variant = loadVariant(version, encoderPrecision);
    if (force) {
        // Offline nothing could be fetched: keep the models rather than fail half-way.
        if (DownloadUtils::enforceOffline())
            throw DownloadUtils::OfflineError::networkDisabled("AsrModels.download(" +
                                                               folderName(repository) + ")");
        // Only what the hub brings is replaced, and only once all of it has come: the old set stays
        // when the download fails, and a bundle added by hand (the fused set's CTC head) stays too.
        DownloadUtils::refillRepo(repository, root, variant, {files.vocabulary}, progressHandler);
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + logValue(target.string()));
        return target;
    }

    for (const DownloadSpec& spec : downloadSpecs(version, files))
        DownloadUtils::loadModels(repository, {spec.fileName}, root, spec.computeUnits, variant,
                                  progressHandler);

    // The loads check the repository's models only: a missing vocabulary would make the next load
    // fail, so it is fetched now or the download fails.
    if (firstMissing(target, version, encoderPrecision)) {
        try {
            DownloadUtils::downloadRepo(repository, root, variant, {files.vocabulary}, progressHandler);
        } catch (...) {
            logger().warning("Vocabulary download failed: " +
                             logValue(DownloadUtils::describeError(std::current_exception())));
        }
        if (const auto missing = firstMissing(target, version, encoderPrecision))
            throw AsrModelsError::modelNotFound(*missing, folder / *missing);
    }
    logger().info("Successfully downloaded ASR models");
    return target;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     std::shared_ptr<ml::ModelConfiguration> configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<ml::ComputeUnits> encoderComputeUnits,
                                     const DownloadUtils::ProgressHandler& progressHandler) {
    const fs::path folder = download(directory, false, version, encoderPrecision, progressHandler);
    return load(folder, std::move(configuration), version, encoderPrecision, encoderComputeUnits,
                progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          std::shared_ptr<ml::ModelConfiguration> configuration,
                                          std::optional<ml::ComputeUnits> encoderComputeUnits,
                                          const DownloadUtils::ProgressHandler& progressHandler) {
    const fs::path folder =
        directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3);
    return load(folder, std::move(configuration), AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

bool AsrModels::modelsExist(const fs::path& directory) {
    struct Candidate {
        std::string text;
        AsrModelVersion version;
    };
    // The versions' folder names in the store, in the order they are tried.
    static const std::array<Candidate, 4> candidates = [] {
        auto withoutCoreML = [](Repo r) {
            std::string text(name(r));
            for (std::size_t at; (at = text.find("-coreml")) != std::string::npos;) text.erase(at, 7);
            return platform::text::lowercased(text);
        };
        return std::array<Candidate, 4>{{{"parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m},
                                         {withoutCoreML(Repo::parakeetV2), AsrModelVersion::v2},
                                         {withoutCoreML(Repo::parakeetV3), AsrModelVersion::v3},
                                         {"parakeet-ja", AsrModelVersion::tdtJa}}};
    }();
    const std::string path = platform::text::lowercased(directory.string());
    AsrModelVersion version = AsrModelVersion::v3;
    for (const Candidate& candidate : candidates) {
        if (path.find(candidate.text) != std::string::npos) {
            version = candidate.version;
            break;
        }
    }
    return modelsExist(directory, version, ParakeetEncoderPrecision::int8);
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    return !firstMissing(directory, version, encoderPrecision);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    try {
        const fs::path directory = defaultCacheDirectory(version);
        if (!modelsExist(directory, version, encoderPrecision)) {
            logger().info("Model validation failed: model files not found");
            return false;
        }
        auto configuration = ml::ModelConfiguration::make();
        configuration->setComputeUnits(ml::ComputeUnits::cpuOnly);

        const AsrModelFiles files = modelFiles(version, encoderPrecision);
        std::vector<std::pair<std::string, std::string>> checks = {{"Preprocessor", files.preprocessor}};
        if (files.encoder) checks.emplace_back("Encoder", *files.encoder);
        checks.emplace_back("Decoder", files.decoder);
        checks.emplace_back("Joint", files.joint);

        const fs::path folder = repositoryFolder(directory, version);
        for (const auto& [label, fileName] : checks) {
            try {
                // Released at once: only whether it opens matters.
                ml::Model::open(folder / fileName, configuration);
            } catch (...) {
                logger().error("Model validation failed: " + label + " - " +
                               logValue(DownloadUtils::describeError(std::current_exception())));
                return false;
            }
        }
        return true;
    } catch (...) {
        logger().error("Model validation failed: " +
                       logValue(DownloadUtils::describeError(std::current_exception())));
        return false;
    }
}

} // namespace murmelix
