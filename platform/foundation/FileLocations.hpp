#pragma once
// The user's folders. The macOS folders map onto the XDG ones: Application Support is
// $XDG_DATA_HOME, Logs $XDG_STATE_HOME, Caches $XDG_CACHE_HOME. The real system always has them, so
// each is created on first use.

#include <filesystem>

namespace platform::foundation::FileLocations {

std::filesystem::path home();
std::filesystem::path applicationSupport();
std::filesystem::path logs();
std::filesystem::path caches();
std::filesystem::path config();       // $XDG_CONFIG_HOME (preferences, autostart entries)
std::filesystem::path runtime();      // $XDG_RUNTIME_DIR, else a private folder in the temporary one
std::filesystem::path temporary();

} // namespace platform::foundation::FileLocations
