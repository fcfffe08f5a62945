// The engine's live and inline fixes of a word still being typed.

#include "layout/Engine.hpp"

namespace quorvel {

void Engine::liveCheck() {}

bool Engine::tryInlineLiveFix(const std::string&, std::int64_t, std::uint64_t, const TapPostFunction&) {
    return false;
}

void Engine::handlePauseFixMarker(const TapPostFunction&) {}
void Engine::forgetInlineSwallowedKey() { inlineSwallowedKeyCode = -1; }
void Engine::disableInlineAfterTapTimeout() {}
bool Engine::consumeInlineSwallowedKeyUp(std::int64_t) { return false; }

} // namespace quorvel
