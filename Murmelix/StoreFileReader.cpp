/*
 * Reads a store file through readOutsideFile and turns each kind of failure into a Cocoa file
 * error. The success path returns at once; the message is built only after a failure, and the
 * cases run from the most specific to a general one.
 */
#include "Murmelix/StoreFileReader.hpp"

#include <cerrno>
#include <utility>

#include "platform/foundation/DomainError.hpp"

namespace murmelix {

namespace {

// Codes from Cocoa's own error domain, so their values must not change.
constexpr int cocoaFileReadUnknown = 256;
constexpr int cocoaFileReadNoPermission = 257;
constexpr int cocoaFileReadNoSuchFile = 260;

} // namespace

std::string readStoreFile(const std::filesystem::path& path, std::size_t limit,
                          platform::system::Links links) {
    using platform::foundation::DomainError;
    using platform::system::ReadFailure;
    platform::system::ReadOutcome outcome = platform::system::readOutsideFile(path, limit, links);
    if (outcome) return std::move(*outcome.data);
    const std::string cannotOpen = "The file \u201c" + path.string() + "\u201d couldn\u2019t be opened";
    if (outcome.failure == ReadFailure::missing)
        throw DomainError::cocoaFileError(cocoaFileReadNoSuchFile, path,
                                          cannotOpen + " because there is no such file.");
    // Other error numbers, such as EIO, fall through to the general error below, whose text comes
    // from describe.
    if (outcome.failure == ReadFailure::unreadable && (outcome.error == EACCES || outcome.error == EPERM))
        throw DomainError::cocoaFileError(cocoaFileReadNoPermission, path,
                                          cannotOpen + " because you don\u2019t have permission to view it.");
    throw DomainError::cocoaFileError(cocoaFileReadUnknown, path,
                                      cannotOpen + " because it is " + platform::system::describe(outcome) +
                                          ".");
}

} // namespace murmelix
