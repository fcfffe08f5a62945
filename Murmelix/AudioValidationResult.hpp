#pragma once
// The verdict of an audio check: whether the audio can be used, how long it is and what is wrong.

#include <string>
#include <vector>

namespace murmelix {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    // One text per problem found.
    std::vector<std::string> issues;

    friend bool operator==(const AudioValidationResult&, const AudioValidationResult&) = default;
};

} // namespace murmelix
