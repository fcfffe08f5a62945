/*
 * Builds the hub's errors through named factories, each of which fixes the kind and the text and
 * then fills in the fields that belong to that kind. Fields a factory does not set keep their
 * defaults: an empty string, a status of 0 or a null exception pointer. Callers should therefore
 * look at kind() before reading the details.
 */
#include "Murmelix/HuggingFaceDownloadError.hpp"

#include <utility>

namespace murmelix::DownloadUtils {

std::string describeError(std::exception_ptr error) {
    // rethrow_exception must not be given a null pointer, so that case is answered first.
    if (!error) return "Unknown error";
    try {
        // An exception_ptr gives no direct access to its exception; throwing it again and catching
        // it here is how its text is read.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

HuggingFaceDownloadError::HuggingFaceDownloadError(HuggingFaceDownloadErrorKind kind, std::string description)
    : KindedError(kind, description) {}

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(int statusCode, const std::string& message) {
    HuggingFaceDownloadError e(HuggingFaceDownloadErrorKind::rateLimited,
                               "Hugging Face rate limit encountered: " + message);
    e.statusCode_ = statusCode;
    e.message_ = message;
    return e;
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(const std::string& path,
                                                                  std::exception_ptr underlying) {
    // The description is built while underlying still holds the error; the move into the field has
    // to come after it.
    HuggingFaceDownloadError e(HuggingFaceDownloadErrorKind::downloadFailed,
                               "Failed to download " + path + ": " + describeError(underlying));
    e.path_ = path;
    e.underlying_ = std::move(underlying);
    return e;
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(const std::string& path) {
    HuggingFaceDownloadError e(HuggingFaceDownloadErrorKind::modelNotFound, "Model file not found: " + path);
    e.path_ = path;
    return e;
}

HuggingFaceDownloadError HuggingFaceDownloadError::htmlErrorResponse(const std::string& path,
                                                                     const std::string& snippet) {
    HuggingFaceDownloadError e(HuggingFaceDownloadErrorKind::htmlErrorResponse,
                               "HuggingFace returned HTML instead of JSON for " + path +
                                   " (rate limit or server issue): " + snippet);
    e.path_ = path;
    e.snippet_ = snippet;
    return e;
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse() {
    // No path is set here, so an empty path() tells this form from the one that names a listed
    // path.
    return HuggingFaceDownloadError(HuggingFaceDownloadErrorKind::invalidResponse,
                                    "Received an invalid response from Hugging Face.");
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse(const std::string& path,
                                                                   const std::string& what) {
    // The fixed sentence stays in front and the detail is appended, so both forms begin with the
    // same text.
    HuggingFaceDownloadError e(HuggingFaceDownloadErrorKind::invalidResponse,
                               "Received an invalid response from Hugging Face. " + what);
    e.path_ = path;
    return e;
}

} // namespace murmelix::DownloadUtils
