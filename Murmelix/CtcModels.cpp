/*
 * Locates, downloads and loads a CTC model set: a mel front end, an encoder and the vocabulary of
 * the encoder's CTC head. download fills a folder through DownloadUtils and hands back its path.
 * load takes the models from DownloadUtils and passes them through fromLoaded, while loadDirect
 * opens the bundles where they lie. Both then read the vocabulary and compare it with the
 * encoder's head, so the encoder has to be in place before that last step. Failures leave as
 * exceptions, and no half-filled set is returned from either loader.
 */
#include "Murmelix/CtcModels.hpp"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/VocabularyJson.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/ml/ModelCompiler.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;

// A vocabulary of a few thousand pieces is well under a megabyte; the file comes from the hub.
constexpr std::size_t maxVocabularyBytes = 16 * 1024 * 1024;

// Built on the first call, so it does not depend on the order in which static objects of other
// files are set up.
const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// The overload with an error code does not throw for a failed query: a path that cannot be looked
// at counts as absent.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A token id as the file writes it: an optional sign, then decimal digits only.
std::optional<std::int64_t> tokenId(std::string_view key) {
    if (key.empty()) return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus. The second test for empty
    // then catches a lone "+" or "-", and the digit loop refuses a second sign, as in "+-5".
    if (key.front() == '+' || key.front() == '-') {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    if (key.empty()) return std::nullopt;
    for (char c : key)
        if (c < '0' || c > '9') return std::nullopt;
    // Read without a sign, so that 9223372036854775808, the magnitude of the smallest 64-bit
    // number, still fits. Longer numbers that overflow even this type come back as an error and
    // give none.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), magnitude);
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > largest + 1) return std::nullopt;
        // The magnitude of the smallest value is one more than the largest positive one, so it
        // cannot be cast first and negated afterwards; it is returned directly. "-5" takes the
        // other branch and gives -5, and "-0" gives 0.
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// The model store's folder for a target: a forced download removes it, so only the variant's
// own folder name is accepted.
void checkForcedTarget(const fs::path& target, CtcModelVariant variant) {
    // Works on the text of the path without touching the disk. "models/x/../y/" becomes
    // "models/y/", whose file name is empty because of the trailing separator, so the parent step
    // turns it into "models/y" before the name is compared.
    fs::path normal = target.lexically_normal();
    if (!normal.empty() && !normal.has_filename()) normal = normal.parent_path();
    const std::string folder(folderName(repo(variant)));
    // A bare folder name with no parent is refused as well, since nothing then shows which models
    // folder it lies in.
    if (normal.filename() != folder || normal.parent_path().empty())
        throw AsrModelsError::loadingFailed("refusing to replace " + target.string() +
                                            ": a forced download of " + std::string(displayName(variant)) +
                                            " replaces only a folder named " + folder +
                                            " inside a models folder");
}

// Opens a bundle as it stands and, if that throws, compiles it and opens the result. Both attempts
// use the same configuration object, which the caller shares between its two models.
std::shared_ptr<Model> openDirect(const fs::path& directory, std::string_view fileName,
                                  std::string_view shortName,
                                  const std::shared_ptr<platform::ml::ModelConfiguration>& configuration) {
    const fs::path bundle = directory / fileName;
    // Tested ahead of the try block, so a missing bundle is reported as modelNotFound and does not
    // end up as a compilation failure.
    if (!itemExists(bundle)) throw AsrModelsError::modelNotFound(std::string(shortName), bundle);
    try {
        auto model = Model::open(bundle, configuration);
        logger().info("Loaded " + std::string(shortName) + " directly from: " + logValue(bundle.string()));
        return model;
    } catch (const std::exception&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    // Outside the try block on purpose of control flow: an error from the compiler or from this
    // second open goes straight to the caller, and there is no third attempt.
    return Model::open(platform::ml::compileModel(bundle), configuration);
}

// The classes of the encoder's CTC head, blank included, when the model declares them: the last
// dimension of a fixed output shape, else the pieces of its "vocab_size" plus the blank.
std::optional<std::int64_t> ctcHeadClasses(const Model& encoder) {
    // The first output name with a usable shape decides. A missing output, one without an array
    // constraint, or a last dimension of zero or less moves on to the next name, and after both to
    // the metadata.
    const platform::ml::ModelDescription& description = encoder.modelDescription();
    for (const char* output : {"ctc_head_raw_output", "ctc_head_output"}) {
        const auto found = description.outputDescriptionsByName.find(output);
        if (found == description.outputDescriptionsByName.end() || !found->second.multiArrayConstraint)
            continue;
        const std::vector<std::int64_t>& shape = found->second.multiArrayConstraint->shape;
        if (!shape.empty() && shape.back() > 0) return shape.back();
    }
    const auto size = description.creatorDefinedMetadata.find("vocab_size");
    if (size == description.creatorDefinedMetadata.end()) return std::nullopt;
    const std::optional<std::int64_t> pieces = tokenId(size->second);
    // The largest 64-bit value is refused because adding the blank would overflow. A "vocab_size"
    // of "1024" gives 1025 classes.
    if (!pieces || *pieces < 0 || *pieces == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return *pieces + 1;
}

// The spotter takes the vocabulary's size as the blank, the head's last class: so the pieces must
// be exactly the ids before it, or a real piece would be read as the blank.
void checkCtcVocabularyCoverage(const std::map<std::int64_t, std::string>& vocabulary, const Model& encoder,
                                const fs::path& file) {
    const std::optional<std::int64_t> classes = ctcHeadClasses(encoder);
    // A model that declares no class count cannot be compared, so its vocabulary is accepted
    // unchecked.
    if (!classes) return;
    // Walks the sorted ids upwards from 0 and stops at the first gap. With 5 classes the ids 0 to
    // 3 are needed; a vocabulary of 0, 1 and 3 stops with next at 2, and the error names 2.
    // Negative ids are stepped over here by lower_bound.
    std::int64_t next = 0;
    for (auto it = vocabulary.lower_bound(0);
         next < *classes - 1 && it != vocabulary.end() && it->first == next; ++it)
        ++next;
    if (next < *classes - 1)
        throw AsrModelsError::loadingFailed(
            "CTC vocabulary " + file.string() + " has no piece for token id " + std::to_string(next) +
            " (the CTC head has " + std::to_string(*classes) + " classes, the last the blank)");
    // With no gap left, the count can differ only through surplus ids: a negative one, or one at
    // or past the blank. For 5 classes, ids 0 to 3 plus 7 make five pieces where four are
    // expected.
    if (static_cast<std::int64_t>(vocabulary.size()) != *classes - 1)
        throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() + " has " +
                                            std::to_string(vocabulary.size()) + " pieces for a CTC head of " +
                                            std::to_string(*classes) + " classes, the last the blank");
}

} // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

std::shared_ptr<platform::ml::ModelConfiguration> CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine);
}

