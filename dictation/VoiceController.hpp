#pragma once
// The dictation controller. For now only where the Whisper model files live.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

class VoiceController {
  public:
    // "Quorvel/models" in Application Support, made (with its parents) at every call so that a file
    // can be moved into it; a failure to make it is left for the file operation to report.
    static std::filesystem::path modelsDir();
    // "ggml-" + name + ".bin" in modelsDir(); none for an empty name or one that holds a path
    // separator, so that a stored setting cannot name a file outside the folder.
    static std::optional<std::filesystem::path> modelPath(std::string_view name);
};

} // namespace quorvel
