/*
 * Builds the texts and the error object for a JSON store file that cannot be read. The caller
 * passes the reason, which jsonErrorReason can supply from a parser error.
 */
#include "Murmelix/JsonCoding.hpp"

#include <string_view>

#include "platform/foundation/DomainError.hpp"

namespace murmelix::JsonCoding {

namespace {

// The Cocoa code the system's JSON reader reports for text it cannot take.
constexpr int jsonFileCorrupt = 3840;

} // namespace

std::string jsonErrorReason(const std::exception& error) {
    std::string_view reason = error.what();
    // Only a leading tag is cut, up to and including "] ". Text from other exceptions, or a tag
    // without that ending, is returned whole.
    if (reason.starts_with("[json.exception.")) {
        const std::size_t end = reason.find("] ");
        if (end != std::string_view::npos) reason.remove_prefix(end + 2);
    }
    return std::string(reason);
}

std::string quotedStoreFile(const std::filesystem::path& path) { return "\u201c" + path.string() + "\u201d"; }

platform::foundation::DomainError corruptJsonFile(const std::filesystem::path& path,
                                                  const std::string& reason) {
    using platform::foundation::DomainError;
    // The path goes in twice, as its own entry for code and quoted in the description for readers.
    return DomainError(std::string(DomainError::cocoaErrorDomain), jsonFileCorrupt,
                       {{std::string(DomainError::filePathErrorKey), path.string()},
                        {std::string(DomainError::localizedDescriptionKey),
                         "The data of the file " + quotedStoreFile(path) +
                             " couldn\u2019t be read because it isn\u2019t valid JSON: " + reason}});
}

} // namespace murmelix::JsonCoding
