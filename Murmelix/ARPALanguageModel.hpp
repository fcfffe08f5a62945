#pragma once
// A word bigram language model read from an ARPA back-off file, for the CTC beam search: the
// natural-log probability of a word given the word before it. Only unigrams and bigrams are kept;
// higher orders are read past. Loading streams the file in blocks, so memory grows with the
// entries kept, never with the file or (past 1 MiB, where a line is skipped) with a line. A loaded
// model is an immutable value, safe to read from several threads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/Error.hpp"

namespace murmelix {

enum class ARPAErrorKind { cannotOpen };

class ARPAError : public KindedError<ARPAErrorKind> {
  public:
    // "Cannot open ARPA file: " + the path
    static ARPAError cannotOpen(const std::string& path);

  private:
    using KindedError::KindedError;
};

class ARPALanguageModel {
  public:
    // Natural logarithms: the file's base-10 values times log10ToNat.
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f; // ln 10
    // A word without a unigram.
    static constexpr float unkLogProb = -23.026f;
    // The longest line read; a longer one is skipped with the malformed-line warning.
    static constexpr std::size_t maxLineBytes = 1024 * 1024;

    // Every word scores unkLogProb.
    ARPALanguageModel() = default;

    // Reads the file: ARPAError (cannotOpen) when it cannot be opened for reading, nothing thrown
    // after that. Lines it cannot use are skipped, those that look like entries with the warning
    // "Skipping malformed ARPA line: " and the line.
    static ARPALanguageModel load(const std::filesystem::path& path);

    // The bigram's log-probability when the pair is known; else the previous word's back-off (0
    // without one) plus the word's unigram log-probability, or unkLogProb for an unknown word.
    float score(std::string_view word, const std::optional<std::string>& prev) const;

    const std::unordered_map<std::string, Entry>& unigrams() const { return unigrams_; }
    const std::unordered_map<std::string, std::unordered_map<std::string, Entry>>& bigrams() const {
        return bigrams_;
    }

  private:
    std::unordered_map<std::string, Entry> unigrams_;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams_;
};

} // namespace murmelix
