#include "platform/foundation/FileManager.hpp"

#include <system_error>

#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FoundationBackend.hpp"

namespace platform::foundation::FileManager {

void removeItem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const std::string name =
        path.filename().empty() ? path.parent_path().filename().string() : path.filename().string();
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw DomainError::cocoaFileError(DomainError::fileWriteUnknownError, path,
                                              "\u201c" + name +
                                                  "\u201d couldn\u2019t be removed: " + error.message());
        throw DomainError::cocoaFileError(
            DomainError::fileNoSuchFileError, path,
            "\u201c" + name + "\u201d couldn\u2019t be removed because it doesn\u2019t exist.");
    }
    fs::remove_all(path, error);
    if (!error) return;
    const bool denied = error == std::errc::permission_denied ||
                        error == std::errc::operation_not_permitted ||
                        error == std::errc::read_only_file_system;
    throw DomainError::cocoaFileError(
        denied ? DomainError::fileWriteNoPermissionError : DomainError::fileWriteUnknownError, path,
        "\u201c" + name + "\u201d couldn\u2019t be removed: " + error.message());
}

} // namespace platform::foundation::FileManager

namespace platform::foundation::FileManager {

std::optional<std::int64_t> systemFreeSize(const std::filesystem::path& path) {
    return backend().volumeFreeBytes(path);
}

std::string displayName(const std::filesystem::path& path) {
    const std::filesystem::path plain = path.has_filename() ? path : path.parent_path();
    if (plain.empty() || plain == plain.root_path()) return "/";
    return plain.filename().string();
}

} // namespace platform::foundation::FileManager
