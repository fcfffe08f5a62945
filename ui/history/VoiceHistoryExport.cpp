// Writing an export into place: a private temporary file beside the target, filled, synced and
// renamed over it, so the target is only ever the old file or the whole new one.

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/system/ExportWriteCalls.hpp"
#include "platform/system/ScopeExit.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel {

namespace {

constexpr const char* exportTemporaryName = ".quorvel-export.XXXXXX";

platform::foundation::DomainError exportPosixError(int code) {
    return platform::foundation::DomainError(std::string(platform::foundation::DomainError::posixErrorDomain),
                                             code);
}

} // namespace

std::optional<platform::foundation::DomainError>
VoiceHistoryWindowController::writeExportSecurely(std::span<const std::uint8_t> data,
                                                  const std::filesystem::path& target) {
    namespace calls = platform::system::ExportWriteCalls;

    // The same folder keeps the final rename within one file system.
    std::string temporary = (target.parent_path() / exportTemporaryName).string();
    const int fd = calls::makeTemporary(temporary.data());
    if (fd < 0) return exportPosixError(errno);
    bool fdOpen = true;
    bool committed = false;
    // Runs after the failing step's error was taken, so its errno is the one reported; its own
    // failures are ignored.
    platform::system::ScopeExit cleanup([&] {
        if (fdOpen) calls::close(fd);
        if (!committed) calls::unlink(temporary.c_str());
    });

    // Straight from the caller's bytes: a large export is never copied.
    const std::uint8_t* bytes = data.data();
    const std::size_t length = data.size();
    std::size_t offset = 0;
    while (offset < length) {
        const ssize_t written = calls::write(fd, bytes + offset, length - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
        } else if (written == 0) {
            // Nothing went in and nothing says why: as the disk's own input/output error.
            return exportPosixError(EIO);
        } else if (errno != EINTR) {
            return exportPosixError(errno);
        }
    }

    if (calls::sync(fd) != 0) return exportPosixError(errno);
    // A failed close has still released the descriptor: it must not be closed again.
    fdOpen = false;
    if (calls::close(fd) != 0) return exportPosixError(errno);
    if (calls::rename(temporary.c_str(), target.c_str()) != 0) return exportPosixError(errno);
    committed = true;
    cleanup.release();
    return std::nullopt;
}

} // namespace quorvel
