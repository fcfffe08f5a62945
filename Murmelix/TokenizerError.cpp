/*
 * Builds the two vocabulary errors, each with a finished description and the file's path. The path
 * is kept apart from the text as well, so a handler can get it without parsing the message.
 */
#include "Murmelix/TokenizerError.hpp"

#include <utility>

namespace murmelix {

// Private, so outside code gets these errors through the factories, which pair each kind with its
// text.
TokenizerError::TokenizerError(TokenizerErrorKind kind, const std::string& description,
                               std::filesystem::path path)
    : KindedError(kind, description), path_(std::move(path)) {}

TokenizerError TokenizerError::invalidFormat(const std::filesystem::path& path, const std::string& reason) {
    return TokenizerError(TokenizerErrorKind::invalidFormat,
                          "Vocabulary file " + path.string() + " is not a JSON object of strings: " + reason,
                          path);
}

TokenizerError TokenizerError::noPieces(const std::filesystem::path& path) {
    return TokenizerError(TokenizerErrorKind::noPieces,
                          "Vocabulary file " + path.string() + " holds no pieces: no key is a token id",
                          path);
}

} // namespace murmelix
