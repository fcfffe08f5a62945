#pragma once
// What one call of the end-of-utterance RNN-T decoder gives back.

#include <vector>

namespace murmelix {

struct DecodeResult {
    std::vector<int> tokenIds;    // emitted ids in order, never the blank or the end-of-utterance id
    std::vector<int> tokenFrames; // per token, its frame index in the encoder output it came from
    bool eouDetected = false;     // the joint chose the end-of-utterance token in this call
};

} // namespace murmelix
