#pragma once
// The vocabulary tokenizer's own error: a vocabulary file that is JSON but not an object of
// pieces. Read and parse failures come as the underlying file and format errors instead.

#include <filesystem>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class TokenizerErrorKind { invalidFormat, noPieces };

class TokenizerError : public KindedError<TokenizerErrorKind> {
  public:
    // "Vocabulary file " + path + " is not a JSON object of strings: " + reason
    static TokenizerError invalidFormat(const std::filesystem::path& path, const std::string& reason);
    // "Vocabulary file " + path + " holds no pieces: no key is a token id"
    static TokenizerError noPieces(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }

  private:
    TokenizerError(TokenizerErrorKind kind, const std::string& description, std::filesystem::path path);
    std::filesystem::path path_;
};

} // namespace murmelix
