#pragma once
// The three tables of the word segmenter's four-state hidden Markov model: the start, transition
// and emission log-probabilities, indexed by JiebaHmmState. Read from three small little-endian
// files of single-precision floats (widened to doubles) and written back by encoded(). An immutable
// value, shared freely across threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Murmelix/Error.hpp"
#include "Murmelix/JiebaHmmState.hpp"

namespace murmelix {

class MandarinJiebaHmmTables {
  public:
    enum class LoadErrorKind { truncated, wrongSize };
    class LoadError : public KindedError<LoadErrorKind> {
      public:
        // "Jieba HMM table " + payload + " is truncated"
        static LoadError truncated(const std::string& payload);
        // "Jieba HMM table " + name + " has size " + actual + " bytes, expected " + expected
        static LoadError wrongSize(const std::string& name, std::int64_t expected, std::int64_t actual);
        // truncated: what is wrong; wrongSize: the table's name.
        const std::string& payload() const { return payload_; }
        const std::string& name() const { return payload_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        std::string errorDescription() const { return description(); }

      private:
        LoadError(LoadErrorKind kind, const std::string& payload, std::int64_t expected, std::int64_t actual,
                  const std::string& description)
            : KindedError(kind, description), payload_(payload), expected_(expected), actual_(actual) {}
        std::string payload_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    // One score per state, indexed B, M, E, S.
    using Scores = std::array<double, 4>;
    // trans[p][s]: from state p to state s.
    using Transitions = std::array<Scores, 4>;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // A character, in normalization form C, to its emission scores.
    using Emissions = std::unordered_map<std::string, Scores, KeyHash, std::equal_to<>>;

    // The three files' contents, as encoded() gives them.
    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };

    // The emission score under every state of a character without a row: finite, so an unknown
    // character never makes a path impossible.
    static constexpr double unknownCharLogProb = -3.14e38;
    static constexpr std::string_view startFileName = "jieba_hmm_start.bin";
    static constexpr std::string_view transFileName = "jieba_hmm_trans.bin";
    static constexpr std::string_view emitFileName = "jieba_hmm_emit.bin";
    // Far above any real table, so a stray huge file is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{64} << 20;

    // Reads the start, transition and emission files of the folder in that order, each whole through
    // the store's bounded reader (a read failure is thrown as it is, and later files are not read),
    // then parses them. Throws LoadError.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // Parses the three files' bytes: LoadError (wrongSize for start and trans, truncated for the
    // emissions), checked in that order. A later emission entry for a character replaces an
    // earlier one, also when the two are only canonically equivalent (U+F900 and U+8C48).
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    // Tables already in memory; the emission keys are brought to NFC (a key already in NFC is kept
    // when two meet so).
    MandarinJiebaHmmTables(const Scores& start, const Transitions& trans, Emissions emit);

    const Scores& start() const { return start_; }
    const Transitions& trans() const { return trans_; }
    const Emissions& emit() const { return emit_; }

    // The three files' bytes: values narrowed to floats; emission entries in ascending order of their
    // key's first scalar, each written with that scalar.
    Encoded encoded() const;

  private:
    Scores start_{};
    Transitions trans_{};
    Emissions emit_;
};

} // namespace murmelix
