#pragma once
// The errors of the Parakeet model set: loading, download, presence and vocabulary.

#include <filesystem>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class AsrModelsErrorKind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

class AsrModelsError : public KindedError<AsrModelsErrorKind> {
  public:
    // "ASR model '" + name + "' not found at: " + path
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& path);
    // "Failed to download ASR models: " + message
    static AsrModelsError downloadFailed(const std::string& message);
    // "Failed to load ASR models: " + message
    static AsrModelsError loadingFailed(const std::string& message);
    // "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(const std::string& message);

    const std::string& name() const { return name_; }           // modelNotFound
    const std::filesystem::path& path() const { return path_; } // modelNotFound
    const std::string& message() const { return message_; }     // the other kinds
    std::string errorDescription() const { return description(); }

  private:
    AsrModelsError(AsrModelsErrorKind kind, std::string description, std::string name,
                   std::filesystem::path path, std::string message);
    std::string name_;
    std::filesystem::path path_;
    std::string message_;
};

} // namespace murmelix
