#pragma once
// The CTC model's tokenizer: one BpeTokenizer read from the model folder, with the with-boundary
// and without-boundary encodings the rescorer compares. Immutable once loaded.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/BpeTokenizer.hpp"
#include "Murmelix/Error.hpp"

namespace murmelix {

class CtcTokenizer {
  public:
    enum class ErrorKind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
    class Error : public KindedError<ErrorKind> {
      public:
        // "tokenizer.json not found at " + the folder's path
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        // "Missing required file '" + name + "' in " + the folder's path
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        // "Failed to initialize HuggingFace tokenizer: " + the underlying error's description
        static Error initializationFailed(std::exception_ptr underlying);
        // "Application Support directory not found"
        static Error applicationSupportNotFound();
        // The error initializationFailed wraps (null for the other kinds).
        std::exception_ptr underlying() const { return underlying_; }
        std::string errorDescription() const { return description(); }

      private:
        Error(ErrorKind kind, const std::string& description, std::exception_ptr underlying = nullptr);
        std::exception_ptr underlying_;
    };

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    // Reads folder/"tokenizer.json": tokenizerNotFound when there is none, and every failure of the
    // read after that is initializationFailed.
    static std::shared_ptr<CtcTokenizer> load(const std::filesystem::path& folder);
    // load(getCtcModelDirectory()).
    static std::shared_ptr<CtcTokenizer> load();
    // The 110M CTC model's folder in the model store (not checked).
    static std::filesystem::path getCtcModelDirectory();

    // With one word-boundary marker in front.
    std::vector<std::int64_t> encode(std::string_view text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // Both encodings, with-boundary first; one entry when they are equal.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

  private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace murmelix
