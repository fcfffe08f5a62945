/*
 * Runs audio through a recurrent voice model one fixed-size chunk at a time. A constructor loads
 * the model or takes one over; from then on a processing call locks lock_, converts a file or
 * buffer if need be, and steps through the samples, feeding the state and trailing context of each
 * result into the next chunk. The converter and the pooled input arrays are shared by all calls,
 * which is why lock_ covers the whole of such a call. The methods with the suffix Unlocked expect
 * the lock to be held already, since a std::mutex must not be locked twice by one thread.
 * Segmentation works on finished results and runs outside the lock.
 */
#include "Murmelix/VadManager.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/SystemInfo.hpp"
#include "Murmelix/VadError.hpp"
#include "Murmelix/VadSegmentation.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr const char* vadLoggerCategory = "VadManager";
constexpr std::string_view vadOutputNames[] = {"vad_output"};
constexpr std::string_view vadHiddenNames[] = {"new_hidden_state"};
constexpr std::string_view vadCellNames[] = {"new_cell_state"};

// Built on first use and shared afterwards, so no chunk allocates a shape.
const std::vector<std::int64_t>& vadAudioShape() {
    static const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(VadConstants::modelInputSize)};
    return shape;
}

const std::vector<std::int64_t>& vadStateShape() {
    static const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(VadConstants::stateSize)};
    return shape;
}

// 0 is the audio, 1 the hidden state, 2 the cell state; the index is not checked. The two states
// ask for the same shape and type, so the key is all that tells their buffers apart.
const std::string& vadPoolKey(int which) {
    static const std::array<std::string, 3> keys{"vad_audio_input", "vad_hidden_state", "vad_cell_state"};
    return keys[static_cast<std::size_t>(which)];
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes outside ASCII can be.
std::string vadLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The first `count` values of an output, which must hold that many.
std::vector<float> vadLeadingValues(const MultiArray& array, std::size_t count, std::string_view what) {
    // Checked before the first read, so a model with too small an output fails with a message
    // naming that output rather than with an index past its end. Surplus values are ignored.
    if (array.count() < static_cast<std::int64_t>(count))
        throw VadError::modelProcessingFailed(
            fmt::format("{} holds {} values, fewer than {}", what, array.count(), count));
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = array.floatValue(static_cast<std::int64_t>(i));
    return out;
}

} // namespace

// Exact names are tried for all candidates before any loose match, so a partial hit on an early
// candidate cannot win over an exact hit on a later one.
std::shared_ptr<MultiArray> vadFeatureValue(const platform::ml::FeatureProvider& provider,
                                            std::span<const std::string_view> candidates) {
    if (candidates.empty()) return nullptr;
    for (std::string_view candidate : candidates)
        if (auto array = provider.multiArray(std::string(candidate))) return array;
    const std::set<std::string> names = provider.featureNames();
    for (std::string_view candidate : candidates) {
        const std::string wanted = vadLowered(candidate);
        // The set is sorted, which makes the choice repeatable. For the candidate "vad_output", an
        // output called "My_VAD_Output" matches here; if it holds no array, the search moves on to
        // the next candidate, not to the next name.
        for (const std::string& name : names) {
            if (vadLowered(name).find(wanted) == std::string::npos) continue;
            if (auto array = provider.multiArray(name)) return array;
            break;
        }
    }
    return nullptr;
}

// The common base of the public constructors, leaving vadModel_ null. Once it returns, the object
// counts as constructed, so a load failure in the delegating constructor's body still runs the
// destructor.
VadManager::VadManager(VadConfig config, Unloaded)
    : logger_(vadLoggerCategory), config_(config), audioConverter_(AudioConverter::defaultTargetFormat()) {}

VadManager::VadManager(VadConfig config, const DownloadUtils::ProgressHandler& progressHandler)
    : VadManager(config, Unloaded{}) {
    // The time logged covers the whole load, with any download in it.
    const double start = platform::dispatch::Clock::uptime();
    loadUnifiedModel(std::nullopt, progressHandler);
    logger_.info(
        fmt::format("VAD system initialized in {:.2f}s", platform::dispatch::Clock::uptime() - start));
}

VadManager::VadManager(VadConfig config, const fs::path& modelDirectory,
                       const DownloadUtils::ProgressHandler& progressHandler)
    : VadManager(config, Unloaded{}) {
    const double start = platform::dispatch::Clock::uptime();
    loadUnifiedModel(modelDirectory, progressHandler);
    logger_.info(
        fmt::format("VAD system initialized in {:.2f}s", platform::dispatch::Clock::uptime() - start));
}

