#pragma once
// The model hub's errors.

#include <exception>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix::DownloadUtils {

enum class HuggingFaceDownloadErrorKind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidResponse
};

class HuggingFaceDownloadError : public KindedError<HuggingFaceDownloadErrorKind> {
  public:
    // "Hugging Face rate limit encountered: " + message
    static HuggingFaceDownloadError rateLimited(int statusCode, const std::string& message);
    // "Failed to download " + path + ": " + the underlying error's description. The underlying error
    // is kept as thrown, so callers can still tell what it was.
    static HuggingFaceDownloadError downloadFailed(const std::string& path, std::exception_ptr underlying);
    // "Model file not found: " + path
    static HuggingFaceDownloadError modelNotFound(const std::string& path);
    // "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet
    static HuggingFaceDownloadError htmlErrorResponse(const std::string& path, const std::string& snippet);
    // "Received an invalid response from Hugging Face."
    static HuggingFaceDownloadError invalidResponse();
    // The same, followed by a sentence that says what was wrong with it; `path` is the listed path
    // it concerns, as shown to the user.
    static HuggingFaceDownloadError invalidResponse(const std::string& path, const std::string& what);

    int statusCode() const { return statusCode_; }          // rateLimited
    const std::string& message() const { return message_; } // rateLimited
    // downloadFailed, modelNotFound, htmlErrorResponse, and invalidResponse when it names one
    const std::string& path() const { return path_; }
    const std::string& snippet() const { return snippet_; }       // htmlErrorResponse
    std::exception_ptr underlying() const { return underlying_; } // downloadFailed

  private:
    HuggingFaceDownloadError(HuggingFaceDownloadErrorKind kind, std::string description);
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string snippet_;
    std::exception_ptr underlying_;
};

// The description of any thrown error: what() of a standard exception, else a fixed text.
std::string describeError(std::exception_ptr error);

} // namespace murmelix::DownloadUtils
