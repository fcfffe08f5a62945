#pragma once
// The user's folders. The macOS folders map onto the XDG ones: Application Support is
// $XDG_DATA_HOME, Logs $XDG_STATE_HOME, Caches $XDG_CACHE_HOME. The real system always has them, so
// each is created on first use. The folders we create are made 0700; folders that are there already
// are never changed.

#include <filesystem>

namespace platform::foundation::FileLocations {

std::filesystem::path home();
std::filesystem::path applicationSupport();
std::filesystem::path logs();
std::filesystem::path caches();
std::filesystem::path config(); // $XDG_CONFIG_HOME (preferences, autostart entries)
// $XDG_RUNTIME_DIR as it is, else our private folder in the temporary one (empty when that folder
// is not ours alone). Put what needs privacy in an own subfolder checked with ensurePrivateFolder.
std::filesystem::path runtime();
std::filesystem::path temporary();
// Our own folder in the temporary one, "quorvel-tmp-<uid>", for temporary files nobody else may
// read or replace (the shared temporary folder is open to every local user). Made 0700 when
// missing; empty when the folder there is not ours alone.
std::filesystem::path privateTemporary();

} // namespace platform::foundation::FileLocations
