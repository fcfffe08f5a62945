#pragma once
// The batch recogniser of the Parakeet token-and-duration transducer models. One operation at a
// time: every public operation holds the recogniser's lock.
//
// For now it holds its configuration and the adopted model set with its vocabulary, and turns the
// decoder's token ids into text, timings and a confidence, and joins overlapping decodes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/Vocabulary.hpp"

namespace murmelix {

class AsrManager {
  public:
    struct DeduplicationResult {
        std::vector<int> deduped; // the current ids without their repeated beginning
        std::size_t removedCount = 0;

        friend bool operator==(const DeduplicationResult&, const DeduplicationResult&) = default;
    };

    // With a model set, its vocabulary is the recogniser's; without one the vocabulary is empty.
    explicit AsrManager(ASRConfig config, std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Fixed at creation.
    const ASRConfig& config() const { return config_; }
    // Token id -> piece, shared with the model set it came from; never null.
    std::shared_ptr<const Vocabulary> vocabulary() const;

    // The pieces of the ids that have one, joined, each word-boundary marker made a space, trimmed
    // of spaces and tabs at both ends (line breaks stay).
    std::string convertTokensToText(std::span<const int> tokens) const;

    // One timing per token in time order (a stable sort on the timestamps, which are encoder
    // frames). Empty when there are no tokens or the timestamps or confidences do not pair up with
    // them. Durations may be empty; the emission delay is read from the environment on every call.
    std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens, std::span<const int> timestamps,
                                                std::span<const float> confidences,
                                                std::span<const int> tokenDurations) const;

    // The mean token confidence within [0.1, 1.0]; 0.1 for an empty transcript, 0.5 (with a
    // warning) when the confidences are missing or do not match the token count.
    float calculateConfidence(std::size_t tokenCount, bool isEmpty,
                              std::span<const float> tokenConfidences) const;

    // The current ids without what repeats the end of the previous ones: a repeated punctuation
    // token, then the longest exact suffix-prefix overlap (up to maxOverlap), else the first run
    // found near both boundaries. A single repeated id other than punctuation is never removed.
    DeduplicationResult removeDuplicateTokenSequence(std::span<const int> previous,
                                                     std::span<const int> current,
                                                     std::size_t maxOverlap) const;

  private:
    mutable std::mutex mutex_;
    AppLogger logger_;
    const ASRConfig config_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_;
};

} // namespace murmelix
