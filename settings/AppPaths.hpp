#pragma once
// Where the application keeps its files: one folder in Application Support and its subfolders.
// Each is made (with its parents, private to the user) when asked for; a folder that cannot be made
// shows in the operation that uses it.

#include <filesystem>

namespace quorvel::AppPaths {

// "Quorvel": the history, its key files, the locks and the Globe key's records.
std::filesystem::path dataDirectory();
// "Quorvel/models": the Whisper models and the recogniser's model sets.
std::filesystem::path modelsDirectory();
// "Quorvel/voice": the voice clips of the history.
std::filesystem::path voiceDirectory();
// "Quorvel/eou-streaming": the end-of-utterance streaming models.
std::filesystem::path eouStreamingDirectory();

} // namespace quorvel::AppPaths
