#include "Murmelix/VocabularyRescorer.hpp"

namespace murmelix {

// The rescoring passes come with the candidate search; until then the words stay as recognised.
VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>&,
                                                                      const CtcLogProbMatrix&, double, float,
                                                                      double, float) const {
    return RescoreOutput{transcript, {}, false};
}

} // namespace murmelix