// A null model is accepted: isAvailable() is then false and processing a chunk throws
// notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::Model> vadModel)
    : VadManager(config, Unloaded{}) {
    vadModel_ = std::move(vadModel);
    logger_.info("VAD initialized with provided model");
}

// Waits for a running operation to finish, because that operation holds lock_ throughout.
bool VadManager::isAvailable() const {
    std::lock_guard lock(lock_);
    return vadModel_ != nullptr;
}

fs::path VadManager::getDefaultBaseDirectory() {
    const fs::path support = platform::foundation::FileLocations::applicationSupport();
    // Without this check an empty path would turn into the relative path "Murmelix" under the
    // working directory.
    if (support.empty()) throw std::runtime_error("the Application Support folder cannot be found");
    return support / "Murmelix";
}

void VadManager::loadUnifiedModel(const std::optional<fs::path>& baseDirectory,
                                  const DownloadUtils::ProgressHandler& progressHandler) {
    std::lock_guard lock(lock_);
    // The default folder is looked up only when no directory is given, so a system without
    // Application Support can still load from an explicit one.
    const fs::path base = baseDirectory ? *baseDirectory : getDefaultBaseDirectory();
    const fs::path modelsDirectory = base / "Models";
    const ModelNames::NameSet& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    SystemInfo::logOnce(DownloadUtils::logger());
    // The store's loader retries a failed load once with the set fetched afresh beside the folder
    // (never in offline mode), so a set that worked is not deleted for a passing failure.
    const DownloadUtils::LoadedModels models = DownloadUtils::loadModels(
        Repo::vad, names, modelsDirectory, config_.computeUnits, std::nullopt, progressHandler);
    // Assigned only after the lookup has succeeded; an exception before this leaves vadModel_ as
    // it was.
    vadModel_ = vadModelOf(models);
    logger_.info("VAD model loaded successfully");
}

