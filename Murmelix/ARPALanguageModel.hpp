#pragma once
// A word bigram language model read from an ARPA back-off file, for the CTC beam search: the
// natural-log probability of a word given the word before it. Only unigrams and bigrams are kept;
// higher orders are read past. Loading streams the file in blocks, so memory grows with the
// entries kept, never with the file or (past 1 MiB, where a line is skipped) with a line. Only a
// regular file is read, so a FIFO or a device can neither stall nor feed the load for ever. A
// loaded model is an immutable value, safe to read from several threads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/Error.hpp"
#include "platform/dispatch/CancellationToken.hpp"

namespace murmelix {

enum class ARPAErrorKind { cannotOpen };

class ARPAError : public KindedError<ARPAErrorKind> {
  public:
    // "Cannot open ARPA file: " + the path
    static ARPAError cannotOpen(const std::string& path);
    // The same followed by " (" + what the path is instead of a file + ")".
    static ARPAError cannotOpen(const std::string& path, const std::string& reason);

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
    // A word without a unigram, in a model whose file has no "<unk>" unigram.
    static constexpr float unkLogProb = -23.026f;
    // The unigram whose log-probability a file gives its unknown words.
    static constexpr std::string_view unknownWord = "<unk>";
    // The longest line read; a longer one is skipped with the malformed-line warning.
    static constexpr std::size_t maxLineBytes = 1024 * 1024;

    // Every word scores unkLogProb.
    ARPALanguageModel() = default;

    // Reads the file: ARPAError (cannotOpen) when it cannot be opened for reading or is not a
    // regular file (a folder, FIFO, socket or device, found on the opened descriptor, which never
    // waits for a FIFO's writer); CancellationError when `cancel` is cancelled during the read,
    // looked at between blocks; nothing else thrown. Lines it cannot use are skipped, those that
    // look like entries (a number that is not finite among them) with the warning "Skipping
    // malformed ARPA line: " and the line.
    static ARPALanguageModel load(
        const std::filesystem::path& path,
        const platform::dispatch::CancellationToken& cancel = platform::dispatch::CancellationToken::never());

    // The bigram's log-probability when the pair is known; else the previous word's back-off (0
    // without one) plus the word's unigram log-probability, or for an unknown word the file's
    // "<unk>" log-probability (unkLogProb when it has none).
    float score(std::string_view word, const std::optional<std::string>& prev) const;

    // No unigram and no bigram: the file held no usable line.
    bool empty() const { return unigrams_.empty() && bigrams_.empty(); }

    const std::unordered_map<std::string, Entry>& unigrams() const { return unigrams_; }
    const std::unordered_map<std::string, std::unordered_map<std::string, Entry>>& bigrams() const {
        return bigrams_;
    }

  private:
    float unknownLogProb_ = unkLogProb;
    std::unordered_map<std::string, Entry> unigrams_;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams_;
};

} // namespace murmelix
