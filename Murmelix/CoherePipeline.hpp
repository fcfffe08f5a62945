#pragma once
// The Cohere Transcribe encoder-decoder recogniser: the log-mel front end, one encoder pass over a
// 35 s window, then greedy decoding through a decoder whose attention key-value caches the caller
// keeps (the model takes them as inputs and returns them updated), with a repetition penalty and a
// no-repeat n-gram ban. Longer audio is cut into 35 s windows every 30 s whose token streams are
// joined where they overlap: the 5 s two windows share is also heard on its own, so that only the
// ids lying in it are matched. Nothing in the system calls it yet: it stands ready for callers of the
// package.
//
// One operation at a time: transcribe() and transcribeLong() take the pipeline's lock, callers wait.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/Error.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

enum class CohereAsrErrorKind {
    modelNotFound,
    encodingFailed,
    decodingFailed,
    invalidInput,
    generationFailed
};

class CohereAsrError : public KindedError<CohereAsrErrorKind> {
  public:
    static CohereAsrError modelNotFound(const std::string& message);    // "Model not found: "
    static CohereAsrError encodingFailed(const std::string& message);   // "Encoding failed: "
    static CohereAsrError decodingFailed(const std::string& message);   // "Decoding failed: "
    static CohereAsrError invalidInput(const std::string& message);     // "Invalid input: "
    static CohereAsrError generationFailed(const std::string& message); // "Generation failed: "
    const std::string& message() const { return message_; }

  private:
    CohereAsrError(CohereAsrErrorKind kind, const std::string& description, std::string message)
        : KindedError(kind, description), message_(std::move(message)) {}
    std::string message_;
};

class CoherePipeline {
  public:
    enum class DecoderVariant { v2, v1 };
    static std::string_view compiledFileName(DecoderVariant variant);
    // v2 takes a fixed-width self-attention mask, v1 one that grows with the step.
    static bool usesStaticSelfMask(DecoderVariant variant);

    struct LoadedModels {
        std::shared_ptr<platform::ml::Model> encoder;
        std::shared_ptr<platform::ml::Model> decoder;
        std::map<std::int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds; // generated, the prompt left out
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    // The encoder's window in feature frames, and the encoder frames it gives.
    static constexpr int melFrames = 3500;
    static constexpr int encoderFrames = 438;
    static constexpr float maskedValue = -10000.0f;

    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);
    virtual ~CoherePipeline() = default;
    CoherePipeline(const CoherePipeline&) = delete;
    CoherePipeline& operator=(const CoherePipeline&) = delete;

    // "cohere_encoder.mlmodelc" from encoderDir, the variant's decoder from decoderDir, "vocab.json"
    // from vocabDir. Throws modelNotFound for a missing decoder or a malformed vocabulary,
    // decodingFailed for a decoder without the "k_cache_0" input, and the platform's load and read
    // errors.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir,
                                   const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::ml::ComputeUnits computeUnits);

    // The first 35 s of 16 kHz mono audio (the normalisation sees all of it). At most maxNewTokens
    // ids are generated (and at most 99). Throws invalidInput for audio under one hop, a
    // maxNewTokens below -10 or features of the wrong size, and the models' errors.
    virtual TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                           CohereAsrConfig::Language language, int maxNewTokens,
                                           float repetitionPenalty, int noRepeatNgram);
    // Any length: windows of 35 s every 30 s, each heard alone, their ids joined where they overlap
    // (spliceSharedStretch).
    // A failing window fails the whole call.
    virtual TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                               CohereAsrConfig::Language language, int maxNewTokens,
                                               float repetitionPenalty, int noRepeatNgram);

    // The steps of decoding, open for their tests.
    // Id -> piece of "vocab.json"; keys that are no decimal integers are skipped.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& vocabDir);
    // max(1, min(encoderSeqLen, ceil(featureLength * encoderFrames / melFrames))).
    static int encoderValidFrames(int featureLength, std::int64_t encoderSeqLen, int melFrameCount,
                                  int encoderFrameCount);
    static void zeroFill(platform::ml::MultiArray& array);
    // [1, 1, 1, S]: 0 for the valid encoder frames, maskedValue after them.
    static std::shared_ptr<platform::ml::MultiArray>
    buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                            platform::ml::MultiArrayDataType dtype);
    // Static: [1, 1, 1, 108] with the positions after the step masked; else [1, 1, 1, step + 1] zeros.
    static std::shared_ptr<platform::ml::MultiArray>
    buildSelfAttentionMask(int step, bool useStatic, platform::ml::MultiArrayDataType dtype);
    static std::vector<float> copyLogitsFloat32(const platform::ml::MultiArray& logits);
    // Each distinct id of the history once: x / penalty when x >= 0, else x * penalty.
    static void applyRepetitionPenalty(std::vector<float>& logits, std::span<const int> history,
                                       float penalty);
    // Bans (-1e9) every id that would repeat an n-gram of the history.
    static void applyNoRepeatNgram(std::vector<float>& logits, std::span<const int> history, int n);
    // The byte of a "<0xHH>" piece.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    static std::string convertTokensToText(std::span<const int> ids,
                                           const std::map<std::int64_t, std::string>& vocabulary);
    // The prefix, then the suffix after the longest run of ids shared by the prefix's last and the
    // suffix's first windowTokens ids, when that run has at least minMatch ids; else both whole.
    static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                              int windowTokens, int minMatch);
    // The join of neighbouring windows of long audio, whose shared stretch holds the prefix's last
    // prefixShared and the suffix's first suffixShared ids: the prefix, then the suffix after a
    // run of ids both hold. Only those ids (and a few more, for a word at the stretch's edge) can
    // match; of the runs of at least minMatch ids, the one that starts as far into the prefix's
    // shared ids as into the suffix's wins (the nearest, then the longest, then the first found).
    // Both whole when no run is found or either side has no ids in the stretch.
    static std::vector<int> spliceSharedStretch(std::span<const int> prefix, std::span<const int> suffix,
                                                std::size_t prefixShared, std::size_t suffixShared,
                                                int minMatch);

  private:
    struct Encoded {
        std::shared_ptr<platform::ml::MultiArray> hiddenStates;
        int validFrames = 0;
    };
    struct WindowResult {
        std::vector<int> ids;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    WindowResult transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                  CohereAsrConfig::Language language, int maxNewTokens,
                                  float repetitionPenalty, int noRepeatNgram);
    // What long audio is heard with, and the most ids one window gives.
    struct SpanHearing {
        std::span<const float> audio;
        const LoadedModels& models;
        CohereAsrConfig::Language language;
        int maxNewTokens;
        float repetitionPenalty;
        int noRepeatNgram;
        std::size_t idLimit;
    };
    // The ids of the audio from sample `begin` to `end` heard as one window, its times added.
    std::vector<int> heardWindow(const SpanHearing& hearing, std::int64_t begin, std::int64_t end,
                                 TranscriptionResult& times);
    // The same, or, when the window gives as many ids as it can, its two halves sharing 5 s,
    // each heard so, joined.
    std::vector<int> heardSpan(const SpanHearing& hearing, std::int64_t begin, std::int64_t end,
                               TranscriptionResult& times);
    Encoded runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                       const platform::ml::Model& encoder);
    std::vector<int> decodeCacheExternal(const std::shared_ptr<platform::ml::MultiArray>& encoderHidden,
                                         int encoderValidFrames, CohereAsrConfig::Language language,
                                         int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                         const platform::ml::Model& decoder, bool useStaticSelfMask);

    std::mutex mutex_;
    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
    AppLogger logger_{"CoherePipeline"};
};

} // namespace murmelix
