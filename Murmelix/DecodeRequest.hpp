#pragma once
// What one decoding call is asked to do, besides the audio or encoder output and the decoder state
// it runs on: how much of the window is real, where the chunk sits in the whole audio, and what the
// decoder may emit. The window inference reads the lengths; the decoder reads the rest.

#include <cstdint>
#include <optional>

#include "Murmelix/Language.hpp"
#include "platform/dispatch/CancellationToken.hpp"

namespace murmelix {

struct DecodeRequest {
    // Valid samples of the (padded) window; all of them when none.
    std::optional<std::int64_t> originalLength{};
    // Valid encoder frames; computed from the valid samples when none (the decoder, given none,
    // takes the encoder's sequence length).
    std::optional<std::int64_t> actualAudioFrames{};
    // Frames of left context before the chunk proper, added to the carried time jump.
    std::int64_t contextFrameAdjustment = 0;
    // The last chunk flushes the decoder and ends the carried time jump.
    bool isLastChunk = false;
    // Added to every emitted timestamp.
    std::int64_t globalFrameOffset = 0;
    // The script hint of the v3 decoder's token filter.
    std::optional<Language> language{};
    // Tokens before this global frame are decoded but not emitted (v3 only).
    std::optional<std::int64_t> emitTokensAfterGlobalFrame{};
    // The frame to start from instead of the one the carried state gives (v3 only).
    std::optional<std::int64_t> initialTimeIndexOverride{};
    platform::dispatch::CancellationToken cancellation = platform::dispatch::CancellationToken::never();
};

} // namespace murmelix
