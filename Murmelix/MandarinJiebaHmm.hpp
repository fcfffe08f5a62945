#pragma once
// Splits a run of Chinese characters into words with the four-state hidden Markov model: each
// user-perceived character is tagged B, M, E or S and the most probable tag sequence is found by
// Viterbi decoding over the tables alone (no dictionary). Immutable, so any number of threads may
// segment at once.

#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/JiebaHmmState.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"

namespace murmelix {

class MandarinJiebaHmm {
  public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables);

    const MandarinJiebaHmmTables& tables() const { return tables_; }

    // The words of the text, in order; concatenated they give the text back. Ties between equal
    // scores go to the earlier predecessor of a state (B after E before S, M after M before B, E
    // after B before M, S after S before E). Never fails.
    std::vector<std::string> segment(std::string_view text) const;

    // The tag of the last character from the final scores of E and S: S only when its score is
    // strictly greater, E on a tie, and S when either score is NaN.
    static JiebaHmmState finalState(double endScore, double singleScore);

  private:
    MandarinJiebaHmmTables tables_;
};

} // namespace murmelix
