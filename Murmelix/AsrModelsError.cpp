/*
 * Builds the errors raised for the ASR model set: each factory composes the complete description
 * up front and stores the raw parts next to it, so a caller can read the name, path or cause
 * without picking the text apart.
 */
#include "Murmelix/AsrModelsError.hpp"

namespace murmelix {

AsrModelsError::AsrModelsError(AsrModelsErrorKind kind, std::string description, std::string name,
                               std::filesystem::path path, std::string message)
    : KindedError(kind, description), name_(std::move(name)), path_(std::move(path)),
      message_(std::move(message)) {}

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& path) {
    // The braces call the private constructor. The last argument stays empty because this kind
    // carries a name and a path; the other three fill the message instead.
    return {AsrModelsErrorKind::modelNotFound,
            "ASR model '" + name + "' not found at: " + path.string(),
            name,
            path,
            {}};
}

AsrModelsError AsrModelsError::downloadFailed(const std::string& message) {
    return {AsrModelsErrorKind::downloadFailed, "Failed to download ASR models: " + message, {}, {}, message};
}

AsrModelsError AsrModelsError::loadingFailed(const std::string& message) {
    return {AsrModelsErrorKind::loadingFailed, "Failed to load ASR models: " + message, {}, {}, message};
}

AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& message) {
    return {AsrModelsErrorKind::modelCompilationFailed,
            "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.",
            {},
            {},
            message};
}

} // namespace murmelix
