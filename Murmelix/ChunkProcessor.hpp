#pragma once
// Audio longer than one model window, recognised in overlapping chunks: where the chunks start
// (on a regular grid, or at quiet points near it so that a boundary falls in a pause), and how the
// token lists of neighbouring chunks are joined so that what was decoded twice in an overlap
// occurs once. Made field by field by the recogniser for one long transcription.
//
// The layout and merge operations are members the chunk loop uses; they are public so that they
// can be checked on their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Murmelix/ASRResult.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/AudioSampleSource.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/dispatch/CancellationToken.hpp"

namespace murmelix {

struct ChunkProcessor {
    // One decoded token of a chunk; the timestamp is an encoder frame of the whole audio.
    struct Token {
        std::int64_t token = 0;
        std::int64_t timestamp = 0;
        float confidence = 0;
        std::int64_t duration = 0; // encoder frames

        friend bool operator==(const Token&, const Token&) = default;
    };

    struct ChunkStartDecision {
        std::int64_t start = 0; // the chunk's first own sample
        bool useWarmupPrefix = false;

        friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0; // the context actually read before a chunk
        std::int64_t warmupPrefixSamples = 0;

        friend bool operator==(const ChunkLayout&, const ChunkLayout&) = default;
    };

    // A token of an overlap region, with its position in its own full list; seconds.
    struct IndexedToken {
        std::size_t index = 0;
        Token token;
        double start = 0;
        double end = 0;
    };

    // A pair of positions in the left and the right overlap lists.
    struct Match {
        std::size_t left = 0;
        std::size_t right = 0;

        friend bool operator==(const Match&, const Match&) = default;
    };

    using ProgressHandler = std::function<void(double)>;

    // The recognisers chunks are decoded on; the first is the caller's own recogniser, the others
    // are clones owned here for the one call.
    struct WorkerPool {
        std::vector<AsrManager*> workers;
        std::vector<std::unique_ptr<AsrManager>> clones;

        std::size_t size() const { return workers.size(); }
    };

    // One window decode as the dual-decode path issues it: the padded samples, a fresh decoder
    // state, the request. The first worker's window inference; a test may script it.
    using WindowDecoder = std::function<AsrManager::InferenceResult(
        std::span<const float> samples, TdtDecoderState& decoderState, const DecodeRequest& request)>;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

    // --- The chunk loop ---

    // The audio as one result: chunks decoded in parallel on a pool of recognisers (each with a
    // fresh decoder state), merged in chunk order. `startTime` is the caller's wall-clock start, for
    // the processing time. Progress is the audio read so far, reported while chunks are launched.
    // The first error of any chunk ends the call once every chunk has stopped; a cancelled token
    // ends it with CancellationError.
    ASRResult process(AsrManager& manager, double startTime, const ProgressHandler& progressHandler = {},
                      std::optional<Language> language = std::nullopt,
                      const platform::dispatch::CancellationToken& cancellation =
                          platform::dispatch::CancellationToken::never()) const;
    // The long-audio path that tries three chunkings on the first chunks after the opening one
    // (quiet-point starts, the same with a warm-up prefix, the regular grid), keeps the one that
    // did best and decodes the rest of the audio with it alone, one chunk at a time on the first
    // worker (the recogniser itself when there is none), each from a fresh decoder state. Progress
    // counts chunks of the quiet-point plan. The model version is not consulted: the caller enters
    // only for v3. A cancelled token ends the call with CancellationError before a probe index or a
    // later chunk (and inside a decode); chunk, source and decoder-state errors pass unchanged.
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const WorkerPool& workers,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion, double startTime,
                                               const ProgressHandler& progressHandler = {},
                                               std::optional<Language> language = std::nullopt,
                                               const platform::dispatch::CancellationToken& cancellation =
                                                   platform::dispatch::CancellationToken::never()) const;
    // The same with every chunk decoded by `decode`; `manager` turns the tokens into the result.
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const WindowDecoder& decode,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               double startTime, const ProgressHandler& progressHandler = {},
                                               std::optional<Language> language = std::nullopt,
                                               const platform::dispatch::CancellationToken& cancellation =
                                                   platform::dispatch::CancellationToken::never()) const;
    // The recogniser followed by count - 1 clones of it; none when count is below 1 or a clone
    // cannot be made.
    std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, std::int64_t count) const;

    // --- Layout ---

    // The overlap (at most half the chunk) in whole frames taken off the chunk, at least one frame.
    std::int64_t strideSamples(std::int64_t chunkSamples) const;
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // 0, S, 2S, ... below totalSamples, none with a warm-up prefix.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // As many starts as the regular grid, each moved to the quietest point near its grid position
    // when that point is quiet enough. Read errors of the source pass unchanged.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                              std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // False only when the 200 ms after the start lie inside the audio and are silent.
    bool shouldUseWarmupPrefix(std::int64_t start) const;
    // The mean square of the samples within halfWindowSamples of the centre; 0 for no samples.
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;

    // --- Merging ---

    // The left list joined with the next chunk's list so that each token of the overlap occurs once,
    // in time order: the left decoding before one frame of the overlap where the two agree (neither
    // emits around it, and the tokens on both sides are the same, matched by frame), the right one
    // from it on. Decodings that agree at no such frame keep the left decoding at and up to each
    // run or common subsequence of matching tokens, the longer decoding between them and the right
    // one after the last; a cut at the midpoint when the overlap holds too little to compare.
    std::vector<Token> mergeChunks(const std::vector<Token>& left, const std::vector<Token>& right) const;
    // The result of the merged tokens, put in time order (stably): their text, timings and
    // confidence on the recogniser, the seconds since `startTime`, and the audio's length.
    ASRResult mergedResult(AsrManager& manager, std::vector<Token> merged, double startTime) const;
    // One chunk's decode as token records: none when it emitted nothing; ASRError::processingFailed
    // when its token, timestamp and confidence lists differ in length (durations 0 when only theirs
    // does).
    static std::vector<Token> tokensOf(const AsrManager::InferenceResult& inference);
    std::vector<Token> mergeUsingMatches(const std::vector<Match>& matches,
                                         const std::vector<IndexedToken>& overlapLeft,
                                         const std::vector<IndexedToken>& overlapRight,
                                         const std::vector<Token>& left,
                                         const std::vector<Token>& right) const;
};

} // namespace murmelix
