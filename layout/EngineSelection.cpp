// The engine's operations on the selection.

#include "layout/Engine.hpp"

namespace quorvel {

bool Engine::convertSelection() { return convertSelectionHook ? convertSelectionHook() : false; }
void Engine::changeSelectionCase() {}
void Engine::translateSelection() {}
void Engine::pasteLastDictation() {}

} // namespace quorvel