std::shared_ptr<platform::ml::Model> VadManager::vadModelOf(const DownloadUtils::LoadedModels& models) {
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    // An entry holding a null model counts as missing, so a returned pointer is never null.
    if (found == models.end() || !found->second) {
        // A static method has no logger_ to use, hence a logger of its own under the same
        // category.
        AppLogger(vadLoggerCategory).error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    return found->second;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(lock_);
    // The state is only read. To continue a stream, the caller passes in the outputState of the
    // result before, in order.
    if (inputState) return processChunkUnlocked(chunk, *inputState);
    return processChunkUnlocked(chunk, VadState::initial());
}

VadResult VadManager::processChunkUnlocked(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    // Taken with the lock already held, so processingTime leaves out the wait for other callers.
    const double start = platform::dispatch::Clock::uptime();

    // Exactly one chunk: cut, or extended with its last sample (zeros when there is none).
    std::array<float, VadConstants::chunkSize> samples;
    // A chunk of 1000 samples gives kept = 1000 and 3096 copies of sample 999 after it. The test
    // for kept > 0 below stops an empty chunk from being read at index -1.
    const std::size_t kept = std::min(chunk.size(), samples.size());
    std::copy_n(chunk.begin(), kept, samples.begin());
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(kept), samples.end(),
              kept > 0 ? chunk[kept - 1] : 0.0f);

    ModelOutput output = processUnifiedModel(samples, state, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    // A probability equal to the threshold counts as voice.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.outputState.hiddenState = std::move(output.hiddenState);
    result.outputState.cellState = std::move(output.cellState);
    // The model does not return the context, so it is cut from the samples as they were fed in,
    // padding included. After a 1000-sample chunk it is 64 copies of that chunk's last sample.
    result.outputState.context.assign(samples.end() - VadConstants::contextLength, samples.end());
    result.processingTime = platform::dispatch::Clock::uptime() - start;
    return result;
}

// Fills the three pooled inputs, makes one prediction and copies the outputs into vectors of their
// own, so that a result does not depend on arrays the next call will overwrite. The caller must
// hold lock_.
VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk,
                                                        const VadState& inputState,
                                                        const platform::ml::Model& model) {
    // A standard exception raised in here, by the model call for instance, is logged and leaves as
    // modelProcessingFailed, so callers have one error type to handle.
    try {
        const std::shared_ptr<MultiArray> audio =
            memoryOptimizer_.getPooledBuffer(vadPoolKey(0), vadAudioShape(), MultiArrayDataType::float32);
        const std::shared_ptr<MultiArray> hidden =
            memoryOptimizer_.getPooledBuffer(vadPoolKey(1), vadStateShape(), MultiArrayDataType::float32);
        const std::shared_ptr<MultiArray> cell =
            memoryOptimizer_.getPooledBuffer(vadPoolKey(2), vadStateShape(), MultiArrayDataType::float32);

        // Each array zeroed past what its source fills.
        const auto context = std::span<const float>(inputState.context)
                                 .first(std::min(inputState.context.size(), VadConstants::contextLength));
        // The context must go in before the chunk: its copy zeroes the rest of the array, which
        // would wipe out samples already placed behind it. A state without context leaves zeros at
        // the front.
        memoryOptimizer_.optimizedCopy(context, *audio, 0, true);
        memoryOptimizer_.optimizedCopy(chunk.first(std::min(chunk.size(), VadConstants::chunkSize)), *audio,
                                       static_cast<std::int64_t>(VadConstants::contextLength), true);
        // A VadState comes from the caller and its vectors can have any length. Longer ones are
        // cut here; shorter ones are made up by the zeroing in the copy.
        auto leading = [](const std::vector<float>& values) {
            return std::span<const float>(values).first(std::min(values.size(), VadConstants::stateSize));
        };
        memoryOptimizer_.optimizedCopy(leading(inputState.hiddenState), *hidden, 0, true);
        memoryOptimizer_.optimizedCopy(leading(inputState.cellState), *cell, 0, true);

        // These keys are the model's own input names and must match them exactly.
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"audio_input", FeatureValue::fromMultiArray(audio)},
             {"hidden_state", FeatureValue::fromMultiArray(hidden)},
             {"cell_state", FeatureValue::fromMultiArray(cell)}});
        const std::shared_ptr<platform::ml::FeatureProvider> outputs = model.prediction(inputs);

        const std::shared_ptr<MultiArray> probability = vadFeatureValue(*outputs, vadOutputNames);
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const std::shared_ptr<MultiArray> newHidden = vadFeatureValue(*outputs, vadHiddenNames);
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const std::shared_ptr<MultiArray> newCell = vadFeatureValue(*outputs, vadCellNames);
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        ModelOutput out;
        // One value is enough for the probability, while each state must be complete or the next
        // chunk could not continue from it.
        out.probability = vadLeadingValues(*probability, 1, "The VAD output").front();
        out.hiddenState = vadLeadingValues(*newHidden, VadConstants::stateSize, "The new hidden state");
        out.cellState = vadLeadingValues(*newCell, VadConstants::stateSize, "The new cell state");
        return out;
    } catch (const std::exception& error) {
        logger_.error(fmt::format("Model processing failed: {}", logValue(error.what())));
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(lock_);
    return processAudioSamplesUnlocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesUnlocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // Division rounded up: 10000 samples give (10000 + 4095) / 4096 = 3 chunks, the last holding
    // 1808 samples.
    results.reserve((samples.size() + VadConstants::chunkSize - 1) / VadConstants::chunkSize);
    VadState state = VadState::initial();
    for (std::size_t at = 0; at < samples.size(); at += VadConstants::chunkSize) {
        results.push_back(processChunkUnlocked(
            samples.subspan(at, std::min(VadConstants::chunkSize, samples.size() - at)), state));
        // A copy, since the stored result keeps its own state for the caller.
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::foundation::URL& file) {
    // Locked before the conversion because the converter is shared too. The Unlocked variant
    // follows, as processAudioSamples would lock a second time.
    std::lock_guard lock(lock_);
    const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
    return processAudioSamplesUnlocked(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(lock_);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamplesUnlocked(samples);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig& config) {
    const std::vector<VadResult> results = processAudioSamples(samples);
    // The true sample count is passed on, so the padding of the last chunk cannot lengthen speech:
    // 10000 samples fill chunks up to 12288, yet no segment ends after 10000.
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results,
                                                  std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    // Needs no lock: config_ does not change after construction.
    return VadSegmentation::segmentSpeech(results, totalSamples, config, config_.defaultThreshold);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    // The segments come back as times and are turned into sample positions again when the audio is
    // cut.
    const std::vector<VadSegment> segments = segmentSpeech(samples, config);
    if (segments.empty()) return {};
    return VadSegmentation::segmentSpeechAudio(samples, segments);
}

} // namespace murmelix
