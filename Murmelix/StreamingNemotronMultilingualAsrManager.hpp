#pragma once
// The multilingual cache-aware streaming recogniser (Nemotron multilingual): one stream at a time,
// cut into fixed chunks of 16 kHz mono audio, each decoded with the mel cache, the encoder caches and
// the decoder state carried from the chunk before. A language sets the prompt id fed to the encoder,
// and the decoder can be seeded with the language's tag token; the first tag the model emits is
// recorded as the detected language.
//
// Every public operation takes one lock: one operation at a time, callers block. The partial
// callback is called inside the chunk decoding with that lock held; it must return quickly and must
// not call back into the same recogniser (that deadlocks).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/NemotronMultilingualStreamingConfig.hpp"
#include "Murmelix/NemotronMultilingualTokenizer.hpp"
#include "Murmelix/SharedNemotronMultilingualModels.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class StreamingNemotronMultilingualAsrManager {
  public:
    using PartialCallback = std::function<void(const std::string& transcript)>;

    // What the last finish() left: its token count (tags included), its language and the chunks
    // decoded by then.
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };

    // The projected encoder step's width, fixed by the model family.
    static constexpr std::int64_t projectedWidth = 640;

    // The models of one set; shared handles, as several recognisers may hold the same set.
    struct ModelSet {
        std::shared_ptr<platform::ml::Model> preprocessor;
        std::shared_ptr<platform::ml::Model> encoder;
        std::shared_ptr<platform::ml::Model> decoder;
        std::shared_ptr<platform::ml::Model> joint;
        std::shared_ptr<platform::ml::Model> decoderJoint;
        std::shared_ptr<platform::ml::Model> decoderJointArgmax;
        std::shared_ptr<platform::ml::Model> decoderJointNoEncProj;
        std::shared_ptr<platform::ml::Model> jointNoEncProjBatched;
    };

    // The prediction options of the models, each with output backings made once, or none.
    struct PredictionOptionsSet {
        std::shared_ptr<platform::ml::PredictionOptions> encoder;
        std::shared_ptr<platform::ml::PredictionOptions> decoder;
        std::shared_ptr<platform::ml::PredictionOptions> joint;
        std::shared_ptr<platform::ml::PredictionOptions> decoderJoint;
        std::shared_ptr<platform::ml::PredictionOptions> decoderJointArgmax;
        std::shared_ptr<platform::ml::PredictionOptions> decoderJointNoEncProj;
        std::shared_ptr<platform::ml::PredictionOptions> jointNoEncProjBatched;
    };

    // The file a variant download writes into the variant folder after its last file: a folder
    // without it is fetched again (files already there are kept).
    static constexpr std::string_view variantCompleteMarker = ".variant-complete";

    // The decoding of one chunk (its samples, and the next chunk's when it is buffered), run with
    // the lock held. It replaces the arrays it advances (caches, mel cache, decoder state) instead of
    // writing into the ones the recogniser holds, so that a failed chunk can be undone.
    using ChunkStep = std::function<void(std::span<const float> samples,
                                         std::optional<std::span<const float>> nextChunkSamples)>;

    // A null configuration becomes one for CPU and Neural Engine with low-precision GPU
    // accumulation allowed. A null step is the recogniser's own chunk decoding. Loads nothing.
    explicit StreamingNemotronMultilingualAsrManager(
        std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr, ChunkStep chunkStep = {});
    // A recogniser over a model set, its configuration and tokenizer as given, read from no folder
    // (no prediction options, step buffers or warm-up), with a fresh stream; the prompt is the
    // configuration's default. Throws std::out_of_range for a default prompt id outside 32 bits.
    StreamingNemotronMultilingualAsrManager(
        NemotronMultilingualStreamingConfig config, ModelSet models,
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, ChunkStep chunkStep = {},
        std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager&
    operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    NemotronMultilingualStreamingConfig config() const;
    std::shared_ptr<platform::ml::ModelConfiguration> mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);
    std::int64_t jointNoEncProjBatchedK() const;
    std::int32_t lastToken() const;

    // Counters: time spent (nanoseconds), chunks handed over and skipped by the energy gate, and the
    // speculative windows.
    std::uint64_t prepNanos() const { return locked(prepNanos_); }
    std::uint64_t encNanos() const { return locked(encNanos_); }
    std::uint64_t decNanos() const { return locked(decNanos_); }
    std::int64_t chunkCount() const { return locked(chunkCount_); }
    std::int64_t vadSkipCount() const { return locked(vadSkipCount_); }
    std::int64_t specWindowsTotal() const { return locked(specWindowsTotal_); }
    std::int64_t specWindowsAllBlank() const { return locked(specWindowsAllBlank_); }
    std::int64_t specWindowsHitNonBlank() const { return locked(specWindowsHitNonBlank_); }

    // Readies the recogniser from a variant folder: "metadata.json", the preprocessor and the
    // encoder, the optional decoding models the folder holds (at most one fused model, bundles
    // located or compiled as locateModelBundle says), "tokenizer.json", a fresh stream state, the
    // prediction options and step buffers, then a warm-up. Everything is loaded aside and taken
    // over only when all of it succeeded: a failure leaves the recogniser as it was. A model of an
    // earlier load that the folder lacks stays. The prompt follows the language set before.
    // Throws ASRError::processingFailed ("metadata.json not found at …", a bundle that cannot be
    // found, ids outside 32 bits), the configuration's and tokenizer's errors and the models'.
    void loadModels(const std::filesystem::path& folder);
    // Takes over a preloaded set's models, configuration and tokenizer with its own fresh stream
    // state, prediction options and step buffers (no audio buffers, no warm-up). A failure leaves
    // the recogniser as it was. The buffered audio and tokens stay.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);
    // Loads a set once for several recognisers. A null configuration: CPU and Neural Engine with
    // low-precision GPU accumulation. Refuses a folder without a decode path, and a batched joint
    // without both bare models.
    static SharedNemotronMultilingualModels
    preloadShared(const std::filesystem::path& folder,
                  std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr);

    // "latin" for a code starting (case-insensitively) with en, es, fr, it, pt or de; else
    // "multilingual".
    static std::string languageDirectory(std::string_view languageCode);
    // The variant folder <root>/nemotron-multilingual/<family>/<chunkMs>ms, fetched from the hub
    // (compiled bundles only) unless it holds "metadata.json" and the completion marker. The root
    // is the package's models folder when none is given.
    static std::filesystem::path
    downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                    const std::optional<std::filesystem::path>& to = std::nullopt,
                    const DownloadUtils::ProgressHandler& progressHandler = {});
    static SharedNemotronMultilingualModels
    downloadAndPreloadShared(std::string_view languageCode, std::int64_t chunkMs,
                             const std::optional<std::filesystem::path>& to = std::nullopt,
                             std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
                             const DownloadUtils::ProgressHandler& progressHandler = {});

    // The configuration for one model: `base` itself unless the environment variable `name` holds
    // CPU, CPU_ONLY, CPU_AND_NE, CPU_AND_GPU or ALL (any case), which gives a new default
    // configuration with only those compute units set. An unknown value is logged and ignored.
    static std::shared_ptr<platform::ml::ModelConfiguration>
    computeUnitOverride(std::string_view name, const std::shared_ptr<platform::ml::ModelConfiguration>& base,
                        const AppLogger& logger);
    // Options whose output backings are arrays for the model's fixed-shape multi-array outputs,
    // except the state and cache outputs fed back as inputs; none for a null model or without any.
    static std::shared_ptr<platform::ml::PredictionOptions>
    makePredictionOptions(const std::shared_ptr<platform::ml::Model>& model);
    // The smart-speculative switch's value disables only as "0", "false" or "no" in any case.
    static bool isSmartSpeculativeDisabled(const std::optional<std::string>& value);

    // What the recogniser holds (tests, tools).
    ModelSet models() const { return locked(models_); }
    PredictionOptionsSet predictionOptions() const { return locked(predictionOptions_); }
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() const { return locked(tokenizer_); }
    std::shared_ptr<platform::ml::MultiArray> encoderStepBuffer() const { return locked(encoderStepBuf_); }
    std::shared_ptr<platform::ml::MultiArray> encoderProjStepBuffer() const {
        return locked(encoderProjStepBuf_);
    }
    std::shared_ptr<platform::ml::MultiArray> tokenInputBuffer() const { return locked(tokenInputBuf_); }
    std::shared_ptr<platform::ml::MultiArray> tokenLenBuffer() const { return locked(tokenLenBuf_); }
    std::shared_ptr<platform::ml::MultiArray> audioInputBuffer() const { return locked(audioInputBuf_); }
    std::shared_ptr<platform::ml::MultiArray> audioLenBuffer() const { return locked(audioLenBuf_); }
    std::shared_ptr<platform::ml::MultiArray> hState() const { return locked(hState_); }
    std::shared_ptr<platform::ml::MultiArray> cState() const { return locked(cState_); }
    std::shared_ptr<platform::ml::MultiArray> cacheChannel() const { return locked(cacheChannel_); }
    std::shared_ptr<platform::ml::MultiArray> cacheTime() const { return locked(cacheTime_); }
    std::shared_ptr<platform::ml::MultiArray> cacheLen() const { return locked(cacheLen_); }

    // Replaces an earlier callback; never cleared by the recogniser.
    void setPartialCallback(PartialCallback callback);
    // The language's prompt id (the default one for none, an empty code or one the models lack);
    // seeds the decoder when the forced prefix is on. Never fails: a failed seeding is logged.
    void setLanguage(std::optional<std::string> language);
    // Turning it on seeds the decoder with the language's tag token. Never fails.
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Throws std::out_of_range for an id outside 32 bits (nothing stored).
    void setPromptId(std::int64_t id);
    std::int64_t promptId() const;
    std::int32_t currentPromptIdValue() const;
    std::optional<std::string> detectedLanguage() const;
    // A tag's piece: the text between its angle brackets (the piece itself without them), kept only
    // when no language was recorded in the session yet.
    void recordDetectedLanguage(std::string_view piece);
    DecodeStats lastDecodeStats() const;
    // The transcript so far, untidied; "" without a tokenizer. Records the decoded language when
    // none was recorded yet.
    std::string getPartialTranscript();

    // Converts to 16 kHz mono and buffers; needs no models. Throws the conversion error, appending
    // nothing.
    void appendAudio(const platform::audio::PCMBuffer& buffer);
    // Converts (a conversion error first), then as process(samples).
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    // Appends, then decodes every complete chunk with the next one as look-ahead; always "" (the
    // text comes through the callback). Throws ASRError::notInitialized without models (nothing
    // appended); a failing chunk throws and stays pending, with the stream as it was before it.
    std::string process(std::span<const float> samples);
    // Decodes every pending chunk, pads the rest with zeros to one chunk and decodes it, then
    // answers the utterance's text (tidied when asked) and empties the buffer and the tokens. The
    // stream context carries on. Throws ASRError::notInitialized without models or tokenizer.
    std::string finish();
    // A fresh stream: empty buffer and tokens, no detected language, fresh caches and decoder state,
    // seeded again when the forced prefix is on. Never throws: a failure is logged and leaves the
    // recogniser not ready until a reset succeeds.
    void reset();
    // Resets, then lets the models and the stream state go.
    void cleanup();
    // The first character upper-cased and a terminal mark added when none ends it ("。" for zh and
    // ja, "." otherwise); text of white space alone comes back as it was.
    static std::string tidyTerminalPunctuation(std::string_view text,
                                               const std::optional<std::string>& language);
    std::size_t bufferedSampleCount() const;
    // Where the pending samples start in the buffer (consumed ones are dropped in batches).
    std::int64_t audioBufferOffset() const { return locked(audioBufferOffset_); }
    std::shared_ptr<platform::ml::ModelState> encoderState() const { return locked(encoderState_); }
    std::int64_t processedChunks() const;

    // The energy gate's settings, read once per process from "MURMELIX_VAD_RMS_THRESHOLD" (in
    // (0, 1), else 0: off) and "MURMELIX_VAD_HANGOVER_CHUNKS" (1 or more, else 2).
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // The readings themselves, for any environment value (none: the variable is absent).
    static float parseVadRmsThreshold(const char* value);
    static std::int64_t parseVadHangoverChunks(const char* value);

    // The preprocessor over one chunk: the given buffers when they fit the samples, else new arrays
    // (the buffers stay as they were). The "mel" output, none when there is no such array.
    static std::shared_ptr<platform::ml::MultiArray>
    runPreprocessorPure(std::span<const float> samples, const platform::ml::Model& preprocessor,
                        const std::shared_ptr<platform::ml::MultiArray>& audioInputBuf,
                        const std::shared_ptr<platform::ml::MultiArray>& audioLenBuf);
    // The encoder's mel: [1, F, totalMelFrames] zeros, the cache's frames at its start, the chunk's
    // first frames from preEncodeCache on.
    std::shared_ptr<platform::ml::MultiArray> prependMelCache(const platform::ml::MultiArray& chunkMel) const;
    static std::shared_ptr<platform::ml::MultiArray>
    prependMelCachePure(const platform::ml::MultiArray* melCache, const platform::ml::MultiArray& chunkMel,
                        std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache);
    // The chunk mel's last min(T, preEncodeCache) frames as a new [1, F, n] array.
    std::shared_ptr<platform::ml::MultiArray> extractMelCache(const platform::ml::MultiArray& chunkMel) const;
    static std::shared_ptr<platform::ml::MultiArray>
    extractMelCachePure(const platform::ml::MultiArray& chunkMel, std::int64_t melFeatures,
                        std::int64_t preEncodeCache);

    // One encoder frame into a one-frame array's storage from its start: frame t of "encoded"
    // [1, D, T], or of "encoder_proj" [1, T, P]. Throws ASRError::processingFailed when the source is
    // not a float array of rank 3, t lies outside it or the frame does not fit the array.
    static void fillEncoderStep(platform::ml::MultiArray& into, const platform::ml::MultiArray& from,
                                std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::ml::MultiArray& into, const platform::ml::MultiArray& from,
                                    std::int64_t timeIndex);
    static std::shared_ptr<platform::ml::MultiArray>
    extractEncoderProjStep(const platform::ml::MultiArray& from, std::int64_t timeIndex);
    // The first position of the largest value (0 when none exceeds -infinity). Throws
    // ASRError::processingFailed for logits that are not dense 32-bit floats.
    static std::int64_t findMaxIndex(const platform::ml::MultiArray& logits);
    // A tag as "<code>", any other token as its text; none when it has no text.
    static std::optional<std::string> tokenizerPiece(std::int64_t id,
                                                     const NemotronMultilingualTokenizer& tokenizer);

    // The recogniser's own decoding of one chunk (the step used when none was given), the lock
    // taken: the load check (ASRError::notInitialized, nothing counted), the chunk counted, the
    // energy gate (a skipped chunk touches nothing else), the prefetched outputs or the preprocessor
    // and the encoder step, the speculative path or the greedy loop, then the decoder state, the
    // partial callback with the whole transcript and processedChunks. It replaces the arrays it
    // advances and never writes into those the recogniser holds; a stateful encoder's state, which
    // the encoder updates in place, is put back when the chunk fails. Throws
    // ASRError::processingFailed naming the failed step, and the models' errors.
    void processChunk(std::span<const float> samples, std::optional<std::span<const float>> nextChunkSamples);

    // The smart speculative-blank path over one chunk's frames: batched-joint windows of K frames,
    // all-blank windows skipped, the first non-blank frame emitted and drained frame by frame. The
    // state, the token and the emitted ids are in-out; the window counters, the stream's tokens and
    // the detected language are the recogniser's. Throws ASRError::processingFailed naming the
    // failed step, and the models' errors.
    void runSpeculativeBlankDecodeV2(const platform::ml::MultiArray& encoded,
                                     const platform::ml::MultiArray& encoderProj,
                                     std::int64_t numEncoderFrames, const platform::ml::Model& decoder,
                                     const platform::ml::Model& jointBatched,
                                     std::shared_ptr<platform::ml::MultiArray>& currentH,
                                     std::shared_ptr<platform::ml::MultiArray>& currentC,
                                     std::int32_t& currentToken, std::vector<int>& newTokens,
                                     const NemotronMultilingualTokenizer& tokenizer);

  private:
    void runSpeculativeBlankDecodeV2Locked(const platform::ml::MultiArray& encoded,
                                           const platform::ml::MultiArray& encoderProj,
                                           std::int64_t numEncoderFrames, const platform::ml::Model& decoder,
                                           const platform::ml::Model& jointBatched,
                                           std::shared_ptr<platform::ml::MultiArray>& currentH,
                                           std::shared_ptr<platform::ml::MultiArray>& currentC,
                                           std::int32_t& currentToken, std::vector<int>& newTokens,
                                           const NemotronMultilingualTokenizer& tokenizer);

    template <class T> T locked(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    void recordDetectedLanguageLocked(std::string_view piece);
    // A compiled bundle to open: the compiled one (unless it was compiled here from a package that
    // changed since), else the package compiled and kept beside it (moved into place under a name
    // of its own, then renamed), or used from the temporary folder when it cannot be kept. Throws
    // ASRError::processingFailed when neither exists, and the compiler's error. With the lock held.
    std::filesystem::path locateModelBundle(const std::filesystem::path& folder, std::string_view compiled,
                                            std::string_view uncompiled) const;
    // A model of a shared preload: the compiled bundle, else the package compiled into the
    // temporary folder (kept nowhere). Throws ASRError::processingFailed when neither exists.
    static std::shared_ptr<platform::ml::Model>
    loadShared(const std::filesystem::path& directory, std::string_view compiledName,
               std::string_view packageName,
               const std::shared_ptr<platform::ml::ModelConfiguration>& configuration);
    // An optional model of a shared preload, logged when loaded; none when neither form is there.
    static std::shared_ptr<platform::ml::Model>
    loadSharedOptional(const std::filesystem::path& folder, const std::string& stem,
                       const std::shared_ptr<platform::ml::ModelConfiguration>& configuration,
                       const AppLogger& logger);
    // Takes over a loaded set: fresh stream state for it first (a failure there changes nothing),
    // then the models, tokenizer, K, the prompt of the language chosen before, the prediction
    // options and the step buffers.
    void commitLocked(NemotronMultilingualStreamingConfig config, ModelSet models,
                      std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                      std::int64_t windowFrames);
    // Whether anything is at the path (a file or a folder).
    static bool itemExists(const std::filesystem::path& path);
    // A metadata id the models take as 32 bits: ASRError::processingFailed naming the key when it
    // does not fit.
    static std::int32_t metadataId32(std::int64_t value, const char* key);
    // K from the batched joint's "encoder_proj" input: its declared second dimension, when usable.
    static std::optional<std::int64_t> batchedWindowFrames(const platform::ml::Model& joint);
    // Runs each loaded model once on neutral inputs; never fails, changes no stream state. With the
    // lock held.
    void warmupModels();
    // Feeds the language's tag token to the bare decoder when the forced prefix is on and a
    // language, the tokenizer, the decoder and its state are there. Throws the arrays' and the
    // prediction's errors.
    void applyForcedPrefixIfNeededLocked();
    // Logs a failed seeding instead of passing it on.
    void seedOrLog();
    // Fresh caches and decoder state; a failure passes on with the steps before it done.
    void resetStatesLocked();
    void resetLocked();
    bool readyLocked() const;
    // config_.chunkMelFrames × 160, refused when it does not fit.
    std::int64_t chunkSamplesLocked() const;
    // One chunk through the step given at construction, else through processChunkLocked; a failure
    // puts the stream back as it was before the chunk.
    void runChunkLocked(std::span<const float> samples, std::optional<std::span<const float>> next);
    void processChunkLocked(std::span<const float> samples, std::optional<std::span<const float>> next);
    // The cache-aware encoder over one chunk's mel: the widened mel, the caches and the prompt in,
    // the caches, "encoded" and "encoder_proj" out, then the chunk's mel tail kept. Throws
    // ASRError::processingFailed without "encoded" (the caches already advanced).
    void runEncoderStepLocked(const platform::ml::MultiArray& chunkMel,
                              std::shared_ptr<platform::ml::MultiArray>& encoded,
                              std::shared_ptr<platform::ml::MultiArray>& encoderProj);
    // Frame t of "encoded" and of "encoder_proj" as a decoder step reads them: in the step buffers
    // when the recogniser holds them, else in new one-frame arrays.
    std::shared_ptr<platform::ml::MultiArray> encoderStepAtLocked(const platform::ml::MultiArray& encoded,
                                                                  std::int64_t t);
    std::shared_ptr<platform::ml::MultiArray>
    encoderProjStepAtLocked(const platform::ml::MultiArray& encoderProj, std::int64_t t);
    // The greedy frame loop: at most ten tokens a frame, the state advanced only on a token, each
    // step through B3+B1, B2, B1 or the bare pair, the first that is loaded.
    void greedyDecodeLocked(const platform::ml::MultiArray& encoded,
                            const platform::ml::MultiArray* encoderProj, std::int64_t numEncoderFrames,
                            std::shared_ptr<platform::ml::MultiArray>& currentH,
                            std::shared_ptr<platform::ml::MultiArray>& currentC, std::int32_t& currentToken,
                            std::vector<int>& newTokens);
    void decodePendingChunksLocked();
    std::string processLocked(std::span<const float> samples);

    mutable std::mutex mutex_;
    const AppLogger logger_{"NemotronMultilingualStreaming"};
    ModelSet models_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;

    // The stream.
    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;
    std::vector<int> accumulatedTokenIds_;
    std::optional<std::string> firstDetectedLanguage_;
    std::shared_ptr<platform::ml::MultiArray> cacheChannel_;
    std::shared_ptr<platform::ml::MultiArray> cacheTime_;
    std::shared_ptr<platform::ml::MultiArray> cacheLen_;
    // The state of a stateful encoder, made at a reset when the system has stateful models.
    std::shared_ptr<platform::ml::ModelState> encoderState_;
    std::shared_ptr<platform::ml::MultiArray> melCache_;
    std::shared_ptr<platform::ml::MultiArray> prefetchedEncoded_;
    std::shared_ptr<platform::ml::MultiArray> prefetchedEncoderProj_;
    std::shared_ptr<platform::ml::MultiArray> hState_;
    std::shared_ptr<platform::ml::MultiArray> cState_;
    std::int32_t lastToken_ = 0;

    // Prediction options with their output backings, and the reusable inputs, made at load.
    PredictionOptionsSet predictionOptions_;
    std::shared_ptr<platform::ml::MultiArray> encoderStepBuf_;
    std::shared_ptr<platform::ml::MultiArray> encoderProjStepBuf_;
    std::shared_ptr<platform::ml::MultiArray> encProjBatchReusable_;
    std::shared_ptr<platform::ml::MultiArray> tokenInputBuf_;
    std::shared_ptr<platform::ml::MultiArray> tokenLenBuf_;
    std::shared_ptr<platform::ml::MultiArray> audioInputBuf_;
    std::shared_ptr<platform::ml::MultiArray> audioLenBuf_;
    // The speculative windows' inputs, outputs and decoder step, refilled in place at every window.
    platform::ml::DictionaryFeatureProvider specDecoderInputs_;
    platform::ml::DictionaryFeatureProvider specDecoderOutputs_;
    platform::ml::DictionaryFeatureProvider specJointInputs_;
    platform::ml::DictionaryFeatureProvider specJointOutputs_;
    std::shared_ptr<platform::ml::MultiArray> specDecoderStep_;
    // The drain's paths (B3+B1, B2, B1, the bare decoder and its joint), each with its own.
    struct DrainStep {
        platform::ml::DictionaryFeatureProvider inputs;
        platform::ml::DictionaryFeatureProvider outputs;
    };
    std::array<DrainStep, 5> specDrain_;
    // The greedy loop's steps (B3+B1, B2, B1, the bare decoder and its joint) and its decoder step.
    std::array<DrainStep, 5> greedySteps_;
    std::shared_ptr<platform::ml::MultiArray> greedyDecoderStep_;

    // Counters.
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;

    // Settings.
    std::int32_t currentPromptId_ = 0;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;

    std::int64_t processedChunks_ = 0;
    // False after a reset that failed half-way, until one succeeds.
    bool statesReady_ = true;
    const ChunkStep chunkStep_;
    DecodeStats lastFinish_;
    std::shared_ptr<platform::ml::ModelConfiguration> mlConfiguration_;
};

} // namespace murmelix
