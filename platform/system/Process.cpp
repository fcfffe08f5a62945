#include "platform/system/Process.hpp"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/sim/Desktop.hpp"

namespace platform::system {

std::optional<std::string> processPath(int pid) {
    if (pid == currentProcessID()) {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::nullopt;
        return path.string();
    }
    return sim::Desktop::current().executablePath(pid);
}

int currentProcessID() {
    return static_cast<int>(::getpid());
}

} // namespace platform::system
