/*
 * Gives each manager its own memory optimizer, created with it.
 */
#include "Murmelix/DiarizerManager.hpp"

namespace murmelix {

DiarizerManager::DiarizerManager() : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

} // namespace murmelix
