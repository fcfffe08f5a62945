#include "Murmelix/TokenizerError.hpp"

#include <utility>

namespace murmelix {

TokenizerError::TokenizerError(TokenizerErrorKind kind, const std::string& description,
                               std::filesystem::path path)
    : KindedError(kind, description), path_(std::move(path)) {}

TokenizerError TokenizerError::invalidFormat(const std::filesystem::path& path, const std::string& reason) {
    return TokenizerError(TokenizerErrorKind::invalidFormat,
                          "Vocabulary file " + path.string() + " is not a JSON object of strings: " + reason,
                          path);
}

} // namespace murmelix