// Tests presence only and opens nothing, so a damaged copy still counts as there.
bool CtcModels::modelsExist(const fs::path& directory) {
    for (std::string_view name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath})
        if (!itemExists(directory / name)) return false;
    return itemExists(directory / ModelNames::CTC::vocabularyPath);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    logger().info("Preparing CTC models (" + std::string(displayName(variant)) +
                  ") at: " + logValue(target.string()));
    const fs::path root = target.parent_path();
    // The target is checked before anything is removed, as the removal takes the whole folder with
    // its contents.
    if (force) {
        checkForcedTarget(target, variant);
        std::error_code error;
        // symlink_status looks at the link itself, so a link whose target is gone is found and
        // removed too. For a link, remove_all deletes the link and not what it points to. A
        // removal that fails throws and ends the download before any fetching.
        if (fs::exists(fs::symlink_status(target, error))) fs::remove_all(target);
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + logValue(target.string()));
        return target;
    }
    // Called for what it leaves on disk: the models it returns are dropped, and a caller that
    // wants them goes on to load. Each bundle is asked for in a call of its own, and an exception
    // from one ends the download.
    for (std::string_view name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath})
        DownloadUtils::loadModels(repo(variant), {std::string(name)}, root, ComputeUnits::cpuAndNeuralEngine);
    logger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path& directory, CtcModelVariant variant) {
    logger().info("Loading CTC models (" + std::string(displayName(variant)) +
                  ") from: " + logValue(directory.string()));
    auto configuration = defaultConfiguration();
    const std::string melName(ModelNames::CTC::melSpectrogramPath);
    const std::string encoderName(ModelNames::CTC::audioEncoderPath);
    // The store is given the models folder and the repository, not the directory itself, whereas
    // the vocabulary below is read from the directory.
    const DownloadUtils::LoadedModels loaded = DownloadUtils::loadModels(
        repo(variant), {melName, encoderName}, directory.parent_path(), configuration->computeUnits());
    CtcModels models = fromLoaded(loaded, configuration, variant);
    // fromLoaded leaves the vocabulary empty, so it has to be filled before the coverage check,
    // which would otherwise report token id 0 as missing.
    models.vocabulary = loadVocabulary(directory);
    checkCtcVocabularyCoverage(models.vocabulary, *models.encoder,
                               directory / ModelNames::CTC::vocabularyPath);
    logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) +
                  ") and vocabulary");
    return models;
}

