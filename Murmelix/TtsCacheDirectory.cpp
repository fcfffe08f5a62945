#include "Murmelix/TtsCacheDirectory.hpp"

#include <system_error>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace murmelix::TtsCacheDirectory {

std::filesystem::path ensure() {
    const auto folder = platform::foundation::FileLocations::home() / ".cache" / "murmelix";
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return folder;
    // Made as every folder of ours is (0700); two callers at once both succeed.
    if (!platform::system::createPrivateDirectories(folder)) {
        // The system's own reason why it cannot be made; a folder that appeared meanwhile is fine.
        std::filesystem::create_directories(folder);
    }
    return folder;
}

} // namespace murmelix::TtsCacheDirectory
