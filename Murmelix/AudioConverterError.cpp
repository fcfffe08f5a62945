/*
 * Builds the audio converter's errors and puts the platform's audio file errors into words. Each
 * factory fixes a kind and an English description and passes them to the one private constructor,
 * which keeps an optional underlying error and a status beside them. describeAudioFileError works
 * on errors already thrown: it rethrows one to learn its type, asks audioFileProblem for a
 * sentence, and wraps that in a new error with the same domain and code.
 */
#include "Murmelix/AudioConverterError.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "platform/audio/AudioFile.hpp"

namespace murmelix {

AudioConverterError::AudioConverterError(AudioConverterErrorKind kind, const std::string& description,
                                         std::optional<platform::foundation::DomainError> underlying,
                                         std::int32_t status)
    : KindedError(kind, description), underlying_(std::move(underlying)), status_(status) {}

AudioConverterError
AudioConverterError::conversionFailed(std::optional<platform::foundation::DomainError> underlying) {
    // The description is read in its own statement because underlying is moved from in the next
    // one; argument evaluation order would not guarantee that inside a single call.
    std::string cause = underlying ? underlying->localizedDescription() : std::string("Unknown error");
    return AudioConverterError(AudioConverterErrorKind::conversionFailed, "Audio conversion failed: " + cause,
                               std::move(underlying));
}

// The status goes both into the text and into the status field, so callers need not parse the
// message. The other factories leave the field at 0.
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(
        AudioConverterErrorKind::sampleBufferCopyFailed,
        "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", std::nullopt,
        status);
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateConverter,
                               "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateBuffer,
                               "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(AudioConverterErrorKind::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(AudioConverterErrorKind::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

namespace {

namespace fs = std::filesystem;
namespace audio = platform::audio;
using platform::foundation::DomainError;

std::string audioFileProblem(int code, const fs::path& path) {
    std::string name = path.filename().string();
    // A path that ends in a separator, such as "music/", has an empty filename, so the whole path
    // is shown instead.
    if (name.empty()) name = path.string();
    const std::string file = "The file \u201c" + name + "\u201d";
    const std::string cannotOpen = file + " couldn\u2019t be opened because ";
    std::error_code error;
    switch (code) {
    // stat follows links, so an endless chain fails with ELOOP, while a link to a missing target
    // fails with another errno and gets the plain sentence.
    case audio::audioFileNotFoundError:
        // A name that leads only back to links is there, though no file is behind it.
        if (struct stat status{}; ::stat(path.c_str(), &status) != 0 && errno == ELOOP)
            return cannotOpen + "it is a loop of symbolic links.";
        return cannotOpen + "there is no such file.";
    case audio::audioFilePermissionsError: return cannotOpen + "you don\u2019t have permission to read it.";
    case audio::audioFileUnsupportedFileTypeError:
        // The error_code overload does not throw: if the check itself fails it yields false and
        // the format sentence is used.
        if (fs::is_directory(path, error)) return cannotOpen + "it is a folder, not an audio file.";
        return cannotOpen + "it isn\u2019t an audio file in a format that can be read.";
    case audio::audioFileUnsupportedDataFormatError:
        return cannotOpen + "its audio is encoded in a format that isn\u2019t supported.";
    case audio::audioFileInvalidFileError:
        return "The audio in the file \u201c" + name +
               "\u201d couldn\u2019t be read because the file is damaged.";
    default: return file + " couldn\u2019t be read as audio.";
    }
}

} // namespace

std::exception_ptr describeAudioFileError(std::exception_ptr error, const fs::path& path) {
    try {
        std::rethrow_exception(error);
    } catch (const DomainError& e) {
        const std::string descriptionKey(DomainError::localizedDescriptionKey);
        // An error that already has a description passes through unchanged, so describing the same
        // error twice does no harm.
        if (e.domain() != audio::audioFileErrorDomain || e.userInfo().contains(descriptionKey)) return error;
        nlohmann::json userInfo = e.userInfo();
        const std::string pathKey(DomainError::filePathErrorKey);
        // A path the platform supplied wins over the caller's.
        if (!userInfo.contains(pathKey)) userInfo[pathKey] = path.string();
        userInfo[descriptionKey] = audioFileProblem(e.code(), path);
        return std::make_exception_ptr(DomainError(e.domain(), e.code(), std::move(userInfo)));
    } catch (...) {
        return error;
    }
}

} // namespace murmelix