CtcModels CtcModels::fromLoaded(const DownloadUtils::LoadedModels& loaded,
                                std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                                CtcModelVariant variant) {
    const auto mel = loaded.find(std::string(ModelNames::CTC::melSpectrogramPath));
    const auto encoder = loaded.find(std::string(ModelNames::CTC::audioEncoderPath));
    // An entry that is present but null counts as missing too, which is what lets load dereference
    // the encoder without a test of its own.
    if (mel == loaded.end() || encoder == loaded.end() || !mel->second || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    CtcModels models;
    models.melSpectrogram = mel->second;
    models.encoder = encoder->second;
    models.configuration = std::move(configuration);
    models.variant = variant;
    return models;
}

CtcModels CtcModels::loadDirect(const fs::path& directory, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + logValue(directory.string()));
    CtcModels models;
    // One configuration object serves both bundles and stays in the result, so the compute units
    // logged further down are the ones both were opened with.
    models.configuration = defaultConfiguration();
    models.variant = variant;
    models.melSpectrogram = openDirect(directory, ModelNames::CTC::melSpectrogramPath,
                                       ModelNames::CTC::melSpectrogram, models.configuration);
    models.encoder = openDirect(directory, ModelNames::CTC::audioEncoderPath, ModelNames::CTC::audioEncoder,
                                models.configuration);
    const std::optional<std::string_view> units = platform::ml::name(models.configuration->computeUnits());
    logger().info("CTC models loaded with computeUnits: " + std::string(units.value_or("unknown")));
    models.vocabulary = loadVocabulary(directory);
    checkCtcVocabularyCoverage(models.vocabulary, *models.encoder,
                               directory / ModelNames::CTC::vocabularyPath);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                  " vocab tokens)");
    return models;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    // The returned path matters when no folder was given: it is then the variant's default folder,
    // which load needs spelled out.
    const fs::path folder = download(to, variant, false);
    return load(folder, variant);
}

std::map<std::int64_t, std::string> CtcModels::loadVocabulary(const fs::path& directory) {
    const fs::path file = directory / ModelNames::CTC::vocabularyPath;
    // Checked ahead of the read, so an absent file gives modelNotFound with its name instead of a
    // general read error.
    if (!itemExists(file))
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    const std::string text = readStoreFile(file, maxVocabularyBytes, platform::system::Links::follow);
    nlohmann::json root;
    try {
        root = platform::foundation::parseJsonWithinDepth(text);
    } catch (...) {
        rethrowNamingJsonFile(file);
    }
    // The spotter's blank is the vocabulary's size: a file that gives no vocabulary would make
    // every spotting wrong without a word, so it fails here.
    auto refuse = [&](const std::string& why) {
        return AsrModelsError::loadingFailed("CTC vocabulary " + file.string() + " " + why);
    };
    if (!root.is_object()) throw refuse("is not an object of token ids to pieces");
    std::map<std::int64_t, std::string> vocabulary;
    for (const auto& [key, value] : root.items()) {
        // The value is tested before the key, so a piece that is not a string fails the whole file
        // even under a key that is no token id.
        if (!value.is_string()) throw refuse("holds a piece that is not a string under \"" + key + "\"");
        // Keys that are not numbers, such as "<unk>", are passed over. Different spellings of one
        // id share an entry and the last one read wins: the JSON object is sorted by key, so of
        // "07" and "7" the piece of "7" stays.
        if (auto id = tokenId(key)) vocabulary[*id] = value.get<std::string>();
    }
    // Also reached by an object that has entries but not one numeric key.
    if (vocabulary.empty()) throw refuse("holds no token");
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  logValue(file.string()));
    return vocabulary;
}

} // namespace murmelix
